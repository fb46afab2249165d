#pragma once

// The scan engine. One synchronous `scan` sends the device query as a broadcast on every selected
// interface (and, when enabled, as a unicast to every address of a range), sends the bridge query
// to each interface's directed broadcast address, handles the answers while it waits, has every
// bridge that answered probed over TCP on the global thread pool, removes duplicates by MAC and
// returns the records. Answers are handled only while the receiver of `signalUpdateProgressBar`
// processes events, which it does for every progress step.

#include "discovery/AnswerParser.h"
#include "model/Device.h"
#include "model/PeerServices.h"
#include "settings/InterfaceList.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>

#include <cstdint>

class QTcpSocket;
class QUdpSocket;

// Ports of the peers. Tests use free ports on the loopback network; the product keeps these.
struct ScanPorts {
    std::uint16_t discovery = wire::discoveryPort; // device query and answers (UDP)
    std::uint16_t bridge = wire::bridgePort; // bridge query and answers (UDP)
    std::uint16_t command = wire::commandPort; // serial tunnel of a bridge (TCP)
};

// Room for a burst of several hundred answers arriving between two progress steps. The kernel
// caps the request at net.core.rmem_max.
inline constexpr int defaultReceiveBufferBytes = 4 * 1024 * 1024;

// The most addresses a unicast sweep sends to: a /16. A larger range is not swept at all.
inline constexpr std::uint32_t maxUnicastAddresses = 65536;

// Every address from `start` to `end` inclusive, ascending, without `start`'s own .0 and .255;
// empty unless both are IPv4 and start <= end. No size bound of its own.
QList<QHostAddress> unicastAddresses(const QHostAddress &start, const QHostAddress &end);

// How many addresses `unicastAddresses` would give, without building them.
std::uint64_t unicastAddressCount(const QHostAddress &start, const QHostAddress &end);

// (address AND mask) OR (NOT mask).
QHostAddress directedBroadcast(const QHostAddress &address, const QHostAddress &mask);

// Keeps the first record for each MAC text; the others keep their order.
void removeDuplicateDevices(QList<Device_t> &devices);

// Reads until the received bytes hold a CR or a wait of `timeoutMs` for more data times out, and
// in any case for no longer than `totalLimitMs`: a peer that streams without a CR cannot hold the
// caller. Returns the bytes as UTF-8, trimmed.
QString readReplyLine(QTcpSocket &socket, int timeoutMs, int totalLimitMs);

// The total bound `probeBridge` gives `readReplyLine`, derived from the read time-out.
int replyLineTotalLimit(int waitReadMs);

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

    void setScanTime(int ms) { scanTime = ms; }
    void setSendUnicast(bool on) { sendUnicast = on; }
    void setStartIp(const QHostAddress &address) { startIp = address; }
    void setEndIp(const QHostAddress &address) { endIp = address; }
    void setNThreads(int count);
    void setWaitWritten(int ms) { waitWritten = ms; }
    void setWaitRead(int ms) { waitRead = ms; }
    void setWaitConnected(int ms) { waitConnected = ms; }
    void setPorts(const ScanPorts &ports) { m_ports = ports; }
    // Receive buffer asked for on the answer sockets; 0 keeps the system's default.
    void setReceiveBufferBytes(int bytes) { m_receiveBufferBytes = bytes; }

    int getScanTime() const { return scanTime; }
    bool getSendUnicast() const { return sendUnicast; }
    QHostAddress getStartIp() const { return startIp; }
    QHostAddress getEndIp() const { return endIp; }
    int getNThreads() const { return nThreads; }
    int getWaitWritten() const { return waitWritten; }
    int getWaitRead() const { return waitRead; }
    int getWaitConnected() const { return waitConnected; }
    ScanPorts ports() const { return m_ports; }

signals:
    // 0 at the start of a scan, 1 for each of the 80 wait steps, 100 at the end.
    void signalUpdateProgressBar(int value);
    // Something the user must know about the scan that just ran (a refused unicast range).
    void signalScanNotice(const QString &message);

public slots:
    void onNewResponse();
    void onHandleUnicastResponse();

private:
    static void runNextProbeJob();
    // Parses one datagram received on an answer socket and appends the record, if any.
    void appendAnswer(const QByteArray &datagram, AnswerPath path);
    void probeBridge(const QString &ip, const QString &mac);
    void sendUnicastQueries();
    void queryInterfaces(const QList<interfaces_t> &interfaces);

    int scanTime = 200;
    bool sendUnicast = false;
    QHostAddress startIp {QStringLiteral("192.168.0.1")};
    QHostAddress endIp {QStringLiteral("192.168.0.254")};
    int nThreads = 10;
    int waitWritten = 1000;
    int waitRead = 2000;
    int waitConnected = 3000;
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
};
