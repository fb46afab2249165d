/*
 * Serves pin commands over TCP and can stand in for a port that is not reachable yet. The service
 * owns the listening server and starts a session for each accepted connection; the session cuts
 * the byte stream into commands, applies them to the shared bridge model and writes back the
 * answers. When the port has to be unreachable at first, start() blocks the listen queue, and a
 * timer may later replace that server with a normal one on the same port. Sessions are children of
 * the server and end with it.
 */
#include "simulator/PinControl.h"

#include "simulator/SerialBridgeModel.h"

#include <QTcpServer>
#include <QTcpSocket>

using namespace Qt::StringLiterals;

namespace sim {

namespace {

constexpr int commandSize = 9;

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}

// One connection: commands in, answers out.
class PinControlSession : public QObject
{
public:
    // The configuration is taken by value, because each session may alter its own copy.
    PinControlSession(QTcpSocket *socket, const PinControlConfig &config, std::shared_ptr<SerialBridgeModel> model,
                      int idleTimeoutMs, std::function<void(const QString &)> log, QObject *parent)
        : QObject(parent), m_socket(socket), m_config(config), m_model(std::move(model)), m_log(std::move(log))
    {
        // The socket arrives as a child of the server. Moving it under the session lets
        // deleteLater() remove both together.
        m_socket->setParent(this);
        m_peer = m_socket->peerAddress().toString() + u':' + QString::number(m_socket->peerPort());
        // Replaced answers start at a given connection. With repliesFromConnection at 3, results
        // of 1 and 2 from pinConnected() empty this session's table, and 3 keeps it. Other
        // sessions are not affected.
        if (m_model->pinConnected() < m_config.repliesFromConnection)
            m_config.replies.clear();
        m_idle.setSingleShot(true);
        m_idle.setInterval(idleTimeoutMs);
        // Aborting closes the socket at once and drops unsent data. The disconnected handler may
        // ask for deletion as well; Qt deletes an object once even when deleteLater() is called
        // repeatedly.
        connect(&m_idle, &QTimer::timeout, this, [this] {
            m_socket->abort();
            deleteLater();
        });
        connect(m_socket, &QTcpSocket::readyRead, this, &PinControlSession::onReadyRead);
        connect(m_socket, &QTcpSocket::disconnected, this, [this] {
            m_log(u"pins <- %1: closed"_s.arg(m_peer));
            deleteLater();
        });
        m_idle.start();
        m_log(u"pins <- %1: connected"_s.arg(m_peer));
    }

private:
    void onReadyRead()
    {
        m_idle.start();
        m_buffer += m_socket->readAll();
        // TCP keeps no message boundaries, so a command may arrive in pieces or several at once.
        // Of 20 buffered bytes, two commands are handled and 2 bytes wait for the next read.
        while (m_buffer.size() >= commandSize) {
            const QByteArray command = m_buffer.left(commandSize);
            m_buffer.remove(0, commandSize);
            // The model carries out the command even when its answer is replaced below, so the
            // pins change although the client reads something else. An empty replacement sends
            // nothing.
            QByteArray reply = m_model->pinCommand(command);
            const auto injected = m_config.replies.constFind(std::uint8_t(command.at(0)));
            if (injected != m_config.replies.constEnd())
                reply = *injected;
            m_log(u"pins <- %1: %2 -> %3"_s.arg(m_peer, hex(command), reply.isEmpty() ? u"no answer"_s : hex(reply)));
            if (!reply.isEmpty())
                m_socket->write(reply);
        }
    }

    QTcpSocket *m_socket;
    PinControlConfig m_config;
    std::shared_ptr<SerialBridgeModel> m_model;
    std::function<void(const QString &)> m_log;
    QString m_peer;
    QByteArray m_buffer;
    QTimer m_idle;
};

} // namespace

PinControlService::PinControlService(const QHostAddress &address, PinControlConfig config,
                                     std::shared_ptr<SerialBridgeModel> model, int idleTimeoutMs,
                                     std::function<void(const QString &)> log, QObject *parent)
    : QObject(parent), m_address(address), m_config(std::move(config)), m_model(std::move(model)),
      m_idleTimeoutMs(idleTimeoutMs), m_log(std::move(log))
{
    m_reachable.setSingleShot(true);
    connect(&m_reachable, &QTimer::timeout, this, &PinControlService::becomeReachable);
}

// Deleting the server also deletes the sessions under it. Either pointer may be null here.
PinControlService::~PinControlService()
{
    delete m_plug;
    delete m_server;
}

// Used by start() and again by becomeReachable(). By the second call m_port holds the real port
// number, so the same port is bound even if a free one was picked at first.
bool PinControlService::listenNormally(QString *error)
{
    m_server = new QTcpServer(this);
    if (!m_server->listen(m_address, m_port)) {
        if (error)
            *error = u"cannot listen on TCP %1:%2: %3"_s.arg(m_address.toString())
                         .arg(m_port)
                         .arg(m_server->errorString());
        return false;
    }
    m_port = m_server->serverPort();
    connect(m_server, &QTcpServer::newConnection, this, &PinControlService::accept);
    return true;
}

// A configured delay of 0 listens at once, a positive one opens the port after that many
// milliseconds, and a negative one leaves it unreachable for good. The caller's port is written
// back only on success.
bool PinControlService::start(std::uint16_t &port, QString *error)
{
    if (!m_config.listen)
        return true;
    m_port = port;
    if (m_config.acceptAfterMs == 0) {
        if (!listenNormally(error))
            return false;
        port = m_port;
        return true;
    }
    // A listen queue of one, filled by a connection of our own and never accepted: the kernel
    // then drops further connection attempts, which time out on the other side.
    m_server = new QTcpServer(this);
    // Must be set before listen() to take effect. On Linux a backlog of 0 still admits one waiting
    // connection, which is the place the plug takes.
    m_server->setListenBacklogSize(0);
    if (!m_server->listen(m_address, m_port)) {
        if (error)
            *error = u"cannot listen on TCP %1:%2: %3"_s.arg(m_address.toString())
                         .arg(m_port)
                         .arg(m_server->errorString());
        return false;
    }
    // Otherwise Qt would accept the plug from the event loop and free its place in the queue.
    m_server->pauseAccepting();
    m_port = m_server->serverPort();
    m_plug = new QTcpSocket(this);
    m_plug->connectToHost(m_address, m_port);
    // Blocks for up to five seconds. The kernel completes the handshake without an accept, so this
    // succeeds although nobody takes the connection.
    if (!m_plug->waitForConnected(5000)) {
        if (error)
            *error = u"cannot fill the listen queue of TCP %1:%2"_s.arg(m_address.toString()).arg(m_port);
        return false;
    }
    port = m_port;
    if (m_config.acceptAfterMs > 0)
        m_reachable.start(m_config.acceptAfterMs);
    m_log(u"pins %1:%2: unreachable%3"_s.arg(m_address.toString())
              .arg(m_port)
              .arg(m_config.acceptAfterMs > 0 ? u" for %1 ms"_s.arg(m_config.acceptAfterMs) : QString()));
    return true;
}

// The old server has to go first, since it still holds the port that listenNormally() binds again.
// The new server has the default backlog. A failure can only be logged, because start() returned
// long ago.
void PinControlService::becomeReachable()
{
    delete m_plug;
    m_plug = nullptr;
    delete m_server;
    m_server = nullptr;
    QString error;
    if (!listenNormally(&error)) {
        m_log(u"pins: "_s + error);
        return;
    }
    m_log(u"pins %1:%2: reachable"_s.arg(m_address.toString()).arg(m_port));
}

void PinControlService::accept()
{
    // One signal can stand for several waiting connections, so the queue is emptied until it
    // returns null.
    while (QTcpSocket *socket = m_server->nextPendingConnection())
        new PinControlSession(socket, m_config, m_model, m_idleTimeoutMs, m_log, m_server);
}

} // namespace sim
