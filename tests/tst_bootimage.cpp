// The DSP boot program: the simulated lab's stand-in (its shape, its marker, that the generator
// writes the committed file) and the checks a boot program file passes before anything is sent.

#include "firmware/serialbridge/BootProgram.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

std::uint16_t wordAt(const QByteArray &bytes, qsizetype word)
{
    // Low byte first: bytes 00 10 read as 0x1000, or 4096. The quint8 casts stop a byte above 0x7f
    // from sign-extending into the high half.
    return std::uint16_t(quint8(bytes.at(2 * word)) | quint8(bytes.at(2 * word + 1)) << 8);
}

// A boot table of 16-bit words, least significant byte first.
QByteArray words(std::initializer_list<std::uint16_t> list)
{
    QByteArray bytes;
    for (const std::uint16_t word : list) {
        bytes.append(char(word & 0xff));
        bytes.append(char(word >> 8));
    }
    return bytes;
}

// The key, eight reserved words, the entry point, one block of two words to 0x00008000, the end.
const QByteArray smallTable = words({0x08AA, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0x0000, 0x8000, 0x1234, 0x5678, 0});

} // namespace

class tst_BootImage : public QObject
{
    Q_OBJECT

private slots:
    void standInIsABootTable();
    void generatorWritesTheCommittedImage();
    void bootTableShapes_data();
    void bootTableShapes();
    void loading_data();
    void loading();
    void nothingChosen();

private:
    QTemporaryDir m_dir;
};

void tst_BootImage::standInIsABootTable()
{
    const QByteArray image = standInBootProgram();
    QCOMPARE(image.size(), 30836);
    // Key, eight reserved words, entry point 0, then the first block: 4096 words to 0x00008000.
    QCOMPARE(image.left(28).toHex(),
             QByteArray("aa08"
                        "0000000000000000"
                        "0000000000000000"
                        "00000000"
                        "0010"
                        "0000"
                        "0080"));

    const qsizetype words = image.size() / 2;
    qsizetype at = 11;
    int blockCount = 0;
    for (;;) {
        QVERIFY2(at < words, "the table has no end word");
        const std::uint16_t size = wordAt(image, at);
        if (size == 0)
            break;
        ++blockCount;
        at += 3 + size;
    }
    QCOMPARE(blockCount, 7);
    // The end word is the last word of the image.
    QCOMPARE(at, words - 1);
    QVERIFY(isBootTable(image));
    // The marker reads as text right after the first block's header.
    QCOMPARE(image.mid(28, qsizetype(sizeof standInBootProgramMarker) - 1), QByteArray(standInBootProgramMarker));
    QVERIFY(isStandInBootProgram(image));
}

void tst_BootImage::generatorWritesTheCommittedImage()
{
    QVERIFY(m_dir.isValid());
    const QString out = m_dir.filePath(u"boot.bin"_s);
    QProcess generator;
    generator.start(QStringLiteral(DM_BOOTIMAGE_TOOL), {out});
    QVERIFY(generator.waitForFinished(30000));
    QCOMPARE(generator.exitStatus(), QProcess::NormalExit);
    QCOMPARE(generator.exitCode(), 0);
    QFile generated(out);
    QVERIFY(generated.open(QIODevice::ReadOnly));
    QVERIFY2(generated.readAll() == standInBootProgram(),
             "run dm_bootimage and commit tools/bootimage/stand-in-boot-program.bin");
}

void tst_BootImage::bootTableShapes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("table");

    QTest::addRow("one block") << smallTable << true;
    QTest::addRow("no block at all") << words({0x08AA, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) << true;
    QTest::addRow("wrong key") << (words({0x08AB}) + smallTable.mid(2)) << false;
    QTest::addRow("odd size") << (smallTable + 'x') << false;
    QTest::addRow("bytes after the end word") << (smallTable + words({0})) << false;
    QTest::addRow("block runs past the end") << smallTable.left(smallTable.size() - 4) + words({0}) << false;
    QTest::addRow("no end word") << smallTable.left(smallTable.size() - 2) << false;
    QTest::addRow("header only") << words({0x08AA, 0, 0}) << false;
    QTest::addRow("an Intel HEX firmware file") << QByteArray(":020000040000FA\r\n:00000001FF\r\n") << false;
    QTest::addRow("empty") << QByteArray() << false;
}

void tst_BootImage::bootTableShapes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, table);
    QCOMPARE(isBootTable(bytes), table);
}

void tst_BootImage::loading_data()
{
    QTest::addColumn<QByteArray>("content"); // written to the file; null: no file at the path
    QTest::addColumn<bool>("acceptStandIn");
    QTest::addColumn<QString>("error"); // a part of it; empty: loaded
    QTest::addColumn<bool>("standIn");

    QTest::addRow("the maker's file") << smallTable << false << QString() << false;
    QTest::addRow("stand-in refused") << standInBootProgram() << false
                                      << u"is the simulated lab's stand-in boot program, which a real DSP cannot run"_s
                                      << false;
    QTest::addRow("stand-in accepted") << standInBootProgram() << true << QString() << true;
    QTest::addRow("missing file") << QByteArray() << false << u"cannot be read"_s << false;
    QTest::addRow("not a boot table") << QByteArray("S00600004844521B\r\n") << false
                                      << u"is not a DSP boot program (no boot table)"_s << false;
    QTest::addRow("too large") << (smallTable.left(22) + words({0xFFFF, 0, 0}) + QByteArray(2 * 0xFFFF, '\0')
                                   + QByteArray(bootProgramMaxBytes, '\0') + words({0}))
                               << false << u"is not a DSP boot program"_s << false;
}

void tst_BootImage::loading()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, acceptStandIn);
    QFETCH(QString, error);
    QFETCH(bool, standIn);

    QVERIFY(m_dir.isValid());
    const QString path = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + u".bin"_s);
    if (!content.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), content.size());
    }
    const BootProgram program = loadBootProgram(path, acceptStandIn);
    if (error.isEmpty()) {
        QVERIFY2(program.ok(), qPrintable(program.error));
        QCOMPARE(program.image, content);
        QCOMPARE(program.standIn, standIn);
        return;
    }
    QVERIFY(!program.ok());
    QVERIFY(program.image.isEmpty());
    QVERIFY2(program.error.startsWith(u"ERROR: "_s) && program.error.contains(error), qPrintable(program.error));
    // Every refusal says where the boot program is set.
    QVERIFY2(program.error.contains(u"update/bootProgram"_s), qPrintable(program.error));
}

void tst_BootImage::nothingChosen()
{
    for (const QString &path : {QString(), u"  "_s}) {
        const BootProgram program = loadBootProgram(path, true);
        QCOMPARE(program.error,
                 u"ERROR: No DSP boot program is set: choose the maker's boot program file in Settings > "
                 u"Firmware Update Options > \"DSP Boot Program\" (update/bootProgram)!"_s);
    }
}

QTEST_GUILESS_MAIN(tst_BootImage)
#include "tst_bootimage.moc"
