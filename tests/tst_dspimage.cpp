// A DSP image is checked as a whole before anything on the bridge changes: each row is a file
// the writer would only fail on after the flash erase, or one it writes as it stands.

#include "firmware/serialbridge/DspImage.h"
#include "support/SerialBridgeRig.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

using Memory = QMap<std::uint32_t, QByteArray>;

const QString notErased = u", the flash was not erased!"_s;

QString outOfRange(const char *segment)
{
    return u"ERROR: address are outside the programmable address range (a segment at word address %1)"_s.arg(
               QLatin1StringView(segment))
        + notErased;
}

QString overlap(const char *address)
{
    return u"ERROR: records of the firmware file overlap at word address %1"_s.arg(QLatin1StringView(address))
        + notErased;
}

// Several files in one: the records of each, one after the other (an end-of-file record in the
// middle does not end the records).
QByteArray inFileOrder(std::initializer_list<Memory> parts)
{
    QByteArray text;
    for (const Memory &part : parts)
        text += hexFileText(part);
    return text;
}

} // namespace

class tst_DspImage : public QObject
{
    Q_OBJECT

private slots:
    void problems_data();
    void problems();
    void files_data();
    void files();
};

void tst_DspImage::problems_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("problem");

    const QByteArray b64 = patternBytes(64, 1);
    QTest::addRow("one block in the range") << hexFileText({{0x3E8000, patternBytes(2600, 2)}}) << QString();
    QTest::addRow("last segment start, block ending beyond it")
        << hexFileText({{0x3F8E00, patternBytes(1024, 3)}}) << QString();
    QTest::addRow("only an end-of-file record")
        << QByteArray(":00000001FF\r\n") << u"ERROR: Firmware file holds no data!"_s;
    QTest::addRow("only a data record of no bytes")
        << QByteArray(":0000F1000F\n:00000001FF\n") << u"ERROR: Firmware file holds no data!"_s;

    // The writer refused these segments only after the erase, and went on with the next block.
    QTest::addRow("block at 0x000100") << hexFileText({{0x000100, b64}}) << outOfRange("0x000100");
    QTest::addRow("block one word below the range") << hexFileText({{0x3E7FFF, b64}}) << outOfRange("0x3E7FFF");
    QTest::addRow("block one word after the last start") << hexFileText({{0x3F8F01, b64}}) << outOfRange("0x3F8F01");
    QTest::addRow("second segment beyond the last start")
        << hexFileText({{0x3F8F00, patternBytes(514, 4)}}) << outOfRange("0x3F9000");
    QTest::addRow("bad block after a good one")
        << inFileOrder({{{0x3E8000, b64}}, {{0x3E0000, b64}}}) << outOfRange("0x3E0000");

    // Records that cover the same words: the writer would program them twice.
    QTest::addRow("second block starts inside the first")
        << inFileOrder({{{0x3E8000, b64}}, {{0x3E8010, b64}}}) << overlap("0x3E8010");
    QTest::addRow("later block inside an earlier one, in reverse order")
        << inFileOrder({{{0x3E9000, patternBytes(640, 5)}}, {{0x3E8000, b64}}, {{0x3E9020, b64}}})
        << overlap("0x3E9020");
    QTest::addRow("blocks one word apart, in reverse order")
        << inFileOrder({{{0x3E8020, b64}}, {{0x3E8000, b64}}}) << QString();
    QTest::addRow("blocks overlapping by one word, in reverse order")
        << inFileOrder({{{0x3E801F, b64}}, {{0x3E8000, b64}}}) << overlap("0x3E801F");

    // A record at the address of the one before it is left out of the blocks: harmless when it
    // says the same, a conflict when it does not.
    const QByteArray upper3E = ":02000004003EBC\n";
    QTest::addRow("repeated record, same bytes") << upper3E + ":04800000DEADBEEF44\n:04800000DEADBEEF44\n:00000001FF\n"
                                                 << QString();
    QTest::addRow("repeated record, other bytes") << upper3E + ":04800000DEADBEEF44\n:048000000909090958\n:00000001FF\n"
                                                  << overlap("0x3E8000");
}

void tst_DspImage::problems()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, problem);
    ParseHex parser;
    QCOMPARE(parser.loadHexData(text), 0);
    QCOMPARE(dspImageProblem(parser), problem);
}

// What the serial-bridge path reads: the text it programs, or the line it refuses with.
void tst_DspImage::files_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("size"); // of a sparse file instead of the text, when not 0
    QTest::addColumn<QString>("error");

    const QByteArray good = hexFileText({{0x3E8000, patternBytes(100, 6)}});
    QTest::addRow("programmable") << good << qint64(0) << QString();
    QTest::addRow("checksum failure") << QByteArray(":04800000DEADBEEF45\r\n:00000001FF\r\n") << qint64(0)
                                      << u"ERROR: Parsing Failed!"_s;
    QTest::addRow("block below the range")
        << hexFileText({{0x000100, patternBytes(64, 7)}}) << qint64(0) << outOfRange("0x000100");
    QTest::addRow("larger than a DSP image")
        << QByteArray() << maxDspImageFileBytes + 1
        << u"ERROR: Parsing Failed! The file is larger than 16 MiB, no DSP firmware."_s;
    QTest::addRow("missing") << QByteArray() << qint64(-1) << u"ERROR: Parsing Failed!"_s;
}

void tst_DspImage::files()
{
    QFETCH(QByteArray, text);
    QFETCH(qint64, size);
    QFETCH(QString, error);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(u"Kapo_Tandem_Control_DSP.hex"_s));
    if (size >= 0) {
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(size > 0 ? file.resize(size) : file.write(text) == text.size());
        file.close();
    }
    QString found;
    const std::optional<QByteArray> checked = checkedDspImageFile(file.fileName(), &found);
    QCOMPARE(found, error);
    QCOMPARE(checked.has_value(), error.isEmpty());
    if (checked)
        QCOMPARE(*checked, text);
}

QTEST_GUILESS_MAIN(tst_DspImage)
#include "tst_dspimage.moc"
