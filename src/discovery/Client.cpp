#include "discovery/Client.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QThread>
#include <QUdpSocket>

#include <algorithm>
#include <vector>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <poll.h>
#endif
#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {

constexpr int waitSteps = 80;

// Datagrams handled per socket in one round of the wait, and per ready-read notification when a
// receiver of the signals processes events: a few milliseconds of decoding. The rest stays queued
// for the next round, so a flood on one socket cannot starve the others or delay the signals.
constexpr int datagramsPerRound = 256;
// Answers copied out of the kernel's buffers and not decoded yet: a queue of our own, as deep as
// a receive buffer of several megabytes. Answers are decoded between two such copies.
constexpr int maxPendingDatagrams = 8192;
constexpr int decodesBetweenDrains = 16;
// What the last read after the wait takes from each socket: more than any receive buffer holds,
// a bound for a peer that keeps sending while it is read.
constexpr int datagramsAfterWait = 32768;

// A unicast query that meets a full send buffer is retried after a short pause, for at most this
// long in one sweep altogether; after that every query gets one attempt.
constexpr int sendRetryBudgetMs = 2000;
constexpr unsigned long sendRetryPauseMs = 1;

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

int limitedRequest(int bytes, int limitBytes)
{
    return limitBytes > 0 ? qMin(bytes, limitBytes) : bytes;
}

void enlargeReceiveBuffer(QUdpSocket *socket, int bytes, int limitBytes)
{
    if (bytes > 0)
        socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, limitedRequest(bytes, limitBytes));
}

#ifdef Q_OS_LINUX
// A UDP socket bound to `address`:`port` that may join a group of sockets on the same address and
// port (SO_REUSEPORT), and shares the port with the listener on the any-address (SO_REUSEADDR).
// The options must be set before the bind, which QUdpSocket does not offer for SO_REUSEPORT.
// Returns the descriptor, or -1 with errno set.
int reusePortDescriptor(const QHostAddress &address, quint16 port, int receiveBufferBytes)
{
    const int descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return -1;
    const int on = 1;
    ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    ::setsockopt(descriptor, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    if (receiveBufferBytes > 0)
        ::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(address.toIPv4Address());
    if (::bind(descriptor, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        const int error = errno;
        ::close(descriptor);
        errno = error;
        return -1;
    }
    return descriptor;
}

int grantedReceiveBuffer(int descriptor)
{
    int granted = 0;
    socklen_t size = sizeof granted;
    return ::getsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &granted, &size) == 0 ? granted : 0;
}

QUdpSocket *adoptedSocket(int descriptor, QObject *parent)
{
    auto *socket = direct(new QUdpSocket(parent));
    if (!socket->setSocketDescriptor(descriptor, QAbstractSocket::BoundState)) {
        ::close(descriptor);
        delete socket;
        return nullptr;
    }
    return socket;
}
#endif

QString interfaceText(const interfaces_t &entry)
{
    return QStringLiteral("%1 (%2)").arg(entry.name, entry.ipAddress);
}

// Waits up to `timeoutMs` for one of `descriptors` to be readable; the result holds, for each
// descriptor, whether it is readable (1), failed (-1) or neither (0). No descriptors: a plain wait.
std::vector<int> readableDescriptors(const std::vector<qintptr> &descriptors, int timeoutMs)
{
    std::vector<int> result(descriptors.size(), 0);
#ifdef Q_OS_WIN
    std::vector<WSAPOLLFD> fds(descriptors.size());
    for (std::size_t i = 0; i < descriptors.size(); ++i)
        fds[i] = {SOCKET(descriptors[i]), POLLRDNORM, 0};
    if (fds.empty()) {
        QThread::msleep(static_cast<unsigned long>(qMax(0, timeoutMs)));
        return result;
    }
    if (WSAPoll(fds.data(), ULONG(fds.size()), qMax(0, timeoutMs)) <= 0)
        return result;
    constexpr short failed = POLLERR | POLLHUP | POLLNVAL;
    constexpr short readable = POLLRDNORM;
#else
    std::vector<pollfd> fds(descriptors.size());
    for (std::size_t i = 0; i < descriptors.size(); ++i)
        fds[i] = {int(descriptors[i]), POLLIN, 0};
    if (::poll(fds.data(), nfds_t(fds.size()), qMax(0, timeoutMs)) <= 0)
        return result;
    constexpr short failed = POLLNVAL;
    constexpr short readable = POLLIN | POLLERR;
#endif
    for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].revents & failed)
            result[i] = -1;
        else if (fds[i].revents & readable)
            result[i] = 1;
    }
    return result;
}

// Copies up to `max` queued datagrams (their first 2048 bytes) out of `socket` without waiting,
// handing each to `append`(bytes, sender); returns how many.
template<typename Append> int drainDatagrams(QUdpSocket *socket, int max, Append append)
{
    int copied = 0;
#ifdef Q_OS_LINUX
    // Many datagrams per system call: a burst of answers leaves the buffer several times faster
    // than one datagram at a time.
    constexpr int perCall = 64;
    static thread_local std::vector<char> storage(std::size_t(perCall) * wire::maxAnswerSize);
    mmsghdr messages[perCall];
    iovec vectors[perCall];
    sockaddr_in senders[perCall];
    const int descriptor = int(socket->socketDescriptor());
    while (copied < max) {
        const int count = qMin(perCall, max - copied);
        for (int i = 0; i < count; ++i) {
            vectors[i] = {storage.data() + std::size_t(i) * wire::maxAnswerSize, std::size_t(wire::maxAnswerSize)};
            messages[i] = {};
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            messages[i].msg_hdr.msg_name = &senders[i];
            messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
        }
        const int received = ::recvmmsg(descriptor, messages, unsigned(count), MSG_DONTWAIT, nullptr);
        if (received <= 0)
            return copied;
        for (int i = 0; i < received; ++i) {
            append(QByteArray(static_cast<const char *>(vectors[i].iov_base), qsizetype(messages[i].msg_len)),
                   QHostAddress(reinterpret_cast<const sockaddr *>(&senders[i])));
        }
        copied += received;
        if (received < count)
            return copied;
    }
#else
    char buffer[wire::maxAnswerSize];
    while (copied < max && socket->hasPendingDatagrams()) {
        QHostAddress sender;
        const qint64 size = socket->readDatagram(buffer, sizeof buffer, &sender);
        if (size < 0)
            return copied;
        append(QByteArray(buffer, size), sender);
        ++copied;
    }
#endif
    return copied;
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

QList<interfaces_t> queryInterfaceList(const QList<interfaces_t> &interfaces)
{
    QList<interfaces_t> result;
    for (const interfaces_t &entry : interfaces) {
        if (!entry.selected || entry.name.startsWith(QLatin1String("docker")))
            continue;
        const QHostAddress address(entry.ipAddress);
        if (address.protocol() != QAbstractSocket::IPv4Protocol || address.toIPv4Address() == 0)
            continue;
        result.append(entry);
    }
    return result;
}

QList<QUdpSocket *> bindAnswerGroup(const QHostAddress &address, quint16 port, int receiveBufferBytes, int limitBytes,
                                    QObject *parent, QString *error, int maxSockets)
{
    const int request = limitedRequest(receiveBufferBytes, limitBytes);
#ifdef Q_OS_LINUX
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        const int first = reusePortDescriptor(address, port, request);
        if (first < 0) {
            if (error)
                *error = qt_error_string(errno);
            return {};
        }
        // What a full grant would be: the kernel doubles a request for its own bookkeeping.
        const qint64 wanted = receiveBufferBytes > 0 ? 2 * qint64(receiveBufferBytes) : 0;
        const qint64 granted = grantedReceiveBuffer(first);
        const int count
            = granted > 0 ? int(std::clamp<qint64>((wanted + granted - 1) / granted, 1, qMax(1, maxSockets))) : 1;
        QList<QUdpSocket *> group;
        if (QUdpSocket *socket = adoptedSocket(first, parent))
            group.append(socket);
        // A member that cannot be bound leaves the group smaller; the first one is enough to scan.
        // The members join the first one's port (its own pick when `port` is 0).
        while (!group.isEmpty() && group.size() < count) {
            const int descriptor = reusePortDescriptor(address, group.first()->localPort(), request);
            QUdpSocket *socket = descriptor >= 0 ? adoptedSocket(descriptor, parent) : nullptr;
            if (!socket)
                break;
            group.append(socket);
        }
        if (group.isEmpty() && error)
            *error = QCoreApplication::translate("Client", "the socket could not be taken over");
        return group;
    }
#endif
    auto *socket = direct(new QUdpSocket(parent));
    if (!socket->bind(address, port, QAbstractSocket::ShareAddress)) {
        if (error)
            *error = socket->errorString();
        delete socket;
        return {};
    }
    if (request > 0)
        socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, request);
    return {socket};
}

Client::Client(QObject *parent)
    : QObject(parent), listenSocket(direct(new QUdpSocket(this))), unicastSocket(direct(new QUdpSocket(this)))
{
}

Client::~Client() = default;

void Client::clearDevices()
{
    m_records.clear();
}

QList<Device_t> Client::currentDevices() const
{
    return m_records.records();
}

QList<Device_t> Client::scan(const QList<interfaces_t> &interfaces)
{
    // A receiver of the signals below may run an event loop; a second scan started from there
    // would pull the sockets from under this one.
    if (m_scanning || m_probing) {
        qWarning("Client::scan: a scan is already running");
        return {};
    }
    m_scanning = true;
    m_cancelled = false;
    // The options of this moment: a setter called from a receiver of the signals below changes
    // the next scan, not this one.
    const ScanOptions options = m_options;

    delete listenSocket;
    delete unicastSocket;
    listenSocket = direct(new QUdpSocket(this));
    unicastSocket = direct(new QUdpSocket(this));
    connect(listenSocket, &QUdpSocket::readyRead, this, &Client::onNewResponse);
    connect(unicastSocket, &QUdpSocket::readyRead, this, &Client::onHandleUnicastResponse);

    emit signalUpdateProgressBar(0);

    // The port is shared: the query sockets bind it again on each interface's own address, which
    // on Linux fails unless both sockets allow address reuse.
    if (listenSocket->bind(QHostAddress::AnyIPv4, m_ports.discovery, QAbstractSocket::ShareAddress)) {
        enlargeReceiveBuffer(listenSocket, m_receiveBufferBytes, m_receiveBufferLimit);
    } else {
        emit signalScanNotice(tr("Answers to the broadcast query cannot be received: UDP port %1 could not be "
                                 "opened (%2). Another program may be using it.")
                                  .arg(m_ports.discovery)
                                  .arg(listenSocket->errorString()));
    }

    beginCollecting();
    m_polled = {listenSocket, unicastSocket};
    if (options.sendUnicast)
        sendUnicastQueries(options);
    queryInterfaces(interfaces);

    waitForAnswers(options.scanTime);
    // What arrived before the deadline is handled; what comes later is not looked at, so no
    // answer can slip in behind the duplicate check, whatever the receivers of the signals do.
    // A peer that keeps sending meanwhile is cut off after a bounded number of datagrams.
    QElapsedTimer sinceSignal;
    sinceSignal.start();
    drainSockets();
    for (int handled = 0; handled < datagramsAfterWait;) {
        const int round = decodePending(datagramsPerRound);
        if (round == 0)
            break;
        handled += round;
        if (sinceSignal.elapsed() >= scanWaitingSignalMs) {
            emit signalScanWaiting();
            sinceSignal.restart();
        }
    }
    m_pending.clear();
    closeAnswerSockets();

    finishCollecting();
    emit signalUpdateProgressBar(100);

    m_scanning = false;
    return currentDevices();
}

void Client::beginCollecting()
{
    m_records.clear();
    m_pending.clear();
}

void Client::waitForAnswers(int scanTime)
{
    // The steps end at fixed fractions of one deadline: time spent reading, or in the receivers
    // of the signals, does not add to the wait.
    const qint64 total = qMax(0, scanTime);
    QElapsedTimer clock;
    clock.start();
    qint64 lastSignal = 0;
    for (int step = 1; step <= waitSteps && !m_cancelled; ++step) {
        const qint64 stepEnd = total * step / waitSteps;
        for (;;) {
            const qint64 now = clock.elapsed();
            if (now >= stepEnd || m_cancelled)
                break;
            const qint64 untilSignal = lastSignal + scanWaitingSignalMs - now;
            if (untilSignal <= 0) {
                emit signalScanWaiting();
                lastSignal = clock.elapsed();
                continue;
            }
            readAnswerSockets(int(qMin(stepEnd - now, untilSignal)));
        }
        // Answers already queued are handled at every step, even when the steps take no time.
        readAnswerSockets(0);
        emit signalUpdateProgressBar(1);
        lastSignal = clock.elapsed();
    }
}

void Client::readAnswerSockets(int timeoutMs)
{
    // Sockets that never got bound (unicast off, a failed bind) have no descriptor to wait on.
    QList<QUdpSocket *> polled;
    std::vector<qintptr> descriptors;
    for (QUdpSocket *socket : std::as_const(m_polled)) {
        if (socket->socketDescriptor() >= 0) {
            polled.append(socket);
            descriptors.push_back(socket->socketDescriptor());
        }
    }
    const std::vector<int> ready = readableDescriptors(descriptors, m_pending.empty() ? timeoutMs : 0);
    for (qsizetype i = 0; i < polled.size(); ++i) {
        if (ready[std::size_t(i)] > 0)
            drainSocket(polled.at(i));
        else if (ready[std::size_t(i)] < 0)
            m_polled.removeAll(polled.at(i));
    }
    decodePending(datagramsPerRound);
}

int Client::drainSocket(QUdpSocket *socket)
{
    if (!socket || socket->state() != QAbstractSocket::BoundState || socket->socketDescriptor() < 0)
        return 0;
    const int room = maxPendingDatagrams - int(m_pending.size());
    if (room <= 0)
        return 0;
    const AnswerSocket kind = socket == unicastSocket ? AnswerSocket::Unicast
        : bridgeSockets.contains(socket)              ? AnswerSocket::Bridge
                                                      : AnswerSocket::Broadcast;
    return drainDatagrams(socket, room, [this, kind](QByteArray &&data, const QHostAddress &sender) {
        m_pending.push_back({std::move(data), sender, kind});
    });
}

void Client::drainSockets()
{
    for (QUdpSocket *socket : std::as_const(m_polled))
        drainSocket(socket);
}

int Client::decodePending(int limit)
{
    // While a burst arrives, the kernel's buffers are emptied between every few answers decoded:
    // copying a datagram is many times quicker than decoding it, so a buffer only has to hold
    // what arrives during a few decodes, and the burst waits in the engine's own queue.
    int decoded = 0;
    while (decoded < limit && !m_pending.empty()) {
        const PendingDatagram datagram = std::move(m_pending.front());
        m_pending.pop_front();
        m_records.take(datagram.data, datagram.sender, datagram.socket);
        if (++decoded % decodesBetweenDrains == 0)
            drainSockets();
    }
    return decoded;
}

void Client::onNewResponse()
{
    drainSocket(qobject_cast<QUdpSocket *>(sender()));
    decodePending(datagramsPerRound);
}

void Client::onHandleUnicastResponse()
{
    drainSocket(unicastSocket);
    decodePending(datagramsPerRound);
}

void Client::takeDatagram(const QNetworkDatagram &datagram, AnswerSocket socket)
{
    m_records.take(datagram.data(), datagram.senderAddress(), socket);
}

QList<Device_t> Client::finishCollecting()
{
    const BridgeSelection bridges = m_records.selectBridges(maxBridgeProbes);
    processBridgedDevices(bridges.probed);
    for (const Device_t &bridge : bridges.unprobed)
        m_records.appendBridge(bridgePlaceholder(bridge.ip, bridge.mac));
    reportLeftOut(m_records.leftOut());
    return currentDevices();
}

void Client::reportLeftOut(const LeftOut &leftOut)
{
    if (leftOut.records > 0) {
        emit signalScanNotice(tr("This scan kept the first %1 devices that answered; %2 answers from further "
                                 "devices were left out.")
                                  .arg(maxScanRecords)
                                  .arg(leftOut.records));
    }
    if (leftOut.bridgeRepeats > 0) {
        emit signalScanNotice(tr("%1 bridge answers came from addresses that had already answered with another MAC "
                                 "address. They were left unprobed: only the first answer from each address is "
                                 "listed and probed.")
                                  .arg(leftOut.bridgeRepeats));
    }
    if (leftOut.bridgesUnprobed > 0) {
        emit signalScanNotice(tr("%1 bridges were left unprobed and are listed without the device behind them: one "
                                 "scan probes at most %2 bridges.")
                                  .arg(leftOut.bridgesUnprobed)
                                  .arg(maxBridgeProbes));
    }
}

void Client::closeAnswerSockets()
{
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
    m_polled.clear();
    disconnect(listenSocket, &QUdpSocket::readyRead, this, &Client::onNewResponse);
    disconnect(unicastSocket, &QUdpSocket::readyRead, this, &Client::onHandleUnicastResponse);
}

void Client::sendUnicastQueries(const ScanOptions &options)
{
    const QHostAddress &startIp = options.startIp;
    const QHostAddress &endIp = options.endIp;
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
    if (!unicastSocket->bind(QHostAddress::AnyIPv4, 0)) {
        emit signalScanNotice(tr("No unicast queries were sent: a UDP port could not be opened for them (%1).")
                                  .arg(unicastSocket->errorString()));
        return;
    }
    enlargeReceiveBuffer(unicastSocket, m_receiveBufferBytes, m_receiveBufferLimit);
    const QByteArray query = deviceQueryBytes();
    const QList<QHostAddress> addresses = unicastAddresses(startIp, endIp);
    const QDeadlineTimer retryBudget(sendRetryBudgetMs);
    qsizetype failed = 0;
    QString lastError;
    for (const QHostAddress &address : addresses) {
        if (!sendWithRetry(unicastSocket, query, address, m_ports.discovery, retryBudget)) {
            ++failed;
            lastError = unicastSocket->errorString();
        }
    }
    if (failed > 0) {
        emit signalScanNotice(tr("%1 of the %2 unicast queries from %3 to %4 could not be sent (%5).")
                                  .arg(failed)
                                  .arg(addresses.size())
                                  .arg(startIp.toString(), endIp.toString(), lastError));
    }
}

void Client::queryInterfaces(const QList<interfaces_t> &interfaces)
{
    const QByteArray query = deviceQueryBytes();
    static const QHostAddress limitedBroadcast(QHostAddress::Broadcast);
    const QList<interfaces_t> queried = queryInterfaceList(interfaces);
    // A device group and a bridge group per interface.
    const int groupSockets = int(std::clamp<qsizetype>(maxAnswerSocketsPerScan / qMax<qsizetype>(1, 2 * queried.size()),
                                                       1, maxAnswerGroupSockets));
    for (const interfaces_t &entry : queried) {
        const QHostAddress address(entry.ipAddress);

        // The query leaves from the interface's own address and port 30719, where the answers
        // return. Devices answer within microseconds, before a socket closed right after the send
        // would be gone, and an answer queued on that socket would be lost with it: so the query
        // socket stays open for the wait and its answers are handled like the listener's. Its
        // group shares out a burst of answers that one capped buffer could not hold.
        QString error;
        const QList<QUdpSocket *> queryGroup = bindAnswerGroup(address, m_ports.discovery, m_receiveBufferBytes,
                                                               m_receiveBufferLimit, this, &error, groupSockets);
        if (queryGroup.isEmpty()) {
            emit signalScanNotice(tr("Interface %1 was not scanned: UDP port %2 could not be opened on it (%3).")
                                      .arg(interfaceText(entry))
                                      .arg(m_ports.discovery)
                                      .arg(error));
            continue;
        }
        for (QUdpSocket *socket : queryGroup)
            connect(socket, &QUdpSocket::readyRead, this, &Client::onNewResponse);
        QUdpSocket *querySocket = queryGroup.first();
        if (querySocket->writeDatagram(query, limitedBroadcast, m_ports.discovery) != query.size()) {
            emit signalScanNotice(tr("The device query could not be sent on interface %1 (%2).")
                                      .arg(interfaceText(entry), querySocket->errorString()));
        }
        querySockets.append(queryGroup);
        m_polled.append(queryGroup);

        const QList<QUdpSocket *> bridgeGroup = bindAnswerGroup(address, m_ports.bridge, m_receiveBufferBytes,
                                                                m_receiveBufferLimit, this, &error, groupSockets);
        if (bridgeGroup.isEmpty()) {
            emit signalScanNotice(tr("Bridges on interface %1 were not queried: UDP port %2 could not be opened on "
                                     "it (%3).")
                                      .arg(interfaceText(entry))
                                      .arg(m_ports.bridge)
                                      .arg(error));
            continue;
        }
        QUdpSocket *bridgeSocket = bridgeGroup.first();
        const QHostAddress target = directedBroadcast(address, QHostAddress(entry.mask));
        if (bridgeSocket->writeDatagram(wire::bridgeQuery, target, m_ports.bridge) != wire::bridgeQuery.size()) {
            emit signalScanNotice(tr("The bridge query could not be sent on interface %1 to %2 (%3).")
                                      .arg(interfaceText(entry), target.toString(), bridgeSocket->errorString()));
        }
        for (QUdpSocket *socket : bridgeGroup)
            connect(socket, &QUdpSocket::readyRead, this, &Client::onNewResponse);
        bridgeSockets.append(bridgeGroup);
        m_polled.append(bridgeGroup);
    }
}

// Bridge probes -------------------------------------------------------------------------------

void Client::cancelScan()
{
    if (!m_scanning || m_cancelled)
        return;
    m_cancelled = true;
    if (m_probing)
        m_prober.cancel();
}

void Client::processBridgedDevices(const QList<Device_t> &bridges)
{
    if (bridges.isEmpty() || m_probing)
        return;
    // Cancelled before the probes: every bridge as it answered.
    if (m_cancelled) {
        for (const Device_t &bridge : bridges)
            m_records.appendBridge(bridgePlaceholder(bridge.ip, bridge.mac));
        return;
    }
    m_probing = true;
    // The probes run with the options of this moment: a setter called from a receiver of the
    // signals below changes the next scan, not the probes that already run.
    const ProbeSettings settings {m_options.waitConnected, m_options.waitWritten, m_options.waitRead, m_ports.command};
    BridgeProber::Observer observer;
    observer.progress = [this](int finished, int total) { emit signalProbeProgress(finished, total); };
    observer.waiting = [this] { emit signalScanWaiting(); };
    // Each probe appends its record as it finishes, from its pool thread.
    m_prober.probeAll(
        bridges, settings, m_options.nThreads, [this](const Device_t &record) { m_records.appendBridge(record); },
        observer);
    m_probing = false;
}
