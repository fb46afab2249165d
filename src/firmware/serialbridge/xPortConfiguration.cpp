#include "firmware/serialbridge/xPortConfiguration.h"

#include "firmware/Pause.h"
#include "firmware/serialbridge/StageSocket.h"

#include <QElapsedTimer>

namespace {

// More text than any setup menu prints: a peer that sends more is not a bridge in setup mode.
constexpr qsizetype maxCollected = 64 * 1024;

QByteArray latin1(QLatin1StringView text)
{
    return QByteArray(text.data(), text.size());
}

} // namespace

xPortConfiguration::xPortConfiguration(const QString &setupPassword, QObject *parent)
    : QObject(parent), m_password(setupPassword)
{
}

xPortConfiguration::~xPortConfiguration()
{
    socket.abort();
}

bool xPortConfiguration::fail(const QString &message)
{
    // The first message of a run stays; setBaudrate clears it before the next one.
    if (m_error.isEmpty())
        m_error = message;
    return false;
}

bool xPortConfiguration::setBaudrate(const QString &ipAddress, unsigned int baudrate)
{
    baudText = QString::number(baudrate);
    sendAnswerText = true;
    answerFirst = false;
    promptSeen = false;
    received.clear();
    m_error.clear();
    if (!connectStageSocket(socket, ipAddress, m_port, m_timings.setupConnectMs)) {
        socket.abort();
        return fail(QStringLiteral("ERROR: Connection to port %1 failed!").arg(m_port));
    }
    const bool ok = runSetupDialogue();
    closeStageSocket(socket, m_timings.closeMs);
    return ok;
}

bool xPortConfiguration::runSetupDialogue()
{
    m_enterPresses = 0;
    if (!exchange(m_password, wire::setupPasswordPrompt))
        return false;
    firmwarePause(m_timings.setupLoginPauseMs);
    // This exchange collects before it sends, so afterwards the received text is still the
    // bridge's response to the password, which the refusal test below needs.
    m_enterPresses = 0;
    if (!exchange(QStringLiteral("\r"), wire::setupEnterPrompt))
        return false;
    // A bridge that asks for the password again has refused it.
    if (!received.contains(latin1(wire::setupEnterPrompt)) && received.contains(latin1(wire::setupPasswordPrompt)))
        return fail(QStringLiteral("ERROR: Serial bridge setup failed, the bridge refused the setup password!"));
    m_enterPresses = 0;
    if (!exchange(QString(), wire::setupChoicePrompt))
        return false;

    // The exchange above has already collected the menu text, so from here each step sends before
    // it waits for new text.
    answerFirst = true;
    sendAnswerText = true;
    promptSeen = false;
    m_enterPresses = 0;
    if (!exchange(QStringLiteral("1"), wire::setupBaudratePrompt))
        return false;
    sendAnswerText = true;
    promptSeen = false;
    m_enterPresses = 0;
    if (!exchange(baudText, wire::setupChoicePrompt))
        return false;
    sendAnswerText = true;
    m_enterPresses = 0;
    // The empty prompt is always found.
    if (!exchange(QString(wire::setupSaveChoice), {}))
        return false;
    firmwarePause(m_timings.setupSavePauseMs);
    return true;
}

bool xPortConfiguration::exchange(const QString &answer, QLatin1StringView prompt)
{
    if (answerFirst) {
        if (!sendLine(answer))
            return false;
        collectReply();
        return expectPrompt(prompt);
    }
    collectReply();
    return expectPrompt(prompt) && sendLine(answer);
}

bool xPortConfiguration::sendLine(const QString &answer)
{
    bool ok = true;
    if (!answer.isEmpty()) {
        firmwarePause(m_timings.setupAnswerPauseMs);
        // The text goes out once per step and repeated calls send a bare Enter: for a rate of 9600
        // the first line is "9600" and the later ones are empty, which accepts the questions that
        // follow.
        const QByteArray line = sendAnswerText ? answer.toLatin1() + "\r\n" : QByteArray("\r\n");
        sendAnswerText = false;
        ok = writeAllBytes(socket, line, m_timings.writtenMs);
    }
    emit signalIncreaseProgressBar();
    if (!ok)
        return fail(QStringLiteral("ERROR: Serial bridge setup failed, the connection to the bridge was lost!"));
    return true;
}

void xPortConfiguration::collectReply()
{
    // Text that arrived before this collection began belongs to it as well.
    received = socket.readAll();
    QElapsedTimer clock;
    clock.start();
    // The limits are tested between waits, so a collection may run over by one quiet wait, by
    // default to about 16 s, and the last read may pass the size bound.
    while (received.size() < maxCollected && clock.elapsed() < m_timings.setupCollectLimitMs) {
        if (!socket.waitForReadyRead(m_timings.setupQuietMs))
            break;
        received += socket.readAll();
    }
}

bool xPortConfiguration::expectPrompt(QLatin1StringView prompt)
{
    if (received.contains(latin1(prompt))) {
        promptSeen = true;
        return true;
    }
    if (promptSeen)
        return true;
    // The login steps collect before they answer; the first of them carries the secret, which
    // goes to nothing but its own prompt. Enter presses there would be taken as a password.
    if (!answerFirst)
        return fail(
            QStringLiteral("ERROR: Serial bridge setup failed, no \"%1\" prompt, the setup password was not sent!")
                .arg(prompt));
    if (socket.state() != QAbstractSocket::ConnectedState)
        return fail(QStringLiteral("ERROR: Serial bridge setup failed, the bridge closed the connection!"));
    if (m_enterPresses >= m_timings.setupMaxEnterPresses)
        return fail(QStringLiteral("ERROR: Serial bridge setup failed, no \"%1\" prompt after %2 Enter presses!")
                        .arg(prompt)
                        .arg(m_enterPresses));
    ++m_enterPresses;
    return exchange(QStringLiteral("\r\n"), prompt);
}
