#pragma once

// A DSP firmware file checked as a whole before anything on the bridge changes: the serial-bridge
// path sets the bridge's channel to the boot loader's rate, puts a DSP into its boot program and
// erases its flash before it writes a single word, so an image that cannot be written whole must
// be refused before the first of those steps. An image is refused when it does not parse, holds
// no data, has a segment that starts outside the programmable range, or has records that cover
// the same words (they would be programmed twice, or one of them silently dropped). A record that
// repeats the one before it byte for byte is harmless: the merge leaves it out.

#include "firmware/serialbridge/ParseHex.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Larger files are no DSP image: the programmable range holds about 136 KiB of data, a few
// hundred KiB of HEX text.
inline constexpr qint64 maxDspImageFileBytes = 16 * 1024 * 1024;

// The log line that says why the parsed image cannot be programmed; empty when it can.
QString dspImageProblem(const ParseHex &parser);

// The whole text of `fileName`, read once, so that what is checked is what is programmed;
// nothing, with the log line in `error`, when it does not open or is too large.
std::optional<QByteArray> readDspImageFile(const QString &fileName, QString *error);
// Reads, parses and checks `fileName`: its text when it can be programmed, otherwise nothing
// with the log line in `error`.
std::optional<QByteArray> checkedDspImageFile(const QString &fileName, QString *error);
