#pragma once

// The records of one scan, without its sockets. Every datagram the scan receives goes in with the
// kind of socket it came on; out come one record per MAC address (the earliest answer's, in order
// of arrival), the bridges to probe, and what the bounds left out. Every datagram on the broadcast
// path counts, only the first datagram of each unicast sender does; the first bridge answer for a
// MAC wins, one address gets one bridge probe, and an instrument that answered with a bridge's MAC
// keeps its record. At most `maxRecords` records are kept (instruments and bridges together):
// answers from further devices are counted and left out. Answers are taken on one thread at a
// time; bridge records may be appended from any thread (the probes run on a pool).

#include "discovery/AnswerParser.h"
#include "model/Device.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>

// The most records one scan keeps (instruments and bridges). Answers with further MAC addresses
// are counted and left out: a host that floods the segment cannot exhaust the memory.
inline constexpr qsizetype maxScanRecords = 65536;

// Which socket a datagram arrived on; each has its own rules.
enum class AnswerSocket {
    Broadcast, // the listener or an interface's query socket: every datagram counts
    Unicast, // the unicast socket: the first datagram of each sender counts
    Bridge, // an interface's bridge socket: bridge answers
};

// What the bounds left out in one scan.
struct LeftOut {
    qsizetype records = 0; // answers from devices beyond the record bound
    qsizetype bridgeRepeats = 0; // bridge answers from an address that had answered with another MAC
    qsizetype bridgesUnprobed = 0; // bridges beyond the probe bound, listed as they answered

    bool operator==(const LeftOut &) const = default;
};

// The bridges of a scan in the order of their answers: those to probe and those listed unprobed.
struct BridgeSelection {
    QList<Device_t> probed;
    QList<Device_t> unprobed;
};

class ScanRecords
{
public:
    explicit ScanRecords(qsizetype maxRecords = maxScanRecords);

    // Forgets everything of the last scan.
    void clear();
    // One datagram that `sender` sent to the scan.
    void take(const QByteArray &datagram, const QHostAddress &sender, AnswerSocket socket);
    // The bridges that answered and whose MAC no instrument holds, in the order of their answers:
    // the first `maxProbes` to probe, the others counted as left unprobed.
    BridgeSelection selectBridges(int maxProbes);
    // The record of a bridge, probed or not; dropped when its MAC is listed already. Bridges were
    // counted against the bound when they answered.
    void appendBridge(const Device_t &record);

    // The records so far, in the order they were appended.
    QList<Device_t> records() const;
    LeftOut leftOut() const;

private:
    enum class Bound { Check, Counted };
    void appendAnswer(const QByteArray &datagram, AnswerPath path);
    void appendRecord(const Device_t &record, Bound bound);
    void takeBridgeAnswer(const QByteArray &datagram, const QHostAddress &sender);
    // Under both mutexes.
    bool full() const;

    const qsizetype m_maxRecords;
    // The binary answer being decoded, copied here whole first.
    QByteArray replyBuffer;
    // The records and their MACs (under `devicesMutex`).
    QList<Device_t> devices;
    QSet<QString> m_macs;
    mutable QMutex devicesMutex;
    // Senders already handled on the unicast socket.
    QSet<QHostAddress> unicastSenders;
    // Bridge answers by MAC, their order of arrival and the addresses they came from (under
    // `bridgeMutex`, which is taken after `devicesMutex` where both are).
    QMutex bridgeMutex;
    QHash<QString, Device_t> bridgeDevices;
    QList<QString> m_bridgeOrder;
    QSet<QString> m_bridgeSenders;
    LeftOut m_leftOut;
};
