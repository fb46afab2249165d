/*
 * Turns a module code and the texts of the configure table into the request for one device, and
 * puts a refusal into words. The code selects a profile, the profile decides whether the typed
 * mask and gateway are kept, and the finished request is then checked value by value. A typed
 * address that cannot be read is not reported while the request is built: it travels as 0, which
 * the check refuses.
 */
#include "netconfig/ConfigurationRules.h"

#include "model/Catalogue.h"

#include <QCoreApplication>

ConfigureProfile configureProfile(const QString &code)
{
    if (isSerialBridgeDevice(code) || isToolsModule(code))
        return ConfigureProfile::IpOnly;
    // The first match wins, so the recovery tests come before the general power supply test: a
    // code that passes both must not be offered DHCP.
    if (isRecoveryModePowerSupply(code) || isRecoveryModeBeamline(code))
        return ConfigureProfile::Recovery;
    if (isPowerSupply(code))
        return ConfigureProfile::DhcpCapable;
    return ConfigureProfile::Static;
}

ConfigurationRequest configurationRequest(const Device_t &device, const ConfigureEntries &entries)
{
    ConfigurationRequest request;
    request.mac = device.mac;
    request.ip = ipv4Number(entries.ip);
    request.mask = ipv4Number(entries.netmask);
    request.gateway = ipv4Number(entries.gateway);
    request.dhcp = entries.dhcp;
    // A current address that does not parse leaves the destination a null QHostAddress; the new
    // values do not depend on it.
    if (const std::optional<std::uint32_t> current = ipv4FromText(device.ip))
        request.destination = QHostAddress(*current);
    // Overwrites whatever was typed, so an empty or invalid mask or gateway text cannot make the
    // check refuse such a device.
    if (configureProfile(device.code) == ConfigureProfile::IpOnly) {
        request.mask = ipv4Number(QString::fromLatin1(fixedNetmask));
        request.gateway = ipv4Number(QString::fromLatin1(fixedGateway));
    }
    return request;
}

ConfigurationFault checkConfigurationRequest(const ConfigurationRequest &request)
{
    if (!macBytesFromText(request.mac))
        return ConfigurationFault::Mac;
    return checkConfigurationValues(request.port, request.ip, request.mask, request.gateway);
}

bool appliesAfterReboot(const QString &code)
{
    return isToolsModule(code);
}

QString configurationFaultReason(ConfigurationFault fault, const QString &value)
{
    const auto tr = [](const char *text) { return QCoreApplication::translate("NetworkConfiguration", text); };
    // There is no default label, so a compiler that warns about unhandled enumerators points at a
    // fault added without a text. None ends in the empty string.
    switch (fault) {
    case ConfigurationFault::None:
        break;
    case ConfigurationFault::Mac:
        return tr("its MAC address \"%1\" cannot be read (six two-digit hexadecimal numbers are needed)").arg(value);
    case ConfigurationFault::Ip:
        return tr("the IP address \"%1\" is not usable (four numbers from 0 to 255 separated by dots, neither "
                  "0.0.0.0 nor 255.255.255.255)")
            .arg(value);
    case ConfigurationFault::Netmask:
        return tr("the subnet mask \"%1\" is not usable (four numbers from 0 to 255 separated by dots, neither "
                  "0.0.0.0 nor 255.255.255.255)")
            .arg(value);
    case ConfigurationFault::Gateway:
        return tr("the gateway \"%1\" is not usable (four numbers from 0 to 255 separated by dots, neither "
                  "0.0.0.0 nor 255.255.255.255)")
            .arg(value);
    case ConfigurationFault::Port:
        return tr("the message would carry port number 0");
    case ConfigurationFault::IncompleteRow:
        return tr("its row does not hold all six columns");
    }
    return QString();
}
