#include "firmware/VersionProbe.h"

#include "firmware/DeviceExchange.h"
#include "model/PeerServices.h"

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
    const ReplyLine line
        = sendDeviceCommand(socket, QByteArrayView(wire::versionCommand.data(), wire::versionCommand.size()), timings);
    result.reply = QString::fromUtf8(line.line);
    if (line.status == ReplyStatus::TooLong)
        result.error = QStringLiteral("the reply is longer than %1 bytes").arg(timings.replyMaxBytes);
    else if (result.reply.isEmpty())
        result.error = line.status == ReplyStatus::Closed ? QStringLiteral("the device closed the connection")
                                                          : QStringLiteral("no reply");
    socket.abort();
    return result;
}
