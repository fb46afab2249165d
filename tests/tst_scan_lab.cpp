// The scan engine inside the network lab: real broadcasts on the lab host's interfaces, directed
// bridge queries, answers from simulated instruments on several segments, bridge probes over TCP.

#include "discovery/Client.h"
#include "support/NetLab.h"
#include "support/TestSupport.h"

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QUdpSocket>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// The lab's waits, short; a unicast sweep from `start` to `end` when they are given.
ScanOptions labOptions(const char *start = nullptr, const char *end = nullptr)
{
    ScanOptions options {.scanTime = 400, .waitWritten = 500, .waitRead = 300, .waitConnected = 1000};
    if (start && end) {
        options.sendUnicast = true;
        options.startIp = QHostAddress(QString::fromLatin1(start));
        options.endIp = QHostAddress(QString::fromLatin1(end));
    }
    return options;
}

void configure(Client &client, const NetLab &lab, const ScanOptions &options = labOptions())
{
    client.setPorts({lab.ports.discovery, lab.ports.bridge, lab.ports.command});
    client.setOptions(options);
    // What the main window's progress slot does: every step handles the pending answers.
    QObject::connect(&client, &Client::signalUpdateProgressBar, &client,
                     [](int) { QCoreApplication::processEvents(); });
}

// A second record with the same address replaces the first here, so a duplicate would go unseen.
// ipsOf() keeps duplicates and is the one to check counts with.
QMap<QString, Device_t> byIp(const QList<Device_t> &devices)
{
    QMap<QString, Device_t> map;
    for (const Device_t &device : devices)
        map.insert(device.ip, device);
    return map;
}

QStringList ipsOf(const QList<Device_t> &devices)
{
    QStringList ips;
    for (const Device_t &device : devices)
        ips.append(device.ip);
    ips.sort();
    return ips;
}

// Queries a segment's simulators have seen so far.
int queriesSeen(const NetLab &lab, const QString &segment)
{
    // The log keeps growing over the run, so callers read the count before and after a scan and
    // compare the two.
    int count = 0;
    for (const QString &line : lab.simulatorLog(segment))
        count += line.contains(u"device query ("_s) || line.contains(u"bridge query ("_s) ? 1 : 0;
    return count;
}

// Overwrites the flag of each entry: whatever is not named `unselected` becomes selected, even if
// the lab listed it as off.
QList<interfaces_t> withSelection(const NetLab &lab, const QString &unselected)
{
    QList<interfaces_t> list = lab.interfaceList();
    for (interfaces_t &entry : list)
        entry.selected = entry.name != unselected;
    return list;
}

} // namespace

class tst_ScanLab : public QObject
{
    Q_OBJECT

private slots:
    void fullScan();
    void unselectedInterfaceGetsNothing();
    void zeroAddressGetsNothing();
    void unicastReachesRoutedSubnet();
    void broadcastAndUnicastListedOnce();
    void unusableInterfaceIsNamed();
};

void tst_ScanLab::fullScan()
{
    DM_NETLAB_OR_SKIP(lab);
    // Sees the limited broadcasts on this host, never the unicast answers.
    QUdpSocket witness;
    // Bound before the scan, since datagrams that arrive with no socket listening are lost.
    // ShareAddress lets another socket bind the same port meanwhile.
    QVERIFY(witness.bind(QHostAddress::Broadcast, lab.ports.discovery, QUdpSocket::ShareAddress));
    const int dockerQueries = queriesSeen(lab, u"d"_s);
    const int routedQueries = queriesSeen(lab, u"r"_s);

    Client client;
    configure(client, lab);
    const QList<Device_t> devices = client.scan(lab.interfaceList());

    // Twelve addresses on the first segment and two on the second. The comparison is exact, so a
    // missing, extra or doubled record fails it.
    const QStringList expected = {u"10.62.1.10"_s, u"10.62.1.11"_s, u"10.62.1.12"_s, u"10.62.1.13"_s, u"10.62.1.14"_s,
                                  u"10.62.1.20"_s, u"10.62.1.50"_s, u"10.62.1.51"_s, u"10.62.1.52"_s, u"10.62.1.53"_s,
                                  u"10.62.1.54"_s, u"10.62.1.60"_s, u"10.62.2.10"_s, u"10.62.2.50"_s};
    QCOMPARE(ipsOf(devices), expected);

    const QMap<QString, Device_t> found = byIp(devices);
    const Device_t supply = found.value(u"10.62.1.10"_s);
    QCOMPARE(supply.code, u"1100"_s);
    QCOMPARE(supply.firmware, u"2.0.1"_s);
    QCOMPARE(supply.serialNumber, u"123"_s);
    QCOMPARE(supply.moduleId, u"FPS1"_s);
    QCOMPARE(supply.dhcp, u"1"_s);
    QCOMPARE(supply.group, u"Stratos"_s);
    const Device_t beamline = found.value(u"10.62.1.11"_s);
    QCOMPARE(beamline.firmware, u"1.2.34"_s);
    QCOMPARE(beamline.serialNumber, u"21Y45W0123"_s);
    const Device_t text = found.value(u"10.62.1.12"_s);
    QCOMPARE(text.code, u"1200"_s);
    QCOMPARE(text.brand, u"DORVEN"_s);
    QCOMPARE(text.additionalInfo.value(0).value(u"LOC"_s), u"rack 3"_s);
    QCOMPARE(found.value(u"10.62.2.10"_s).moduleId, u"BX-1"_s);
    QCOMPARE(found.value(u"10.62.1.13"_s).serialNumber, u"21Y50W4387"_s);

    // The device on both segments and the bridge on both segments: one record each, the earliest.
    QCOMPARE(found.value(u"10.62.1.20"_s).moduleId, u"BTHA"_s);
    // The exact address list above has no second-segment entry for either of the two, so the other
    // answer did not become a record.
    QCOMPARE(found.value(u"10.62.1.60"_s).serialNumber, u"KT-BOTH-A"_s);

    // Bridges: what sits behind each decides the record.
    QCOMPARE(found.value(u"10.62.1.50"_s).code, u"4200"_s);
    QCOMPARE(found.value(u"10.62.1.50"_s).serialNumber, u"KT-0042"_s);
    QCOMPARE(found.value(u"10.62.2.50"_s).firmware, u"1.6.0"_s);
    QCOMPARE(found.value(u"10.62.1.51"_s).code, u"4100"_s);
    QCOMPARE(found.value(u"10.62.1.51"_s).group, u"Serial Bridge"_s);
    for (const char *quiet : {"10.62.1.52", "10.62.1.53", "10.62.1.54"}) {
        const Device_t bridge = found.value(QString::fromLatin1(quiet));
        QCOMPARE(bridge.code, u"4100"_s);
        QVERIFY2(bridge.group.isEmpty(), quiet);
        QCOMPARE(bridge.dhcp, u"NA"_s);
    }

    // The docker interface and the routed subnet heard nothing.
    QCOMPARE(queriesSeen(lab, u"d"_s), dockerQueries);
    QCOMPARE(queriesSeen(lab, u"r"_s), routedQueries);

    // Our own queries came back to this host, and none of them became a record.
    QStringList ownQueries;
    // The witness was not read during the scan, so its queue still holds what came in. Comparing
    // the whole payload leaves out other datagrams on this port.
    while (witness.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = witness.receiveDatagram();
        if (datagram.data() == "Quarnix Dev?")
            ownQueries.append(datagram.senderAddress().toString());
    }
    ownQueries.sort();
    // One query per scanned interface, each sent from that interface's own address. A repeated
    // broadcast would add a third entry and fail.
    QCOMPARE(ownQueries, (QStringList {u"10.62.1.1"_s, u"10.62.2.1"_s}));
}

// Checks both ends: no record from 10.62.2.x in the list, and no new query in that segment's log.
// The log matters because a query could go out and its answers be dropped.
void tst_ScanLab::unselectedInterfaceGetsNothing()
{
    DM_NETLAB_OR_SKIP(lab);
    const int before = queriesSeen(lab, u"b"_s);
    Client client;
    configure(client, lab);
    const QList<Device_t> devices = client.scan(withSelection(lab, u"ethscan1"_s));
    const QStringList ips = ipsOf(devices);
    QVERIFY(!ips.contains(u"10.62.2.10"_s));
    QVERIFY(!ips.contains(u"10.62.2.50"_s));
    // Shows that the scan did run; otherwise an empty list would pass the two checks above.
    QVERIFY(ips.contains(u"10.62.1.10"_s));
    QCOMPARE(queriesSeen(lab, u"b"_s), before);
}

void tst_ScanLab::zeroAddressGetsNothing()
{
    DM_NETLAB_OR_SKIP(lab);
    int before = 0;
    for (const LabSegment &segment : lab.segments)
        before += queriesSeen(lab, segment.name);
    Client client;
    configure(client, lab);
    const QList<Device_t> devices
        = client.scan({interfaces_t {u"any"_s, u"0.0.0.0"_s, u"0.0.0.0"_s, true},
                       interfaces_t {u"ethscan0"_s, u"10.62.1.1"_s, u"255.255.255.0"_s, false}});
    QVERIFY(devices.isEmpty());
    int after = 0;
    for (const LabSegment &segment : lab.segments)
        after += queriesSeen(lab, segment.name);
    QCOMPARE(after, before);
}

void tst_ScanLab::unicastReachesRoutedSubnet()
{
    DM_NETLAB_OR_SKIP(lab);
    Client client;
    configure(client, lab, labOptions("10.62.3.1", "10.62.3.254"));
    const QList<Device_t> devices = client.scan({});
    QCOMPARE(ipsOf(devices), (QStringList {u"10.62.3.10"_s, u"10.62.3.11"_s}));
    const QMap<QString, Device_t> found = byIp(devices);
    QCOMPARE(found.value(u"10.62.3.10"_s).moduleId, u"FAR1"_s);
    QCOMPARE(found.value(u"10.62.3.11"_s).moduleId, u"FAR2"_s); // a text answer on the unicast path
    QCOMPARE(found.value(u"10.62.3.11"_s).code, u"2100"_s);
}

void tst_ScanLab::broadcastAndUnicastListedOnce()
{
    DM_NETLAB_OR_SKIP(lab);
    Client client;
    configure(client, lab, labOptions("10.62.1.1", "10.62.1.30"));
    const QList<Device_t> devices = client.scan(withSelection(lab, u"ethscan1"_s));
    QStringList instruments;
    for (const Device_t &device : devices) {
        if (!device.code.startsWith(u'4'))
            instruments.append(device.ip);
    }
    instruments.sort();
    QCOMPARE(instruments,
             (QStringList {u"10.62.1.10"_s, u"10.62.1.11"_s, u"10.62.1.12"_s, u"10.62.1.13"_s, u"10.62.1.14"_s,
                           u"10.62.1.20"_s}));
}

void tst_ScanLab::unusableInterfaceIsNamed()
{
    DM_NETLAB_OR_SKIP(lab);
    // An entry whose address this host does not hold (gone since the list was built): the
    // query socket cannot bind it, so nothing is sent there, and the user is told which one.
    QList<interfaces_t> list = withSelection(lab, u"ethscan1"_s);
    // Put first, so that the entries after it show whether the scan goes on past the failed bind.
    list.prepend(interfaces_t {u"ethgone"_s, u"10.62.9.1"_s, u"255.255.255.0"_s, true});
    Client client;
    configure(client, lab);
    QSignalSpy notices(&client, &Client::signalScanNotice);
    const QStringList ips = ipsOf(client.scan(list));
    QVERIFY(ips.contains(u"10.62.1.10"_s));
    QCOMPARE(notices.size(), 1);
    const QString message = notices.first().at(0).toString();
    QVERIFY2(message.contains(u"ethgone (10.62.9.1)"_s) && message.contains(QString::number(lab.ports.discovery)),
             qPrintable(message));
}

QTEST_GUILESS_MAIN(tst_ScanLab)
#include "tst_scan_lab.moc"
