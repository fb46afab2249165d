#include "netconfig/UdpConfigurationTransport.h"

#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QNetworkProxy>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

#include <chrono>

namespace {

// Instruments sit on the local network: a desktop proxy setting never applies to them.
void direct(QUdpSocket &socket)
{
    socket.setProxy(QNetworkProxy::NoProxy);
}

void sleepUntil(const QDeadlineTimer &deadline)
{
    const qint64 nanoseconds = deadline.remainingTimeNSecs();
    if (nanoseconds > 0)
        QThread::usleep(static_cast<unsigned long>((nanoseconds + 999) / 1000));
}

} // namespace

void pauseTurningEventLoop(int ms)
{
    if (ms <= 0)
        return;
    const QDeadlineTimer deadline(std::chrono::milliseconds(ms), Qt::PreciseTimer);
    if (!QAbstractEventDispatcher::instance()) {
        sleepUntil(deadline);
        return;
    }
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // A timer may fire a little early, and an event loop that is told to quit (the application
    // ends) returns at once: the deadline decides, so the spacing is never shorter than asked.
    while (!deadline.hasExpired()) {
        timer.start(std::chrono::milliseconds(qMax<qint64>(1, deadline.remainingTime())));
        if (loop.exec() != 0) {
            sleepUntil(deadline);
            break;
        }
    }
}

UdpConfigurationTransport::UdpConfigurationTransport() = default;

UdpConfigurationTransport::~UdpConfigurationTransport() = default;

bool UdpConfigurationTransport::sendUnbound(const QByteArray &datagram, const QHostAddress &to, std::uint16_t port)
{
    QUdpSocket socket;
    direct(socket);
    return socket.writeDatagram(datagram, to, port) == datagram.size();
}

bool UdpConfigurationTransport::open(const QHostAddress &local, std::uint16_t port)
{
    m_socket = std::make_unique<QUdpSocket>();
    direct(*m_socket);
    // Shared: the scan listener may hold 0.0.0.0 on the same port, and Linux refuses the second
    // bind unless both sockets allow address reuse.
    if (!m_socket->bind(local, port, QAbstractSocket::ShareAddress)) {
        m_socket.reset();
        return false;
    }
    return true;
}

bool UdpConfigurationTransport::send(const QByteArray &datagram, const QHostAddress &to, std::uint16_t port)
{
    return m_socket && m_socket->writeDatagram(datagram, to, port) == datagram.size();
}

void UdpConfigurationTransport::close()
{
    if (m_socket)
        m_socket->close();
    m_socket.reset();
}

void UdpConfigurationTransport::pause(int ms)
{
    pauseTurningEventLoop(ms);
}
