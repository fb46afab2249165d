// The scan engine against hostile hosts, inside the network lab (tests/lab/flood.json): a host
// that answers the bridge query for a thousand MACs and holds every connection silently costs
// one probe; a host that floods a hundred thousand answers with distinct MACs leaves the scan
// bounded in records, and the well-behaved devices beside each are still found.

#include "discovery/Client.h"
#include "support/NetLab.h"
#include "support/TestSupport.h"

#include <QSignalSpy>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

QList<interfaces_t> onlySegment(const NetLab &lab, const QString &segment)
{
    QList<interfaces_t> list = lab.interfaceList();
    for (interfaces_t &entry : list)
        entry.selected = entry.name == lab.interfaceOf(segment)->name;
    return list;
}

// Short probe waits and a wait for answers of `scanTime`.
void configure(Client &client, const NetLab &lab, int scanTime)
{
    client.setPorts({lab.ports.discovery, lab.ports.bridge, lab.ports.command});
    client.setOptions({.scanTime = scanTime, .waitWritten = 500, .waitRead = 300, .waitConnected = 1000});
}

int connectionsTo(const NetLab &lab, const QString &ip)
{
    int count = 0;
    for (const QString &line : lab.simulatorLog())
        count += line.contains(u"tcp "_s + ip + u':') && line.contains(u": connected"_s) ? 1 : 0;
    return count;
}

QStringList noticeTexts(const QSignalSpy &spy)
{
    QStringList texts;
    for (const QList<QVariant> &arguments : spy)
        texts.append(arguments.at(0).toString());
    return texts;
}

} // namespace

class tst_ScanFloodLab : public QObject
{
    Q_OBJECT

private slots:
    void bridgeAnswersForManyMacs();
    void answerFlood();
};

void tst_ScanFloodLab::bridgeAnswersForManyMacs()
{
    DM_NETLAB_OR_SKIP(lab);
    Client client;
    configure(client, lab, 300);
    QSignalSpy notices(&client, &Client::signalScanNotice);
    const int before = connectionsTo(lab, u"10.64.1.50"_s);
    const QList<Device_t> devices = client.scan(onlySegment(lab, u"bf"_s));

    QMap<QString, Device_t> found;
    for (const Device_t &device : devices)
        found.insert(device.ip, device);
    QCOMPARE(found.keys(), (QStringList {u"10.64.1.10"_s, u"10.64.1.50"_s, u"10.64.1.51"_s}));
    QCOMPARE(devices.size(), 3);
    QCOMPARE(found.value(u"10.64.1.50"_s).code, u"4100"_s);
    QCOMPARE(found.value(u"10.64.1.51"_s).serialNumber, u"KT-6001"_s);
    QTRY_COMPARE_WITH_TIMEOUT(connectionsTo(lab, u"10.64.1.50"_s), before + 1, eventWaitMs);
    const QStringList texts = noticeTexts(notices);
    QCOMPARE(texts.size(), 1);
    QVERIFY2(texts.first().startsWith(u"999 bridge answers"_s), qPrintable(texts.first()));
}

void tst_ScanFloodLab::answerFlood()
{
    DM_NETLAB_OR_SKIP(lab);
    Client client;
    // The flood lasts two seconds; the scan hears all of it.
    configure(client, lab, 2500);
    QSignalSpy notices(&client, &Client::signalScanNotice);
    const QList<Device_t> devices = client.scan(onlySegment(lab, u"af"_s));

    QVERIFY(devices.size() <= maxScanRecords);
    const auto calm
        = std::find_if(devices.cbegin(), devices.cend(), [](const Device_t &d) { return d.ip == u"10.64.2.11"_s; });
    QVERIFY(calm != devices.cend());
    QCOMPARE(calm->moduleId, u"CALM"_s);
    QSet<QString> macs;
    for (const Device_t &device : devices)
        macs.insert(device.mac);
    QCOMPARE(macs.size(), devices.size());
    // Whatever got through: the bound was either not reached, or said so.
    const QStringList texts = noticeTexts(notices);
    qInfo("flood: %lld records kept, notices: %s", qlonglong(devices.size()), qPrintable(texts.join(u" | "_s)));
    if (devices.size() == maxScanRecords) {
        QCOMPARE(texts.size(), 1);
        QVERIFY2(texts.first().contains(u"65536"_s), qPrintable(texts.first()));
    } else {
        QVERIFY(texts.isEmpty());
    }

    // The next scan of the well-behaved segment is not held up by what the flood left behind.
    client.clearDevices();
    configure(client, lab, 200);
    QVERIFY(!client.scan(onlySegment(lab, u"bf"_s)).isEmpty());
}

QTEST_GUILESS_MAIN(tst_ScanFloodLab)
#include "tst_scan_flood_lab.moc"
