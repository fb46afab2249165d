// The simulator's side of the network-configuration messages, in-process on the loopback network:
// an instrument named by a "Quarnix Set:" message takes its settings and answers from its new
// address, a bridge whose MAC ends in the IP-SETUP bytes moves, a device told to ignore the
// messages keeps its settings, and every datagram is logged byte for byte.

#include "discovery/AnswerParser.h"
#include "netconfig/ChangeNetworkConfiguration.h"
#include "simulator/SimulatorThread.h"
#include "support/SimulatorLog.h"
#include "support/TestSupport.h"

#include <QNetworkDatagram>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QtTest>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Every process takes its own 127.A.B.0/24, so that parallel runs never share an address.
QHostAddress loopback(int host)
{
    // The pid picks the second and third bytes. Pid 4321 gives 20 + 121 = 141 and 21, so host 21
    // becomes 127.141.21.21. Any 50000 consecutive pids get different blocks, and both bytes stay
    // in range (20 to 219 and 0 to 249).
    const int pid = int(::getpid());
    return QHostAddress(u"127.%1.%2.%3"_s.arg(20 + pid % 200).arg((pid / 200) % 250).arg(host));
}

QString hostText(int host)
{
    return loopback(host).toString();
}

// The host number also sets the last MAC byte, in hexadecimal: host 21 gets 02:51:00:00:00:15 and
// host 25 gets 02:51:00:00:00:19. The expected bytes in the tests depend on this, so changing a
// host number means changing them too.
sim::InstrumentConfig instrumentAt(int host, sim::AnswerForm form = sim::AnswerForm::Binary)
{
    sim::InstrumentConfig instrument;
    instrument.ip = loopback(host);
    instrument.mac = u"02:51:00:00:00:%1"_s.arg(host, 2, 16, QLatin1Char('0'));
    instrument.code = u"1100"_s;
    instrument.form = form;
    instrument.firmware = u"2.0.1"_s;
    instrument.serialNumber = u"123"_s;
    instrument.moduleId = u"FPS1"_s;
    instrument.netmask = QHostAddress(u"255.255.255.0"_s);
    instrument.gateway = QHostAddress(u"10.0.0.1"_s);
    return instrument;
}

// The answer to one device query sent to `to`, or nothing within `waitMs`.
std::optional<QNetworkDatagram> ask(const QHostAddress &to, quint16 port, int waitMs = eventWaitMs)
{
    // A fresh socket on a free port for each query keeps a late answer to an earlier query from
    // being taken for this one.
    QUdpSocket socket;
    if (!socket.bind(loopback(1), 0))
        return std::nullopt;
    socket.writeDatagram(QByteArrayLiteral("Quarnix Dev?"), to, port);
    if (!socket.waitForReadyRead(waitMs))
        return std::nullopt;
    return socket.receiveDatagram();
}

// The parsing path follows the answer's form, not the way the datagram travelled: ask() sends to a
// single address in both cases, yet a binary answer goes through the broadcast path and a text one
// through the unicast path.
std::optional<Device_t> parsed(const QNetworkDatagram &datagram, sim::AnswerForm form)
{
    const QByteArray buffer = answerBuffer(datagram.data());
    return parseAnswer(buffer, form == sim::AnswerForm::Binary ? AnswerPath::Broadcast : AnswerPath::Unicast);
}

bool logContains(const sim::SimulatorThread &simulator, const QString &text)
{
    // Both iterators must come from the same list, so the log is fetched once into a local.
    const QStringList lines = simulator.logLines();
    return std::any_of(lines.cbegin(), lines.cend(), [&](const QString &line) { return line.contains(text); });
}

} // namespace

// Each test builds its own simulator and uses host numbers of its own. A device starts at host n
// and is told to move to n + 100, for example 21 to 121. Host 1 asks the queries, host 2 stands
// for the sending interface, and 253 and 255 are destinations that no device is configured with.
class tst_SimulatorConfig : public QObject
{
    Q_OBJECT

private slots:
    void instrumentTakesTheSettings_data();
    void instrumentTakesTheSettings();
    void ignoringInstrumentKeepsItsSettings();
    void messageForAnotherMac();
    void bridgeTakesTheIpSetupAddress();
    void malformedDatagramsAreLoggedAndIgnored();
};

void tst_SimulatorConfig::instrumentTakesTheSettings_data()
{
    QTest::addColumn<sim::AnswerForm>("form");
    QTest::addColumn<bool>("dhcp");
    QTest::addRow("binary answer, DHCP on") << sim::AnswerForm::Binary << true;
    QTest::addRow("binary answer, DHCP off") << sim::AnswerForm::Binary << false;
    QTest::addRow("text answer, DHCP on") << sim::AnswerForm::Text << true;
}

void tst_SimulatorConfig::instrumentTakesTheSettings()
{
    QFETCH(sim::AnswerForm, form);
    QFETCH(bool, dhcp);
    sim::SimulatorConfig config;
    // The ports are given as 0 and read back from ports() once start() has succeeded, so the
    // targets can't be filled in before that.
    config.ports = {0, 0, 0};
    config.listenWildcard = false;
    sim::InstrumentConfig instrument = instrumentAt(21, form);
    // The instrument starts with the opposite flag, so the DHCP check at the end can pass only if
    // the message really changed it.
    instrument.dhcp = !dhcp;
    config.instruments = {instrument, instrumentAt(22, form)};
    sim::SimulatorThread simulator(config);
    QString error;
    QVERIFY2(simulator.start(&error), qPrintable(error));
    const quint16 port = simulator.ports().discovery;

    ConfigurationTargets targets;
    targets.devicePort = port;
    changeNetworkConfiguration sender;
    sender.setTargets(targets);
    // With no interface in the list, the one copy goes straight to the instrument's present
    // address, which is why exactly one datagram is expected in the log.
    QVERIFY(sender.sendConfiguration({}, instrument.mac, 10001, loopback(121).toIPv4Address(),
                                     ipv4Number(u"255.255.0.0"_s), ipv4Number(u"10.9.0.1"_s), dhcp, loopback(21)));
    // The send returns without waiting for the simulator to act. Querying the new address before
    // this line is logged could find nobody there yet.
    QTRY_VERIFY_WITH_TIMEOUT(logContains(simulator, u"moved from %1"_s.arg(hostText(21))), eventWaitMs);

    // The datagram as it arrived, every byte, with its source and destination.
    const QList<LoggedDatagram> logged = loggedConfigurationDatagrams(simulator.logLines());
    QCOMPARE(logged.size(), 1);
    QCOMPARE(logged.at(0).port, int(port));
    QCOMPARE(logged.at(0).to, loopback(21));
    QVERIFY(logged.at(0).fromPort != 0);
    // The message is 36 bytes: 12 of text, 6 of MAC, 2 of port (10001 is 0x2711), then 4 each for
    // address, netmask, gateway and DHCP flag. The numbers are big-endian, but the flag has its 1
    // in the first byte. The address is padded to 8 hex digits because fromHex needs whole bytes.
    QCOMPARE(logged.at(0).bytes,
             "Quarnix Set:" + hexBytes("025100000015 2711")
                 + QByteArray::fromHex(QByteArray::number(loopback(121).toIPv4Address(), 16).rightJustified(8, '0'))
                 + hexBytes("ffff0000 0a090001") + hexBytes(dhcp ? "01000000" : "00000000"));

    const std::optional<QNetworkDatagram> answer = ask(loopback(121), port);
    QVERIFY(answer);
    // Parsing the settings isn't enough: the sender address shows that the answering socket itself
    // has moved, not just the values it reports.
    QCOMPARE(answer->senderAddress(), loopback(121));
    const std::optional<Device_t> device = parsed(*answer, form);
    QVERIFY(device);
    QCOMPARE(device->ip, hostText(121));
    QCOMPARE(device->netmask, u"255.255.0.0"_s);
    QCOMPARE(device->gateway, u"10.9.0.1"_s);
    QCOMPARE(device->dhcp, dhcp ? u"1"_s : u"0"_s);
    QCOMPARE(device->mac, instrument.mac.toUpper());

    // The old address is silent; the other instrument is untouched.
    QVERIFY(!ask(loopback(21), port, 300));
    const std::optional<QNetworkDatagram> other = ask(loopback(22), port);
    QVERIFY(other);
    QCOMPARE(parsed(*other, form)->ip, hostText(22));
}

void tst_SimulatorConfig::ignoringInstrumentKeepsItsSettings()
{
    sim::SimulatorConfig config;
    config.ports = {0, 0, 0};
    config.listenWildcard = false;
    sim::InstrumentConfig instrument = instrumentAt(23);
    // Apart from this flag the set-up is that of an instrument that would accept the message,
    // since its MAC and address both match.
    instrument.ignoresConfiguration = true;
    config.instruments = {instrument};
    sim::SimulatorThread simulator(config);
    QString error;
    QVERIFY2(simulator.start(&error), qPrintable(error));
    ConfigurationTargets targets;
    targets.devicePort = simulator.ports().discovery;
    changeNetworkConfiguration sender;
    sender.setTargets(targets);
    QVERIFY(sender.sendConfiguration({}, instrument.mac, 10001, loopback(123).toIPv4Address(),
                                     ipv4Number(u"255.255.255.0"_s), ipv4Number(u"10.0.0.1"_s), false, loopback(23)));
    // Waiting for this line proves the message was handled. Without it the query below could find
    // the old address simply because the message hadn't been read yet.
    QTRY_VERIFY_WITH_TIMEOUT(logContains(simulator, u"ignores the message"_s), eventWaitMs);
    // An ignored message still has to appear in the datagram log.
    QCOMPARE(loggedConfigurationDatagrams(simulator.logLines()).size(), 1);
    const std::optional<QNetworkDatagram> answer = ask(loopback(23), simulator.ports().discovery);
    QVERIFY(answer);
    QCOMPARE(parsed(*answer, sim::AnswerForm::Binary)->ip, hostText(23));
}

void tst_SimulatorConfig::messageForAnotherMac()
{
    sim::SimulatorConfig config;
    config.ports = {0, 0, 0};
    config.listenWildcard = false;
    config.instruments = {instrumentAt(24)};
    sim::SimulatorThread simulator(config);
    QString error;
    QVERIFY2(simulator.start(&error), qPrintable(error));
    ConfigurationTargets targets;
    targets.devicePort = simulator.ports().discovery;
    changeNetworkConfiguration sender;
    sender.setTargets(targets);
    // The destination address is right but the MAC isn't: host 24 has 02:51:00:00:00:18. The
    // instrument receives the message and must decide by the MAC inside it.
    QVERIFY(sender.sendConfiguration({}, u"02:51:00:00:00:99"_s, 10001, loopback(124).toIPv4Address(),
                                     ipv4Number(u"255.255.255.0"_s), ipv4Number(u"10.0.0.1"_s), false, loopback(24)));
    QTRY_VERIFY_WITH_TIMEOUT(logContains(simulator, u"no device here is named by it"_s), eventWaitMs);
    QVERIFY(ask(loopback(24), simulator.ports().discovery));
}

// The broadcast copies reach the simulator's 0.0.0.0 sockets through an address that nothing else
// binds; the bridge moves its query socket and its command port.
void tst_SimulatorConfig::bridgeTakesTheIpSetupAddress()
{
    sim::SimulatorConfig config;
    config.ports = {0, 0, 0};
    config.listenWildcard = true;
    sim::BridgeConfig bridge;
    bridge.ip = loopback(31);
    bridge.mac = u"06:51:00:00:12:34"_s;
    bridge.serialNumber = u"KT-0042"_s;
    // The second bridge differs from the first in its address and in the last MAC byte, 35 instead
    // of 34. That is the smallest difference the two-byte match has to tell apart.
    sim::BridgeConfig other = bridge;
    other.ip = loopback(32);
    other.mac = u"06:51:00:00:12:35"_s;
    config.bridges = {bridge, other};
    sim::SimulatorThread simulator(config);
    QString error;
    QVERIFY2(simulator.start(&error), qPrintable(error));
    const sim::Ports ports = simulator.ports();

    ConfigurationTargets targets;
    targets.devicePort = ports.discovery;
    targets.bridgePort = ports.bridge;
    targets.broadcast = loopback(255);
    targets.spacingMs = 1;
    changeNetworkConfiguration sender;
    sender.setTargets(targets);
    QVERIFY(sender.sendConfiguration({{u"lo"_s, hostText(2), u"255.0.0.0"_s, true}}, bridge.mac, 10001,
                                     loopback(131).toIPv4Address(), ipv4Number(u"255.255.255.0"_s),
                                     ipv4Number(u"192.168.0.1"_s), false, loopback(253)));
    QTRY_VERIFY_WITH_TIMEOUT(logContains(simulator, u"takes %1 (moved from %2)"_s.arg(hostText(131), hostText(31))),
                             eventWaitMs);

    // The copy to the given address (no device has it: the 0.0.0.0 socket hears it), then the
    // message on the discovery port and the packet on the bridge port, both from the interface's
    // address and the discovery port, to the broadcast address.
    QList<LoggedDatagram> logged = loggedConfigurationDatagrams(simulator.logLines());
    QCOMPARE(logged.size(), 3);
    QCOMPARE(logged.at(0).to, loopback(253));
    QCOMPARE(logged.at(0).bytes, logged.at(1).bytes);
    // The direct copy is dropped once it has been compared, as it went to another destination than
    // the loop below expects. From here index 0 is the message on the discovery port and index 1
    // the packet on the bridge port.
    logged.removeFirst();
    QCOMPARE(logged.at(0).port, int(ports.discovery));
    QCOMPARE(logged.at(0).bytes.size(), 36);
    QCOMPARE(logged.at(1).port, int(ports.bridge));
    // The 20-byte packet names the bridge by the last two bytes of its MAC alone, 12 34, followed
    // by the new address; netmask, gateway and DHCP flag aren't in it. No padding is needed here,
    // because an address starting with 127 (7f) always gives eight hex digits.
    QCOMPARE(logged.at(1).bytes,
             hexBytes("000000fc49502d53455455500000 1234")
                 + QByteArray::fromHex(QByteArray::number(loopback(131).toIPv4Address(), 16)));
    for (const LoggedDatagram &datagram : std::as_const(logged)) {
        QCOMPARE(datagram.from, loopback(2));
        QCOMPARE(datagram.fromPort, int(ports.discovery));
        QCOMPARE(datagram.to, loopback(255));
    }

    QUdpSocket query;
    QVERIFY(query.bind(loopback(1), 0));
    query.writeDatagram(QByteArray::fromHex("000100f6"), loopback(131), ports.bridge);
    QVERIFY(query.waitForReadyRead(eventWaitMs));
    const QNetworkDatagram answer = query.receiveDatagram();
    QCOMPARE(answer.senderAddress(), loopback(131));
    // The answer carries the full MAC at offset 24, which shows that the right bridge answers from
    // the new address.
    QCOMPARE(answer.data().mid(24, 6), hexBytes("065100001234"));

    QTcpSocket tunnel;
    tunnel.connectToHost(loopback(131), ports.command);
    QVERIFY2(tunnel.waitForConnected(eventWaitMs), qPrintable(tunnel.errorString()));
    tunnel.write("MVER\r\n");
    // The buffer is looked at first, because waitForReadyRead() waits for new data and would miss
    // a reply that has already been read in.
    QTRY_VERIFY_WITH_TIMEOUT(tunnel.bytesAvailable() > 0 || tunnel.waitForReadyRead(100), eventWaitMs);
    QVERIFY(tunnel.readAll().startsWith("#MVER:KAPO-TANDEM"));

    // The other bridge's MAC ends in other bytes: it stays.
    query.writeDatagram(QByteArray::fromHex("000100f6"), loopback(32), ports.bridge);
    // The same socket is used again. The moved bridge's answer has already been taken out of it,
    // so the next datagram is the one from this query.
    QVERIFY(query.waitForReadyRead(eventWaitMs));
    QCOMPARE(query.receiveDatagram().senderAddress(), loopback(32));
}

void tst_SimulatorConfig::malformedDatagramsAreLoggedAndIgnored()
{
    sim::SimulatorConfig config;
    config.ports = {0, 0, 0};
    config.listenWildcard = false;
    sim::InstrumentConfig instrument = instrumentAt(25);
    config.instruments = {instrument};
    sim::SimulatorThread simulator(config);
    QString error;
    QVERIFY2(simulator.start(&error), qPrintable(error));
    // The two malformed messages are cut from a valid one that names this instrument, so each is
    // wrong in a single respect: one is a byte short, the other has the full 36 bytes but a flag
    // of 00 00 00 01.
    const QByteArray valid = changeNetworkConfiguration::makeSetMessage(
        hexBytes("025100000019"), 10001, loopback(125).toIPv4Address(), 0xFFFFFF00u, 0x0A000001u, false);
    const QByteArray shortMessage = valid.left(35);
    const QByteArray badDhcp = valid.left(32) + hexBytes("00000001"); // big-endian 1: not a flag the device knows
    QUdpSocket socket;
    QVERIFY(socket.bind(loopback(1), 0));
    for (const QByteArray &bytes : {shortMessage, badDhcp})
        socket.writeDatagram(bytes, loopback(25), simulator.ports().discovery);
    // Both datagrams leave one socket for one address, the short one first, and the check on index
    // 0 relies on that order.
    QTRY_COMPARE_WITH_TIMEOUT(loggedConfigurationDatagrams(simulator.logLines()).size(), 2, eventWaitMs);
    QCOMPARE(loggedConfigurationDatagrams(simulator.logLines()).at(0).bytes, shortMessage);
    QTRY_VERIFY_WITH_TIMEOUT(logContains(simulator, u"refuses address"_s), eventWaitMs);
    // This needs no wait of its own: the short message went out first, so its line is expected by
    // the time the refusal of the second is logged.
    QVERIFY(logContains(simulator, u"35 bytes on port"_s));
    QCOMPARE(parsed(*ask(loopback(25), simulator.ports().discovery), sim::AnswerForm::Binary)->ip, hostText(25));
}

// The sockets need an application object but no window, so the test runs without a display.
QTEST_GUILESS_MAIN(tst_SimulatorConfig)
#include "tst_simulator_config.moc"
