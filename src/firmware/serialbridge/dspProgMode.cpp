#include "firmware/serialbridge/dspProgMode.h"

#include "firmware/Pause.h"
#include "firmware/serialbridge/StageSocket.h"

#include <QElapsedTimer>

#include <array>

namespace {

// The most progress steps one drain of the boot program's output gives.
constexpr int drainProgressSteps = 5;

void appendLittleEndian(QByteArray &bytes, std::uint32_t value)
{
    // Shifts of 0, 8, 16 and 24 put the lowest byte first: 0x00000102 goes out as 02 01 00 00.
    for (int shift = 0; shift < 32; shift += 8)
        bytes.append(char((value >> shift) & 0xff));
}

} // namespace

QByteArray pinCommand(std::uint8_t command, std::uint32_t mask, std::uint32_t value)
{
    QByteArray bytes(1, char(command));
    appendLittleEndian(bytes, mask);
    appendLittleEndian(bytes, value);
    return bytes;
}

QByteArray pinReply(std::uint8_t command, std::uint32_t value)
{
    QByteArray bytes(1, char(command));
    appendLittleEndian(bytes, value);
    return bytes;
}

dspProgMode::dspProgMode(QObject *parent) : QObject(parent)
{
}

dspProgMode::~dspProgMode()
{
    socket.abort();
}

void dspProgMode::setPorts(std::uint16_t pinControlPort, std::uint16_t tunnelPort)
{
    m_pinControlPort = pinControlPort;
    m_tunnelPort = tunnelPort;
}

void dspProgMode::disconnectSocket()
{
    closeStageSocket(socket, m_timings.closeMs);
}

bool dspProgMode::setState(int state, const QString &ipAddress)
{
    // Kept for loadBootloader, which takes no address of its own. It is stored before the state is
    // checked, so a refused state changes it too.
    this->ipAddress = ipAddress;
    static constexpr std::array<std::uint32_t, 3> targets
        = {wire::dspPinsNormal, wire::dspPinsCommunicationBoot, wire::dspPinsControlBoot};
    if (state < 0 || state >= int(targets.size())) {
        emit signalError(QStringLiteral("ERROR: Unknown DSP state %1!").arg(state));
        return false;
    }
    return runPinSequence(targets[size_t(state)]);
}

// The steps go strictly in turns, one command and then its answer, so an answer can be matched to
// its command. A connection made on the third attempt has given three progress steps, and each
// correct answer adds one.
bool dspProgMode::runPinSequence(std::uint32_t target)
{
    bool connected = false;
    for (int attempt = 0; attempt < m_timings.pinConnectAttempts && !connected; ++attempt) {
        emit signalIncreaseProgressBar();
        connected = connectStageSocket(socket, ipAddress, m_pinControlPort, m_timings.pinConnectMs);
    }
    if (!connected) {
        socket.abort();
        emit signalError(QStringLiteral("ERROR: Connection to port %1 failed!").arg(m_pinControlPort));
        return false;
    }

    struct Step {
        std::uint8_t command;
        std::uint32_t value;
    };
    // Outputs, active high, all low (both DSPs in reset), the target.
    const std::array<Step, 4> steps
        = {Step {wire::pinCommandSetDirections, wire::dspPinMask}, Step {wire::pinCommandSetActiveLevels, 0},
           Step {wire::pinCommandSetStates, wire::dspPinsReset}, Step {wire::pinCommandSetStates, target}};
    bool ok = true;
    for (const Step &step : steps) {
        firmwarePause(m_timings.pinCommandPauseMs);
        writeAllBytes(socket, pinCommand(step.command, wire::dspPinMask, step.value), m_timings.writtenMs);
        // The five bytes may arrive in pieces; the wait for them is bounded as a whole.
        QElapsedTimer clock;
        clock.start();
        while (socket.bytesAvailable() < wire::pinReplySize) {
            const qint64 left = m_timings.pinReplyMs - clock.elapsed();
            if (left <= 0 || !socket.waitForReadyRead(int(left)))
                break;
        }
        // The whole buffer must equal the five expected bytes, so a short, longer or different
        // answer fails alike, and so does a command that could not be written. Taking everything
        // also keeps bytes already received out of the next comparison.
        if (socket.readAll() != pinReply(step.command, step.value)) {
            ok = false;
            emit signalError(QStringLiteral("ERROR: GPIO not configured correctly!"));
            continue;
        }
        emit signalIncreaseProgressBar();
    }
    disconnectSocket();
    return ok;
}

bool dspProgMode::loadBootloader()
{
    bool connected = false;
    for (int attempt = 0; attempt < m_timings.bootConnectAttempts && !connected; ++attempt) {
        connected = connectStageSocket(socket, ipAddress, m_tunnelPort, m_timings.bootConnectMs);
        emit signalIncreaseProgressBar();
    }
    if (!connected) {
        socket.abort();
        emit signalError(QStringLiteral("ERROR: Connection to port %1 failed!").arg(m_tunnelPort));
        return false;
    }
    firmwarePause(m_timings.bootSettlePauseMs);
    emit signalIncreaseProgressBar();

    const QByteArray autobaud(1, wire::autobaudByte);
    writeAllBytes(socket, autobaud, m_timings.writtenMs);
    socket.waitForReadyRead(m_timings.autobaudReplyMs);
    if (socket.readAll() != autobaud) {
        disconnectSocket();
        emit signalError(QStringLiteral("ERROR: autobaud failed!"));
        return false;
    }

    emit signalIncreaseProgressBar();
    if (m_bootImage.isEmpty()) {
        disconnectSocket();
        emit signalError(QStringLiteral("ERROR: Bootloader File not found!"));
        return false;
    }
    emit signalIncreaseProgressBar();
    if (!writeAllBytes(socket, m_bootImage, m_timings.writtenMs)) {
        disconnectSocket();
        emit signalError(QStringLiteral("ERROR: Bootloader could not be sent!"));
        return false;
    }
    socket.waitForReadyRead(m_timings.bootFirstOutputMs);
    drainReplies(m_timings.drainSeconds);
    disconnectSocket();
    return true;
}

// Each arrival restarts the full quiet time, 5 * 1000 ms by default. The overall limit is looked
// at only after data has come, so steady output can hold this for up to about 65 s, the 60 s limit
// plus one last wait.
void dspProgMode::drainReplies(int seconds)
{
    int steps = 0;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (steps < drainProgressSteps) {
            emit signalIncreaseProgressBar();
            ++steps;
        }
        if (!socket.waitForReadyRead(seconds * m_timings.drainSecondMs))
            return;
        socket.readAll();
        if (clock.elapsed() >= m_timings.drainLimitMs)
            return;
    }
}
