// The three serial-bridge stages in the order of the firmware worker's path, on a thread of
// their own, against a simulated bridge that checks every byte.

#include "support/SerialBridgeRig.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

class tst_SerialBridgeRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void programsTheChosenDsp_data();
    void programsTheChosenDsp();
    void gpioMismatchStopsBeforeTheBootLoader();

private:
    BridgeProgrammingRun::Settings settingsFor(const BridgeRig &rig, int dsp) const;

    QTemporaryDir m_dir;
    QString m_firmware;
    QMap<std::uint32_t, QByteArray> m_memory;
};

void tst_SerialBridgeRun::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Three blocks, one ending in a short segment, one in the last segment of the range.
    m_memory
        = {{0x3E8000, patternBytes(3000, 21)}, {0x3F0000, patternBytes(512, 22)}, {0x3F8F00, patternBytes(200, 23)}};
    m_firmware = m_dir.filePath(u"firmware.hex"_s);
    QVERIFY(writeHexFile(m_firmware, m_memory));
}

BridgeProgrammingRun::Settings tst_SerialBridgeRun::settingsFor(const BridgeRig &rig, int dsp) const
{
    BridgeProgrammingRun::Settings settings;
    settings.ip = rig.ip();
    settings.ports = rig.ports();
    settings.timings = fastTimings();
    settings.firmwarePath = m_firmware;
    settings.dsp = dsp;
    return settings;
}

void tst_SerialBridgeRun::programsTheChosenDsp_data()
{
    QTest::addColumn<int>("dsp");
    QTest::addRow("communication DSP") << 1;
    QTest::addRow("control DSP") << 2;
}

void tst_SerialBridgeRun::programsTheChosenDsp()
{
    QFETCH(int, dsp);
    BridgeRig rig;
    QString error;
    QVERIFY2(rig.start(&error), qPrintable(error));

    WorkerStandIn worker;
    BridgeProgrammingRun run(settingsFor(rig, dsp), &worker);
    run.start();
    QVERIFY(run.wait(60000));
    QVERIFY2(run.completed(), qPrintable(worker.lines().join(u'\n')));

    const QStringList lines = worker.lines();
    QCOMPARE(lines,
             QStringList({u"Set Baudrate to 38400..."_s, u"Done!"_s, u"Set GPIO..."_s, u"Done!"_s,
                          u"Load Bootloader..."_s, u"Done!"_s, u"Program..."_s, u"Send Erase Packet..."_s,
                          u"Erase Timeout 20s"_s, u"Memory erased!"_s, u"Write memory..."_s, u"Writing completed!"_s,
                          u"Done!"_s, u"Set Baudrate to 921600..."_s, u"Done!"_s, u"Reset DSP..."_s}));

    const sim::SerialBridgeSnapshot bridge = rig.snapshot();
    const sim::DspSnapshot &programmed = bridge.dsps[size_t(dsp - 1)];
    const sim::DspSnapshot &other = bridge.dsps[size_t(2 - dsp)];
    QVERIFY2(programmed.imageOk, qPrintable(programmed.imageError));
    QCOMPARE(programmed.erases, 1);
    QCOMPARE(programmed.protocolErrors, QStringList());
    QCOMPARE(programmed.flash, m_memory);
    QCOMPARE(other.boots, 0);
    QCOMPARE(other.erases, 0);
    // Back to normal: both DSPs run their firmware, the channel at the instrument's rate.
    QCOMPARE(bridge.baudRate, 921600u);
    QCOMPARE(bridge.pinStates, 0x07u);
    QCOMPARE(sim::toString(programmed.mode), sim::toString(sim::DspMode::Application));
    QCOMPARE(sim::toString(other.mode), sim::toString(sim::DspMode::Application));
    QCOMPARE(bridge.setupSaves, 2);
    QVERIFY(worker.progressSteps() > 20);
}

void tst_SerialBridgeRun::gpioMismatchStopsBeforeTheBootLoader()
{
    // The bridge does not take the target state of the DSP pins.
    sim::SerialBridgeConfig serial;
    serial.pins.replies.insert(0x1B, hexBytes("1b00000000"));
    BridgeRig rig(serial);
    QVERIFY(rig.start());

    WorkerStandIn worker;
    BridgeProgrammingRun run(settingsFor(rig, 2), &worker);
    run.start();
    QVERIFY(run.wait(60000));

    QVERIFY(!run.completed());
    QCOMPARE(worker.lines().mid(2), QStringList({u"Set GPIO..."_s, u"ERROR: GPIO not configured correctly!"_s}));
    // Nothing reached the serial line; the channel stays at the boot loader's rate.
    const sim::SerialBridgeSnapshot bridge = rig.snapshot();
    QCOMPARE(bridge.tunnelConnections, 0);
    QCOMPARE(rig.commandConnections(), 0);
    QCOMPARE(bridge.baudRate, 38400u);
}

QTEST_GUILESS_MAIN(tst_SerialBridgeRun)
#include "tst_serialbridge_run.moc"
