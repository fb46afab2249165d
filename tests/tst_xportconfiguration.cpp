/*
 * Runs xPortConfiguration::setBaudrate() against a simulated serial bridge and compares both ends:
 * the return value, error text and progress signals on the client side, the received bytes, saves
 * and baud rate on the bridge side. The data rows describe the bridge's behaviour as a
 * SetupModeConfig, which withSetup() wraps for a BridgeRig. The tests start the rig first, then
 * give the client its timings and port, and only then call setBaudrate(). Bridge results are
 * polled through snapshots, with a time limit.
 */
#include "firmware/serialbridge/xPortConfiguration.h"
#include "support/SerialBridgeRig.h"
#include "support/TestSupport.h"

#include <QSignalSpy>
#include <QtTest>

using namespace Qt::StringLiterals;

// Makes the struct known to Qt's meta-type system, through which addColumn() and QFETCH store and
// fetch row values. The macro belongs at global scope, outside the namespaces.
Q_DECLARE_METATYPE(sim::SetupModeConfig)

namespace {

// The carriage return is part of the password. The line ending follows it, so the bridge receives
// "Pindrow\r\r\n", 10 bytes.
const QString factoryPassword = u"Pindrow\r"_s;

// Changes the setup dialogue alone; the other bridge settings keep their defaults.
sim::SerialBridgeConfig withSetup(const sim::SetupModeConfig &setup)
{
    sim::SerialBridgeConfig serial;
    serial.setup = setup;
    return serial;
}

} // namespace

// QtTest runs the private slots as tests and pairs each one with the slot of the same name plus
// "_data", so the two must be renamed together.
class tst_XPortConfiguration : public QObject
{
    Q_OBJECT

private slots:
    void dialogue_data();
    void dialogue();
    void failures_data();
    void failures();
    void setupPortClosed();
};

void tst_XPortConfiguration::dialogue_data()
{
    QTest::addColumn<sim::SetupModeConfig>("setup");
    QTest::addColumn<unsigned int>("baudrate");
    QTest::addColumn<QByteArray>("sent");
    // The expected count is one more than the number of entries sent: password, Enter, 1, 38400
    // and 9 are five entries and give 6 steps. Each additional question adds one Enter and one
    // step.
    QTest::addColumn<int>("progressSteps");

    sim::SetupModeConfig prompt;
    QTest::addRow("every prompt at once") << prompt << 38400u
                                          << QByteArray("Pindrow\r\r\n"
                                                        "\r\n"
                                                        "1\r\n"
                                                        "38400\r\n"
                                                        "9\r\n")
                                          << 6;
    sim::SetupModeConfig four;
    // The four questions are answered with bare Enters between the baud rate and the 9, so 5 + 4
    // entries give 10 steps.
    four.questionsAfterBaudrate = 4;
    QTest::addRow("four channel questions after the baud rate") << four << 921600u
                                                                << QByteArray("Pindrow\r\r\n"
                                                                              "\r\n"
                                                                              "1\r\n"
                                                                              "921600\r\n"
                                                                              "\r\n\r\n\r\n\r\n"
                                                                              "9\r\n")
                                                                << 10;
    sim::SetupModeConfig before;
    // The extra Enter has to come before the baud rate here, which shows that the client waits for
    // the matching prompt instead of counting questions.
    before.questionsBeforeBaudrate = 1;
    QTest::addRow("baud rate asked after another question") << before << 38400u
                                                            << QByteArray("Pindrow\r\r\n"
                                                                          "\r\n"
                                                                          "1\r\n"
                                                                          "\r\n"
                                                                          "38400\r\n"
                                                                          "9\r\n")
                                                            << 7;
    // Later than a third of the quiet period (300 ms for this row), so that every collection has to
    // wait for its text.
    sim::SetupModeConfig late;
    // 120 ms lies between 300 / 3 = 100 ms and the full 300 ms. Change it together with the quiet
    // period set in dialogue().
    late.promptDelayMs = 120;
    late.questionsAfterBaudrate = 2;
    QTest::addRow("prompts come late") << late << 38400u
                                       << QByteArray("Pindrow\r\r\n"
                                                     "\r\n"
                                                     "1\r\n"
                                                     "38400\r\n"
                                                     "\r\n\r\n"
                                                     "9\r\n")
                                       << 8;
}

void tst_XPortConfiguration::dialogue()
{
    QFETCH(sim::SetupModeConfig, setup);
    QFETCH(unsigned int, baudrate);
    BridgeRig rig(withSetup(setup));
    QString error;
    QVERIFY2(rig.start(&error), qPrintable(error));

    SerialBridgeTimings timings = fastTimings();
    // The late prompts are measured against a quiet period of 300 ms.
    if (setup.promptDelayMs > 0)
        timings.setupQuietMs = 300;
    xPortConfiguration xport(factoryPassword);
    xport.setTimings(timings);
    xport.setPort(rig.ports().setup);
    // A spy counts only what is emitted after its creation, so it must exist before setBaudrate()
    // is called.
    QSignalSpy progress(&xport, &xPortConfiguration::signalIncreaseProgressBar);
    QVERIFY2(xport.setBaudrate(rig.ip(), baudrate), qPrintable(xport.errorString()));

    // The save marks the end of the dialogue on the bridge side. Waiting for it first means the
    // snapshot below holds the complete input and the new baud rate.
    QTRY_COMPARE_WITH_TIMEOUT(rig.snapshot().setupSaves, 1, eventWaitMs);
    const sim::SerialBridgeSnapshot bridge = rig.snapshot();
    QTEST(bridge.setupReceived, "sent");
    // QTEST compares against the column's exact type, hence the cast to int.
    QTEST(int(progress.count()), "progressSteps");
    QCOMPARE(bridge.baudRate, baudrate);
}

void tst_XPortConfiguration::failures_data()
{
    QTest::addColumn<sim::SetupModeConfig>("setup");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QString>("error");

    sim::SetupModeConfig otherPassword;
    otherPassword.password = u"Secret"_s;
    QTest::addRow("password refused") << otherPassword
                                      << QByteArray("Pindrow\r\r\n"
                                                    "\r\n")
                                      << u"ERROR: Serial bridge setup failed, the bridge refused the setup password!"_s;
    // Three Enter presses allowed below.
    sim::SetupModeConfig neverAsks;
    // Far more questions than the limit of 3, so the presses run out before the prompt appears.
    neverAsks.questionsBeforeBaudrate = 1000;
    QTest::addRow("baud-rate prompt never shows")
        << neverAsks
        << QByteArray("Pindrow\r\r\n"
                      "\r\n"
                      "1\r\n"
                      "\r\n\r\n\r\n")
        << u"ERROR: Serial bridge setup failed, no \"Baudrate\" prompt after 3 Enter presses!"_s;
    // The password goes to its prompt only: nothing at all is sent.
    sim::SetupModeConfig silent;
    silent.silent = true;
    QTest::addRow("bridge says nothing")
        << silent << QByteArray()
        << u"ERROR: Serial bridge setup failed, no \"Password  :\" prompt, the setup password was not sent!"_s;
}

void tst_XPortConfiguration::failures()
{
    QFETCH(sim::SetupModeConfig, setup);
    BridgeRig rig(withSetup(setup));
    QString error;
    QVERIFY2(rig.start(&error), qPrintable(error));

    SerialBridgeTimings timings = fastTimings();
    // This limit sets both the three trailing Enters and the "3 Enter presses" in the expected
    // row; change them together.
    timings.setupMaxEnterPresses = 3;
    xPortConfiguration xport(factoryPassword);
    xport.setTimings(timings);
    xport.setPort(rig.ports().setup);
    QVERIFY(!xport.setBaudrate(rig.ip(), 38400));
    QTEST(xport.errorString(), "error");
    // Searches for the password without its carriage return, so the readable part alone would fail
    // the check. Error texts must not reveal it.
    QVERIFY(!xport.errorString().contains(u"Pindrow"_s));

    QFETCH(QByteArray, sent);
    QTRY_COMPARE_WITH_TIMEOUT(rig.snapshot().setupReceived, sent, eventWaitMs);
    // A failed dialogue must leave the bridge as it was: nothing saved and the rate still 921600,
    // which differs from the requested 38400.
    QCOMPARE(rig.snapshot().setupSaves, 0);
    QCOMPARE(rig.snapshot().baudRate, 921600u);
}

void tst_XPortConfiguration::setupPortClosed()
{
    sim::SetupModeConfig closed;
    closed.listen = false;
    BridgeRig rig(withSetup(closed));
    QVERIFY(rig.start());

    xPortConfiguration xport(factoryPassword);
    xport.setTimings(fastTimings());
    // A fixed port number lets the expected message name it.
    xport.setPort(1);
    QSignalSpy progress(&xport, &xPortConfiguration::signalIncreaseProgressBar);
    QVERIFY(!xport.setBaudrate(rig.ip(), 38400));
    QCOMPARE(xport.errorString(), u"ERROR: Connection to port 1 failed!"_s);
    // Nothing was sent, so no step of the dialogue was made.
    QCOMPARE(progress.count(), 0);
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(tst_XPortConfiguration)
#include "tst_xportconfiguration.moc"
