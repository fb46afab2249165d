/*
 * Checks the compiled-in boot image in two independent ways. One test walks the embedded resource
 * word by word as a boot table and checks its header, block chain and end word. The other runs the
 * generator tool into a temporary directory and demands byte equality with both the file in the
 * source tree and the resource. The resource has to be registered before either test reads it.
 */
#include "firmware/serialbridge/dspProgMode.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

static void initBootImage()
{
    // The macro declares an external function, so it has to be expanded outside any namespace.
    Q_INIT_RESOURCE(bootimage);
}

namespace {

std::uint16_t wordAt(const QByteArray &bytes, qsizetype word)
{
    // Low byte first: bytes 00 10 read as 0x1000, or 4096. The quint8 casts stop a byte above 0x7f
    // from sign-extending into the high half.
    return std::uint16_t(quint8(bytes.at(2 * word)) | quint8(bytes.at(2 * word + 1)) << 8);
}

QByteArray resourceImage()
{
    QFile file(QString::fromLatin1(bootImageResourcePath));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

} // namespace

class tst_BootImage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { initBootImage(); }
    void resourceIsABootTable();
    void generatorWritesTheCommittedImage();
};

void tst_BootImage::resourceIsABootTable()
{
    const QByteArray image = resourceImage();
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
    // One key word, eight reserved words and two entry point words put the first block size at
    // index 11. Each block takes a size, two address words and its data, so the first step leads
    // to 11 + 3 + 4096 = 4110.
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
}

void tst_BootImage::generatorWritesTheCommittedImage()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString out = dir.filePath(u"boot.hex"_s);
    QProcess generator;
    generator.start(QStringLiteral(DM_BOOTIMAGE_TOOL), {out});
    QVERIFY(generator.waitForFinished(30000));
    QCOMPARE(generator.exitStatus(), QProcess::NormalExit);
    QCOMPARE(generator.exitCode(), 0);
    QFile generated(out);
    QVERIFY(generated.open(QIODevice::ReadOnly));
    const QByteArray bytes = generated.readAll();

    QFile committed(QStringLiteral(DM_SOURCE_DIR "/resources/kapo_tandem_bootloader.hex"));
    QVERIFY(committed.open(QIODevice::ReadOnly));
    QVERIFY2(bytes == committed.readAll(), "run dm_bootimage and commit resources/kapo_tandem_bootloader.hex");
    QVERIFY(bytes == resourceImage());
}

QTEST_GUILESS_MAIN(tst_BootImage)
#include "tst_bootimage.moc"
