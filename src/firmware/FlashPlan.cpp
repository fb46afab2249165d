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

int hexValue(char c)
{
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// Bytes of the address field by record type: S0 header, S1 to S3 data, S5 and S6 counts, S7 to S9
// start addresses. S4 is no record type.
int recordAddressBytes(char type)
{
    switch (type) {
    case '0':
    case '1':
    case '5':
    case '9':
        return 2;
    case '2':
    case '6':
    case '8':
        return 3;
    case '3':
    case '7':
        return 4;
    default:
        return 0;
    }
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

FlashRecord checkFlashRecord(const QByteArray &line)
{
    using Problem = FlashPlan::Problem;
    if (!line.endsWith('\n'))
        return {Problem::NoLineEnd};
    QByteArrayView body = QByteArrayView(line).chopped(1);
    if (body.endsWith('\r'))
        body.chop(1);
    const int addressBytes = body.size() >= 2 && body.front() == 'S' ? recordAddressBytes(body.at(1)) : 0;
    if (addressBytes == 0)
        return {Problem::NotARecord};
    // The erase plan's own reading of the address first, so that a record whose address cannot
    // be read says so.
    const qint64 first = flashSectorOf(line);
    if (first == -2)
        return {Problem::BadAddress};

    const QByteArrayView digits = body.sliced(2);
    if (digits.size() % 2 != 0)
        return {Problem::NotARecord};
    QByteArray bytes;
    bytes.reserve(digits.size() / 2);
    for (qsizetype i = 0; i < digits.size(); i += 2) {
        if (!isHexDigit(digits.at(i)) || !isHexDigit(digits.at(i + 1)))
            return {Problem::NotARecord};
        bytes.append(char(hexValue(digits.at(i)) << 4 | hexValue(digits.at(i + 1))));
    }
    // The count covers the address, the data and the checksum.
    if (bytes.isEmpty() || quint8(bytes.at(0)) != bytes.size() - 1 || bytes.size() < addressBytes + 2)
        return {Problem::NotARecord};
    unsigned sum = 0;
    for (qsizetype i = 0; i + 1 < bytes.size(); ++i)
        sum += quint8(bytes.at(i));
    if (quint8(~sum) != quint8(bytes.back()))
        return {Problem::BadChecksum};
    if (first == -1)
        return {};

    quint64 address = 0;
    for (int i = 1; i <= addressBytes; ++i)
        address = address << 8 | quint8(bytes.at(i));
    const qsizetype dataBytes = bytes.size() - addressBytes - 2;
    const quint64 last = address + quint64(qMax<qsizetype>(dataBytes, 1)) - 1;
    return {Problem::None, first, qint64(last / flashSectorBytes)};
}

FlashPlan planFlash(QIODevice &image)
{
    FlashPlan plan;
    const auto refuse = [&plan](FlashPlan::Problem problem) {
        plan.problem = problem;
        plan.problemLine = plan.lines;
        return plan;
    };
    // One byte more than a record may have, so that a longer line shows as such.
    constexpr qint64 readLimit = flashMaxLineBytes + 1;
    qint64 bytesRead = 0;
    while (!image.atEnd()) {
        QByteArray line = image.readLine(readLimit + 1);
        if (line.isEmpty())
            break; // a read error ends the image like its end
        ++plan.lines;
        bytesRead += line.size();
        if (bytesRead > flashMaxImageBytes)
            return refuse(FlashPlan::Problem::TooLarge);
        if (line.size() > flashMaxLineBytes)
            return refuse(FlashPlan::Problem::LineTooLong);
        const FlashRecord record = checkFlashRecord(line);
        if (record.problem != FlashPlan::Problem::None)
            return refuse(record.problem);
        if (record.firstSector < 0)
            continue;
        if (record.lastSector >= flashSectorLimit)
            return refuse(FlashPlan::Problem::BeyondSectorLimit);
        for (const qint64 sector : {record.firstSector, record.lastSector}) {
            if (!plan.sectors.contains(int(sector)))
                plan.sectors.append(int(sector));
        }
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
    case FlashPlan::Problem::NotARecord:
        return QStringLiteral("ERROR: line %1 of the image is not an S-record: not a valid image, nothing erased!")
            .arg(plan.problemLine);
    case FlashPlan::Problem::BadChecksum:
        return QStringLiteral("ERROR: line %1 of the image has a wrong checksum: not a valid image, nothing erased!")
            .arg(plan.problemLine);
    case FlashPlan::Problem::NoLineEnd:
        return QStringLiteral("ERROR: line %1 of the image has no line end: not a valid image, nothing erased!")
            .arg(plan.problemLine);
    case FlashPlan::Problem::TooLarge:
        return QStringLiteral("ERROR: the image is larger than %1 MiB: not a valid image, nothing erased!")
            .arg(flashMaxImageBytes / (1024 * 1024));
    case FlashPlan::Problem::BeyondSectorLimit:
        return QStringLiteral("ERROR: line %1 of the image lies beyond the first 8 MiB of flash, which cannot be "
                              "erased: nothing erased!")
            .arg(plan.problemLine);
    }
    return QString();
}
