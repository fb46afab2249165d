// The demo lab (tools/demo) and its sample firmware images, inside the network lab: every kind of
// instrument there that takes firmware takes the image the demo offers for it, and the two DSP
// images of the bipolar supplies load, lie where the DSPs' flash is programmed and are programmed
// into each bridged supply by the worker's serial-bridge path.

#include "FirmwareTestSupport.h"
#include "firmware/serialbridge/ParseHex.h"
#include "support/NetLab.h"
#include "support/SerialBridgeRig.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;

// The first two pairs of tests check an image at one end of its way: update() sends it to a
// simulated instrument, dspImages() only parses it. bridgedSupply() then sends the parsed kind
// through a bridge. All of them read the files that initTestCase() puts into m_dir, so an image
// name in a data row must match a file the script writes.
class tst_DemoFirmwareLab : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void update_data();
    void update();
    void dspImages_data();
    void dspImages();
    void bridgedSupply_data();
    void bridgedSupply();

private:
    // Filled once by initTestCase() and deleted with the test object, so the images outlast every
    // data row.
    QTemporaryDir m_dir;
};

// When a check fails here, Qt Test runs none of the other test functions, so a missing image shows
// up once, as the script's error output, and not as a string of failed updates.
void tst_DemoFirmwareLab::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QProcess script;
    script.start(u"bash"_s, {QStringLiteral(DM_SOURCE_DIR "/tools/demo/firmware-images.sh"), m_dir.path()});
    QVERIFY(script.waitForFinished(30000));
    // The exit code means something only after a normal exit, so a crashed script is ruled out
    // first.
    QVERIFY2(script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0,
             script.readAllStandardError().constData());
}

// The code picks the instrument in the lab, and the image's file ending decides which evidence
// update() looks for in the simulator's log.
void tst_DemoFirmwareLab::update_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("image");
    // The log line that shows the procedure the device got.
    QTest::addColumn<QString>("procedureLine");
    const QString powerSupply = u"stratos-2.1.0.updt"_s;
    const QString flash = u"lumen-1.3.0.flash"_s;
    QTest::addRow("power supply") << u"1100"_s << powerSupply << u"Firmware Updated!"_s;
    QTest::addRow("power supply, text answer") << u"1200"_s << powerSupply << u"Firmware Updated!"_s;
    QTest::addRow("DC-link power supply") << u"1400"_s << powerSupply << u"Firmware Updated!"_s;
    QTest::addRow("brand-labelled power supply") << u"1900"_s << powerSupply << u"Firmware Updated!"_s;
    QTest::addRow("power supply in recovery mode") << u"1F80"_s << powerSupply << u"Firmware Updated!"_s;
    QTest::addRow("flash-based power supply") << u"1600"_s << flash << u"Remote update succesful!"_s;
    QTest::addRow("beamline") << u"2100"_s << flash << u"Remote update succesful!"_s;
    QTest::addRow("beamline in recovery mode") << u"2180"_s << flash << u"Remote update succesful!"_s;
}

void tst_DemoFirmwareLab::update()
{
    QFETCH(QString, code);
    QFETCH(QString, image);
    QFETCH(QString, procedureLine);
    DM_NETLAB_OR_SKIP(lab);
    const auto instrument = std::find_if(lab.instruments.cbegin(), lab.instruments.cend(),
                                         [&code](const LabInstrument &i) { return i.code == code; });
    QVERIFY2(instrument != lab.instruments.cend(), qPrintable(code));

    Device_t device;
    device.code = code;
    device.ip = instrument->ip.toString();
    const QString path = m_dir.filePath(image);
    firmwareUpgrade worker(nullptr, path, 1, {true}, {device}, QString());
    worker.setTimings(testTimings());
    worker.setPorts({lab.ports.command, lab.ports.upload});
    const WorkerReport report = runWorker(worker, 60000);
    QVERIFY2(report.completions == 1 && report.errors == 0, qPrintable(report.log.join(u'\n')));
    QVERIFY2(report.log.contains(procedureLine), qPrintable(report.log.join(u'\n')));

    const QStringList simulatorLog = lab.simulatorLog(instrument->segment);
    // It runs the version the image names (2.1.0, 1.3.0), which the next scan shows.
    const QString runs
        = u"instrument %1: runs firmware %2"_s.arg(device.ip, image.section(u'-', 1).section(u'.', 0, 2));
    QVERIFY2(std::any_of(simulatorLog.cbegin(), simulatorLog.cend(),
                         [&](const QString &line) { return line.contains(runs); }),
             qPrintable(runs));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    if (image.endsWith(u".updt"_s)) {
        // The device received the file, byte for byte.
        const QString sha = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        const QString received = u"upload %1:%2 <- "_s.arg(device.ip).arg(lab.ports.upload);
        const QString expected = u"received %1 bytes, sha256 %2"_s.arg(bytes.size()).arg(sha);
        QVERIFY2(std::any_of(simulatorLog.cbegin(), simulatorLog.cend(),
                             [&](const QString &line) { return line.contains(received) && line.contains(expected); }),
                 qPrintable(simulatorLog.join(u'\n').right(1500)));
    } else {
        // Both 64 KiB sectors that the image covers were erased, and every line of it came.
        const QString where = u"tcp %1:%2 <- "_s.arg(device.ip).arg(lab.ports.command);
        QStringList seen;
        for (const QString &line : simulatorLog) {
            if (!line.contains(where))
                continue;
            for (const QString &mark : {u"\"EPCSER:0\""_s, u"\"EPCSER:1\""_s, u"\"EPCSER:2\""_s,
                                        u": %1 image lines received"_s.arg(imageLines(bytes).size())}) {
                if (line.contains(mark))
                    seen.append(mark);
            }
        }
        QCOMPARE(seen,
                 (QStringList {u"\"EPCSER:0\""_s, u"\"EPCSER:1\""_s,
                               u": %1 image lines received"_s.arg(imageLines(bytes).size())}));
    }
}

void tst_DemoFirmwareLab::dspImages_data()
{
    QTest::addColumn<QString>("image");
    QTest::addRow("communication DSP") << u"Kapo_Tandem_Communication_DSP_1.6.0.hex"_s;
    QTest::addRow("control DSP") << u"Kapo_Tandem_Control_DSP_1.6.0.hex"_s;
}

void tst_DemoFirmwareLab::dspImages()
{
    QFETCH(QString, image);
    ParseHex parser;
    // A return value of 0 is what the test takes as a successful load; the blocks are read only
    // after that.
    QCOMPARE(parser.loadHexFile(m_dir.filePath(image)), 0);
    const memoryBlocks_t blocks = parser.memoryBlocks();
    // One block of two whole 256-word segments at the start of the programmable flash.
    QCOMPARE(blocks.startAddresses, QList<std::uint32_t> {0x3E8000});
    QCOMPARE(blocks.blocks.size(), 1);
    // Two segments of 256 words are 512 words, and the block holds 1024 entries, so each 16-bit
    // word takes two.
    QCOMPARE(blocks.blocks.constFirst().size(), 1024);
}

// The rows use different segments, so each image goes to a different bridge. The dsp number only
// selects the log line to expect: 1 for the communication DSP, 2 for the control DSP.
void tst_DemoFirmwareLab::bridgedSupply_data()
{
    QTest::addColumn<QString>("segment");
    QTest::addColumn<QString>("image");
    QTest::addColumn<int>("dsp");
    QTest::addRow("bench a, communication DSP") << u"a"_s << u"Kapo_Tandem_Communication_DSP_1.6.0.hex"_s << 1;
    QTest::addRow("bench b, control DSP") << u"b"_s << u"Kapo_Tandem_Control_DSP_1.6.0.hex"_s << 2;
}

// Each bridge's bipolar supply takes one of the images through the worker's serial-bridge path, as
// the firmware page runs it.
void tst_DemoFirmwareLab::bridgedSupply()
{
    QFETCH(QString, segment);
    QFETCH(QString, image);
    QFETCH(int, dsp);
    DM_NETLAB_OR_SKIP(lab);
    const QList<LabBridge> bridges = lab.bridgesOn(segment);
    QCOMPARE(bridges.size(), 1);

    Device_t device;
    device.code = u"4200"_s;
    device.ip = bridges.constFirst().ip.toString();
    firmwareUpgrade worker(nullptr, m_dir.filePath(image), 1, {true}, {device}, QString());
    FirmwareTimings timings = testTimings();
    timings.serialBridge = fastTimings();
    timings.serialBridge.segmentPauseMs = 50;
    worker.setTimings(timings);
    FirmwarePorts ports;
    ports.command = lab.ports.command; // the bridge's serial tunnel
    ports.upload = lab.ports.upload;
    worker.setPorts(ports);
    // The demo lab's DSPs take the stand-in boot program, as the demo passes it.
    worker.setBootProgram(standInBootProgramPath());
    worker.setStandInBootProgramAccepted(true);
    const WorkerReport report = runWorker(worker, 60000);
    const QString log = report.log.join(u'\n');
    QVERIFY2(report.completions == 1 && report.errors == 0, qPrintable(log));
    QVERIFY2(report.log.contains(dsp == 1 ? u"The 'Communication DSP' will be programmed..."_s
                                          : u"The 'Control DSP' will be programmed..."_s),
             qPrintable(log));
    QVERIFY2(report.log.contains(u"Writing completed!"_s), qPrintable(log));
    QCOMPARE(report.log.constLast(), u"Process completed! wait for restart..."_s);
}

// The moc file is included below because the class with Q_OBJECT is defined in this source file
// and not in a header.
QTEST_MAIN(tst_DemoFirmwareLab)
#include "tst_demo_firmware_lab.moc"
