#include "firmware/serialbridge/SendFirmware.h"

#include "firmware/Pause.h"
#include "firmware/serialbridge/DspImage.h"
#include "firmware/serialbridge/StageSocket.h"

#include <QElapsedTimer>
#include <QTcpSocket>

#include <algorithm>

namespace {

// Data packets between two progress steps.
constexpr int packetsPerProgressStep = 50;
constexpr qsizetype segmentBytes = qsizetype(wire::flashSegmentWords) * 2;
// A reply longer than this is not an answer of the boot program.
constexpr qsizetype maxReplyBytes = 4096;

} // namespace

// The frame adds five bytes to the payload: start, mark, command and length before it, a mark
// after it. The length is a single byte, hence the limit of 255. The one-byte erase payload makes
// a packet of six bytes.
QByteArray flashPacket(std::uint8_t command, QByteArrayView payload)
{
    Q_ASSERT(payload.size() <= 0xff);
    QByteArray packet;
    packet.reserve(payload.size() + 5);
    packet.append(char(wire::flashFrameStart));
    packet.append(char(wire::flashFrameMark));
    packet.append(char(command));
    packet.append(char(payload.size()));
    packet.append(payload);
    packet.append(char(wire::flashFrameMark));
    return packet;
}

QByteArray flashAddressPacket(std::uint32_t wordAddress)
{
    // High byte first: 0x00081234 is sent as 00 08 12 34.
    const char address[4]
        = {char(wordAddress >> 24), char(wordAddress >> 16), char(wordAddress >> 8), char(wordAddress)};
    return flashPacket(wire::flashCommandAddress, QByteArrayView(address, 4));
}

SendFirmware::SendFirmware(QObject *parent) : QObject(parent)
{
}

SendFirmware::~SendFirmware() = default;

bool SendFirmware::fail(const QString &message)
{
    m_failed = true;
    emit signalErrorDetected(message);
    return false;
}

// Reports the loss once per run, however many callers find it, and returns false so that
// sendPacket() can pass it on.
bool SendFirmware::connectionLost()
{
    if (!m_connectionLost) {
        m_connectionLost = true;
        fail(QStringLiteral("ERROR: Connection lost while writing the memory!"));
    }
    return false;
}

bool SendFirmware::programFirmware(const QString &fileName, const QString &ipAddress)
{
    m_failed = false;
    m_connectionLost = false;
    emit signalIncreaseProgressBar();
    QString error;
    const std::optional<QByteArray> text = readDspImageFile(fileName, &error);
    if (!text) {
        emit signalIncreaseProgressBar();
        return fail(error);
    }
    return programText(*text, ipAddress);
}

bool SendFirmware::programImage(const QByteArray &hexText, const QString &ipAddress)
{
    m_failed = false;
    m_connectionLost = false;
    emit signalIncreaseProgressBar();
    return programText(hexText, ipAddress);
}

bool SendFirmware::programText(const QByteArray &hexText, const QString &ipAddress)
{
    hexParser = std::make_unique<ParseHex>();
    const int loaded = hexParser->loadHexData(hexText);
    emit signalIncreaseProgressBar();
    if (loaded != 0)
        return fail(QStringLiteral("ERROR: Parsing Failed!"));
    // Everything that would stop the writing is looked at before the erase.
    const QString problem = dspImageProblem(*hexParser);
    if (!problem.isEmpty())
        return fail(problem);

    QTcpSocket connection;
    if (!connectStageSocket(connection, ipAddress, m_tunnelPort, m_timings.flashConnectMs)) {
        connection.abort();
        return fail(QStringLiteral("ERROR: Connection Failed!!"));
    }
    firmwarePause(m_timings.flashSettlePauseMs);
    const QString reply = eraseFlash(wire::flashEraseSelector, connection);
    if (reply != wire::bootProgramAck) {
        closeStageSocket(connection, m_timings.closeMs);
        return fail(QStringLiteral("ERROR: Flash Erase failed!"));
    }
    emit signalPrintMessage(QStringLiteral("Memory erased!"));
    writeMemory(connection);
    return !m_failed;
}

QString SendFirmware::eraseFlash(std::uint8_t selector, QTcpSocket &connection)
{
    emit signalIncreaseProgressBar();
    emit signalPrintMessage(QStringLiteral("Send Erase Packet..."));
    const char payload = char(selector);
    writeAllBytes(connection, flashPacket(wire::flashCommandErase, QByteArrayView(&payload, 1)), m_timings.writtenMs);
    emit signalPrintMessage(QStringLiteral("Erase Timeout 20s"));
    return readReply(m_timings.eraseReplyFactor, connection);
}

// Collects bytes until the peer stays quiet for factor * replyStepMs, the total limit has passed
// or too much has come. The limit is checked between waits, so the last wait can run past it.
QString SendFirmware::readReply(int factor, QTcpSocket &connection)
{
    QElapsedTimer clock;
    clock.start();
    connection.waitForReadyRead(m_timings.replyFirstMs);
    // An answer that came whole within the first wait is the answer, not nothing.
    QByteArray collected = connection.readAll();
    while (collected.size() <= maxReplyBytes && clock.elapsed() < m_timings.replyLimitMs) {
        if (!connection.waitForReadyRead(factor * m_timings.replyStepMs))
            break;
        collected += connection.readAll();
    }
    return QString::fromUtf8(collected);
}

bool SendFirmware::writeMemory(QTcpSocket &connection)
{
    emit signalPrintMessage(QStringLiteral("Write memory..."));
    const memoryBlocks_t memory = hexParser ? hexParser->memoryBlocks() : memoryBlocks_t();
    bool ok = true;
    for (qsizetype i = 0; i < memory.blocks.size() && !m_connectionLost; ++i) {
        if (!writeBlock(memory.startAddresses.at(i), memory.blocks.at(i), connection))
            ok = false;
    }
    // The peer may have gone during the last pause: look once more before reporting success.
    if (!m_connectionLost && !memory.blocks.isEmpty()) {
        // A wait of zero lets the socket process a pending close, so that state() is current.
        connection.waitForReadyRead(0);
        if (connection.state() != QAbstractSocket::ConnectedState)
            connectionLost();
    }
    if (m_connectionLost) {
        connection.abort();
        return false;
    }
    emit signalPrintMessage(QStringLiteral("Writing completed!"));
    closeStageSocket(connection, m_timings.closeMs);
    return ok;
}

bool SendFirmware::sendPacket(const QByteArray &packet, QTcpSocket &connection)
{
    return writeAllBytes(connection, packet, m_timings.writtenMs) || connectionLost();
}

bool SendFirmware::writeBlock(std::uint32_t startAddress, const QByteArray &data, QTcpSocket &connection)
{
    int counter = 0;
    qsizetype position = 0;
    std::uint32_t segment = startAddress;
    while (position < data.size()) {
        // Checked for each segment, since a block that starts inside the range can run past its
        // end.
        if (segment < wire::flashFirstSegmentAddress || segment > wire::flashLastSegmentAddress)
            return fail(QStringLiteral("ERROR: address are outside the programmable address range"));
        if (!sendPacket(flashAddressPacket(segment), connection))
            return false;
        const qsizetype segmentEnd = std::min(position + segmentBytes, data.size());
        while (position < segmentEnd) {
            const qsizetype length = std::min<qsizetype>(wire::flashMaxDataPayload, segmentEnd - position);
            // The counter starts at zero for each block: the first step comes with its 52nd
            // packet, and a shorter block gives none.
            if (counter > packetsPerProgressStep) {
                emit signalIncreaseProgressBar();
                counter = 1;
            } else {
                ++counter;
            }
            if (!sendPacket(flashPacket(wire::flashCommandData, QByteArrayView(data).sliced(position, length)),
                            connection))
                return false;
            position += length;
        }
        if (!sendPacket(flashPacket(wire::flashCommandProgram, {}), connection))
            return false;
        // No reply is read after a program packet, so this pause is all that separates it from the
        // next segment's address.
        firmwarePause(m_timings.segmentPauseMs);
        segment += wire::flashSegmentWords;
    }
    return true;
}
