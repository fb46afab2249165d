#pragma once

// Turning discovery answers into device records. Instruments answer the device query either with
// a fixed binary layout ("Quarnix Dev:") or with a JSON object ("Quarnix MS2:"); bridge modules
// answer the bridge query with a datagram that carries their MAC address. All functions here are
// pure: they depend only on their input and on the built-in catalogue, never fail on any input,
// and look at no more than the first 2048 bytes of an answer.

#include "model/Device.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <optional>

enum class AnswerForm { Binary, Text, Other };

// The form an answer's first 12 bytes select; anything else (the host's own query among them) is
// ignored by the scan.
AnswerForm answerForm(const QByteArray &answer);

// The first 2048 bytes of `answer`, zero-padded to exactly 2048.
QByteArray answerBuffer(const QByteArray &answer);

// The binary layout. Meant for answers that begin with "Quarnix Dev:"; fields that the layout of
// the device's family does not carry read "Unknown" or stay empty.
Device_t parseBinaryAnswer(const QByteArray &answer);

// The JSON form: members named by a field key fill that field, the others go to
// `additionalInfo` in key order. Nothing when `json` is not a JSON document.
std::optional<Device_t> parseTextAnswer(const QString &json);

// The JSON text of an answer received on the listening socket (answers to the broadcast query):
// the buffer as UTF-8 up to the first zero byte, with every "Quarnix MS2:" removed.
QString broadcastAnswerText(const QByteArray &answer);

// The JSON text of an answer received on the unicast socket: the bytes after the 12-byte prefix up
// to the 2048-byte limit, as Latin-1, trailing zero padding included.
QString unicastAnswerText(const QByteArray &answer);

// The MAC text of a binary answer (bytes 14 to 19, as `parseBinaryAnswer` writes it) without
// decoding the rest: enough to tell a repeated answer from a new device.
QString binaryAnswerMac(const QByteArray &answer);

// A record of code "4100" for a bridge module that answered the bridge query, or nothing when
// the answer is shorter than 30 bytes.
std::optional<Device_t> bridgeRecordFromAnswer(const QByteArray &answer, const QHostAddress &sender);

// Complete decoding of one datagram received on the listening or unicast socket, as the scan
// does it: the form is taken from the prefix, the text path from the socket.
enum class AnswerPath { Broadcast, Unicast };
std::optional<Device_t> parseAnswer(const QByteArray &datagram, AnswerPath path);
