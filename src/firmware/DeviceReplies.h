#pragma once

// Readings of what a power supply answers during a firmware update: the status word of "MST",
// the DC-link voltage and its limit from "MRP" and "MRG:83", and the install report that the
// update port sends while the device writes its new image ("$:" progress tokens, then a line
// with "#ACK" or "#NAK:" and a reason). All of it is outside input: every reading either gives
// a value or says that there is none, and none of them fails on any bytes.

#include <QString>

#include <optional>

// The number after "#MST:": every "#MST:" and every CR LF removed, the rest read as an unsigned
// 32-bit hexadecimal number. Nothing when that does not read.
std::optional<quint32> statusWord(const QString &reply);

// Bit 0 of the status word: the output module is on.
inline bool moduleIsOn(quint32 status)
{
    return (status & 1u) != 0;
}

// Field `index` (from 0) of a reply split at ":", with every CR LF removed; nothing when the
// reply has no such field.
std::optional<QString> replyField(const QString &reply, int index);

// A decimal number of volts, single precision; nothing when the text does not read.
std::optional<float> readVolts(const QString &text);

// Volts as the log shows them: the general format with at most 6 significant digits.
QString formatVolts(float volts);

// The install report's progress target after `chunk`: the highest value of the chunk's "$:"
// tokens when it exceeds `target` (at most 100), else `target`. A token whose text is not a
// decimal number that fits an int counts as 0.
int raiseProgressTarget(const QString &chunk, int target);

// True when `chunk` holds a progress token.
bool hasProgressToken(const QString &chunk);

// `chunk` without its progress tokens.
QString withoutProgressTokens(const QString &chunk);

// The reason of a refused update: the final chunk with every "#NAK:" removed.
QString refusalReason(const QString &finalChunk);
