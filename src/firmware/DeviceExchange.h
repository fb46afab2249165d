#pragma once

// One answer of an instrument on a TCP connection, the way every firmware procedure reads it: the
// start of the answer within `maxWaits` waits of `waitMs`, the rest up to its CR, all within
// `totalMs`. An answer is complete at its CR and nowhere else: one that comes in pieces, with
// pauses of any length between them, is read whole, so that no check ever decides on part of it.
// One without a CR is taken as it stands only when the exchange's bound ends or the device
// closes the connection. Blocks the calling thread; every wait is bounded by the timings.

#include "firmware/FirmwareTimings.h"
#include "net/ReplyReader.h"

#include <QByteArrayView>
#include <QHostAddress>
#include <QString>

class QTcpSocket;

// The address a device is reached at: an IPv4 address written as four numbers only, never a name
// (a name would be looked up on the network, and the text comes from a device's answer or from the
// user). Null, with `error` set to "\"<text>\" is not an IPv4 address" (the text escaped as the
// table shows it), for anything else.
QHostAddress literalDeviceAddress(const QString &text, QString *error = nullptr);

// Connects `socket` to `port` of the device at the literal address `ip` within `waitMs`; false,
// with the reason in `error`, when the address is no literal address or the device does not
// answer in time.
bool connectDevice(QTcpSocket &socket, const QString &ip, quint16 port, int waitMs, QString *error = nullptr);

// `endedWithoutCr`, when given, is set when an answer began and its CR did not come before the
// bound ended or the device closed.
ReplyLine readDeviceAnswer(QTcpSocket &socket, ReplyReader &reader, const FirmwareTimings &timings, int waitMs,
                           int maxWaits, int totalMs, bool *endedWithoutCr = nullptr);

// Sends `command` as a fresh exchange and reads its answer within the command bounds. Bytes that
// were waiting before it, or follow the answer's CR, belong to no reply and are dropped. An empty
// line with status Closed on a connection that is not open.
ReplyLine sendDeviceCommand(QTcpSocket &socket, QByteArrayView command, const FirmwareTimings &timings,
                            bool *endedWithoutCr = nullptr);
