/*
 * Turns a parsed lab configuration into two outputs: a plain-text plan, one instruction per line,
 * and a JSON descriptor of the same lab. Both walk the segments and their parts in configuration
 * order and take namespace names and log paths from the same LabNames, so the two agree on what
 * exists and where. Nothing is created or changed here; the functions compute text and JSON from
 * their arguments and keep no state. The address arithmetic works on IPv4 addresses as 32-bit
 * numbers.
 */
#include "simulator/LabPlan.h"

#include <QDir>
#include <QJsonArray>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace sim {

namespace {

// The prefix must lie between 0 and 32. Zero is handled apart because shifting a 32-bit value by
// 32 is undefined in C++. A prefix of 24 shifts by 8 and gives 0xFFFFFF00, that is 255.255.255.0.
quint32 maskOf(int prefix)
{
    return prefix == 0 ? 0 : ~quint32(0) << (32 - prefix);
}

QString withPrefix(const QHostAddress &address, int prefix)
{
    return address.toString() + QLatin1Char('/') + QString::number(prefix);
}

QHostAddress broadcastOf(const QHostAddress &address, int prefix)
{
    return QHostAddress(address.toIPv4Address() | ~maskOf(prefix));
}

// Returns the first match, as a pointer into the configuration; it holds only while the
// configuration lives and its segment list is unchanged. An unknown name gives nullptr.
const Segment *segmentNamed(const SimulatorConfig &config, const QString &name)
{
    for (const Segment &segment : config.segments) {
        if (segment.name == name)
            return &segment;
    }
    return nullptr;
}

bool hasRoutedSegment(const SimulatorConfig &config)
{
    return std::any_of(config.segments.cbegin(), config.segments.cend(), [](const Segment &s) { return s.routed(); });
}

} // namespace

// With the id "a1", part 0 of segment "lan" becomes "dmlab-a1-dlan-0". The part number keeps the
// namespaces of a split segment apart.
QString LabNames::deviceNamespace(const QString &segment, int part) const
{
    return prefix() + QStringLiteral("-d") + segment + QLatin1Char('-') + QString::number(part);
}

// Plan and descriptor both take the path from here, so the log that the descriptor names is the
// one the plan hands out.
QString LabNames::logFile(const QString &segment, int part) const
{
    return QDir(dir).filePath(QStringLiteral("sim-%1-%2.log").arg(segment).arg(part));
}

QString LabNames::readyFile(const QString &segment, int part) const
{
    return QDir(dir).filePath(QStringLiteral("sim-%1-%2.ready").arg(segment).arg(part));
}

// Words are joined by single spaces without quoting, so names and the state directory must contain
// no spaces, or the fields of a line would shift.
QString labPlan(const SimulatorConfig &config, const LabNames &names)
{
    QStringList lines;
    lines << u"ns host "_s + names.hostNamespace() << u"ns switch "_s + names.switchNamespace();
    if (hasRoutedSegment(config))
        lines << u"ns router "_s + names.routerNamespace();
    // All segments are described before the first device namespace, so a reader going from top to
    // bottom knows every network by the time devices appear.
    for (const Segment &segment : config.segments) {
        if (!segment.routed()) {
            lines << QStringList {u"lan"_s, segment.name, segment.interfaceName,
                                  withPrefix(segment.host, segment.prefix),
                                  broadcastOf(segment.host, segment.prefix).toString()}
                         .join(QLatin1Char(' '));
            continue;
        }
        // The segment that "via" names must exist in the configuration, because its prefix and
        // interface name are read below. The uplink address lies in that segment and therefore
        // carries its prefix, while the router address carries the prefix of the routed segment.
        const Segment *via = segmentNamed(config, segment.via);
        lines << QStringList {u"routed"_s,
                              segment.name,
                              segment.via,
                              withPrefix(segment.router, segment.prefix),
                              withPrefix(segment.uplink, via->prefix),
                              withPrefix(QHostAddress(segment.subnet.toIPv4Address() & maskOf(segment.prefix)),
                                         segment.prefix),
                              via->interfaceName}
                     .join(QLatin1Char(' '));
    }
    // Each part gets its "devns" line first and then its "addr" lines, instruments before bridges,
    // so a namespace is introduced before an address refers to it. Parts count from 0 to parts -
    // 1, and a device with a part number outside that range gets no line.
    for (const Segment &segment : config.segments) {
        for (int part = 0; part < segment.parts; ++part) {
            const QString ns = names.deviceNamespace(segment.name, part);
            lines << QStringList {u"devns"_s,
                                  segment.name,
                                  QString::number(part),
                                  ns,
                                  names.logFile(segment.name, part),
                                  names.readyFile(segment.name, part),
                                  segment.routed() ? segment.router.toString() : u"-"_s}
                         .join(QLatin1Char(' '));
            for (const InstrumentConfig &instrument : config.instruments) {
                if (instrument.segment == segment.name && instrument.part == part)
                    lines << u"addr "_s + ns + QLatin1Char(' ') + withPrefix(instrument.ip, segment.prefix);
            }
            for (const BridgeConfig &bridge : config.bridges) {
                if (bridge.segment == segment.name && bridge.part == part)
                    lines << u"addr "_s + ns + QLatin1Char(' ') + withPrefix(bridge.ip, segment.prefix);
            }
        }
    }
    // The last line ends with a newline too, so a script that reads line by line does not miss it.
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// Mirrors the plan for programs that run inside the lab. The "router" namespace appears under the
// same condition as its line in the plan.
QJsonObject labDescriptor(const SimulatorConfig &config, const LabNames &names)
{
    QJsonObject root;
    root.insert(u"id"_s, names.id);
    root.insert(u"dir"_s, names.dir);
    QJsonObject namespaces;
    namespaces.insert(u"host"_s, names.hostNamespace());
    namespaces.insert(u"switch"_s, names.switchNamespace());
    if (hasRoutedSegment(config))
        namespaces.insert(u"router"_s, names.routerNamespace());
    root.insert(u"namespaces"_s, namespaces);
    QJsonObject ports;
    ports.insert(u"discovery"_s, config.ports.discovery);
    ports.insert(u"bridge"_s, config.ports.bridge);
    ports.insert(u"command"_s, config.ports.command);
    ports.insert(u"setup"_s, config.ports.setup);
    ports.insert(u"pinControl"_s, config.ports.pinControl);
    ports.insert(u"upload"_s, config.ports.upload);
    root.insert(u"ports"_s, ports);

    QJsonArray interfaces;
    QJsonArray segments;
    for (const Segment &segment : config.segments) {
        const QHostAddress mask(maskOf(segment.prefix));
        QJsonObject entry;
        entry.insert(u"name"_s, segment.name);
        entry.insert(u"kind"_s, segment.routed() ? u"routed"_s : u"lan"_s);
        entry.insert(u"subnet"_s, QHostAddress(segment.subnet.toIPv4Address() & maskOf(segment.prefix)).toString());
        entry.insert(u"prefix"_s, segment.prefix);
        entry.insert(u"mask"_s, mask.toString());
        entry.insert(u"broadcast"_s, broadcastOf(segment.subnet, segment.prefix).toString());
        // Readers have to look at "kind" first: "via", "router" and "uplink" exist for routed
        // segments, "interface" and "host" for the others.
        if (segment.routed()) {
            entry.insert(u"via"_s, segment.via);
            entry.insert(u"router"_s, segment.router.toString());
            entry.insert(u"uplink"_s, segment.uplink.toString());
        } else {
            entry.insert(u"interface"_s, segment.interfaceName);
            entry.insert(u"host"_s, segment.host.toString());
            // The interfaces of the unrouted segments are also collected in a list of their own,
            // with "segment" leading back to the entry. Routed segments add nothing to it.
            QJsonObject interface;
            interface.insert(u"name"_s, segment.interfaceName);
            interface.insert(u"ip"_s, segment.host.toString());
            interface.insert(u"mask"_s, mask.toString());
            interface.insert(u"prefix"_s, segment.prefix);
            interface.insert(u"broadcast"_s, broadcastOf(segment.host, segment.prefix).toString());
            interface.insert(u"segment"_s, segment.name);
            interfaces.append(interface);
        }
        QJsonArray parts;
        // The position in this array is the part number, so entries must stay in ascending order.
        for (int part = 0; part < segment.parts; ++part) {
            QJsonObject p;
            p.insert(u"namespace"_s, names.deviceNamespace(segment.name, part));
            p.insert(u"log"_s, names.logFile(segment.name, part));
            parts.append(p);
        }
        entry.insert(u"parts"_s, parts);
        segments.append(entry);
    }
    root.insert(u"interfaces"_s, interfaces);
    root.insert(u"segments"_s, segments);

    QJsonArray instruments;
    for (const InstrumentConfig &instrument : config.instruments)
        instruments.append(toJson(instrument, config));
    root.insert(u"instruments"_s, instruments);
    QJsonArray bridges;
    for (const BridgeConfig &bridge : config.bridges)
        bridges.append(toJson(bridge, config));
    root.insert(u"bridges"_s, bridges);
    return root;
}

} // namespace sim
