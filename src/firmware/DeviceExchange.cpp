#include "firmware/DeviceExchange.h"

#include "model/VisibleText.h"
#include "netconfig/ChangeNetworkConfiguration.h"

#include <QDeadlineTimer>
#include <QTcpSocket>

QHostAddress literalDeviceAddress(const QString &text, QString *error)
{
    const std::optional<std::uint32_t> ipv4 = ipv4FromText(text);
    if (!ipv4) {
        if (error)
            *error = QStringLiteral("\"%1\" is not an IPv4 address").arg(visibleText(text));
        return QHostAddress();
    }
    return QHostAddress(*ipv4);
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
    const QDeadlineTimer total(qMax(0, totalMs));
    const auto remaining = [&total] { return int(qMax<qint64>(0, total.remainingTime())); };
    ReplyLimits start;
    start.waitMs = waitMs;
    start.maxWaits = 1;
    start.stopOnQuiet = true;
    start.maxLineBytes = timings.replyMaxBytes;
    for (int wait = 0; wait < maxWaits; ++wait) {
        start.totalMs = qMin(waitMs, remaining());
        ReplyLine reply = reader.readLine(start);
        if (reply.complete() || reply.status == ReplyStatus::TooLong)
            return reply;
        if (!reply.line.isEmpty()) {
            // The start of an answer: the rest, however late it comes, up to the CR. A pause in
            // the middle is no end (a link or a device may stall between two writes), so only the
            // exchange's bound, or the device closing, ends it without one.
            ReplyLimits rest;
            rest.waitMs = remaining();
            // A wait that ends brings at least a byte, so the length bound comes first.
            rest.maxWaits = int(qMin<qsizetype>(timings.replyMaxBytes, 1 << 20)) + 1;
            rest.stopOnQuiet = false;
            rest.totalMs = remaining();
            rest.maxLineBytes = qMax<qsizetype>(1, timings.replyMaxBytes - reply.line.size());
            ReplyLine tail = reader.readLine(rest);
            if (tail.status == ReplyStatus::TooLong)
                return tail;
            if (!tail.complete() && endedWithoutCr)
                *endedWithoutCr = true;
            return {reply.line + tail.line, tail.status};
        }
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
