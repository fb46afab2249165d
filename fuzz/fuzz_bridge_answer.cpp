// Bridge answers: any datagram on a socket that sent the bridge query.

#include "discovery/AnswerParser.h"

#include <QByteArray>
#include <QHostAddress>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    static const QHostAddress sender(QStringLiteral("10.0.0.9"));
    const auto device = bridgeRecordFromAnswer(bytes, sender);
    if (device.has_value() != (size >= 30))
        __builtin_trap();
    if (device && device->mac.size() != 17)
        __builtin_trap();
    return 0;
}
