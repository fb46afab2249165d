// Beamline flash images: the erase plan from the S-record lines, and the check of every line
// that is sent as it stands once the sectors are erased.

#include "firmware/FlashPlan.h"

#include <QBuffer>
#include <QByteArray>
#include <QSet>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QBuffer image(&bytes);
    if (!image.open(QIODevice::ReadOnly))
        return 0;
    const FlashPlan plan = planFlash(image);

    // Every sector once, each within what the device can erase; at least one line per step.
    QSet<int> seen;
    for (const int sector : plan.sectors) {
        if (sector < 0 || sector >= flashSectorLimit || seen.contains(sector))
            __builtin_trap();
        seen.insert(sector);
    }
    if (plan.progressStep() < 1 || plan.lines < 0)
        __builtin_trap();
    // An image that passes has a line end after its last line: each line is a record the device
    // can take.
    if (plan.ok() && !bytes.isEmpty() && !bytes.endsWith('\n'))
        __builtin_trap();
    if (!plan.ok() && (plan.problemLine < 1 || plan.problemLine > plan.lines || flashPlanProblemText(plan).isEmpty()))
        __builtin_trap();
    return 0;
}
