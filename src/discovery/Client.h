#pragma once

// The scan engine. One synchronous `scan` sends the device query as a broadcast on every selected
// interface (and, when enabled, as a unicast to every address of a range), sends the bridge query
// to each interface's directed broadcast address, reads the answers while it waits for the whole
// scan time, has the bridges that answered probed over TCP on its own thread pool, and returns one
// record per MAC address, the earliest answer's. The engine reads its sockets itself: nothing
// depends on the receiver of its signals processing events. A receiver that does (the window) may
// repaint from the progress, probe and waiting signals; the engine is never entered again meanwhile.
// A scan keeps at most `maxScanRecords` records and probes at most `maxBridgeProbes` bridges, and
// says through `signalScanNotice` what it left out and which interface or port it could not use.

#include "discovery/AnswerParser.h"
#include "model/Device.h"
#include "model/PeerServices.h"
#include "net/ReplyReader.h"
#include "settings/InterfaceList.h"
#include "settings/ScanOptions.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

class QNetworkDatagram;
class QTcpSocket;
class QUdpSocket;

// Ports of the peers. Tests use free ports on the loopback network; the product keeps these.
struct ScanPorts {
    std::uint16_t discovery = wire::discoveryPort; // device query and answers (UDP)
    std::uint16_t bridge = wire::bridgePort; // bridge query and answers (UDP)
    std::uint16_t command = wire::commandPort; // serial tunnel of a bridge (TCP)
};

// Room for a burst of answers on each answer socket. The kernel caps the request at
// net.core.rmem_max; the engine reads while it waits, so a capped buffer only has to hold what
// arrives between two reads.
inline constexpr int defaultReceiveBufferBytes = 4 * 1024 * 1024;

// The most addresses a unicast sweep sends to: a /16. A larger range is not swept at all.
inline constexpr std::uint32_t maxUnicastAddresses = 65536;

// The most records one scan keeps (instruments and bridges). Answers with further MAC addresses
// are counted and left out: a host that floods the segment cannot exhaust the memory.
inline constexpr qsizetype maxScanRecords = 65536;

// The most bridges one scan probes over TCP. Further bridges are listed as they answered
// (code 4100, placeholders), without the device behind them.
inline constexpr int maxBridgeProbes = 256;

// Every address from `start` to `end` inclusive, ascending, without `start`'s own .0 and .255;
// empty unless both are IPv4 and start <= end. No size bound of its own.
QList<QHostAddress> unicastAddresses(const QHostAddress &start, const QHostAddress &end);

// How many addresses `unicastAddresses` would give, without building them.
std::uint64_t unicastAddressCount(const QHostAddress &start, const QHostAddress &end);

// (address AND mask) OR (NOT mask).
QHostAddress directedBroadcast(const QHostAddress &address, const QHostAddress &mask);

// The entries of an interface list that get the device and bridge queries, in list order: those
// selected, whose name does not begin with "docker" and whose address is IPv4 and not 0.0.0.0.
QList<interfaces_t> queryInterfaceList(const QList<interfaces_t> &interfaces);

// How the probe reads one reply line of the instrument behind a bridge: waits of `waitReadMs`,
// a read ends when one brings nothing, and no read lasts longer than two of them.
ReplyLimits bridgeReplyLimits(int waitReadMs);

// Which socket a datagram arrived on; each has its own rules.
enum class AnswerSocket {
    Broadcast, // the listener or an interface's query socket: every datagram counts
    Unicast, // the unicast socket: the first datagram of each sender counts
    Bridge, // an interface's bridge socket: bridge answers
};

class Client : public QObject
{
    Q_OBJECT

public:
    explicit Client(QObject *parent = nullptr);
    ~Client() override;

    QList<Device_t> scan(const QList<interfaces_t> &interfaces);
    void clearDevices();
    void processBridgedDevices(const QList<Device_t> &bridges);
    // The records gathered so far: those of the last scan until `clearDevices`.
    QList<Device_t> currentDevices() const;

    // The scan without its sockets, in the order `scan` runs it: `beginCollecting` empties the
    // records of the last scan, `takeDatagram` handles one received datagram, and
    // `finishCollecting` probes the bridges, adds their records and says what was left out.
    void beginCollecting();
    void takeDatagram(const QNetworkDatagram &datagram, AnswerSocket socket);
    QList<Device_t> finishCollecting();

    // The options of the next scan; a scan takes them as they are when it starts.
    void setOptions(const ScanOptions &options) { m_options = options; }
    const ScanOptions &options() const { return m_options; }
    void setScanTime(int ms) { m_options.scanTime = ms; }
    void setSendUnicast(bool on) { m_options.sendUnicast = on; }
    void setStartIp(const QHostAddress &address) { m_options.startIp = address; }
    void setEndIp(const QHostAddress &address) { m_options.endIp = address; }
    // Takes effect at the next scan's probes; fewer than one counts as one.
    void setNThreads(int count) { m_options.nThreads = count; }
    void setWaitWritten(int ms) { m_options.waitWritten = ms; }
    void setWaitRead(int ms) { m_options.waitRead = ms; }
    void setWaitConnected(int ms) { m_options.waitConnected = ms; }
    void setPorts(const ScanPorts &ports) { m_ports = ports; }
    // Receive buffer asked for on the answer sockets; 0 keeps the system's default.
    void setReceiveBufferBytes(int bytes) { m_receiveBufferBytes = bytes; }

    int getScanTime() const { return m_options.scanTime; }
    bool getSendUnicast() const { return m_options.sendUnicast; }
    QHostAddress getStartIp() const { return m_options.startIp; }
    QHostAddress getEndIp() const { return m_options.endIp; }
    int getNThreads() const { return m_options.nThreads; }
    int getWaitWritten() const { return m_options.waitWritten; }
    int getWaitRead() const { return m_options.waitRead; }
    int getWaitConnected() const { return m_options.waitConnected; }
    ScanPorts ports() const { return m_ports; }
    bool isScanning() const { return m_scanning; }

signals:
    // 0 at the start of a scan, 1 for each of the 80 wait steps, 100 at the end.
    void signalUpdateProgressBar(int value);
    // During the bridge probes: how many of `total` have finished; first with 0.
    void signalProbeProgress(int finished, int total);
    // While the scan waits (for answers or for probes) and has emitted nothing else for a while:
    // a receiver may repaint. Never more than about every 20 ms.
    void signalScanWaiting();
    // Something the user must know about the scan that is running: a port or interface that could
    // not be used, a refused unicast range, answers left out by the bounds.
    void signalScanNotice(const QString &message);

public slots:
    void onNewResponse();
    void onHandleUnicastResponse();

private:
    struct ProbeSettings {
        int waitConnected = 0;
        int waitWritten = 0;
        int waitRead = 0;
        std::uint16_t port = 0;
    };
    struct ProbeJob {
        Device_t bridge;
        ProbeSettings settings;
    };

    void runNextProbeJob();
    void probeBridge(const QString &ip, const QString &mac, const ProbeSettings &settings);
    // Appends a record unless its MAC is already listed. A new answer is also refused when the
    // scan holds all the records it may; bridge records were counted when their answer came.
    enum class Bound { Check, Counted };
    void appendRecord(const Device_t &record, Bound bound);
    void take(const QByteArray &data, const QHostAddress &from, AnswerSocket socket);
    void appendAnswer(const QByteArray &datagram, AnswerPath path);
    void takeBridgeAnswer(const QByteArray &datagram, const QHostAddress &sender);
    // Waits up to `timeoutMs` for one of the answer sockets to have a datagram (not at all while
    // some wait to be decoded), copies what they hold and decodes a round of it.
    void readAnswerSockets(int timeoutMs);
    // Copies what the kernel holds for `socket` into `m_pending`, as far as its bound allows.
    int drainSocket(QUdpSocket *socket);
    void drainSockets();
    // Decodes up to `limit` datagrams of `m_pending`; returns how many.
    int decodePending(int limit);
    void waitForAnswers(int scanTime);
    void closeAnswerSockets();
    void sendUnicastQueries(const ScanOptions &options);
    void queryInterfaces(const QList<interfaces_t> &interfaces);
    void reportLeftOut();

    // The store's defaults until the options are set, so that an engine that was never given the
    // settings behaves as one that was given a fresh settings file.
    ScanOptions m_options;
    QByteArray replyBuffer;
    QList<Device_t> devices;
    QUdpSocket *listenSocket = nullptr;
    QUdpSocket *unicastSocket = nullptr;
    QSet<QHostAddress> unicastSenders;
    mutable QMutex devicesMutex;
    QMutex bridgeMutex;
    QHash<QString, Device_t> bridgeDevices;
    QList<QUdpSocket *> bridgeSockets;
    // One per interface that sent the device query in this scan; bound to its address, port 30719.
    QList<QUdpSocket *> querySockets;
    ScanPorts m_ports;
    int m_receiveBufferBytes = defaultReceiveBufferBytes;

    // MACs of the records in `devices` (under `devicesMutex`).
    QSet<QString> m_macs;
    // Bridge answers in order of arrival and the addresses they came from (under `bridgeMutex`).
    QList<QString> m_bridgeOrder;
    QSet<QString> m_bridgeSenders;
    // What the bounds left out in this scan.
    qsizetype m_recordsLeftOut = 0;
    qsizetype m_bridgeRepeats = 0;
    qsizetype m_bridgesUnprobed = 0;
    bool m_scanning = false;
    bool m_probing = false;
    // The answer sockets polled while waiting; a socket leaves when its descriptor fails.
    QList<QUdpSocket *> m_polled;
    // Datagrams taken from the answer sockets and not decoded yet, with the socket they came on.
    struct PendingDatagram {
        QByteArray data;
        QHostAddress sender;
        AnswerSocket socket;
    };
    std::deque<PendingDatagram> m_pending;

    // The bridge probes: this engine's own pool and job list, so that two engines never take each
    // other's jobs. The hand-over goes through a standard mutex, which the thread sanitizer sees.
    std::mutex m_probeMutex;
    std::condition_variable m_probeFinished;
    QList<ProbeJob> m_probeJobs;
    int m_probesDone = 0;
    // Last, so that it is destroyed (and its threads joined) before what the probes use.
    QThreadPool m_probePool;
};
