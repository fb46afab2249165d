// The "serial" keys of a bridge in a simulator lab file.

#include "simulator/SimulatorConfig.h"
#include "support/TestSupport.h"

#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

std::optional<sim::SimulatorConfig> labWith(const QByteArray &serial, QString *error)
{
    return sim::configFromJson(R"({"ports": {"setup": 0, "pinControl": 40704},
                                   "bridges": [{"ip": "10.0.0.9", "serial": )"
                                   + serial + "}]}",
                               error);
}

} // namespace

// One test reads an object with many keys and checks where each value lands; the other gives one
// faulty key per row and checks the exact message.
class tst_SerialBridgeConfig : public QObject
{
    Q_OBJECT

private slots:
    void keys();
    void errors_data();
    void errors();
};

void tst_SerialBridgeConfig::keys()
{
    QString error;
    // The two "baudRate" keys carry different values, 38400 for the channel and 19200 for the DSP,
    // so a mix-up between the levels would show. The same holds for the two "listen" keys against
    // the "silent" flag, which is true.
    const auto config = labWith(R"({"baudRate": 38400,
        "setup": {"password": "Other", "questionsBeforeBaudrate": 1, "questionsAfterBaudrate": 12,
                  "promptDelayMs": 50, "silent": true, "silentFromConnection": 2, "listen": false},
        "pins": {"acceptAfterMs": -1, "listen": false, "replies": {"1A": "1A07000000", "1b": ""},
                 "repliesFromConnection": 3},
        "dsp": {"baudRate": 19200, "autobaudEcho": "A", "banner": "hi\n", "bannerRepeats": 3,
                "bannerIntervalMs": 20, "eraseMs": 3000, "eraseReply": "ack-cmd", "lateReplyMs": 5,
                "dropAfterSegments": 7}})",
                                &error);
    QVERIFY2(config, qPrintable(error));
    QCOMPARE(config->ports.setup, 0);
    QCOMPARE(config->ports.pinControl, 40704);
    // The member is optional and is dereferenced on the next line; a failed check leaves the test
    // before that.
    QVERIFY(config->bridges.at(0).serial);
    const sim::SerialBridgeConfig serial = *config->bridges.at(0).serial;
    QCOMPARE(serial.baudRate, 38400u);
    QCOMPARE(serial.setup.password, u"Other"_s);
    QCOMPARE(serial.setup.questionsBeforeBaudrate, 1);
    QCOMPARE(serial.setup.questionsAfterBaudrate, 12);
    QCOMPARE(serial.setup.promptDelayMs, 50);
    QVERIFY(serial.setup.silent);
    QCOMPARE(serial.setup.silentFromConnection, 2);
    QVERIFY(!serial.setup.listen);
    QCOMPARE(serial.pins.acceptAfterMs, -1);
    QVERIFY(!serial.pins.listen);
    // Both the command byte and its answer are hex text in the file. The keys "1A" and "1b" show
    // that either letter case is read.
    QCOMPARE(serial.pins.replies.value(0x1A), hexBytes("1a07000000"));
    // value() also returns an empty array for a key that does not exist, so contains() is what
    // tells an empty answer from no entry.
    QVERIFY(serial.pins.replies.contains(0x1B));
    QVERIFY(serial.pins.replies.value(0x1B).isEmpty());
    QCOMPARE(serial.pins.repliesFromConnection, 3);
    QCOMPARE(serial.dsp.baudRate, 19200u);
    QCOMPARE(serial.dsp.autobaudEcho, QByteArray("A"));
    QCOMPARE(serial.dsp.banner, QByteArray("hi\n"));
    QCOMPARE(serial.dsp.bannerRepeats, 3);
    QCOMPARE(serial.dsp.bannerIntervalMs, 20);
    QCOMPARE(serial.dsp.eraseMs, 3000);
    // Comparing the name checks both directions of the mapping, from text to enum and back.
    QCOMPARE(sim::toString(serial.dsp.eraseReply), u"ack-cmd"_s);
    QCOMPARE(serial.dsp.lateReplyMs, 5);
    QCOMPARE(serial.dsp.dropAfterSegments, 7);

    // A bridge without the object has none of the services.
    const auto plain = sim::configFromJson(R"({"bridges": [{"ip": "10.0.0.9"}]})", &error);
    QVERIFY2(plain, qPrintable(error));
    QVERIFY(!plain->bridges.at(0).serial);
}

void tst_SerialBridgeConfig::errors_data()
{
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<QString>("error");

    // An unknown key is an error and is not skipped, so a misspelt setting cannot leave a default
    // in force unnoticed. The message names the bridge and the object that holds the key.
    QTest::addRow("unknown key") << QByteArray(R"({"baud": 1})") << u"bridge 10.0.0.9 serial: unknown key \"baud\""_s;
    QTest::addRow("unknown setup key") << QByteArray(R"({"setup": {"prompt": 1}})")
                                       << u"bridge 10.0.0.9 serial setup: unknown key \"prompt\""_s;
    // 2000000 lies above the upper limit of 921600, and the message states the accepted range.
    QTest::addRow("baud rate out of range")
        << QByteArray(R"({"dsp": {"baudRate": 2000000}})")
        << u"bridge 10.0.0.9 serial dsp: \"baudRate\" must be a whole number from 300 to 921600"_s;
    QTest::addRow("unknown erase reply") << QByteArray(R"({"dsp": {"eraseReply": "maybe"}})")
                                         << u"bridge 10.0.0.9 serial dsp: unknown \"eraseReply\" \"maybe\""_s;
    QTest::addRow("pin reply not hex")
        << QByteArray(R"({"pins": {"replies": {"1A": "xyz"}}})")
        << u"bridge 10.0.0.9 serial pins: \"replies\" maps a command byte in hex to an answer in hex"_s;
}

void tst_SerialBridgeConfig::errors()
{
    QFETCH(QByteArray, serial);
    QString error;
    // A single bad key rejects the whole lab: no configuration comes back, just the text.
    QVERIFY(!labWith(serial, &error));
    QTEST(error, "error");
}

QTEST_GUILESS_MAIN(tst_SerialBridgeConfig)
#include "tst_serialbridgeconfig.moc"
