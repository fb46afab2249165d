/*
 * Decodes the two kinds of configuration datagram by fixed offsets and applies an address change
 * by running the ip command. looksLikeConfiguration tests just the beginning, while the parsers
 * demand the exact size as well, so a datagram can pass the first and still be rejected by both
 * parsers. addNamespaceAddress relies on inLabNamespace before it changes anything, which keeps
 * the machine's own network untouched.
 */
#include "simulator/ConfigMessages.h"

#include <QDir>
#include <QFile>
#include <QNetworkInterface>
#include <QProcess>

#include <sys/stat.h>

namespace sim {

namespace {

const QByteArray setPrefix = QByteArrayLiteral("Quarnix Set:");
// Four bytes, the word IP-SETUP, two zero bytes.
const QByteArray ipSetupHeader = QByteArray::fromHex("000000fc49502d53455455500000");
constexpr int ipCommandTimeoutMs = 5000;

// C0 A8 01 0A becomes 0xC0A8010A. Each byte passes through uchar first, since a signed char of
// 0x80 or more would spread its sign over the higher bytes. The caller must make sure that at + 3
// exists.
std::uint32_t bigEndian(const QByteArray &bytes, int at)
{
    return std::uint32_t(uchar(bytes.at(at))) << 24 | std::uint32_t(uchar(bytes.at(at + 1))) << 16
        | std::uint32_t(uchar(bytes.at(at + 2))) << 8 | std::uint32_t(uchar(bytes.at(at + 3)));
}

// Returns the name of the first interface with this address, or an empty string; prefix may be
// null and is left unchanged when nothing is found.
QString interfaceHolding(const QHostAddress &address, int *prefix)
{
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        const auto entries = interface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            if (entry.ip() == address) {
                if (prefix)
                    *prefix = entry.prefixLength();
                return interface.name();
            }
        }
    }
    return QString();
}

} // namespace

bool looksLikeConfiguration(const QByteArray &datagram)
{
    return datagram.startsWith(setPrefix) || datagram.startsWith(ipSetupHeader.left(8));
}

std::optional<SetMessage> parseSetMessage(const QByteArray &datagram)
{
    // The size check comes first because the fixed offsets below, up to 35, are read without
    // further checks.
    if (datagram.size() != setMessageSize || !datagram.startsWith(setPrefix))
        return std::nullopt;
    SetMessage message;
    message.mac = datagram.mid(12, 6);
    // The port is big-endian, so 27 11 is 10001, unlike the DHCP word further down, where 01 00 00
    // 00 is 1.
    message.port = std::uint16_t(uchar(datagram.at(18)) << 8 | uchar(datagram.at(19)));
    message.ip = QHostAddress(bigEndian(datagram, 20));
    message.netmask = QHostAddress(bigEndian(datagram, 24));
    message.gateway = QHostAddress(bigEndian(datagram, 28));
    message.dhcpWord = std::uint32_t(uchar(datagram.at(32))) | std::uint32_t(uchar(datagram.at(33))) << 8
        | std::uint32_t(uchar(datagram.at(34))) << 16 | std::uint32_t(uchar(datagram.at(35))) << 24;
    // Any word other than 1 counts as off; the raw word is kept so that a caller can tell 0 from
    // an unexpected value.
    message.dhcp = message.dhcpWord == 1;
    return message;
}

std::optional<IpSetupPacket> parseIpSetupPacket(const QByteArray &datagram)
{
    if (datagram.size() != ipSetupPacketSize || !datagram.startsWith(ipSetupHeader))
        return std::nullopt;
    // The 14 header bytes are followed by the two MAC bytes at 14 and the address at 16 to 19.
    return IpSetupPacket {datagram.mid(14, 2), QHostAddress(bigEndian(datagram, 16))};
}

std::optional<int> prefixLength(const QHostAddress &mask)
{
    const std::uint32_t bits = mask.toIPv4Address();
    int prefix = 0;
    while (prefix < 32 && (bits & (0x80000000u >> prefix)))
        ++prefix;
    // Zero needs its own case, because shifting a 32-bit value by 32 is undefined in C++.
    const std::uint32_t contiguous = prefix == 0 ? 0 : ~std::uint32_t(0) << (32 - prefix);
    if (bits != contiguous)
        return std::nullopt;
    return prefix;
}

bool inLabNamespace()
{
    // A lab namespace is a named namespace of the lab script: /run/netns/dmlab-<id>-<name> is the
    // same namespace as ours. (Comparing with process 1 does not work where its links cannot be
    // read.)
    struct stat mine = {};
    // If our own namespace cannot be identified the answer is no, so addNamespaceAddress refuses.
    // Device and inode number together identify a namespace.
    if (::stat("/proc/self/ns/net", &mine) != 0)
        return false;
    const QDir named(QStringLiteral("/run/netns"));
    const QStringList entries = named.entryList({QStringLiteral("dmlab-*")}, QDir::Files | QDir::System);
    for (const QString &entry : entries) {
        struct stat lab = {};
        if (::stat(QFile::encodeName(named.filePath(entry)).constData(), &lab) == 0 && lab.st_dev == mine.st_dev
            && lab.st_ino == mine.st_ino)
            return true;
    }
    return false;
}

bool addNamespaceAddress(const QHostAddress &current, const QHostAddress &address, int prefix, QString *error)
{
    // This comes before the namespace check, so an address already held counts as success
    // anywhere, and repeating a request does no harm.
    if (!interfaceHolding(address, nullptr).isEmpty())
        return true;
    if (!inLabNamespace()) {
        *error = QStringLiteral("this is no network namespace of the lab: no address is added here");
        return false;
    }
    const QString interface = interfaceHolding(current, nullptr);
    if (interface.isEmpty()) {
        *error = QStringLiteral("no interface holds %1").arg(current.toString());
        return false;
    }
    QProcess ip;
    // Merging the channels puts the command's error output into readAll, which supplies the text
    // of the failure message.
    ip.setProcessChannelMode(QProcess::MergedChannels);
    // The arguments go to the program as a list, without a shell. "brd +" makes ip derive the
    // broadcast address from the prefix.
    ip.start(QStringLiteral("ip"),
             {QStringLiteral("address"), QStringLiteral("add"),
              address.toString() + QLatin1Char('/') + QString::number(prefix), QStringLiteral("brd"),
              QStringLiteral("+"), QStringLiteral("dev"), interface});
    // This is also false when the command could not be started. Killing and waiting again keeps
    // the QProcess from being destroyed while its child still runs.
    if (!ip.waitForFinished(ipCommandTimeoutMs)) {
        ip.kill();
        ip.waitForFinished(ipCommandTimeoutMs);
        *error = QStringLiteral("ip address add did not finish: %1").arg(ip.errorString());
        return false;
    }
    if (ip.exitStatus() != QProcess::NormalExit || ip.exitCode() != 0) {
        *error = QStringLiteral("ip address add failed: %1").arg(QString::fromLocal8Bit(ip.readAll()).trimmed());
        return false;
    }
    return true;
}

} // namespace sim
