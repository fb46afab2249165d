/*
 * Turns the text of an Intel HEX image into data records and merges these into blocks. Input
 * arrives in pieces: feed() cuts it at line feeds and keeps an unfinished line in m_line,
 * endLine() parses and empties it, and finish() deals with what is left after the last line feed.
 * Lines must come in file order, because upperAddress carries over from one to the next. A failed
 * load keeps the records stored before the bad line, so its result code matters before
 * memoryBlocks() is used.
 */
#include "firmware/serialbridge/ParseHex.h"

#include <QFile>

#include <array>

namespace {

// Record types.
constexpr int dataRecord = 0x00;
constexpr int endOfFileRecord = 0x01;
constexpr int extendedLinearAddressRecord = 0x04;
// The colon and ten digits of the shortest record, the end-of-file record.
constexpr int minLineLength = 11;
// Room in the line buffer: the longest line and the CR of its line end.
constexpr qsizetype lineBufferSize = ParseHex::maxLineLength + 1;
constexpr qint64 fileChunkSize = 64 * 1024;

// Gives -1 for any other character, so that parseHexLine() can refuse the line instead of
// computing with a wrong digit.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

ParseHex::ParseHex(QObject *parent) : QObject(parent)
{
}

void ParseHex::clear()
{
    recordData.clear();
    recordAddresses.clear();
    recordCount = 0;
    upperAddress = 0;
    m_line.clear();
}

int ParseHex::loadHexFile(const QString &fileName)
{
    clear();
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    // Read in chunks: a file that is not a HEX file at all fails on its first long line, without
    // being read whole.
    QByteArray chunk(fileChunkSize, Qt::Uninitialized);
    for (;;) {
        const qint64 read = file.read(chunk.data(), fileChunkSize);
        if (read < 0)
            return 1;
        if (read == 0)
            break;
        if (!feed(QByteArrayView(chunk.constData(), read)))
            return 1;
    }
    return finish() ? 0 : 1;
}

int ParseHex::loadHexData(QByteArrayView bytes)
{
    clear();
    return feed(bytes) && finish() ? 0 : 1;
}

bool ParseHex::feed(QByteArrayView chunk)
{
    // One pass per line. Without a line feed the rest of the chunk waits in m_line for the next
    // call, so a record may straddle two chunks.
    while (!chunk.isEmpty()) {
        const qsizetype lineFeed = chunk.indexOf('\n');
        const QByteArrayView part = lineFeed < 0 ? chunk : chunk.first(lineFeed);
        // The character that does not fit is the failure, whatever it is.
        if (m_line.size() + part.size() > lineBufferSize)
            return false;
        m_line.append(part);
        if (lineFeed < 0)
            return true;
        if (!endLine())
            return false;
        chunk = chunk.sliced(lineFeed + 1);
    }
    return true;
}

bool ParseHex::finish()
{
    // Empty here means that the text ended with a line feed. A blank line inside the text is
    // different: it reaches endLine() and fails as too short.
    if (m_line.isEmpty())
        return true;
    return endLine();
}

bool ParseHex::endLine()
{
    if (m_line.endsWith('\r'))
        m_line.chop(1);
    const bool ok = m_line.size() <= maxLineLength && parseHexLine(m_line) == 0;
    m_line.clear();
    return ok;
}

int ParseHex::parseHexLine(QByteArrayView line)
{
    if (line.size() < minLineLength || line.size() > maxLineLength || line.front() != ':')
        return 1;
    const qsizetype digits = line.size() - 1;
    if (digits % 2 != 0)
        return 1;
    std::array<quint8, maxLineLength / 2> bytes {};
    const qsizetype count = digits / 2;
    unsigned sum = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const int high = hexDigit(line.at(1 + 2 * i));
        const int low = hexDigit(line.at(2 + 2 * i));
        if (high < 0 || low < 0)
            return 1;
        bytes[size_t(i)] = quint8(high << 4 | low);
        sum += bytes[size_t(i)];
    }
    // The last byte brings the sum of all bytes to a multiple of 256: in :00000001FF, 0x01 and
    // 0xFF add up to 256.
    if (sum % 256 != 0)
        return 2;

    const int dataCount = bytes[0];
    // Besides the data there are five bytes: the count, two of address, the type and the checksum.
    // This must hold before the data is copied.
    if (count < dataCount + 5)
        return 1;
    const std::uint32_t addressField = std::uint32_t(bytes[1]) << 8 | bytes[2];
    const QByteArray data(reinterpret_cast<const char *>(bytes.data()) + 4, dataCount);
    switch (bytes[3]) {
    case dataRecord:
        recordData.append(data);
        recordAddresses.append(addressField + upperAddress);
        ++recordCount;
        return 0;
    case endOfFileRecord:
        // Records after it are still read.
        return 0;
    case extendedLinearAddressRecord:
        if (addressField != 0 || dataCount != 2)
            return 1;
        // Data bytes 00 08 give 0x00080000, which is added to the address of each data record up
        // to the next record of this type.
        upperAddress = (std::uint32_t(bytes[4]) << 8 | bytes[5]) << 16;
        return 0;
    default:
        return 1;
    }
}

memoryBlocks_t ParseHex::memoryBlocks() const
{
    memoryBlocks_t result;
    if (recordData.isEmpty())
        return result;
    result.startAddresses.append(recordAddresses.first());
    result.blocks.append(recordData.first());
    for (qsizetype k = 1; k < recordData.size(); ++k) {
        const std::uint32_t previous = recordAddresses.at(k - 1);
        const std::uint32_t address = recordAddresses.at(k);
        if (address == previous)
            continue;
        // Addresses count words, so the byte size is halved: 16 bytes at 0x1000 are continued by a
        // record at 0x1008.
        if (address == previous + std::uint32_t(recordData.at(k - 1).size() / 2)) {
            result.blocks.last().append(recordData.at(k));
        } else {
            result.startAddresses.append(address);
            result.blocks.append(recordData.at(k));
        }
    }
    return result;
}
