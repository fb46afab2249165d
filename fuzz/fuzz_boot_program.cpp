// DSP boot program files: the boot-table shape and the stand-in marker.

#include "firmware/serialbridge/BootProgram.h"

#include <QByteArray>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    // A table ends with its zero size word and has whole words only.
    if (isBootTable(bytes) && (bytes.size() % 2 != 0 || bytes.size() < 24 || bytes.back() != 0))
        __builtin_trap();
    (void)isStandInBootProgram(bytes);
    return 0;
}
