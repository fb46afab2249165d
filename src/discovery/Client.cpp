#include "discovery/Client.h"

#include "discovery/AnswerParser.h"
#include "model/Catalogue.h"

#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QStringList>
#include <QTcpSocket>
#include <QThread>
#include <QThreadPool>
#include <QUdpSocket>

#include <latch>

namespace {

constexpr int waitSteps = 80;

// Datagrams handled per ready-read notification. The rest stays queued and is handled at the
// next notification, so a flood of datagrams cannot hold the GUI thread inside one slot.
constexpr int datagramsPerNotification = 4096;

// A unicast query that meets a full send buffer is retried after a short pause, for at most this
// long in one sweep altogether; after that every query gets one attempt.
constexpr int sendRetryBudgetMs = 2000;
constexpr unsigned long sendRetryPauseMs = 1;

// A reply line longer than this is not a reply: the probe stops reading.
constexpr qsizetype maxReplyLineBytes = 64 * 1024;

// Placeholders of a bridged record: the bridge's real settings are not read.
const QString placeholderNetmask = QStringLiteral("255.255.255.0");
const QString placeholderGateway = QStringLiteral("192.168.0.1");
const QString dhcpNotAvailable = QStringLiteral("NA");

bool sendWithRetry(QUdpSocket *socket, const QByteArray &datagram, const QHostAddress &to, quint16 port,
                   const QDeadlineTimer &retryBudget)
{
    for (;;) {
        if (socket->writeDatagram(datagram, to, port) == datagram.size())
            return true;
        const bool temporary = socket->error() == QAbstractSocket::TemporaryError
            || socket->error() == QAbstractSocket::SocketResourceError;
        if (!temporary || retryBudget.hasExpired())
            return false;
        QThread::msleep(sendRetryPauseMs);
    }
}

QByteArray deviceQueryBytes()
{
    return QByteArray(wire::deviceQuery.data(), wire::deviceQuery.size());
}

// Instruments sit on the local network: a desktop proxy setting never applies to them.
template<typename Socket> Socket *direct(Socket *socket)
{
    socket->setProxy(QNetworkProxy::NoProxy);
    return socket;
}

void enlargeReceiveBuffer(QUdpSocket *socket, int bytes)
{
    if (bytes > 0)
        socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, bytes);
}

} // namespace

std::uint64_t unicastAddressCount(const QHostAddress &start, const QHostAddress &end)
{
    if (start.protocol() != QAbstractSocket::IPv4Protocol || end.protocol() != QAbstractSocket::IPv4Protocol)
        return 0;
    const std::uint32_t a = start.toIPv4Address();
    const std::uint32_t b = end.toIPv4Address();
    if (a > b)
        return 0;
    std::uint64_t count = std::uint64_t(b) - a + 1;
    const std::uint32_t excluded[] = {a & 0xFFFFFF00u, a | 0xFFu};
    for (const std::uint32_t n : excluded) {
        if (n >= a && n <= b)
            --count;
    }
    return count;
}

QList<QHostAddress> unicastAddresses(const QHostAddress &start, const QHostAddress &end)
{
    QList<QHostAddress> addresses;
    if (unicastAddressCount(start, end) == 0)
        return addresses;
    const std::uint32_t a = start.toIPv4Address();
    const std::uint32_t b = end.toIPv4Address();
    const std::uint32_t lowExcluded = a & 0xFFFFFF00u;
    const std::uint32_t highExcluded = a | 0xFFu;
    addresses.reserve(qsizetype(unicastAddressCount(start, end)));
    for (std::uint64_t n = a; n <= b; ++n) {
        const auto address = static_cast<std::uint32_t>(n);
        if (address != lowExcluded && address != highExcluded)
            addresses.append(QHostAddress(address));
    }
    return addresses;
}

QHostAddress directedBroadcast(const QHostAddress &address, const QHostAddress &mask)
{
    const std::uint32_t ip = address.toIPv4Address();
    const std::uint32_t m = mask.toIPv4Address();
    return QHostAddress((ip & m) | ~m);
}

void removeDuplicateDevices(QList<Device_t> &devices)
{
    for (qsizetype i = 0; i < devices.size(); ++i) {
        for (qsizetype j = devices.size() - 1; j > i; --j) {
            if (devices.at(j).mac == devices.at(i).mac)
                devices.removeAt(j);
        }
    }
}

int replyLineTotalLimit(int waitReadMs)
{
    // Long enough for a slow but honest peer (a line that trickles in over two read waits),
    // short enough that a peer streaming without a CR costs the scan a bounded time.
    return qMax(1, waitReadMs) * 2;
}

QString readReplyLine(QTcpSocket &socket, int timeoutMs, int totalLimitMs)
{
    QByteArray bytes;
    const QDeadlineTimer total(qMax(0, totalLimitMs));
    for (;;) {
        // Data may already sit in the socket's buffer (read while the command was being written).
        bytes += socket.readAll();
        if (bytes.contains('\r'))
            break;
        if (total.hasExpired() || bytes.size() > maxReplyLineBytes)
            return QString(); // streaming without an end: read as no answer
        const int wait = int(qMin<qint64>(qMax(0, timeoutMs), total.remainingTime()));
        if (!socket.waitForReadyRead(wait)) {
            bytes += socket.readAll();
            if (!bytes.contains('\r') && total.hasExpired())
                return QString();
            break;
        }
    }
    return QString::fromUtf8(bytes).trimmed();
}

Client::Client(QObject *parent)
    : QObject(parent), replyBuffer(wire::maxAnswerSize, '\0'), listenSocket(direct(new QUdpSocket(this))),
      unicastSocket(direct(new QUdpSocket(this)))
{
    QThreadPool::globalInstance()->setMaxThreadCount(nThreads);
}

Client::~Client() = default;

void Client::setNThreads(int count)
{
    nThreads = count;
    QThreadPool::globalInstance()->setMaxThreadCount(count);
}

void Client::clearDevices()
{
    devices.clear();
}

QList<Device_t> Client::currentDevices() const
{
    QMutexLocker lock(&devicesMutex);
    return devices;
}

QList<Device_t> Client::scan(const QList<interfaces_t> &interfaces)
{
    delete listenSocket;
    delete unicastSocket;
    listenSocket = direct(new QUdpSocket(this));
    unicastSocket = direct(new QUdpSocket(this));
    connect(listenSocket, &QUdpSocket::readyRead, this, &Client::onNewResponse);
    connect(unicastSocket, &QUdpSocket::readyRead, this, &Client::onHandleUnicastResponse);

    emit signalUpdateProgressBar(0);

    // A failed bind means no broadcast answers; the scan goes on regardless. The port is shared:
    // the broadcast socket binds it again on each interface's own address, which on Linux fails
    // unless both sockets allow address reuse.
    if (listenSocket->bind(QHostAddress::AnyIPv4, m_ports.discovery, QAbstractSocket::ShareAddress))
        enlargeReceiveBuffer(listenSocket, m_receiveBufferBytes);

    devices.clear();
    unicastSenders.clear();
    {
        QMutexLocker lock(&bridgeMutex);
        bridgeDevices.clear();
    }

    if (sendUnicast)
        sendUnicastQueries();
    queryInterfaces(interfaces);

    const unsigned long stepMs = scanTime > 0 ? static_cast<unsigned long>(scanTime / waitSteps) : 0;
    for (int step = 0; step < waitSteps; ++step) {
        QThread::msleep(stepMs);
        emit signalUpdateProgressBar(1);
    }

    QList<Device_t> bridges;
    {
        QMutexLocker lock(&bridgeMutex);
        bridges = bridgeDevices.values();
    }
    processBridgedDevices(bridges);

    removeDuplicateDevices(devices);
    emit signalUpdateProgressBar(100);

    listenSocket->close();
    unicastSocket->close();
    for (QList<QUdpSocket *> *sockets : {&querySockets, &bridgeSockets}) {
        for (QUdpSocket *socket : std::as_const(*sockets)) {
            disconnect(socket, nullptr, this, nullptr);
            socket->close();
            socket->deleteLater();
        }
        sockets->clear();
    }
    disconnect(listenSocket, &QUdpSocket::readyRead, this, &Client::onNewResponse);
    disconnect(unicastSocket, &QUdpSocket::readyRead, this, &Client::onHandleUnicastResponse);

    return devices;
}

void Client::sendUnicastQueries()
{
    const std::uint64_t count = unicastAddressCount(startIp, endIp);
    if (count > maxUnicastAddresses) {
        // Billions of queries in one burst would flood the LAN; sweep nothing and say why.
        emit signalScanNotice(tr("The unicast scan range %1 to %2 holds %3 addresses, more than the %4 that one "
                                 "scan may query. No unicast queries were sent; choose a smaller range in the "
                                 "settings.")
                                  .arg(startIp.toString(), endIp.toString())
                                  .arg(count)
                                  .arg(maxUnicastAddresses));
        return;
    }
    if (count == 0)
        return;
    if (!unicastSocket->bind(QHostAddress::AnyIPv4, 0))
        return;
    enlargeReceiveBuffer(unicastSocket, m_receiveBufferBytes);
    const QByteArray query = deviceQueryBytes();
    const QList<QHostAddress> addresses = unicastAddresses(startIp, endIp);
    const QDeadlineTimer retryBudget(sendRetryBudgetMs);
    for (const QHostAddress &address : addresses)
        sendWithRetry(unicastSocket, query, address, m_ports.discovery, retryBudget);
}

void Client::queryInterfaces(const QList<interfaces_t> &interfaces)
{
    const QByteArray query = deviceQueryBytes();
    static const QHostAddress limitedBroadcast(QHostAddress::Broadcast);
    for (const interfaces_t &entry : interfaces) {
        if (!entry.selected)
            continue;
        if (entry.name.startsWith(QLatin1String("docker")))
            continue;
        const QHostAddress address(entry.ipAddress);
        if (address.protocol() != QAbstractSocket::IPv4Protocol || address.toIPv4Address() == 0)
            continue;

        // The query leaves from the interface's own address and port 30719, where the answers
        // return. Devices answer within microseconds, before a socket closed right after the send
        // would be gone, and an answer queued on that socket would be lost with it: so the query
        // socket stays open for the wait and its answers are handled like the listener's.
        auto *querySocket = direct(new QUdpSocket(this));
        if (!querySocket->bind(address, m_ports.discovery, QAbstractSocket::ShareAddress)) {
            delete querySocket;
            continue;
        }
        enlargeReceiveBuffer(querySocket, m_receiveBufferBytes);
        connect(querySocket, &QUdpSocket::readyRead, this, &Client::onNewResponse);
        querySocket->writeDatagram(query, limitedBroadcast, m_ports.discovery);
        querySockets.append(querySocket);

        auto *bridgeSocket = direct(new QUdpSocket(this));
        if (!bridgeSocket->bind(address, m_ports.bridge, QAbstractSocket::ShareAddress)) {
            delete bridgeSocket;
            continue;
        }
        enlargeReceiveBuffer(bridgeSocket, m_receiveBufferBytes);
        bridgeSocket->writeDatagram(wire::bridgeQuery, directedBroadcast(address, QHostAddress(entry.mask)),
                                    m_ports.bridge);
        connect(bridgeSocket, &QUdpSocket::readyRead, this, &Client::onNewResponse);
        bridgeSockets.append(bridgeSocket);
    }
}

void Client::onNewResponse()
{
    auto *socket = qobject_cast<QUdpSocket *>(sender());
    if (!socket || socket->state() != QAbstractSocket::BoundState)
        return;

    for (int handled = 0; handled < datagramsPerNotification && socket->hasPendingDatagrams(); ++handled) {
        if (socket == listenSocket || querySockets.contains(socket)) {
            appendAnswer(socket->receiveDatagram(wire::maxAnswerSize).data(), AnswerPath::Broadcast);
        } else {
            const QNetworkDatagram datagram = socket->receiveDatagram();
            const auto bridge = bridgeRecordFromAnswer(datagram.data(), datagram.senderAddress());
            if (!bridge)
                continue;
            QMutexLocker lock(&bridgeMutex);
            if (!bridgeDevices.contains(bridge->mac))
                bridgeDevices.insert(bridge->mac, *bridge);
        }
    }
}

void Client::onHandleUnicastResponse()
{
    for (int handled = 0; handled < datagramsPerNotification && unicastSocket->hasPendingDatagrams(); ++handled) {
        const QNetworkDatagram datagram = unicastSocket->receiveDatagram();
        if (datagram.data().isEmpty())
            continue;
        const QHostAddress from = datagram.senderAddress();
        if (unicastSenders.contains(from))
            continue;
        unicastSenders.insert(from);
        appendAnswer(datagram.data(), AnswerPath::Unicast);
    }
}

void Client::appendAnswer(const QByteArray &datagram, AnswerPath path)
{
    // Anything but the two answer prefixes (our own query among them) is dropped silently.
    const QByteArray buffer = answerBuffer(datagram);
    if (answerForm(buffer) == AnswerForm::Binary)
        replyBuffer = buffer;
    if (const auto device = parseAnswer(buffer, path))
        devices.append(*device);
}

namespace {

// Work for the probe tasks. The tasks carry no state of their own: each takes the next job from
// this queue under its mutex. Handing records over through our own mutex, rather than inside the
// task object, keeps every cross-thread hand-over visible to the thread sanitizer.
struct ProbeJob {
    Client *client = nullptr;
    Device_t bridge;
    std::latch *finished = nullptr;
};
QMutex probeJobsMutex;
QList<ProbeJob> probeJobs;

} // namespace

void Client::runNextProbeJob()
{
    ProbeJob job;
    {
        QMutexLocker lock(&probeJobsMutex);
        if (probeJobs.isEmpty())
            return;
        job = probeJobs.takeFirst();
    }
    job.client->probeBridge(job.bridge.ip, job.bridge.mac);
    job.finished->count_down();
}

void Client::processBridgedDevices(const QList<Device_t> &bridges)
{
    // The caller waits on a latch rather than on futures: waiting on a future lets the waiting
    // thread run a task that has not started yet, one probe more at a time than the pool allows.
    std::latch finished(bridges.size());
    {
        QMutexLocker lock(&probeJobsMutex);
        for (const Device_t &bridge : bridges)
            probeJobs.append({this, bridge, &finished});
    }
    for (qsizetype i = 0; i < bridges.size(); ++i)
        QThreadPool::globalInstance()->start(&Client::runNextProbeJob);
    finished.wait();
    // Take the probes' appends under the lock they were made with before reading `devices`.
    QMutexLocker lock(&devicesMutex);
}

void Client::probeBridge(const QString &ip, const QString &mac)
{
    Device_t record;
    record.code = QString::fromLatin1(codes::bridgeModule);
    record.mac = mac.toUpper();
    record.ip = ip;
    record.netmask = placeholderNetmask;
    record.gateway = placeholderGateway;
    record.dhcp = dhcpNotAvailable;

    const auto append = [this, &record] {
        QMutexLocker lock(&devicesMutex);
        devices.append(record);
    };
    const int lineLimit = replyLineTotalLimit(waitRead);

    QTcpSocket socket;
    direct(&socket);
    socket.connectToHost(ip, m_ports.command, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    if (!socket.waitForConnected(waitConnected)) {
        socket.abort();
        append();
        return;
    }

    socket.write(wire::bridgedVersionCommand.data(), wire::bridgedVersionCommand.size());
    socket.waitForBytesWritten(waitWritten);
    const QString version = readReplyLine(socket, waitRead, lineLimit);
    if (!version.startsWith(wire::bridgedVersionReplyPrefix)) {
        socket.abort();
        append();
        return;
    }

    const QStringList parts = version.split(QLatin1Char(':'));
    if (parts.size() == 4 && parts.at(0) == wire::bridgedVersionReplyPrefix
        && parts.at(1) == wire::bipolarProductName) {
        record.code = QString::fromLatin1(codes::bipolarSupply);
        record.firmware = parts.at(3);
        socket.write(wire::serialNumberCommand.data(), wire::serialNumberCommand.size());
        socket.waitForBytesWritten(waitWritten);
        const QString serial = readReplyLine(socket, waitRead, lineLimit);
        record.serialNumber = serial;
        record.moduleId = serial;
    }
    socket.abort();
    record.group = groupOf(record.code);
    record.description = descriptionOf(record.code);
    append();
}
