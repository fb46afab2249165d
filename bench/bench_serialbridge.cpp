// The serial-bridge firmware path: parsing a large DSP firmware file, and one DSP programming run
// of the firmware worker with the product's pauses against the simulated bridge, measured against
// the floor that the fixed pauses and quiet periods set.

#include "FirmwareTestSupport.h"
#include "ProcessMemory.h"
#include "firmware/serialbridge/ParseHex.h"
#include "support/SerialBridgeRig.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// What the fixed pauses and quiet periods of one run add up to when every peer answers at once:
// the two setups (a pause before every non-empty answer, a quiet period after each collection
// but the last, which ends when the bridge closes, the pause after saving), the two pin
// sequences, the boot loader (settling pause, the drain's quiet period; the boot program's first
// output comes at once) and the flash (settling pause, the erase's quiet period, one pause per
// segment), and the worker's two waits for the bridge after each baud-rate change.
qint64 floorMs(const SerialBridgeTimings &t, int segments)
{
    const qint64 setup = t.setupLoginPauseMs + 5 * t.setupAnswerPauseMs + 5 * t.setupQuietMs + t.setupSavePauseMs;
    const qint64 pins = 4 * t.pinCommandPauseMs;
    const qint64 boot = t.bootSettlePauseMs + qint64(t.drainSeconds) * t.drainSecondMs;
    const qint64 flash
        = t.flashSettlePauseMs + qint64(t.eraseReplyFactor) * t.replyStepMs + qint64(segments) * t.segmentPauseMs;
    const qint64 restarts = 2 * qint64(t.restartRounds) * t.restartSleepMs;
    return 2 * setup + 2 * pins + boot + flash + restarts;
}

} // namespace

class bench_SerialBridge : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void loadHexFile1MiB();
    void programDspRealPauses();

private:
    QTemporaryDir m_dir;
    QString m_bigFile;
};

void bench_SerialBridge::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // 32-byte records at 0x3E8000 upwards until the text passes 1 MiB.
    QByteArray data;
    while (hexFileText({{0x3E8000, data}}).size() < 1024 * 1024)
        data += patternBytes(32 * 256, std::uint32_t(data.size()));
    m_bigFile = m_dir.filePath(u"big.hex"_s);
    QVERIFY(writeHexFile(m_bigFile, {{0x3E8000, data}}));

    // The peak in a fresh process, where no heap is left over from building the file.
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {u"--peak-load"_s, m_bigFile});
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitCode(), 0);
    qInfo("HEX file of %lld bytes, %lld data bytes; %s", qlonglong(QFileInfo(m_bigFile).size()), qlonglong(data.size()),
          child.readAllStandardOutput().trimmed().constData());
}

void bench_SerialBridge::loadHexFile1MiB()
{
    int result = -1;
    QBENCHMARK
    {
        ParseHex parser;
        result = parser.loadHexFile(m_bigFile);
    }
    QCOMPARE(result, 0);
}

void bench_SerialBridge::programDspRealPauses()
{
    // The product's pauses and waits, all of them.
    const FirmwareTimings timings;
    BridgeRig rig;
    QVERIFY(rig.start());
    const QByteArray image = patternBytes(64 * 1024, 64);
    const QString path = m_dir.filePath(u"Kapo_Tandem_Communication_DSP.hex"_s);
    QVERIFY(writeHexFile(path, {{0x3E8000, image}}));
    const int segments = int(image.size() / 512);

    Device_t device;
    device.code = u"4100"_s;
    device.ip = rig.ip();
    firmwareUpgrade worker(nullptr, path, 1, {true}, {device}, QString());
    worker.setTimings(timings);
    worker.setPorts(rig.firmwarePorts());
    QElapsedTimer clock;
    clock.start();
    const WorkerReport report = runWorker(worker, 600000);
    const qint64 wall = clock.elapsed();
    QVERIFY2(report.completions == 1 && report.terminals() == 1, qPrintable(report.log.join(u'\n')));
    QCOMPARE(rig.snapshot().dsps[0].flash.value(0x3E8000), image);

    const qint64 floor = floorMs(timings.serialBridge, segments);
    const double over = 100.0 * double(wall - floor) / double(floor);
    qInfo("64 KiB image through the worker, %d segments: wall %.3f s, floor of the fixed pauses %.3f s, %.2f %% "
          "above (goal: 5 %%)",
          segments, double(wall) / 1000.0, double(floor) / 1000.0, over);
    if (over > 5.0)
        qWarning("more than 5 %% above the floor");
}

// With "--peak-load FILE": loads FILE once and prints how far the resident size rose above what
// it was before (the peak, from /proc/self/status).
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 3 && arguments.at(1) == u"--peak-load"_s) {
        const qint64 before = statusKiB("VmRSS:");
        ParseHex parser;
        if (parser.loadHexFile(arguments.at(2)) != 0)
            return 1;
        const memoryBlocks_t blocks = parser.memoryBlocks();
        const qint64 peak = statusKiB("VmHWM:");
        std::printf("resident size before the load %lld KiB, peak %lld KiB during the load and memoryBlocks "
                    "(%lld KiB more)\n",
                    qlonglong(before), qlonglong(peak), qlonglong(peak - before));
        return blocks.blocks.isEmpty() ? 1 : 0;
    }
    bench_SerialBridge test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "bench_serialbridge.moc"
