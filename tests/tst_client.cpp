/*
 * Checks the discovery scan, from the address arithmetic and interface choice to whole scans of
 * simulated instruments on the loopback network. The pure functions are checked by tables. The
 * rules for duplicates and the record limit are checked by feeding takeDatagram() between
 * beginCollecting() and finishCollecting(), with no socket involved. The other tests call scan(),
 * which returns when the scan time is over, with an empty interface list, and most of them reach
 * their instruments through a unicast range. Instruments in the simulator have a thread of their
 * own, while a LoopbackResponder lives in the test's thread and answers only when a signal handler
 * processes events during the scan.
 */
#include "discovery/Client.h"
#include "settings/SettingsStore.h"
#include "simulator/SimulatorThread.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QList<QHostAddress> hosts(std::initializer_list<const char *> texts)
{
    QList<QHostAddress> list;
    for (const char *text : texts)
        list.append(QHostAddress(QString::fromLatin1(text)));
    return list;
}

// Each process takes its own 127.A.B.0/24 for the simulated instruments, so that parallel runs
// never answer each other's queries.
QHostAddress loopback(int host)
{
    const int pid = int(::getpid());
    return QHostAddress(QStringLiteral("127.%1.%2.%3").arg(20 + pid % 200).arg((pid / 200) % 250).arg(host));
}

// An answer of the text form for the listener, as a device with this MAC and address sends it.
QByteArray textAnswer(const char *mac, const char *ip)
{
    // The texts go into the JSON unescaped, so they must hold no quotes or backslashes. They need
    // not be real addresses: the duplicate tests pass "AA" and "1".
    return "Quarnix MS2:{\"MAC\":\""_ba + mac + "\",\"IP\":\""_ba + ip + "\"}"_ba;
}

// The beamline fixture with the last four MAC bytes replaced by `n`.
QByteArray binaryAnswerNumber(const QByteArray &fixture, quint32 n)
{
    // Bytes 16 to 19 take the number with its highest byte first. 65535 gives 00 00 FF FF, and
    // with the two leading bytes left as they are the MAC reads 02:00:00:00:FF:FF.
    QByteArray answer = fixture;
    for (int i = 0; i < 4; ++i)
        answer[16 + i] = char((n >> (24 - 8 * i)) & 0xff);
    return answer;
}

QNetworkDatagram datagramFrom(const QByteArray &bytes, const QHostAddress &sender)
{
    // The sender is set by hand because no socket has received this datagram.
    QNetworkDatagram datagram(bytes);
    datagram.setSender(sender, 30719);
    return datagram;
}

QStringList ipsOf(const QList<Device_t> &devices)
{
    QStringList ips;
    for (const Device_t &device : devices)
        ips.append(device.ip);
    return ips;
}

// An instrument on a loopback address that answers each query with the next of its answers.
class LoopbackResponder : public QObject
{
public:
    // The slot that answers runs in the thread that created this object. If the test calls scan()
    // from the same thread, events must be processed during the scan or the query stays unread.
    LoopbackResponder(const QHostAddress &address, quint16 port, QList<QByteArray> answers)
        : m_answers(std::move(answers))
    {
        // Shared, as the listener binds the same port on every address.
        QVERIFY(m_socket.bind(address, port, QAbstractSocket::ShareAddress));
        connect(&m_socket, &QUdpSocket::readyRead, this, [this] {
            while (m_socket.hasPendingDatagrams()) {
                const QNetworkDatagram query = m_socket.receiveDatagram();
                // Counted before the text is looked at, so a datagram that is no query also shows
                // up in the number the tests compare.
                ++queries;
                if (query.data() != "Quarnix Dev?")
                    continue;
                // A query is answered with the whole list, in order and as separate datagrams, so
                // two entries make an instrument that answers twice.
                for (const QByteArray &answer : std::as_const(m_answers))
                    m_socket.writeDatagram(answer, query.senderAddress(), quint16(query.senderPort()));
            }
        });
    }
    int queries = 0;

private:
    QUdpSocket m_socket;
    QList<QByteArray> m_answers;
};

// A free UDP port on the loopback network for this test's "device" port.
quint16 freeUdpPort()
{
    // Binding to port 0 lets the system choose. The probe closes when the function returns, which
    // leaves the port for the test to bind.
    QUdpSocket probe;
    probe.bind(QHostAddress(u"127.0.0.1"_s), 0);
    return probe.localPort();
}

sim::SimulatorConfig loopbackInstruments(int count, const sim::Faults &faults)
{
    sim::SimulatorConfig config;
    // Port 0 leaves the choice to the system, so a test must ask the started simulator for its
    // discovery port.
    config.ports = {0, 0, 0};
    config.listenWildcard = false;
    config.faults = faults;
    // Instrument i has host number i + 1 and carries i in the last two bytes of its MAC: number
    // 249 is at host 250 with a MAC ending in 00:f9. The host number is a single byte, which
    // limits the count.
    for (int i = 0; i < count; ++i) {
        sim::InstrumentConfig instrument;
        instrument.ip = loopback(1 + i);
        instrument.mac
            = u"02:51:00:00:%1:%2"_s.arg(i / 256, 2, 16, QLatin1Char('0')).arg(i % 256, 2, 16, QLatin1Char('0'));
        instrument.code = u"2100"_s;
        instrument.firmware = u"1.2.3.4"_s;
        instrument.serialNumber = u"21Y45W0123"_s;
        instrument.moduleId = u"BL-4"_s;
        config.instruments.append(instrument);
    }
    return config;
}

} // namespace

class tst_Client : public QObject
{
    Q_OBJECT

private slots:
    void unicastAddressList_data();
    void unicastAddressList();
    void unicastAddressCountMatchesList();
    void directedBroadcastAddress_data();
    void directedBroadcastAddress();
    void queryInterfaces_data();
    void queryInterfaces();
    void firstAnswerPerMac_data();
    void firstAnswerPerMac();
    void interfaceListCarryOver();

    void progressSteps_data();
    void progressSteps();
    void answerLateInTheScanTime();
    void readsWhileWaiting();
    void cancelEndsTheWait();
    void copyAfterTheWaitIsNotListed();
    void listenerPortTaken();
    void answerGroupHoldsABurst();
    void unicastScanOnLoopback();
    void unicastRangeTooLarge();
    void recordBound();
    void scanIsNotEnteredTwice();
    void defaultsFromTheStore();

private:
    // Must be called before scan(), which emits the progress signal while it runs.
    static void processEventsOnProgress(Client &client);
};

// The rule behind the rows: the .0 and .255 of the network that the start address lies in are left
// out, and those of later networks stay. A range that is reversed or not IPv4 gives an empty list.
void tst_Client::unicastAddressList_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<QHostAddress>>("head");
    QTest::addColumn<QList<QHostAddress>>("tail");
    QTest::addColumn<QList<QHostAddress>>("excluded");

    QTest::addRow("default range") << u"192.168.0.1"_s << u"192.168.0.254"_s << 254
                                   << hosts({"192.168.0.1", "192.168.0.2"}) << hosts({"192.168.0.254"})
                                   << hosts({"192.168.0.0", "192.168.0.255"});
    QTest::addRow("two networks: only the first network's .0 and .255 go")
        << u"192.168.0.0"_s << u"192.168.1.255"_s << 510 << hosts({"192.168.0.1", "192.168.0.2"})
        << hosts({"192.168.1.254", "192.168.1.255"}) << hosts({"192.168.0.0", "192.168.0.255"});
    // Six addresses from .250 to .255 lose the last one, and the two of the next network make
    // seven.
    QTest::addRow("later network keeps its .0")
        << u"192.168.0.250"_s << u"192.168.1.1"_s << 7 << hosts({"192.168.0.250"})
        << hosts({"192.168.1.0", "192.168.1.1"}) << hosts({"192.168.0.255"});
    QTest::addRow("single address") << u"10.0.0.7"_s << u"10.0.0.7"_s << 1 << hosts({"10.0.0.7"}) << hosts({"10.0.0.7"})
                                    << hosts({});
    QTest::addRow("single .0 address is excluded")
        << u"10.0.0.0"_s << u"10.0.0.0"_s << 0 << hosts({}) << hosts({}) << hosts({"10.0.0.0"});
    QTest::addRow("reversed") << u"192.168.0.254"_s << u"192.168.0.1"_s << 0 << hosts({}) << hosts({}) << hosts({});
    QTest::addRow("IPv6 start") << u"::1"_s << u"192.168.0.1"_s << 0 << hosts({}) << hosts({}) << hosts({});
    QTest::addRow("not an address") << u"hello"_s << u"192.168.0.1"_s << 0 << hosts({}) << hosts({}) << hosts({});
    // The range ends at the highest 32-bit number, where a counter that simply went on would wrap
    // to 0 and never pass the end. Of the six addresses the .255 is left out.
    QTest::addRow("top of the address space") << u"255.255.255.250"_s << u"255.255.255.255"_s << 5
                                              << hosts({"255.255.255.250"}) << hosts({"255.255.255.254"}) << hosts({});
}

void tst_Client::unicastAddressList()
{
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(int, count);
    QFETCH(QList<QHostAddress>, head);
    QFETCH(QList<QHostAddress>, tail);
    QFETCH(QList<QHostAddress>, excluded);

    const QList<QHostAddress> list = unicastAddresses(QHostAddress(start), QHostAddress(end));
    QCOMPARE(list.size(), count);
    QCOMPARE(list.mid(0, head.size()), head);
    QCOMPARE(list.mid(list.size() - tail.size()), tail);
    // Strictly ascending order also proves that no address occurs twice.
    for (qsizetype i = 1; i < list.size(); ++i)
        QVERIFY(list.at(i - 1).toIPv4Address() < list.at(i).toIPv4Address());
    for (const QHostAddress &address : std::as_const(excluded))
        QVERIFY2(!list.contains(address), qPrintable(address.toString()));
}

void tst_Client::unicastAddressCountMatchesList()
{
    // This range has more than four billion addresses, so the count has to be calculated; building
    // the list to measure it is out of the question.
    QCOMPARE(unicastAddressCount(QHostAddress(u"0.0.0.1"_s), QHostAddress(u"255.255.255.254"_s)),
             std::uint64_t(4294967294u) - 1); // 0.0.0.255 is excluded too
    QCOMPARE(unicastAddressCount(QHostAddress(u"10.0.0.0"_s), QHostAddress(u"10.0.255.255"_s)), std::uint64_t(65534));
    QCOMPARE(unicastAddressCount(QHostAddress(u"10.0.0.5"_s), QHostAddress(u"10.0.15.254"_s)),
             std::uint64_t(unicastAddresses(QHostAddress(u"10.0.0.5"_s), QHostAddress(u"10.0.15.254"_s)).size()));
}

void tst_Client::directedBroadcastAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("broadcast");
    QTest::addRow("/24") << u"192.168.0.17"_s << u"255.255.255.0"_s << u"192.168.0.255"_s;
    QTest::addRow("/16") << u"10.20.30.40"_s << u"255.255.0.0"_s << u"10.20.255.255"_s;
    // The host bits of the address are all set: the mask leaves the last two bits free, so 5
    // (binary 101) becomes 7 (binary 111).
    QTest::addRow("/30") << u"10.0.0.5"_s << u"255.255.255.252"_s << u"10.0.0.7"_s;
    QTest::addRow("/8 loopback") << u"127.0.0.1"_s << u"255.0.0.0"_s << u"127.255.255.255"_s;
    // With no host bits the broadcast address is the address itself.
    QTest::addRow("/32") << u"10.1.1.1"_s << u"255.255.255.255"_s << u"10.1.1.1"_s;
}

void tst_Client::directedBroadcastAddress()
{
    QFETCH(QString, address);
    QFETCH(QString, mask);
    QTEST(directedBroadcast(QHostAddress(address), QHostAddress(mask)).toString(), "broadcast");
}

void tst_Client::queryInterfaces_data()
{
    QTest::addColumn<QList<interfaces_t>>("interfaces");
    QTest::addColumn<QStringList>("queried");
    const auto entry = [](const char *name, const char *ip, bool selected = true) {
        return interfaces_t {QString::fromLatin1(name), QString::fromLatin1(ip), u"255.255.255.0"_s, selected};
    };
    // An interface with two addresses is queried on both, so entries must not be merged by name.
    QTest::addRow("all usable, in list order")
        << QList<interfaces_t> {entry("eth1", "10.0.1.1"), entry("eth0", "10.0.0.1"), entry("eth0", "10.0.2.1")}
        << QStringList {u"10.0.1.1"_s, u"10.0.0.1"_s, u"10.0.2.1"_s};
    QTest::addRow("not selected") << QList<interfaces_t> {entry("eth0", "10.0.0.1", false), entry("eth1", "10.0.1.1")}
                                  << QStringList {u"10.0.1.1"_s};
    // Names that begin with "docker" in lower case are left out, whatever follows; a capital D or
    // the word further inside does not count.
    QTest::addRow("docker names, case-sensitive")
        << QList<interfaces_t> {entry("docker0", "172.17.0.1"), entry("dockerlab", "172.18.0.1"),
                                entry("Docker0", "172.19.0.1"), entry("mydocker", "172.20.0.1")}
        << QStringList {u"172.19.0.1"_s, u"172.20.0.1"_s};
    // Only a usable IPv4 address can be queried from, so the wildcard, an IPv6 address, text that
    // is no address and an empty text all drop out.
    QTest::addRow("no usable address") << QList<interfaces_t> {entry("any", "0.0.0.0"), entry("v6", "fe80::1"),
                                                               entry("bad", "hello"), entry("empty", "")}
                                       << QStringList {};
    QTest::addRow("nothing") << QList<interfaces_t> {} << QStringList {};
}

void tst_Client::queryInterfaces()
{
    QFETCH(QList<interfaces_t>, interfaces);
    QStringList queried;
    for (const interfaces_t &entry : queryInterfaceList(interfaces))
        queried.append(entry.ipAddress);
    QTEST(queried, "queried");
}

void tst_Client::firstAnswerPerMac_data()
{
    QTest::addColumn<QList<QByteArray>>("answers");
    QTest::addColumn<QStringList>("ips");
    QTest::addRow("first answer wins, order kept")
        << QList<QByteArray> {textAnswer("AA", "1"), textAnswer("BB", "2"), textAnswer("AA", "3"),
                              textAnswer("CC", "4"), textAnswer("BB", "5")}
        << QStringList {u"1"_s, u"2"_s, u"4"_s};
    // The third answer has no MAC key at all and is treated like the first, whose MAC is empty, so
    // it is dropped as a repeat.
    QTest::addRow("empty MACs are equal")
        << QList<QByteArray> {textAnswer("", "1"), textAnswer("AA", "2"), "Quarnix MS2:{\"IP\":\"3\"}"_ba}
        << QStringList {u"1"_s, u"2"_s};
    // The text is compared as it came: a difference in case makes two devices.
    QTest::addRow("exact text comparison")
        << QList<QByteArray> {textAnswer("aa:bb", "1"), textAnswer("AA:BB", "2")} << QStringList {u"1"_s, u"2"_s};
    // The binary fixture's MAC is 02:00:00:00:00:07 and its address 10.0.0.5.
    QTest::addRow("binary copies, then text with the same MAC")
        << QList<QByteArray> {hexFixture(u"bl-2100.hex"_s), hexFixture(u"bl-2100.hex"_s),
                              textAnswer("02:00:00:00:00:07", "9")}
        << QStringList {u"10.0.0.5"_s};
    // A query, a prefix followed by something that is not JSON, and an empty datagram must all
    // pass without adding a device.
    QTest::addRow("not answers") << QList<QByteArray> {"Quarnix Dev?"_ba, "Quarnix MS2:not json"_ba, QByteArray()}
                                 << QStringList {};
}

void tst_Client::firstAnswerPerMac()
{
    QFETCH(QList<QByteArray>, answers);
    Client client;
    client.beginCollecting();
    // All answers come from the same sender, so it is the MAC and not the sender's address that
    // decides what is a repeat.
    for (const QByteArray &answer : std::as_const(answers))
        client.takeDatagram(datagramFrom(answer, QHostAddress(u"127.0.0.1"_s)), AnswerSocket::Broadcast);
    QTEST(ipsOf(client.finishCollecting()), "ips");
}

void tst_Client::interfaceListCarryOver()
{
    const auto entry = [](const char *name, const char *ip, const char *mask = "255.255.255.0") {
        return SystemAddressEntry {QString::fromLatin1(name), QHostAddress(QString::fromLatin1(ip)),
                                   QHostAddress(QString::fromLatin1(mask))};
    };
    // Three of the seven entries are dropped, which leaves lo, eth0 twice and wlan0 at indexes 0
    // to 3.
    const QList<SystemAddressEntry> system = {entry("lo", "127.0.0.1", "255.0.0.0"),
                                              entry("lo", "127.0.0.2", "255.0.0.0"),
                                              entry("eth0", "192.168.0.10"),
                                              entry("eth0", "0.0.0.0"),
                                              entry("eth0", "fe80::1", "ffff:ffff:ffff:ffff::"),
                                              entry("eth0", "10.0.0.10", "255.255.0.0"),
                                              entry("wlan0", "172.16.0.5")};

    // At start every entry is selected; 127.0.0.1, 0.0.0.0 and IPv6 entries are left out.
    QList<interfaces_t> list = buildInterfaceList(system, {});
    QCOMPARE(list.size(), 4);
    QCOMPARE(list.at(0), (interfaces_t {u"lo"_s, u"127.0.0.2"_s, u"255.0.0.0"_s, true}));
    QCOMPARE(list.at(1), (interfaces_t {u"eth0"_s, u"192.168.0.10"_s, u"255.255.255.0"_s, true}));
    QCOMPARE(list.at(2), (interfaces_t {u"eth0"_s, u"10.0.0.10"_s, u"255.255.0.0"_s, true}));

    // The user unticks the second eth0 entry only: on rebuild both eth0 entries take the choice
    // of the first previous entry of that name.
    list[2].selected = false;
    QList<interfaces_t> rebuilt = buildInterfaceList(system, list);
    QVERIFY(rebuilt.at(1).selected);
    QVERIFY(rebuilt.at(2).selected);
    // Now the first eth0 entry is unticked, and both follow it. wlan0 has a name of its own and is
    // not affected.
    list[1].selected = false;
    rebuilt = buildInterfaceList(system, list);
    QVERIFY(!rebuilt.at(1).selected);
    QVERIFY(!rebuilt.at(2).selected);
    QVERIFY(rebuilt.at(3).selected);

    // A new interface is selected; one that went away is forgotten.
    QList<SystemAddressEntry> changed = system;
    // One interface comes and one goes, so the count stays 4. The unticked eth0 must survive this
    // second rebuild too.
    changed.append(entry("usb0", "192.168.7.2"));
    changed.removeIf([](const SystemAddressEntry &e) { return e.interfaceName == u"wlan0"_s; });
    const QList<interfaces_t> later = buildInterfaceList(changed, rebuilt);
    QCOMPARE(later.size(), 4);
    QCOMPARE(later.last().name, u"usb0"_s);
    QVERIFY(later.last().selected);
    QVERIFY(!later.at(1).selected);

    // A host with only 127.0.0.1 gives an empty list.
    QVERIFY(buildInterfaceList({entry("lo", "127.0.0.1", "255.0.0.0")}, {}).isEmpty());
}

// Needed wherever a LoopbackResponder takes part: it shares the thread with the scan, and without
// these calls it would never read the query.
void tst_Client::processEventsOnProgress(Client &client)
{
    // What the main window's progress slot does: each step handles the pending notifications.
    connect(&client, &Client::signalUpdateProgressBar, &client, [](int) { QCoreApplication::processEvents(); });
}

void tst_Client::progressSteps_data()
{
    QTest::addColumn<int>("scanTime");
    QTest::addRow("default 200 ms") << 200;
    // 80 steps of 199 / 80 ms in whole milliseconds would wait 160 ms.
    QTest::addRow("not a multiple of 80") << 199;
    QTest::addRow("below 80") << 40;
    QTest::addRow("zero: no wait") << 0;
    QTest::addRow("negative: no wait") << -5;
}

void tst_Client::progressSteps()
{
    QFETCH(int, scanTime);
    Client client;
    // Free ports of its own keep the scan away from real instruments and from other tests.
    client.setPorts({freeUdpPort(), freeUdpPort(), 1});
    client.setOptions({.scanTime = scanTime});
    QSignalSpy progress(&client, &Client::signalUpdateProgressBar);
    QElapsedTimer clock;
    clock.start();
    const QList<Device_t> found = client.scan({});
    // The whole scan time is waited for, however it divides into the steps.
    QVERIFY2(clock.elapsed() >= qMax(0, scanTime), qPrintable(QString::number(clock.elapsed())));
    QVERIFY(found.isEmpty());
    // One 0 at the start, 80 steps of 1 and one 100 at the end make 82. The number is the same for
    // a scan time of 40, 0 or -5, so a receiver can rely on it.
    QCOMPARE(progress.size(), 82);
    QCOMPARE(progress.first().at(0).toInt(), 0);
    QCOMPARE(progress.last().at(0).toInt(), 100);
    for (int i = 1; i <= 80; ++i)
        QCOMPARE(progress.at(i).at(0).toInt(), 1);
}

void tst_Client::answerLateInTheScanTime()
{
    // 239 ms in 80 whole-millisecond steps would be a wait of 160 ms: the answer comes after that
    // but well inside the scan time.
    sim::Faults late;
    // 190 ms lies after the 160 ms that rounded-down steps would wait and before the 239 ms asked
    // for.
    late.delayMs = 190;
    // The simulator has its own thread, so it answers although nothing in this test processes
    // events during the scan.
    sim::SimulatorThread simulator(loopbackInstruments(1, late));
    QString error;
    QVERIFY2(simulator.start(&error), qPrintable(error));
    Client client;
    client.setPorts({simulator.ports().discovery, freeUdpPort(), 1});
    client.setOptions({.scanTime = 239, .sendUnicast = true, .startIp = loopback(1), .endIp = loopback(1)});
    QCOMPARE(ipsOf(client.scan({})), QStringList {loopback(1).toString()});
}

void tst_Client::readsWhileWaiting()
{
    // 250 answers spread over 1.5 s into a receive buffer that holds a handful, and nobody
    // processes events: only an engine that reads while it waits finds them. (Spread wide, so
    // that a loaded machine that lets the engine read only every few tens of ms loses few.)
    constexpr int instruments = 250;
    sim::Faults spread;
    // The answers are spread at random over this time, half of the 3000 ms that the scan lasts.
    spread.jitterMs = 1500;
    sim::SimulatorThread simulator(loopbackInstruments(instruments, spread));
    QString error;
    QVERIFY2(simulator.start(&error), qPrintable(error));
    Client client;
    client.setPorts({simulator.ports().discovery, freeUdpPort(), 1});
    client.setOptions({.scanTime = 3000, .sendUnicast = true, .startIp = loopback(1), .endIp = loopback(instruments)});
    // Must be set before the scan. The small buffer makes unread answers get lost, which is what
    // exposes an engine that does not read while it waits.
    client.setReceiveBufferBytes(8192);
    const QList<Device_t> found = client.scan({});
    // First make certain that all 250 answers were sent; otherwise a short list could be the
    // simulator's doing and not the engine's.
    QTRY_COMPARE_WITH_TIMEOUT(simulator.stats().deviceAnswers, instruments, eventWaitMs);
    // A loaded machine may lose some to the tiny buffer; reading only at the end keeps a dozen.
    QVERIFY2(found.size() >= instruments / 2, qPrintable(QString::number(found.size())));
}

void tst_Client::cancelEndsTheWait()
{
    // A scan time of ten minutes, cancelled once the one instrument has answered.
    sim::SimulatorThread simulator(loopbackInstruments(1, sim::Faults()));
    QString error;
    QVERIFY2(simulator.start(&error), qPrintable(error));
    Client client;
    client.setPorts({simulator.ports().discovery, freeUdpPort(), 1});
    client.setOptions({.scanTime = 600000, .sendUnicast = true, .startIp = loopback(1), .endIp = loopback(1)});
    QSignalSpy progress(&client, &Client::signalUpdateProgressBar);
    // The handler runs during the wait and cancels only after the instrument has answered.
    // Cancelling sooner could leave the result empty.
    connect(&client, &Client::signalScanWaiting, &client, [&] {
        if (simulator.stats().deviceAnswers >= 1)
            client.cancelScan();
    });
    const QList<Device_t> found = client.scan({});

    QVERIFY(client.wasCancelled());
    QVERIFY(!client.isScanning());
    // What answered before the cancel is listed; the wait ended long before its 80 steps.
    QCOMPARE(ipsOf(found), QStringList {loopback(1).toString()});
    // A full run gives 82 signals. A cancelled one gives fewer but still ends with 100, so a
    // progress bar is completed either way.
    QVERIFY(progress.size() < 82);
    QCOMPARE(progress.last().at(0).toInt(), 100);

    // The next scan is not cancelled by the last one's request.
    client.setOptions({.scanTime = 40});
    client.scan({});
    QVERIFY(!client.wasCancelled());
}

void tst_Client::copyAfterTheWaitIsNotListed()
{
    // A receiver that processes events at the end of the scan (the window does) must not let a
    // copy that arrived after the wait in behind the duplicate check.
    const quint16 port = freeUdpPort();
    // Both texts have the same MAC and differ in the address, so the list shows which of the two
    // was taken.
    const QByteArray first = textAnswer("02:00:00:00:00:31", "10.0.0.31");
    const QByteArray copy = textAnswer("02:00:00:00:00:31", "10.0.0.99");
    QUdpSocket device;
    QVERIFY(device.bind(QHostAddress(u"127.0.0.1"_s), 0));
    Client client;
    client.setPorts({port, freeUdpPort(), 1});
    client.setOptions({.scanTime = 80});
    bool sent = false;
    // The first answer goes out once, at the first step of the wait. The copy goes out at 100,
    // when the wait is over, and the events processed right after it give the client the chance to
    // take it wrongly.
    connect(&client, &Client::signalUpdateProgressBar, &client, [&](int value) {
        if (value == 1 && !sent) {
            sent = true;
            device.writeDatagram(first, QHostAddress(u"127.0.0.1"_s), port);
        } else if (value == 100) {
            device.writeDatagram(copy, QHostAddress(u"127.0.0.1"_s), port);
        }
        QCoreApplication::processEvents();
    });
    QCOMPARE(ipsOf(client.scan({})), QStringList {u"10.0.0.31"_s});
    // A copy that was still under way is delivered here, and the kept list must not change even
    // now.
    QCoreApplication::processEvents();
    QCOMPARE(ipsOf(client.currentDevices()), QStringList {u"10.0.0.31"_s});
}

void tst_Client::listenerPortTaken()
{
    // A socket that does not share its port keeps the listener from binding it.
    QUdpSocket holder;
    // Port 0 lets the system pick a port, and DontShareAddress makes a second bind to it fail even
    // for a socket that is willing to share.
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
    Client client;
    client.setPorts({holder.localPort(), freeUdpPort(), 1});
    client.setOptions({.scanTime = 0});
    QSignalSpy notice(&client, &Client::signalScanNotice);
    // The scan comes back with an empty list and one notice that names the port, so the user
    // learns why nothing was found.
    QVERIFY(client.scan({}).isEmpty());
    QCOMPARE(notice.size(), 1);
    const QString message = notice.first().at(0).toString();
    QVERIFY2(message.contains(QString::number(holder.localPort())) && message.contains(u"UDP port"_s),
             qPrintable(message));
}

// How many datagrams `sockets` hold between them, read only now.
int heldDatagrams(const QList<QUdpSocket *> &sockets)
{
    // Reading empties the sockets. Called after a burst, the count is what the receive buffers
    // could keep, as nothing was read in between.
    int held = 0;
    for (QUdpSocket *socket : sockets) {
        while (socket->hasPendingDatagrams()) {
            socket->receiveDatagram();
            ++held;
        }
    }
    return held;
}

void tst_Client::answerGroupHoldsABurst()
{
#ifndef Q_OS_LINUX
    QSKIP("answer groups need SO_REUSEPORT's sharing by sender, which is Linux's");
#endif
    // 160 instruments answer at the same instant and nobody reads until they are done. Each socket
    // may ask for 16 KiB only, as on a kernel with a small net.core.rmem_max: one socket holds a
    // few dozen answers, a group sized for the product's request holds them all.
    constexpr int senders = 160;
    constexpr int limit = 16384;
    const QByteArray answer = hexFixture(u"bl-2100.hex"_s);
    const QHostAddress receiver = loopback(250);
    QString error;
    QObject owner;
    // This socket serves only to find a free port. It is closed before the bursts, so that it
    // holds no place on the port and takes no datagrams.
    const QList<QUdpSocket *> lone = bindAnswerGroup(receiver, 0, limit, limit, &owner, &error);
    QVERIFY2(lone.size() == 1, qPrintable(error));
    const quint16 port = lone.first()->localPort();
    for (QUdpSocket *socket : lone)
        socket->close();
    // Each answer comes from a socket with its own address, because the kernel chooses the group's
    // socket by the sender. If all came from one socket, they would land in one buffer. Host 250,
    // the receiver, is outside the senders' 1 to 160.
    const auto burst = [&] {
        for (int i = 0; i < senders; ++i) {
            QUdpSocket instrument;
            QVERIFY(instrument.bind(loopback(1 + i), 0));
            QCOMPARE(instrument.writeDatagram(answer, receiver, port), answer.size());
        }
    };
    {
        // The block ends the life of groupOwner and with it the group's sockets. They must be gone
        // before the single socket binds the same port, or they would take a share of the second
        // burst.
        QObject groupOwner;
        const QList<QUdpSocket *> group
            = bindAnswerGroup(receiver, port, defaultReceiveBufferBytes, limit, &groupOwner, &error);
        // The total asked for is far above what one socket may have, so the group grows to its
        // largest size.
        QCOMPARE(group.size(), maxAnswerGroupSockets);
        for (QUdpSocket *socket : group)
            QCOMPARE(socket->localPort(), port);
        burst();
        // All 160 answers must be there, with none lost to a full buffer.
        QCOMPARE(heldDatagrams(group), senders);
    }
    QObject singleOwner;
    const QList<QUdpSocket *> single = bindAnswerGroup(receiver, port, limit, limit, &singleOwner, &error);
    QCOMPARE(single.size(), 1);
    burst();
    const int heldByOne = heldDatagrams(single);
    // The counter-check: if a single socket could hold the whole burst, the result for the group
    // would prove nothing.
    QVERIFY2(heldByOne < senders, qPrintable(QString::number(heldByOne)));
}

void tst_Client::unicastScanOnLoopback()
{
    const quint16 port = freeUdpPort();
    const QByteArray binary = hexFixture(u"bl-2100.hex"_s);
    const QByteArray json = "Quarnix MS2:{\"CODE\":\"1100\",\"MAC\":\"02:00:00:00:00:99\",\"IP\":\"127.0.0.7\"}"_ba;
    // .5 answers twice, the second time as another device: only its first answer counts.
    // .6 answers with our own query (ignored), .7 answers with text, .8 sends an empty datagram
    // and then a real one.
    const QByteArray second = "Quarnix MS2:{\"CODE\":\"1100\",\"MAC\":\"02:00:00:00:00:55\",\"IP\":\"127.0.0.5\"}"_ba;
    LoopbackResponder twice(QHostAddress(u"127.0.0.5"_s), port, {binary, second});
    LoopbackResponder echo(QHostAddress(u"127.0.0.6"_s), port, {"Quarnix Dev?"_ba});
    LoopbackResponder text(QHostAddress(u"127.0.0.7"_s), port, {json});
    LoopbackResponder empty(QHostAddress(u"127.0.0.8"_s), port, {QByteArray(), hexFixture(u"ps-1100.hex"_s)});

    Client client;
    client.setPorts({port, freeUdpPort(), 1});
    // The range covers the four responders and four addresses where nobody answers, which must not
    // disturb the scan.
    client.setOptions({.scanTime = 80,
                       .sendUnicast = true,
                       .startIp = QHostAddress(u"127.0.0.2"_s),
                       .endIp = QHostAddress(u"127.0.0.9"_s)});
    // The responders live in this thread and would otherwise not answer before the scan is over.
    processEventsOnProgress(client);

    // The second round shows that a scan leaves nothing behind that blocks the next: the senders
    // count as new again, and each scan sends one query to an address.
    for (int round = 0; round < 2; ++round) {
        const QList<Device_t> found = client.scan({});
        QCOMPARE(twice.queries, round + 1);
        // Three devices remain: the first answer of .5, the text of .7 and the real answer of .8.
        // The empty datagram before it must not use up the one answer that counts for a sender.
        QCOMPARE(found.size(), 3);
        QStringList macs;
        for (const Device_t &device : found)
            macs.append(device.mac);
        // The answers arrive in no fixed order, so the MACs are sorted before they are compared.
        macs.sort();
        QCOMPARE(macs, (QStringList {u"00:1A:2B:3C:4D:5E"_s, u"02:00:00:00:00:07"_s, u"02:00:00:00:00:99"_s}));
        client.clearDevices();
    }
}

void tst_Client::unicastRangeTooLarge()
{
    const quint16 port = freeUdpPort();
    LoopbackResponder device(QHostAddress(u"127.0.0.5"_s), port, {hexFixture(u"bl-2100.hex"_s)});
    Client client;
    client.setPorts({port, freeUdpPort(), 1});
    ScanOptions options {.scanTime = 0,
                         .sendUnicast = true,
                         .startIp = QHostAddress(u"127.0.0.1"_s),
                         .endIp = QHostAddress(u"127.2.0.0"_s)};
    client.setOptions(options);
    processEventsOnProgress(client);
    QSignalSpy notice(&client, &Client::signalScanNotice);

    QVERIFY(client.scan({}).isEmpty());
    // The range is refused as a whole: not even the responder inside it gets a query.
    QCOMPARE(device.queries, 0);
    QCOMPARE(notice.size(), 1);
    const QString message = notice.first().at(0).toString();
    QVERIFY2(message.contains(u"127.0.0.1"_s) && message.contains(u"127.2.0.0"_s) && message.contains(u"131071"_s),
             qPrintable(message));

    // A /16 is still swept.
    options.endIp = QHostAddress(u"127.0.255.255"_s);
    // The smaller range holds 65534 addresses. It needs some time to wait for the answer, where
    // the refused one could do with 0.
    options.scanTime = 80;
    client.setOptions(options);
    const QList<Device_t> found = client.scan({});
    // Still the one notice from before, so the second scan raised none.
    QCOMPARE(notice.size(), 1);
    QCOMPARE(device.queries, 1);
    QCOMPARE(found.size(), 1);
}

void tst_Client::recordBound()
{
    const QByteArray base = hexFixture(u"bl-2100.hex"_s);
    Client client;
    QSignalSpy notice(&client, &Client::signalScanNotice);
    client.beginCollecting();
    const QHostAddress from(u"127.0.0.1"_s);
    // Ten devices more than the limit, each with a MAC made from its number.
    for (quint32 n = 0; n < quint32(maxScanRecords) + 10; ++n)
        client.takeDatagram(datagramFrom(binaryAnswerNumber(base, n), from), AnswerSocket::Broadcast);
    // Repeats of kept devices are no further devices.
    client.takeDatagram(datagramFrom(binaryAnswerNumber(base, 0), from), AnswerSocket::Broadcast);
    client.takeDatagram(datagramFrom(binaryAnswerNumber(base, 7), from), AnswerSocket::Broadcast);
    const QList<Device_t> found = client.finishCollecting();
    // The first 65536 are kept in the order they came, so the last has the number 65535, which is
    // FF:FF at the end of its MAC.
    QCOMPARE(found.size(), maxScanRecords);
    QCOMPARE(found.first().mac, u"02:00:00:00:00:00"_s);
    QCOMPARE(found.last().mac, u"02:00:00:00:FF:FF"_s);
    // One notice speaks for all that were dropped. It says 10 and not 12, as the two repeats
    // belong to kept devices.
    QCOMPARE(notice.size(), 1);
    const QString message = notice.first().at(0).toString();
    QVERIFY2(message.contains(u"65536"_s) && message.contains(u" 10 "_s), qPrintable(message));

    // The next scan starts from nothing.
    notice.clear();
    // Starting to collect again clears both the list and the count of dropped devices, so one
    // answer gives one device and no notice.
    client.beginCollecting();
    client.takeDatagram(datagramFrom(base, from), AnswerSocket::Broadcast);
    QCOMPARE(client.finishCollecting().size(), 1);
    QCOMPARE(notice.size(), 0);
}

void tst_Client::scanIsNotEnteredTwice()
{
    // A receiver that starts another scan from inside a signal gets nothing; the running scan
    // goes on as if nothing had happened.
    const quint16 port = freeUdpPort();
    LoopbackResponder device(QHostAddress(u"127.0.0.5"_s), port, {hexFixture(u"bl-2100.hex"_s)});
    Client client;
    client.setPorts({port, freeUdpPort(), 1});
    client.setOptions({.scanTime = 80,
                       .sendUnicast = true,
                       .startIp = QHostAddress(u"127.0.0.5"_s),
                       .endIp = QHostAddress(u"127.0.0.5"_s)});
    // Holds the size of the inner scan's result. Being empty until then, it also keeps the handler
    // from starting a second inner scan at the next step.
    QList<qsizetype> inner;
    connect(&client, &Client::signalUpdateProgressBar, &client, [&](int value) {
        // Lets the responder, which lives in this thread, read the query and answer.
        QCoreApplication::processEvents();
        if (value == 1 && inner.isEmpty()) {
            // The expected warning has to be announced before the call, and the test fails if it
            // does not come.
            QTest::ignoreMessage(QtWarningMsg, "Client::scan: a scan is already running");
            inner.append(client.scan({}).size());
        }
    });
    QVERIFY(client.isScanning() == false);
    QCOMPARE(client.scan({}).size(), 1);
    QCOMPARE(inner, QList<qsizetype> {0});
    // One query in all: the inner scan was turned away before it sent anything.
    QCOMPARE(device.queries, 1);
    QVERIFY(!client.isScanning());
}

void tst_Client::defaultsFromTheStore()
{
    // An engine that was never given the settings scans as one given a fresh settings file.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    std::unique_ptr<QSettings> settings;
    // The file does not exist yet, so the values read below are the store's defaults.
    initSettings(settings, dir.filePath(u"fresh.ini"_s));
    // The defaults of the engine and those of the store are kept in step by this comparison: a
    // change of one without the other fails here.
    QCOMPARE(Client().options(), readScanOptions(*settings));
}

// Provides a QCoreApplication, which the sockets and processEvents() need, without asking for a
// display.
QTEST_GUILESS_MAIN(tst_Client)
#include "tst_client.moc"
