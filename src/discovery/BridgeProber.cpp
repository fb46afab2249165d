#include "discovery/BridgeProber.h"

#include "model/Catalogue.h"

#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QStringList>
#include <QTcpSocket>

#include <chrono>
#include <limits>

namespace {

// A reply line longer than this, its CR included, is not a reply: the probe stops reading.
constexpr qsizetype maxReplyLineBytes = 64 * 1024;
// Waits for the rest of one reply line; each must bring data, and all of them fit in the total.
constexpr int bridgeReplyMaxWaits = 64;

// Placeholders of a bridged record: the bridge's real settings are not read.
const QString placeholderNetmask = QStringLiteral("255.255.255.0");
const QString placeholderGateway = QStringLiteral("192.168.0.1");
const QString dhcpNotAvailable = QStringLiteral("NA");

} // namespace

ReplyLimits bridgeReplyLimits(int waitReadMs)
{
    ReplyLimits limits;
    limits.waitMs = qMax(0, waitReadMs);
    limits.maxWaits = bridgeReplyMaxWaits;
    limits.stopOnQuiet = true;
    // Long enough for a slow but honest peer (a line that trickles in over two read waits),
    // short enough that a peer streaming without a CR costs the scan a bounded time.
    limits.totalMs = int(qMin<qint64>(2 * qint64(qMax(1, waitReadMs)), std::numeric_limits<int>::max()));
    limits.maxLineBytes = maxReplyLineBytes;
    return limits;
}

Device_t bridgePlaceholder(const QString &ip, const QString &mac)
{
    Device_t record;
    record.code = QString::fromLatin1(codes::bridgeModule);
    record.mac = mac.toUpper();
    record.ip = ip;
    record.netmask = placeholderNetmask;
    record.gateway = placeholderGateway;
    record.dhcp = dhcpNotAvailable;
    return record;
}

Device_t probeBridge(const QString &ip, const QString &mac, const ProbeSettings &settings)
{
    Device_t record = bridgePlaceholder(ip, mac);
    // A negative wait means "for ever" to the sockets.
    const int waitConnectedMs = qMax(0, settings.waitConnected);
    const int waitWrittenMs = qMax(0, settings.waitWritten);
    const ReplyLimits limits = bridgeReplyLimits(settings.waitRead);

    QTcpSocket socket;
    // Bridges sit on the local network: a desktop proxy setting never applies to them.
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(ip, settings.port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    if (!socket.waitForConnected(waitConnectedMs)) {
        socket.abort();
        return record;
    }

    ReplyReader reader(socket);
    // One reply as text. A line that ends without its CR counts when the peer went quiet or
    // closed; one cut off by the bounds (a peer that streams) is no reply.
    const auto readReply = [&reader, &limits] {
        QElapsedTimer clock;
        clock.start();
        const ReplyLine reply = reader.readLine(limits);
        const bool cutOff = reply.status == ReplyStatus::TooLong
            || (reply.status == ReplyStatus::TimedOut && clock.elapsed() >= limits.totalMs);
        return cutOff ? QString() : QString::fromUtf8(reply.line).trimmed();
    };

    socket.write(wire::bridgedVersionCommand.data(), wire::bridgedVersionCommand.size());
    socket.waitForBytesWritten(waitWrittenMs);
    const QString version = readReply();
    if (!version.startsWith(wire::bridgedVersionReplyPrefix)) {
        socket.abort();
        return record;
    }

    const QStringList parts = version.split(QLatin1Char(':'));
    if (parts.size() == 4 && parts.at(0) == wire::bridgedVersionReplyPrefix
        && parts.at(1) == wire::bipolarProductName) {
        record.code = QString::fromLatin1(codes::bipolarSupply);
        record.firmware = parts.at(3);
        // A line that came after the version reply answers nothing we asked: the serial number
        // is the answer to the next command.
        reader.discardPending();
        socket.write(wire::serialNumberCommand.data(), wire::serialNumberCommand.size());
        socket.waitForBytesWritten(waitWrittenMs);
        const QString serial = readReply();
        record.serialNumber = serial;
        record.moduleId = serial;
    }
    socket.abort();
    record.group = groupOf(record.code);
    record.description = descriptionOf(record.code);
    return record;
}

void BridgeProber::probeAll(const QList<Device_t> &bridges, const ProbeSettings &settings, int threads,
                            const Take &take, const Observer &observer)
{
    if (bridges.isEmpty())
        return;
    const int total = int(bridges.size());
    {
        std::lock_guard lock(m_mutex);
        m_jobs = bridges;
        m_settings = settings;
        m_take = take;
        m_done = 0;
        m_cancelled = false;
    }
    m_pool.setMaxThreadCount(qMax(1, threads));
    // Each task takes the next job from the list; no task waits for another, so the waiting thread
    // never runs one itself and the pool never holds more than `threads` probes at once.
    for (int i = 0; i < total; ++i)
        m_pool.start([this] { runNextJob(); });

    if (observer.progress)
        observer.progress(0, total);
    int reported = 0;
    QElapsedTimer sinceSignal;
    sinceSignal.start();
    for (;;) {
        int done = 0;
        {
            std::unique_lock lock(m_mutex);
            m_finished.wait_for(lock, std::chrono::milliseconds(scanWaitingSignalMs),
                                [&] { return m_done != reported; });
            done = m_done;
        }
        if (done != reported) {
            reported = done;
            if (observer.progress)
                observer.progress(done, total);
            sinceSignal.restart();
        } else if (sinceSignal.elapsed() >= scanWaitingSignalMs) {
            if (observer.waiting)
                observer.waiting();
            sinceSignal.restart();
        }
        if (done == total)
            break;
    }
}

void BridgeProber::cancel()
{
    std::lock_guard lock(m_mutex);
    m_cancelled = true;
}

void BridgeProber::runNextJob()
{
    Device_t bridge;
    ProbeSettings settings;
    Take take;
    bool cancelled = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_jobs.isEmpty())
            return;
        bridge = m_jobs.takeFirst();
        settings = m_settings;
        take = m_take;
        cancelled = m_cancelled;
    }
    take(cancelled ? bridgePlaceholder(bridge.ip, bridge.mac) : probeBridge(bridge.ip, bridge.mac, settings));
    std::lock_guard lock(m_mutex);
    ++m_done;
    m_finished.notify_all();
}
