// Binary discovery answers, as the listening and unicast sockets hand them over.

#include "discovery/AnswerParser.h"

#include <QByteArray>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const Device_t device = parseBinaryAnswer(bytes);
    // Every field is bounded by the 2048-byte buffer it was read from.
    if (device.moduleId.size() > 2048 || device.serialNumber.size() > 2048 || device.firmware.size() > 2048)
        __builtin_trap();
    if (device.code.size() != 4 || device.mac.size() != 17)
        __builtin_trap();
    // The scan tells repeated answers by this MAC alone: it must be the one the record gets.
    if (binaryAnswerMac(bytes) != device.mac)
        __builtin_trap();
    (void)parseAnswer(bytes, AnswerPath::Broadcast);
    (void)parseAnswer(bytes, AnswerPath::Unicast);
    return 0;
}
