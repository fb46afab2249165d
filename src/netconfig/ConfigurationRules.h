#pragma once

// What the configure page offers and sends for a device, by its module code: the serial-bridge
// devices and the tools module take only a new IP address (their mask and gateway are fixed), a
// device in recovery mode is shown read-only and sent its own values again, the other power
// supplies also offer DHCP, and every other device sends its addresses with DHCP off. Pure
// functions of the record and of the texts typed, so that a command line applies the same rules.

#include "model/Device.h"
#include "netconfig/ChangeNetworkConfiguration.h"

#include <QHostAddress>
#include <QString>

#include <cstdint>

// The rows of the configure table.
enum class ConfigureRow { Ip = 0, Netmask, Gateway, Dhcp };
inline constexpr int configureRowCount = 4;
// Rows 0 to 2 hold addresses.
inline constexpr int configureAddressRowCount = 3;

enum class ConfigureProfile {
    IpOnly, // "4100", "4200", "6100": the IP only; mask and gateway are fixed on save
    Recovery, // "1F80", "2180": shown read-only, sent again as shown
    DhcpCapable, // any other power supply: addresses and DHCP
    Static, // any other code: addresses, DHCP off
};

ConfigureProfile configureProfile(const QString &code);

// What the devices of the IpOnly profile are sent instead of the mask and gateway.
inline constexpr char fixedNetmask[] = "255.255.255.0";
inline constexpr char fixedGateway[] = "192.168.0.1";

// The texts of the table's address rows and the DHCP box at the moment of a save.
struct ConfigureEntries {
    QString ip;
    QString netmask;
    QString gateway;
    bool dhcp = false;
};

// One device's message: who it names, what it carries, where its unicast copy goes.
struct ConfigurationRequest {
    QString mac;
    std::uint16_t port = configurationMessagePort;
    std::uint32_t ip = 0;
    std::uint32_t mask = 0;
    std::uint32_t gateway = 0;
    bool dhcp = false;
    QHostAddress destination;

    friend bool operator==(const ConfigurationRequest &, const ConfigurationRequest &) = default;
};

// The save of the configure page: the device's MAC, the typed addresses (0 for a text that is not
// an address), the box, and the device's current address as destination; IpOnly devices get the
// fixed mask and gateway.
ConfigurationRequest configurationRequest(const Device_t &device, const ConfigureEntries &entries);

// The check of a request, MAC included: the first value that cannot be sent, or None.
ConfigurationFault checkConfigurationRequest(const ConfigurationRequest &request);

// After a save the tools module says that it must be restarted to take the new address.
bool appliesAfterReboot(const QString &code);

// Why nothing was sent, in the user's words, for a sentence such as "Nothing was sent to X: ...".
// `value` is the text that was refused (the typed address, the MAC text).
QString configurationFaultReason(ConfigurationFault fault, const QString &value);
