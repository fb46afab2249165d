#include "firmware/serialbridge/DspImage.h"

#include "model/PeerServices.h"

#include <QFile>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 segmentBytes = qint64(wire::flashSegmentWords) * 2;

QString wordAddress(qint64 address)
{
    return u"0x"_s + QString::number(address, 16).toUpper().rightJustified(6, u'0');
}

QString outOfRange(qint64 segment)
{
    return u"ERROR: address are outside the programmable address range (a segment at word address %1), "
           "the flash was not erased!"_s.arg(wordAddress(segment));
}

QString overlap(qint64 address)
{
    return u"ERROR: records of the firmware file overlap at word address %1, the flash was not erased!"_s.arg(
        wordAddress(address));
}

// Words a block covers: an odd last byte still lands in a word of its own.
qint64 wordsOf(const QByteArray &block)
{
    return (qint64(block.size()) + 1) / 2;
}

} // namespace

QString dspImageProblem(const ParseHex &parser)
{
    const QList<std::uint32_t> &addresses = parser.getRecordAddresses();
    const QList<QByteArray> &data = parser.getRecordData();
    // Erasing the flash for a file without data would leave the DSP without firmware; records of
    // no bytes are no data.
    if (std::all_of(data.cbegin(), data.cend(), [](const QByteArray &record) { return record.isEmpty(); }))
        return u"ERROR: Firmware file holds no data!"_s;
    // The merge leaves out a record at the address of the one before it: with other bytes, the
    // file says two things about the same words.
    for (qsizetype k = 1; k < data.size(); ++k) {
        if (addresses.at(k) == addresses.at(k - 1) && data.at(k) != data.at(k - 1))
            return overlap(addresses.at(k));
    }

    // The blocks as the writer sends them: every segment start must lie in the range, where the
    // writer would refuse it only after the erase.
    const memoryBlocks_t memory = parser.memoryBlocks();
    struct Span {
        qint64 start;
        qint64 end; // one past the last word
    };
    QList<Span> spans;
    for (qsizetype i = 0; i < memory.blocks.size(); ++i) {
        const qint64 start = memory.startAddresses.at(i);
        const QByteArray &block = memory.blocks.at(i);
        for (qint64 at = 0; at < block.size(); at += segmentBytes) {
            const qint64 segment = start + at / 2;
            if (segment < wire::flashFirstSegmentAddress || segment > wire::flashLastSegmentAddress)
                return outOfRange(segment);
        }
        if (!block.isEmpty())
            spans.append({start, start + wordsOf(block)});
    }
    std::sort(spans.begin(), spans.end(), [](const Span &a, const Span &b) { return a.start < b.start; });
    for (qsizetype i = 1; i < spans.size(); ++i) {
        if (spans.at(i).start < spans.at(i - 1).end)
            return overlap(spans.at(i).start);
    }
    return QString();
}

std::optional<QByteArray> readDspImageFile(const QString &fileName, QString *error)
{
    QFile file(fileName);
    const auto failed = [error](const QString &why) {
        if (error)
            *error = why;
        return std::nullopt;
    };
    if (!file.open(QIODevice::ReadOnly))
        return failed(u"ERROR: Parsing Failed!"_s);
    if (file.size() > maxDspImageFileBytes)
        return failed(u"ERROR: Parsing Failed! The file is larger than %1 MiB, no DSP firmware."_s.arg(
            maxDspImageFileBytes / (1024 * 1024)));
    // One byte more than allowed shows a file that grew since its size was taken.
    QByteArray text = file.read(maxDspImageFileBytes + 1);
    if (text.size() > maxDspImageFileBytes || file.error() != QFileDevice::NoError)
        return failed(u"ERROR: Parsing Failed!"_s);
    return text;
}

std::optional<QByteArray> checkedDspImageFile(const QString &fileName, QString *error)
{
    std::optional<QByteArray> text = readDspImageFile(fileName, error);
    if (!text)
        return std::nullopt;
    ParseHex parser;
    QString problem = parser.loadHexData(*text) == 0 ? dspImageProblem(parser) : u"ERROR: Parsing Failed!"_s;
    if (!problem.isEmpty()) {
        if (error)
            *error = problem;
        return std::nullopt;
    }
    return text;
}
