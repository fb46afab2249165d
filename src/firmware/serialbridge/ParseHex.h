#pragma once

// Reads a DSP firmware image, an Intel HEX text file whose record addresses count 16-bit words,
// into its data records, and merges them into contiguous memory blocks for the flash protocol.
// Lines end in LF or CR LF and may hold at most 127 characters; data (00), end-of-file (01) and
// extended linear address (04) records are understood, every other record type fails the load,
// and so does a line that is malformed or whose checksum does not hold. A record's word address
// is its 16-bit address field plus the upper half set by the last type 04 record. Records are
// merged in file order: a record that continues the one before it joins its block, one that
// repeats its address is left out, any other starts a new block (blocks are not sorted).

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <cstdint>

// The merged view of an image: blocks[i] starts at word address startAddresses[i].
struct memoryBlocks_t {
    QList<std::uint32_t> startAddresses;
    QList<QByteArray> blocks;

    friend bool operator==(const memoryBlocks_t &, const memoryBlocks_t &) = default;
};
Q_DECLARE_METATYPE(memoryBlocks_t)

class ParseHex : public QObject
{
    Q_OBJECT

public:
    // What the line buffer holds: a line of more characters fails the load (its line end not
    // counted).
    static constexpr int maxLineLength = 127;

    explicit ParseHex(QObject *parent = nullptr);

    // 0 when the file was read to its end, 1 on any failure (cannot be opened, a line that fails).
    // Replaces what an earlier load stored. Characters after the last line feed form a last line
    // and are parsed like any other, so that a final record without its line end is not lost.
    int loadHexFile(const QString &fileName);
    // The same from bytes in memory.
    int loadHexData(QByteArrayView bytes);
    // One line without its line end: 0 accepted, 1 malformed or of an unsupported type, 2 the
    // checksum does not hold.
    int parseHexLine(QByteArrayView line);
    memoryBlocks_t memoryBlocks() const;

    const QList<QByteArray> &getRecordData() const { return recordData; }
    const QList<std::uint32_t> &getRecordAddresses() const { return recordAddresses; }
    int getRecordCount() const { return recordCount; }

private:
    void clear();
    // Splits `chunk` into lines and parses each complete one; false once a line fails.
    bool feed(QByteArrayView chunk);
    bool finish();
    bool endLine();

    QList<QByteArray> recordData;
    QList<std::uint32_t> recordAddresses;
    int recordCount = 0;
    std::uint32_t upperAddress = 0;
    QByteArray m_line; // the line being read; never more than maxLineLength + 1 characters
};
