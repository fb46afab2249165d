#pragma once

// Blocking socket steps shared by the serial-bridge stages, which run on the firmware worker's
// thread: connect with a bounded wait, write and wait until every byte has left (a single
// waitForBytesWritten may return after part of a large write), and close after the last byte.
// The sockets bypass desktop proxies: the bridge is always on the local network.

#include <QByteArrayView>
#include <QString>

#include <cstdint>

class QTcpSocket;

// Connects `socket` to `address`:`port` (read-write, either IP protocol) and waits up to
// `timeoutMs`. True when connected.
bool connectStageSocket(QTcpSocket &socket, const QString &address, std::uint16_t port, int timeoutMs);

// Writes `bytes`, flushes and waits up to `timeoutMs` in all until none is left to write. False
// when the socket is not connected or the bytes did not leave in time.
bool writeAllBytes(QTcpSocket &socket, QByteArrayView bytes, int timeoutMs);

// Disconnects once the pending bytes have left, waiting up to `timeoutMs`, and aborts what is
// still open after that. Nothing happens to a socket that is not open.
void closeStageSocket(QTcpSocket &socket, int timeoutMs);
