#pragma once

// What a simulator run emulates: instruments that answer the device query, serial-bridge modules
// that answer the bridge query and offer the instrument behind them on their command port, the
// faults to inject, and (for the network lab) the segments they live on. A configuration is read
// from a JSON lab file, built from command-line flags, or generated for big labs.

#include "model/PeerServices.h"
#include "simulator/Flood.h"
#include "simulator/SerialBridgeConfig.h"
#include "simulator/ServiceConfig.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace sim {

enum class AnswerForm {
    Binary, // "Quarnix Dev:" and the fixed layout
    Text, // "Quarnix MS2:" and a JSON object
};

// What an instrument puts into bytes 36 to 247 of a binary answer. `Auto` picks it from the first
// digit of the module code (1 and 4 power supply, 2 beamline, 3 current transducer, 6 tools,
// anything else none; code 1600 `BeamlineDhcp`).
enum class Layout {
    Auto,
    PowerSupply, // text block of CR LF lines from byte 44
    Beamline, // module id at 36, firmware at 44, serial number at 48
    BeamlineDhcp, // beamline bytes, then the DHCP line of a text block from byte 52 (the 1600)
    CurrentTransducer, // firmware at 44, serial number at 48, module id text from 52
    Tools, // as the current transducer
    None, // firmware at 44 only
};

enum class Malformation {
    None,
    WrongPrefix, // the answer starts with "Quarnix Dew:" / the bridge answer's bytes are garbled
    Truncated, // binary: 20 bytes, text: cut in the middle of the JSON, bridge: 29 bytes
    BadJson, // "Quarnix MS2:" followed by text that is not JSON
    Oversize, // the answer padded to 3000 bytes
};

struct Faults {
    double dropFraction = 0.0; // probability of ignoring a query, 0 to 1
    int dropEvery = 0; // ignore the n-th, 2n-th, ... query (0: never)
    int delayMs = 0; // answer this late
    int jitterMs = 0; // plus a random 0 to jitterMs
    int copies = 1; // send the answer this many times
    Malformation malformed = Malformation::None;

    bool isDefault() const { return *this == Faults(); }
    friend bool operator==(const Faults &, const Faults &) = default;
};

struct InstrumentConfig {
    QHostAddress ip;
    QString mac; // six hex pairs separated by ':' or '-'
    QString code = QStringLiteral("1100"); // four hex digits, sent as two bytes
    AnswerForm form = AnswerForm::Binary;
    Layout layout = Layout::Auto;
    QString brand; // text answers only
    // Power supplies: any text. Other binary layouts: four numbers a.b.c.d, one byte each.
    QString firmware = QStringLiteral("1.0.0.0");
    // Power supplies and text answers: any text. Beamline: the decimal number, with or without the
    // "Y" and "W" the host inserts. Current transducer and tools: "hhYhhWhhhh", each pair being one
    // byte with its hex digits swapped; other serial numbers need `serialBytes`.
    QString serialNumber;
    QByteArray serialBytes; // 4 bytes for bytes 48..51; derived from `serialNumber` when empty
    QString moduleId;
    QString hardware = QStringLiteral("0"); // line 3 of the power-supply text block
    QHostAddress netmask {QStringLiteral("255.255.255.0")};
    QHostAddress gateway {QStringLiteral("0.0.0.0")};
    bool dhcp = false;
    QString group; // text answers: "FAMILY" when not empty
    QString description; // text answers: "DEVICE" when not empty
    QJsonObject extra; // text answers: further members, any JSON value
    std::optional<Faults> faults; // overrides the global faults
    Flood flood; // binary answers only: many answers with distinct MACs to each query
    QString segment; // lab placement
    int part = 0;
    bool ignoresConfiguration = false; // logs "Quarnix Set:" messages that name it, and keeps its settings
    std::optional<ServiceConfig> services; // TCP command and update ports; none without
};

// What sits behind a serial-bridge module's command port.
enum class BridgePeer {
    KapoTandem, // "#MVER:KAPO-TANDEM:x:<firmware>", then the serial number for "MRG:22"
    OtherProduct, // "#MVER:<product>:x:<firmware>" (product "OTHER" unless given)
    ThreePart, // "#MVER:KAPO-TANDEM:<firmware>"
    NoListener, // the port is closed: connections are refused
    Silent, // accepts and reads, never answers
    Stream, // sends bytes without a CR from the moment it accepts
    NoSerial, // answers "MVER" as the KAPO-TANDEM, never "MRG:22"
    WrongReply, // answers every command with "ERROR"
};

struct BridgeConfig {
    QHostAddress ip;
    QString mac;
    QHostAddress netmask {QStringLiteral("255.255.255.0")}; // which directed broadcast it hears
    BridgePeer peer = BridgePeer::KapoTandem;
    QString product; // empty: "KAPO-TANDEM", or "OTHER" for OtherProduct
    QString firmware; // empty: "1.5.1", or "2.0.0" for OtherProduct
    QString serialNumber;
    int replyDelayMs = 0; // before every TCP reply
    std::optional<Faults> faults; // of the UDP answer; overrides the global faults
    Flood flood; // many bridge answers with distinct MACs to each query
    // Setup mode, pin control and the DSPs behind the tunnel; none of it without this.
    std::optional<SerialBridgeConfig> serial;
    QString segment;
    int part = 0;
    bool ignoresConfiguration = false; // logs IP-SETUP packets meant for it, and keeps its address
};

struct Ports {
    std::uint16_t discovery = wire::discoveryPort;
    std::uint16_t bridge = wire::bridgePort;
    std::uint16_t command = wire::commandPort;
    std::uint16_t setup = wire::bridgeSetupPort; // of bridges with serial-bridge services
    std::uint16_t pinControl = wire::pinControlPort; // likewise
    std::uint16_t upload = wire::uploadPort; // instruments with services
    friend bool operator==(const Ports &, const Ports &) = default;
};

// `count` instruments of mixed codes and forms and `bridges` bridge modules, the last
// `silentBridges` of them silent, on consecutive host addresses of a subnet.
struct GeneratorPlan {
    int instruments = 0;
    int bridges = 0;
    int silentBridges = 0;
    int firstHost = 10; // host number of the first generated address
};

// One L2 segment of the network lab. A "lan" segment has an interface of the host namespace;
// a routed segment hangs off the lab's router, which has an uplink on the segment `via`.
struct Segment {
    QString name; // 1 to 6 of [a-z0-9]
    QHostAddress subnet;
    int prefix = 24;
    QHostAddress host; // lan: the host interface's address
    QString interfaceName; // lan: the host interface's name
    QString via; // routed: the lan segment that carries the router's uplink
    QHostAddress router; // routed: the router's address here (the devices' gateway)
    QHostAddress uplink; // routed: the router's address on `via`
    int parts = 1; // device namespaces the segment's devices are spread over
    std::optional<GeneratorPlan> generate;

    bool routed() const { return !via.isEmpty(); }
};

struct SimulatorConfig {
    Ports ports; // 0: the first socket picks a free port, the others follow it
    QList<InstrumentConfig> instruments;
    QList<BridgeConfig> bridges;
    Faults faults; // for every instrument and bridge without faults of its own
    bool listenWildcard = true; // also bind 0.0.0.0 to hear broadcasts
    std::uint32_t seed = 1; // of the random drops and jitter
    int idleTimeoutMs = 60000; // a TCP client that sends nothing this long is disconnected
    QList<Segment> segments; // lab topology; the simulator itself ignores it
    // A device that takes a new address also adds it to the interface that holds its old one
    // (`ip address add`). Only inside a network namespace of the lab; elsewhere a device can move
    // only to an address the host already has (any 127.x.y.z on Linux).
    bool moveAddresses = false;
};

QString toString(AnswerForm form);
QString toString(Layout layout);
QString toString(Malformation malformation);
QString toString(BridgePeer peer);
std::optional<AnswerForm> answerFormFromString(const QString &text);
std::optional<Layout> layoutFromString(const QString &text);
std::optional<Malformation> malformationFromString(const QString &text);
std::optional<BridgePeer> bridgePeerFromString(const QString &text);

// `Auto` resolved for `code`.
Layout effectiveLayout(const InstrumentConfig &instrument);
Faults effectiveFaults(const SimulatorConfig &config, const InstrumentConfig &instrument);
Faults effectiveFaults(const SimulatorConfig &config, const BridgeConfig &bridge);

// The lab file format. Segments' devices carry their segment name; generated devices are
// expanded. Addresses and names are checked; the first problem is reported in `error`.
// `generate` replaces the generator settings of the segments it names.
std::optional<SimulatorConfig> configFromJson(const QByteArray &json, QString *error,
                                              const QHash<QString, GeneratorPlan> &generate = {});
std::optional<SimulatorConfig> configFromFile(const QString &path, QString *error,
                                              const QHash<QString, GeneratorPlan> &generate = {});
std::optional<InstrumentConfig> instrumentFromJson(const QJsonObject &object, QString *error);
std::optional<BridgeConfig> bridgeFromJson(const QJsonObject &object, QString *error);
std::optional<Faults> faultsFromJson(const QJsonObject &object, QString *error);
QJsonObject toJson(const InstrumentConfig &instrument, const SimulatorConfig &config);
QJsonObject toJson(const BridgeConfig &bridge, const SimulatorConfig &config);
QJsonObject toJson(const Faults &faults);

// A flag value "key=value,key=value" with the keys of the JSON objects.
std::optional<QJsonObject> objectFromFlag(const QString &flag, QString *error);

// Appends the generated devices on `subnet`/`prefix`, skipping the addresses in `reserved`.
// Deterministic: the same settings always give the same devices.
bool generateDevices(const GeneratorPlan &generator, const QHostAddress &subnet, int prefix, const QString &segment,
                     const QList<QHostAddress> &reserved, SimulatorConfig &config, QString *error);
// "N,M,S" or "N,M,S,FIRST".
std::optional<GeneratorPlan> generatorPlanFromText(const QString &text, QString *error);
std::optional<GeneratorPlan> generatorPlanFromJson(const QJsonObject &object, QString *error);

// Keeps the devices of one segment's namespace (`part` of its parts); all when `segment` is empty.
SimulatorConfig selectDevices(const SimulatorConfig &config, const QString &segment, int part);

// Checks the configuration's values (codes, MACs, firmware of binary layouts, serial numbers).
bool validate(const SimulatorConfig &config, QString *error);

} // namespace sim
