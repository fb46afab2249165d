/*
 * Serves the setup port, the pin-control port and the serial tunnel of one bridge on top of a
 * single shared SerialBridgeModel. start() opens the two ports; the owner then offers each new
 * command-port connection to takeTunnel(), which asks the model where the serial line leads at
 * that moment. A tunnel session pushes received bytes through the model and writes the outputs it
 * gets back to the same socket, at once or after their delay.
 */
#include "simulator/SerialBridgeEmulator.h"

#include "simulator/BridgeSetup.h"
#include "simulator/PinControl.h"
#include "simulator/SerialBridgeModel.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace sim {

namespace {

// A connection of the command port that reaches the serial line while a DSP owns it: bytes go to
// the line, the DSP's answers come back on the same connection.
class TunnelSession : public QObject
{
public:
    TunnelSession(QTcpSocket *socket, std::shared_ptr<SerialBridgeModel> model, int idleTimeoutMs,
                  std::function<void(const QString &)> log, QObject *parent)
        : QObject(parent), m_socket(socket), m_model(std::move(model)), m_log(std::move(log))
    {
        // The session owns the socket from here on, so deleting the session also closes the
        // connection.
        m_socket->setParent(this);
        m_peer = m_socket->peerAddress().toString() + u':' + QString::number(m_socket->peerPort());
        m_model->tunnelConnected();
        m_idle.setSingleShot(true);
        m_idle.setInterval(idleTimeoutMs);
        connect(&m_idle, &QTimer::timeout, this, [this] {
            m_socket->abort();
            deleteLater();
        });
        connect(m_socket, &QTcpSocket::readyRead, this, &TunnelSession::onReadyRead);
        connect(m_socket, &QTcpSocket::disconnected, this, [this] {
            m_log(u"tunnel <- %1: closed"_s.arg(m_peer));
            deleteLater();
        });
        m_idle.start();
        m_log(u"tunnel <- %1: connected to the serial line"_s.arg(m_peer));
    }

private:
    void onReadyRead()
    {
        // Only received bytes restart the idle time; answers sent to the peer do not prolong the
        // connection.
        m_idle.start();
        const QByteArray bytes = m_socket->readAll();
        QString note;
        const QList<DspEmulator::Output> outputs = m_model->serialBytes(bytes, &note);
        if (!note.isEmpty())
            m_log(u"tunnel <- %1: %2"_s.arg(m_peer, note));
        for (const DspEmulator::Output &output : outputs) {
            if (output.delayMs <= 0) {
                send(output);
                continue;
            }
            // Every delay counts from this call, not from the previous output: 0, 100 and 200 ms
            // go out at those three times. With the session as context, a pending output dies with
            // it.
            QTimer::singleShot(output.delayMs, this, [this, output] { send(output); });
        }
    }

    void send(const DspEmulator::Output &output)
    {
        // A delayed output can fall due after the disconnect but before the deferred deletion has
        // run.
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            return;
        if (output.drop) {
            m_log(u"tunnel <- %1: dropped"_s.arg(m_peer));
            m_socket->abort();
            deleteLater();
            return;
        }
        m_socket->write(output.bytes);
    }

    QTcpSocket *m_socket;
    std::shared_ptr<SerialBridgeModel> m_model;
    std::function<void(const QString &)> m_log;
    QString m_peer;
    QTimer m_idle;
};

} // namespace

SerialBridgeEmulator::SerialBridgeEmulator(const QHostAddress &address, SerialBridgeConfig config, int idleTimeoutMs,
                                           std::function<void(const QString &)> log, QObject *parent)
    : QObject(parent), m_address(address), m_config(std::move(config)), m_idleTimeoutMs(idleTimeoutMs),
      m_log(std::move(log)), m_model(std::make_shared<SerialBridgeModel>(m_config))
{
}

SerialBridgeEmulator::~SerialBridgeEmulator()
{
    // The sessions are children of the servers and go with them.
    delete m_setupServer;
    // Deleted here while m_log and m_model still exist; the child cleanup of QObject would run
    // only after both members are gone.
    delete m_pins;
}

bool SerialBridgeEmulator::start(std::uint16_t &setupPort, std::uint16_t &pinControlPort, QString *error)
{
    const QString ip = m_address.toString();
    auto prefixed = [ip](const QString &line) { return ip + u' ' + line; };
    // The wrapper keeps the previous function by value and must be in place before the pin service
    // and the sessions get m_log.
    m_log = [log = m_log, prefixed](const QString &line) { log(prefixed(line)); };
    if (m_config.setup.listen) {
        m_setupServer = new QTcpServer(this);
        if (!m_setupServer->listen(m_address, setupPort)) {
            if (error)
                *error = u"cannot listen on TCP %1:%2: %3"_s.arg(ip).arg(setupPort).arg(m_setupServer->errorString());
            return false;
        }
        // With port 0 the system chose one; the caller learns it here.
        setupPort = m_setupServer->serverPort();
        connect(m_setupServer, &QTcpServer::newConnection, this, &SerialBridgeEmulator::acceptSetup);
    }
    m_pins = new PinControlService(m_address, m_config.pins, m_model, m_idleTimeoutMs, m_log, this);
    return m_pins->start(pinControlPort, error);
}

void SerialBridgeEmulator::acceptSetup()
{
    // One signal can stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket *socket = m_setupServer->nextPendingConnection())
        new BridgeSetupSession(socket, m_config.setup, m_model, m_idleTimeoutMs, m_log, m_setupServer);
}

// The route is decided once, on connecting. On false the socket is left untouched for the caller.
bool SerialBridgeEmulator::takeTunnel(QTcpSocket *socket)
{
    if (!m_model->routesTunnel())
        return false;
    new TunnelSession(socket, m_model, m_idleTimeoutMs, m_log, this);
    return true;
}

} // namespace sim
