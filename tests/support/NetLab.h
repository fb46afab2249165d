#pragma once

// The network lab as a lab test sees it: tools/lab/netlab.sh builds the namespaces, starts the
// simulators and runs the test in the lab's host namespace with DM_LAB_DESCRIPTOR naming a JSON
// file that lists the host interfaces and every simulated device. A lab test starts with
// DM_NETLAB_OR_SKIP(lab); outside the lab it skips, and it refuses to run in the machine's own
// network namespace even when the variable is set.

#include "settings/InterfaceList.h"

#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

inline constexpr char netLabSkipMessage[] = "network lab needs root and iproute2 (ip netns): skipped";

// An interface of the host namespace (one per "lan" segment).
struct LabInterface {
    QString name;
    QHostAddress ip;
    QHostAddress mask;
    int prefix = 0;
    QHostAddress broadcast; // directed broadcast of its subnet
    QString segment;
};

struct LabSegment {
    QString name;
    bool routed = false; // behind the lab's router: no host interface, broadcasts do not reach it
    QString interfaceName; // lan only
    QHostAddress host; // lan only: the host interface's address
    QHostAddress subnet;
    QHostAddress mask;
    int prefix = 0;
    QHostAddress broadcast;
    QString via; // routed only: the lan segment of the router's uplink
    QHostAddress router; // routed only: the router here
    QHostAddress uplink; // routed only: the router on `via`
    QStringList namespaces; // the device namespaces
    QStringList logs; // their simulators' logs
};

// A simulated instrument as configured (what it is, not what a parser makes of it).
struct LabInstrument {
    QString segment;
    QHostAddress ip;
    QString mac;
    QString code;
    QString form; // "binary" or "text"
    QString layout; // "powersupply", "beamline", "beamline-dhcp", "transducer", "tools" or "none"
    QString brand;
    QString firmware;
    QString serialNumber;
    QString serialBytes; // hex of bytes 48..51 of a binary answer
    QString moduleId;
    QString hardware;
    QString netmask;
    QString gateway;
    QString dhcp; // "1" or "0"
    QString group;
    QString description;
    QJsonObject extra;
    QJsonObject faults;
    bool faulty = false; // drops, delays, copies or malformed answers
    QJsonObject json; // the whole entry
};

struct LabBridge {
    QString segment;
    QHostAddress ip;
    QString mac;
    QString netmask;
    QString peer; // "kapo-tandem", "other", "three-part", "no-listener", "silent", "stream", ...
    QString versionReply; // the "#MVER..." line without CR LF, or empty
    QString serialReply; // the "MRG:22" line without CR LF, or empty
    QString serialNumber;
    int replyDelayMs = 0;
    bool faulty = false;
    QJsonObject json;
};

struct LabPorts {
    std::uint16_t discovery = 0;
    std::uint16_t bridge = 0;
    std::uint16_t command = 0;
    std::uint16_t upload = 0; // instruments' update port
};

class NetLab
{
public:
    // The environment names a lab descriptor.
    static bool active();
    // The descriptor of the lab around this process; nothing (and `error`) when it is missing or
    // broken, or when this process is not inside the lab's host namespace.
    static std::optional<NetLab> fromEnvironment(QString *error);
    static std::optional<NetLab> fromFile(const QString &path, QString *error);

    const LabSegment *segment(const QString &name) const;
    const LabInterface *interfaceOf(const QString &segment) const;
    QList<LabInstrument> instrumentsOn(const QString &segment) const;
    QList<LabBridge> bridgesOn(const QString &segment) const;
    // The MAC of the instrument or bridge at `ip`; empty when none is there.
    QString macOf(const QString &ip) const;
    // The host interfaces in the form a scan takes, all selected.
    QList<interfaces_t> interfaceList() const;
    // What the simulators of `segment` (of all segments when empty) have logged so far.
    QStringList simulatorLog(const QString &segment = QString()) const;
    // "size sha256" of every image that the instrument at `ip` received whole on the upload port,
    // in the order of the simulators' logs.
    QStringList imagesReceivedBy(const QString &ip) const;
    // Waits (turning the event loop) until the simulators of every segment that the host reaches
    // have handled the configuration datagrams broadcast to them so far: it broadcasts a message
    // and an IP-SETUP packet that name no device on every host interface, after what was sent
    // before, and waits until each simulator has logged both with their outcome. A device that
    // moves to a new address takes a moment; a user reading the message box after a save gives
    // it that moment. False when a simulator has not handled them after `maxMs`.
    bool waitForConfigurationHandled(int maxMs = 60000) const;

    QString id;
    QString dir;
    QString hostNamespace;
    LabPorts ports;
    QList<LabInterface> interfaces;
    QList<LabSegment> segments;
    QList<LabInstrument> instruments;
    QList<LabBridge> bridges;
};

// In a test function: declares `const NetLab &lab`, skips outside the lab, fails when the
// descriptor cannot be used.
#define DM_NETLAB_OR_SKIP(lab)                                                                                         \
    if (!NetLab::active())                                                                                             \
        QSKIP(netLabSkipMessage);                                                                                      \
    QString lab##Error;                                                                                                \
    const std::optional<NetLab> lab##Loaded = NetLab::fromEnvironment(&lab##Error);                                    \
    QVERIFY2(lab##Loaded, qPrintable(lab##Error));                                                                     \
    const NetLab &lab = *lab##Loaded
