/*
 * Plays a set of instruments and bridges on the network, each with its own UDP socket, and with
 * TCP servers where the configuration asks for them. start() builds the devices from the
 * configuration, and stop() takes them down again, also after a start that failed halfway. An
 * incoming datagram is a query, a configuration message or neither; queries lead to answers that
 * may be dropped, delayed, repeated or sent as a flood, and configuration messages can move a
 * device to another address. Counters, kept log lines and the serial bridge models each have a
 * mutex, and their getters return copies.
 */
#include "simulator/Simulator.h"

#include "simulator/AnswerEncoder.h"
#include "simulator/CommandLines.h"
#include "simulator/ConfigMessages.h"
#include "simulator/InstrumentServices.h"
#include "simulator/SerialBridgeEmulator.h"

#include <QFileDevice>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include <functional>

namespace sim {

namespace {

// What a simulator keeps of its log for `logLines`.
constexpr int keptLogLines = 20000;
// A command line longer than this without a line end is thrown away.
constexpr int maxCommandLine = 4096;
// The streaming peer sends this many bytes per tick while less than `streamBacklog` is queued.
constexpr int streamChunk = 64;
// With 64 bytes every 5 ms the stream runs at about 12800 bytes per second at most.
constexpr int streamTickMs = 5;
// A peer that reads nothing fills this backlog after 1024 chunks, a little over five seconds; then
// the stream pauses until the queue has shrunk.
constexpr qint64 streamBacklog = 64 * 1024;

// Built once, with the size given explicitly, so that a zero byte inside the query would not cut
// it short.
const QByteArray &deviceQuery()
{
    static const QByteArray query(wire::deviceQuery.data(), wire::deviceQuery.size());
    return query;
}

// Makes bytes from the network fit on one log line: a byte 0x07 is shown as \x07, and of 72 bytes
// the first 60 appear, followed by "... (72 bytes)". A backslash in the data is not escaped, so
// the text is for reading and cannot be decoded reliably.
QString printable(const QByteArray &bytes)
{
    constexpr int shown = 60;
    QString text;
    for (const char c : bytes.left(shown)) {
        if (c == '\r')
            text += QLatin1String("\\r");
        else if (c == '\n')
            text += QLatin1String("\\n");
        else if (c >= 0x20 && c < 0x7f)
            text += QLatin1Char(c);
        else
            text += QStringLiteral("\\x%1").arg(uchar(c), 2, 16, QLatin1Char('0'));
    }
    if (bytes.size() > shown)
        text += QStringLiteral("... (%1 bytes)").arg(bytes.size());
    return text;
}

QString endpoint(const QHostAddress &address, int port)
{
    return address.toString() + QLatin1Char(':') + QString::number(port);
}

// Index 0 means that the arrival interface is not known, and the text then leaves it out.
QString describeQuery(const QNetworkDatagram &datagram)
{
    QString text = endpoint(datagram.senderAddress(), datagram.senderPort()) + QLatin1String(" -> ")
        + datagram.destinationAddress().toString();
    if (datagram.interfaceIndex() != 0)
        text += QStringLiteral(" (if %1)").arg(datagram.interfaceIndex());
    return text;
}

// Gives each device its own random sequence, which repeats from run to run as long as seed and
// address stay the same. The multiplier is odd, so under one seed two different IPv4 addresses
// cannot end up with the same result.
quint32 seedFor(std::uint32_t seed, const QHostAddress &address)
{
    return seed ^ (address.toIPv4Address() * 2654435761u);
}

} // namespace

// The devices are held by unique_ptr, so the raw pointers that the signal handlers capture stay
// valid while the vector grows. The answer is a finished datagram made from config: whoever
// changes the configuration has to build it again, or scans keep seeing the old values.
struct Simulator::Instrument {
    InstrumentConfig config;
    Faults faults;
    QByteArray answer;
    QUdpSocket *socket = nullptr;
    // Raised before a query is answered, so the first query has number 1; the dropEvery fault
    // counts by it.
    int queries = 0;
    QRandomGenerator random;
    InstrumentServices *services = nullptr; // TCP command and update ports, when configured
};

// server stays null for a bridge without a listener, and serial stays empty without a serial
// configuration, so both are tested before use. As with an instrument, the answer has to be
// rebuilt after a change of config.
struct Simulator::Bridge {
    BridgeConfig config;
    Faults faults;
    QByteArray answer;
    QUdpSocket *socket = nullptr;
    QTcpServer *server = nullptr;
    std::unique_ptr<SerialBridgeEmulator> serial;
    int queries = 0;
    QRandomGenerator random;
};

// One TCP connection to the instrument behind a bridge.
class BridgeConnection : public QObject
{
public:
    // Takes over the socket by becoming its parent, so that deleting the connection deletes the
    // socket too. The connection deletes itself when it has been idle for too long or the socket
    // disconnects; otherwise it goes with its parent.
    BridgeConnection(QTcpSocket *socket, const BridgeConfig &bridge, int idleTimeoutMs,
                     std::function<void(const QString &)> log, std::function<void()> countCommand, QObject *parent)
        : QObject(parent), m_socket(socket), m_bridge(bridge), m_log(std::move(log)),
          m_countCommand(std::move(countCommand))
    {
        m_socket->setParent(this);
        m_peer = endpoint(m_socket->peerAddress(), m_socket->peerPort());
        m_idle.setSingleShot(true);
        m_idle.setInterval(idleTimeoutMs);
        // Only incoming bytes restart this timer. A client that just reads the stream and sends
        // nothing is therefore closed as well.
        connect(&m_idle, &QTimer::timeout, this, [this] {
            m_log(QStringLiteral("tcp %1 <- %2: idle, closed").arg(m_bridge.ip.toString(), m_peer));
            m_socket->abort();
            deleteLater();
        });
        connect(m_socket, &QTcpSocket::readyRead, this, &BridgeConnection::onReadyRead);
        connect(m_socket, &QTcpSocket::disconnected, this, [this] {
            m_log(QStringLiteral("tcp %1 <- %2: closed by peer").arg(m_bridge.ip.toString(), m_peer));
            deleteLater();
        });
        m_idle.start();
        if (m_bridge.peer == BridgePeer::Stream) {
            connect(&m_stream, &QTimer::timeout, this, [this] {
                // Digits and letters, never a CR.
                static const QByteArray chunk
                    = QByteArray("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!?").left(streamChunk);
                // The chunk is exactly 64 characters long, ten digits, 52 letters and two signs.
                // It is written only while the queue is below the backlog, so a client that does
                // not read cannot make the simulator's memory grow without end.
                if (m_socket->state() == QAbstractSocket::ConnectedState && m_socket->bytesToWrite() < streamBacklog)
                    m_socket->write(chunk);
            });
            m_stream.start(streamTickMs);
        }
    }

private:
    void onReadyRead()
    {
        // Any received byte counts as activity, even if it completes no line.
        m_idle.start();
        m_lines.append(m_socket->readAll());
        // Both commands of the probe end in CR LF; the instrument acts on no other line.
        while (const std::optional<CommandLine> line = m_lines.next()) {
            // A refused line gets a log entry with its reason but is not counted as a command,
            // because handle() does the counting.
            if (!line->accepted) {
                m_log(QStringLiteral("tcp %1 <- %2: \"%3\" refused (%4), no reply")
                          .arg(m_bridge.ip.toString(), m_peer, printable(line->raw), line->refusal));
                continue;
            }
            if (!line->text.isEmpty())
                handle(line->text);
        }
        // Measured after the loop has taken out the complete lines, so only an unfinished tail
        // counts. A long burst of short commands is not affected.
        if (m_lines.pendingBytes() > maxCommandLine) {
            m_log(QStringLiteral("tcp %1 <- %2: %3 bytes without a line end dropped")
                      .arg(m_bridge.ip.toString(), m_peer)
                      .arg(m_lines.pendingBytes()));
            m_lines.clearPending();
        }
    }

    // Picks the reply, logs the exchange and sends it now or later. The command is counted first,
    // so that unknown commands and those to a silent peer are in the statistics too.
    void handle(const QByteArray &command)
    {
        m_countCommand();
        QByteArray reply;
        // The two known commands are tested before the kind of peer, so "ERROR" goes out only for
        // other commands. Without that kind of peer an unknown command gets no reply.
        if (command == QByteArrayLiteral("MVER"))
            reply = bridgeVersionReply(m_bridge);
        else if (command == QByteArrayLiteral("MRG:22"))
            reply = bridgeSerialReply(m_bridge);
        else if (m_bridge.peer == BridgePeer::WrongReply)
            reply = QByteArrayLiteral("ERROR\r\n");
        // Clears the reply after it was chosen, so the command is still logged, with "no reply".
        if (m_bridge.peer == BridgePeer::Silent || m_bridge.peer == BridgePeer::Stream)
            reply.clear();
        m_log(QStringLiteral("tcp %1 <- %2: \"%3\" -> %4")
                  .arg(m_bridge.ip.toString(), m_peer, printable(command),
                       reply.isEmpty() ? QStringLiteral("no reply")
                                       : QLatin1Char('"') + printable(reply) + QLatin1Char('"')));
        if (reply.isEmpty())
            return;
        if (m_bridge.replyDelayMs <= 0) {
            m_socket->write(reply);
            return;
        }
        // The connection is the timer's context, so a reply still waiting is dropped when the
        // connection is deleted. Each reply has its own timer: two commands that arrive together
        // are both answered one delay later, not one after the other.
        QTimer::singleShot(m_bridge.replyDelayMs, this, [this, reply] {
            if (m_socket->state() == QAbstractSocket::ConnectedState)
                m_socket->write(reply);
        });
    }

    QTcpSocket *m_socket;
    // A copy from the time of the connection: when the bridge moves later, this connection goes on
    // with the old values.
    BridgeConfig m_bridge;
    std::function<void(const QString &)> m_log;
    std::function<void()> m_countCommand;
    QString m_peer;
    CommandLines m_lines;
    QTimer m_idle;
    QTimer m_stream;
};

// Only stores the configuration; sockets are opened by start(). The ports are taken from m_config
// because the parameter has been moved from.
Simulator::Simulator(SimulatorConfig config, QObject *parent)
    : QObject(parent), m_config(std::move(config)), m_ports(m_config.ports)
{
}

// Has to happen here, while the members still exist. Left to the base class, the child sockets
// would be deleted only after the members their handlers use.
Simulator::~Simulator()
{
    stop();
}

// The port goes in and out: with 0 the system picks a free one, and the number is written back so
// that the next socket of the same service binds to the same port. After a failure the port is
// unchanged.
bool Simulator::bindUdp(QUdpSocket *socket, const QHostAddress &address, std::uint16_t &port, QString *error)
{
    // Shared so that the wildcard socket and the per-device sockets can all hold the same port.
    if (!socket->bind(address, port, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        if (error)
            *error = QStringLiteral("cannot bind UDP %1: %2").arg(endpoint(address, port), socket->errorString());
        return false;
    }
    port = socket->localPort();
    return true;
}

// Calling it while running does nothing and returns true. The configuration is checked before a
// socket is opened, and any later failure ends in stop(), so the caller gets either all devices or
// none.
bool Simulator::start(QString *error)
{
    if (m_running)
        return true;
    QString problem;
    if (!validate(m_config, &problem)) {
        if (error)
            *error = problem;
        return false;
    }
    m_clock.start();
    // The last run may have replaced a port 0 by the number the system picked, so the configured
    // values are put back first.
    m_ports = m_config.ports;
    {
        // stop() leaves the models in place, so they can still be read after a run; a new run
        // starts with an empty table.
        QMutexLocker locker(&m_serialMutex);
        m_serialBridges.clear();
    }
    bool ok = true;
    for (const InstrumentConfig &config : std::as_const(m_config.instruments)) {
        auto instrument = std::make_unique<Instrument>();
        instrument->config = config;
        instrument->faults = effectiveFaults(m_config, config);
        instrument->answer = malformedInstrumentAnswer(config, instrument->faults.malformed);
        instrument->random.seed(seedFor(m_config.seed, config.ip));
        instrument->socket = new QUdpSocket(this);
        Instrument *raw = instrument.get();
        // Stored before the bind, so that stop() finds the socket and deletes it if this or a
        // later step fails.
        m_instruments.push_back(std::move(instrument));
        if (!bindUdp(raw->socket, config.ip, m_ports.discovery, &problem)) {
            ok = false;
            break;
        }
        connect(raw->socket, &QUdpSocket::readyRead, this, [this, raw] { readInstrumentSocket(raw); });
        if (config.services && !startServices(raw, &problem)) {
            ok = false;
            break;
        }
    }
    for (const BridgeConfig &config : std::as_const(m_config.bridges)) {
        // Also skips all bridges when an instrument has failed; problem then still holds the first
        // error.
        if (!ok)
            break;
        auto bridge = std::make_unique<Bridge>();
        bridge->config = config;
        bridge->faults = effectiveFaults(m_config, config);
        bridge->answer = malformedBridgeAnswer(config, bridge->faults.malformed);
        // The changed seed gives a bridge another sequence than an instrument with the same
        // address would get.
        bridge->random.seed(seedFor(m_config.seed ^ 0x5a5a5a5au, config.ip));
        bridge->socket = new QUdpSocket(this);
        Bridge *raw = bridge.get();
        m_bridges.push_back(std::move(bridge));
        if (!bindUdp(raw->socket, config.ip, m_ports.bridge, &problem)) {
            ok = false;
            break;
        }
        connect(raw->socket, &QUdpSocket::readyRead, this, [this, raw] { readBridgeSocket(raw); });
        if (config.serial) {
            raw->serial = std::make_unique<SerialBridgeEmulator>(config.ip, *config.serial, m_config.idleTimeoutMs,
                                                                 [this](const QString &line) { log(line); });
            // Started before the command port listens, so the serial services are there when the
            // first tunnel connection comes in.
            if (!raw->serial->start(m_ports.setup, m_ports.pinControl, &problem)) {
                ok = false;
                break;
            }
            QMutexLocker locker(&m_serialMutex);
            m_serialBridges.insert(config.ip.toIPv4Address(), raw->serial->model());
        }
        // Such a bridge answers queries over UDP but has nothing listening for commands.
        if (config.peer == BridgePeer::NoListener)
            continue;
        raw->server = new QTcpServer(this);
        if (!raw->server->listen(config.ip, m_ports.command)) {
            problem = QStringLiteral("cannot listen on TCP %1: %2")
                          .arg(endpoint(config.ip, m_ports.command), raw->server->errorString());
            ok = false;
            break;
        }
        // As in bindUdp(), a port picked by the system is kept, so that later bridges listen on
        // the same number at their own addresses.
        m_ports.command = raw->server->serverPort();
        connect(raw->server, &QTcpServer::newConnection, this, [this, raw] { acceptConnections(raw); });
    }
    // Bound after the devices' sockets, so that with port 0 the wildcard sockets get the ports
    // already chosen for the devices.
    if (ok && m_config.listenWildcard) {
        m_wildcardDiscovery = new QUdpSocket(this);
        m_wildcardBridge = new QUdpSocket(this);
        ok = bindUdp(m_wildcardDiscovery, QHostAddress::AnyIPv4, m_ports.discovery, &problem)
            && bindUdp(m_wildcardBridge, QHostAddress::AnyIPv4, m_ports.bridge, &problem);
        connect(m_wildcardDiscovery, &QUdpSocket::readyRead, this, &Simulator::readWildcardDiscovery);
        connect(m_wildcardBridge, &QUdpSocket::readyRead, this, &Simulator::readWildcardBridge);
    }
    if (!ok) {
        // m_running is still false here, so the cleanup after a failed start does not log
        // "stopped".
        stop();
        if (error)
            *error = problem;
        return false;
    }
    m_running = true;
    log(QStringLiteral("started: %1 instruments, %2 bridges, ports %3/%4/%5%6")
            .arg(m_instruments.size())
            .arg(m_bridges.size())
            .arg(m_ports.discovery)
            .arg(m_ports.bridge)
            .arg(m_ports.command)
            .arg(m_config.listenWildcard ? QStringLiteral(", listening for broadcasts") : QString()));
    return true;
}

// Can be called at any time and more than once: the vectors are emptied and the wildcard pointers
// reset, so a second call finds nothing to delete. The destructor relies on that after an explicit
// stop().
void Simulator::stop()
{
    const bool wasRunning = m_running;
    m_running = false;
    // Deleting the sockets and servers also deletes the connections and pending answer timers,
    // which all have them as context.
    for (auto &instrument : m_instruments) {
        delete instrument->socket;
        delete instrument->services;
    }
    for (auto &bridge : m_bridges) {
        delete bridge->socket;
        delete bridge->server;
        bridge->serial.reset();
    }
    m_instruments.clear();
    m_bridges.clear();
    // Both are null when the simulator does not listen for broadcasts; deleting a null pointer
    // does nothing.
    delete m_wildcardDiscovery;
    delete m_wildcardBridge;
    m_wildcardDiscovery = nullptr;
    m_wildcardBridge = nullptr;
    if (wasRunning)
        log(QStringLiteral("stopped"));
}

// Handles what was sent to the instrument's own address. One readyRead may stand for several
// datagrams, so the loop reads until none is left. Whatever is neither the exact query nor a
// configuration message is counted and logged without an answer.
void Simulator::readInstrumentSocket(Instrument *instrument)
{
    while (instrument->socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = instrument->socket->receiveDatagram();
        if (datagram.data() == deviceQuery()) {
            handleDeviceQuery(datagram, {instrument}, "unicast");
            continue;
        }
        if (handleConfigurationDatagram(datagram, m_ports.discovery))
            continue;
        {
            QMutexLocker locker(&m_statsMutex);
            ++m_stats.otherDatagrams;
        }
        log(QStringLiteral("udp %1 %2: not a query, ignored: \"%3\"")
                .arg(m_ports.discovery)
                .arg(describeQuery(datagram), printable(datagram.data())));
    }
}

void Simulator::readBridgeSocket(Bridge *bridge)
{
    while (bridge->socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = bridge->socket->receiveDatagram();
        if (datagram.data() == wire::bridgeQuery) {
            handleBridgeQuery(datagram, {bridge}, "unicast");
            continue;
        }
        // A configuration message can make the bridge close and rebind the socket that is being
        // read here, so the loop asks the socket again on each turn.
        if (handleConfigurationDatagram(datagram, m_ports.bridge))
            continue;
        {
            QMutexLocker locker(&m_statsMutex);
            ++m_stats.otherDatagrams;
        }
        log(QStringLiteral("udp %1 %2: not a bridge query, ignored: \"%3\"")
                .arg(m_ports.bridge)
                .arg(describeQuery(datagram), printable(datagram.data())));
    }
}

bool Simulator::onInterface(const QHostAddress &address, int interfaceIndex)
{
    // Without a known interface no device can be ruled out, so all count as reachable.
    if (interfaceIndex == 0)
        return true;
    // A device is on the interface when its address is in the subnet of one of the interface's
    // address entries (on lo, 127.0.0.1/8 holds every 127.x.y.z the tests use).
    auto it = m_interfaceSubnets.find(interfaceIndex);
    // The subnets of an interface are looked up once and then kept until moveSocket() clears them.
    // An interface without IPv4 addresses is stored with an empty list, and no device is on it.
    if (it == m_interfaceSubnets.end()) {
        QList<QPair<quint32, quint32>> subnets;
        for (const QNetworkAddressEntry &entry :
             QNetworkInterface::interfaceFromIndex(interfaceIndex).addressEntries()) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol) {
                const quint32 mask = entry.netmask().toIPv4Address();
                subnets.append({entry.ip().toIPv4Address() & mask, mask});
            }
        }
        it = m_interfaceSubnets.insert(interfaceIndex, subnets);
    }
    const quint32 ip = address.toIPv4Address();
    return std::any_of(it->cbegin(), it->cend(),
                       [ip](const auto &subnet) { return (ip & subnet.second) == subnet.first; });
}

namespace {

// Which devices hear a datagram that reached the wildcard socket: for 255.255.255.255 those whose
// address is on the interface it came in on, for a directed broadcast those of that subnet, and
// for a unicast address (no device socket took it) that device.
template<typename Device, typename OnInterface>
QList<Device *> hearers(const std::vector<std::unique_ptr<Device>> &devices, const QNetworkDatagram &datagram,
                        OnInterface onInterface)
{
    // The result holds plain pointers into the list of devices, to be used before that list
    // changes.
    QList<Device *> result;
    const quint32 destination = datagram.destinationAddress().toIPv4Address();
    const bool limited = datagram.destinationAddress() == QHostAddress(QHostAddress::Broadcast);
    for (const auto &device : devices) {
        const quint32 ip = device->config.ip.toIPv4Address();
        const quint32 mask = device->config.netmask.toIPv4Address();
        const bool addressed = limited || destination == ((ip & mask) | ~mask) || destination == ip;
        if (addressed && onInterface(device->config.ip, datagram.interfaceIndex()))
            result.append(device.get());
    }
    return result;
}

} // namespace

void Simulator::readWildcardDiscovery()
{
    while (m_wildcardDiscovery->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_wildcardDiscovery->receiveDatagram();
        // Configuration messages do not go through hearers(): they name their device by its MAC
        // address, so a device can be reached whatever subnet it is in.
        if (handleConfigurationDatagram(datagram, m_ports.discovery))
            continue;
        if (datagram.data() != deviceQuery()) {
            {
                QMutexLocker locker(&m_statsMutex);
                ++m_stats.otherDatagrams;
            }
            log(QStringLiteral("udp %1 %2: not a query, ignored: \"%3\"")
                    .arg(m_ports.discovery)
                    .arg(describeQuery(datagram), printable(datagram.data())));
            continue;
        }
        // A query that no device hears is still counted and logged, with 0 answers.
        handleDeviceQuery(
            datagram,
            hearers(m_instruments, datagram, [this](const QHostAddress &a, int i) { return onInterface(a, i); }),
            "broadcast");
    }
}

void Simulator::readWildcardBridge()
{
    while (m_wildcardBridge->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_wildcardBridge->receiveDatagram();
        if (handleConfigurationDatagram(datagram, m_ports.bridge))
            continue;
        if (datagram.data() != wire::bridgeQuery) {
            {
                QMutexLocker locker(&m_statsMutex);
                ++m_stats.otherDatagrams;
            }
            log(QStringLiteral("udp %1 %2: not a bridge query, ignored: \"%3\"")
                    .arg(m_ports.bridge)
                    .arg(describeQuery(datagram), printable(datagram.data())));
            continue;
        }
        handleBridgeQuery(
            datagram, hearers(m_bridges, datagram, [this](const QHostAddress &a, int i) { return onInterface(a, i); }),
            "broadcast");
    }
}

// Sends the answers of all targets and then updates the counters once. With one instrument that
// sends three copies and one that drops the query, the log says 3 answers and 1 dropped. Delayed
// answers count as soon as they are scheduled.
void Simulator::handleDeviceQuery(const QNetworkDatagram &datagram, const QList<Instrument *> &targets, const char *how)
{
    int answered = 0;
    int dropped = 0;
    for (Instrument *instrument : targets) {
        ++instrument->queries;
        // A flood replaces the normal answer, so the device's drop, delay and copy faults play no
        // part. Its answers are missing from this log line and are counted when the flood reports
        // back.
        if (instrument->config.flood.active()) {
            startFlood(instrument->socket, instrument->answer, binaryAnswerMacOffset, instrument->config.flood,
                       datagram, instrument->config.ip, false);
            continue;
        }
        const int copies = answer(instrument->socket, instrument->answer, instrument->faults, instrument->queries,
                                  instrument->random, datagram);
        if (copies < 0)
            ++dropped;
        else
            answered += copies;
    }
    {
        QMutexLocker locker(&m_statsMutex);
        ++m_stats.deviceQueries;
        m_stats.deviceAnswers += answered;
        m_stats.dropped += dropped;
    }
    log(QStringLiteral("udp %1 %2: device query (%3), %4 answers, %5 dropped")
            .arg(m_ports.discovery)
            .arg(describeQuery(datagram), QLatin1String(how))
            .arg(answered)
            .arg(dropped));
}

// The counterpart of handleDeviceQuery() for bridges, with their own counters for queries and
// answers; dropped queries of both kinds share one counter.
void Simulator::handleBridgeQuery(const QNetworkDatagram &datagram, const QList<Bridge *> &targets, const char *how)
{
    int answered = 0;
    int dropped = 0;
    for (Bridge *bridge : targets) {
        ++bridge->queries;
        if (bridge->config.flood.active()) {
            startFlood(bridge->socket, bridge->answer, wire::bridgeAnswerMacOffset, bridge->config.flood, datagram,
                       bridge->config.ip, true);
            continue;
        }
        const int copies
            = answer(bridge->socket, bridge->answer, bridge->faults, bridge->queries, bridge->random, datagram);
        if (copies < 0)
            ++dropped;
        else
            answered += copies;
    }
    {
        QMutexLocker locker(&m_statsMutex);
        ++m_stats.bridgeQueries;
        m_stats.bridgeAnswers += answered;
        m_stats.dropped += dropped;
    }
    log(QStringLiteral("udp %1 %2: bridge query (%3), %4 answers, %5 dropped")
            .arg(m_ports.bridge)
            .arg(describeQuery(datagram), QLatin1String(how))
            .arg(answered)
            .arg(dropped));
}

// The answers enter the statistics only when the sender calls back with the number it sent; the
// flag bridge selects the counter. The address is captured by value, so the log line names the one
// the query was answered from, even if the device has moved since.
void Simulator::startFlood(QUdpSocket *socket, const QByteArray &answer, int macOffset, const Flood &flood,
                           const QNetworkDatagram &query, const QHostAddress &from, bool bridge)
{
    new FloodSender(socket, answer, macOffset, flood, query.senderAddress(), quint16(query.senderPort()),
                    [this, from, bridge](int sent, int retries, qint64 ms) {
                        {
                            QMutexLocker locker(&m_statsMutex);
                            (bridge ? m_stats.bridgeAnswers : m_stats.deviceAnswers) += sent;
                        }
                        log(QStringLiteral("flood from %1: %2 %3 answers in %4 ms, %5 sends repeated")
                                .arg(from.toString())
                                .arg(sent)
                                .arg(bridge ? QLatin1String("bridge") : QLatin1String("device"))
                                .arg(ms)
                                .arg(retries));
                    });
}

// Returns -1 for a dropped query, otherwise the number of copies sent or scheduled. The caller
// relies on the sign to tell a dropped query from one answered with no copies.
int Simulator::answer(QUdpSocket *socket, const QByteArray &bytes, const Faults &faults, int queryNumber,
                      QRandomGenerator &random, const QNetworkDatagram &query)
{
    // With dropEvery 3 the queries 3, 6 and 9 stay unanswered. This test comes first and draws no
    // random number.
    if (faults.dropEvery > 0 && queryNumber % faults.dropEvery == 0)
        return -1;
    // The random number is at least 0 and below 1, so a fraction of 1.0 drops every query. Nothing
    // is drawn when the fraction is 0.
    if (faults.dropFraction > 0.0 && random.generateDouble() < faults.dropFraction)
        return -1;
    // bounded() excludes its limit, hence the added 1: a delay of 100 ms with a jitter of 50 gives
    // 100 to 150 ms. It is drawn once per query, so all copies are due at the same time.
    const int delay = faults.delayMs + (faults.jitterMs > 0 ? int(random.bounded(faults.jitterMs + 1)) : 0);
    const QHostAddress to = query.senderAddress();
    const quint16 port = quint16(query.senderPort());
    // With the socket as context, deleting it cancels the answers still waiting. The timer holds
    // its own copy of the bytes, so an answer rebuilt in the meantime does not change one already
    // on its way.
    for (int copy = 0; copy < faults.copies; ++copy) {
        if (delay <= 0)
            socket->writeDatagram(bytes, to, port);
        else
            QTimer::singleShot(delay, socket, [socket, bytes, to, port] { socket->writeDatagram(bytes, to, port); });
    }
    return faults.copies;
}

// Several clients may be waiting behind one signal, so the loop takes them all. Each is counted
// and logged before it is decided who gets it, so tunnel connections are in the statistics too.
void Simulator::acceptConnections(Bridge *bridge)
{
    while (QTcpSocket *socket = bridge->server->nextPendingConnection()) {
        {
            QMutexLocker locker(&m_statsMutex);
            ++m_stats.connections;
        }
        log(QStringLiteral("tcp %1:%2 <- %3: connected (%4)")
                .arg(bridge->config.ip.toString())
                .arg(m_ports.command)
                .arg(endpoint(socket->peerAddress(), socket->peerPort()), toString(bridge->config.peer)));
        // While a DSP owns the serial line, the tunnel leads to it instead of the instrument.
        if (bridge->serial && bridge->serial->takeTunnel(socket))
            continue;
        // The connection is parented to the server, so that it goes with it.
        new BridgeConnection(
            socket, bridge->config, m_config.idleTimeoutMs, [this](const QString &line) { log(line); },
            [this] {
                QMutexLocker locker(&m_statsMutex);
                ++m_stats.commands;
            },
            bridge->server);
    }
}

namespace {

QString onOff(bool on)
{
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

bool usable(const QHostAddress &address)
{
    return address.toIPv4Address() != 0 && address.toIPv4Address() != 0xFFFFFFFFu;
}

} // namespace

// Returns true for whatever looks like a configuration message, even if it is malformed, refused
// or names no device here; the caller then does not treat it as a query or count it as another
// datagram. A device that accepts the message changes its configuration, its socket and its
// prepared answer together.
bool Simulator::handleConfigurationDatagram(const QNetworkDatagram &datagram, std::uint16_t port)
{
    const QByteArray &bytes = datagram.data();
    if (!looksLikeConfiguration(bytes))
        return false;
    {
        // The lock is released before log() runs, because log() emits a signal and a receiver may
        // call stats().
        QMutexLocker locker(&m_statsMutex);
        ++m_stats.configurationDatagrams;
    }
    // Every byte, so that tests compare what arrived with what they expect.
    log(QStringLiteral("config datagram udp %1 %2: %3")
            .arg(port)
            .arg(describeQuery(datagram), QString::fromLatin1(bytes.toHex())));

    // The port decides which format is tried, so a bridge packet sent to the discovery port is
    // logged and ignored, and the other way round.
    const std::optional<SetMessage> set = port == m_ports.discovery ? parseSetMessage(bytes) : std::nullopt;
    const std::optional<IpSetupPacket> setup = port == m_ports.bridge ? parseIpSetupPacket(bytes) : std::nullopt;
    if (!set && !setup) {
        log(QStringLiteral("config: %1 bytes on port %2 are no message for this port, ignored")
                .arg(bytes.size())
                .arg(port));
        return true;
    }

    // Counts the devices whose MAC address fits, including those that then ignore or refuse the
    // message. The closing log line about no device therefore means that the MAC address matched
    // nowhere.
    int named = 0;
    if (set) {
        for (auto &instrument : m_instruments) {
            if (macBytes(instrument->config.mac) != set->mac)
                continue;
            ++named;
            InstrumentConfig &config = instrument->config;
            const QString who = QStringLiteral("instrument %1").arg(config.mac);
            if (config.ignoresConfiguration) {
                log(who + QStringLiteral(" ignores the message"));
                continue;
            }
            if (!usable(set->ip) || set->dhcpWord > 1) {
                log(who
                    + QStringLiteral(" refuses address %1, DHCP word %2").arg(set->ip.toString()).arg(set->dhcpWord));
                continue;
            }
            // A copy, because config.ip is overwritten below while the log line still needs the
            // old address.
            const QHostAddress from = config.ip;
            QString error;
            if (from != set->ip
                && !moveSocket(instrument->socket, from, set->ip, m_ports.discovery,
                               prefixLength(set->netmask).value_or(32), &error)) {
                log(who
                    + QStringLiteral(" cannot move to %1 (%2): it keeps %3")
                          .arg(set->ip.toString(), error, from.toString()));
                continue;
            }
            // Compared before the new values are stored; afterwards nothing would differ.
            const bool changed = from != set->ip || config.netmask != set->netmask || config.gateway != set->gateway
                || config.dhcp != set->dhcp;
            config.ip = set->ip;
            config.netmask = set->netmask;
            config.gateway = set->gateway;
            config.dhcp = set->dhcp;
            instrument->answer = malformedInstrumentAnswer(config, instrument->faults.malformed);
            log(who
                + QStringLiteral(" %1: %2, mask %3, gateway %4, DHCP %5%6")
                      .arg(changed ? QStringLiteral("takes") : QStringLiteral("keeps"), config.ip.toString(),
                           config.netmask.toString(), config.gateway.toString(), onOff(config.dhcp),
                           from != config.ip ? QStringLiteral(" (moved from %1)").arg(from.toString()) : QString()));
        }
    } else {
        for (auto &bridge : m_bridges) {
            // The packet carries only the end of the MAC address, so two bridges whose last two
            // bytes are equal would both be named. A MAC address that cannot be read gives an
            // empty value here.
            if (macBytes(bridge->config.mac).value_or(QByteArray()).right(2) != setup->macTail)
                continue;
            ++named;
            BridgeConfig &config = bridge->config;
            const QString who = QStringLiteral("bridge %1").arg(config.mac);
            if (config.ignoresConfiguration) {
                log(who + QStringLiteral(" ignores the packet"));
                continue;
            }
            if (!usable(setup->ip)) {
                log(who + QStringLiteral(" refuses address %1").arg(setup->ip.toString()));
                continue;
            }
            const QHostAddress from = config.ip;
            // The address is all that is taken from this packet, so with the same address there is
            // nothing to move or rebuild. Mask and gateway of the bridge stay as they are.
            if (from == setup->ip) {
                log(who + QStringLiteral(" keeps %1").arg(from.toString()));
                continue;
            }
            QString error;
            if (!moveSocket(bridge->socket, from, setup->ip, m_ports.bridge, prefixLength(config.netmask).value_or(32),
                            &error)) {
                log(who
                    + QStringLiteral(" cannot move to %1 (%2): it keeps %3")
                          .arg(setup->ip.toString(), error, from.toString()));
                continue;
            }
            if (bridge->server) {
                // A server has to stop listening before it can listen on another address.
                // Connections already accepted stay open.
                bridge->server->close();
                if (!bridge->server->listen(setup->ip, m_ports.command))
                    log(who
                        + QStringLiteral(" cannot listen on TCP %1: %2")
                              .arg(endpoint(setup->ip, m_ports.command), bridge->server->errorString()));
            }
            config.ip = setup->ip;
            bridge->answer = malformedBridgeAnswer(config, bridge->faults.malformed);
            log(who + QStringLiteral(" takes %1 (moved from %2)").arg(config.ip.toString(), from.toString()));
        }
    }
    if (named == 0)
        log(QStringLiteral("config: no device here is named by it"));
    return true;
}

// Moves a socket to another address and returns to the old one if that fails. The socket object
// stays the same, so its signal connections and the answers waiting on its timers survive the
// move.
bool Simulator::moveSocket(QUdpSocket *socket, const QHostAddress &from, const QHostAddress &to, std::uint16_t port,
                           int prefix, QString *error)
{
    // Comes before the bind, because a socket cannot be bound to an address that no interface has.
    // If it fails, the socket has not been touched.
    if (m_config.moveAddresses && !addNamespaceAddress(from, to, prefix, error))
        return false;
    // The interfaces' subnets decide who hears a broadcast; they may have changed.
    m_interfaceSubnets.clear();
    // A bound socket has to be closed before it can be bound again. bindUdp() writes to its port
    // argument, so it gets copies here.
    socket->close();
    std::uint16_t bound = port;
    if (bindUdp(socket, to, bound, error))
        return true;
    std::uint16_t back = port;
    // Passes no error string, so that the caller still gets the reason why the new address failed.
    bindUdp(socket, from, back, nullptr);
    return false;
}

// The time since start() is put in front in seconds, padded to nine characters: 12345 ms gives
// "12.345" after three spaces. The line then goes to the log device, the kept list and the signal,
// as far as they are in use.
void Simulator::log(const QString &line)
{
    const QString stamped = QStringLiteral("%1 %2").arg(double(m_clock.elapsed()) / 1000.0, 9, 'f', 3).arg(line);
    if (m_logDevice) {
        m_logDevice->write(stamped.toUtf8() + '\n');
        // A log file is read by others while the simulator runs.
        if (auto *file = qobject_cast<QFileDevice *>(m_logDevice))
            file->flush();
    }
    if (m_keepLog) {
        QMutexLocker locker(&m_logMutex);
        m_log.append(stamped);
        // Drops the oldest line as soon as there is one too many, so the newest 20000 remain.
        if (m_log.size() > keptLogLines)
            m_log.removeFirst();
    }
    // Emitted after the mutex is released, so that a receiver can call logLines().
    emit logged(stamped);
}

// Needs an instrument whose configuration has services, which start() checks before the call. The
// hooks let the services report to the simulator's log and statistics.
bool Simulator::startServices(Instrument *instrument, QString *error)
{
    InstrumentServices::Hooks hooks;
    hooks.log = [this](const QString &line) { log(line); };
    // The same counters as for the bridges, so stats() gives the sum of both kinds of TCP
    // connections and commands.
    hooks.countConnection = [this] {
        QMutexLocker locker(&m_statsMutex);
        ++m_stats.connections;
    };
    hooks.countCommand = [this] {
        QMutexLocker locker(&m_statsMutex);
        ++m_stats.commands;
    };
    // The next scan finds the instrument with the firmware it was sent.
    hooks.installed = [instrument](const QString &version) {
        instrument->config.firmware = version;
        instrument->answer = malformedInstrumentAnswer(instrument->config, instrument->faults.malformed);
    };
    // Stored in the instrument before listening is tried, so that stop() deletes it when a port
    // cannot be opened.
    instrument->services = new InstrumentServices(instrument->config, *instrument->config.services,
                                                  m_config.idleTimeoutMs, std::move(hooks), this);
    return instrument->services->listen(m_ports.command, m_ports.upload, error);
}

// Looks for the address the instrument has now, which after a move is the new one. An unknown
// address and an instrument without services both give no record, as does a stopped simulator.
std::optional<InstrumentRecord> Simulator::instrumentRecord(const QHostAddress &address) const
{
    for (const auto &instrument : m_instruments) {
        if (instrument->services && instrument->config.ip == address)
            return instrument->services->record();
    }
    return std::nullopt;
}

// Instruments without services are left out, so the result can be smaller than the number of
// instruments. The keys are the present addresses as text.
QHash<QString, InstrumentRecord> Simulator::instrumentRecords() const
{
    QHash<QString, InstrumentRecord> records;
    for (const auto &instrument : m_instruments) {
        if (instrument->services)
            records.insert(instrument->config.ip.toString(), instrument->services->record());
    }
    return records;
}

// Stays empty unless the simulator was told to keep its log.
QStringList Simulator::logLines() const
{
    QMutexLocker locker(&m_logMutex);
    return m_log;
}

// The copy is made under the lock, so counters that are raised together, such as queries and their
// answers, fit each other.
SimulatorStats Simulator::stats() const
{
    QMutexLocker locker(&m_statsMutex);
    return m_stats;
}

// Callers share ownership of the models, so a model taken from the copy outlives the simulator if
// needed.
QHash<quint32, std::shared_ptr<SerialBridgeModel>> Simulator::serialBridges() const
{
    QMutexLocker locker(&m_serialMutex);
    return m_serialBridges;
}

} // namespace sim
