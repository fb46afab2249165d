/*
 * Every step blocks on the socket's own wait functions, so a caller needs no event loop and gets a
 * plain result.
 */
#include "firmware/serialbridge/StageSocket.h"

#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QTcpSocket>

bool connectStageSocket(QTcpSocket &socket, const QString &address, std::uint16_t port, int timeoutMs)
{
    // Drops an earlier attempt first, since connectToHost refuses a socket that is still
    // connecting or connected.
    socket.abort();
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(address, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    return socket.waitForConnected(timeoutMs);
}

bool writeAllBytes(QTcpSocket &socket, QByteArrayView bytes, int timeoutMs)
{
    if (socket.state() != QAbstractSocket::ConnectedState)
        return false;
    if (socket.write(bytes.data(), bytes.size()) != bytes.size())
        return false;
    socket.flush();
    QElapsedTimer clock;
    clock.start();
    while (socket.bytesToWrite() > 0) {
        const qint64 left = timeoutMs - clock.elapsed();
        // Each wait gets only the rest of the budget: of 30000 ms with 12000 gone, at most 18000.
        if (left <= 0 || !socket.waitForBytesWritten(int(left)))
            return socket.bytesToWrite() == 0;
    }
    return true;
}

void closeStageSocket(QTcpSocket &socket, int timeoutMs)
{
    if (socket.state() == QAbstractSocket::UnconnectedState)
        return;
    socket.disconnectFromHost();
    if (socket.state() != QAbstractSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    socket.abort();
}
