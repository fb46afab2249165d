#include "discovery/Client.h"
#include "support/TestSupport.h"

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QUdpSocket>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

QList<QHostAddress> hosts(std::initializer_list<const char *> texts)
{
    QList<QHostAddress> list;
    for (const char *text : texts)
        list.append(QHostAddress(QString::fromLatin1(text)));
    return list;
}

Device_t withMac(const char *mac, const char *ip)
{
    Device_t device;
    device.mac = QString::fromLatin1(mac);
    device.ip = QString::fromLatin1(ip);
    return device;
}

// An instrument on a loopback address that answers each query with the next of its answers.
class LoopbackResponder : public QObject
{
public:
    LoopbackResponder(const QHostAddress &address, quint16 port, QList<QByteArray> answers)
        : m_answers(std::move(answers))
    {
        QVERIFY(m_socket.bind(address, port));
        connect(&m_socket, &QUdpSocket::readyRead, this, [this] {
            while (m_socket.hasPendingDatagrams()) {
                const QNetworkDatagram query = m_socket.receiveDatagram();
                ++queries;
                if (query.data() != "Quarnix Dev?")
                    continue;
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
    QUdpSocket probe;
    probe.bind(QHostAddress(u"127.0.0.1"_s), 0);
    return probe.localPort();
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
    void duplicates_data();
    void duplicates();
    void interfaceListCarryOver();

    void progressSteps_data();
    void progressSteps();
    void unicastScanOnLoopback();
    void unicastRangeTooLarge();
    void settersAndPool();

private:
    static void processEventsOnProgress(Client &client);
};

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
    for (qsizetype i = 1; i < list.size(); ++i)
        QVERIFY(list.at(i - 1).toIPv4Address() < list.at(i).toIPv4Address());
    for (const QHostAddress &address : std::as_const(excluded))
        QVERIFY2(!list.contains(address), qPrintable(address.toString()));
}

void tst_Client::unicastAddressCountMatchesList()
{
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
    QTest::addRow("/30") << u"10.0.0.5"_s << u"255.255.255.252"_s << u"10.0.0.7"_s;
    QTest::addRow("/8 loopback") << u"127.0.0.1"_s << u"255.0.0.0"_s << u"127.255.255.255"_s;
    QTest::addRow("/32") << u"10.1.1.1"_s << u"255.255.255.255"_s << u"10.1.1.1"_s;
}

void tst_Client::directedBroadcastAddress()
{
    QFETCH(QString, address);
    QFETCH(QString, mask);
    QTEST(directedBroadcast(QHostAddress(address), QHostAddress(mask)).toString(), "broadcast");
}

void tst_Client::duplicates_data()
{
    QTest::addColumn<QList<Device_t>>("input");
    QTest::addColumn<QStringList>("ips");
    QTest::addRow("first answer wins, order kept")
        << QList<Device_t> {withMac("AA", "1"), withMac("BB", "2"), withMac("AA", "3"), withMac("CC", "4"),
                            withMac("BB", "5")}
        << QStringList {u"1"_s, u"2"_s, u"4"_s};
    QTest::addRow("empty MACs are equal")
        << QList<Device_t> {withMac("", "1"), withMac("AA", "2"), withMac("", "3")} << QStringList {u"1"_s, u"2"_s};
    QTest::addRow("exact text comparison")
        << QList<Device_t> {withMac("aa:bb", "1"), withMac("AA:BB", "2")} << QStringList {u"1"_s, u"2"_s};
    QTest::addRow("three copies in a row")
        << QList<Device_t> {withMac("AA", "1"), withMac("AA", "2"), withMac("AA", "3")} << QStringList {u"1"_s};
    QTest::addRow("nothing") << QList<Device_t> {} << QStringList {};
}

void tst_Client::duplicates()
{
    QFETCH(QList<Device_t>, input);
    removeDuplicateDevices(input);
    QStringList ips;
    for (const Device_t &device : std::as_const(input))
        ips.append(device.ip);
    QTEST(ips, "ips");
}

void tst_Client::interfaceListCarryOver()
{
    const auto entry = [](const char *name, const char *ip, const char *mask = "255.255.255.0") {
        return SystemAddressEntry {QString::fromLatin1(name), QHostAddress(QString::fromLatin1(ip)),
                                   QHostAddress(QString::fromLatin1(mask))};
    };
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
    list[1].selected = false;
    rebuilt = buildInterfaceList(system, list);
    QVERIFY(!rebuilt.at(1).selected);
    QVERIFY(!rebuilt.at(2).selected);
    QVERIFY(rebuilt.at(3).selected);

    // A new interface is selected; one that went away is forgotten.
    QList<SystemAddressEntry> changed = system;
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

void tst_Client::processEventsOnProgress(Client &client)
{
    // What the main window's progress slot does: each step handles the pending notifications.
    connect(&client, &Client::signalUpdateProgressBar, &client, [](int) { QCoreApplication::processEvents(); });
}

void tst_Client::progressSteps_data()
{
    QTest::addColumn<int>("scanTime");
    QTest::addRow("default 200 ms") << 200;
    QTest::addRow("below 80: zero sleeps") << 40;
}

void tst_Client::progressSteps()
{
    QFETCH(int, scanTime);
    Client client;
    client.setPorts({freeUdpPort(), freeUdpPort(), 1});
    client.setScanTime(scanTime);
    QSignalSpy progress(&client, &Client::signalUpdateProgressBar);
    const QList<Device_t> found = client.scan({});
    QVERIFY(found.isEmpty());
    QCOMPARE(progress.size(), 82);
    QCOMPARE(progress.first().at(0).toInt(), 0);
    QCOMPARE(progress.last().at(0).toInt(), 100);
    for (int i = 1; i <= 80; ++i)
        QCOMPARE(progress.at(i).at(0).toInt(), 1);
}

void tst_Client::unicastScanOnLoopback()
{
    const quint16 port = freeUdpPort();
    const QByteArray binary = hexFixture(u"bl-2100.hex"_s);
    const QByteArray json = "Quarnix MS2:{\"CODE\":\"1100\",\"MAC\":\"02:00:00:00:00:99\",\"IP\":\"127.0.0.7\"}"_ba;
    // .5 answers twice (only its first answer counts), .6 answers with our own query (ignored),
    // .7 answers with text, .8 sends an empty datagram and then a real one.
    LoopbackResponder twice(QHostAddress(u"127.0.0.5"_s), port, {binary, json});
    LoopbackResponder echo(QHostAddress(u"127.0.0.6"_s), port, {"Quarnix Dev?"_ba});
    LoopbackResponder text(QHostAddress(u"127.0.0.7"_s), port, {json});
    LoopbackResponder empty(QHostAddress(u"127.0.0.8"_s), port, {QByteArray(), hexFixture(u"ps-1100.hex"_s)});

    Client client;
    client.setPorts({port, freeUdpPort(), 1});
    client.setScanTime(80);
    client.setSendUnicast(true);
    client.setStartIp(QHostAddress(u"127.0.0.2"_s));
    client.setEndIp(QHostAddress(u"127.0.0.9"_s));
    processEventsOnProgress(client);

    for (int round = 0; round < 2; ++round) {
        const QList<Device_t> found = client.scan({});
        QCOMPARE(twice.queries, round + 1);
        QCOMPARE(found.size(), 3);
        QStringList codes;
        for (const Device_t &device : found)
            codes.append(device.code);
        codes.sort();
        QCOMPARE(codes, (QStringList {u"1100"_s, u"1100"_s, u"2100"_s}));
        client.clearDevices();
    }
}

void tst_Client::unicastRangeTooLarge()
{
    const quint16 port = freeUdpPort();
    LoopbackResponder device(QHostAddress(u"127.0.0.5"_s), port, {hexFixture(u"bl-2100.hex"_s)});
    Client client;
    client.setPorts({port, freeUdpPort(), 1});
    client.setScanTime(0);
    client.setSendUnicast(true);
    client.setStartIp(QHostAddress(u"127.0.0.1"_s));
    client.setEndIp(QHostAddress(u"127.2.0.0"_s));
    processEventsOnProgress(client);
    QSignalSpy notice(&client, &Client::signalScanNotice);

    QVERIFY(client.scan({}).isEmpty());
    QCOMPARE(device.queries, 0);
    QCOMPARE(notice.size(), 1);
    const QString message = notice.first().at(0).toString();
    QVERIFY2(message.contains(u"127.0.0.1"_s) && message.contains(u"127.2.0.0"_s) && message.contains(u"131071"_s),
             qPrintable(message));

    // A /16 is still swept.
    client.setEndIp(QHostAddress(u"127.0.255.255"_s));
    client.setScanTime(80);
    const QList<Device_t> found = client.scan({});
    QCOMPARE(notice.size(), 1);
    QCOMPARE(device.queries, 1);
    QCOMPARE(found.size(), 1);
}

void tst_Client::settersAndPool()
{
    Client client;
    QCOMPARE(client.getScanTime(), 200);
    QCOMPARE(client.getNThreads(), 10);
    QCOMPARE(client.getWaitRead(), 2000);
    QCOMPARE(client.getStartIp(), QHostAddress(u"192.168.0.1"_s));
    QCOMPARE(client.getEndIp(), QHostAddress(u"192.168.0.254"_s));
    QCOMPARE(QThreadPool::globalInstance()->maxThreadCount(), 10);
    client.setNThreads(3);
    QCOMPARE(QThreadPool::globalInstance()->maxThreadCount(), 3);
}

QTEST_GUILESS_MAIN(tst_Client)
#include "tst_client.moc"
