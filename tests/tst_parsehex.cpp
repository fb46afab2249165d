/*
 * Feeds Intel HEX text to ParseHex and checks three levels: the result of a single line, the
 * records a load keeps, and the memory blocks joined from them. Most cases are table rows built
 * from fixed record lines, and each whole text is loaded once from memory and once through a
 * temporary file, which must agree. Addresses count 16-bit words, so 32 data bytes advance them by
 * 0x10. A parser holds the records of its latest load, and memoryBlocks() is compared only after a
 * load that returned 0.
 */
#include "firmware/serialbridge/ParseHex.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace QTest {
// QCOMPARE prints values through this function, which has to be declared before the first
// comparison that uses it. value() gives 0 for a missing address, so lists of unequal length can
// still be printed. The text is allocated by qstrdup() because QTest releases it with delete[].
template<> inline char *toString(const memoryBlocks_t &memory)
{
    QByteArray text = "{";
    for (qsizetype i = 0; i < memory.blocks.size(); ++i) {
        text += ' ' + QByteArray::number(memory.startAddresses.value(i), 16) + ':' + memory.blocks.at(i).toHex();
    }
    text += " }";
    return qstrdup(text.constData());
}
} // namespace QTest

namespace {

// Record lines with their checksums worked out by hand, not by the parser under test.
const QByteArray eofRecord = ":00000001FF";
const QByteArray upper3E = ":02000004003EBC"; // extended linear address 0x003E
const QByteArray data8000 = ":04800000DEADBEEF44"; // 4 bytes at 0x8000
const QByteArray first32 = ":20800000000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F70";
// The address is 0x10 above that of first32 although that record holds 0x20 bytes, since one
// address stands for two bytes. The two are therefore contiguous, while the record at 0x8020
// leaves a gap of 0x10 addresses.
const QByteArray next32At8010 = ":20801000202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F60";
const QByteArray next32At8020 = ":20802000202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F50";
// The address is that of first32 but with only 4 bytes, for the case of a repeated address with
// another length.
const QByteArray again8000 = ":048000000909090958";
// 127 and 129 characters: 58 and 59 data bytes at 0x8000, checksums valid.
const QByteArray line127
    = ":3A800000000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F202122232425262728292A2B2C2D2E2F30"
      "313233343536373839D1";
// The record is well formed, so its length alone can be the reason for refusing it: one colon and
// two digits for each of 4 + 59 + 1 bytes make 129 characters.
const QByteArray line129
    = ":3B800000000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F202122232425262728292A2B2C2D2E2F30"
      "3132333435363738393A96";

// The ending follows each line, the last included, so an empty entry at the end yields a blank
// line. Cases that need an unfinished last line append it outside this function.
QByteArray lines(std::initializer_list<QByteArray> list, const QByteArray &end = "\n")
{
    QByteArray text;
    for (const QByteArray &line : list)
        text += line + end;
    return text;
}

QByteArray counting(int from, int count)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes.append(char(from + i));
    return bytes;
}

// The address and the data of a block share an index in two parallel lists, so both are appended
// together, in the order given.
memoryBlocks_t blocks(std::initializer_list<std::pair<std::uint32_t, QByteArray>> list)
{
    memoryBlocks_t memory;
    for (const auto &[address, data] : list) {
        memory.startAddresses.append(address);
        memory.blocks.append(data);
    }
    return memory;
}

} // namespace

class tst_ParseHex : public QObject
{
    Q_OBJECT

private slots:
    void parseHexLine_data();
    void parseHexLine();
    void load_data();
    void load();
    void fileAcrossReadChunks();
    void missingFile();
    void loadReplacesTheLastOne();
};

void tst_ParseHex::parseHexLine_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("records");

    QTest::addRow("end of file") << eofRecord << 0 << 0;
    QTest::addRow("data, upper case") << QByteArray(":10000000000102030405060708090A0B0C0D0E0F78") << 0 << 1;
    QTest::addRow("data, lower case") << QByteArray(":10000000000102030405060708090a0b0c0d0e0f78") << 0 << 1;
    // A data record with nothing in it still counts as a record.
    QTest::addRow("data of no bytes") << QByteArray(":00002000E0") << 0 << 1;
    // The count says 2, but four bytes precede the final CE. The sum 02+10+AA+BB+55+66 is 0x232
    // and CE brings its low byte to zero, so the checksum is the last byte of the line, not the
    // one after the counted data.
    QTest::addRow("bytes after the checksum count in it") << QByteArray(":02001000AABB5566CE") << 0 << 1;
    QTest::addRow("extended linear address") << upper3E << 0 << 0;
    QTest::addRow("no colon") << QByteArray("00000001FF0") << 1 << 0;
    QTest::addRow("ten characters") << QByteArray(":00000001F") << 1 << 0;
    QTest::addRow("odd number of digits") << QByteArray(":00000001FF0") << 1 << 0;
    QTest::addRow("not a hex digit") << QByteArray(":0000000gFF") << 1 << 0;
    QTest::addRow("checksum off by one") << QByteArray(":00000001FE") << 2 << 0;
    // From here to the last row the checksums are right, so the refusal comes from the count, the
    // type or the form of the address record. Here 8 bytes are announced and 4 are present.
    QTest::addRow("count beyond the line") << QByteArray(":0800000001020304EE") << 1 << 0;
    QTest::addRow("type 02") << QByteArray(":020000021000EC") << 1 << 0;
    QTest::addRow("type 03") << QByteArray(":0400000300001234B3") << 1 << 0;
    QTest::addRow("type 05") << QByteArray(":0400000500001234B1") << 1 << 0;
    QTest::addRow("type 04 at address 1") << QByteArray(":02000104003EBB") << 1 << 0;
    QTest::addRow("type 04 of one byte") << QByteArray(":010000043EBD") << 1 << 0;
    QTest::addRow("type 04 of three bytes") << QByteArray(":03000004003E00BB") << 1 << 0;
}

void tst_ParseHex::parseHexLine()
{
    QFETCH(QByteArray, line);
    ParseHex parser;
    // Result 1 stands for a malformed or unsupported line and 2 for a wrong checksum. A load does
    // not keep them apart: it returns 1 for both.
    QTEST(parser.parseHexLine(line), "result");
    QTEST(parser.getRecordCount(), "records");
    QCOMPARE(parser.getRecordData().size(), parser.getRecordCount());
    QCOMPARE(parser.getRecordAddresses().size(), parser.getRecordCount());
}

void tst_ParseHex::load_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("result");
    QTest::addColumn<memoryBlocks_t>("memory");

    const QByteArray dead = hexBytes("deadbeef");
    QTest::addRow("LF") << lines({data8000, eofRecord}) << 0 << blocks({{0x8000, dead}});
    QTest::addRow("CR LF") << lines({data8000, eofRecord}, "\r\n") << 0 << blocks({{0x8000, dead}});
    // The same line lands at 0x8000 before the upper address record and at 0x3E8000 after it;
    // records already read are not moved.
    QTest::addRow("upper address applies to later records")
        << lines({data8000, upper3E, data8000, eofRecord}) << 0 << blocks({{0x8000, dead}, {0x3E8000, dead}});
    // An end-of-file record does not stop the reading.
    QTest::addRow("records after an end-of-file record")
        << lines({eofRecord, upper3E, data8000, eofRecord}) << 0 << blocks({{0x3E8000, dead}});
    QTest::addRow("only an end-of-file record") << lines({eofRecord}) << 0 << memoryBlocks_t();
    QTest::addRow("empty file") << QByteArray() << 0 << memoryBlocks_t();
    QTest::addRow("contiguous records join")
        << lines({upper3E, first32, next32At8010}) << 0 << blocks({{0x3E8000, counting(0, 64)}});
    // After 32 bytes at 0x8000 the next contiguous address is 0x8010, so a record at 0x8020 opens
    // a new block.
    QTest::addRow("a gap starts a block") << lines({upper3E, first32, next32At8020}) << 0
                                          << blocks({{0x3E8000, counting(0, 32)}, {0x3E8020, counting(32, 32)}});
    QTest::addRow("a repeated record is left out")
        << lines({upper3E, first32, first32, next32At8010}) << 0 << blocks({{0x3E8000, counting(0, 64)}});
    // The record after a left-out one is compared with the left-out one.
    QTest::addRow("a repeated address of another length is left out")
        << lines({upper3E, first32, again8000, next32At8010}) << 0
        << blocks({{0x3E8000, counting(0, 32)}, {0x3E8010, counting(32, 32)}});
    QTest::addRow("going back starts a block, unsorted")
        << lines({upper3E, next32At8020, first32}) << 0
        << blocks({{0x3E8020, counting(32, 32)}, {0x3E8000, counting(0, 32)}});
    QTest::addRow("line of 127 characters") << lines({line127}) << 0 << blocks({{0x8000, counting(0, 58)}});
    // The carriage return does not count towards the 127 characters.
    QTest::addRow("line of 127 characters and CR LF")
        << lines({line127}, "\r\n") << 0 << blocks({{0x8000, counting(0, 58)}});
    QTest::addRow("valid record of 129 characters") << lines({line129}) << 1 << memoryBlocks_t();
    QTest::addRow("line of 128 characters") << lines({line127 + '0'}) << 1 << memoryBlocks_t();
    QTest::addRow("blank line") << lines({data8000, QByteArray(), eofRecord}) << 1 << memoryBlocks_t();
    QTest::addRow("blank last line") << lines({data8000, eofRecord, QByteArray()}) << 1 << memoryBlocks_t();
    QTest::addRow("checksum failure") << lines({data8000, ":00000001FE"}) << 1 << memoryBlocks_t();
    QTest::addRow("type 02 record") << lines({":020000021000EC", data8000}) << 1 << memoryBlocks_t();
    QTest::addRow("type 04 at address 1") << lines({":02000104003EBB", data8000}) << 1 << memoryBlocks_t();
    // A last record without its line feed is still a record.
    QTest::addRow("last line without a line feed") << (lines({upper3E}) + data8000) << 0 << blocks({{0x3E8000, dead}});
    QTest::addRow("last line without a line feed, CR")
        << (lines({upper3E}) + data8000 + '\r') << 0 << blocks({{0x3E8000, dead}});
    QTest::addRow("garbage after the last line feed") << (lines({data8000}) + "\x1a") << 1 << memoryBlocks_t();
    QTest::addRow("CR inside a line") << lines({":04800000DEAD\rBEEF44"}) << 1 << memoryBlocks_t();
}

void tst_ParseHex::load()
{
    QFETCH(QByteArray, file);
    QFETCH(int, result);
    ParseHex parser;
    QCOMPARE(parser.loadHexData(file), result);
    QCOMPARE(parser.getRecordData().size(), parser.getRecordCount());
    QCOMPARE(parser.getRecordAddresses().size(), parser.getRecordCount());
    // After a failed load only the sizes of the record lists have to agree with the count; what
    // the blocks hold then is left open.
    if (result == 0)
        QTEST(parser.memoryBlocks(), "memory");

    // The file path reads the same.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile out(dir.filePath(u"image.hex"_s));
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(file);
    out.close();
    ParseHex fromFile;
    QCOMPARE(fromFile.loadHexFile(out.fileName()), result);
    if (result == 0)
        QTEST(fromFile.memoryBlocks(), "memory");
}

void tst_ParseHex::fileAcrossReadChunks()
{
    // 5,000 contiguous records of 16 bytes (228 KiB of text): lines cross the file's read
    // chunks at every offset; then a line of 129 characters right at the end.
    QByteArray text = upper3E + "\r\n";
    QByteArray expected;
    for (int k = 0; k < 5000; ++k) {
        // Each record has 16 bytes, hence the step of 8 addresses.
        const std::uint32_t address = 0x8000 + std::uint32_t(k) * 8;
        QByteArray record;
        record.append(char(16));
        // The casts keep only the low 16 bits of the address, as the record's field does: for k =
        // 4096 the address 0x10000 is written as 0x0000.
        record.append(char(address >> 8));
        record.append(char(address));
        record.append(char(0));
        for (int i = 0; i < 16; ++i)
            record.append(char((k * 7 + i) & 0xff));
        // The first four bytes are the count, the two address bytes and the type; only what
        // follows is data.
        expected += record.mid(4);
        int sum = 0;
        for (const char c : std::as_const(record))
            sum += quint8(c);
        // The checksum is the two's complement of the sum, so that all bytes of the record
        // together add up to zero in their low byte.
        record.append(char(-sum & 0xff));
        text += ':' + record.toHex().toUpper() + (k % 3 == 0 ? "\r\n" : "\n");
    }
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile out(dir.filePath(u"big.hex"_s));
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(text);
    out.close();

    ParseHex parser;
    QCOMPARE(parser.loadHexFile(out.fileName()), 0);
    QCOMPARE(parser.getRecordCount(), 5000);
    // The address field wraps after 0xFFFF: 0x8000 + 4096 * 8 is 0x10000, the record at 0x0000.
    const memoryBlocks_t memory = parser.memoryBlocks();
    // The upper address stays 0x3E when the field wraps, so record 4096 lands at 0x3E0000 and not
    // at 0x3F0000. That is a step back and starts the second block.
    QCOMPARE(memory.blocks.size(), 2);
    QCOMPARE(memory.startAddresses, QList<std::uint32_t>({0x3E8000, 0x3E0000}));
    QCOMPARE(memory.blocks.at(0) + memory.blocks.at(1), expected);

    // The same parser then reads the longer file: one overlong line at the very end fails the
    // whole load, even after 5000 good records.
    QVERIFY(out.open(QIODevice::Append));
    out.write(line129 + "\n");
    out.close();
    QCOMPARE(parser.loadHexFile(out.fileName()), 1);
}

void tst_ParseHex::missingFile()
{
    ParseHex parser;
    QCOMPARE(parser.loadHexFile(u"/nonexistent/firmware.hex"_s), 1);
    // The result is the same 1 as for bad content, and the parser is left without records.
    QCOMPARE(parser.getRecordCount(), 0);
}

void tst_ParseHex::loadReplacesTheLastOne()
{
    ParseHex parser;
    QCOMPARE(parser.loadHexData(lines({upper3E, first32})), 0);
    // The upper address of the first load does not carry over either.
    QCOMPARE(parser.loadHexData(lines({data8000})), 0);
    // A single block at 0x8000 proves both points: leftover records would add a second block, and
    // a leftover upper address would move this one to 0x3E8000.
    QCOMPARE(parser.memoryBlocks(), blocks({{0x8000, hexBytes("deadbeef")}}));
}

QTEST_GUILESS_MAIN(tst_ParseHex)
#include "tst_parsehex.moc"
