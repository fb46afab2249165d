/*
 * Runs a simulated lab of instruments and bridges in the test process and checks what it sends
 * over real loopback sockets. The network tests share one path: build a configuration, start a
 * SimulatorThread, read back the ports it picked, then send queries over UDP or commands over TCP
 * and compare the bytes that return. Some build the configuration as structs, others go through
 * the flag parser, so that parsing is covered as well. The last tests open no sockets: they feed
 * JSON lab files to the parser and check defaults, the generated lab, the derived plan and
 * descriptor, and the error messages.
 */
#include "simulator/LabPlan.h"
#include "simulator/SimulatorThread.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkDatagram>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QtTest>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Every process takes its own 127.A.B.0/24, so that parallel runs never share an address; ports
// are picked free by the simulator (0).
QHostAddress loopback(int host)
{
    const int pid = int(::getpid());
    return QHostAddress(QStringLiteral("127.%1.%2.%3").arg(20 + pid % 200).arg((pid / 200) % 250).arg(host));
}

QByteArray addressHex(const QHostAddress &address)
{
    return QByteArray::number(address.toIPv4Address(), 16).rightJustified(8, '0');
}

// Base configuration of the network tests. Because the ports are 0, the real numbers are known
// only after start() and must be taken from simulator.ports(). The wildcard socket stays off, so a
// query reaches an instrument only at its own address; the broadcast test switches it on.
sim::SimulatorConfig freePorts()
{
    sim::SimulatorConfig config;
    config.ports = {0, 0, 0};
    config.listenWildcard = false;
    return config;
}

// One datagram with its sender, kept because the tests also check that an answer comes from the
// address of the simulated device.
struct Received {
    QByteArray data;
    QHostAddress from;
};

// Sends `bytes` (unless null) and collects datagrams until `until` says stop (or the bound passes).
QList<Received> exchange(QUdpSocket &socket, const QHostAddress &to, quint16 port, const QByteArray &bytes,
                         const std::function<bool(const QList<Received> &)> &until)
{
    // The stop condition is tested before the first wait and after each batch, not after each
    // datagram. The result may therefore hold more than was asked for, or fewer if time runs out,
    // so callers must check the size themselves.
    QList<Received> received;
    // Null and empty differ here: QByteArray() only collects what earlier queries brought in,
    // while an empty but non-null array would send an empty datagram.
    if (!bytes.isNull())
        socket.writeDatagram(bytes, to, port);
    QElapsedTimer clock;
    clock.start();
    while (!until(received) && clock.elapsed() < eventWaitMs) {
        // Datagrams that are already queued are taken without waiting. The time left shrinks with
        // each round, so the bound covers the whole exchange and does not start anew with each
        // datagram.
        if (!socket.hasPendingDatagrams() && !socket.waitForReadyRead(int(eventWaitMs - clock.elapsed())))
            break;
        // Draining the queue completely lets a surplus answer that has already arrived show up in
        // the caller's size check.
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = socket.receiveDatagram();
            received.append({datagram.data(), datagram.senderAddress()});
        }
    }
    return received;
}

// Stops at the first batch, so a size of 1 shows that an answer came, but does not rule out a
// later second one.
QList<Received> exchangeOne(QUdpSocket &socket, const QHostAddress &to, quint16 port, const QByteArray &bytes)
{
    return exchange(socket, to, port, bytes, [](const QList<Received> &r) { return !r.isEmpty(); });
}

// Reads until CR LF, for at most `timeoutMs`.
QByteArray readLine(QTcpSocket &socket, int timeoutMs = eventWaitMs)
{
    // On a timeout the bytes so far are returned without a CR LF, and bytes that arrived behind
    // the line end are returned too. Callers compare the whole result, so both cases fail the
    // comparison.
    QByteArray bytes;
    QElapsedTimer clock;
    clock.start();
    while (!bytes.contains("\r\n") && clock.elapsed() < timeoutMs) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(int(timeoutMs - clock.elapsed())))
            break;
        bytes += socket.readAll();
    }
    return bytes;
}

// The discovery query, without a line end. Whether the answer is binary or text depends on the
// instrument's configured form, not on the query.
const QByteArray query = QByteArrayLiteral("Quarnix Dev?");

} // namespace

// Qt Test runs the private slots in order of declaration and calls a slot ending in _data first to
// fill the rows of the test with the same name. The tests keep no members: each one starts its own
// simulator or parses its own file, so they can be run singly.
class tst_Simulator : public QObject
{
    Q_OBJECT

private slots:
    void binaryLayouts_data();
    void binaryLayouts();
    void textAnswer();
    void malformedAnswers_data();
    void malformedAnswers();
    void dropAndCopies();
    void directedBroadcastReachesItsSubnet();

    void bridgeAnswer();
    void bridgePeers_data();
    void bridgePeers();
    void silentPeer();
    void streamingPeer();
    void noListener();

    void labFileDefaults();
    void generator();
    void configErrors_data();
    void configErrors();
};

// Builds the expected datagrams as hex text. The common head takes 32 bytes: 12 of prefix, 2 of
// code, 6 of MAC and 4 each for address, mask and gateway. What a row passes as `rest` therefore
// starts at byte 32.
void tst_Simulator::binaryLayouts_data()
{
    QTest::addColumn<QString>("instrument");
    QTest::addColumn<QByteArray>("expected"); // IIIIIIII: the instrument's address; zero bytes up to 248

    // Prefix, code, MAC 00:1A:2B:3C:4D:5E, address, mask 255.255.255.0, gateway 10.0.0.1.
    const QByteArray head = "517561726e6978204465763a %1 001a2b3c4d5e IIIIIIII ffffff00 0a000001 ";
    // The code is given twice, in the flag fields and as hex, so that the encoding is checked
    // against a literal. The address stays a placeholder because it is known only once the test
    // runs.
    auto row = [&](const char *name, const char *fields, const char *code, const char *rest) {
        QTest::newRow(name) << QString::fromLatin1(fields)
                            << QByteArray(QString::fromLatin1(head).arg(QLatin1String(code)).toLatin1() + rest);
    };
    // Text layout: after 12 zero bytes, from byte 44 on, come firmware, serial number, module id,
    // hardware and DHCP, each closed by CR LF.
    row("power supply", "code=1100,firmware=2.0.1,serialNumber=123,moduleId=FPS1,hardware=x,dhcp=1", "1100",
        "00000000 00000000 00000000 322e302e310d0a 3132330d0a 465053310d0a 780d0a 310d0a");
    // The row gives no hardware, so its line holds the default "0"; the line must not be left out,
    // or DHCP would move up into its place.
    row("power supply, code with a letter", "code=1F80,firmware=3.1,serialNumber=77,moduleId=R,dhcp=0", "1f80",
        "00000000 00000000 00000000 332e310d0a 37370d0a 520d0a 300d0a 300d0a");
    // Firmware takes one byte per part. The serial number drops its letters and is stored as a
    // big-endian number: 21Y45W0123 becomes 21450123, which is 0x01474d8b.
    row("beamline", "code=2100,firmware=1.2.3.4,serialNumber=21Y45W0123,moduleId=BL-4", "2100",
        "00000000 424c2d34 00000000 01020304 01474d8b");
    // A module id shorter than four characters is filled with zero bytes, and a serial number of
    // digits only is taken as it is: 12345 is 0x3039.
    row("beamline, plain serial number", "code=2180,firmware=0.0.0.1,serialNumber=12345,moduleId=AB", "2180",
        "00000000 41420000 00000000 00000001 00003039");
    // Both encodings appear in one answer. The binary fields end at byte 51 (32 + 5 * 4 = 52),
    // then text lines follow, in which the serial number keeps its letters.
    row("1600: beamline bytes, DHCP line from byte 52",
        "code=1600,firmware=1.2.3.4,serialNumber=21Y45W0123,moduleId=BL-4,dhcp=1", "1600",
        "00000000 424c2d34 00000000 01020304 01474d8b 0d0a 32315934355730313233 0d0a 424c2d34 0d0a 30 0d0a 31 0d0a");
    // Here the serial number is packed as two digits per byte with the digits swapped: 21Y50W4387
    // gives the pairs 21 50 43 87, stored as 12 05 34 78. The module id follows at full length,
    // not cut to four characters.
    row("current transducer", "code=3100,firmware=5.0.2.7,serialNumber=21Y50W4387,moduleId=CT-200", "3100",
        "00000000 00000000 00000000 05000207 12053478 43542d323030");
    // 10A23X456 has only seven digits, which cannot fill four bytes, so the row gives the bytes
    // itself and they are sent unchanged. Without them the configuration is refused, see
    // configErrors_data().
    row("current transducer, explicit serial bytes",
        "code=3100,firmware=5.0.2.7,serialNumber=10A23X456,serialBytes=01325476,moduleId=CT", "3100",
        "00000000 00000000 00000000 05000207 01325476 4354");
    // Same packing as the transducer: 10 23 45 67 is stored as 01 32 54 76.
    row("tools", "code=6100,firmware=0.1.0.2,serialNumber=10Y23W4567,moduleId=TL-9", "6100",
        "00000000 00000000 00000000 00010002 01325476 544c2d39");
    // A code without a layout of its own still carries the firmware at byte 44, but the module id
    // does not appear in the answer.
    row("no layout", "code=5100,firmware=9.8.7.6,moduleId=ignored", "5100", "00000000 00000000 00000000 09080706");
}

void tst_Simulator::binaryLayouts()
{
    QFETCH(QString, instrument);
    QFETCH(QByteArray, expected);

    const QHostAddress ip = loopback(5);
    QString error;
    // Address, MAC and gateway are put in front of the row's fields, so a row must not repeat
    // them. The mask is left to its default, which the expected head spells out as ffffff00.
    const auto object = sim::objectFromFlag(
        u"ip=%1,mac=00:1A:2B:3C:4D:5E,gateway=10.0.0.1,"_s.arg(ip.toString()) + instrument, &error);
    QVERIFY2(object, qPrintable(error));
    auto parsed = sim::instrumentFromJson(*object, &error);
    QVERIFY2(parsed, qPrintable(error));
    sim::SimulatorConfig config = freePorts();
    config.instruments = {*parsed};
    sim::SimulatorThread simulator(config);
    QVERIFY2(simulator.start(&error), qPrintable(error));

    QUdpSocket socket;
    // Port 0 lets the system choose, and the simulator has to answer to whatever port the query
    // came from.
    QVERIFY(socket.bind(QHostAddress::LocalHost, 0));
    const auto received = exchangeOne(socket, ip, simulator.ports().discovery, query);
    QCOMPARE(received.size(), 1);
    QCOMPARE(received.first().from, ip);
    QByteArray bytes = hexBytes(expected.replace("IIIIIIII", addressHex(ip)).constData());
    bytes.append(QByteArray(248 - bytes.size(), '\0'));
    // Spaced hex makes a failed comparison readable, as QCOMPARE would otherwise print raw bytes.
    QCOMPARE(received.first().data.toHex(' '), bytes.toHex(' '));
}

// Fills the struct directly, without the parser. The JSON names differ from the fields: `group` is
// sent as FAMILY, `moduleId` as ID and `firmware` as FW. DHCP and NETMASK are not set here, so the
// expected text also fixes their defaults.
void tst_Simulator::textAnswer()
{
    const QHostAddress ip = loopback(6);
    sim::InstrumentConfig instrument;
    instrument.ip = ip;
    instrument.mac = u"00:1A:2B:3C:4D:5E"_s;
    instrument.code = u"2100"_s;
    instrument.form = sim::AnswerForm::Text;
    instrument.firmware = u"1.2.3"_s;
    instrument.serialNumber = u"21Y45W0123"_s;
    instrument.moduleId = u"BL-4"_s;
    instrument.brand = u"DORVEN"_s;
    instrument.group = u"Lumen"_s;
    instrument.gateway = QHostAddress(u"10.0.0.1"_s);
    // One string and one number, to show that extra members keep their JSON type: SLOTS is
    // expected as 4 without quotes, whereas DHCP is the string "0".
    instrument.extra = {{u"LOC"_s, u"lab 3"_s}, {u"SLOTS"_s, 4}};
    sim::SimulatorConfig config = freePorts();
    config.instruments = {instrument};
    sim::SimulatorThread simulator(config);
    QString error;
    QVERIFY2(simulator.start(&error), qPrintable(error));

    QUdpSocket socket;
    QVERIFY(socket.bind(QHostAddress::LocalHost, 0));
    const auto received = exchangeOne(socket, ip, simulator.ports().discovery, query);
    QCOMPARE(received.size(), 1);
    QCOMPARE(received.first().from, ip);
    // Members sorted by name, values as strings except what "extra" gives otherwise.
    const QString expected
        = u"Quarnix MS2:{\"BRAND\":\"DORVEN\",\"CODE\":\"2100\",\"DHCP\":\"0\",\"FAMILY\":\"Lumen\","
          u"\"FW\":\"1.2.3\",\"GATEWAY\":\"10.0.0.1\",\"ID\":\"BL-4\",\"IP\":\"%1\",\"LOC\":\"lab 3\","
          u"\"MAC\":\"00:1A:2B:3C:4D:5E\",\"NETMASK\":\"255.255.255.0\",\"SLOTS\":4,"
          u"\"SN\":\"21Y45W0123\"}"_s.arg(ip.toString());
    QCOMPARE(QString::fromUtf8(received.first().data), expected);
}

// `start` is the beginning the datagram must have and `size` its length. A size of -2 means that
// the length is not checked. No code is set in the test, so the rows expect the default, 1100.
void tst_Simulator::malformedAnswers_data()
{
    QTest::addColumn<sim::AnswerForm>("form");
    QTest::addColumn<sim::Malformation>("malformation");
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<int>("size"); // -1: longer than 3000 bytes

    using sim::AnswerForm;
    using sim::Malformation;
    // The explicit length is needed because the data holds a zero byte, at which the constructor
    // would otherwise stop: 12 bytes of prefix and 2 of code.
    QTest::newRow("binary, wrong prefix")
        << AnswerForm::Binary << Malformation::WrongPrefix << QByteArray("Quarnix Dew:\x11\x00", 14) << 248;
    // CODE comes first although BRAND sorts before it: no brand is configured here, and the member
    // is then left out.
    QTest::newRow("text, wrong prefix") << AnswerForm::Text << Malformation::WrongPrefix
                                        << QByteArray("Quarnix MS3:{\"CODE\":\"1100\"") << -2;
    // 20 bytes are prefix, code and MAC (12 + 2 + 6), so the answer breaks off just before the
    // address, and `start` covers all of it.
    QTest::newRow("binary, truncated") << AnswerForm::Binary << Malformation::Truncated
                                       << QByteArray("Quarnix Dev:\x11\x00\x02\x51\x7f\x00\x00\x07", 20) << 20;
    // Prefix and text make 12 + 19 = 31 bytes, so here too `start` is the whole datagram.
    QTest::newRow("text, not JSON") << AnswerForm::Text << Malformation::BadJson
                                    << QByteArray("Quarnix MS2:CODE=1100 {not json") << 31;
    QTest::newRow("binary, oversize") << AnswerForm::Binary << Malformation::Oversize
                                      << QByteArray("Quarnix Dev:\x11\x00", 14) << 3000;
    QTest::newRow("text, oversize") << AnswerForm::Text << Malformation::Oversize
                                    << QByteArray("Quarnix MS2:{\"CODE\":\"1100\"") << -1;
}

void tst_Simulator::malformedAnswers()
{
    QFETCH(sim::AnswerForm, form);
    QFETCH(sim::Malformation, malformation);
    QFETCH(QByteArray, start);
    QFETCH(int, size);

    const QHostAddress ip = loopback(7);
    sim::InstrumentConfig instrument;
    instrument.ip = ip;
    instrument.mac = u"02:51:7F:00:00:07"_s;
    instrument.form = form;
    instrument.faults = sim::Faults {.malformed = malformation};
    sim::SimulatorConfig config = freePorts();
    config.instruments = {instrument};
    sim::SimulatorThread simulator(config);
    QString error;
    QVERIFY2(simulator.start(&error), qPrintable(error));

    QUdpSocket socket;
    QVERIFY(socket.bind(QHostAddress::LocalHost, 0));
    const auto received = exchangeOne(socket, ip, simulator.ports().discovery, query);
    QCOMPARE(received.size(), 1);
    const QByteArray &data = received.first().data;
    QCOMPARE(data.left(start.size()), start);
    // mid(12) skips the prefix, which is not JSON. The second parse sees only what a reader with a
    // 2048-byte buffer would hold after the prefix, 2036 bytes, and must fail because the object
    // is cut off.
    if (size == -1) {
        QVERIFY(data.size() > 3000);
        QVERIFY(QJsonDocument::fromJson(data.mid(12)).isObject()); // whole, but not within 2048 bytes
        QVERIFY(!QJsonDocument::fromJson(data.mid(12, 2048 - 12)).isObject());
    } else if (size >= 0) {
        QCOMPARE(data.size(), size);
    }
}

void tst_Simulator::dropAndCopies()
{
    // Every second query is dropped, the others get two copies. Answers of different queries look
    // alike, so the pattern is read from the simulator's log and the total from the socket.
    sim::InstrumentConfig faulty;
    faulty.ip = loopback(8);
    faulty.mac = u"02:51:7F:00:00:08"_s;
    // With these values four queries give 2 + 0 + 2 + 0 = 4 answers and 2 drops.
    faulty.faults = sim::Faults {.dropEvery = 2, .copies = 2};
    sim::SimulatorConfig config = freePorts();
    config.instruments = {faulty};
    sim::SimulatorThread simulator(config);
    QString error;
    QVERIFY2(simulator.start(&error), qPrintable(error));

    QUdpSocket socket;
    QVERIFY(socket.bind(QHostAddress::LocalHost, 0));
    const quint16 port = simulator.ports().discovery;
    // Waiting until each query is counted before sending the next keeps them apart and in order,
    // so the k-th query is the k-th the simulator sees, on which the drop pattern depends.
    for (int k = 1; k <= 4; ++k) {
        socket.writeDatagram(query, faulty.ip, port);
        QTRY_COMPARE_WITH_TIMEOUT(simulator.stats().deviceQueries, k, eventWaitMs);
    }
    // Sends nothing; the answers have been gathering in the socket since the loop. Stopping at
    // four is enough, as the counters below would reveal a fifth answer.
    const auto received
        = exchange(socket, faulty.ip, port, QByteArray(), [](const QList<Received> &r) { return r.size() >= 4; });
    QCOMPARE(received.size(), 4);
    // Copies count as answers of their own, so this is 4 and not 2.
    QCOMPARE(simulator.stats().deviceAnswers, 4);
    QCOMPARE(simulator.stats().dropped, 2);
    QStringList pattern;
    // The log has one such line for each query, dropped ones included. Captured as
    // answers/dropped, an answered query reads 2/0 and a dropped one 0/1.
    static const QRegularExpression counts(u"device query .* (\\d+) answers, (\\d+) dropped"_s);
    for (const QString &line : simulator.logLines()) {
        const auto match = counts.match(line);
        if (match.hasMatch())
            pattern << match.captured(1) + u'/' + match.captured(2);
    }
    QCOMPARE(pattern, QStringList({u"2/0"_s, u"0/1"_s, u"2/0"_s, u"0/1"_s}));
}

void tst_Simulator::directedBroadcastReachesItsSubnet()
{
    // Two instruments in .0/25 and one in .128/25. A query to .127 or .255 is not taken by any
    // device socket, so it reaches the wildcard socket as a broadcast would (without leaving lo).
    sim::SimulatorConfig config = freePorts();
    config.listenWildcard = true;
    // The mask puts hosts 0 to 127 and 128 to 255 in different subnets, so 5 and 6 belong to the
    // broadcast address .127 and 200 to .255. With the default mask all three would share .255.
    for (const int host : {5, 6, 200}) {
        sim::InstrumentConfig instrument;
        instrument.ip = loopback(host);
        instrument.mac = u"02:51:7F:00:00:%1"_s.arg(host, 2, 16, QLatin1Char('0'));
        instrument.netmask = QHostAddress(u"255.255.255.128"_s);
        config.instruments.append(instrument);
    }
    sim::SimulatorThread simulator(config);
    QString error;
    QVERIFY2(simulator.start(&error), qPrintable(error));

    QUdpSocket socket;
    QVERIFY(socket.bind(QHostAddress::LocalHost, 0));
    const quint16 port = simulator.ports().discovery;
    // Two rounds: every answer to the first is sent before the second query is handled, so a
    // wrong answer of .200 to the first round shows up before the fourth expected answer.
    socket.writeDatagram(query, loopback(127), port);
    const auto received
        = exchange(socket, loopback(127), port, query, [](const QList<Received> &r) { return r.size() >= 4; });
    QMap<QString, int> answers;
    for (const Received &datagram : received)
        ++answers[datagram.from.toString()];
    // Comparing the whole map checks two things at once: both lower instruments answered each
    // round, and no other sender is among the answers.
    QCOMPARE(answers, (QMap<QString, int> {{loopback(5).toString(), 2}, {loopback(6).toString(), 2}}));

    // The counterpart for the upper half: the one expected answer has to come from .200.
    const auto upper = exchangeOne(socket, loopback(255), port, query);
    QCOMPARE(upper.size(), 1);
    QCOMPARE(upper.first().from, loopback(200));
}

// Bridges have a UDP port of their own, apart from the discovery port. The expected reply has 30
// bytes, of which the last six are the configured MAC; an answer from any other address than the
// bridge's would fail as well.
void tst_Simulator::bridgeAnswer()
{
    sim::BridgeConfig bridge;
    bridge.ip = loopback(20);
    bridge.mac = u"00:06:AA:BB:CC:DD"_s;
    sim::SimulatorConfig config = freePorts();
    config.bridges = {bridge};
    sim::SimulatorThread simulator(config);
    QString error;
    QVERIFY2(simulator.start(&error), qPrintable(error));

    QUdpSocket socket;
    QVERIFY(socket.bind(QHostAddress::LocalHost, 0));
    const auto received = exchangeOne(socket, bridge.ip, simulator.ports().bridge, hexBytes("000100f6"));
    QCOMPARE(received.size(), 1);
    QCOMPARE(received.first().from, bridge.ip);
    QCOMPARE(received.first().data.toHex(' '),
             hexBytes("000000f7 00000000 06070000 00002711 00000000 00000000 0006aabbccdd").toHex(' '));
}

// Each row is one conversation over a single connection; `commands` and `replies` must have the
// same length, since the test pairs them by index. A row should end with a command that is
// answered, because an empty reply is checked only through the one after it.
void tst_Simulator::bridgePeers_data()
{
    QTest::addColumn<QString>("bridge");
    QTest::addColumn<QByteArrayList>("commands");
    QTest::addColumn<QByteArrayList>("replies"); // empty: none, shown by the reply to the next command
    QTest::addColumn<int>("refused"); // commands refused for their line end: neither counted nor answered

    QTest::newRow("KAPO-TANDEM") << u"peer=kapo-tandem,serialNumber=KT-0042"_s
                                 << QByteArrayList {"MVER\r\n", "MRG:22\r\n"}
                                 << QByteArrayList {"#MVER:KAPO-TANDEM:x:1.5.1\r\n", "KT-0042\r\n"} << 0;
    QTest::newRow("KAPO-TANDEM, own firmware, late")
        << u"peer=kapo-tandem,firmware=1.6.0,serialNumber=7,replyDelayMs=30"_s << QByteArrayList {"MVER\r\n"}
        << QByteArrayList {"#MVER:KAPO-TANDEM:x:1.6.0\r\n"} << 0;
    QTest::newRow("another product") << u"peer=other"_s << QByteArrayList {"MVER\r\n"}
                                     << QByteArrayList {"#MVER:OTHER:x:2.0.0\r\n"} << 0;
    // The second-last field is missing: three parts between the colons where the usual reply has
    // four.
    QTest::newRow("three parts") << u"peer=three-part"_s << QByteArrayList {"MVER\r\n"}
                                 << QByteArrayList {"#MVER:KAPO-TANDEM:1.5.1\r\n"} << 0;
    // The serial number is configured, yet MRG:22 stays without an answer. The second MVER proves
    // that: a reply to MRG:22 would stand in front of its own. The unanswered command still
    // counts, hence 0 refused.
    QTest::newRow("no serial number") << u"peer=no-serial,serialNumber=KT-1"_s
                                      << QByteArrayList {"MVER\r\n", "MRG:22\r\n", "MVER\r\n"}
                                      << QByteArrayList {"#MVER:KAPO-TANDEM:x:1.5.1\r\n", "",
                                                         "#MVER:KAPO-TANDEM:x:1.5.1\r\n"}
                                      << 0;
    QTest::newRow("wrong reply") << u"peer=wrong-reply"_s << QByteArrayList {"MVER\r\n"} << QByteArrayList {"ERROR\r\n"}
                                 << 0;
    // The instrument takes its commands with CR LF and acts on no other line.
    QTest::newRow("LF alone, CR alone") << u"peer=kapo-tandem,serialNumber=KT-0042"_s
                                        << QByteArrayList {"MVER\n", "MRG:22\r", "MVER\r\n"}
                                        << QByteArrayList {"", "", "#MVER:KAPO-TANDEM:x:1.5.1\r\n"} << 2;
}

void tst_Simulator::bridgePeers()
{
    QFETCH(QString, bridge);
    QFETCH(QByteArrayList, commands);
    QFETCH(QByteArrayList, replies);
    QFETCH(int, refused);

    const QHostAddress ip = loopback(21);
    QString error;
    const auto object = sim::objectFromFlag(u"ip=%1,"_s.arg(ip.toString()) + bridge, &error);
    // Either step may fail, and both report into `error`, so one check covers the flag text and
    // the bridge settings.
    const auto parsed = object ? sim::bridgeFromJson(*object, &error) : std::nullopt;
    QVERIFY2(parsed, qPrintable(error));
    sim::SimulatorConfig config = freePorts();
    config.bridges = {*parsed};
    sim::SimulatorThread simulator(config);
    QVERIFY2(simulator.start(&error), qPrintable(error));

    QTcpSocket socket;
    socket.connectToHost(ip, simulator.ports().command);
    QVERIFY(socket.waitForConnected(eventWaitMs));
    QByteArray pending;
    for (int k = 0; k < commands.size(); ++k) {
        socket.write(commands.at(k));
        QVERIFY(socket.waitForBytesWritten(eventWaitMs));
        // No time is spent waiting for silence. Bytes sent against expectation stay in the stream,
        // and the next readLine() picks them up in front of the expected reply, which makes the
        // comparison fail.
        if (replies.at(k).isEmpty())
            continue;
        pending += readLine(socket);
        QCOMPARE(pending, replies.at(k));
        pending.clear();
    }
    // The counter belongs to the simulator's side and may lag behind the last reply, so it is
    // polled.
    QTRY_COMPARE_WITH_TIMEOUT(simulator.stats().commands, int(commands.size()) - refused, eventWaitMs);
}

void tst_Simulator::silentPeer()
{
    sim::BridgeConfig bridge;
    bridge.ip = loopback(22);
    bridge.mac = u"00:06:00:00:00:22"_s;
    bridge.peer = sim::BridgePeer::Silent;
    sim::SimulatorConfig config = freePorts();
    config.bridges = {bridge};
    sim::SimulatorThread simulator(config);
    QString error;
    QVERIFY2(simulator.start(&error), qPrintable(error));

    QTcpSocket socket;
    socket.connectToHost(bridge.ip, simulator.ports().command);
    QVERIFY(socket.waitForConnected(eventWaitMs));
    socket.write("MVER\r\n");
    QVERIFY(socket.waitForBytesWritten(eventWaitMs));
    // Once the command is counted, the simulator has read it, so the quiet that follows is the
    // peer's behaviour and not a command still under way.
    QTRY_COMPARE_WITH_TIMEOUT(simulator.stats().commands, 1, eventWaitMs);
    // waitForReadyRead() also returns false when the peer closes the connection; the state check
    // after it tells silence from a hang-up.
    QVERIFY(!socket.waitForReadyRead(200));
    QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
}

void tst_Simulator::streamingPeer()
{
    sim::BridgeConfig bridge;
    bridge.ip = loopback(23);
    bridge.mac = u"00:06:00:00:00:23"_s;
    bridge.peer = sim::BridgePeer::Stream;
    sim::SimulatorConfig config = freePorts();
    config.bridges = {bridge};
    sim::SimulatorThread simulator(config);
    QString error;
    QVERIFY2(simulator.start(&error), qPrintable(error));

    QTcpSocket socket;
    socket.connectToHost(bridge.ip, simulator.ports().command);
    QVERIFY(socket.waitForConnected(eventWaitMs));
    socket.write("MVER\r\n");
    QByteArray bytes;
    QElapsedTimer clock;
    clock.start();
    // A single read may bring only a part, so the chunks are added up until 2048 bytes are there
    // or the time is over.
    while (bytes.size() < 2048 && clock.elapsed() < eventWaitMs) {
        if (socket.waitForReadyRead(eventWaitMs))
            bytes += socket.readAll();
    }
    QVERIFY(bytes.size() >= 2048);
    // Without a CR there can be no CR LF either: a client that reads until the line end would
    // never finish and needs a bound on size or time.
    QVERIFY(!bytes.contains('\r'));
}

void tst_Simulator::noListener()
{
    sim::BridgeConfig bridge;
    bridge.ip = loopback(24);
    bridge.mac = u"00:06:00:00:00:24"_s;
    bridge.peer = sim::BridgePeer::NoListener;
    // The command port is one number for the whole simulator. The second bridge listens on it, so
    // the refusal below concerns a port that is in use at .25 and closed only at .24.
    sim::BridgeConfig listening = bridge;
    listening.ip = loopback(25);
    listening.peer = sim::BridgePeer::KapoTandem;
    sim::SimulatorConfig config = freePorts();
    config.bridges = {listening, bridge};
    sim::SimulatorThread simulator(config);
    QString error;
    QVERIFY2(simulator.start(&error), qPrintable(error));

    // The UDP side still answers.
    QUdpSocket udp;
    QVERIFY(udp.bind(QHostAddress::LocalHost, 0));
    QCOMPARE(exchangeOne(udp, bridge.ip, simulator.ports().bridge, hexBytes("000100f6")).size(), 1);
    QTcpSocket socket;
    socket.connectToHost(bridge.ip, simulator.ports().command);
    // The error code matters: a timeout would also make waitForConnected() return false, but the
    // address exists and must refuse at once.
    QVERIFY(!socket.waitForConnected(2000));
    QCOMPARE(socket.error(), QAbstractSocket::ConnectionRefusedError);
}

void tst_Simulator::labFileDefaults()
{
    // Segment a hangs on a host interface, segment r lies behind a router reached through a. The
    // entries leave out most fields on purpose, and the last instrument sets mask and gateway
    // itself to show that given values win over defaults.
    const QByteArray lab = R"({
        "segments": [
            {"name": "a", "subnet": "10.61.1.0/24", "host": "10.61.1.1", "interface": "ethlab0",
             "instruments": [{"ip": "10.61.1.10", "code": "2100", "firmware": "1.2.3.4"}],
             "bridges": [{"ip": "10.61.1.20", "peer": "silent"}]},
            {"name": "r", "subnet": "10.61.3.0/25", "via": "a", "router": "10.61.3.126", "uplink": "10.61.1.254",
             "namespaces": 2,
             "instruments": [{"ip": "10.61.3.10"}, {"ip": "10.61.3.11", "netmask": "255.0.0.0", "gateway": "1.2.3.4"}]}
        ]})";
    QString error;
    const auto config = sim::configFromJson(lab, &error);
    QVERIFY2(config, qPrintable(error));
    // Instruments of all segments end up in one list in file order: index 0 is from a, 1 and 2 are
    // from r.
    QCOMPARE(config->instruments.size(), 3);
    const sim::InstrumentConfig &first = config->instruments.at(0);
    QCOMPARE(first.segment, u"a"_s);
    QCOMPARE(first.netmask.toString(), u"255.255.255.0"_s);
    // The default gateway is the host's address in a segment with an interface and the router's
    // address in a routed one. The default mask follows from the prefix length, so /25 gives
    // 255.255.255.128.
    QCOMPARE(first.gateway.toString(), u"10.61.1.1"_s);
    QCOMPARE(first.mac, u"02:51:0A:3D:01:0A"_s);
    QCOMPARE(config->instruments.at(1).netmask.toString(), u"255.255.255.128"_s);
    QCOMPARE(config->instruments.at(1).gateway.toString(), u"10.61.3.126"_s);
    QCOMPARE(config->instruments.at(1).part, 0);
    QCOMPARE(config->instruments.at(2).netmask.toString(), u"255.0.0.0"_s);
    QCOMPARE(config->instruments.at(2).gateway.toString(), u"1.2.3.4"_s);
    // With "namespaces" set to 2, the instruments of r are spread over parts 0 and 1, and each
    // part gets its own devns line in the plan.
    QCOMPARE(config->instruments.at(2).part, 1);
    QCOMPARE(sim::toString(config->bridges.at(0).peer), u"silent"_s);

    // The plan that the lab script follows.
    const QString plan = sim::labPlan(*config, {u"t1"_s, u"/lab"_s});
    QCOMPARE(plan,
             u"ns host dmlab-t1-h\n"
             "ns switch dmlab-t1-s\n"
             "ns router dmlab-t1-r\n"
             "lan a ethlab0 10.61.1.1/24 10.61.1.255\n"
             "routed r a 10.61.3.126/25 10.61.1.254/24 10.61.3.0/25 ethlab0\n"
             "devns a 0 dmlab-t1-da-0 /lab/sim-a-0.log /lab/sim-a-0.ready -\n"
             "addr dmlab-t1-da-0 10.61.1.10/24\n"
             "addr dmlab-t1-da-0 10.61.1.20/24\n"
             "devns r 0 dmlab-t1-dr-0 /lab/sim-r-0.log /lab/sim-r-0.ready 10.61.3.126\n"
             "addr dmlab-t1-dr-0 10.61.3.10/25\n"
             "devns r 1 dmlab-t1-dr-1 /lab/sim-r-1.log /lab/sim-r-1.ready 10.61.3.126\n"
             "addr dmlab-t1-dr-1 10.61.3.11/25\n"_s);

    const QJsonObject descriptor = sim::labDescriptor(*config, {u"t1"_s, u"/lab"_s});
    const QJsonArray interfaces = descriptor.value(u"interfaces"_s).toArray();
    // Only a is listed, as r has no interface on the host.
    QCOMPARE(interfaces.size(), 1);
    QCOMPARE(interfaces.at(0).toObject().value(u"name"_s).toString(), u"ethlab0"_s);
    QCOMPARE(interfaces.at(0).toObject().value(u"mask"_s).toString(), u"255.255.255.0"_s);
    // An instrument without a serial number still has four serial bytes, all zero.
    QCOMPARE(descriptor.value(u"instruments"_s).toArray().at(0).toObject().value(u"serialBytes"_s).toString(),
             u"00000000"_s);
}

void tst_Simulator::generator()
{
    const QByteArray lab = R"({"segments": [{"name": "g", "subnet": "10.9.0.0/24", "host": "10.9.0.10",
        "instruments": [{"ip": "10.9.0.11"}], "generate": {"instruments": 25, "bridges": 8, "silentBridges": 3}}]})";
    QString error;
    const auto config = sim::configFromJson(lab, &error);
    QVERIFY2(config, qPrintable(error));
    // The listed instrument comes first at index 0, the 25 generated ones follow.
    QCOMPARE(config->instruments.size(), 26);
    QCOMPARE(config->bridges.size(), 8);
    // The generated addresses start at .10 and skip the host and the listed instrument.
    QCOMPARE(config->instruments.at(1).ip.toString(), u"10.9.0.12"_s);
    // After .10 and .11 are skipped, the instruments take .12 to .36 and the bridges .37 to .44.
    QCOMPARE(config->bridges.last().ip.toString(), u"10.9.0.44"_s);
    QSet<QString> macs;
    QSet<int> layouts;
    int text = 0;
    for (const auto &instrument : config->instruments) {
        macs.insert(instrument.mac);
        layouts.insert(int(sim::effectiveLayout(instrument)));
        text += instrument.form == sim::AnswerForm::Text;
    }
    // As many MACs as instruments means that none occurs twice. The next two checks ask for
    // variety: all six layouts, and both text and binary answers.
    QCOMPARE(macs.size(), 26);
    QCOMPARE(layouts.size(), 6);
    QVERIFY(text > 0 && text < 25);
    QStringList peers;
    for (const auto &bridge : config->bridges)
        peers << sim::toString(bridge.peer);
    // The silent bridges are the last three of the eight, and none of the first five may be
    // silent.
    QCOMPARE(peers.mid(5), QStringList(3, u"silent"_s));
    QVERIFY(!peers.mid(0, 5).contains(u"silent"_s));

    // The same file always gives the same lab: every namespace's simulator and the descriptor agree.
    const auto again = sim::configFromJson(lab, &error);
    QCOMPARE(sim::labDescriptor(*again, {}), sim::labDescriptor(*config, {}));
    // And the generator can be set from outside.
    const auto bigger = sim::configFromJson(lab, &error, {{u"g"_s, {200, 20, 5, 10}}});
    QVERIFY2(bigger, qPrintable(error));
    QCOMPARE(bigger->instruments.size(), 201);
    // From .12 to .254 there are 243 free addresses, so 250 instruments cannot fit, and the parser
    // must refuse rather than generate fewer.
    QVERIFY(!sim::configFromJson(lab, &error, {{u"g"_s, {250, 20, 5, 10}}}));
    QVERIFY2(error.contains(u"no room"_s), qPrintable(error));
}

// Each row has one mistake and a piece of the message it must cause. Keep the rest of a row valid,
// or another error may be reported first.
void tst_Simulator::configErrors_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("message");

    // A misspelt key is an error and is not skipped, since the setting would otherwise silently
    // keep its default.
    QTest::newRow("unknown key") << QByteArray(R"({"instruments": [{"ip": "10.0.0.5", "fimware": "1"}]})")
                                 << u"unknown key \"fimware\""_s;
    QTest::newRow("code") << QByteArray(R"({"instruments": [{"ip": "10.0.0.5", "code": "21000"}]})")
                          << u"four hex digits"_s;
    // The binary beamline layout stores one byte per part and needs four of them; the text form in
    // textAnswer() takes 1.2.3 with the same code.
    QTest::newRow("binary beamline firmware")
        << QByteArray(R"({"instruments": [{"ip": "10.0.0.5", "code": "2100", "firmware": "1.2.3"}]})")
        << u"must be a.b.c.d"_s;
    QTest::newRow("transducer serial without bytes")
        << QByteArray(R"({"instruments": [{"ip": "10.0.0.5", "code": "3100", "serialNumber": "10A23X456"}]})")
        << u"give serialBytes"_s;
    QTest::newRow("address outside its segment")
        << QByteArray(R"({"segments": [{"name": "a", "subnet": "10.1.0.0/24", "host": "10.1.0.1",
                                        "instruments": [{"ip": "10.2.0.5"}]}]})")
        << u"not a host address of segment a"_s;
    // The host's own address counts as used, so an instrument may not take it.
    QTest::newRow("address twice") << QByteArray(
        R"({"segments": [{"name": "a", "subnet": "10.1.0.0/24", "host": "10.1.0.1",
                                        "instruments": [{"ip": "10.1.0.1"}]}]})")
                                   << u"used twice"_s;
    QTest::newRow("overlapping segments")
        << QByteArray(R"({"segments": [{"name": "a", "subnet": "10.1.0.0/16", "host": "10.1.0.1"},
                                       {"name": "b", "subnet": "10.1.5.0/24", "host": "10.1.5.1"}]})")
        << u"overlap"_s;
    // The two segments name each other, so neither leads to the host. Requiring an interface at
    // the named segment rules out such loops.
    QTest::newRow("routed via a routed segment")
        << QByteArray(R"({"segments": [{"name": "a", "subnet": "10.1.0.0/24", "via": "b", "router": "10.1.0.1",
                                        "uplink": "10.2.0.2"},
                                       {"name": "b", "subnet": "10.2.0.0/24", "via": "a", "router": "10.2.0.1",
                                        "uplink": "10.1.0.2"}]})")
        << u"\"via\" must name a segment with a host interface"_s;
    // The name has 16 characters, one more than Linux allows for an interface.
    QTest::newRow("interface name too long")
        << QByteArray(R"({"segments": [{"name": "a", "subnet": "10.1.0.0/24", "host": "10.1.0.1",
                                        "interface": "dockerlab0123456"}]})")
        << u"at most 15 characters"_s;
}

void tst_Simulator::configErrors()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, message);

    QString error;
    // Failure must show in both ways: no configuration is returned, and `error` holds the reason.
    // Only a part of the message is compared, so its wording around that part may change.
    QVERIFY(!sim::configFromJson(json, &error));
    QVERIFY2(error.contains(message), qPrintable(error));
}

// No test needs a window, so this main creates a QCoreApplication and runs without a display. The
// moc file has to be included at the end because the Q_OBJECT class is defined in a source file,
// not in a header.
QTEST_GUILESS_MAIN(tst_Simulator)
#include "tst_simulator.moc"
