#pragma once

// One answer of an instrument on a TCP connection, the way every firmware procedure reads it: the
// start of the answer within `maxWaits` waits of `waitMs` (and `totalMs` in all), the rest up to
// its CR; an answer that stops without its CR counts as complete once the line has been quiet for
// the timings' reply tail. Blocks the calling thread; every wait is bounded by the timings.

#include "firmware/FirmwareTimings.h"
#include "net/ReplyReader.h"

#include <QByteArrayView>

class QTcpSocket;

// `endedWithoutCr`, when given, is set when the answer ended by the quiet pause instead of a CR.
ReplyLine readDeviceAnswer(QTcpSocket &socket, ReplyReader &reader, const FirmwareTimings &timings, int waitMs,
                           int maxWaits, int totalMs, bool *endedWithoutCr = nullptr);

// Sends `command` as a fresh exchange and reads its answer within the command bounds. Bytes that
// were waiting before it, or follow the answer's CR, belong to no reply and are dropped. An empty
// line with status Closed on a connection that is not open.
ReplyLine sendDeviceCommand(QTcpSocket &socket, QByteArrayView command, const FirmwareTimings &timings,
                            bool *endedWithoutCr = nullptr);
