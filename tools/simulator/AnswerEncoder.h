#pragma once

// The bytes that a simulated instrument or bridge module sends. Written from the instruments'
// side, independently of the host's answer parser, so that a fault in one shows against the other.

#include "simulator/SimulatorConfig.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace sim {

// A binary answer is this long: the fixed layout ends at byte 247.
inline constexpr int binaryAnswerSize = 248;
// Bytes 44 to 247 of a power supply's answer hold its text block.
inline constexpr int textBlockOffset = 44;
inline constexpr int textBlockSize = 204;
// Bridge answers are this long; the MAC is the last six bytes.
inline constexpr int bridgeAnswerSize = 30;
// What an oversized answer is padded to.
inline constexpr int oversizeAnswerSize = 3000;

std::optional<QByteArray> macBytes(const QString &mac);
std::optional<QByteArray> codeBytes(const QString &code);
// "a.b.c.d", each 0 to 255.
std::optional<QByteArray> firmwareBytes(const QString &firmware);
// Bytes 48 to 51 for `layout`; nothing when the serial number cannot be expressed.
std::optional<QByteArray> serialNumberBytes(const InstrumentConfig &instrument, Layout layout);

// The well-formed answer to "Quarnix Dev?" (binary or text form), before any fault.
QByteArray instrumentAnswer(const InstrumentConfig &instrument);
// The well-formed answer to the bridge query.
QByteArray bridgeAnswer(const BridgeConfig &bridge);

QByteArray malformedInstrumentAnswer(const InstrumentConfig &instrument, Malformation malformation);
QByteArray malformedBridgeAnswer(const BridgeConfig &bridge, Malformation malformation);

// The TCP reply lines of a bridge's instrument, CR LF included; empty: no reply.
QByteArray bridgeVersionReply(const BridgeConfig &bridge);
QByteArray bridgeSerialReply(const BridgeConfig &bridge);

} // namespace sim
