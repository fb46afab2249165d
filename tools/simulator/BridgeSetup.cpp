/*
 * Plays the setup menu of a serial bridge on one TCP connection, as a state machine driven by
 * input lines. Received bytes are gathered into lines, each line is handled according to m_state,
 * and the replies leave through say, which can delay or suppress them. An accepted baud rate stays
 * in m_pendingBaud and reaches the shared model only when choice 9 saves it. The session owns its
 * socket and deletes itself once the connection ends or stays idle too long.
 */
#include "simulator/BridgeSetup.h"

#include "simulator/SerialBridgeModel.h"

#include <QTcpSocket>

using namespace Qt::StringLiterals;

namespace sim {

namespace {

constexpr int passwordAttempts = 3;
constexpr qsizetype maxLine = 256;

const QByteArray mainMenu = QByteArrayLiteral("\r\nSetup menu\r\n"
                                              "  1 Serial channel\r\n"
                                              "  8 Exit without save\r\n"
                                              "  9 Save and exit\r\n"
                                              "Your choice ? ");

} // namespace

BridgeSetupSession::BridgeSetupSession(QTcpSocket *socket, SetupModeConfig config,
                                       std::shared_ptr<SerialBridgeModel> model, int idleTimeoutMs,
                                       std::function<void(const QString &)> log, QObject *parent)
    : QObject(parent), m_socket(socket), m_config(std::move(config)), m_model(std::move(model)), m_log(std::move(log))
{
    // As a child of the session the socket is destroyed along with it, so deleteLater on the
    // session is enough to clean up both.
    m_socket->setParent(this);
    // The peer's text is taken now because the socket forgets its peer on disconnecting, and the
    // closing log line still needs it.
    m_peer = m_socket->peerAddress().toString() + u':' + QString::number(m_socket->peerPort());
    m_pendingBaud = m_model->baudRate();
    const int connection = m_model->setupConnected();
    // With a value of 3, the session goes silent when the model's connection count has reached 3;
    // 0 turns this off. The flag is set in this session's own copy of the configuration.
    if (m_config.silentFromConnection > 0 && connection >= m_config.silentFromConnection)
        m_config.silent = true;
    m_idle.setSingleShot(true);
    m_idle.setInterval(idleTimeoutMs);
    connect(&m_idle, &QTimer::timeout, this, [this] {
        m_log(u"setup <- %1: idle, closed"_s.arg(m_peer));
        // abort can emit disconnected, whose handler also logs and calls deleteLater; a second
        // deleteLater has no further effect.
        m_socket->abort();
        deleteLater();
    });
    connect(m_socket, &QTcpSocket::readyRead, this, &BridgeSetupSession::onReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, [this] {
        m_log(u"setup <- %1: closed"_s.arg(m_peer));
        deleteLater();
    });
    m_idle.start();
    m_log(u"setup <- %1: connected"_s.arg(m_peer));
    say(QByteArrayLiteral("\r\nSerial bridge setup\r\nPassword  :"));
}

// A silent session sends nothing, yet its states advance as usual, so a save still takes effect.
void BridgeSetupSession::say(const QByteArray &text)
{
    if (m_config.silent)
        return;
    if (m_config.promptDelayMs <= 0) {
        m_socket->write(text);
        return;
    }
    // Passing this as context cancels the timer if the session is deleted first. The socket's
    // state is checked again because the peer may have left during the delay.
    QTimer::singleShot(m_config.promptDelayMs, this, [this, text] {
        if (m_socket->state() == QAbstractSocket::ConnectedState)
            m_socket->write(text);
    });
}

void BridgeSetupSession::closeSoon()
{
    // The state changes at once, not when the timer fires, so that lines typed ahead are no longer
    // acted on while the last text is on its way.
    m_state = State::Closing;
    // After what was said has left (said late when prompts come late).
    QTimer::singleShot(std::max(0, m_config.promptDelayMs), this, [this] { m_socket->disconnectFromHost(); });
}

void BridgeSetupSession::onReadyRead()
{
    m_idle.start();
    const QByteArray bytes = m_socket->readAll();
    m_model->setupReceived(bytes);
    for (const char c : bytes) {
        // Checked for each byte, since handling a line can end the session in the middle of a
        // chunk; the rest of that chunk is discarded.
        if (m_state == State::Closing)
            return;
        if (c == '\n')
            continue;
        if (c != '\r') {
            // Beyond 256 characters the excess is dropped, but the line still ends at its CR, so a
            // flood without a CR cannot grow the buffer.
            if (m_buffer.size() < maxLine)
                m_buffer.append(c);
            continue;
        }
        const QByteArray line = m_buffer;
        m_buffer.clear();
        handleLine(line);
    }
}

void BridgeSetupSession::showMainMenu()
{
    m_state = State::MainMenu;
    say(mainMenu);
}

// With two questions before and one after, m_question runs 0 and 1 for options 1 and 2, 2 for the
// baud rate, 3 for option 3, and 4 returns to the menu. The baud rate takes up an index but no
// option number, hence the + 1 only before it.
void BridgeSetupSession::askQuestion()
{
    const int before = m_config.questionsBeforeBaudrate;
    if (m_question < before) {
        say(u"\r\nOption %1 (0) ? "_s.arg(m_question + 1).toLatin1());
    } else if (m_question == before) {
        say(u"\r\nBaudrate (%1) ? "_s.arg(m_pendingBaud).toLatin1());
    } else if (m_question <= before + m_config.questionsAfterBaudrate) {
        say(u"\r\nOption %1 (0) ? "_s.arg(m_question).toLatin1());
    } else {
        showMainMenu();
        return;
    }
    m_state = State::Question;
}

void BridgeSetupSession::handleLine(const QByteArray &line)
{
    switch (m_state) {
    case State::Password:
        if (line == m_config.password.toLatin1()) {
            m_log(u"setup <- %1: password accepted"_s.arg(m_peer));
            m_state = State::PressEnter;
            say(QByteArrayLiteral("\r\nPress Enter for Setup Mode "));
            return;
        }
        // The attempt is logged without what was typed.
        m_log(u"setup <- %1: wrong password (%2 characters)"_s.arg(m_peer).arg(line.size()));
        if (++m_passwordAttempts >= passwordAttempts) {
            say(QByteArrayLiteral("\r\nAccess denied\r\n"));
            closeSoon();
            return;
        }
        say(QByteArrayLiteral("\r\nPassword  :"));
        return;
    case State::PressEnter:
        showMainMenu();
        return;
    case State::MainMenu:
        if (line == "1") {
            // The questions start over, but m_pendingBaud keeps a rate entered earlier in this
            // session, and the prompt shows it.
            m_question = 0;
            askQuestion();
        } else if (line == "9") {
            m_model->saveBaudRate(m_pendingBaud);
            m_log(u"setup <- %1: saved, serial channel at %2 baud"_s.arg(m_peer).arg(m_pendingBaud));
            say(QByteArrayLiteral("\r\nParameters stored, restarting...\r\n"));
            closeSoon();
        } else if (line == "8") {
            m_log(u"setup <- %1: left without saving"_s.arg(m_peer));
            closeSoon();
        } else {
            showMainMenu();
        }
        return;
    case State::Question:
        // Only the baud rate's answer is evaluated; what is typed for the other options is
        // dropped.
        if (m_question == m_config.questionsBeforeBaudrate && !line.isEmpty()) {
            bool ok = false;
            const uint baud = line.toUInt(&ok);
            // 300 and 921600 themselves are accepted. After a refusal m_question has not moved, so
            // the same question is asked again with the old rate.
            if (!ok || baud < 300 || baud > 921600) {
                m_log(u"setup <- %1: baud rate \"%2\" refused"_s.arg(m_peer, QString::fromLatin1(line)));
                askQuestion();
                return;
            }
            m_pendingBaud = baud;
        }
        ++m_question;
        askQuestion();
        return;
    case State::Closing:
        return;
    }
}

} // namespace sim
