// What a power supply answers during an update: command replies (status word, DC-link fields) and
// install report chunks (progress tokens, the final answer).

#include "firmware/DeviceReplies.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    if (const auto status = statusWord(text))
        (void)moduleIsOn(*status);
    for (int field = 0; field < 4; ++field) {
        if (const auto value = replyField(text, field)) {
            if (const auto volts = readVolts(*value))
                (void)formatVolts(*volts);
        }
    }

    // The target only rises, and never past a percentage.
    const int target = raiseProgressTarget(text, 50);
    if (target < 50 || target > 100)
        __builtin_trap();
    const QString stripped = withoutProgressTokens(text);
    if (hasProgressToken(stripped) && stripped.size() >= text.size())
        __builtin_trap();
    if (!hasProgressToken(text) && stripped != text)
        __builtin_trap();
    (void)refusalReason(text);
    return 0;
}
