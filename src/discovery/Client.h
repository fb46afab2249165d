#pragma once

// The scan engine. One synchronous `scan` sends the device query as a broadcast on every selected
// interface (and, when enabled, as a unicast to every address of a range), sends the bridge query
// to each interface's directed broadcast address, reads the answers while it waits for the whole
// scan time, has the bridges that answered probed over TCP on its own thread pool, and returns one
// record per MAC address, the earliest answer's. The engine keeps the sockets and the course of the
// scan; the rules of which answers become records live in its ScanRecords, the probes in its
// BridgeProber. The engine reads its sockets itself: nothing
// depends on the receiver of its signals processing events. A receiver that does (the window) may
// repaint from the progress, probe and waiting signals; the engine is never entered again meanwhile.
// A scan keeps at most `maxScanRecords` records and probes at most `maxBridgeProbes` bridges, and
// says through `signalScanNotice` what it left out and which interface or port it could not use.

#include "discovery/BridgeProber.h"
#include "discovery/ScanRecords.h"
#include "model/Device.h"
#include "model/PeerServices.h"
#include "settings/InterfaceList.h"
#include "settings/ScanOptions.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>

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

// Where the kernel grants less than asked for (a stock net.core.rmem_max grants a tenth of it), the
// answers of one interface are received by a group of up to this many sockets on the same address
// and port: Linux hands each sender's datagrams to one socket of the group by a hash of its
// address, so every socket adds a buffer of its own and no privilege is needed.
inline constexpr int maxAnswerGroupSockets = 16;
// The answer sockets of one scan together: with many interfaces their groups get smaller, so
// that a scan never takes the process near its limit of open descriptors.
inline constexpr int maxAnswerSocketsPerScan = 128;

// Sockets bound to `address`:`port` that share its datagrams between them: as many as it takes
// for their granted buffers to add up to what a full grant of `receiveBufferBytes` would be, at
// most `maxSockets`; one where groups are not supported or no buffer is asked for.
// No socket asks for more than `limitBytes` (0: no limit of our own). Empty, with `error` set,
// when the first socket cannot be bound; the sockets are children of `parent`.
QList<QUdpSocket *> bindAnswerGroup(const QHostAddress &address, quint16 port, int receiveBufferBytes, int limitBytes,
                                    QObject *parent, QString *error, int maxSockets = maxAnswerGroupSockets);

// The most addresses a unicast sweep sends to: a /16. A larger range is not swept at all.
inline constexpr std::uint32_t maxUnicastAddresses = 65536;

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
    // Stands in for a smaller net.core.rmem_max: no answer socket asks for more than this; 0, the
    // product's value, sets no limit of our own.
    void setReceiveBufferLimit(int bytes) { m_receiveBufferLimit = bytes; }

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
    // From a receiver of the signals below, while a scan runs: the scan stops waiting for answers
    // and starts no further bridge probe (the bridges not probed are listed as they answered);
    // what has been found is returned as usual. A probe under way ends within its own waits.
    void cancelScan();
    // Whether the last scan was cancelled.
    bool wasCancelled() const { return m_cancelled; }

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
    void reportLeftOut(const LeftOut &leftOut);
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

    // The store's defaults until the options are set, so that an engine that was never given the
    // settings behaves as one that was given a fresh settings file.
    ScanOptions m_options;
    QUdpSocket *listenSocket = nullptr;
    QUdpSocket *unicastSocket = nullptr;
    QList<QUdpSocket *> bridgeSockets;
    // The answer groups of the interfaces that sent the device query in this scan, bound to their
    // addresses, port 30719; the query left from the first socket of each group.
    QList<QUdpSocket *> querySockets;
    ScanPorts m_ports;
    int m_receiveBufferBytes = defaultReceiveBufferBytes;
    int m_receiveBufferLimit = 0;

    bool m_scanning = false;
    bool m_probing = false;
    bool m_cancelled = false;
    // The answer sockets polled while waiting; a socket leaves when its descriptor fails.
    QList<QUdpSocket *> m_polled;
    // Datagrams taken from the answer sockets and not decoded yet, with the socket they came on.
    struct PendingDatagram {
        QByteArray data;
        QHostAddress sender;
        AnswerSocket socket;
    };
    std::deque<PendingDatagram> m_pending;

    ScanRecords m_records;
    // Last, so that its pool is joined before the records its probes append to go.
    BridgeProber m_prober;
};
