/*
 * Reads a flash image line by line and collects the sectors to erase, stopping at the first line
 * that cannot be accepted. flashSectorOf classifies each line, with negative results for lines
 * that give no sector; planFlash turns those into a skip or a recorded problem, which
 * flashPlanProblemText words for the log. A refused plan keeps the sectors found so far, so
 * callers must test ok() before using them.
 */
#include "firmware/FlashPlan.h"

#include <QIODevice>

namespace {

int addressDigits(char type)
{
    switch (type) {
    case '1':
        return 4;
    case '2':
        return 6;
    case '3':
        return 8;
    default:
        return 0;
    }
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

} // namespace

qint64 flashSectorOf(const QByteArray &line)
{
    if (line.size() < 2)
        return -1;
    const int digits = addressDigits(line.at(1));
    if (digits == 0)
        return -1;
    constexpr int addressStart = 4;
    // Type '2' needs 4 + 6 = 10 bytes, for example.
    if (line.size() < addressStart + digits)
        return -2;
    const QByteArray text = line.mid(addressStart, digits);
    // Checked digit by digit because toULongLong alone would also accept forms such as a "0x"
    // prefix or surrounding spaces.
    for (const char c : text) {
        if (!isHexDigit(c))
            return -2;
    }
    bool ok = false;
    const quint64 address = text.toULongLong(&ok, 16);
    if (!ok)
        return -2;
    // Address 012345 (hexadecimal) gives sector 1, and 800000 gives 128, the first one refused.
    return qint64(address / flashSectorBytes);
}

FlashPlan planFlash(QIODevice &image)
{
    FlashPlan plan;
    // One byte more than a record may have, so that a longer line shows as such.
    constexpr qint64 readLimit = flashMaxLineBytes + 1;
    while (!image.atEnd()) {
        // The bound keeps a file without line ends from being loaded whole.
        QByteArray line = image.readLine(readLimit + 1);
        if (line.isEmpty())
            break; // a read error ends the image like its end
        ++plan.lines;
        if (line.size() > flashMaxLineBytes) {
            plan.problem = FlashPlan::Problem::LineTooLong;
            plan.problemLine = plan.lines;
            return plan;
        }
        const qint64 sector = flashSectorOf(line);
        // Already counted in plan.lines, because such a record is still sent and counts towards
        // progress.
        if (sector == -1)
            continue;
        if (sector == -2 || sector >= flashSectorLimit) {
            plan.problem = sector == -2 ? FlashPlan::Problem::BadAddress : FlashPlan::Problem::BeyondSectorLimit;
            plan.problemLine = plan.lines;
            return plan;
        }
        // The limit test above keeps the list to at most 128 entries, so a linear search is
        // enough.
        if (!plan.sectors.contains(int(sector)))
            plan.sectors.append(int(sector));
    }
    return plan;
}

QString flashPlanProblemText(const FlashPlan &plan)
{
    switch (plan.problem) {
    case FlashPlan::Problem::None:
        break;
    case FlashPlan::Problem::LineTooLong:
        return QStringLiteral("ERROR: line %1 of the image is longer than %2 bytes: not a valid image, nothing erased!")
            .arg(plan.problemLine)
            .arg(flashMaxLineBytes);
    case FlashPlan::Problem::BadAddress:
        return QStringLiteral("ERROR: line %1 of the image has no valid address: not a valid image, nothing erased!")
            .arg(plan.problemLine);
    case FlashPlan::Problem::BeyondSectorLimit:
        return QStringLiteral("ERROR: line %1 of the image lies beyond the first 8 MiB of flash, which cannot be "
                              "erased: nothing erased!")
            .arg(plan.problemLine);
    }
    return QString();
}
