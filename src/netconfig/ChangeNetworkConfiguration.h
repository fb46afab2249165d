#pragma once

// The messages that give an instrument a new IPv4 address, subnet mask, gateway and DHCP setting.
// The instrument is named inside the 36-byte "Quarnix Set:" message by its MAC address. The
// message goes once to a given address and then as a limited broadcast from every selected
// interface of the host; after each broadcast the 20-byte IP-SETUP packet carries the same
// address to the serial-bridge modules, which pick it up by the last two bytes of their MAC.
// Nothing is received: the protocol has no answer, and only the next scan shows whether a device
// took the change. The two spacings per interface come from the transport, whose product form
// lets the caller's event loop turn meanwhile.

#include "model/PeerServices.h"
#include "netconfig/ConfigurationTransport.h"
#include "settings/InterfaceList.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// Where the datagrams go and how far apart. Tests aim them at loopback receivers on free ports and
// shorten the spacing; the product keeps these values.
struct ConfigurationTargets {
    std::uint16_t devicePort = wire::discoveryPort; // "Quarnix Set:" (the per-interface sockets bind it too)
    std::uint16_t bridgePort = wire::bridgePort; // IP-SETUP
    QHostAddress broadcast {QHostAddress::Broadcast}; // the per-interface copies
    QHostAddress rowsDestination {QHostAddress::AnyIPv4}; // the single copy of each row of a list
    int spacingMs = 5; // after the message and after the packet, per interface
};

// The port number every caller puts into the message: the instrument's TCP command port.
inline constexpr std::uint16_t configurationMessagePort = wire::commandPort;

// Why nothing was sent for a device.
enum class ConfigurationFault {
    None,
    Mac, // not six hexadecimal pairs
    Ip, // 0.0.0.0, 255.255.255.255 or not an IPv4 address
    Netmask, // the same rule
    Gateway, // the same rule
    Port, // 0
    IncompleteRow, // a row of a list with fewer than six texts
};

// What one device was sent.
struct ConfigurationOutcome {
    ConfigurationFault fault = ConfigurationFault::None;
    // The copy to the device's address left (a copy to 0.0.0.0 stays on this host: it does not count).
    bool unicastSent = false;
    int broadcastInterfaces = 0; // interfaces that bound and sent the broadcast message

    bool refused() const { return fault != ConfigurationFault::None; }
    // Something left the host that can reach the device.
    bool reached() const { return !refused() && (unicastSent || broadcastInterfaces > 0); }
    friend bool operator==(const ConfigurationOutcome &, const ConfigurationOutcome &) = default;
};

// Six bytes from a MAC text: the pairs at positions 0, 3, 6, 9, 12 and 15 read as hexadecimal (the
// last pair may be a single digit at the end of the text); the characters between them are not
// looked at. Nothing when a pair is not hexadecimal or the text ends early.
std::optional<QByteArray> macBytesFromText(const QString &text);

// The address written as four decimal numbers from 0 to 255 without leading zeros, surrounding
// blanks ignored; nothing for any other text (the shortened, octal and hexadecimal forms that
// address parsers tolerate would send an address the user did not type).
std::optional<std::uint32_t> ipv4FromText(const QString &text);
// The same, with 0 for a text that is not such an address.
std::uint32_t ipv4Number(const QString &text);

// The value checks of a message: the first value that cannot be sent, or None.
ConfigurationFault checkConfigurationValues(std::uint16_t port, std::uint32_t ip, std::uint32_t mask,
                                            std::uint32_t gateway);

class changeNetworkConfiguration : public QObject
{
    Q_OBJECT

public:
    explicit changeNetworkConfiguration(QObject *parent = nullptr);
    ~changeNetworkConfiguration() override;

    // The 36-byte message, or empty when fewer than 6 MAC bytes are given.
    static QByteArray makeSetMessage(const QByteArray &mac, std::uint16_t port, std::uint32_t ip, std::uint32_t mask,
                                     std::uint32_t gateway, bool dhcp);
    // The 20-byte packet for the bridge module, or empty when fewer than 6 MAC bytes are given.
    static QByteArray makeIpSetupPacket(const QByteArray &mac, std::uint32_t ip);

    // The message from a new, unbound socket to `destination`.
    void sendToAddress(const QHostAddress &destination, const QByteArray &mac, std::uint16_t port, std::uint32_t ip,
                       std::uint32_t mask, std::uint32_t gateway, bool dhcp);
    // On every selected interface of `interfaces`: the message to the broadcast address, a pause,
    // the IP-SETUP packet, a pause. An interface whose address cannot be bound is skipped.
    void broadcastConfiguration(const QByteArray &mac, std::uint16_t port, std::uint32_t ip, std::uint32_t mask,
                                std::uint32_t gateway, bool dhcp);

    // Checks the values and sends: to `destination`, then on the interfaces. False, with nothing
    // sent, when the MAC text does not parse or a value check fails; `lastOutcome` says which.
    bool sendConfiguration(const QList<interfaces_t> &interfaceList, const QString &macText, std::uint16_t port,
                           std::uint32_t ip, std::uint32_t mask, std::uint32_t gateway, bool dhcp,
                           const QHostAddress &destination);
    // Rows of six texts (group, serial number, MAC, IP, mask, gateway), each sent to the rows'
    // destination and on the interfaces with DHCP off. Stops at the first row with fewer than six
    // texts. True only when the list is not empty and every row passed its checks; `rowOutcomes`
    // tells row by row.
    bool sendConfigurationRows(const QList<interfaces_t> &interfaceList, const QList<QStringList> &rows);

    ConfigurationOutcome lastOutcome() const { return m_outcome; }
    // One entry per row that `sendConfigurationRows` reached, in row order.
    QList<ConfigurationOutcome> rowOutcomes() const { return m_rowOutcomes; }

    void setTargets(const ConfigurationTargets &targets) { m_targets = targets; }
    ConfigurationTargets targets() const { return m_targets; }
    // Replaces the UDP transport; null restores it.
    void setTransport(std::shared_ptr<ConfigurationTransport> transport);
    // Called after every row of `sendConfigurationRows` with the rows handled and the total.
    void setRowProgress(std::function<void(int handled, int total)> progress) { m_rowProgress = std::move(progress); }

    // The interface list of the last `sendConfiguration`, read by `broadcastConfiguration`.
    QList<interfaces_t> interfaces;

private:
    std::shared_ptr<ConfigurationTransport> m_transport;
    ConfigurationTargets m_targets;
    ConfigurationOutcome m_outcome;
    QList<ConfigurationOutcome> m_rowOutcomes;
    std::function<void(int, int)> m_rowProgress;
};
