/*
 * Makes one connection, sends the version command, and returns the reply together with the reason
 * when it is missing or too long.
 */
#include "firmware/VersionProbe.h"

#include "firmware/DeviceExchange.h"
#include "model/PeerServices.h"

#include <QHostAddress>
#include <QTcpSocket>

bool VersionProbeResult::answered() const
{
    // Looks at the reply alone, not at the error text.
    return connected && !reply.isEmpty() && !reply.contains(wire::negativeReply);
}

VersionProbeResult probeVersionAt(const QString &ip, std::uint16_t port, const FirmwareTimings &timings)
{
    VersionProbeResult result;
    QTcpSocket socket;
    if (!connectDevice(socket, ip, port, timings.connectMs, &result.error))
        return result;
    result.connected = true;
    const ReplyLine line
        = sendDeviceCommand(socket, QByteArrayView(wire::versionCommand.data(), wire::versionCommand.size()), timings);
    result.reply = QString::fromUtf8(line.line);
    // Length is tested first, so an oversized reply is reported as such even if no text came back
    // with it.
    if (line.status == ReplyStatus::TooLong)
        result.error = QStringLiteral("the reply is longer than %1 bytes").arg(timings.replyMaxBytes);
    else if (result.reply.isEmpty())
        result.error = line.status == ReplyStatus::Closed ? QStringLiteral("the device closed the connection")
                                                          : QStringLiteral("no reply");
    // Drops the connection at once, without a closing wait.
    socket.abort();
    return result;
}
