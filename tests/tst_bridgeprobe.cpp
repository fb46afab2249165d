#include "discovery/Client.h"
#include "simulator/SimulatorThread.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QtTest>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(sim::BridgePeer)

namespace {

sim::BridgeConfig bridgeAt(const char *ip, const char *mac, sim::BridgePeer peer)
{
    sim::BridgeConfig bridge;
    bridge.ip = QHostAddress(QString::fromLatin1(ip));
    bridge.mac = QString::fromLatin1(mac);
    bridge.peer = peer;
    return bridge;
}

Device_t bridgeRecord(const sim::BridgeConfig &bridge)
{
    Device_t device;
    device.code = u"4100"_s;
    device.mac = bridge.mac;
    device.ip = bridge.ip.toString();
    return device;
}

// Simulated bridges on loopback addresses, every socket on a free port.
struct Peers {
    explicit Peers(QList<sim::BridgeConfig> bridges)
        : thread([&bridges] {
              sim::SimulatorConfig config;
              config.ports = {0, 0, 0};
              config.listenWildcard = false;
              config.bridges = std::move(bridges);
              return config;
          }())
    {
    }
    sim::SimulatorThread thread;
};

void configureShortWaits(Client &client, const sim::SimulatorThread &peers)
{
    client.setPorts({1, 1, peers.ports().command});
    client.setWaitConnected(2000);
    client.setWaitWritten(500);
    client.setWaitRead(150);
}

} // namespace

class tst_BridgeProbe : public QObject
{
    Q_OBJECT

private slots:
    void probe_data();
    void probe();
    void appendsInFinishingOrder();
    void threadCountIsHonoured();
    void everyBridgeYieldsOneRecord();
};

void tst_BridgeProbe::probe_data()
{
    QTest::addColumn<sim::BridgePeer>("peer");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("group");

    QTest::addRow("connection refused") << sim::BridgePeer::NoListener << u"4100"_s << QString() << QString()
                                        << QString();
    QTest::addRow("bipolar supply") << sim::BridgePeer::KapoTandem << u"4200"_s << u"1.5.1"_s << u"TS-0042"_s
                                    << u"Kapo-Tandem"_s;
    QTest::addRow("other product") << sim::BridgePeer::OtherProduct << u"4100"_s << QString() << QString()
                                   << u"Serial Bridge"_s;
    QTest::addRow("three-part answer") << sim::BridgePeer::ThreePart << u"4100"_s << QString() << QString()
                                       << u"Serial Bridge"_s;
    QTest::addRow("silent peer") << sim::BridgePeer::Silent << u"4100"_s << QString() << QString() << QString();
    QTest::addRow("streams without CR") << sim::BridgePeer::Stream << u"4100"_s << QString() << QString() << QString();
    QTest::addRow("no serial-number answer")
        << sim::BridgePeer::NoSerial << u"4200"_s << u"1.5.1"_s << QString() << u"Kapo-Tandem"_s;
    QTest::addRow("answers ERROR") << sim::BridgePeer::WrongReply << u"4100"_s << QString() << QString() << QString();
}

void tst_BridgeProbe::probe()
{
    QFETCH(sim::BridgePeer, peer);
    sim::BridgeConfig bridge = bridgeAt("127.0.0.31", "00:20:4a:0b:0c:0d", peer);
    bridge.serialNumber = u"TS-0042"_s;
    Peers peers({bridge});
    QString error;
    QVERIFY2(peers.thread.start(&error), qPrintable(error));

    Client client;
    configureShortWaits(client, peers.thread);
    client.processBridgedDevices({bridgeRecord(bridge)});
    const QList<Device_t> found = client.currentDevices();
    QCOMPARE(found.size(), 1);
    const Device_t &device = found.first();

    QTEST(device.code, "code");
    QTEST(device.firmware, "firmware");
    QTEST(device.serialNumber, "serial");
    QTEST(device.group, "group");
    QCOMPARE(device.moduleId, device.serialNumber);
    QCOMPARE(device.description.isEmpty(), device.group.isEmpty());
    QCOMPARE(device.mac, u"00:20:4A:0B:0C:0D"_s);
    QCOMPARE(device.ip, u"127.0.0.31"_s);
    QCOMPARE(device.netmask, u"255.255.255.0"_s);
    QCOMPARE(device.gateway, u"192.168.0.1"_s);
    QCOMPARE(device.dhcp, u"NA"_s);
    QCOMPARE(device.dhcpState(), DhcpState::NotAvailable);
}

void tst_BridgeProbe::appendsInFinishingOrder()
{
    // The slow bridge is first in the list but finishes last.
    sim::BridgeConfig slow = bridgeAt("127.0.0.32", "00:20:4A:00:00:01", sim::BridgePeer::KapoTandem);
    slow.replyDelayMs = 400;
    slow.serialNumber = u"SLOW"_s;
    sim::BridgeConfig fast = bridgeAt("127.0.0.33", "00:20:4A:00:00:02", sim::BridgePeer::KapoTandem);
    fast.serialNumber = u"FAST"_s;
    Peers peers({slow, fast});
    QVERIFY(peers.thread.start());

    Client client;
    configureShortWaits(client, peers.thread);
    client.setWaitRead(2000);
    client.processBridgedDevices({bridgeRecord(slow), bridgeRecord(fast)});
    const QList<Device_t> found = client.currentDevices();
    QCOMPARE(found.size(), 2);
    QCOMPARE(found.at(0).serialNumber, u"FAST"_s);
    QCOMPARE(found.at(1).serialNumber, u"SLOW"_s);
}

void tst_BridgeProbe::threadCountIsHonoured()
{
    // Six silent bridges each hold their probe for one read wait. Two at a time need at least
    // three waits in a row; six at a time would be done after one.
    QList<sim::BridgeConfig> bridges;
    QList<Device_t> records;
    for (int i = 0; i < 6; ++i) {
        bridges.append(bridgeAt(qPrintable(u"127.0.0.%1"_s.arg(40 + i)),
                                qPrintable(u"00:20:4A:00:01:%1"_s.arg(i, 2, 10, QLatin1Char('0'))),
                                sim::BridgePeer::Silent));
        records.append(bridgeRecord(bridges.last()));
    }
    Peers peers(bridges);
    QVERIFY(peers.thread.start());

    Client client;
    configureShortWaits(client, peers.thread);
    client.setWaitRead(300);
    client.setNThreads(2);
    QElapsedTimer clock;
    clock.start();
    client.processBridgedDevices(records);
    QVERIFY2(clock.elapsed() >= 3 * 300 - 30, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(client.currentDevices().size(), 6);
    client.setNThreads(10);
}

void tst_BridgeProbe::everyBridgeYieldsOneRecord()
{
    // A mix, all at once: every input gives exactly one record, whatever its peer does.
    const QList<sim::BridgePeer> kinds
        = {sim::BridgePeer::KapoTandem, sim::BridgePeer::NoListener, sim::BridgePeer::Silent,
           sim::BridgePeer::Stream,     sim::BridgePeer::ThreePart,  sim::BridgePeer::OtherProduct};
    QList<sim::BridgeConfig> bridges;
    QList<Device_t> records;
    for (int i = 0; i < 18; ++i) {
        bridges.append(bridgeAt(qPrintable(u"127.0.1.%1"_s.arg(10 + i)),
                                qPrintable(u"00:20:4A:00:02:%1"_s.arg(i, 2, 10, QLatin1Char('0'))),
                                kinds.at(i % kinds.size())));
        records.append(bridgeRecord(bridges.last()));
    }
    Peers peers(bridges);
    QVERIFY(peers.thread.start());

    Client client;
    configureShortWaits(client, peers.thread);
    client.processBridgedDevices(records);
    const QList<Device_t> found = client.currentDevices();
    QCOMPARE(found.size(), 18);
    QSet<QString> macs;
    int bipolar = 0;
    for (const Device_t &device : found) {
        macs.insert(device.mac);
        bipolar += device.code == u"4200"_s ? 1 : 0;
    }
    QCOMPARE(macs.size(), 18);
    QCOMPARE(bipolar, 3);
}

QTEST_GUILESS_MAIN(tst_BridgeProbe)
#include "tst_bridgeprobe.moc"
