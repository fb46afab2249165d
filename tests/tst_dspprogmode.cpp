/*
 * Drives dspProgMode against a simulated serial bridge and reads the outcome from three places:
 * the return value, the error and progress signals, and the rig's snapshot. setState sends four
 * pin commands over the pin control port, and these decide which of the two simulated DSPs sits in
 * its boot loader. loadBootloader then works over the command port: it connects, goes through the
 * autobaud with the DSP and sends the boot image. So setState comes first, and timings and ports
 * are set before it.
 */
#include "firmware/serialbridge/dspProgMode.h"
#include "support/SerialBridgeRig.h"
#include "support/TestSupport.h"

#include <QSignalSpy>
#include <QtTest>

using namespace Qt::StringLiterals;

// Lets a whole bridge configuration be a test-data column. The macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(sim::SerialBridgeConfig)

namespace {

// The first three commands setState sends are the same for each state; only the fourth carries the
// state asked for.
const QByteArray directions = hexBytes("19 07000000 07000000");
const QByteArray activeHigh = hexBytes("1a 07000000 00000000");
const QByteArray allLow = hexBytes("1b 07000000 00000000");

// A bridge whose serial channel already runs at the boot loader's rate.
sim::SerialBridgeConfig atBootRate()
{
    sim::SerialBridgeConfig serial;
    // Without this the channel runs at its default rate, which the wrong-rate row of autobaudFails
    // uses, and the autobaud fails.
    serial.baudRate = 38400;
    return serial;
}

// The key is a command's first byte, so one entry answers each command with that byte: 0x1B covers
// both the third and the fourth. An empty answer means silence, and commands without an entry get
// the simulator's usual reply.
sim::SerialBridgeConfig withPinReplies(QHash<std::uint8_t, QByteArray> replies)
{
    sim::SerialBridgeConfig serial = atBootRate();
    serial.pins.replies = std::move(replies);
    return serial;
}

QStringList messages(const QSignalSpy &spy)
{
    QStringList list;
    for (const QList<QVariant> &arguments : spy)
        list.append(arguments.at(0).toString());
    return list;
}

} // namespace

class tst_DspProgMode : public QObject
{
    Q_OBJECT

private slots:
    void pinSequence_data();
    void pinSequence();
    void wrongPinAnswers_data();
    void wrongPinAnswers();
    void pinConnectionAttempts_data();
    void pinConnectionAttempts();
    void bootLoader_data();
    void bootLoader();
    void autobaudFails_data();
    void autobaudFails();
    void bootLoaderCannotStart_data();
    void bootLoaderCannotStart();
};

void tst_DspProgMode::pinSequence_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QString>("communicationDsp");
    QTest::addColumn<QString>("controlDsp");

    const QString application = sim::toString(sim::DspMode::Application);
    const QString bootLoader = sim::toString(sim::DspMode::BootLoader);
    // The target's second field starts from 07, binary 111, with one bit cleared for the DSP to be
    // put in its boot loader: 05 (101) for the communication DSP, 06 (110) for the control DSP.
    QTest::addRow("normal operation") << 0 << hexBytes("1b 07000000 07000000") << application << application;
    QTest::addRow("communication DSP") << 1 << hexBytes("1b 07000000 05000000") << bootLoader << application;
    QTest::addRow("control DSP") << 2 << hexBytes("1b 07000000 06000000") << application << bootLoader;
}

void tst_DspProgMode::pinSequence()
{
    QFETCH(int, state);
    QFETCH(QByteArray, target);
    BridgeRig rig(atBootRate());
    QVERIFY(rig.start());

    dspProgMode progMode;
    progMode.setTimings(fastTimings());
    progMode.setPorts(rig.ports().pinControl, rig.ports().command);
    // The spies stand before setState, since the connection attempt already counts as a progress
    // step.
    QSignalSpy progress(&progMode, &dspProgMode::signalIncreaseProgressBar);
    QSignalSpy errors(&progMode, &dspProgMode::signalError);
    QVERIFY(progMode.setState(state, rig.ip()));

    const sim::SerialBridgeSnapshot bridge = rig.snapshot();
    QCOMPARE(bridge.pinCommands, QList<QByteArray>({directions, activeHigh, allLow, target}));
    QCOMPARE(messages(errors), QStringList());
    // One connection attempt, four answers.
    QCOMPARE(progress.count(), 5);
    QTEST(sim::toString(bridge.dsps[0].mode), "communicationDsp");
    QTEST(sim::toString(bridge.dsps[1].mode), "controlDsp");
}

void tst_DspProgMode::wrongPinAnswers_data()
{
    QTest::addColumn<sim::SerialBridgeConfig>("serial");
    QTest::addColumn<int>("errorCount");

    QTest::addRow("active levels answered with the mask") << withPinReplies({{0x1A, hexBytes("1a07000000")}}) << 1;
    // Step 3 expects 1B 00 00 00 00 and gets it; step 4 does not.
    QTest::addRow("target state not taken") << withPinReplies({{0x1B, hexBytes("1b00000000")}}) << 1;
    // Silence hits steps 3 and 4, each reported by itself, hence two errors.
    QTest::addRow("states never answered") << withPinReplies({{0x1B, QByteArray()}}) << 2;
    QTest::addRow("answer one byte short") << withPinReplies({{0x19, hexBytes("19070000")}}) << 1;
}

void tst_DspProgMode::wrongPinAnswers()
{
    QFETCH(sim::SerialBridgeConfig, serial);
    QFETCH(int, errorCount);
    BridgeRig rig(serial);
    QVERIFY(rig.start());

    SerialBridgeTimings timings = fastTimings();
    timings.pinReplyMs = 300;
    dspProgMode progMode;
    progMode.setTimings(timings);
    progMode.setPorts(rig.ports().pinControl, rig.ports().command);
    QSignalSpy progress(&progMode, &dspProgMode::signalIncreaseProgressBar);
    QSignalSpy errors(&progMode, &dspProgMode::signalError);
    // State 1 has a target other than zero, so an answer of zero is right for step 3 and wrong for
    // step 4.
    QVERIFY(!progMode.setState(1, rig.ip()));

    QStringList expected;
    for (int i = 0; i < errorCount; ++i)
        expected.append(u"ERROR: GPIO not configured correctly!"_s);
    QCOMPARE(messages(errors), expected);
    // The steps after a wrong answer are still sent.
    QCOMPARE(rig.snapshot().pinCommands.size(), 4);
    // One step for the connection and one per right answer: with two errors 1 + 4 - 2 = 3.
    QCOMPARE(progress.count(), 1 + 4 - errorCount);
}

void tst_DspProgMode::pinConnectionAttempts_data()
{
    QTest::addColumn<int>("acceptAfterMs");
    QTest::addColumn<bool>("connects");

    // Attempts of 100 ms each: the port opens during the fifth or so.
    QTest::addRow("port opens after some attempts") << 450 << true;
    QTest::addRow("port never answers") << -1 << false;
}

void tst_DspProgMode::pinConnectionAttempts()
{
    QFETCH(int, acceptAfterMs);
    QFETCH(bool, connects);
    sim::SerialBridgeConfig serial = atBootRate();
    serial.pins.acceptAfterMs = acceptAfterMs;
    BridgeRig rig(serial);
    QString error;
    QVERIFY2(rig.start(&error), qPrintable(error));

    SerialBridgeTimings timings = fastTimings();
    timings.pinConnectMs = 100;
    dspProgMode progMode;
    progMode.setTimings(timings);
    progMode.setPorts(rig.ports().pinControl, rig.ports().command);
    QSignalSpy progress(&progMode, &dspProgMode::signalIncreaseProgressBar);
    QSignalSpy errors(&progMode, &dspProgMode::signalError);
    QCOMPARE(progMode.setState(2, rig.ip()), connects);

    if (connects) {
        QCOMPARE(messages(errors), QStringList());
        // Take off the steps of the four answers and the attempts remain: 9 steps mean 5 attempts.
        // The exact number hangs on timing, so a range is checked, with the upper end at the 11
        // attempts after which setState gives up.
        const qsizetype attempts = progress.count() - 4;
        QVERIFY2(attempts >= 2 && attempts <= 11, qPrintable(u"%1 attempts"_s.arg(attempts)));
        QCOMPARE(rig.snapshot().pinCommands.size(), 4);
        QCOMPARE(sim::toString(rig.snapshot().dsps[1].mode), sim::toString(sim::DspMode::BootLoader));
    } else {
        QCOMPARE(messages(errors),
                 QStringList({u"ERROR: Connection to port %1 failed!"_s.arg(rig.ports().pinControl)}));
        QCOMPARE(progress.count(), 11);
        QCOMPARE(rig.snapshot().pinConnections, 0);
    }
}

void tst_DspProgMode::bootLoader_data()
{
    QTest::addColumn<int>("bannerRepeats");
    QTest::addColumn<int>("progressSteps");

    // Connection, pause, autobaud, image read, then one step per read of the boot program's
    // output, at most five.
    QTest::addRow("boot program prints once") << 0 << 5;
    // Twelve repeats are more than the reads counted, so the steps stop at 4 + 5 = 9; a single
    // print gives 4 + 1 = 5.
    QTest::addRow("boot program keeps printing") << 12 << 9;
}

void tst_DspProgMode::bootLoader()
{
    QFETCH(int, bannerRepeats);
    sim::SerialBridgeConfig serial = atBootRate();
    serial.dsp.bannerRepeats = bannerRepeats;
    serial.dsp.bannerIntervalMs = 40;
    BridgeRig rig(serial);
    QVERIFY(rig.start());

    dspProgMode progMode;
    progMode.setTimings(fastTimings());
    progMode.setPorts(rig.ports().pinControl, rig.ports().command);
    progMode.setBootImage(standInBootProgram());
    QSignalSpy errors(&progMode, &dspProgMode::signalError);
    QVERIFY(progMode.setState(1, rig.ip()));
    // Set up after setState, whose own five steps must not be counted here.
    QSignalSpy progress(&progMode, &dspProgMode::signalIncreaseProgressBar);
    QVERIFY(progMode.loadBootloader());

    QCOMPARE(messages(errors), QStringList());
    QTEST(int(progress.count()), "progressSteps");
    const sim::DspSnapshot dsp = rig.snapshot().dsps[0];
    QVERIFY(dsp.autobaudSeen);
    QVERIFY2(dsp.imageOk, qPrintable(dsp.imageError));
    // An exact count, so an image cut short fails as well.
    QCOMPARE(dsp.imageBytes, 30836);
    QCOMPARE(sim::toString(dsp.mode), sim::toString(sim::DspMode::BootProgram));
    // The DSP that was not chosen has to keep running its application.
    QCOMPARE(sim::toString(rig.snapshot().dsps[1].mode), sim::toString(sim::DspMode::Application));
}

void tst_DspProgMode::autobaudFails_data()
{
    QTest::addColumn<sim::SerialBridgeConfig>("serial");
    QTest::addColumn<int>("state");

    sim::SerialBridgeConfig wrongRate; // the channel still runs at 921 600 baud
    QTest::addRow("channel at the wrong baud rate") << wrongRate << 1;
    sim::SerialBridgeConfig upperCase = atBootRate();
    upperCase.dsp.autobaudEcho = "A";
    QTest::addRow("echo in upper case") << upperCase << 1;
    // State 0 leaves both DSPs in their applications, so no boot loader is there to echo.
    QTest::addRow("no DSP in programming mode") << atBootRate() << 0;
}

void tst_DspProgMode::autobaudFails()
{
    QFETCH(sim::SerialBridgeConfig, serial);
    QFETCH(int, state);
    BridgeRig rig(serial);
    QVERIFY(rig.start());

    SerialBridgeTimings timings = fastTimings();
    timings.autobaudReplyMs = 300;
    dspProgMode progMode;
    progMode.setTimings(timings);
    progMode.setPorts(rig.ports().pinControl, rig.ports().command);
    progMode.setBootImage(standInBootProgram());
    // Succeeds even at the wrong baud rate: the pins have a port of their own, and only the tunnel
    // to the DSP depends on the rate.
    QVERIFY(progMode.setState(state, rig.ip()));
    QSignalSpy errors(&progMode, &dspProgMode::signalError);
    QVERIFY(!progMode.loadBootloader());

    QCOMPARE(messages(errors), QStringList({u"ERROR: autobaud failed!"_s}));
    // The boot image was not sent.
    for (const sim::DspSnapshot &dsp : rig.snapshot().dsps)
        QCOMPARE(dsp.imageBytes, 0);
}

void tst_DspProgMode::bootLoaderCannotStart_data()
{
    QTest::addColumn<bool>("tunnelOpen");
    QTest::addColumn<bool>("withImage");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("progressSteps");

    QTest::addRow("tunnel port closed") << false << true << u"ERROR: Connection to port 1 failed!"_s << 11;
    // Connection, pause and autobaud make three steps; reading the image would be the fourth and
    // fails. The closed port above spends all 11 on connection attempts.
    QTest::addRow("boot image missing") << true << false << u"ERROR: Bootloader File not found!"_s << 3;
}

void tst_DspProgMode::bootLoaderCannotStart()
{
    QFETCH(bool, tunnelOpen);
    QFETCH(bool, withImage);
    BridgeRig rig(atBootRate());
    QVERIFY(rig.start());

    dspProgMode progMode;
    progMode.setTimings(fastTimings());
    // The command port is swapped for one the test expects to be closed, and the error text then
    // names port 1. The pin control port stays right so that setState still passes.
    progMode.setPorts(rig.ports().pinControl, tunnelOpen ? rig.ports().command : 1);
    if (withImage)
        progMode.setBootImage(standInBootProgram());
    QVERIFY(progMode.setState(1, rig.ip()));
    QSignalSpy progress(&progMode, &dspProgMode::signalIncreaseProgressBar);
    QSignalSpy errors(&progMode, &dspProgMode::signalError);
    QVERIFY(!progMode.loadBootloader());

    QFETCH(QString, error);
    QCOMPARE(messages(errors), QStringList({error}));
    QTEST(int(progress.count()), "progressSteps");
    QCOMPARE(rig.snapshot().dsps[0].imageBytes, 0);
}

QTEST_GUILESS_MAIN(tst_DspProgMode)
#include "tst_dspprogmode.moc"
