/*
 * Carries out one command exchange with an instrument over a blocking TCP socket. A connection is
 * opened from a literal address first; each command then gets its own reader, which drops stale
 * input before the bytes are written and collects the answer afterwards. Reading has two phases:
 * single waits until the first bytes arrive, then short waits for the remainder. The socket stays
 * the caller's and remains open between commands.
 */
#include "firmware/DeviceExchange.h"

#include <QDeadlineTimer>
#include <QTcpSocket>

QHostAddress literalDeviceAddress(const QString &text, QString *error)
{
    const QHostAddress address(text.trimmed());
    if (address.isNull() && error)
        *error = QStringLiteral("\"%1\" is not an IP address").arg(text);
    return address;
}

bool connectDevice(QTcpSocket &socket, const QString &ip, quint16 port, int waitMs, QString *error)
{
    const QHostAddress address = literalDeviceAddress(ip, error);
    if (address.isNull())
        return false;
    socket.connectToHost(address, port, QIODevice::ReadWrite);
    if (socket.waitForConnected(waitMs))
        return true;
    if (error)
        *error = socket.errorString();
    // A timed-out attempt may still be connecting; aborting ends it, after its reason has been
    // copied.
    socket.abort();
    return false;
}

ReplyLine readDeviceAnswer(QTcpSocket &socket, ReplyReader &reader, const FirmwareTimings &timings, int waitMs,
                           int maxWaits, int totalMs, bool *endedWithoutCr)
{
    if (socket.state() != QAbstractSocket::ConnectedState)
        return {QByteArray(), ReplyStatus::Closed};
    // Qt takes a negative time as a deadline that never expires, hence the floor of zero.
    const QDeadlineTimer total(qMax(0, totalMs));
    ReplyLimits start;
    start.waitMs = waitMs;
    start.maxWaits = 1;
    start.stopOnQuiet = true;
    start.maxLineBytes = timings.replyMaxBytes;
    for (int wait = 0; wait < maxWaits; ++wait) {
        // The last wait shrinks to what is left: with 300 ms remaining, a 1000 ms wait lasts 300.
        start.totalMs = int(qMin<qint64>(waitMs, total.remainingTime()));
        const ReplyLine reply = reader.readLine(start);
        if (reply.complete() || reply.status == ReplyStatus::TooLong)
            return reply;
        if (!reply.line.isEmpty()) {
            // The start of an answer without its CR yet: the rest comes at once or not at all.
            if (endedWithoutCr)
                *endedWithoutCr = true;
            ReplyLimits rest;
            rest.waitMs = timings.replyTailMs;
            // A 1000 ms wait with a 50 ms tail gives 20 waits; the inner floor prevents division
            // by zero.
            rest.maxWaits = qMax(1, waitMs / qMax(1, timings.replyTailMs));
            rest.stopOnQuiet = true;
            rest.totalMs = waitMs;
            // The first part counts towards the size limit: 100 bytes of 4096 leave 3996.
            rest.maxLineBytes = qMax<qsizetype>(1, timings.replyMaxBytes - reply.line.size());
            const ReplyLine tail = reader.readLine(rest);
            return {reply.line + tail.line, tail.status};
        }
        // An empty, quiet wait falls through to the next turn while time remains.
        if (reply.status == ReplyStatus::Closed || total.hasExpired())
            return reply;
    }
    return {QByteArray(), ReplyStatus::TimedOut};
}

ReplyLine sendDeviceCommand(QTcpSocket &socket, QByteArrayView command, const FirmwareTimings &timings,
                            bool *endedWithoutCr)
{
    if (socket.state() != QAbstractSocket::ConnectedState)
        return {QByteArray(), ReplyStatus::Closed};
    ReplyReader reader(socket);
    reader.discardPending();
    socket.write(command.data(), command.size());
    socket.flush();
    return readDeviceAnswer(socket, reader, timings, timings.commandWaitMs, timings.commandMaxWaits,
                            timings.commandTotalMs, endedWithoutCr);
}
