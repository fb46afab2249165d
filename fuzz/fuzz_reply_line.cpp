// Reply lines from devices: the first byte chooses the line bound, the rest is the received data.

#include "net/ReplyReader.h"

#include <QByteArray>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const qsizetype maxLineBytes = qsizetype(data[0]) + 1;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const LineSplit split = splitFirstLine(bytes, maxLineBytes);

    const qsizetype cr = bytes.indexOf('\r');
    if (split.line) {
        const QByteArray &line = *split.line;
        // The line is a prefix ending at the first CR (or its LF), within the bound.
        if (line + split.rest != bytes || split.tooLong)
            __builtin_trap();
        if (line.indexOf('\r') != cr || cr >= maxLineBytes)
            __builtin_trap();
        if (!(line.endsWith('\r') || line.endsWith("\r\n")) || line.size() > maxLineBytes + 1)
            __builtin_trap();
    } else {
        if (split.rest != bytes)
            __builtin_trap();
        if (cr >= 0 && cr < maxLineBytes)
            __builtin_trap();
        if (split.tooLong != (cr >= maxLineBytes || bytes.size() >= maxLineBytes))
            __builtin_trap();
    }
    return 0;
}
