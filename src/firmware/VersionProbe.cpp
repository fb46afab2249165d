#include "firmware/VersionProbe.h"

#include "model/PeerServices.h"
#include "net/ReplyReader.h"

#include <QHostAddress>
#include <QTcpSocket>

bool VersionProbeResult::answered() const
{
    return connected && !reply.isEmpty() && !reply.contains(wire::negativeReply);
}

VersionProbeResult probeVersionAt(const QString &ip, std::uint16_t port, const FirmwareTimings &timings)
{
    VersionProbeResult result;
    const QHostAddress address(ip.trimmed());
    if (address.isNull()) {
        result.error = QStringLiteral("\"%1\" is not an IP address").arg(ip);
        return result;
    }
    QTcpSocket socket;
    socket.connectToHost(address, port, QIODevice::ReadWrite);
    if (!socket.waitForConnected(timings.connectMs)) {
        result.error = socket.errorString();
        socket.abort();
        return result;
    }
    result.connected = true;
    ReplyReader reader(socket);
    reader.discardPending();
    socket.write(QByteArray(wire::versionCommand.data(), wire::versionCommand.size()));
    socket.flush();
    // A device that stops without its CR has said all it will once a whole wait brings nothing.
    ReplyLimits limits;
    limits.waitMs = timings.commandWaitMs;
    limits.maxWaits = timings.commandMaxWaits;
    limits.stopOnQuiet = true;
    limits.totalMs = timings.commandTotalMs;
    limits.maxLineBytes = timings.replyMaxBytes;
    const ReplyLine line = reader.readLine(limits);
    result.reply = QString::fromUtf8(line.line);
    if (line.status == ReplyStatus::TooLong)
        result.error = QStringLiteral("the reply is longer than %1 bytes").arg(timings.replyMaxBytes);
    else if (result.reply.isEmpty())
        result.error = line.status == ReplyStatus::Closed ? QStringLiteral("the device closed the connection")
                                                          : QStringLiteral("no reply");
    socket.abort();
    return result;
}
