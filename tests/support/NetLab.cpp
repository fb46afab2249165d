/*
 * Loads a JSON description of a simulated network and lets tests query it, read the simulators'
 * logs and wait until they have caught up. fromEnvironment() loads through fromFile() and then
 * confirms that the process runs in the right network namespace and sees the listed interfaces;
 * fromFile() alone makes no such check. Lookups use the lists filled at load time, while the log
 * methods open the files afresh on each call.
 */
#include "support/NetLab.h"

#include "model/PeerServices.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QUdpSocket>
#include <QtEndian>
#include <QtTest/QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

QHostAddress address(const QJsonObject &object, const QString &key)
{
    return QHostAddress(object.value(key).toString());
}

bool isFaulty(const QJsonObject &faults)
{
    // Missing numbers count as no fault, with copies falling back to 1, but malformed has to be
    // spelled out as "none", since a missing key reads as an empty string. So {"malformed":
    // "none"} alone is faultless, and adding "dropEvery": 5 makes it faulty.
    return faults.value(u"drop"_s).toDouble() > 0.0 || faults.value(u"dropEvery"_s).toInt() > 0
        || faults.value(u"delayMs"_s).toInt() > 0 || faults.value(u"jitterMs"_s).toInt() > 0
        || faults.value(u"copies"_s).toInt(1) != 1 || faults.value(u"malformed"_s).toString() != u"none"_s;
}

// A process that the lab script started runs in the lab's host namespace, which `ip netns`
// names under /run/netns. Checked positively: "not the namespace of process 1" would pass quietly
// where /proc/1/ns/net cannot be read.
bool inLabHostNamespace(const QString &hostNamespace, QString *why)
{
    struct stat mine = {};
    struct stat host = {};
    const QByteArray hostPath = QFile::encodeName(u"/run/netns/"_s + hostNamespace);
    // The first two tests keep the name a single entry of /run/netns; an empty one would make stat
    // find the folder itself.
    if (hostNamespace.isEmpty() || hostNamespace.contains(u'/') || ::stat(hostPath.constData(), &host) != 0) {
        *why = u"the lab's host namespace \"%1\" does not exist"_s.arg(hostNamespace);
        return false;
    }
    // Two paths name the same namespace when device and inode both agree; an inode number is
    // unique only within one device. stat follows the /proc link to the namespace itself.
    if (::stat("/proc/self/ns/net", &mine) != 0 || mine.st_dev != host.st_dev || mine.st_ino != host.st_ino) {
        *why = u"this process does not run in the lab's host namespace %1"_s.arg(hostNamespace);
        return false;
    }
    return true;
}

bool interfacesPresent(const QList<LabInterface> &interfaces, QString *why)
{
    for (const LabInterface &wanted : interfaces) {
        const QNetworkInterface found = QNetworkInterface::interfaceFromName(wanted.name);
        const auto entries = found.addressEntries();
        // An unknown name gives an invalid interface without entries, so a missing interface and
        // one with another address fail alike. An empty list would pass, but fromFile() refuses
        // such a descriptor.
        const bool hasAddress = std::any_of(entries.cbegin(), entries.cend(),
                                            [&](const QNetworkAddressEntry &e) { return e.ip() == wanted.ip; });
        if (!hasAddress) {
            *why = u"the lab interface %1 with %2 is not here"_s.arg(wanted.name, wanted.ip.toString());
            return false;
        }
    }
    return true;
}

} // namespace

bool NetLab::active()
{
    return !qEnvironmentVariableIsEmpty("DM_LAB_DESCRIPTOR");
}

std::optional<NetLab> NetLab::fromEnvironment(QString *error)
{
    auto lab = fromFile(qEnvironmentVariable("DM_LAB_DESCRIPTOR"), error);
    if (!lab)
        return std::nullopt;
    QString why;
    // The second check runs only if the first succeeds, so why holds the reason of the first
    // failure. It is written through error without a null test, so callers have to pass a string.
    if (!inLabHostNamespace(lab->hostNamespace, &why) || !interfacesPresent(lab->interfaces, &why)) {
        *error = why;
        return std::nullopt;
    }
    return lab;
}

std::optional<NetLab> NetLab::fromFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = u"lab descriptor %1: %2"_s.arg(path, file.errorString());
        return std::nullopt;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    // This one test catches both text that does not parse, which leaves a null document, and valid
    // JSON whose top level is an array.
    if (!document.isObject()) {
        *error = u"lab descriptor %1: %2"_s.arg(path, parseError.errorString());
        return std::nullopt;
    }
    const QJsonObject root = document.object();
    NetLab lab;
    lab.id = root.value(u"id"_s).toString();
    lab.dir = root.value(u"dir"_s).toString();
    lab.hostNamespace = root.value(u"namespaces"_s).toObject().value(u"host"_s).toString();
    const QJsonObject ports = root.value(u"ports"_s).toObject();
    // Missing ports become 0, apart from the upload port, which has a default. The cast to 16 bits
    // leaves only 0 to 65535 unchanged.
    lab.ports = {std::uint16_t(ports.value(u"discovery"_s).toInt()), std::uint16_t(ports.value(u"bridge"_s).toInt()),
                 std::uint16_t(ports.value(u"command"_s).toInt()),
                 std::uint16_t(ports.value(u"upload"_s).toInt(wire::uploadPort))};
    for (const QJsonValue &value : root.value(u"interfaces"_s).toArray()) {
        const QJsonObject o = value.toObject();
        lab.interfaces.append({o.value(u"name"_s).toString(), address(o, u"ip"_s), address(o, u"mask"_s),
                               o.value(u"prefix"_s).toInt(), address(o, u"broadcast"_s),
                               o.value(u"segment"_s).toString()});
    }
    for (const QJsonValue &value : root.value(u"segments"_s).toArray()) {
        const QJsonObject o = value.toObject();
        LabSegment segment;
        segment.name = o.value(u"name"_s).toString();
        segment.routed = o.value(u"kind"_s).toString() == u"routed"_s;
        segment.interfaceName = o.value(u"interface"_s).toString();
        segment.host = address(o, u"host"_s);
        segment.subnet = address(o, u"subnet"_s);
        segment.mask = address(o, u"mask"_s);
        segment.prefix = o.value(u"prefix"_s).toInt();
        segment.broadcast = address(o, u"broadcast"_s);
        segment.via = o.value(u"via"_s).toString();
        segment.router = address(o, u"router"_s);
        segment.uplink = address(o, u"uplink"_s);
        // Each part adds one entry to both lists, so the same index in namespaces and logs belongs
        // to the same part. A missing value adds an empty string, which keeps them aligned.
        for (const QJsonValue &part : o.value(u"parts"_s).toArray()) {
            segment.namespaces.append(part.toObject().value(u"namespace"_s).toString());
            segment.logs.append(part.toObject().value(u"log"_s).toString());
        }
        lab.segments.append(segment);
    }
    for (const QJsonValue &value : root.value(u"instruments"_s).toArray()) {
        const QJsonObject o = value.toObject();
        LabInstrument instrument;
        instrument.segment = o.value(u"segment"_s).toString();
        instrument.ip = address(o, u"ip"_s);
        instrument.mac = o.value(u"mac"_s).toString();
        instrument.code = o.value(u"code"_s).toString();
        instrument.form = o.value(u"form"_s).toString();
        instrument.layout = o.value(u"layout"_s).toString();
        instrument.brand = o.value(u"brand"_s).toString();
        instrument.firmware = o.value(u"firmware"_s).toString();
        instrument.serialNumber = o.value(u"serialNumber"_s).toString();
        instrument.serialBytes = o.value(u"serialBytes"_s).toString();
        instrument.moduleId = o.value(u"moduleId"_s).toString();
        instrument.hardware = o.value(u"hardware"_s).toString();
        instrument.netmask = o.value(u"netmask"_s).toString();
        instrument.gateway = o.value(u"gateway"_s).toString();
        instrument.dhcp = o.value(u"dhcp"_s).toString();
        instrument.group = o.value(u"group"_s).toString();
        instrument.description = o.value(u"description"_s).toString();
        instrument.extra = o.value(u"extra"_s).toObject();
        instrument.faults = o.value(u"faults"_s).toObject();
        instrument.faulty = isFaulty(instrument.faults);
        // The whole object is kept as well, so keys without a field of their own stay readable.
        instrument.json = o;
        lab.instruments.append(instrument);
    }
    for (const QJsonValue &value : root.value(u"bridges"_s).toArray()) {
        const QJsonObject o = value.toObject();
        LabBridge bridge;
        bridge.segment = o.value(u"segment"_s).toString();
        bridge.ip = address(o, u"ip"_s);
        bridge.mac = o.value(u"mac"_s).toString();
        bridge.netmask = o.value(u"netmask"_s).toString();
        bridge.peer = o.value(u"peer"_s).toString();
        bridge.versionReply = o.value(u"versionReply"_s).toString();
        bridge.serialReply = o.value(u"serialReply"_s).toString();
        bridge.serialNumber = o.value(u"serialNumber"_s).toString();
        bridge.replyDelayMs = o.value(u"replyDelayMs"_s).toInt();
        bridge.faulty = isFaulty(o.value(u"faults"_s).toObject());
        bridge.json = o;
        lab.bridges.append(bridge);
    }
    if (lab.interfaces.isEmpty()) {
        *error = u"lab descriptor %1 lists no host interface"_s.arg(path);
        return std::nullopt;
    }
    return lab;
}

// The pointer leads into this lab's own list, so it lasts only while the lab lives and that list
// stays unchanged. An unknown name gives null.
const LabSegment *NetLab::segment(const QString &name) const
{
    for (const LabSegment &segment : segments) {
        if (segment.name == name)
            return &segment;
    }
    return nullptr;
}

const LabInterface *NetLab::interfaceOf(const QString &segment) const
{
    for (const LabInterface &interface : interfaces) {
        if (interface.segment == segment)
            return &interface;
    }
    return nullptr;
}

// The copies come in descriptor order and do not depend on the lab's lifetime, unlike the pointer
// from segment().
QList<LabInstrument> NetLab::instrumentsOn(const QString &segment) const
{
    QList<LabInstrument> result;
    for (const LabInstrument &instrument : instruments) {
        if (instrument.segment == segment)
            result.append(instrument);
    }
    return result;
}

QList<LabBridge> NetLab::bridgesOn(const QString &segment) const
{
    QList<LabBridge> result;
    for (const LabBridge &bridge : bridges) {
        if (bridge.segment == segment)
            result.append(bridge);
    }
    return result;
}

QList<interfaces_t> NetLab::interfaceList() const
{
    QList<interfaces_t> list;
    for (const LabInterface &interface : interfaces)
        list.append({interface.name, interface.ip.toString(), interface.mask.toString(), true});
    return list;
}

// An empty segment name takes in all segments. Lines come log after log, not merged by time, so
// their positions say nothing about the order of events in two different logs. A log that cannot
// be opened adds nothing.
QStringList NetLab::simulatorLog(const QString &segment) const
{
    QStringList lines;
    for (const LabSegment &s : segments) {
        if (!segment.isEmpty() && s.name != segment)
            continue;
        for (const QString &path : s.logs) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly | QIODevice::Text))
                lines += QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        }
    }
    return lines;
}

QStringList NetLab::imagesReceivedBy(const QString &ip) const
{
    const QRegularExpression received(QStringLiteral("upload %1:%2 <- .*: received (\\d+) bytes, sha256 ([0-9a-f]+)")
                                          .arg(QRegularExpression::escape(ip))
                                          .arg(ports.upload));
    QStringList images;
    for (const QString &line : simulatorLog()) {
        const QRegularExpressionMatch match = received.match(line);
        if (match.hasMatch())
            images.append(match.captured(1) + QLatin1Char(' ') + match.captured(2));
    }
    return images;
}

// Sends a pair of marker datagrams from each host interface, then polls the logs until they show
// up for every segment that is not routed. False means that a socket could not bind or send, or
// that the time ran out.
bool NetLab::waitForConfigurationHandled(int maxMs) const
{
    // A MAC and a MAC tail that no simulated device has, and an address that tells this wait's
    // datagrams from an earlier one's.
    static std::uint16_t round = 0;
    ++round;
    const QByteArray mac = QByteArray::fromHex("02dd00005e17");
    QByteArray address(4, '\0');
    qToBigEndian<std::uint32_t>(0x0AFF0000u | round, address.data());
    QByteArray message = QByteArrayLiteral("Quarnix Set:") + mac;
    message += QByteArray::fromHex("2711") + address + QByteArray::fromHex("ffffff00 00000000 00000000");
    const QByteArray packet = QByteArray::fromHex("000000fc49502d53455455500000") + mac.right(2) + address;

    for (const LabInterface &interface : interfaces) {
        QUdpSocket socket;
        // Binding to the interface's own address makes Linux send the limited broadcast out of
        // that interface. The port is shared, as other sockets may hold it.
        if (!socket.bind(interface.ip, ports.discovery, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint))
            return false;
        const QHostAddress everyone(QHostAddress::Broadcast);
        if (socket.writeDatagram(message, everyone, ports.discovery) != message.size()
            || socket.writeDatagram(packet, everyone, ports.bridge) != packet.size())
            return false;
    }

    const QString messageHex = QString::fromLatin1(message.toHex());
    const QString packetHex = QString::fromLatin1(packet.toHex());
    // Each simulator handles a datagram whole before the next, in the order that its socket got
    // them: once both of these are logged and an outcome after the later one, everything sent
    // to it before has been handled.
    const auto handled = [&](const QString &log) {
        QFile file(log);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return false;
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const auto logged = [&](const QString &hex) {
            return std::find_if(lines.cbegin(), lines.cend(), [&](const QString &line) {
                return line.contains(u" config datagram "_s) && line.endsWith(hex);
            });
        };
        // A datagram not yet logged gives cend(), the largest iterator, so max() yields cend() and
        // the test fails until both are there.
        const auto later = std::max(logged(messageHex), logged(packetHex));
        return later != lines.cend() && std::any_of(later + 1, lines.cend(), [](const QString &line) {
                   return line.contains(u"config: no device here is named by it"_s);
               });
    };
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const bool all = std::all_of(segments.cbegin(), segments.cend(), [&](const LabSegment &segment) {
            // Routed segments are passed over, since routers do not forward a limited broadcast. A
            // segment without logs counts as handled.
            return segment.routed || std::all_of(segment.logs.cbegin(), segment.logs.cend(), handled);
        });
        if (all)
            return true;
        // The time is checked after the logs, so even a maxMs of 0 gets one look at them.
        if (clock.elapsed() > maxMs)
            return false;
        QTest::qWait(20);
    }
}

QString NetLab::macOf(const QString &ip) const
{
    // Addresses are compared as text, so ip has to be in the form that QHostAddress::toString()
    // writes. Instruments are searched before bridges, and an address found in neither gives an
    // empty string.
    for (const LabInstrument &instrument : instruments) {
        if (instrument.ip.toString() == ip)
            return instrument.mac;
    }
    for (const LabBridge &bridge : bridges) {
        if (bridge.ip.toString() == ip)
            return bridge.mac;
    }
    return QString();
}
