// The network-configuration messages: their bytes, the MAC and address texts they accept, the
// value checks, the order of datagrams and pauses on the interfaces, the rows of a list, and the
// real UDP sockets on the loopback network beside a scan listener that holds the same port.

#include "netconfig/ChangeNetworkConfiguration.h"
#include "netconfig/ConfigurationRules.h"
#include "netconfig/UdpConfigurationTransport.h"
#include "support/RecordingTransport.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>
#include <QtTest>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Every process takes its own 127.A.B.0/24, so that parallel runs never share an address.
QHostAddress loopback(int host)
{
    // The pid is split into two octets: A runs from 20 to 219 and B from 0 to 249, so 50000
    // consecutive pids give distinct networks. Pid 12345 gives A = 20 + 145 = 165 and B = 61, so
    // host 1 is 127.165.61.1.
    const int pid = int(::getpid());
    return QHostAddress(u"127.%1.%2.%3"_s.arg(20 + pid % 200).arg((pid / 200) % 250).arg(host));
}

// Entries are selected unless the caller says otherwise, as the sender passes over unselected
// ones. The mask is the same for all and does not decide where broadcasts go; that address comes
// from the targets.
interfaces_t interfaceAt(const QString &name, const QString &address, bool selected = true)
{
    return {name, address, u"255.255.255.0"_s, selected};
}

// The product's targets aimed at addresses that no test socket binds: only the recording
// transport sees them.
ConfigurationTargets recordedTargets()
{
    // The two ports tell the two kinds of datagram apart in a recording: 40719 carries the 36-byte
    // set message, 40718 the 20-byte packet. The pause length is left at its default, which the
    // expected traces show as 5.
    ConfigurationTargets targets;
    targets.devicePort = 40719;
    targets.bridgePort = 40718;
    targets.broadcast = QHostAddress(u"127.255.255.255"_s);
    targets.rowsDestination = QHostAddress(u"127.0.0.254"_s);
    return targets;
}

// A sender wired to a recording transport. The fixture keeps its own shared_ptr, so a test can
// read the trace and the datagrams after the send. Each test, and each data row, builds a new one
// and so starts with an empty recording.
struct Recorded {
    std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
    changeNetworkConfiguration sender;

    Recorded()
    {
        // Both calls must come before the first send, otherwise the sender would work with its own
        // transport and targets instead of the recorded ones.
        sender.setTransport(transport);
        sender.setTargets(recordedTargets());
    }
};

// Collects the MAC of every set message, unicast and broadcast copies alike, in sending order. A
// row that was sent on one interface therefore appears twice.
QStringList rowMacs(const QList<RecordedDatagram> &datagrams)
{
    QStringList macs;
    for (const RecordedDatagram &datagram : datagrams) {
        // The port check is needed because the other packet has a different layout: its bytes 12
        // to 17 are two zeros, the MAC's last two bytes and half of the IP. In a set message the
        // MAC follows the 12-byte text prefix.
        if (datagram.port == 40719)
            macs.append(QString::fromLatin1(datagram.bytes.mid(12, 6).toHex(':')));
    }
    return macs;
}

} // namespace

// Qt Test runs the private slots in the order declared here. A slot whose name ends in _data fills
// a table first, and the slot of the same name then runs once per row. The class holds no fields,
// so tests pass nothing on to one another.
class tst_NetConfig : public QObject
{
    Q_OBJECT

private slots:
    void messageBytes_data();
    void messageBytes();
    void shortMacGivesNothing();
    void macTexts_data();
    void macTexts();
    void addressTexts_data();
    void addressTexts();

    void refusedValuesSendNothing_data();
    void refusedValuesSendNothing();
    void datagramsAndPausesInOrder();
    void noSelectedInterfaceSendsTheUnicastOnly();
    void broadcastLikeDestinationIsNotSentAsUnicast();

    void rows_data();
    void rows();
    void rowProgress();

    void loopbackSocketsBesideTheScanListener();
    void pauseLetsTheEventLoopTurn();

    void configureRules_data();
    void configureRules();
};

void tst_NetConfig::messageBytes_data()
{
    // Column names and types must match the QFETCH lines of messageBytes exactly, or the fetch
    // fails at run time. The port is an int here and is narrowed to 16 bits at the call.
    QTest::addColumn<QByteArray>("mac");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("gateway");
    QTest::addColumn<bool>("dhcp");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("packet");

    const QByteArray mac = hexBytes("aabbccddeeff");
    const QByteArray prefix = "Quarnix Set:";
    // The packet carries only the last two MAC bytes, here ee ff, followed by the IP: c0a80032 is
    // 192.168.0.50. Port, mask, gateway and DHCP have no place in it.
    const QByteArray packet = hexBytes("000000fc49502d5345545550 0000 eeff c0a80032");
    QTest::addRow("DHCP off") << mac << 10001 << u"192.168.0.50"_s << u"255.255.255.0"_s << u"192.168.0.1"_s << false
                              << prefix + hexBytes("aabbccddeeff 2711 c0a80032 ffffff00 c0a80001 00000000") << packet;
    // Port and addresses are big-endian (10001 is 27 11), but the closing DHCP word is
    // little-endian, so a set flag reads 01 00 00 00 and not 00 00 00 01.
    QTest::addRow("DHCP on, little-endian word")
        << mac << 10001 << u"192.168.0.50"_s << u"255.255.255.0"_s << u"192.168.0.1"_s << true
        << prefix + hexBytes("aabbccddeeff 2711 c0a80032 ffffff00 c0a80001 01000000") << packet;
    // Eight MAC bytes go in and the first six are used. The packet must then take bytes five and
    // six, 01 0a, and not the last two of the input, 99 99.
    QTest::addRow("other port and addresses, extra MAC bytes unused")
        << hexBytes("0251 0a3d 010a 9999") << 0x1234 << u"10.61.1.110"_s << u"255.255.0.0"_s << u"10.61.1.254"_s
        << false << prefix + hexBytes("02510a3d010a 1234 0a3d016e ffff0000 0a3d01fe 00000000")
        << hexBytes("000000fc49502d53455455500000 010a 0a3d016e");
}

void tst_NetConfig::messageBytes()
{
    QFETCH(QByteArray, mac);
    QFETCH(int, port);
    QFETCH(QString, ip);
    QFETCH(QString, mask);
    QFETCH(QString, gateway);
    QFETCH(bool, dhcp);
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, packet);
    const QByteArray built = changeNetworkConfiguration::makeSetMessage(mac, std::uint16_t(port), ipv4Number(ip),
                                                                        ipv4Number(mask), ipv4Number(gateway), dhcp);
    QCOMPARE(built.toHex(' '), message.toHex(' '));
    QCOMPARE(built.size(), 36);
    const QByteArray setup = changeNetworkConfiguration::makeIpSetupPacket(mac, ipv4Number(ip));
    QCOMPARE(setup.toHex(' '), packet.toHex(' '));
    QCOMPARE(setup.size(), 20);
}

void tst_NetConfig::shortMacGivesNothing()
{
    // One byte short must give an empty result from both builders, never a datagram that is
    // shorter or padded, since a shifted field would be read as another value.
    const QByteArray five = hexBytes("aabbccddee");
    QVERIFY(changeNetworkConfiguration::makeSetMessage(five, 10001, 1, 2, 3, false).isEmpty());
    QVERIFY(changeNetworkConfiguration::makeIpSetupPacket(five, 1).isEmpty());
}

void tst_NetConfig::macTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes"); // empty: refused

    QTest::addRow("colons") << u"AA:BB:CC:DD:EE:FF"_s << hexBytes("aabbccddeeff");
    QTest::addRow("dashes, lower case") << u"aa-bb-cc-dd-ee-ff"_s << hexBytes("aabbccddeeff");
    // Pairs are read at fixed positions 0, 3, 6, 9, 12 and 15. The characters between them, at 2,
    // 5, 8, 11 and 14, may be anything, here x, y, z, a dot and a slash.
    QTest::addRow("separators not looked at") << u"02x51y0Az3D.01/0A"_s << hexBytes("02510a3d010a");
    // The last pair starts at index 15 and may consist of one digit, so F alone becomes 0x0f.
    // Sixteen characters are thus the shortest text accepted.
    QTest::addRow("16 characters, last digit alone") << u"AA:BB:CC:DD:EE:F"_s << hexBytes("aabbccddee0f");
    QTest::addRow("longer, first six pairs") << u"AA:BB:CC:DD:EE:FF:11"_s << hexBytes("aabbccddeeff");
    // The text ends with the separator at index 14, so the sixth pair has no digit at all and the
    // whole text is refused.
    QTest::addRow("15 characters") << u"AA:BB:CC:DD:EE:"_s << QByteArray();
    QTest::addRow("14 characters") << u"AA:BB:CC:DD:EE"_s << QByteArray();
    QTest::addRow("non-hex last pair") << u"AA:BB:CC:DD:EE:FG"_s << QByteArray();
    QTest::addRow("non-hex first digit") << u"GA:BB:CC:DD:EE:FF"_s << QByteArray();
    // Blanks and signs are tested because a general number conversion may tolerate them and read
    // "B " or "+B" as 11. Both characters of a pair must be hex digits.
    QTest::addRow("blank inside a pair") << u"AA:B :CC:DD:EE:FF"_s << QByteArray();
    QTest::addRow("sign inside a pair") << u"AA:+B:CC:DD:EE:FF"_s << QByteArray();
    // Twelve plain digits are below the 16 characters needed, so this common way of writing a MAC
    // is refused too.
    QTest::addRow("no separators") << u"AABBCCDDEEFF"_s << QByteArray();
    QTest::addRow("empty") << QString() << QByteArray();
}

void tst_NetConfig::macTexts()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    const std::optional<QByteArray> parsed = macBytesFromText(text);
    // An empty expected value stands for a refused text, so parsing must succeed exactly when
    // bytes were given.
    QCOMPARE(parsed.has_value(), !bytes.isEmpty());
    if (parsed)
        QCOMPARE(parsed->toHex(), bytes.toHex());

    // The same verdict from the sender, which sends nothing for a refused text.
    Recorded r;
    // Port, addresses and destination are all good here, so the MAC text alone decides whether the
    // send succeeds.
    const bool sent = r.sender.sendConfiguration({interfaceAt(u"lab0"_s, u"10.0.0.1"_s)}, text, 10001,
                                                 ipv4Number(u"10.0.0.5"_s), ipv4Number(u"255.255.255.0"_s),
                                                 ipv4Number(u"10.0.0.1"_s), false, QHostAddress(u"127.0.0.5"_s));
    QCOMPARE(sent, !bytes.isEmpty());
    QCOMPARE(r.transport->datagrams.isEmpty(), bytes.isEmpty());
    // The branch follows the expectation and not the result. The comparison above has already
    // ended the test if the recording is empty where it should not be, so taking the first
    // datagram below has something to take.
    if (bytes.isEmpty())
        QCOMPARE(r.sender.lastOutcome().fault, ConfigurationFault::Mac);
    else
        QCOMPARE(r.transport->datagrams.constFirst().bytes.mid(12, 6).toHex(), bytes.toHex());
}

void tst_NetConfig::addressTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    // A refused text also gives the number 0, the same as the valid 0.0.0.0. Only ipv4FromText
    // tells the two apart, which is why the table has both columns.
    QTest::addColumn<uint>("number");

    QTest::addRow("dotted") << u"192.168.0.50"_s << true << 0xC0A80032u;
    QTest::addRow("blanks around") << u" 10.0.0.1 "_s << true << 0x0A000001u;
    QTest::addRow("zeros") << u"0.0.0.0"_s << true << 0u;
    QTest::addRow("all ones") << u"255.255.255.255"_s << true << 0xFFFFFFFFu;
    QTest::addRow("three parts") << u"10.0.0"_s << false << 0u;
    QTest::addRow("one number") << u"1"_s << false << 0u;
    QTest::addRow("leading zero") << u"010.0.0.1"_s << false << 0u;
    QTest::addRow("hexadecimal") << u"0x0a.0.0.1"_s << false << 0u;
    QTest::addRow("too large") << u"10.0.0.256"_s << false << 0u;
    QTest::addRow("five parts") << u"1.2.3.4.5"_s << false << 0u;
    QTest::addRow("empty part") << u"10..0.1"_s << false << 0u;
    QTest::addRow("letters") << u"gateway"_s << false << 0u;
    // An IPv6 text is refused even when it merely wraps an IPv4 address.
    QTest::addRow("IPv6") << u"::ffff:10.0.0.1"_s << false << 0u;
    QTest::addRow("empty") << QString() << false << 0u;
}

void tst_NetConfig::addressTexts()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(uint, number);
    QCOMPARE(ipv4FromText(text).has_value(), valid);
    // The number is checked for refused rows as well, which pins down the fallback to 0 that the
    // senders' value checks rely on in these tests.
    QCOMPARE(ipv4Number(text), std::uint32_t(number));
}

void tst_NetConfig::refusedValuesSendNothing_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("gateway");
    QTest::addColumn<ConfigurationFault>("fault");

    // Every row spoils one value and keeps the others good, so the expected fault does not depend
    // on the order in which the checks run.
    const QString mask = u"255.255.255.0"_s;
    const QString gateway = u"10.0.0.1"_s;
    QTest::addRow("IP 0.0.0.0") << 10001 << u"0.0.0.0"_s << mask << gateway << ConfigurationFault::Ip;
    QTest::addRow("IP all ones") << 10001 << u"255.255.255.255"_s << mask << gateway << ConfigurationFault::Ip;
    // Letters and incomplete addresses arrive at the sender as 0, because ipv4Number returns 0 for
    // them. They are therefore caught by the same rule as 0.0.0.0.
    QTest::addRow("IP letters") << 10001 << u"ten"_s << mask << gateway << ConfigurationFault::Ip;
    QTest::addRow("IP incomplete") << 10001 << u"10.0.0"_s << mask << gateway << ConfigurationFault::Ip;
    QTest::addRow("mask 0") << 10001 << u"10.0.0.5"_s << u"0.0.0.0"_s << gateway << ConfigurationFault::Netmask;
    QTest::addRow("mask all ones") << 10001 << u"10.0.0.5"_s << u"255.255.255.255"_s << gateway
                                   << ConfigurationFault::Netmask;
    QTest::addRow("gateway 0") << 10001 << u"10.0.0.5"_s << mask << u"0.0.0.0"_s << ConfigurationFault::Gateway;
    QTest::addRow("gateway all ones") << 10001 << u"10.0.0.5"_s << mask << u"255.255.255.255"_s
                                      << ConfigurationFault::Gateway;
    QTest::addRow("port 0") << 0 << u"10.0.0.5"_s << mask << gateway << ConfigurationFault::Port;
}

void tst_NetConfig::refusedValuesSendNothing()
{
    QFETCH(int, port);
    QFETCH(QString, ip);
    QFETCH(QString, mask);
    QFETCH(QString, gateway);
    QFETCH(ConfigurationFault, fault);
    Recorded r;
    // The interface is selected and bindable and the destination is usable, so if nothing is sent,
    // the refused value is the cause.
    QVERIFY(!r.sender.sendConfiguration({interfaceAt(u"lab0"_s, u"10.0.0.1"_s)}, u"AA:BB:CC:DD:EE:FF"_s,
                                        std::uint16_t(port), ipv4Number(ip), ipv4Number(mask), ipv4Number(gateway),
                                        false, QHostAddress(u"127.0.0.5"_s)));
    // The trace also records opened sockets and pauses. Its being empty means that the values are
    // checked before any of this starts, not just before the first datagram.
    QCOMPARE(r.transport->trace, QStringList());
    QCOMPARE(r.sender.lastOutcome().fault, fault);
    QVERIFY(!configurationFaultReason(fault, ip).isEmpty());
}

void tst_NetConfig::datagramsAndPausesInOrder()
{
    Recorded r;
    // The recording transport fails to open a socket on this address and notes "bind failed" in
    // its trace.
    r.transport->unbindable = {QHostAddress(u"10.9.9.9"_s)};
    // Two usable interfaces stand among three that must be passed over: one not selected, one that
    // cannot be bound and one without a real address. A usable one comes last, to show that a
    // failure does not end the loop.
    const QList<interfaces_t> interfaces = {
        interfaceAt(u"eth0"_s, u"10.0.0.1"_s),  interfaceAt(u"off0"_s, u"10.1.0.1"_s, false),
        interfaceAt(u"gone0"_s, u"10.9.9.9"_s), interfaceAt(u"odd0"_s, u"0.0.0.0"_s),
        interfaceAt(u"eth1"_s, u"10.2.0.1"_s),
    };
    QVERIFY(r.sender.sendConfiguration(interfaces, u"AA:BB:CC:DD:EE:FF"_s, 10001, ipv4Number(u"192.168.0.50"_s),
                                       ipv4Number(u"255.255.255.0"_s), ipv4Number(u"192.168.0.1"_s), false,
                                       QHostAddress(u"127.0.0.5"_s)));
    // The unicast copy goes first. Each usable interface then gives open, message, pause, packet,
    // close, pause. The failed bind is not followed by a pause, and off0 and odd0 leave no entry
    // because no socket is tried for them.
    QCOMPARE(r.transport->trace,
             (QStringList {u"unicast 127.0.0.5:40719"_s, u"open 10.0.0.1:40719"_s, u"send 127.255.255.255:40719"_s,
                           u"pause 5"_s, u"send 127.255.255.255:40718"_s, u"close"_s, u"pause 5"_s,
                           u"bind failed 10.9.9.9:40719"_s, u"open 10.2.0.1:40719"_s, u"send 127.255.255.255:40719"_s,
                           u"pause 5"_s, u"send 127.255.255.255:40718"_s, u"close"_s, u"pause 5"_s}));
    // The sender keeps the list as it was given, including the entries it passed over.
    QCOMPARE(r.sender.interfaces, interfaces);

    const QByteArray message = "Quarnix Set:" + hexBytes("aabbccddeeff 2711 c0a80032 ffffff00 c0a80001 00000000");
    const QByteArray packet = hexBytes("000000fc49502d53455455500000 eeff c0a80032");
    const QList<RecordedDatagram> &sent = r.transport->datagrams;
    // One unicast copy plus a message and a packet on each of two interfaces: 1 + 2 x 2 = 5.
    QCOMPARE(sent.size(), 5);
    QCOMPARE(sent.at(0).bytes, message);
    // Indexes 1 and 3 are the broadcast messages, and the packet follows each at i + 1. Both must
    // leave from the same address, as they share the socket opened for that interface.
    for (int i : {1, 3}) {
        QCOMPARE(sent.at(i).bytes, message);
        QCOMPARE(sent.at(i + 1).bytes, packet);
        QCOMPARE(sent.at(i + 1).from, sent.at(i).from);
    }
    QCOMPARE(sent.at(1).from, QHostAddress(u"10.0.0.1"_s));
    QCOMPARE(sent.at(3).from, QHostAddress(u"10.2.0.1"_s));
    // The count is 2 although four interfaces were selected: only those whose socket could be
    // opened are counted. A failed bind neither sets a fault nor makes the call return false.
    QCOMPARE(r.sender.lastOutcome(), (ConfigurationOutcome {ConfigurationFault::None, true, 2}));
}

void tst_NetConfig::noSelectedInterfaceSendsTheUnicastOnly()
{
    Recorded r;
    // The call still succeeds with no interface to broadcast on, because the copy to the device's
    // own address was sent.
    QVERIFY(r.sender.sendConfiguration({interfaceAt(u"eth0"_s, u"10.0.0.1"_s, false)}, u"AA:BB:CC:DD:EE:FF"_s, 10001,
                                       ipv4Number(u"10.0.0.5"_s), ipv4Number(u"255.255.255.0"_s),
                                       ipv4Number(u"10.0.0.1"_s), true, QHostAddress(u"127.0.0.5"_s)));
    QCOMPARE(r.transport->trace, QStringList {u"unicast 127.0.0.5:40719"_s});
    QCOMPARE(r.transport->datagrams.constFirst().bytes.right(4), hexBytes("01000000"));
    QCOMPARE(r.sender.lastOutcome().broadcastInterfaces, 0);
}

// The copy "to the device's address" takes the address from the device's answer.
void tst_NetConfig::broadcastLikeDestinationIsNotSentAsUnicast()
{
    // A limited broadcast address, a multicast group and an absent address cannot name a single
    // device. The send goes on with the broadcasts alone, so the first trace entry is the opened
    // interface and the call still returns true.
    for (const QString &destination : {u"255.255.255.255"_s, u"239.1.2.3"_s, QString()}) {
        Recorded r;
        QVERIFY(r.sender.sendConfiguration({interfaceAt(u"eth0"_s, u"10.0.0.1"_s)}, u"AA:BB:CC:DD:EE:FF"_s, 10001,
                                           ipv4Number(u"10.0.0.5"_s), ipv4Number(u"255.255.255.0"_s),
                                           ipv4Number(u"10.0.0.1"_s), false, QHostAddress(destination)));
        QCOMPARE(r.transport->trace.constFirst(), u"open 10.0.0.1:40719"_s);
        QVERIFY(!r.sender.lastOutcome().unicastSent);
    }
}

void tst_NetConfig::rows_data()
{
    QTest::addColumn<QList<QStringList>>("rows");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("sentMacs"); // broadcast copies on the one interface
    QTest::addColumn<QList<ConfigurationFault>>("faults");

    // Columns 2 to 5 hold MAC, IP, mask and gateway. A row has no column for port or DHCP, so the
    // sender must supply both itself.
    const auto row = [](const char *mac, const char *ip) {
        return QStringList {u"Group"_s,         u"SN"_s,      QString::fromLatin1(mac), QString::fromLatin1(ip),
                            u"255.255.255.0"_s, u"10.0.0.1"_s};
    };
    const QStringList a = row("02:00:00:00:00:0a", "10.0.0.10");
    const QStringList b = row("02:00:00:00:00:0b", "10.0.0.11");
    const QStringList c = row("02:00:00:00:00:0c", "10.0.0.12");
    const QStringList badIp = row("02:00:00:00:00:0c", "ten");
    // Only five pairs, 14 characters, so the MAC parser refuses it.
    const QStringList badMac = row("02:00:00:00:00", "10.0.0.12");
    const auto none = ConfigurationFault::None;

    QTest::addRow("three good rows") << QList<QStringList> {a, b, c} << true
                                     << QStringList {u"02:00:00:00:00:0a"_s, u"02:00:00:00:00:0b"_s,
                                                     u"02:00:00:00:00:0c"_s}
                                     << QList<ConfigurationFault> {none, none, none};
    // Rows are checked as they are reached and not all beforehand: the first two devices have been
    // sent by the time the third is refused.
    QTest::addRow("last IP refused") << QList<QStringList> {a, b, badIp} << false
                                     << QStringList {u"02:00:00:00:00:0a"_s, u"02:00:00:00:00:0b"_s}
                                     << QList<ConfigurationFault> {none, none, ConfigurationFault::Ip};
    // Only an earlier row refused: that device is not sent, and the result says so.
    QTest::addRow("first MAC refused") << QList<QStringList> {badMac, b, c} << false
                                       << QStringList {u"02:00:00:00:00:0b"_s, u"02:00:00:00:00:0c"_s}
                                       << QList<ConfigurationFault> {ConfigurationFault::Mac, none, none};
    // The second row has five columns and lacks the gateway. Unlike a bad value, which costs only
    // its own row, a missing column ends the run: c is not sent and has no outcome, so there are
    // two outcomes for three rows.
    QTest::addRow("short row stops the list")
        << QList<QStringList> {a, a.mid(0, 5), c} << false << QStringList {u"02:00:00:00:00:0a"_s}
        << QList<ConfigurationFault> {none, ConfigurationFault::IncompleteRow};
    // An empty list counts as failure although no row was refused, so the outcome list alone does
    // not explain a false result.
    QTest::addRow("empty list") << QList<QStringList>() << false << QStringList() << QList<ConfigurationFault>();
}

void tst_NetConfig::rows()
{
    QFETCH(QList<QStringList>, rows);
    QFETCH(bool, result);
    QFETCH(QStringList, sentMacs);
    QFETCH(QList<ConfigurationFault>, faults);
    Recorded r;
    QCOMPARE(r.sender.sendConfigurationRows({interfaceAt(u"eth0"_s, u"10.0.0.1"_s)}, rows), result);

    QStringList broadcast;
    QStringList unicast;
    for (const RecordedDatagram &datagram : std::as_const(r.transport->datagrams)) {
        // The other packet goes to port 40718 and cannot be decoded as a set message.
        if (datagram.port != 40719)
            continue;
        const DecodedSetMessage message = decodeSetMessage(datagram.bytes);
        QVERIFY(message.valid);
        // The row gives neither value, so DHCP is off and the port is 10001 for every row.
        QVERIFY(!message.dhcp);
        QCOMPARE(message.port, std::uint16_t(10001));
        // Each message pairs its row's MAC with its row's addresses.
        const auto own = std::find_if(rows.cbegin(), rows.cend(), [&](const QStringList &row) {
            // For a row whose MAC is refused the parser returns an empty optional, which equals no
            // byte array, so such a row can never be taken for the sender of a message.
            return macBytesFromText(row.at(2)) == message.mac;
        });
        QVERIFY(own != rows.cend());
        QCOMPARE(message.ip, own->at(3));
        QCOMPARE(message.mask, own->at(4));
        QCOMPARE(message.gateway, own->at(5));
        (datagram.from.isNull() ? unicast : broadcast).append(QString::fromLatin1(message.mac.toHex(':')));
        // A null source address marks the unicast copy, which leaves from a socket not bound to an
        // interface. In a list it goes to the fixed rowsDestination, as a row does not hold the
        // device's present address.
        if (datagram.from.isNull())
            QCOMPARE(datagram.to, QHostAddress(u"127.0.0.254"_s));
    }
    // Comparing whole lists checks the order as well: both kinds of copy follow the order of the
    // rows.
    QCOMPARE(broadcast, sentMacs);
    QCOMPARE(unicast, sentMacs);
    QCOMPARE(rowMacs(r.transport->datagrams).size(), 2 * sentMacs.size());

    QList<ConfigurationFault> outcomes;
    // There is one outcome per row handled, in row order, so a caller can match a fault to its row
    // by index.
    for (const ConfigurationOutcome &outcome : r.sender.rowOutcomes())
        outcomes.append(outcome.fault);
    QCOMPARE(outcomes, faults);
}

void tst_NetConfig::rowProgress()
{
    Recorded r;
    QList<QPair<int, int>> reported;
    // The value -1 cannot be a datagram count, so the last check also fails if no report ever
    // came.
    int datagramsAtFirstReport = -1;
    // The callback holds references to the locals above, which must stay alive until
    // sendConfigurationRows has returned.
    r.sender.setRowProgress([&](int handled, int total) {
        if (reported.isEmpty())
            datagramsAtFirstReport = int(r.transport->datagrams.size());
        reported.append({handled, total});
    });
    const QStringList row = {u"G"_s, u"S"_s, u"02:00:00:00:00:01"_s, u"10.0.0.10"_s, u"255.255.255.0"_s, u"10.0.0.1"_s};
    // The same row three times: duplicates are neither merged nor skipped, and each one counts in
    // the progress.
    QVERIFY(r.sender.sendConfigurationRows({interfaceAt(u"eth0"_s, u"10.0.0.1"_s)}, {row, row, row}));
    QCOMPARE(reported, (QList<QPair<int, int>> {{1, 3}, {2, 3}, {3, 3}}));
    // Reported after the row's datagrams: the unicast copy, the broadcast and the packet.
    QCOMPARE(datagramsAtFirstReport, 3);
}

// The product's transport: datagrams leave from the interface's own address and the device port,
// while a scan listener holds 0.0.0.0 on that port; an address that is not the host's is skipped.
void tst_NetConfig::loopbackSocketsBesideTheScanListener()
{
    const QHostAddress receiverAddress = loopback(200);
    const QHostAddress interfaceAddress = loopback(1);
    QUdpSocket deviceReceiver;
    // Port 0 lets the system choose a free port. ShareAddress is needed because the scan listener,
    // and later the sender's interface socket, bind the same port number beside this one.
    QVERIFY(deviceReceiver.bind(receiverAddress, 0, QAbstractSocket::ShareAddress));
    QUdpSocket bridgeReceiver;
    QVERIFY(bridgeReceiver.bind(receiverAddress, 0));
    QUdpSocket scanListener;
    // The listener takes the wildcard address on the port just chosen, so this bind must come
    // after the receiver's. Datagrams to the receiver's address go to the more specific socket,
    // and the listener is expected to stay empty.
    QVERIFY(scanListener.bind(QHostAddress::AnyIPv4, deviceReceiver.localPort(), QAbstractSocket::ShareAddress));

    ConfigurationTargets targets;
    targets.devicePort = deviceReceiver.localPort();
    targets.bridgePort = bridgeReceiver.localPort();
    // The "broadcast" is aimed at the receiver's single address, so one socket gets the unicast
    // copy and the interface's copy, told apart by their source.
    targets.broadcast = receiverAddress;
    targets.spacingMs = 1;
    changeNetworkConfiguration sender;
    sender.setTargets(targets);
    // 192.0.2.1 is no address of this host: its bind fails and nothing is sent from it.
    QVERIFY(sender.sendConfiguration(
        {interfaceAt(u"lo"_s, interfaceAddress.toString()), interfaceAt(u"gone"_s, u"192.0.2.1"_s)},
        u"02:51:0A:3D:01:0A"_s, 10001, ipv4Number(u"10.61.1.110"_s), ipv4Number(u"255.255.255.0"_s),
        ipv4Number(u"10.61.1.1"_s), true, receiverAddress));

    const QByteArray message = "Quarnix Set:" + hexBytes("02510a3d010a 2711 0a3d016e ffffff00 0a3d0101 01000000");
    QList<QNetworkDatagram> atDevice;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            // The macro evaluates this lambda again and again until it returns true. Datagrams are
            // moved to the outer list each time, so one that arrives early is not lost between two
            // tries.
            while (deviceReceiver.hasPendingDatagrams())
                atDevice.append(deviceReceiver.receiveDatagram());
            return atDevice.size() >= 2;
        }(),
        5000);
    QCOMPARE(atDevice.at(0).data(), message);
    QCOMPARE(atDevice.at(1).data(), message);
    // The second datagram comes from the bound socket: source address and source port are those of
    // the interface and the device port, although the listener holds that port too.
    QCOMPARE(atDevice.at(1).senderAddress(), interfaceAddress);
    QCOMPARE(atDevice.at(1).senderPort(), int(targets.devicePort));
    QVERIFY(atDevice.at(0).senderPort() != int(targets.devicePort)); // the unbound socket's own port

    QTRY_VERIFY_WITH_TIMEOUT(bridgeReceiver.hasPendingDatagrams(), eventWaitMs);
    const QNetworkDatagram packet = bridgeReceiver.receiveDatagram();
    QCOMPARE(packet.data(), hexBytes("000000fc49502d53455455500000 010a 0a3d016e"));
    QCOMPARE(packet.senderAddress(), interfaceAddress);
    QCOMPARE(packet.senderPort(), int(targets.devicePort));

    // A datagram too many would need time to arrive, so the test waits briefly before it checks
    // that the queues are empty. Without the wait the checks could pass too early.
    QTest::qWait(50);
    QVERIFY(!deviceReceiver.hasPendingDatagrams());
    QVERIFY(!bridgeReceiver.hasPendingDatagrams());
    QVERIFY(!scanListener.hasPendingDatagrams());
    // Two interfaces were given and one could be bound, hence the count of 1.
    QCOMPARE(sender.lastOutcome(), (ConfigurationOutcome {ConfigurationFault::None, true, 1}));
}

void tst_NetConfig::pauseLetsTheEventLoopTurn()
{
    bool ran = false;
    // A zero timer fires only when events are processed. Nothing else here runs the event loop, so
    // the flag can be set only from within the pause.
    QTimer::singleShot(0, this, [&ran] { ran = true; });
    QElapsedTimer clock;
    clock.start();
    pauseTurningEventLoop(20);
    QVERIFY(ran);
    // The pause must last its full 20 ms, written here in nanoseconds, even though events are
    // handled meanwhile. There is no upper limit, so a busy machine does not fail the test.
    QVERIFY2(clock.nsecsElapsed() >= 20'000'000, qPrintable(QString::number(clock.nsecsElapsed())));
}

void tst_NetConfig::configureRules_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("boxTicked");
    QTest::addColumn<ConfigureProfile>("profile");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("gateway");
    QTest::addColumn<bool>("dhcp");
    QTest::addColumn<bool>("reboot");

    // The table holds the typed IP 10.0.0.77 and, where it shows them, mask 255.255.0.0 and
    // gateway 10.0.0.254; for the IP-only devices those two rows read "unknown".
    const QString typedMask = u"255.255.0.0"_s;
    const QString typedGateway = u"10.0.0.254"_s;
    // Devices that take only an IP get these fixed values in the request. Comparing with the
    // constants keeps the table right if they change.
    const QString fixedMaskText = QString::fromLatin1(fixedNetmask);
    const QString fixedGatewayText = QString::fromLatin1(fixedGateway);
    QTest::addRow("4100 bridge") << u"4100"_s << false << ConfigureProfile::IpOnly << fixedMaskText << fixedGatewayText
                                 << false << false;
    QTest::addRow("4200 bridged supply") << u"4200"_s << false << ConfigureProfile::IpOnly << fixedMaskText
                                         << fixedGatewayText << false << false;
    // This is the one code in the table that applies its settings after a reboot, though its
    // request is built like that of the other IP-only devices.
    QTest::addRow("6100 tools") << u"6100"_s << false << ConfigureProfile::IpOnly << fixedMaskText << fixedGatewayText
                                << false << true;
    QTest::addRow("1F80 recovery supply")
        << u"1F80"_s << false << ConfigureProfile::Recovery << typedMask << typedGateway << false << false;
    QTest::addRow("2180 recovery beamline")
        << u"2180"_s << false << ConfigureProfile::Recovery << typedMask << typedGateway << false << false;
    // DHCP is requested when the profile allows it and the box is ticked. The next row has the
    // same profile with the box clear and expects it off.
    QTest::addRow("1100 supply, DHCP ticked")
        << u"1100"_s << true << ConfigureProfile::DhcpCapable << typedMask << typedGateway << true << false;
    QTest::addRow("1400 supply, DHCP not ticked")
        << u"1400"_s << false << ConfigureProfile::DhcpCapable << typedMask << typedGateway << false << false;
    QTest::addRow("2100 beamline") << u"2100"_s << false << ConfigureProfile::Static << typedMask << typedGateway
                                   << false << false;
    QTest::addRow("3100 transducer") << u"3100"_s << false << ConfigureProfile::Static << typedMask << typedGateway
                                     << false << false;
    QTest::addRow("5100 MicroTCA") << u"5100"_s << false << ConfigureProfile::Static << typedMask << typedGateway
                                   << false << false;
    // Codes are compared with regard to case: 1F80 above is a recovery device, while 1f80 falls
    // through to the static profile, which also serves codes that are not known.
    QTest::addRow("1f80 in lower case is no known code")
        << u"1f80"_s << false << ConfigureProfile::Static << typedMask << typedGateway << false << false;
}

void tst_NetConfig::configureRules()
{
    QFETCH(QString, code);
    QFETCH(bool, boxTicked);
    QFETCH(ConfigureProfile, profile);
    QFETCH(QString, mask);
    QFETCH(QString, gateway);
    QFETCH(bool, dhcp);
    QFETCH(bool, reboot);
    QCOMPARE(configureProfile(code), profile);
    QCOMPARE(appliesAfterReboot(code), reboot);

    Device_t device;
    device.code = code;
    device.mac = u"02:51:0A:00:00:05"_s;
    device.ip = u"10.0.0.5"_s;
    const bool ipOnly = profile == ConfigureProfile::IpOnly;
    // For IP-only devices the two cells hold the word "unknown", which is no address. The request
    // must not read them, or mask and gateway would become 0 and the check would refuse it.
    const ConfigureEntries typed {u"10.0.0.77"_s, ipOnly ? u"unknown"_s : u"255.255.0.0"_s,
                                  ipOnly ? u"unknown"_s : u"10.0.0.254"_s, boxTicked};
    const ConfigurationRequest request = configurationRequest(device, typed);
    QCOMPARE(request.mac, device.mac);
    QCOMPARE(request.port, std::uint16_t(10001));
    // The numbers are turned back into text, so a swapped byte order would show up as 77.0.0.10.
    QCOMPARE(QHostAddress(request.ip).toString(), u"10.0.0.77"_s);
    QCOMPARE(QHostAddress(request.mask).toString(), mask);
    QCOMPARE(QHostAddress(request.gateway).toString(), gateway);
    QCOMPARE(request.dhcp, dhcp);
    QCOMPARE(request.destination, QHostAddress(u"10.0.0.5"_s));
    QCOMPARE(checkConfigurationRequest(request), ConfigurationFault::None);

    // A current address that is not one gives no destination; a MAC that does not parse is refused.
    device.ip = u"10.0.0"_s;
    device.mac = u"02:51"_s;
    const ConfigurationRequest broken = configurationRequest(device, typed);
    // An absent destination is not a fault in itself: it only means that no unicast copy can be
    // sent. The fault reported below comes from the MAC, as the typed values are unchanged.
    QVERIFY(broken.destination.isNull());
    QCOMPARE(checkConfigurationRequest(broken), ConfigurationFault::Mac);
}

// A QCoreApplication is enough, since sockets and timers need an event loop but no window system.
// The test can run on a machine without a display.
QTEST_GUILESS_MAIN(tst_NetConfig)
#include "tst_netconfig.moc"
