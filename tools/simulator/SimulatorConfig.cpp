/*
 * Reads the JSON description of a simulated lab into a SimulatorConfig, fills segments with
 * generated devices, and writes devices back out as JSON. configFromJson sets the order: global
 * settings, devices outside segments, segments, topology check, devices of the segments, generated
 * devices, then the placement and value checks over the whole result. Later steps rely on the
 * earlier ones, for instance on unique segment names. The read helpers share one convention: an
 * absent key leaves the default in the target, while a bad value stores a message through fail()
 * and ends the parse with false or nullopt.
 */
#include "simulator/SimulatorConfig.h"

#include "simulator/AnswerEncoder.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <array>
#include <utility>

using namespace Qt::StringLiterals;

namespace sim {

namespace {

// Searches the table from the front. A value without a row gives a null string, so a new
// enumerator needs its row here or toJson writes it as an empty text that cannot be read back.
template<typename Enum, std::size_t N>
QString nameOf(const std::array<std::pair<Enum, const char *>, N> &names, Enum value)
{
    for (const auto &[key, name] : names) {
        if (key == value)
            return QString::fromLatin1(name);
    }
    return QString();
}

// The comparison is exact and case-sensitive: "binary" is found, "Binary" is not. The caller turns
// nullopt into its own message, because this function does not know which key it reads.
template<typename Enum, std::size_t N>
std::optional<Enum> valueOf(const std::array<std::pair<Enum, const char *>, N> &names, const QString &text)
{
    for (const auto &[key, name] : names) {
        if (text == QLatin1String(name))
            return key;
    }
    return std::nullopt;
}

// The texts in these tables are words of the configuration format, used both for reading and for
// writing. Renaming one makes existing files that use it fail to load.
constexpr std::array<std::pair<AnswerForm, const char *>, 2> formNames {{
    {AnswerForm::Binary, "binary"},
    {AnswerForm::Text, "text"},
}};
// The array size must match the number of rows: a smaller one does not compile, a larger one adds
// an entry with a null name at the end.
constexpr std::array<std::pair<Layout, const char *>, 7> layoutNames {{
    {Layout::Auto, "auto"},
    {Layout::PowerSupply, "powersupply"},
    {Layout::Beamline, "beamline"},
    {Layout::BeamlineDhcp, "beamline-dhcp"},
    {Layout::CurrentTransducer, "transducer"},
    {Layout::Tools, "tools"},
    {Layout::None, "none"},
}};
// "none" has a row of its own because faultsFromJson starts from that text and parses it like a
// given one when "malformed" is absent.
constexpr std::array<std::pair<Malformation, const char *>, 5> malformationNames {{
    {Malformation::None, "none"},
    {Malformation::WrongPrefix, "prefix"},
    {Malformation::Truncated, "truncated"},
    {Malformation::BadJson, "badjson"},
    {Malformation::Oversize, "oversize"},
}};
constexpr std::array<std::pair<BridgePeer, const char *>, 8> peerNames {{
    {BridgePeer::KapoTandem, "kapo-tandem"},
    {BridgePeer::OtherProduct, "other"},
    {BridgePeer::ThreePart, "three-part"},
    {BridgePeer::NoListener, "no-listener"},
    {BridgePeer::Silent, "silent"},
    {BridgePeer::Stream, "stream"},
    {BridgePeer::NoSerial, "no-serial"},
    {BridgePeer::WrongReply, "wrong-reply"},
}};

// Returns false whatever happens, so a bool function can store the message and leave in one
// statement. Functions that return an optional call it for the message and then return nullopt
// themselves. `error` may be null when the caller does not want the text.
bool fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

// Rejects members that the format does not know: a misspelt key would otherwise be ignored.
bool onlyKeys(const QJsonObject &object, const QStringList &keys, const QString &what, QString *error)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!keys.contains(it.key()))
            return fail(error, QStringLiteral("%1: unknown key \"%2\"").arg(what, it.key()));
    }
    return true;
}

// An IPv6 text also parses as a QHostAddress, hence the separate protocol check; later code does
// its arithmetic on toIPv4Address().
std::optional<QHostAddress> ipv4(const QJsonValue &value)
{
    QHostAddress address;
    if (!value.isString() || !address.setAddress(value.toString())
        || address.protocol() != QAbstractSocket::IPv4Protocol)
        return std::nullopt;
    return address;
}

// `out` is written only after the value has parsed, so an absent key keeps the default that the
// caller put there and a bad one does not leave half a result.
bool readAddress(const QJsonObject &object, const QString &key, QHostAddress &out, const QString &what, QString *error)
{
    if (!object.contains(key))
        return true;
    const auto address = ipv4(object.value(key));
    if (!address)
        return fail(error, QStringLiteral("%1: \"%2\" is not an IPv4 address").arg(what, key));
    out = *address;
    return true;
}

// An empty string is accepted and overwrites the default. Where empty means "not given", as for
// "mac", the caller handles it afterwards.
bool readString(const QJsonObject &object, const QString &key, QString &out, const QString &what, QString *error)
{
    if (!object.contains(key))
        return true;
    if (!object.value(key).isString())
        return fail(error, QStringLiteral("%1: \"%2\" must be a string").arg(what, key));
    out = object.value(key).toString();
    return true;
}

// Both bounds are inclusive. They must lie within the range of int, as they do by type, so the
// final conversion loses nothing.
bool readInt(const QJsonObject &object, const QString &key, int &out, int min, int max, const QString &what,
             QString *error)
{
    if (!object.contains(key))
        return true;
    const QJsonValue value = object.value(key);
    const double number = value.toDouble(-1.0);
    // JSON has one number type, so whole numbers are recognised by a round trip through qint64:
    // 2.5 becomes 2 and differs, 2.0 passes. isDouble() also holds for numbers written without a
    // decimal point, and refuses texts such as "5".
    if (!value.isDouble() || number != double(qint64(number)) || number < min || number > max)
        return fail(error,
                    QStringLiteral("%1: \"%2\" must be a whole number from %3 to %4").arg(what, key).arg(min).arg(max));
    out = int(number);
    return true;
}

// "ignoreConfig": true or false.
bool readIgnoreConfig(const QJsonObject &object, bool &out, const QString &what, QString *error)
{
    // A missing key reads as undefined and keeps the default. An explicit null is not undefined,
    // so it reaches the type check and is refused.
    const QJsonValue value = object.value(QStringLiteral("ignoreConfig"));
    if (value.isUndefined())
        return true;
    if (!value.isBool())
        return fail(error, what + QStringLiteral(": \"ignoreConfig\" must be true or false"));
    out = value.toBool();
    return true;
}

// parseSubnet reports failure as an invalid address with prefix -1, which the protocol test
// catches. The limit of 30 leaves at least two usable host numbers: a /30 has 1 and 2 between its
// network and broadcast addresses.
std::optional<std::pair<QHostAddress, int>> cidr(const QString &text)
{
    const auto parsed = QHostAddress::parseSubnet(text);
    if (parsed.first.protocol() != QAbstractSocket::IPv4Protocol || parsed.second < 8 || parsed.second > 30)
        return std::nullopt;
    return std::pair(parsed.first, parsed.second);
}

// Prefix 0 is a case of its own because shifting a 32-bit value by 32 bits is undefined in C++.
// For 24 the shift is 8 and the result 0xffffff00.
quint32 maskOf(int prefix)
{
    return prefix == 0 ? 0 : ~quint32(0) << (32 - prefix);
}

// The mask as an address, for the netmask fields: 22 gives 255.255.252.0.
QHostAddress netmaskOf(int prefix)
{
    return QHostAddress(maskOf(prefix));
}

// Masks both sides, so `subnet` may carry host bits, and the prefix may be shorter than the
// subnet's own, which checkTopology uses to compare two subnets.
bool inSubnet(const QHostAddress &address, const QHostAddress &subnet, int prefix)
{
    return (address.toIPv4Address() & maskOf(prefix)) == (subnet.toIPv4Address() & maskOf(prefix));
}

bool isHostAddress(const QHostAddress &address, const QHostAddress &subnet, int prefix)
{
    const quint32 host = address.toIPv4Address() & ~maskOf(prefix);
    return inSubnet(address, subnet, prefix) && host != 0 && host != ~maskOf(prefix);
}

// Returns the text itself or a null string, so a missing, non-string or malformed name is a single
// case for the caller. The limit of 6 also keeps the default interface name short: "eth" plus the
// name is at most 9 characters, within the 15 that Linux allows.
QString safeName(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9]{1,6}$"));
    return pattern.match(text).hasMatch() ? text : QString();
}

// One letter and up to 14 further characters make the 15 that a Linux interface name can have.
// "lo" is refused because the loopback interface already has that name.
bool validInterfaceName(const QString &name)
{
    // The lab's own link names all hold a '-', so a name without one cannot collide with them.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z][A-Za-z0-9_.]{0,14}$"));
    return pattern.match(name).hasMatch() && name != QLatin1String("lo");
}

// Reads the segment's own settings only. Its "instruments" and "bridges" are accepted as keys here
// but read later by readDevices, once checkTopology has passed all segments.
std::optional<Segment> segmentFromJson(const QJsonObject &object, QString *error)
{
    Segment segment;
    QString what = QStringLiteral("segment");
    if (!onlyKeys(object,
                  {u"name"_s, u"subnet"_s, u"host"_s, u"interface"_s, u"via"_s, u"router"_s, u"uplink"_s,
                   u"namespaces"_s, u"instruments"_s, u"bridges"_s, u"generate"_s},
                  what, error))
        return std::nullopt;
    segment.name = safeName(object.value(u"name"_s).toString());
    if (segment.name.isEmpty()) {
        fail(error, QStringLiteral("segment: \"name\" must be 1 to 6 of a-z, 0-9"));
        return std::nullopt;
    }
    // The name is known to be good from here on, so the messages that follow can say which segment
    // is meant.
    what = QStringLiteral("segment %1").arg(segment.name);
    const auto subnet = cidr(object.value(u"subnet"_s).toString());
    if (!subnet) {
        fail(error, what + QStringLiteral(": \"subnet\" must be a.b.c.d/8..30"));
        return std::nullopt;
    }
    segment.subnet = subnet->first;
    segment.prefix = subnet->second;
    if (!readAddress(object, u"host"_s, segment.host, what, error)
        || !readString(object, u"interface"_s, segment.interfaceName, what, error)
        || !readString(object, u"via"_s, segment.via, what, error)
        || !readAddress(object, u"router"_s, segment.router, what, error)
        || !readAddress(object, u"uplink"_s, segment.uplink, what, error)
        || !readInt(object, u"namespaces"_s, segment.parts, 1, 64, what, error))
        return std::nullopt;
    // The two kinds of segment take different keys. A routed one is reached through another
    // segment and has a router and an uplink; the other kind has an interface and a host address
    // of its own.
    if (segment.routed()) {
        if (object.contains(u"host"_s) || object.contains(u"interface"_s)) {
            fail(error, what + QStringLiteral(": a routed segment has no host interface"));
            return std::nullopt;
        }
        // Only the presence of the uplink is checked here. Whether it fits the segment named by
        // "via" is left to checkTopology, since that segment may come later in the file.
        if (!isHostAddress(segment.router, segment.subnet, segment.prefix) || segment.uplink.isNull()) {
            fail(error, what + QStringLiteral(": a routed segment needs \"router\" in its subnet and \"uplink\""));
            return std::nullopt;
        }
    } else {
        // Segment "a1" gets the interface "etha1". The default goes through the same check as a
        // given name, and checkTopology compares it with those of the other segments.
        if (segment.interfaceName.isEmpty())
            segment.interfaceName = QStringLiteral("eth") + segment.name;
        if (!validInterfaceName(segment.interfaceName)) {
            fail(error,
                 what + QStringLiteral(": \"interface\" must be a free interface name of at most 15 characters"));
            return std::nullopt;
        }
        if (!isHostAddress(segment.host, segment.subnet, segment.prefix)) {
            fail(error, what + QStringLiteral(": \"host\" must be a host address of the subnet"));
            return std::nullopt;
        }
    }
    // The plan is only stored. configFromJson may replace it with one from its `generate`
    // argument, and carries it out after all listed devices are known.
    if (object.contains(u"generate"_s)) {
        const auto generator = generatorPlanFromJson(object.value(u"generate"_s).toObject(), error);
        if (!generator)
            return std::nullopt;
        segment.generate = generator;
    }
    return segment;
}

// The addresses of a segment that its devices must not take.
QList<QHostAddress> reservedAddresses(const SimulatorConfig &config, const Segment &segment)
{
    QList<QHostAddress> reserved;
    if (!segment.host.isNull())
        reserved.append(segment.host);
    if (!segment.router.isNull())
        reserved.append(segment.router);
    // The uplink of a routed segment is an address inside the segment it names in "via", so it
    // takes up room here and not in its own subnet.
    for (const Segment &other : config.segments) {
        if (other.via == segment.name)
            reserved.append(other.uplink);
    }
    // Takes the devices of the whole configuration, not just this segment's, because a device
    // listed outside any segment may still have an address in this subnet.
    for (const InstrumentConfig &instrument : config.instruments)
        reserved.append(instrument.ip);
    for (const BridgeConfig &bridge : config.bridges)
        reserved.append(bridge.ip);
    return reserved;
}

// Checks the segments against each other before any device of theirs is read. Two passes are
// needed: the second looks segments up by name, which is sound only once the first has shown the
// names to be unique.
bool checkTopology(const SimulatorConfig &config, QString *error)
{
    QSet<QString> names;
    QSet<QString> interfaces;
    for (const Segment &segment : config.segments) {
        if (names.contains(segment.name))
            return fail(error, QStringLiteral("segment %1 is defined twice").arg(segment.name));
        names.insert(segment.name);
        // Only segments with an interface of their own take part in the interface check;
        // segmentFromJson refuses "interface" on a routed one.
        if (!segment.routed()) {
            if (interfaces.contains(segment.interfaceName))
                return fail(error, QStringLiteral("interface %1 is used twice").arg(segment.interfaceName));
            interfaces.insert(segment.interfaceName);
        }
        for (const Segment &other : config.segments) {
            if (&other != &segment && inSubnet(other.subnet, segment.subnet, qMin(segment.prefix, other.prefix)))
                return fail(error, QStringLiteral("segments %1 and %2 overlap").arg(segment.name, other.name));
        }
    }
    for (const Segment &segment : config.segments) {
        if (!segment.routed())
            continue;
        // Searches the whole list, so "via" may name a segment defined further down.
        const auto via = std::find_if(config.segments.cbegin(), config.segments.cend(),
                                      [&](const Segment &s) { return s.name == segment.via; });
        // The segment in between must not itself be routed, so routes are one hop deep and cannot
        // form a loop.
        if (via == config.segments.cend() || via->routed())
            return fail(
                error,
                QStringLiteral("segment %1: \"via\" must name a segment with a host interface").arg(segment.name));
        // The host address of the other segment is excluded here; clashes between the uplink and
        // devices are found later by checkPlacement.
        if (!isHostAddress(segment.uplink, via->subnet, via->prefix) || segment.uplink == via->host)
            return fail(error,
                        QStringLiteral("segment %1: \"uplink\" must be a free address of segment %2")
                            .arg(segment.name, via->name));
    }
    return true;
}

// Looks at the JSON object and not at the fields, because a field holding a default cannot be told
// from one that was given that value. Call it after instrumentFromJson has filled the fields.
void setPlacementDefaults(const Segment &segment, const QJsonObject &object, QHostAddress &netmask,
                          QHostAddress &gateway)
{
    if (!object.contains(u"netmask"_s))
        netmask = netmaskOf(segment.prefix);
    if (!object.contains(u"gateway"_s))
        gateway = segment.routed() ? segment.router : segment.host;
}

// Appends the devices listed in `object`, which is either the root, with a null `segment`, or one
// segment. It changes only the two device lists of `config`, so `segment` may point into
// config.segments.
bool readDevices(const QJsonObject &object, const Segment *segment, SimulatorConfig &config, QString *error)
{
    int index = 0;
    for (const auto &value : object.value(u"instruments"_s).toArray()) {
        auto instrument = instrumentFromJson(value.toObject(), error);
        if (!instrument)
            return false;
        if (segment) {
            instrument->segment = segment->name;
            // Deals the devices out to the parts in turn: with 3 parts, devices 0 to 4 go to parts
            // 0, 1, 2, 0, 1.
            instrument->part = index % segment->parts;
            setPlacementDefaults(*segment, value.toObject(), instrument->netmask, instrument->gateway);
        }
        config.instruments.append(*instrument);
        ++index;
    }
    // Bridges are counted from 0 again, so their spread over the parts does not depend on how many
    // instruments precede them.
    index = 0;
    for (const auto &value : object.value(u"bridges"_s).toArray()) {
        auto bridge = bridgeFromJson(value.toObject(), error);
        if (!bridge)
            return false;
        if (segment) {
            bridge->segment = segment->name;
            bridge->part = index % segment->parts;
            // Bridges have no "gateway" key, so setPlacementDefaults does not fit them and only
            // the netmask is filled in.
            if (!value.toObject().contains(u"netmask"_s))
                bridge->netmask = netmaskOf(segment->prefix);
        }
        config.bridges.append(*bridge);
        ++index;
    }
    return true;
}

// Addresses must be unique in the whole lab, not just within a segment. It has to run after the
// generated devices were added, or they would go unchecked.
bool checkPlacement(const SimulatorConfig &config, QString *error)
{
    QSet<quint32> taken;
    for (const Segment &segment : config.segments) {
        for (const QHostAddress &address : {segment.host, segment.router, segment.uplink}) {
            if (!address.isNull())
                taken.insert(address.toIPv4Address());
        }
    }
    // Besides checking, it records the address, so the second of two devices with the same address
    // is the one reported. Instruments and bridges share the set and cannot have the same address
    // either.
    auto check = [&](const QHostAddress &ip, const QString &segmentName) {
        if (ip.isNull())
            return fail(error, QStringLiteral("a device has no \"ip\""));
        if (taken.contains(ip.toIPv4Address()))
            return fail(error, QStringLiteral("address %1 is used twice").arg(ip.toString()));
        taken.insert(ip.toIPv4Address());
        // A device outside any segment has no subnet to be measured against; a free address is
        // enough.
        if (segmentName.isEmpty())
            return true;
        for (const Segment &segment : config.segments) {
            if (segment.name == segmentName && !isHostAddress(ip, segment.subnet, segment.prefix))
                return fail(error,
                            QStringLiteral("%1 is not a host address of segment %2").arg(ip.toString(), segmentName));
        }
        return true;
    };
    for (const InstrumentConfig &instrument : config.instruments) {
        if (!check(instrument.ip, instrument.segment))
            return false;
    }
    for (const BridgeConfig &bridge : config.bridges) {
        if (!check(bridge.ip, bridge.segment))
            return false;
    }
    return true;
}

QString macFor(quint8 first, const QHostAddress &ip)
{
    const quint32 v = ip.toIPv4Address();
    return QStringLiteral("%1:%2:%3:%4:%5:%6")
        .arg(first, 2, 16, QLatin1Char('0'))
        .arg(0x51, 2, 16, QLatin1Char('0'))
        .arg((v >> 24) & 0xff, 2, 16, QLatin1Char('0'))
        .arg((v >> 16) & 0xff, 2, 16, QLatin1Char('0'))
        .arg((v >> 8) & 0xff, 2, 16, QLatin1Char('0'))
        .arg(v & 0xff, 2, 16, QLatin1Char('0'))
        .toUpper();
}

} // namespace

// The tables stay private to the file behind these overloads. Each text that toString returns for
// a listed value is accepted by the matching ...FromString function, since both use the same
// table.
QString toString(AnswerForm form)
{
    return nameOf(formNames, form);
}
QString toString(Layout layout)
{
    return nameOf(layoutNames, layout);
}
QString toString(Malformation malformation)
{
    return nameOf(malformationNames, malformation);
}
QString toString(BridgePeer peer)
{
    return nameOf(peerNames, peer);
}
std::optional<AnswerForm> answerFormFromString(const QString &text)
{
    return valueOf(formNames, text);
}
std::optional<Layout> layoutFromString(const QString &text)
{
    return valueOf(layoutNames, text);
}
std::optional<Malformation> malformationFromString(const QString &text)
{
    return valueOf(malformationNames, text);
}
std::optional<BridgePeer> bridgePeerFromString(const QString &text)
{
    return valueOf(peerNames, text);
}

// The layout to answer in: the configured one, or with Auto the one that follows from the code.
// Code that needs a concrete layout should ask here, because the field itself may still hold Auto.
Layout effectiveLayout(const InstrumentConfig &instrument)
{
    if (instrument.layout != Layout::Auto)
        return instrument.layout;
    // Must come before the switch, where the leading '1' would make it a power supply.
    if (instrument.code == QLatin1String("1600"))
        return Layout::BeamlineDhcp;
    // An empty code has no first character to read. It becomes '\0' and ends up in the default
    // case, as does a code such as "5100".
    const char first = instrument.code.isEmpty() ? '\0' : instrument.code.at(0).toLatin1();
    switch (first) {
    case '1':
    case '4':
        return Layout::PowerSupply;
    case '2':
        return Layout::Beamline;
    case '3':
        return Layout::CurrentTransducer;
    case '6':
        return Layout::Tools;
    default:
        return Layout::None;
    }
}

// The device's own faults replace those of the lab as a whole; the two are not merged. An
// instrument with just "drop" set therefore gets the built-in default delay, even if the lab sets
// "delayMs".
Faults effectiveFaults(const SimulatorConfig &config, const InstrumentConfig &instrument)
{
    return instrument.faults.value_or(config.faults);
}

Faults effectiveFaults(const SimulatorConfig &config, const BridgeConfig &bridge)
{
    return bridge.faults.value_or(config.faults);
}

// Used for the lab-wide faults and for those of a device. Absent keys keep the defaults of Faults,
// not the values of the lab.
std::optional<Faults> faultsFromJson(const QJsonObject &object, QString *error)
{
    const QString what = QStringLiteral("faults");
    if (!onlyKeys(object, {u"drop"_s, u"dropEvery"_s, u"delayMs"_s, u"jitterMs"_s, u"copies"_s, u"malformed"_s}, what,
                  error))
        return std::nullopt;
    Faults faults;
    if (object.contains(u"drop"_s)) {
        // The fallback of -1 lies outside the permitted range, so a value that is not a number
        // fails the same test as a number that is too small.
        const double drop = object.value(u"drop"_s).toDouble(-1.0);
        if (drop < 0.0 || drop > 1.0) {
            fail(error, QStringLiteral("faults: \"drop\" must be a number from 0 to 1"));
            return std::nullopt;
        }
        faults.dropFraction = drop;
    }
    QString malformed = toString(Malformation::None);
    if (!readInt(object, u"dropEvery"_s, faults.dropEvery, 0, 1000000, what, error)
        || !readInt(object, u"delayMs"_s, faults.delayMs, 0, 600000, what, error)
        || !readInt(object, u"jitterMs"_s, faults.jitterMs, 0, 600000, what, error)
        || !readInt(object, u"copies"_s, faults.copies, 0, 100, what, error)
        || !readString(object, u"malformed"_s, malformed, what, error))
        return std::nullopt;
    const auto malformation = malformationFromString(malformed);
    if (!malformation) {
        fail(error, QStringLiteral("faults: unknown \"malformed\" value \"%1\"").arg(malformed));
        return std::nullopt;
    }
    faults.malformed = *malformation;
    return faults;
}

// Reads one instrument without its place in the lab; readDevices adds segment, part and the
// defaults that depend on the subnet. Whether MAC, code, firmware and serial number can be encoded
// is not decided here but in validate, which also sees the generated devices.
std::optional<InstrumentConfig> instrumentFromJson(const QJsonObject &object, QString *error)
{
    InstrumentConfig instrument;
    // Takes the address as raw text before it is parsed, so that even a message about a malformed
    // address quotes it.
    const QString what = QStringLiteral("instrument %1").arg(object.value(u"ip"_s).toString());
    if (!onlyKeys(object, {u"ip"_s,          u"mac"_s,      u"code"_s,         u"form"_s,         u"layout"_s,
                           u"brand"_s,       u"firmware"_s, u"serialNumber"_s, u"serialBytes"_s,  u"moduleId"_s,
                           u"hardware"_s,    u"netmask"_s,  u"gateway"_s,      u"dhcp"_s,         u"group"_s,
                           u"description"_s, u"extra"_s,    u"faults"_s,       u"ignoreConfig"_s, u"flood"_s,
                           u"services"_s},
                  what, error))
        return std::nullopt;
    if (!servicesFromJson(object.value(u"services"_s), instrument.services, what, error))
        return std::nullopt;
    // The enums are read as text first. Starting from the text of the default lets an absent key
    // take the same way through the parser as a given one.
    QString form = toString(instrument.form);
    QString layout = toString(instrument.layout);
    QString serialBytes;
    if (!readAddress(object, u"ip"_s, instrument.ip, what, error)
        || !readString(object, u"mac"_s, instrument.mac, what, error)
        || !readString(object, u"code"_s, instrument.code, what, error)
        || !readString(object, u"form"_s, form, what, error) || !readString(object, u"layout"_s, layout, what, error)
        || !readString(object, u"brand"_s, instrument.brand, what, error)
        || !readString(object, u"firmware"_s, instrument.firmware, what, error)
        || !readString(object, u"serialNumber"_s, instrument.serialNumber, what, error)
        || !readString(object, u"serialBytes"_s, serialBytes, what, error)
        || !readString(object, u"moduleId"_s, instrument.moduleId, what, error)
        || !readString(object, u"hardware"_s, instrument.hardware, what, error)
        || !readAddress(object, u"netmask"_s, instrument.netmask, what, error)
        || !readAddress(object, u"gateway"_s, instrument.gateway, what, error)
        || !readString(object, u"group"_s, instrument.group, what, error)
        || !readString(object, u"description"_s, instrument.description, what, error))
        return std::nullopt;
    if (instrument.ip.isNull()) {
        fail(error, QStringLiteral("instrument: \"ip\" is missing"));
        return std::nullopt;
    }
    // Needs the address, so it has to follow the check for a missing one.
    if (instrument.mac.isEmpty())
        instrument.mac = macFor(0x02, instrument.ip);
    const auto parsedForm = answerFormFromString(form);
    const auto parsedLayout = layoutFromString(layout);
    if (!parsedForm || !parsedLayout) {
        fail(error, what + QStringLiteral(": unknown \"form\" or \"layout\""));
        return std::nullopt;
    }
    instrument.form = *parsedForm;
    instrument.layout = *parsedLayout;
    if (!serialBytes.isEmpty()) {
        instrument.serialBytes = QByteArray::fromHex(serialBytes.toLatin1());
        // fromHex skips characters that are not hex digits, so the size alone proves little: "12
        // 34 56 78" also yields four bytes. Writing the bytes back and comparing exposes this, in
        // lower case because toHex produces that.
        if (instrument.serialBytes.size() != 4 || instrument.serialBytes.toHex() != serialBytes.toLower().toLatin1()) {
            fail(error, what + QStringLiteral(": \"serialBytes\" must be 8 hex digits"));
            return std::nullopt;
        }
    }
    if (!readIgnoreConfig(object, instrument.ignoresConfiguration, what, error))
        return std::nullopt;
    // Accepts a boolean as well as "1" or 1, the text form being what toJson writes. Any other
    // string or number means off, and a value of another type leaves the default.
    const QJsonValue dhcp = object.value(u"dhcp"_s);
    if (dhcp.isBool())
        instrument.dhcp = dhcp.toBool();
    else if (dhcp.isString() || dhcp.isDouble())
        instrument.dhcp = dhcp.toVariant().toString() == QLatin1String("1");
    if (object.contains(u"extra"_s)) {
        // Tested explicitly because toObject() turns a value of the wrong type into an empty
        // object without a sign of it.
        if (!object.value(u"extra"_s).isObject()) {
            fail(error, what + QStringLiteral(": \"extra\" must be an object"));
            return std::nullopt;
        }
        instrument.extra = object.value(u"extra"_s).toObject();
    }
    // Without the key the optional stays empty, and effectiveFaults then falls back to the faults
    // of the lab. An empty object differs from that: it gives the instrument the defaults of
    // Faults.
    if (object.contains(u"faults"_s)) {
        const auto faults = faultsFromJson(object.value(u"faults"_s).toObject(), error);
        if (!faults)
            return std::nullopt;
        instrument.faults = faults;
    }
    if (object.contains(u"flood"_s)) {
        const auto flood = floodFromJson(object.value(u"flood"_s), what, error);
        if (!flood)
            return std::nullopt;
        instrument.flood = *flood;
    }
    return instrument;
}

// The counterpart of instrumentFromJson, with the same steps: keys, plain values, derived MAC,
// enum, then the nested objects. readDevices adds segment, part and the default netmask.
std::optional<BridgeConfig> bridgeFromJson(const QJsonObject &object, QString *error)
{
    BridgeConfig bridge;
    const QString what = QStringLiteral("bridge %1").arg(object.value(u"ip"_s).toString());
    if (!onlyKeys(object,
                  {u"ip"_s, u"mac"_s, u"netmask"_s, u"peer"_s, u"product"_s, u"firmware"_s, u"serialNumber"_s,
                   u"replyDelayMs"_s, u"faults"_s, u"ignoreConfig"_s, u"serial"_s, u"flood"_s},
                  what, error))
        return std::nullopt;
    QString peer = toString(bridge.peer);
    if (!readAddress(object, u"ip"_s, bridge.ip, what, error) || !readString(object, u"mac"_s, bridge.mac, what, error)
        || !readAddress(object, u"netmask"_s, bridge.netmask, what, error)
        || !readString(object, u"peer"_s, peer, what, error)
        || !readString(object, u"product"_s, bridge.product, what, error)
        || !readString(object, u"firmware"_s, bridge.firmware, what, error)
        || !readString(object, u"serialNumber"_s, bridge.serialNumber, what, error)
        || !readInt(object, u"replyDelayMs"_s, bridge.replyDelayMs, 0, 600000, what, error))
        return std::nullopt;
    if (bridge.ip.isNull()) {
        fail(error, QStringLiteral("bridge: \"ip\" is missing"));
        return std::nullopt;
    }
    // Another first byte than for instruments, so a MAC shows which kind of device it was made
    // for.
    if (bridge.mac.isEmpty())
        bridge.mac = macFor(0x06, bridge.ip);
    if (!readIgnoreConfig(object, bridge.ignoresConfiguration, what, error))
        return std::nullopt;
    const auto parsedPeer = bridgePeerFromString(peer);
    if (!parsedPeer) {
        fail(error, what + QStringLiteral(": unknown \"peer\" \"%1\"").arg(peer));
        return std::nullopt;
    }
    bridge.peer = *parsedPeer;
    if (object.contains(u"faults"_s)) {
        const auto faults = faultsFromJson(object.value(u"faults"_s).toObject(), error);
        if (!faults)
            return std::nullopt;
        bridge.faults = faults;
    }
    if (object.contains(u"flood"_s)) {
        const auto flood = floodFromJson(object.value(u"flood"_s), what, error);
        if (!flood)
            return std::nullopt;
        bridge.flood = *flood;
    }
    if (object.contains(u"serial"_s)) {
        const auto serial = serialBridgeFromJson(object.value(u"serial"_s).toObject(), what, error);
        if (!serial)
            return std::nullopt;
        bridge.serial = serial;
    }
    return bridge;
}

// Writes every key, defaults included, under the names and in the types that faultsFromJson reads,
// so the result can be fed back to it.
QJsonObject toJson(const Faults &faults)
{
    QJsonObject object;
    object.insert(u"drop"_s, faults.dropFraction);
    object.insert(u"dropEvery"_s, faults.dropEvery);
    object.insert(u"delayMs"_s, faults.delayMs);
    object.insert(u"jitterMs"_s, faults.jitterMs);
    object.insert(u"copies"_s, faults.copies);
    object.insert(u"malformed"_s, toString(faults.malformed));
    return object;
}

// Describes the instrument as it will behave, not as it was written: the layout is resolved from
// Auto and the faults are the effective ones. The object is not valid input for
// instrumentFromJson, which does not know "segment" and "part".
QJsonObject toJson(const InstrumentConfig &instrument, const SimulatorConfig &config)
{
    const Layout layout = effectiveLayout(instrument);
    QJsonObject object;
    object.insert(u"segment"_s, instrument.segment);
    object.insert(u"part"_s, instrument.part);
    object.insert(u"ip"_s, instrument.ip.toString());
    object.insert(u"mac"_s, instrument.mac);
    object.insert(u"code"_s, instrument.code);
    object.insert(u"form"_s, toString(instrument.form));
    object.insert(u"layout"_s, toString(layout));
    object.insert(u"brand"_s, instrument.brand);
    object.insert(u"firmware"_s, instrument.firmware);
    object.insert(u"serialNumber"_s, instrument.serialNumber);
    // The bytes for the resolved layout, or an empty string when the serial number cannot be
    // expressed in it. That can happen in a valid configuration, since validate asks for these
    // bytes only for binary answers outside the power-supply layout.
    object.insert(u"serialBytes"_s,
                  QString::fromLatin1(serialNumberBytes(instrument, layout).value_or(QByteArray()).toHex()));
    object.insert(u"moduleId"_s, instrument.moduleId);
    object.insert(u"hardware"_s, instrument.hardware);
    object.insert(u"netmask"_s, instrument.netmask.toString());
    object.insert(u"gateway"_s, instrument.gateway.toString());
    object.insert(u"dhcp"_s, instrument.dhcp ? u"1"_s : u"0"_s);
    object.insert(u"group"_s, instrument.group);
    object.insert(u"description"_s, instrument.description);
    object.insert(u"extra"_s, instrument.extra);
    object.insert(u"faults"_s, toJson(effectiveFaults(config, instrument)));
    object.insert(u"ignoreConfig"_s, instrument.ignoresConfiguration);
    if (instrument.flood.active())
        object.insert(u"flood"_s, toJson(instrument.flood));
    object.insert(u"services"_s, toJson(instrument.services));
    return object;
}

// As for instruments, "segment", "part" and the two reply texts are not input keys of
// bridgeFromJson, so this is a report and not a configuration to load again.
QJsonObject toJson(const BridgeConfig &bridge, const SimulatorConfig &config)
{
    QJsonObject object;
    object.insert(u"segment"_s, bridge.segment);
    object.insert(u"part"_s, bridge.part);
    object.insert(u"ip"_s, bridge.ip.toString());
    object.insert(u"mac"_s, bridge.mac);
    object.insert(u"netmask"_s, bridge.netmask.toString());
    object.insert(u"peer"_s, toString(bridge.peer));
    // What the peer sends, so that a test need not know the defaults.
    object.insert(u"versionReply"_s, QString::fromUtf8(bridgeVersionReply(bridge)).trimmed());
    object.insert(u"serialReply"_s, QString::fromUtf8(bridgeSerialReply(bridge)).trimmed());
    object.insert(u"serialNumber"_s, bridge.serialNumber);
    object.insert(u"replyDelayMs"_s, bridge.replyDelayMs);
    object.insert(u"faults"_s, toJson(effectiveFaults(config, bridge)));
    object.insert(u"ignoreConfig"_s, bridge.ignoresConfiguration);
    if (bridge.flood.active())
        object.insert(u"flood"_s, toJson(bridge.flood));
    return object;
}

std::optional<QJsonObject> objectFromFlag(const QString &flag, QString *error)
{
    QJsonObject object;
    for (const QString &item : flag.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const qsizetype equals = item.indexOf(QLatin1Char('='));
        // Refuses an item without '=' (-1) and one with an empty key (0). Only the first '='
        // separates, so the value may hold more of them or be empty.
        if (equals <= 0) {
            fail(error, QStringLiteral("\"%1\": expected key=value").arg(item));
            return std::nullopt;
        }
        const QString key = item.left(equals);
        const QString value = item.mid(equals + 1);
        bool isNumber = false;
        const int number = value.toInt(&isNumber);
        // Values stay strings unless the key needs another type, because readString refuses
        // numbers: code=2100 must remain the text "2100". A delay that is not a number also stays
        // a string and is then reported by readInt.
        if (key == QLatin1String("replyDelayMs") && isNumber)
            object.insert(key, number);
        else if (key == QLatin1String("ignoreConfig")
                 && (value == QLatin1String("true") || value == QLatin1String("false")))
            object.insert(key, value == QLatin1String("true"));
        else
            object.insert(key, value);
    }
    return object;
}

// Reads "200,40,5,10" as 200 instruments and 40 bridges, 5 of them silent, starting at host number
// 10. With three parts the first host keeps its default.
std::optional<GeneratorPlan> generatorPlanFromText(const QString &text, QString *error)
{
    const QStringList parts = text.split(QLatin1Char(','));
    GeneratorPlan generator;
    // In the order of the text. The size check below must come before the loop, as a fifth part
    // would index past the end of this array.
    int *fields[] = {&generator.instruments, &generator.bridges, &generator.silentBridges, &generator.firstHost};
    if (parts.size() < 3 || parts.size() > 4) {
        fail(error, QStringLiteral("generator \"%1\": expected INSTRUMENTS,BRIDGES,SILENT[,FIRST]").arg(text));
        return std::nullopt;
    }
    for (int k = 0; k < parts.size(); ++k) {
        bool ok = false;
        *fields[k] = parts.at(k).toInt(&ok);
        if (!ok || *fields[k] < 0) {
            fail(error, QStringLiteral("generator \"%1\": not a count").arg(text));
            return std::nullopt;
        }
    }
    if (generator.silentBridges > generator.bridges) {
        fail(error, QStringLiteral("generator \"%1\": more silent bridges than bridges").arg(text));
        return std::nullopt;
    }
    return generator;
}

// The order of the reads matters: "bridges" is read before "silentBridges" because its value is
// the upper bound there. With 10 bridges, 11 silent ones are refused.
std::optional<GeneratorPlan> generatorPlanFromJson(const QJsonObject &object, QString *error)
{
    const QString what = QStringLiteral("generate");
    GeneratorPlan generator;
    if (!onlyKeys(object, {u"instruments"_s, u"bridges"_s, u"silentBridges"_s, u"first"_s}, what, error)
        || !readInt(object, u"instruments"_s, generator.instruments, 0, 65000, what, error)
        || !readInt(object, u"bridges"_s, generator.bridges, 0, 65000, what, error)
        || !readInt(object, u"silentBridges"_s, generator.silentBridges, 0, generator.bridges, what, error)
        || !readInt(object, u"first"_s, generator.firstHost, 1, 65000, what, error))
        return std::nullopt;
    return generator;
}

// Appends the planned devices to `config`. Nothing is random: the same plan, subnet and reserved
// addresses give the same devices, so a run can be repeated. On failure the devices added so far
// stay in `config`, so the caller has to discard it, as configFromJson does. The part is left for
// the caller to set.
bool generateDevices(const GeneratorPlan &generator, const QHostAddress &subnet, int prefix, const QString &segment,
                     const QList<QHostAddress> &reserved, SimulatorConfig &config, QString *error)
{
    struct Kind {
        const char *code;
        AnswerForm form;
        const char *brand;
    };
    // One of each layout and both forms, in a fixed rotation.
    static constexpr Kind kinds[] = {
        {"1100", AnswerForm::Binary, ""},       {"2100", AnswerForm::Binary, ""}, {"1200", AnswerForm::Text, ""},
        {"3100", AnswerForm::Binary, ""},       {"2180", AnswerForm::Text, ""},   {"6100", AnswerForm::Binary, ""},
        {"1600", AnswerForm::Binary, ""},       {"1400", AnswerForm::Text, ""},   {"5100", AnswerForm::Binary, ""},
        {"1900", AnswerForm::Text, "BELLWARD"},
    };
    // The repeats set the mix: three in seven answering bridges have a KapoTandem peer, and the
    // four other kinds get one in seven each.
    static constexpr BridgePeer answeringPeers[] = {
        BridgePeer::KapoTandem, BridgePeer::KapoTandem, BridgePeer::OtherProduct, BridgePeer::KapoTandem,
        BridgePeer::NoSerial,   BridgePeer::ThreePart,  BridgePeer::NoListener,
    };
    QSet<quint32> taken;
    for (const QHostAddress &address : reserved)
        taken.insert(address.toIPv4Address());
    const quint32 base = subnet.toIPv4Address() & maskOf(prefix);
    // The host part of the mask is also the broadcast host number. In a /24 it is 255, and the
    // loop below stops before it, so 254 is the last number handed out.
    const quint32 hostCount = ~maskOf(prefix);
    quint32 host = quint32(generator.firstHost);
    // Instruments and bridges draw from the same counter, so bridges continue where the
    // instruments stopped. With first host 10 and .11 reserved, the addresses are .10, .12, .13.
    auto nextAddress = [&]() -> std::optional<QHostAddress> {
        for (; host < hostCount; ++host) {
            // The return leaves the loop before its own increment, so `host` is advanced here;
            // otherwise the next call would hand out the same address.
            if (!taken.contains(base + host))
                return QHostAddress(base + host++);
        }
        return std::nullopt;
    };
    const QString where = segment.isEmpty() ? subnet.toString() + QLatin1Char('/') + QString::number(prefix) : segment;
    for (int i = 0; i < generator.instruments; ++i) {
        const auto ip = nextAddress();
        if (!ip)
            return fail(
                error,
                QStringLiteral("generator: %1 has no room for %2 instruments").arg(where).arg(generator.instruments));
        const Kind &kind = kinds[i % std::size(kinds)];
        InstrumentConfig instrument;
        instrument.ip = *ip;
        instrument.mac = macFor(0x02, *ip);
        instrument.code = QString::fromLatin1(kind.code);
        instrument.form = kind.form;
        instrument.brand = QString::fromLatin1(kind.brand);
        instrument.netmask = netmaskOf(prefix);
        // configFromJson overwrites this with the router or host address of the segment.
        instrument.gateway = QHostAddress(base + 1);
        instrument.dhcp = i % 3 == 0;
        const int n = i % 100;
        // Has the a.b.c.d form that validate demands of binary answers outside the power-supply
        // layout. For i = 123 it gives 4.3.2.3.
        instrument.firmware = QStringLiteral("%1.%2.%3.%4").arg(1 + i % 4).arg(i % 10).arg(n / 10).arg(n % 10);
        // Module id and serial number follow the style of the layout. A binary device outside the
        // power-supply layout whose serial number does not suit its layout would be refused by
        // validate at the end of the load.
        switch (effectiveLayout(instrument)) {
        case Layout::PowerSupply:
            instrument.moduleId = QStringLiteral("PS%1").arg(i, 4, 10, QLatin1Char('0'));
            instrument.serialNumber = QString::number(100000 + i);
            // Three numbers are enough here, because validate does not check the firmware of power
            // supplies.
            instrument.firmware = QStringLiteral("2.%1.%2").arg(i % 10).arg(i % 7);
            break;
        case Layout::Beamline:
        case Layout::BeamlineDhcp: {
            instrument.moduleId = QStringLiteral("B%1").arg(i % 1000, 3, 10, QLatin1Char('0'));
            // Splits a running number into year, week and sequence: i = 57 gives 21400057 and from
            // it "21Y40W0057". After 10000 devices the count carries over into the week,
            // "21Y41W0000".
            const QString digits = QString::number(21400000 + i);
            instrument.serialNumber = digits.left(2) + u'Y' + digits.mid(2, 2) + u'W' + digits.mid(4);
            break;
        }
        default: {
            instrument.moduleId = QStringLiteral("M%1").arg(i, 4, 10, QLatin1Char('0'));
            // Keeps the week between 10 and 49, so it has two digits. For i = 57 the serial number
            // is "23Y27W0057".
            const int week = 10 + i % 40;
            instrument.serialNumber = QStringLiteral("23Y%1W%2").arg(week).arg(i % 10000, 4, 10, QLatin1Char('0'));
            break;
        }
        }
        // Ten consecutive numbers share a rack: i = 0 to 9 are in rack 1, 10 to 19 in rack 2.
        if (instrument.form == AnswerForm::Text)
            instrument.extra.insert(u"LOC"_s, QStringLiteral("rack %1").arg(1 + i / 10));
        instrument.segment = segment;
        config.instruments.append(instrument);
    }
    for (int i = 0; i < generator.bridges; ++i) {
        const auto ip = nextAddress();
        if (!ip)
            return fail(error,
                        QStringLiteral("generator: %1 has no room for %2 bridges").arg(where).arg(generator.bridges));
        BridgeConfig bridge;
        bridge.ip = *ip;
        bridge.mac = macFor(0x06, *ip);
        bridge.netmask = netmaskOf(prefix);
        // The silent bridges are the last ones: of 10 bridges with 3 silent, numbers 7, 8 and 9.
        // Both plan parsers refuse more silent bridges than bridges, so the difference is not
        // negative.
        bridge.peer = i >= generator.bridges - generator.silentBridges ? BridgePeer::Silent
                                                                       : answeringPeers[i % std::size(answeringPeers)];
        bridge.serialNumber = QStringLiteral("KT%1").arg(5000 + i);
        bridge.segment = segment;
        config.bridges.append(bridge);
    }
    return true;
}

// Reduces the devices to those of one part of a segment and keeps everything else, the segments
// included. An empty name selects all devices; with a name, devices listed outside any segment are
// left out.
SimulatorConfig selectDevices(const SimulatorConfig &config, const QString &segment, int part)
{
    SimulatorConfig selected = config;
    if (segment.isEmpty())
        return selected;
    selected.instruments.clear();
    selected.bridges.clear();
    for (const InstrumentConfig &instrument : config.instruments) {
        if (instrument.segment == segment && instrument.part == part)
            selected.instruments.append(instrument);
    }
    for (const BridgeConfig &bridge : config.bridges) {
        if (bridge.segment == segment && bridge.part == part)
            selected.bridges.append(bridge);
    }
    return selected;
}

// Tries the conversions that an answer needs and looks only at whether they succeed, so that an
// unsuitable value is reported at load time and with the device's address.
bool validate(const SimulatorConfig &config, QString *error)
{
    for (const InstrumentConfig &instrument : config.instruments) {
        const QString what = QStringLiteral("instrument %1: ").arg(instrument.ip.toString());
        if (instrument.ip.protocol() != QAbstractSocket::IPv4Protocol)
            return fail(error, what + QStringLiteral("no IPv4 address"));
        if (!macBytes(instrument.mac))
            return fail(error, what + QStringLiteral("MAC \"%1\" is not six hex pairs").arg(instrument.mac));
        if (!codeBytes(instrument.code))
            return fail(error, what + QStringLiteral("code \"%1\" is not four hex digits").arg(instrument.code));
        // For text answers the firmware and serial number are not checked, so the rest of the loop
        // body applies to binary ones only.
        if (instrument.form != AnswerForm::Binary) {
            if (instrument.flood.active())
                return fail(error, what + QStringLiteral("a flood needs the binary form"));
            continue;
        }
        const Layout layout = effectiveLayout(instrument);
        if (layout == Layout::PowerSupply)
            continue;
        if (!firmwareBytes(instrument.firmware))
            return fail(error,
                        what
                            + QStringLiteral("firmware \"%1\" of a binary %2 answer must be a.b.c.d")
                                  .arg(instrument.firmware, toString(layout)));
        if (!serialNumberBytes(instrument, layout))
            return fail(error,
                        what
                            + QStringLiteral("serial number \"%1\" cannot be sent in the %2 layout; give serialBytes")
                                  .arg(instrument.serialNumber, toString(layout)));
    }
    for (const BridgeConfig &bridge : config.bridges) {
        if (bridge.ip.protocol() != QAbstractSocket::IPv4Protocol)
            return fail(error, QStringLiteral("bridge: no IPv4 address"));
        if (!macBytes(bridge.mac))
            return fail(
                error,
                QStringLiteral("bridge %1: MAC \"%2\" is not six hex pairs").arg(bridge.ip.toString(), bridge.mac));
    }
    return true;
}

// `generate` maps segment names to plans that take precedence over those in the file. The result
// is either a complete, checked configuration or nullopt; a partly filled one does not get out.
std::optional<SimulatorConfig> configFromJson(const QByteArray &json, QString *error,
                                              const QHash<QString, GeneratorPlan> &generate)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (!document.isObject()) {
        fail(error, QStringLiteral("not a JSON object: %1").arg(parseError.errorString()));
        return std::nullopt;
    }
    const QJsonObject root = document.object();
    const QString what = QStringLiteral("lab");
    if (!onlyKeys(root,
                  {u"ports"_s, u"faults"_s, u"seed"_s, u"listenWildcard"_s, u"idleTimeoutMs"_s, u"instruments"_s,
                   u"bridges"_s, u"segments"_s, u"comment"_s},
                  what, error))
        return std::nullopt;
    SimulatorConfig config;
    const QJsonObject ports = root.value(u"ports"_s).toObject();
    // readInt writes to int, so the narrower fields are read through locals that start from their
    // defaults. The bounds 0 to 65535, and 0x7fffffff for the seed, make the conversions back
    // lossless.
    int discovery = config.ports.discovery, bridge = config.ports.bridge, command = config.ports.command;
    int setup = config.ports.setup, pinControl = config.ports.pinControl;
    int upload = config.ports.upload;
    int seed = int(config.seed);
    if (!onlyKeys(ports, {u"discovery"_s, u"bridge"_s, u"command"_s, u"setup"_s, u"pinControl"_s, u"upload"_s},
                  u"ports"_s, error)
        || !readInt(ports, u"upload"_s, upload, 0, 65535, u"ports"_s, error)
        || !readInt(ports, u"discovery"_s, discovery, 0, 65535, u"ports"_s, error)
        || !readInt(ports, u"bridge"_s, bridge, 0, 65535, u"ports"_s, error)
        || !readInt(ports, u"command"_s, command, 0, 65535, u"ports"_s, error)
        || !readInt(ports, u"setup"_s, setup, 0, 65535, u"ports"_s, error)
        || !readInt(ports, u"pinControl"_s, pinControl, 0, 65535, u"ports"_s, error)
        || !readInt(root, u"seed"_s, seed, 0, 0x7fffffff, what, error)
        || !readInt(root, u"idleTimeoutMs"_s, config.idleTimeoutMs, 100, 3600000, what, error))
        return std::nullopt;
    // The values must follow the member order of Ports. All have the same type, so a swapped pair
    // would still compile.
    config.ports = {std::uint16_t(discovery), std::uint16_t(bridge),     std::uint16_t(command),
                    std::uint16_t(setup),     std::uint16_t(pinControl), std::uint16_t(upload)};
    config.seed = std::uint32_t(seed);
    // Unlike the "ignoreConfig" of a device, a value that is not a boolean is not an error here;
    // it counts as true, like a missing key.
    config.listenWildcard = root.value(u"listenWildcard"_s).toBool(true);
    if (root.contains(u"faults"_s)) {
        const auto faults = faultsFromJson(root.value(u"faults"_s).toObject(), error);
        if (!faults)
            return std::nullopt;
        config.faults = *faults;
    }
    // Devices at the top level belong to no segment and get neither a part nor defaults from a
    // subnet.
    if (!readDevices(root, nullptr, config, error))
        return std::nullopt;
    const QJsonArray segments = root.value(u"segments"_s).toArray();
    for (const auto &value : segments) {
        const auto segment = segmentFromJson(value.toObject(), error);
        if (!segment)
            return std::nullopt;
        config.segments.append(*segment);
        // Replaces the plan of the file, or adds one where the file has none. `segment` is a copy,
        // hence the change to the stored element.
        if (generate.contains(segment->name))
            config.segments.last().generate = generate.value(segment->name);
    }
    // A plan for a segment that does not exist would otherwise be ignored without a message.
    for (auto it = generate.cbegin(); it != generate.cend(); ++it) {
        if (std::none_of(config.segments.cbegin(), config.segments.cend(),
                         [&](const Segment &s) { return s.name == it.key(); })) {
            fail(error, QStringLiteral("generator: there is no segment %1").arg(it.key()));
            return std::nullopt;
        }
    }
    if (!checkTopology(config, error))
        return std::nullopt;
    // The same index serves both lists, because the loop above appended exactly one segment for
    // each JSON entry or gave up.
    for (int k = 0; k < segments.size(); ++k) {
        if (!readDevices(segments.at(k).toObject(), &config.segments.at(k), config, error))
            return std::nullopt;
    }
    // Generated devices come after the listed ones and avoid their addresses.
    for (const Segment &segment : std::as_const(config.segments)) {
        if (!segment.generate)
            continue;
        // The sizes before the call mark where this segment's generated devices begin, so that the
        // loops below leave listed and earlier generated ones untouched.
        const qsizetype firstInstrument = config.instruments.size();
        const qsizetype firstBridge = config.bridges.size();
        // The reserved addresses are collected anew for each segment and so include devices
        // generated for the previous ones.
        if (!generateDevices(*segment.generate, segment.subnet, segment.prefix, segment.name,
                             reservedAddresses(config, segment), config, error))
            return std::nullopt;
        // Counts from the first generated device: five of them in a segment with two parts go to
        // 0, 1, 0, 1, 0, however many were listed.
        for (qsizetype k = firstInstrument; k < config.instruments.size(); ++k) {
            config.instruments[k].part = int(k - firstInstrument) % segment.parts;
            config.instruments[k].gateway = segment.routed() ? segment.router : segment.host;
        }
        for (qsizetype k = firstBridge; k < config.bridges.size(); ++k)
            config.bridges[k].part = int(k - firstBridge) % segment.parts;
    }
    // Comes last so that listed and generated devices pass the same checks.
    if (!checkPlacement(config, error) || !validate(config, error))
        return std::nullopt;
    return config;
}

// Like configFromJson, but its messages begin with the path, so that a user with several files
// knows which one failed.
std::optional<SimulatorConfig> configFromFile(const QString &path, QString *error,
                                              const QHash<QString, GeneratorPlan> &generate)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(error, QStringLiteral("%1: %2").arg(path, file.errorString()));
        return std::nullopt;
    }
    auto config = configFromJson(file.readAll(), error, generate);
    // `error` may be null and is tested before it is read. The message for a file that cannot be
    // opened already carries the path and returns earlier, so it is not prefixed twice.
    if (!config && error)
        *error = path + QStringLiteral(": ") + *error;
    return config;
}

} // namespace sim
