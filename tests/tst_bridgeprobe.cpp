// The probe of the instrument behind a serial bridge: one probe against each kind of simulated
// peer, the prober's pool with its thread count, and the scan's probe stage through the engine
// (one probe per address, the probe bound, each engine on its own pool).

#include "discovery/BridgeProber.h"
#include "discovery/Client.h"
#include "simulator/SimulatorThread.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QtTest>

#include <mutex>
#include <thread>

#include <unistd.h>

using namespace Qt::StringLiterals;

// Lets the peer kind travel through the QVariant-based columns of the test tables. The macro has
// to stand at global scope, outside the unnamed namespace below.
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

// Builds the record as it stands before a probe: code 4100, MAC and address, nothing else. The
// probe is expected to turn the code into 4200 when a bipolar supply answers behind the bridge.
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
    // The lambda runs at once, inside the initializer, so moving from the by-value parameter
    // through a reference is fine. The caller's own list stays intact, which probeBound() needs
    // because it reads the addresses again afterwards.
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

// Each process takes its own 127.A.B.0/24, so that parallel runs never probe each other's peers.
QHostAddress loopback(int host)
{
    // The second octet lands in 20 to 219 and the third in 0 to 249, so two processes share a
    // network only when their ids differ by a multiple of 50000. Process 12345 gives 145 and 61,
    // hence 127.165.61.host.
    const int pid = int(::getpid());
    return QHostAddress(QStringLiteral("127.%1.%2.%3").arg(20 + pid % 200).arg((pid / 200) % 250).arg(host));
}

// What a bridge module sends back for the bridge query: 30 bytes, its MAC at 24 to 29.
QNetworkDatagram bridgeAnswerFrom(const QHostAddress &sender, quint32 macTail)
{
    // fromHex() skips the blanks, which only group the bytes. The last three bytes are overwritten
    // below, highest byte first: a tail of 0x1000 becomes 00 10 00.
    QByteArray bytes = QByteArray::fromHex("000000f7 00000000 06070000 00002711 0000000000000000 00204a000000");
    for (int i = 0; i < 3; ++i)
        bytes[27 + i] = char((macTail >> (16 - 8 * i)) & 0xff);
    QNetworkDatagram datagram(bytes);
    // The payload carries no address that varies with the bridge, so the sender set here is what
    // tells the Client where the bridge is.
    datagram.setSender(sender, 30718);
    return datagram;
}

// Text form of the MAC that bridgeAnswerFrom() packs for the same tail, so that a record can be
// matched to its datagram. A tail of 300 is 0x12c and gives 00:20:4A:00:01:2C; toUpper() is needed
// because arg() writes hex digits in lower case.
QString macWithTail(quint32 macTail)
{
    return u"00:20:4A:%1:%2:%3"_s.arg((macTail >> 16) & 0xff, 2, 16, QLatin1Char('0'))
        .arg((macTail >> 8) & 0xff, 2, 16, QLatin1Char('0'))
        .arg(macTail & 0xff, 2, 16, QLatin1Char('0'))
        .toUpper();
}

// Short waits for the probes of `peers`, each read wait `waitRead`.
ProbeSettings shortWaits(const sim::SimulatorThread &peers, int waitRead = 150)
{
    return {2000, 500, waitRead, peers.ports().command};
}

// Every record that `prober` hands over for `bridges`, in that order.
QList<Device_t> probeAll(BridgeProber &prober, const QList<Device_t> &bridges, const ProbeSettings &settings,
                         int threads = settingsDefaults::nThreads)
{
    std::mutex mutex;
    QList<Device_t> records;
    prober.probeAll(bridges, settings, threads, [&](const Device_t &record) {
        std::lock_guard lock(mutex);
        records.append(record);
    });
    return records;
}

// Probes of `peers` with short waits: each read wait `waitRead`, `threads` at a time.
void configureShortWaits(Client &client, const sim::SimulatorThread &peers, int waitRead = 150,
                         int threads = settingsDefaults::nThreads)
{
    client.setPorts({1, 1, peers.ports().command});
    client.setOptions({.nThreads = threads, .waitWritten = 500, .waitRead = waitRead, .waitConnected = 2000});
}

} // namespace

class tst_BridgeProbe : public QObject
{
    Q_OBJECT

private slots:
    void probe_data();
    void probe();
    void replyLimits_data();
    void replyLimits();
    void appendsInFinishingOrder();
    void threadCountIsHonoured();
    void everyBridgeYieldsOneRecord();
    void cancelledProbesYieldPlaceholders();
    void oneProbePerSender();
    void probeBound();
    void zeroThreadsStillProbe();
    void twoEnginesKeepTheirOwnBounds();
};

// The rows fall into three outcomes. Without a usable answer the record keeps code 4100 and an
// empty group; an answer from something other than the bipolar supply keeps 4100 but sets the
// group "Serial Bridge"; the bipolar supply changes the code to 4200 and fills in firmware and, if
// it was answered, the serial number.
void tst_BridgeProbe::probe_data()
{
    QTest::addColumn<sim::BridgePeer>("peer");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("sentFirmware"); // what the peer sends; empty: its default
    QTest::addColumn<QString>("sentSerial");

    QTest::addRow("connection refused") << sim::BridgePeer::NoListener << u"4100"_s << QString() << QString()
                                        << QString() << QString() << QString();
    QTest::addRow("bipolar supply") << sim::BridgePeer::KapoTandem << u"4200"_s << u"1.5.1"_s << u"TS-0042"_s
                                    << u"Kapo-Tandem"_s << QString() << QString();
    QTest::addRow("other product") << sim::BridgePeer::OtherProduct << u"4100"_s << QString() << QString()
                                   << u"Serial Bridge"_s << QString() << QString();
    QTest::addRow("three-part answer") << sim::BridgePeer::ThreePart << u"4100"_s << QString() << QString()
                                       << u"Serial Bridge"_s << QString() << QString();
    QTest::addRow("silent peer") << sim::BridgePeer::Silent << u"4100"_s << QString() << QString() << QString()
                                 << QString() << QString();
    QTest::addRow("streams without CR") << sim::BridgePeer::Stream << u"4100"_s << QString() << QString() << QString()
                                        << QString() << QString();
    QTest::addRow("no serial-number answer") << sim::BridgePeer::NoSerial << u"4200"_s << u"1.5.1"_s << QString()
                                             << u"Kapo-Tandem"_s << QString() << QString();
    QTest::addRow("answers ERROR") << sim::BridgePeer::WrongReply << u"4100"_s << QString() << QString() << QString()
                                   << QString() << QString();
    // Each answer brings a second line in the same write. Only the first line may count, and the
    // leftover "fw1.0" must not be taken for the answer to the serial number query that follows.
    QTest::addRow("two lines in one segment") << sim::BridgePeer::KapoTandem << u"4200"_s << u"1.0"_s << u"KT-77"_s
                                              << u"Kapo-Tandem"_s << u"1.0\r\nfw1.0"_s << u"KT-77\r\nMRG:22=0"_s;
    // 70000 characters exceed the line bound of 65536 bytes, so the serial number stays empty
    // while the firmware and code learned earlier are kept. The next row sends 60000, which fits
    // and has to arrive whole.
    QTest::addRow("serial line beyond the bound") << sim::BridgePeer::KapoTandem << u"4200"_s << u"1.5.1"_s << QString()
                                                  << u"Kapo-Tandem"_s << QString() << QString(70000, u'7');
    QTest::addRow("long serial line within the bound")
        << sim::BridgePeer::KapoTandem << u"4200"_s << u"1.5.1"_s << QString(60000, u'7') << u"Kapo-Tandem"_s
        << QString() << QString(60000, u'7');
}

void tst_BridgeProbe::probe()
{
    QFETCH(sim::BridgePeer, peer);
    sim::BridgeConfig bridge = bridgeAt("127.0.0.31", "00:20:4a:0b:0c:0d", peer);
    QFETCH(QString, sentFirmware);
    QFETCH(QString, sentSerial);
    bridge.serialNumber = sentSerial.isEmpty() ? u"TS-0042"_s : sentSerial;
    bridge.firmware = sentFirmware;
    Peers peers({bridge});
    QString error;
    QVERIFY2(peers.thread.start(&error), qPrintable(error));

    const Device_t device = probeBridge(bridge.ip.toString(), bridge.mac, shortWaits(peers.thread));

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

void tst_BridgeProbe::replyLimits_data()
{
    QTest::addColumn<int>("waitRead");
    QTest::addColumn<int>("waitMs");
    QTest::addColumn<int>("totalMs");
    QTest::addRow("default") << 1000 << 1000 << 2000;
    // Twice this wait does not fit into an int, so the total has to stop at the largest value
    // instead of wrapping to a negative one. For the default the total is simply 2 * 1000 = 2000.
    QTest::addRow("largest int: no overflow")
        << std::numeric_limits<int>::max() << std::numeric_limits<int>::max() << std::numeric_limits<int>::max();
    QTest::addRow("zero") << 0 << 0 << 2;
    // Qt's blocking wait functions take -1 as "no timeout", so a negative setting passed through
    // unchanged could block a probe for good. It has to be turned into 0.
    QTest::addRow("negative is no wait, never for ever") << -1 << 0 << 2;
}

void tst_BridgeProbe::replyLimits()
{
    QFETCH(int, waitRead);
    const ReplyLimits limits = bridgeReplyLimits(waitRead);
    QTEST(limits.waitMs, "waitMs");
    QTEST(limits.totalMs, "totalMs");
    QVERIFY(limits.stopOnQuiet);
    QVERIFY(limits.maxWaits > 0);
    // This is the bound that the 60000 and 70000 character rows of probe_data() lie on either side
    // of.
    QCOMPARE(limits.maxLineBytes, qsizetype(64 * 1024));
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

    BridgeProber prober;
    const QList<Device_t> found
        = probeAll(prober, {bridgeRecord(slow), bridgeRecord(fast)}, shortWaits(peers.thread, 2000));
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

    BridgeProber prober;
    QElapsedTimer clock;
    clock.start();
    const QList<Device_t> found = probeAll(prober, records, shortWaits(peers.thread, 300), 2);
    QVERIFY2(clock.elapsed() >= 3 * 300 - 30, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(found.size(), 6);
}

void tst_BridgeProbe::cancelledProbesYieldPlaceholders()
{
    // Six bridges that answer, one probe at a time; cancelled as the first record is taken, so
    // that no other probe has begun however the threads are scheduled.
    QList<sim::BridgeConfig> bridges;
    QList<Device_t> records;
    for (int i = 0; i < 6; ++i) {
        bridges.append(bridgeAt(qPrintable(u"127.0.2.%1"_s.arg(40 + i)),
                                qPrintable(u"00:20:4A:00:03:%1"_s.arg(i, 2, 10, QLatin1Char('0'))),
                                sim::BridgePeer::KapoTandem));
        records.append(bridgeRecord(bridges.last()));
    }
    Peers peers(bridges);
    QVERIFY(peers.thread.start());

    BridgeProber prober;
    std::mutex mutex;
    QList<Device_t> found;
    prober.probeAll(records, shortWaits(peers.thread), 1, [&](const Device_t &record) {
        std::lock_guard lock(mutex);
        found.append(record);
        prober.cancel();
    });

    // Still one record per bridge: the first identified, those not begun as they answered.
    QCOMPARE(found.size(), 6);
    QCOMPARE(found.constFirst().code, u"4200"_s);
    const auto placeholders
        = std::count_if(found.cbegin(), found.cend(), [](const Device_t &d) { return d.code == u"4100"_s; });
    QCOMPARE(int(placeholders), 5);
    QCOMPARE(peers.thread.stats().connections, 1);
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

    BridgeProber prober;
    const QList<Device_t> found = probeAll(prober, records, shortWaits(peers.thread));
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

void tst_BridgeProbe::oneProbePerSender()
{
    // One host answers the bridge query for a thousand MACs and holds every connection silently;
    // an instrument answers with the MAC of another bridge.
    sim::BridgeConfig liar = bridgeAt("127.0.0.1", "00:20:4A:00:00:00", sim::BridgePeer::Silent);
    liar.ip = loopback(1);
    sim::BridgeConfig honest = bridgeAt("127.0.0.1", "00:20:4A:00:10:00", sim::BridgePeer::KapoTandem);
    honest.ip = loopback(2);
    sim::BridgeConfig shadowed = bridgeAt("127.0.0.1", "00:20:4A:00:20:00", sim::BridgePeer::KapoTandem);
    shadowed.ip = loopback(3);
    Peers peers({liar, honest, shadowed});
    QVERIFY(peers.thread.start());

    Client client;
    configureShortWaits(client, peers.thread);
    // The spy has to exist before the scan, because it records only what is emitted after its
    // construction.
    QSignalSpy notice(&client, &Client::signalScanNotice);
    client.beginCollecting();
    // This MAC is the one the shadowed bridge reports further down with tail 0x2000. The
    // instrument's datagram comes in first, from an address that none of the simulated bridges
    // uses.
    QNetworkDatagram instrument(QByteArray("Quarnix MS2:{\"MAC\":\"00:20:4A:00:20:00\",\"IP\":\"")
                                + loopback(9).toString().toLatin1() + "\"}");
    client.takeDatagram(instrument, AnswerSocket::Broadcast);
    // The tails 0 to 999 all come from one address. The first one is listed and probed, and the
    // other 999 are what the notice counts. The honest bridge's tail, 0x1000 or 4096, lies outside
    // this range, so the MACs do not collide.
    for (quint32 n = 0; n < 1000; ++n)
        client.takeDatagram(bridgeAnswerFrom(liar.ip, n), AnswerSocket::Bridge);
    client.takeDatagram(bridgeAnswerFrom(honest.ip, 0x1000), AnswerSocket::Bridge);
    client.takeDatagram(bridgeAnswerFrom(honest.ip, 0x1000), AnswerSocket::Bridge); // a copy is no repeat
    client.takeDatagram(bridgeAnswerFrom(shadowed.ip, 0x2000), AnswerSocket::Bridge);
    const QList<Device_t> found = client.finishCollecting();

    QCOMPARE(found.size(), 3);
    QCOMPARE(found.at(0).ip, loopback(9).toString()); // the instrument keeps its MAC
    // Keyed by address because bridge records come in the order their probes finish, and the
    // silent host takes longer than the one that answers.
    QMap<QString, Device_t> bridges;
    for (const Device_t &device : found.mid(1))
        bridges.insert(device.ip, device);
    QCOMPARE(bridges.value(liar.ip.toString()).mac, u"00:20:4A:00:00:00"_s);
    QCOMPARE(bridges.value(liar.ip.toString()).code, u"4100"_s);
    QCOMPARE(bridges.value(honest.ip.toString()).code, u"4200"_s);
    // One probe for the host of a thousand answers, one for the honest bridge, none for the
    // bridge whose MAC an instrument holds.
    QCOMPARE(peers.thread.stats().connections, 2);
    QCOMPARE(notice.size(), 1);
    const QString message = notice.first().at(0).toString();
    QVERIFY2(message.startsWith(u"999 bridge answers"_s) && message.contains(u"unprobed"_s), qPrintable(message));
}

void tst_BridgeProbe::probeBound()
{
    // More bridges answer than one scan probes: the first ones in order of arrival are probed,
    // the others listed as they answered.
    constexpr int answering = maxBridgeProbes + 20;
    QList<sim::BridgeConfig> bridges;
    for (int i = 0; i < answering; ++i) {
        sim::BridgeConfig bridge
            = bridgeAt("127.0.0.1", qPrintable(macWithTail(quint32(i))), sim::BridgePeer::KapoTandem);
        // Adding to the 32-bit address carries into the third octet when the last one is full:
        // index 300 counted from x.1 gives 45 in the next network. Each bridge thus has a sender
        // of its own, and the limit of one probe per sender does not interfere.
        bridge.ip = QHostAddress(loopback(1).toIPv4Address() + quint32(i));
        bridges.append(bridge);
    }
    Peers peers(bridges);
    QString error;
    QVERIFY2(peers.thread.start(&error), qPrintable(error));

    Client client;
    configureShortWaits(client, peers.thread);
    QSignalSpy notice(&client, &Client::signalScanNotice);
    QSignalSpy progress(&client, &Client::signalProbeProgress);
    client.beginCollecting();
    // The index is the order of arrival, and the check further down relies on it: exactly the
    // indices below maxBridgeProbes must have been probed.
    for (int i = 0; i < answering; ++i)
        client.takeDatagram(bridgeAnswerFrom(bridges.at(i).ip, quint32(i)), AnswerSocket::Bridge);
    const QList<Device_t> found = client.finishCollecting();

    QCOMPARE(found.size(), answering);
    QCOMPARE(peers.thread.stats().connections, maxBridgeProbes);
    // All simulated peers here are bipolar supplies, so code 4200 in a record shows that its
    // bridge was probed.
    QSet<QString> probed;
    for (const Device_t &device : found) {
        if (device.code == u"4200"_s)
            probed.insert(device.mac);
    }
    QCOMPARE(probed.size(), maxBridgeProbes);
    for (int i = 0; i < answering; ++i)
        QCOMPARE(probed.contains(macWithTail(quint32(i))), i < maxBridgeProbes);
    // Records of bridges that were not probed follow the probed ones. They keep code 4100 and have
    // no group, but still carry the DHCP text that probed records get.
    for (const Device_t &device : found.mid(maxBridgeProbes)) {
        QCOMPARE(device.code, u"4100"_s);
        QCOMPARE(device.dhcp, u"NA"_s);
        QVERIFY(device.group.isEmpty());
    }
    QCOMPARE(notice.size(), 1);
    const QString message = notice.first().at(0).toString();
    QVERIFY2(message.startsWith(u"20 bridges"_s) && message.contains(QString::number(maxBridgeProbes)),
             qPrintable(message));

    // The probe progress runs from none to all, one step per finished probe at most.
    QVERIFY(progress.size() >= 2);
    QCOMPARE(progress.first(), (QVariantList {0, maxBridgeProbes}));
    QCOMPARE(progress.last(), (QVariantList {maxBridgeProbes, maxBridgeProbes}));
    // Steps may be skipped but never repeated or reversed. Together with the first and last values
    // this allows at most maxBridgeProbes + 1 signals.
    for (qsizetype i = 1; i < progress.size(); ++i)
        QVERIFY(progress.at(i).at(0).toInt() > progress.at(i - 1).at(0).toInt());
}

void tst_BridgeProbe::zeroThreadsStillProbe()
{
    // A thread count of 0 (or less) must not leave the probes waiting for a thread.
    const sim::BridgeConfig first = bridgeAt("127.0.0.34", "00:20:4A:00:03:01", sim::BridgePeer::KapoTandem);
    const sim::BridgeConfig second = bridgeAt("127.0.0.35", "00:20:4A:00:03:02", sim::BridgePeer::NoListener);
    Peers peers({first, second});
    QVERIFY(peers.thread.start());
    for (const int threads : {0, -3}) {
        BridgeProber prober;
        QCOMPARE(
            probeAll(prober, {bridgeRecord(first), bridgeRecord(second)}, shortWaits(peers.thread), threads).size(), 2);
    }
}

void tst_BridgeProbe::twoEnginesKeepTheirOwnBounds()
{
    // Two engines probe at the same time, one thread for the first and four for the second. Each
    // silent bridge holds its probe for one read wait: the first engine needs four waits in a
    // row whatever the second one allows itself.
    constexpr int waitMs = 300;
    QList<sim::BridgeConfig> bridges;
    QList<Device_t> records[2];
    for (int i = 0; i < 8; ++i) {
        bridges.append(bridgeAt(qPrintable(u"127.0.0.%1"_s.arg(60 + i)), qPrintable(macWithTail(0x500 + quint32(i))),
                                sim::BridgePeer::Silent));
        records[i / 4].append(bridgeRecord(bridges.last()));
    }
    Peers peers(bridges);
    QVERIFY(peers.thread.start());

    QList<Device_t> found[2];
    qint64 elapsed[2] = {0, 0};
    const auto run = [&](int k, int threads) {
        Client client;
        configureShortWaits(client, peers.thread, waitMs, threads);
        QElapsedTimer clock;
        clock.start();
        client.processBridgedDevices(records[k]);
        elapsed[k] = clock.elapsed();
        found[k] = client.currentDevices();
    };
    // Plain threads: their join is a hand-over the thread sanitizer sees.
    std::thread narrow(run, 0, 1);
    std::thread wide(run, 1, 4);
    narrow.join();
    wide.join();

    QVERIFY2(elapsed[0] >= 4 * waitMs - 30, qPrintable(QString::number(elapsed[0])));
    for (int k = 0; k < 2; ++k) {
        QStringList mine;
        QStringList got;
        for (const Device_t &device : std::as_const(records[k]))
            mine.append(device.mac);
        for (const Device_t &device : std::as_const(found[k]))
            got.append(device.mac);
        mine.sort();
        got.sort();
        QCOMPARE(got, mine);
    }
}

QTEST_GUILESS_MAIN(tst_BridgeProbe)
#include "tst_bridgeprobe.moc"
