// The simulated instruments' TCP services on the wire, byte for byte: what the firmware worker is
// tested against must be what the devices send, not what the worker happens to expect.

#include "FirmwareTestSupport.h"
#include "simulator/SimulatorThread.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QNetworkDatagram>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// Sends `bytes` and collects what comes back until `until` bytes have arrived or `ms` passed.
QByteArray exchange(QTcpSocket &socket, const QByteArray &bytes, qsizetype until, int ms = eventWaitMs)
{
    // `until` is a threshold and not a limit: readAll() takes whatever is there, so surplus bytes
    // that came along are returned too and spoil the caller's comparison.
    socket.write(bytes);
    // Hands the bytes to the system now; otherwise they could stay in Qt's buffer until the wait
    // below.
    socket.flush();
    QByteArray received;
    QElapsedTimer clock;
    clock.start();
    while (received.size() < until && clock.elapsed() < ms) {
        // The wait also fails when the peer closes the connection. Either way the caller gets the
        // part that arrived, so a failed comparison shows how far the reply came.
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(int(ms - clock.elapsed())))
            break;
        received += socket.readAll();
    }
    return received;
}

} // namespace

// Each test starts its own simulator with one instrument on its own loopback address, talks to it
// over real sockets, and then, where the effect is not visible on the wire, reads the instrument's
// record.
class tst_InstrumentServices : public QObject
{
    Q_OBJECT

private slots:
    void commandPort_data();
    void commandPort();
    void flashCommandsAreRecorded();
    void replyInTwoParts_data();
    void replyInTwoParts();
    void uploadAndReport_data();
    void uploadAndReport();
    void configErrors_data();
    void configErrors();
    void versionOfAnImage_data();
    void versionOfAnImage();
    void installedImageNamesTheVersion_data();
    void installedImageNamesTheVersion();
};

// `keys` are the service settings a row changes from the defaults. An empty `expected` means that
// the instrument must stay silent, and `refused` lists the lines with their line ends, just as
// they were sent.
void tst_InstrumentServices::commandPort_data()
{
    QTest::addColumn<QJsonObject>("keys");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QList<QByteArray>>("refused"); // lines refused for their line end

    using Lines = QList<QByteArray>;
    QTest::addRow("version") << QJsonObject() << QByteArray("VER\r\n") << QByteArray("#VER:M-1100:1.2.3.4\r\n")
                             << Lines();
    QTest::addRow("bridged version") << QJsonObject {{u"versionReply"_s, u"#MVER:KAPO-TANDEM:x:1.5.1"_s}}
                                     << QByteArray("MVER\r\n") << QByteArray("#MVER:KAPO-TANDEM:x:1.5.1\r\n")
                                     << Lines();
    QTest::addRow("status word") << QJsonObject {{u"status"_s, u"00000001"_s}} << QByteArray("MST\r\n")
                                 << QByteArray("#MST:00000001\r\n") << Lines();
    // Only the first of the three readings is set; the other two keep their 0.000.
    QTest::addRow("readings") << QJsonObject {{u"dcLinkVoltage"_s, u"12.6"_s}} << QByteArray("MRP\r\n")
                              << QByteArray("#MRP:12.6:0.000:0.000\r\n") << Lines();
    QTest::addRow("DC-link limit") << QJsonObject() << QByteArray("MRG:83\r\n") << QByteArray("#MRG:83:50\r\n")
                                   << Lines();
    QTest::addRow("reboot") << QJsonObject() << QByteArray("MREBOOT\r\n") << QByteArray("#AK\r\n") << Lines();
    QTest::addRow("reboot refused") << QJsonObject {{u"reboot"_s, u"nak"_s}} << QByteArray("MREBOOT\r\n")
                                    << QByteArray("#NAK\r\n") << Lines();
    // The erase command is sent with CR only, yet its answer ends in CR LF like the others.
    QTest::addRow("erase ends in CR alone")
        << QJsonObject() << QByteArray("EPCSER:3\r") << QByteArray("OK\r\n") << Lines();
    QTest::addRow("NAK to the version") << QJsonObject {{u"commandFault"_s, u"nak"_s}} << QByteArray("VER\r\n")
                                        << QByteArray("#NAK\r\n") << Lines();
    // With this fault the reply stops after its value: neither the CR nor the LF is sent.
    QTest::addRow("no CR") << QJsonObject {{u"commandFault"_s, u"no-cr"_s}} << QByteArray("MST\r\n")
                           << QByteArray("#MST:00000000") << Lines();
    // TCP keeps no message borders, so the instrument has to split the bytes at the line ends
    // itself and answer in the order of the commands.
    QTest::addRow("two commands in one segment")
        << QJsonObject() << QByteArray("MST\r\nMRG:83\r\n") << QByteArray("#MST:00000000\r\n#MRG:83:50\r\n") << Lines();

    // The endings the instruments take, and no other: a command that did not end properly is
    // neither done nor answered.
    QTest::addRow("LF alone") << QJsonObject() << QByteArray("VER\n") << QByteArray() << Lines {"VER\n"};
    // The refused MST does not spoil what follows it: MRG in the same bytes is still answered.
    QTest::addRow("CR alone after a CR LF command")
        << QJsonObject() << QByteArray("MST\rMRG:83\r\n") << QByteArray("#MRG:83:50\r\n") << Lines {"MST\r"};
    // The whole line is refused, LF included. It must not count as a good command ending in CR
    // with a stray LF behind it.
    QTest::addRow("CR LF after the erase command")
        << QJsonObject() << QByteArray("EPCSER:3\r\n") << QByteArray() << Lines {"EPCSER:3\r\n"};
    QTest::addRow("CR LF after the write command")
        << QJsonObject() << QByteArray("EPCSWR\r\n") << QByteArray() << Lines {"EPCSWR\r\n"};
}

// Sends a row's bytes over a fresh connection and checks both sides of the outcome: the reply on
// the socket and the refused lines in the instrument's record.
void tst_InstrumentServices::commandPort()
{
    QFETCH(QJsonObject, keys);
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, expected);
    QFETCH(QList<QByteArray>, refused);

    const QHostAddress ip = loopbackAddress(10);
    sim::SimulatorThread simulator(serviceConfig({serviceInstrument(ip, u"1100"_s, services(keys))}));
    DM_START_SIMULATOR(simulator);
    QTcpSocket socket;
    socket.connectToHost(ip, simulator.ports().command);
    QVERIFY(socket.waitForConnected(eventWaitMs));
    // Wait a little beyond the expected bytes, so that a reply with more in it shows.
    QCOMPARE(exchange(socket, sent, expected.size() + 1, 300), expected);
    // Read after the exchange, which for a silent row has waited its full 300 ms, so the
    // instrument has had time to deal with the line.
    QCOMPARE(simulator.instrumentRecord(ip)->refusedLines, refused);
}

// Takes one connection through a whole flash session: erase, start of writing, image lines, end.
// The steps depend on their order, since lines are taken as image data only after EPCSWR.
void tst_InstrumentServices::flashCommandsAreRecorded()
{
    const QHostAddress ip = loopbackAddress(11);
    sim::SimulatorThread simulator(serviceConfig({serviceInstrument(ip, u"2100"_s)}));
    DM_START_SIMULATOR(simulator);
    QTcpSocket socket;
    socket.connectToHost(ip, simulator.ports().command);
    QVERIFY(socket.waitForConnected(eventWaitMs));
    // Four bytes are the length of "OK" with CR LF. Waiting for each answer keeps the commands
    // apart, so an answer cannot be credited to the wrong one.
    QCOMPARE(exchange(socket, "EPCSER:2\r", 4), QByteArray("OK\r\n"));
    QCOMPARE(exchange(socket, "EPCSER:1\r", 4), QByteArray("OK\r\n"));
    QCOMPARE(exchange(socket, "EPCSWR\r", 4), QByteArray("OK\r\n"));
    QCOMPARE(exchange(socket, "S2080200000102030405E8\r\n", 4), QByteArray("OK\r\n"));
    // Sent with LF alone and still accepted: image lines are freer in their ending than commands
    // are.
    QCOMPARE(exchange(socket, "S804000000FB\n", 4), QByteArray("OK\r\n"));
    // In an image the end command needs its CR LF too.
    QCOMPARE(exchange(socket, "E\n", 1, 300), QByteArray());
    QCOMPARE(exchange(socket, "E\r\n", 4), QByteArray("OK\r\n"));
    // The instrument restarts: the connection ends.
    QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, eventWaitMs);
    // Taken after the connection has ended, when the whole session is behind the instrument.
    const sim::InstrumentRecord record = *simulator.instrumentRecord(ip);
    // The sectors stand in the order of the commands, 2 before 1, and are not sorted.
    QCOMPARE(record.erasedSectors, (QList<int> {2, 1}));
    // Here the line ends are stripped, while writtenBytes below keeps them as they came. Only
    // there does it show that the second line ended in LF alone. The end command is in neither.
    QCOMPARE(record.writtenLines, (QList<QByteArray> {"S2080200000102030405E8", "S804000000FB"}));
    QCOMPARE(record.writtenBytes, QByteArray("S2080200000102030405E8\r\nS804000000FB\n"));
    // The refused "E" is recorded here and does not count as an end command, so endCommands stays
    // at 1.
    QCOMPARE(record.refusedLines, QList<QByteArray> {"E\n"});
    QCOMPARE(record.writeCommands, 1);
    QCOMPARE(record.endCommands, 1);
}

// A reply in two writes, the second `pauseMs` after the first: the bytes are those of the whole
// reply, and the whole takes no less than the pause.
void tst_InstrumentServices::replyInTwoParts_data()
{
    QTest::addColumn<QJsonObject>("keys");
    QTest::addColumn<bool>("upload"); // the install report's final answer instead of a command reply
    QTest::addColumn<QByteArray>("expected");

    // The split falls after nine bytes: "#MST:0000" goes first and "0001" with its CR LF follows.
    QTest::addRow("status word inside the value") << QJsonObject {{u"replySplitAt"_s, 9}, {u"status"_s, u"00000001"_s}}
                                                  << false << QByteArray("#MST:00000001\r\n");
    // A negative position counts from the end, so -1 holds back just the last byte, the LF. A
    // reader that takes the CR for the end of the reply would find the LF in front of the next
    // one.
    QTest::addRow("status word between CR and LF")
        << QJsonObject {{u"replySplitAt"_s, -1}, {u"replySplitCommands"_s, QJsonArray {u"MST"_s}}} << false
        << QByteArray("#MST:00000000\r\n");
    // The final answer breaks after three bytes, "#AC" and then "K" with its CR LF. Here
    // replySplitCommands names "install", which is not a command on the wire but the report after
    // an upload.
    QTest::addRow("final install answer") << QJsonObject {{u"replySplitAt"_s, 3},
                                                          {u"replySplitCommands"_s, QJsonArray {u"install"_s}},
                                                          {u"installProgress"_s, QJsonArray {u"50"_s}}}
                                          << true << QByteArray("Installing 50%\r\n$:50\n#ACK\r\n");
}

void tst_InstrumentServices::replyInTwoParts()
{
    QFETCH(QJsonObject, keys);
    QFETCH(bool, upload);
    QFETCH(QByteArray, expected);

    constexpr int pauseMs = 300;
    // Added to each row here, so that the pause the simulator makes and the pause the test
    // measures are the same number.
    keys.insert(u"replySplitMs"_s, pauseMs);
    // Matches the 1000 bytes that the upload row sends; the other rows never use the upload port.
    keys.insert(u"expectBytes"_s, 1000);
    const QHostAddress ip = loopbackAddress(13);
    sim::SimulatorThread simulator(serviceConfig({serviceInstrument(ip, u"1100"_s, services(keys))}));
    DM_START_SIMULATOR(simulator);
    QTcpSocket socket;
    socket.connectToHost(ip, upload ? simulator.ports().upload : simulator.ports().command);
    QVERIFY(socket.waitForConnected(eventWaitMs));
    // Started before the request is sent, so the pause lies wholly within the measured time.
    QElapsedTimer clock;
    clock.start();
    // Waits for exactly the expected size, unlike commandPort(). Asking for one byte more would
    // make exchange() itself sit out its time limit, and the check of the pause below would then
    // pass without any pause.
    QCOMPARE(exchange(socket, upload ? imageBytes(1000) : QByteArray("MST\r\n"), expected.size()), expected);
    QVERIFY2(clock.elapsed() >= pauseMs, qPrintable(QString::number(clock.elapsed())));
}

void tst_InstrumentServices::uploadAndReport_data()
{
    QTest::addColumn<QJsonObject>("keys");
    QTest::addColumn<QByteArray>("report");

    // Each progress entry yields two lines with different ends: "Installing 50%" with CR LF, then
    // "$:50" with LF alone. The final answer comes after the last of them.
    QTest::addRow("accepted") << QJsonObject {{u"installProgress"_s, QJsonArray {u"50"_s, u"100"_s}}}
                              << QByteArray("Installing 50%\r\n$:50\nInstalling 100%\r\n$:100\n#ACK\r\n");
    // With an empty progress list the final answer is all there is, and the reason follows the NAK
    // after a colon.
    QTest::addRow("refused") << QJsonObject {{u"installProgress"_s, QJsonArray()},
                                             {u"install"_s, u"nak"_s},
                                             {u"nakReason"_s, u"CRC"_s}}
                             << QByteArray("#NAK:CRC\r\n");
}

void tst_InstrumentServices::uploadAndReport()
{
    QFETCH(QJsonObject, keys);
    QFETCH(QByteArray, report);

    // Must equal the size of the image sent below. At 70,000 bytes the image is larger than any
    // one TCP segment, so the instrument has to put it together from several reads.
    keys.insert(u"expectBytes"_s, 70000);
    const QHostAddress ip = loopbackAddress(12);
    sim::SimulatorThread simulator(serviceConfig({serviceInstrument(ip, u"1100"_s, services(keys))}));
    DM_START_SIMULATOR(simulator);
    QTcpSocket socket;
    socket.connectToHost(ip, simulator.ports().upload);
    QVERIFY(socket.waitForConnected(eventWaitMs));
    const QByteArray image = imageBytes(70000);
    // One byte more than the report is asked for, so anything sent after the final answer shows up
    // within the second.
    QCOMPARE(exchange(socket, image, report.size() + 1, 1000), report);
    const sim::InstrumentRecord record = *simulator.instrumentRecord(ip);
    QCOMPARE(record.uploads, 1);
    QCOMPARE(record.upload, image);
    // The record holds the digest as hex text in lower case, which is what toHex() gives.
    QCOMPARE(record.uploadSha256, QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
}

void tst_InstrumentServices::configErrors_data()
{
    QTest::addColumn<QJsonValue>("services");
    QTest::addColumn<QString>("error");

    // The "i" at the head of each message is the name that configErrors() passes in, so a message
    // tells which device it is about.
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
    QVERIFY(!sim::servicesFromJson(services, parsed, u"i"_s, &message));
    // The whole message is compared, not a part of it, so a change of wording has to be made here
    // too.
    QCOMPARE(message, error);
}

// Together the rows set the rule: three or four numbers joined by dots, each of at most three
// digits, and the first such run wins. Anything else gives an empty string.
void tst_InstrumentServices::versionOfAnImage_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QString>("version");

    QTest::addRow("power supply text") << QByteArray("Quarnix demo firmware 2.1.0 for power supplies\n") << u"2.1.0"_s;
    QTest::addRow("beamline header") << QByteArray("LUMEN-1.3.0") << u"1.3.0"_s;
    QTest::addRow("four parts") << QByteArray("build 10.0.2.255 of") << u"10.0.2.255"_s;
    QTest::addRow("the first of two") << QByteArray("1.0.0 replaces 0.9.9") << u"1.0.0"_s;
    QTest::addRow("two parts") << QByteArray("version 2.1") << QString();
    // A run that is too long is passed over whole; it must not yield its first four parts.
    QTest::addRow("five parts") << QByteArray("1.2.3.4.5") << QString();
    // Likewise no "1.2.300" may be cut out of the longer number.
    QTest::addRow("a part of four digits") << QByteArray("1.2.3000") << QString();
    QTest::addRow("binary") << imageBytes(4096) << QString();
    // The version begins at byte 65,536, the first one past the part that is searched.
    QTest::addRow("beyond the first 64 KiB") << QByteArray(64 * 1024, ' ') + "3.0.0" << QString();
}

void tst_InstrumentServices::versionOfAnImage()
{
    QFETCH(QByteArray, image);
    QFETCH(QString, version);
    QCOMPARE(sim::firmwareVersionIn(image), version);
}

// After an installed image the instrument runs the version it names: its version reply and its
// discovery answer say so; a refused install leaves the version it had.
void tst_InstrumentServices::installedImageNamesTheVersion_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("install");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QByteArray>("shown"); // in the discovery answer

    // The image names 2.1.0 or 1.3.0; the instrument had 1.2.3.4 and keeps four parts.

    QTest::addRow("power supply, installed") << u"1100"_s << u"ack"_s << u"2.1.0.0"_s << QByteArray("2.1.0.0");
    QTest::addRow("power supply, refused") << u"1100"_s << u"nak"_s << u"1.2.3.4"_s << QByteArray("1.2.3.4");
    // The beamline instrument's discovery answer carries the version as four raw bytes, 01 03 00
    // 00, where the power supply's carries it as text.
    QTest::addRow("beamline") << u"2100"_s << u"ack"_s << u"1.3.0.0"_s << QByteArray::fromHex("01030000");
}

// Installs an image in the way the model takes it, by upload for 1100 and by flash commands for
// 2100, then asks for the version on both the command port and the discovery port.
void tst_InstrumentServices::installedImageNamesTheVersion()
{
    QFETCH(QString, code);
    QFETCH(QString, install);
    QFETCH(QString, expected);
    QFETCH(QByteArray, shown);

    QByteArray image;
    // Grows by whole lines of 23 bytes, so it ends at 44 lines or 1012 bytes, not at 1000. That is
    // why expectBytes below is taken from image.size().
    while (image.size() < 1000)
        image += "Quarnix firmware 2.1.0\n";
    const QHostAddress ip = loopbackAddress(14);
    sim::SimulatorThread simulator(serviceConfig({serviceInstrument(ip, code,
                                                                    services({{u"expectBytes"_s, image.size()},
                                                                              {u"installProgress"_s, QJsonArray()},
                                                                              {u"install"_s, install},
                                                                              {u"nakReason"_s, u"CRC"_s}}))}));
    DM_START_SIMULATOR(simulator);
    if (code == u"1100"_s) {
        QTcpSocket upload;
        upload.connectToHost(ip, simulator.ports().upload);
        QVERIFY(upload.waitForConnected(eventWaitMs));
        const QByteArray report = install == u"ack"_s ? QByteArray("#ACK\r\n") : QByteArray("#NAK:CRC\r\n");
        QCOMPARE(exchange(upload, image, report.size()), report);
    } else {
        QTcpSocket flash;
        flash.connectToHost(ip, simulator.ports().command);
        QVERIFY(flash.waitForConnected(eventWaitMs));
        // The image goes in as records, so erasing and EPCSWR have to come first, each confirmed
        // before the next is sent.
        QCOMPARE(exchange(flash, "EPCSER:0\r", 4), QByteArray("OK\r\n"));
        QCOMPARE(exchange(flash, "EPCSWR\r", 4), QByteArray("OK\r\n"));
        // The header record: "LUMEN-1.3.0" at address 0.
        QCOMPARE(exchange(flash, "S00E00004C554D454E2D312E332E3000\r\n", 4), QByteArray("OK\r\n"));
        QCOMPARE(exchange(flash, "S2080200000102030405E8\r\n", 4), QByteArray("OK\r\n"));
        QCOMPARE(exchange(flash, "E\r\n", 4), QByteArray("OK\r\n"));
        // The instrument drops the connection when it restarts. Waiting for that keeps the version
        // query below from overtaking the restart.
        QTRY_COMPARE_WITH_TIMEOUT(flash.state(), QAbstractSocket::UnconnectedState, eventWaitMs);
    }

    // A new connection for both models, since the flash session has just lost its own.
    QTcpSocket command;
    command.connectToHost(ip, simulator.ports().command);
    QVERIFY(command.waitForConnected(eventWaitMs));
    const QByteArray reply = "#VER:M-" + code.toLatin1() + ':' + expected.toLatin1() + "\r\n";
    QCOMPARE(exchange(command, "VER\r\n", reply.size()), reply);

    QUdpSocket discovery;
    QVERIFY(discovery.bind(QHostAddress::LocalHost, 0));
    discovery.writeDatagram("Quarnix Dev?", ip, simulator.ports().discovery);
    QVERIFY(discovery.waitForReadyRead(eventWaitMs));
    const QByteArray answer = discovery.receiveDatagram().data();
    // Only the presence of the version is checked, not its place in the answer. The hex dump is
    // there because the answer may be binary.
    QVERIFY2(answer.contains(shown), answer.toHex().constData());
}

QTEST_GUILESS_MAIN(tst_InstrumentServices)
#include "tst_instrumentservices.moc"
