// Scans of a large simulated lab with the default settings: how many devices each scan finds,
// how long it takes against its floor, peak memory, and a unicast sweep of 4,094 addresses.
// Runs inside the network lab (bench/lab/scan250.json); prints its figures as "BENCH" lines.

#include "discovery/Client.h"
#include "settings/SettingsStore.h"
#include "support/NetLab.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

constexpr int scans = 20;

void configureDefaults(Client &client, const NetLab &lab)
{
    client.setPorts({lab.ports.discovery, lab.ports.bridge, lab.ports.command});
    client.setScanTime(settingsDefaults::scanTime);
    client.setNThreads(settingsDefaults::nThreads);
    client.setWaitWritten(settingsDefaults::waitWritten);
    client.setWaitRead(settingsDefaults::waitRead);
    client.setWaitConnected(settingsDefaults::waitConnected);
}

qint64 peakResidentKiB()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

void report(const QString &line)
{
    std::printf("BENCH %s\n", qPrintable(line));
    std::fflush(stdout);
}

} // namespace

class bench_ScanLab : public QObject
{
    Q_OBJECT

private slots:
    void repeatedScans_data();
    void repeatedScans();
    void unicastSweep();
};

void bench_ScanLab::repeatedScans_data()
{
    QTest::addColumn<int>("receiveBuffer");
    QTest::addRow("product receive buffer") << defaultReceiveBufferBytes;
    QTest::addRow("system default receive buffer") << 0;
}

void bench_ScanLab::repeatedScans()
{
    DM_NETLAB_OR_SKIP(lab);
    QFETCH(int, receiveBuffer);
    const int instruments = int(lab.instrumentsOn(u"a"_s).size());
    const int bridges = int(lab.bridgesOn(u"a"_s).size());
    const int expected = instruments + bridges;
    QVERIFY(instruments >= 200 && bridges >= 50);

    Client client;
    configureDefaults(client, lab);
    client.setReceiveBufferBytes(receiveBuffer);
    QElapsedTimer clock;
    connect(&client, &Client::signalUpdateProgressBar, &client, [](int) { QCoreApplication::processEvents(); });

    // The slowest probe is a silent bridge: it holds its pool thread for one read wait.
    const int slowestProbe = settingsDefaults::waitRead;
    const int floorMs
        = settingsDefaults::scanTime + int(std::ceil(double(bridges) / settingsDefaults::nThreads)) * slowestProbe;

    QList<int> found;
    QList<qint64> times;
    for (int i = 0; i < scans; ++i) {
        clock.start();
        const QList<Device_t> devices = client.scan(lab.interfaceList());
        times.append(clock.elapsed());
        found.append(int(devices.size()));
        client.clearDevices();
    }
    std::sort(times.begin(), times.end());
    const int worst = *std::min_element(found.cbegin(), found.cend());
    report(u"scan with %1:"_s.arg(QString::fromLatin1(QTest::currentDataTag())));
    report(u"scan: %1 instruments + %2 bridges (%3 silent) = %4 devices, %5 scans"_s.arg(instruments)
               .arg(bridges)
               .arg(std::count_if(lab.bridges.cbegin(), lab.bridges.cend(),
                                  [](const LabBridge &b) { return b.peer == u"silent"_s; }))
               .arg(expected)
               .arg(scans));
    QStringList perScan;
    for (int n : std::as_const(found))
        perScan.append(QString::number(n));
    report(u"scan: devices found per scan: %1"_s.arg(perScan.join(u' ')));
    report(u"scan: wall time min %1 ms, median %2 ms, max %3 ms; floor %4 ms (scanTime %5 + ceil(%6/%7) x %8)"_s
               .arg(times.first())
               .arg(times.at(times.size() / 2))
               .arg(times.last())
               .arg(floorMs)
               .arg(settingsDefaults::scanTime)
               .arg(bridges)
               .arg(settingsDefaults::nThreads)
               .arg(slowestProbe));
    report(u"scan: peak resident memory %1 KiB"_s.arg(peakResidentKiB()));
    // The system's default buffer is measured for comparison only.
    if (receiveBuffer > 0)
        QCOMPARE(worst, expected);
}

void bench_ScanLab::unicastSweep()
{
    DM_NETLAB_OR_SKIP(lab);
    const int present = int(lab.instrumentsOn(u"u"_s).size());
    Client client;
    configureDefaults(client, lab);
    client.setSendUnicast(true);
    client.setStartIp(QHostAddress(u"10.81.0.1"_s));
    client.setEndIp(QHostAddress(u"10.81.15.255"_s));
    const auto count = unicastAddressCount(client.getStartIp(), client.getEndIp());
    QCOMPARE(count, std::uint64_t(4094));

    // The queries go out between the first progress signal and the first wait step.
    QElapsedTimer clock;
    qint64 sendEnd = -1;
    connect(&client, &Client::signalUpdateProgressBar, &client, [&](int value) {
        if (value == 0)
            clock.start();
        else if (value == 1 && sendEnd < 0)
            sendEnd = clock.elapsed();
        QCoreApplication::processEvents();
    });
    const QList<Device_t> devices = client.scan({});
    const int stepMs = settingsDefaults::scanTime / 80;
    report(u"unicast: %1 addresses, sent in %2 ms (first step %3 ms less its %4 ms sleep), %5 of %6 instruments "
           "answered"_s.arg(count)
               .arg(sendEnd - stepMs)
               .arg(sendEnd)
               .arg(stepMs)
               .arg(devices.size())
               .arg(present));
    QCOMPARE(int(devices.size()), present);
}

QTEST_GUILESS_MAIN(bench_ScanLab)
#include "bench_scan_lab.moc"
