// Text discovery answers on both receive paths, and the JSON parser on its own.

#include "discovery/AnswerParser.h"
#include "model/PeerServices.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QByteArray datagram = QByteArray(wire::textAnswerPrefix.data(), wire::textAnswerPrefix.size()) + bytes;
    for (const AnswerPath path : {AnswerPath::Broadcast, AnswerPath::Unicast}) {
        if (const auto device = parseAnswer(datagram, path)) {
            // No more entries than the 2048 bytes could spell.
            if (device->additionalInfo.size() > 2048)
                __builtin_trap();
        }
    }
    (void)parseTextAnswer(QString::fromUtf8(bytes));
    return 0;
}
