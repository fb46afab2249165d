// The simulated instruments' TCP services on the wire, byte for byte: what the firmware worker is
// tested against must be what the devices send, not what the worker happens to expect.

#include "FirmwareTestSupport.h"
#include "simulator/SimulatorThread.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QTcpSocket>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// Sends `bytes` and collects what comes back until `until` bytes have arrived or `ms` passed.
QByteArray exchange(QTcpSocket &socket, const QByteArray &bytes, qsizetype until, int ms = 2000)
{
    // write() only queues the bytes and flush() sends what the socket takes at once. The waits in
    // the loop send the rest, which matters for a large upload.
    socket.write(bytes);
    socket.flush();
    QByteArray received;
    QElapsedTimer clock;
    clock.start();
    // Ends early when enough bytes are there or when the wait fails, for example because the peer
    // disconnected. The result can be shorter than `until`, and also longer, since readAll() takes
    // whatever has arrived.
    while (received.size() < until && clock.elapsed() < ms) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(int(ms - clock.elapsed())))
            break;
        received += socket.readAll();
    }
    return received;
}

} // namespace

// Tests that use the wire start their own simulator with one instrument at its own loopback
// address, so no recorded state passes from one test to another. The config tests call the parser
// directly.
class tst_InstrumentServices : public QObject
{
    Q_OBJECT

private slots:
    void commandPort_data();
    void commandPort();
    void flashCommandsAreRecorded();
    void uploadAndReport_data();
    void uploadAndReport();
    void configErrors_data();
    void configErrors();
};

// `keys` changes the instrument's service settings, with an empty object keeping the defaults of
// the test support. `sent` and `expected` include their line endings, because these are part of
// what is tested.
void tst_InstrumentServices::commandPort_data()
{
    QTest::addColumn<QJsonObject>("keys");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("expected");

    QTest::addRow("version") << QJsonObject() << QByteArray("VER\r\n") << QByteArray("#VER:M-1100:1.2.3.4\r\n");
    // The key holds the reply without a line ending; the simulator adds CR LF.
    QTest::addRow("bridged version") << QJsonObject {{u"versionReply"_s, u"#MVER:KAPO-TANDEM:x:1.5.1"_s}}
                                     << QByteArray("MVER\r\n") << QByteArray("#MVER:KAPO-TANDEM:x:1.5.1\r\n");
    QTest::addRow("status word") << QJsonObject {{u"status"_s, u"00000001"_s}} << QByteArray("MST\r\n")
                                 << QByteArray("#MST:00000001\r\n");
    // Only the first of the three readings is set; the other two stay at 0.000.
    QTest::addRow("readings") << QJsonObject {{u"dcLinkVoltage"_s, u"12.6"_s}} << QByteArray("MRP\r\n")
                              << QByteArray("#MRP:12.6:0.000:0.000\r\n");
    QTest::addRow("DC-link limit") << QJsonObject() << QByteArray("MRG:83\r\n") << QByteArray("#MRG:83:50\r\n");
    QTest::addRow("reboot") << QJsonObject() << QByteArray("MREBOOT\r\n") << QByteArray("#AK\r\n");
    QTest::addRow("reboot refused") << QJsonObject {{u"reboot"_s, u"nak"_s}} << QByteArray("MREBOOT\r\n")
                                    << QByteArray("#NAK\r\n");
    // No LF follows, so the simulator must act on the CR and not wait for more. The reply has no
    // leading # but does end in CR LF.
    QTest::addRow("erase ends in CR alone") << QJsonObject() << QByteArray("EPCSER:3\r") << QByteArray("OK\r\n");
    QTest::addRow("NAK to the version") << QJsonObject {{u"commandFault"_s, u"nak"_s}} << QByteArray("VER\r\n")
                                        << QByteArray("#NAK\r\n");
    // This fault leaves out the LF as well as the CR, so the reply has no line ending.
    QTest::addRow("no CR") << QJsonObject {{u"commandFault"_s, u"no-cr"_s}} << QByteArray("MST\r\n")
                           << QByteArray("#MST:00000000");
    // TCP keeps no message boundaries, so the simulator must split the input itself and answer
    // both commands in order.
    QTest::addRow("two commands in one segment")
        << QJsonObject() << QByteArray("MST\r\nMRG:83\r\n") << QByteArray("#MST:00000000\r\n#MRG:83:50\r\n");
}

// A correct reply never reaches the size asked for, so such a row takes the full 300 ms unless the
// connection ends first. For `#AK` with CR LF that is 5 bytes expected and 6 asked for.
void tst_InstrumentServices::commandPort()
{
    QFETCH(QJsonObject, keys);
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, expected);

    const QHostAddress ip = loopbackAddress(10);
    sim::SimulatorThread simulator(serviceConfig({serviceInstrument(ip, u"1100"_s, services(keys))}));
    DM_START_SIMULATOR(simulator);
    QTcpSocket socket;
    socket.connectToHost(ip, simulator.ports().command);
    QVERIFY(socket.waitForConnected(2000));
    // Wait a little beyond the expected bytes, so that a reply with more in it shows.
    QCOMPARE(exchange(socket, sent, expected.size() + 1, 300), expected);
}

// Walks through a whole flash sequence on one connection: erase, write command, data lines, end.
// The order matters, and each step waits for its four-byte OK before the next is sent, so a wrong
// or missing answer shows at the step that caused it.
void tst_InstrumentServices::flashCommandsAreRecorded()
{
    const QHostAddress ip = loopbackAddress(11);
    sim::SimulatorThread simulator(serviceConfig({serviceInstrument(ip, u"2100"_s)}));
    DM_START_SIMULATOR(simulator);
    QTcpSocket socket;
    socket.connectToHost(ip, simulator.ports().command);
    QVERIFY(socket.waitForConnected(2000));
    QCOMPARE(exchange(socket, "EPCSER:2\r", 4), QByteArray("OK\r\n"));
    QCOMPARE(exchange(socket, "EPCSER:1\r", 4), QByteArray("OK\r\n"));
    QCOMPARE(exchange(socket, "EPCSWR\r", 4), QByteArray("OK\r\n"));
    // The two data lines end differently, one in CR LF and one in LF alone. Both must be accepted,
    // and both are recorded without their line ending.
    QCOMPARE(exchange(socket, "S2080200000102030405E8\r\n", 4), QByteArray("OK\r\n"));
    QCOMPARE(exchange(socket, "S804000000FB\n", 4), QByteArray("OK\r\n"));
    QCOMPARE(exchange(socket, "E\r\n", 4), QByteArray("OK\r\n"));
    // The instrument restarts: the connection ends.
    QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, 2000);
    // Read after the connection has ended, when the end command has been handled.
    const sim::InstrumentRecord record = *simulator.instrumentRecord(ip);
    // Sectors are kept in the order of the commands, 2 before 1, and not sorted.
    QCOMPARE(record.erasedSectors, (QList<int> {2, 1}));
    QCOMPARE(record.writtenLines, (QList<QByteArray> {"S2080200000102030405E8", "S804000000FB"}));
    QCOMPARE(record.writeCommands, 1);
    QCOMPARE(record.endCommands, 1);
}

void tst_InstrumentServices::uploadAndReport_data()
{
    QTest::addColumn<QJsonObject>("keys");
    QTest::addColumn<QByteArray>("report");

    // Each progress entry gives two lines with different endings: 50 becomes `Installing 50%` with
    // CR LF, then `$:50` with LF alone. The final #ACK follows the last entry.
    QTest::addRow("accepted") << QJsonObject {{u"installProgress"_s, QJsonArray {u"50"_s, u"100"_s}}}
                              << QByteArray("Installing 50%\r\n$:50\nInstalling 100%\r\n$:100\n#ACK\r\n");
    // An empty progress list leaves the verdict as the only line, with the reason after the colon.
    QTest::addRow("refused") << QJsonObject {{u"installProgress"_s, QJsonArray()},
                                             {u"install"_s, u"nak"_s},
                                             {u"nakReason"_s, u"CRC"_s}}
                             << QByteArray("#NAK:CRC\r\n");
}

void tst_InstrumentServices::uploadAndReport()
{
    QFETCH(QJsonObject, keys);
    QFETCH(QByteArray, report);

    // Must equal the length of the image sent below. The socket stays open after the upload, so no
    // end of stream tells the instrument that the image is complete.
    keys.insert(u"expectBytes"_s, 70000);
    const QHostAddress ip = loopbackAddress(12);
    sim::SimulatorThread simulator(serviceConfig({serviceInstrument(ip, u"1100"_s, services(keys))}));
    DM_START_SIMULATOR(simulator);
    QTcpSocket socket;
    socket.connectToHost(ip, simulator.ports().upload);
    QVERIFY(socket.waitForConnected(2000));
    // 70,000 bytes are more than one IP packet can hold, so the image arrives in pieces and the
    // simulator has to join them.
    const QByteArray image = imageBytes(70000);
    // Asks for one byte more than the report, as in commandPort(), so that extra output shows.
    QCOMPARE(exchange(socket, image, report.size() + 1, 1000), report);
    const sim::InstrumentRecord record = *simulator.instrumentRecord(ip);
    // The pieces must count as one upload, and both the bytes and their lower-case hex digest must
    // match what was sent.
    QCOMPARE(record.uploads, 1);
    QCOMPARE(record.upload, image);
    QCOMPARE(record.uploadSha256, QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
}

// The errors are compared whole, so a changed wording in the parser needs a change here. The
// leading `i` is the name that configErrors() passes in.
void tst_InstrumentServices::configErrors_data()
{
    QTest::addColumn<QJsonValue>("services");
    QTest::addColumn<QString>("error");

    // Misspelled on purpose: a wrong key must be reported, or a lab file would silently run with
    // the default.
    QTest::addRow("unknown key") << QJsonValue(QJsonObject {{u"stauts"_s, u"1"_s}})
                                 << u"i services: unknown key \"stauts\""_s;
    QTest::addRow("unknown fault")
        << QJsonValue(QJsonObject {{u"commandFault"_s, u"loud"_s}})
        << u"i services: \"commandFault\" must be one of none, silent, no-cr, garbage, nak"_s;
    QTest::addRow("not an object") << QJsonValue(3) << u"i services: must be true, false or an object"_s;
    QTest::addRow("negative wait") << QJsonValue(QJsonObject {{u"installStepMs"_s, -5}})
                                   << u"i services: \"installStepMs\" must be a whole number from 0 to 600000"_s;
}

void tst_InstrumentServices::configErrors()
{
    QFETCH(QJsonValue, services);
    QFETCH(QString, error);
    std::optional<sim::ServiceConfig> parsed;
    QString message;
    // On bad input the parser returns false and puts the reason in `message`.
    QVERIFY(!sim::servicesFromJson(services, parsed, u"i"_s, &message));
    QCOMPARE(message, error);
}

QTEST_GUILESS_MAIN(tst_InstrumentServices)
#include "tst_instrumentservices.moc"
