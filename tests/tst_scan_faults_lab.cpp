// The scan engine against misbehaving peers, inside the network lab (tests/lab/faults.json):
// copies, late and dropped answers, answers with a wrong prefix, broken JSON, truncated and
// oversized datagrams; bridges that stay silent, stream without an end, answer half or wrongly,
// refuse the connection, answer late, twice or with a truncated datagram. Nothing crashes or
// hangs, and every record is what the answers make of it. The suite also runs this under the
// address and undefined-behaviour sanitizers.

#include "discovery/Client.h"
#include "support/NetLab.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

constexpr int scanTimeMs = 400;
constexpr int waitReadMs = 500;

void configure(Client &client, const NetLab &lab)
{
    client.setPorts({lab.ports.discovery, lab.ports.bridge, lab.ports.command});
    client.setOptions({.scanTime = scanTimeMs, .waitWritten = 500, .waitRead = waitReadMs, .waitConnected = 1000});
}

QMap<QString, Device_t> byModule(const QList<Device_t> &devices)
{
    QMap<QString, Device_t> map;
    for (const Device_t &device : devices)
        map.insert(device.code.startsWith(u'4') ? device.ip : device.moduleId, device);
    return map;
}

} // namespace

class tst_ScanFaultsLab : public QObject
{
    Q_OBJECT

private slots:
    void faultyPeers();
};

void tst_ScanFaultsLab::faultyPeers()
{
    DM_NETLAB_OR_SKIP(lab);
    Client client;
    configure(client, lab);
    QSignalSpy notices(&client, &Client::signalScanNotice);

    for (int round = 1; round <= 2; ++round) {
        QElapsedTimer clock;
        clock.start();
        const QList<Device_t> devices = client.scan(lab.interfaceList());
        const qint64 elapsed = clock.elapsed();
        client.clearDevices();
        const QMap<QString, Device_t> found = byModule(devices);

        // One record per MAC.
        QSet<QString> macs;
        for (const Device_t &device : devices)
            macs.insert(device.mac);
        QCOMPARE(macs.size(), devices.size());

        // Instruments: three copies are one, a late answer within the scan time counts, the
        // one that never answers is absent and the one that drops every second query answers
        // the first scan only.
        QVERIFY(found.contains(u"OK1"_s));
        QCOMPARE(found.value(u"DUP"_s).serialNumber, u"21Y45W0011"_s);
        QCOMPARE(found.value(u"LATE"_s).code, u"1200"_s);
        QVERIFY(!found.contains(u"GONE"_s));
        QCOMPARE(found.contains(u"ODD"_s), round == 1);
        // A wrong prefix, broken JSON and a text that runs past 2048 bytes are no answers.
        QVERIFY(!found.contains(u"PFX"_s));
        QVERIFY(!found.contains(u"JSON"_s));
        QVERIFY(!found.contains(u"BIG"_s));
        for (const Device_t &device : devices)
            QVERIFY2(device.ip != u"10.63.1.15"_s && device.ip != u"10.63.1.16"_s && device.ip != u"10.63.1.18"_s,
                     qPrintable(describe(device)));
        // A binary answer cut after 20 bytes still names its MAC; the rest reads as zeros.
        const auto truncated = std::find_if(devices.cbegin(), devices.cend(),
                                            [](const Device_t &d) { return d.mac == u"02:51:0A:3F:01:11"_s; });
        QVERIFY(truncated != devices.cend());
        QCOMPARE(truncated->ip, u"0.0.0.0"_s);

        // Bridges: what sits behind each decides its record.
        QCOMPARE(found.value(u"10.63.1.50"_s).serialNumber, u"KT-5000"_s);
        for (const char *quiet : {"10.63.1.51", "10.63.1.52", "10.63.1.55", "10.63.1.56"}) {
            const Device_t bridge = found.value(QString::fromLatin1(quiet));
            QCOMPARE(bridge.code, u"4100"_s);
            QVERIFY2(bridge.group.isEmpty(), quiet);
            QCOMPARE(bridge.dhcp, u"NA"_s);
        }
        QCOMPARE(found.value(u"10.63.1.53"_s).code, u"4200"_s);
        QCOMPARE(found.value(u"10.63.1.53"_s).serialNumber, QString());
        QCOMPARE(found.value(u"10.63.1.54"_s).code, u"4100"_s);
        QCOMPARE(found.value(u"10.63.1.54"_s).group, u"Serial Bridge"_s);
        QCOMPARE(found.value(u"10.63.1.57"_s).serialNumber, u"KT-5007"_s);
        QCOMPARE(found.value(u"10.63.1.58"_s).serialNumber, u"KT-5008"_s);
        QVERIFY(!found.contains(u"10.63.1.59"_s)); // 29 bytes are no bridge answer

        QCOMPARE(devices.size(), qsizetype(round == 1 ? 14 : 13));
        // The streaming and the silent peer are bounded: all probes run at once, and the slowest
        // is the stream, held for two read waits. (A generous margin: this catches a probe
        // without a bound, not a slow machine.)
        QVERIFY2(elapsed < scanTimeMs + 2 * waitReadMs + eventWaitMs, qPrintable(QString::number(elapsed)));
    }
    QCOMPARE(notices.size(), 0);
}

QTEST_GUILESS_MAIN(tst_ScanFaultsLab)
#include "tst_scan_faults_lab.moc"
