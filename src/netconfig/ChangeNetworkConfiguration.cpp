/*
 * Builds the set message for instruments and the IP-SETUP packet for bridge modules, and sends
 * them through a replaceable transport. sendConfiguration parses the MAC, checks the values, sends
 * one copy of the message to the given destination and then broadcasts both datagrams on the
 * selected interfaces; sendConfigurationRows repeats this row by row. The sending steps record
 * into m_outcome, which each sendConfiguration call resets, and read the interface list from a
 * member, so calls must not overlap.
 */
#include "netconfig/ChangeNetworkConfiguration.h"

#include "netconfig/UdpConfigurationTransport.h"

#include <QtEndian>

namespace {

constexpr int macSize = 6;
// Columns of a row of the multi-device table.
constexpr int rowColumns = 6;
// The two columns before this one are not read here.
constexpr int rowMacColumn = 2;
constexpr int rowIpColumn = 3;
constexpr int rowMaskColumn = 4;
constexpr int rowGatewayColumn = 5;

// Gives -1 for anything but an ASCII hex digit, so the result must be tested before it goes into a
// byte.
int hexDigit(QChar c)
{
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
        return c.unicode() - '0';
    if (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        return c.unicode() - 'a' + 10;
    if (c >= QLatin1Char('A') && c <= QLatin1Char('F'))
        return c.unicode() - 'A' + 10;
    return -1;
}

void appendBigEndian(QByteArray &bytes, std::uint32_t value)
{
    char buffer[4];
    qToBigEndian(value, buffer);
    bytes.append(buffer, 4);
}

// Neither 0.0.0.0 nor 255.255.255.255.
bool usableAddress(std::uint32_t value)
{
    return value != 0 && value != 0xFFFFFFFFu;
}

// A copy "to the device's address" that would in fact be a broadcast or a multicast leaves on an
// interface the user may not have chosen; the address comes from a device's answer.
bool unicastDestination(const QHostAddress &destination)
{
    // A default-constructed or IPv6 address stops here, which leaves the broadcast as the only way
    // to the device.
    if (destination.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    const std::uint32_t value = destination.toIPv4Address();
    const bool multicast = (value & 0xF0000000u) == 0xE0000000u;
    return value != 0xFFFFFFFFu && !multicast;
}

} // namespace

// Byte i is read from positions 3i and 3i + 1. The character between two pairs is not looked at,
// so colons and dashes both work, and text after the sixth pair is ignored.
std::optional<QByteArray> macBytesFromText(const QString &text)
{
    QByteArray bytes;
    for (int i = 0; i < macSize; ++i) {
        const qsizetype at = 3 * i;
        if (at >= text.size())
            return std::nullopt;
        const int high = hexDigit(text.at(at));
        if (high < 0)
            return std::nullopt;
        // Only the last byte can succeed with a single digit: "00:11:22:33:44:5" ends in 0x05. If
        // the text ends this way earlier, the next round finds nothing at its position and the
        // whole text is refused.
        if (at + 1 >= text.size()) {
            bytes.append(char(high));
            continue;
        }
        const int low = hexDigit(text.at(at + 1));
        if (low < 0)
            return std::nullopt;
        bytes.append(char(high * 16 + low));
    }
    return bytes;
}

std::optional<std::uint32_t> ipv4FromText(const QString &text)
{
    const QStringList parts = text.trimmed().split(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    std::uint32_t value = 0;
    for (const QString &part : parts) {
        // A leading zero is refused because some parsers read such a part as octal. The limit of
        // three digits keeps `number` at 999 or less, so it cannot overflow before the range
        // check.
        if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part.startsWith(QLatin1Char('0'))))
            return std::nullopt;
        int number = 0;
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
            number = number * 10 + (c.unicode() - '0');
        }
        if (number > 255)
            return std::nullopt;
        value = (value << 8) | std::uint32_t(number);
    }
    return value;
}

std::uint32_t ipv4Number(const QString &text)
{
    return ipv4FromText(text).value_or(0);
}

// Reports the first fault in the order address, mask, gateway, port. The DHCP flag is not
// considered, so the three addresses must be usable even when DHCP is to be switched on.
ConfigurationFault checkConfigurationValues(std::uint16_t port, std::uint32_t ip, std::uint32_t mask,
                                            std::uint32_t gateway)
{
    if (!usableAddress(ip))
        return ConfigurationFault::Ip;
    if (!usableAddress(mask))
        return ConfigurationFault::Netmask;
    if (!usableAddress(gateway))
        return ConfigurationFault::Gateway;
    if (port == 0)
        return ConfigurationFault::Port;
    return ConfigurationFault::None;
}

changeNetworkConfiguration::changeNetworkConfiguration(QObject *parent)
    : QObject(parent), m_transport(std::make_shared<UdpConfigurationTransport>())
{
}

changeNetworkConfiguration::~changeNetworkConfiguration() = default;

void changeNetworkConfiguration::setTransport(std::shared_ptr<ConfigurationTransport> transport)
{
    // Null brings back the UDP transport, so m_transport is never null and the sending methods
    // need no check.
    m_transport = transport ? std::move(transport) : std::make_shared<UdpConfigurationTransport>();
}

// Layout by offset: prefix 0, MAC 12, port 18, address 20, mask 24, gateway 28, DHCP word 32, 36
// bytes in all. A MAC shorter than six bytes gives an empty array, which the callers take as "send
// nothing"; a longer one is cut.
QByteArray changeNetworkConfiguration::makeSetMessage(const QByteArray &mac, std::uint16_t port, std::uint32_t ip,
                                                      std::uint32_t mask, std::uint32_t gateway, bool dhcp)
{
    if (mac.size() < macSize)
        return QByteArray();
    QByteArray message(wire::setMessagePrefix.data(), wire::setMessagePrefix.size());
    message.append(mac.left(macSize));
    char portBytes[2];
    qToBigEndian(port, portBytes);
    message.append(portBytes, 2);
    appendBigEndian(message, ip);
    appendBigEndian(message, mask);
    appendBigEndian(message, gateway);
    // The instruments read the DHCP word little-endian, unlike the rest of the message.
    char flag[4];
    // DHCP on is sent as 01 00 00 00, while a port of 10001 above goes out as 27 11.
    qToLittleEndian(std::uint32_t(dhcp ? 1 : 0), flag);
    message.append(flag, 4);
    return message;
}

QByteArray changeNetworkConfiguration::makeIpSetupPacket(const QByteArray &mac, std::uint32_t ip)
{
    if (mac.size() < macSize)
        return QByteArray();
    QByteArray packet = wire::ipSetupHeader;
    // A bridge module takes the packet when these are the last two bytes of its own MAC.
    packet.append(mac.mid(4, 2));
    appendBigEndian(packet, ip);
    return packet;
}

void changeNetworkConfiguration::sendToAddress(const QHostAddress &destination, const QByteArray &mac,
                                               std::uint16_t port, std::uint32_t ip, std::uint32_t mask,
                                               std::uint32_t gateway, bool dhcp)
{
    const QByteArray message = makeSetMessage(mac, port, ip, mask, gateway, dhcp);
    if (message.isEmpty() || !unicastDestination(destination))
        return;
    const bool sent = m_transport->sendUnbound(message, destination, m_targets.devicePort);
    m_outcome.unicastSent = sent && destination.toIPv4Address() != 0;
}

void changeNetworkConfiguration::broadcastConfiguration(const QByteArray &mac, std::uint16_t port, std::uint32_t ip,
                                                        std::uint32_t mask, std::uint32_t gateway, bool dhcp)
{
    const QByteArray message = makeSetMessage(mac, port, ip, mask, gateway, dhcp);
    const QByteArray packet = makeIpSetupPacket(mac, ip);
    // Both datagrams are built before an interface is opened, so a MAC too short for them sends
    // neither.
    if (message.isEmpty() || packet.isEmpty() || interfaces.isEmpty())
        return;
    for (const interfaces_t &entry : std::as_const(interfaces)) {
        if (!entry.selected)
            continue;
        // The address decides the interface that the limited broadcast leaves on: 0.0.0.0 or a
        // text that is not an address would let the system pick one.
        const std::optional<std::uint32_t> local = ipv4FromText(entry.ipAddress);
        if (!local || *local == 0)
            continue;
        // An interface that cannot be opened is skipped, so the remaining ones still get their
        // broadcast.
        if (!m_transport->open(QHostAddress(*local), m_targets.devicePort))
            continue;
        const bool sent = m_transport->send(message, m_targets.broadcast, m_targets.devicePort);
        // The bridge module needs the packet to arrive apart from the message.
        m_transport->pause(m_targets.spacingMs);
        m_transport->send(packet, m_targets.broadcast, m_targets.bridgePort);
        m_transport->close();
        // Keeps the next interface's message, or the next row's, apart from this packet as well;
        // two opened interfaces thus cost four pauses.
        m_transport->pause(m_targets.spacingMs);
        // Only the set message decides the count; the result of the bridge packet is not looked
        // at.
        if (sent)
            ++m_outcome.broadcastInterfaces;
    }
}

bool changeNetworkConfiguration::sendConfiguration(const QList<interfaces_t> &interfaceList, const QString &macText,
                                                   std::uint16_t port, std::uint32_t ip, std::uint32_t mask,
                                                   std::uint32_t gateway, bool dhcp, const QHostAddress &destination)
{
    // Starts the count and flags afresh, so a refused call shows nothing of the one before.
    m_outcome = ConfigurationOutcome();
    const std::optional<QByteArray> mac = macBytesFromText(macText);
    if (!mac) {
        m_outcome.fault = ConfigurationFault::Mac;
        return false;
    }
    interfaces = interfaceList;
    m_outcome.fault = checkConfigurationValues(port, ip, mask, gateway);
    if (m_outcome.refused())
        return false;
    // The direct copy goes first, since a device that has applied the broadcast may no longer be
    // at this address.
    sendToAddress(destination, *mac, port, ip, mask, gateway, dhcp);
    broadcastConfiguration(*mac, port, ip, mask, gateway, dhcp);
    // True means that the values were accepted, even if no datagram left; m_outcome tells what was
    // sent.
    return true;
}

// Returns true only if every row was accepted; an empty table gives false and no outcomes. A row
// with bad values is refused but the next ones are still sent, whereas an incomplete row ends the
// run: with the second of three rows incomplete, two outcomes are kept and progress stops at 2 of
// 3.
bool changeNetworkConfiguration::sendConfigurationRows(const QList<interfaces_t> &interfaceList,
                                                       const QList<QStringList> &rows)
{
    m_rowOutcomes.clear();
    if (rows.isEmpty())
        return false;
    bool all = true;
    const int total = int(rows.size());
    for (int i = 0; i < total; ++i) {
        const QStringList &row = rows.at(i);
        if (row.size() < rowColumns) {
            // The rows before stay sent; what follows an incomplete row is not read.
            ConfigurationOutcome incomplete;
            incomplete.fault = ConfigurationFault::IncompleteRow;
            m_rowOutcomes.append(incomplete);
            if (m_rowProgress)
                m_rowProgress(i + 1, total);
            return false;
        }
        const bool sent = sendConfiguration(interfaceList, row.at(rowMacColumn), configurationMessagePort,
                                            ipv4Number(row.at(rowIpColumn)), ipv4Number(row.at(rowMaskColumn)),
                                            ipv4Number(row.at(rowGatewayColumn)), false, m_targets.rowsDestination);
        // `sent` is computed before this line, so an earlier refusal does not keep later rows from
        // being sent.
        all = all && sent;
        // Copied now because the next row's call resets m_outcome.
        m_rowOutcomes.append(m_outcome);
        if (m_rowProgress)
            m_rowProgress(i + 1, total);
    }
    return all;
}
