// Scans of large simulated segments with the default settings, inside the network lab. Prints its
// figures as "BENCH" lines. Built twice, once per lab file; each test runs in the lab it is for:
// - bench/lab/scan1000.json: 800 instruments and 200 bridges (40 silent) answering within 20 ms,
//   scanned 10 times at the receive buffer a stock kernel grants: devices found per scan, wall
//   time against its floor, the longest stretch without an event-loop turn; and a unicast sweep
//   of 4,094 addresses;
// - bench/lab/burst800.json: 800 instruments answering the broadcast at once, scanned 20 times
//   with no receiver of the engine's signals (the engine reads while it waits), at three receive
//   buffers.

#include "ProcessMemory.h"
#include "discovery/Client.h"
#include "settings/SettingsStore.h"
#include "support/NetLab.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QUdpSocket>
#include <QtTest>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

constexpr int scans = 10;
constexpr int burstScanCount = 20;

// A stock Debian kernel caps a receive buffer request at net.core.rmem_max = 212,992 bytes and
// doubles it for its own bookkeeping. The setting is the whole machine's, not a network
// namespace's: the engine's own limit stands in for it, so each socket gets what it gets there
// while the engine asks for what the product asks for.
constexpr int stockRequest = 212992;

void configureDefaults(Client &client, const NetLab &lab)
{
    client.setPorts({lab.ports.discovery, lab.ports.bridge, lab.ports.command});
    client.setOptions(ScanOptions {});
}

// What the kernel grants an answer socket for a request of `bytes` (0: no request).
int grantedReceiveBuffer(int bytes)
{
    QUdpSocket socket;
    socket.bind(QHostAddress::AnyIPv4, 0);
    if (bytes > 0)
        socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, bytes);
    return socket.socketOption(QAbstractSocket::ReceiveBufferSizeSocketOption).toInt();
}

// Datagrams this network namespace's kernel dropped because a socket's receive buffer was full.
qint64 receiveBufferDrops()
{
    QFile snmp(u"/proc/net/snmp"_s);
    if (!snmp.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = snmp.readAll().split('\n');
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (!lines.at(i).startsWith("Udp:") || !lines.at(i + 1).startsWith("Udp:"))
            continue;
        const QList<QByteArray> names = lines.at(i).simplified().split(' ');
        const QList<QByteArray> values = lines.at(i + 1).simplified().split(' ');
        const qsizetype column = names.indexOf("RcvbufErrors");
        return column > 0 && column < values.size() ? values.at(column).toLongLong() : -1;
    }
    return -1;
}

void report(const QString &line)
{
    std::printf("BENCH %s\n", qPrintable(line));
    std::fflush(stdout);
}

template<typename T> QString minMedianMax(QList<T> values)
{
    std::sort(values.begin(), values.end());
    return u"min %1, median %2, max %3"_s.arg(values.first()).arg(values.at(values.size() / 2)).arg(values.last());
}

QString joined(const QList<int> &values)
{
    QStringList texts;
    for (int value : values)
        texts.append(QString::number(value));
    return texts.join(u' ');
}

// The longest time between two turns of the GUI thread's event loop, as a 1 ms timer sees it.
class GapMeter : public QObject
{
public:
    GapMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] { m_longest = qMax(m_longest, m_clock.restart()); });
    }
    void start()
    {
        m_longest = 0;
        m_clock.start();
        m_timer.start(1);
    }
    qint64 stop()
    {
        m_timer.stop();
        return qMax(m_longest, m_clock.elapsed());
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

// What the window does with the engine's signals: every one lets the event loop turn.
void turnEventLoopOnSignals(Client &client)
{
    QObject::connect(&client, &Client::signalUpdateProgressBar, &client,
                     [](int) { QCoreApplication::processEvents(); });
    QObject::connect(&client, &Client::signalProbeProgress, &client,
                     [](int, int) { QCoreApplication::processEvents(); });
    QObject::connect(&client, &Client::signalScanWaiting, &client, [] { QCoreApplication::processEvents(); });
}

// Probes that hold their pool thread for one read wait: silent peers, and those that answer the
// version but never the serial number.
bool slowProbe(const LabBridge &bridge)
{
    return bridge.peer == u"silent"_s || bridge.peer == u"no-serial"_s;
}

} // namespace

class bench_ScanLab : public QObject
{
    Q_OBJECT

private slots:
    void spreadScans();
    void burstScans_data();
    void burstScans();
    void unicastSweep();
};

void bench_ScanLab::spreadScans()
{
    DM_NETLAB_OR_SKIP(lab);
    if (!lab.segment(u"a"_s))
        QSKIP("for bench/lab/scan1000.json");
    const int instruments = int(lab.instrumentsOn(u"a"_s).size());
    const QList<LabBridge> bridges = lab.bridgesOn(u"a"_s);
    const int expected = instruments + int(bridges.size());
    const int slow = int(std::count_if(bridges.cbegin(), bridges.cend(), slowProbe));

    Client client;
    configureDefaults(client, lab);
    client.setReceiveBufferLimit(stockRequest);
    turnEventLoopOnSignals(client);
    QList<interfaces_t> interfaces = lab.interfaceList();
    for (interfaces_t &entry : interfaces)
        entry.selected = entry.name == lab.interfaceOf(u"a"_s)->name;

    const int floorMs = settingsDefaults::scanTime
        + int(std::ceil(double(slow) / settingsDefaults::nThreads)) * settingsDefaults::waitRead;
    GapMeter gaps;
    QList<int> found;
    QList<qint64> times;
    QList<qint64> longestGaps;
    QElapsedTimer clock;
    const qint64 dropsBefore = receiveBufferDrops();
    for (int i = 0; i < scans; ++i) {
        gaps.start();
        clock.start();
        const QList<Device_t> devices = client.scan(interfaces);
        times.append(clock.elapsed());
        longestGaps.append(gaps.stop());
        found.append(int(devices.size()));
        client.clearDevices();
    }
    const qint64 median = [&] {
        QList<qint64> sorted = times;
        std::sort(sorted.begin(), sorted.end());
        return sorted.at(sorted.size() / 2);
    }();
    report(u"spread scan: %1 instruments + %2 bridges (%3 slow probes) = %4 devices, answers within 20 ms, %5 scans"_s
               .arg(instruments)
               .arg(bridges.size())
               .arg(slow)
               .arg(expected)
               .arg(scans));
    report(u"spread scan: receive buffer limit %1 bytes, granted %2 bytes per socket"_s.arg(stockRequest)
               .arg(grantedReceiveBuffer(stockRequest)));
    report(u"spread scan: devices found per scan: %1; %2 answers dropped by the kernel at a full receive buffer"_s
               .arg(joined(found))
               .arg(receiveBufferDrops() - dropsBefore));
    report(u"spread scan: wall time %1 ms; floor %2 ms (scanTime %3 + ceil(%4/%5) x waitRead %6); median/floor %7"_s
               .arg(minMedianMax(times))
               .arg(floorMs)
               .arg(settingsDefaults::scanTime)
               .arg(slow)
               .arg(settingsDefaults::nThreads)
               .arg(settingsDefaults::waitRead)
               .arg(double(median) / floorMs, 0, 'f', 3));
    report(u"spread scan: longest event-loop gap %1 ms"_s.arg(minMedianMax(longestGaps)));
    report(u"spread scan: peak resident memory %1 KiB"_s.arg(statusKiB("VmHWM:")));
    QCOMPARE(*std::min_element(found.cbegin(), found.cend()), expected);
}

void bench_ScanLab::burstScans_data()
{
    QTest::addColumn<int>("request");
    QTest::addColumn<int>("limit");
    QTest::addRow("stock-equivalent buffer") << defaultReceiveBufferBytes << stockRequest;
    // Asking for no more than a stock kernel grants: one answer socket, as the engine had before
    // it grouped them.
    QTest::addRow("stock-equivalent buffer, one socket") << stockRequest << 0;
    QTest::addRow("system default buffer") << 0 << 0;
    QTest::addRow("product request") << defaultReceiveBufferBytes << 0;
}

void bench_ScanLab::burstScans()
{
    DM_NETLAB_OR_SKIP(lab);
    if (!lab.segment(u"b"_s))
        QSKIP("for bench/lab/burst800.json");
    QFETCH(int, request);
    QFETCH(int, limit);
    const int expected = int(lab.instrumentsOn(u"b"_s).size());
    Client client;
    configureDefaults(client, lab);
    client.setReceiveBufferBytes(request);
    client.setReceiveBufferLimit(limit);
    // Nobody processes events: the engine reads on its own.
    QList<int> found;
    const qint64 dropsBefore = receiveBufferDrops();
    for (int i = 0; i < burstScanCount; ++i) {
        found.append(int(client.scan(lab.interfaceList()).size()));
        client.clearDevices();
    }
    const int perSocket = grantedReceiveBuffer(limit > 0 ? qMin(request, limit) : request);
    QString error;
    QObject owner;
    const qsizetype sockets = bindAnswerGroup(QHostAddress::LocalHost, 0, request, limit, &owner, &error).size();
    report(u"burst, %1 (granted %2 bytes x %7 sockets): %3 instruments at once, found per scan: %4 (%5); %6 "
           "answers dropped by the kernel at a full receive buffer"_s.arg(QString::fromLatin1(QTest::currentDataTag()))
               .arg(perSocket)
               .arg(expected)
               .arg(joined(found))
               .arg(minMedianMax(found))
               .arg(receiveBufferDrops() - dropsBefore)
               .arg(sockets));
}

void bench_ScanLab::unicastSweep()
{
    DM_NETLAB_OR_SKIP(lab);
    if (!lab.segment(u"u"_s))
        QSKIP("for bench/lab/scan1000.json");
    const int present = int(lab.instrumentsOn(u"u"_s).size());
    Client client;
    configureDefaults(client, lab);
    client.setOptions(
        {.sendUnicast = true, .startIp = QHostAddress(u"10.81.0.1"_s), .endIp = QHostAddress(u"10.81.15.255"_s)});
    const auto count = unicastAddressCount(client.options().startIp, client.options().endIp);
    QCOMPARE(count, std::uint64_t(4094));

    // The queries go out between the first progress signal and the first wait step.
    QElapsedTimer clock;
    qint64 sendEnd = -1;
    connect(&client, &Client::signalUpdateProgressBar, &client, [&](int value) {
        if (value == 0)
            clock.start();
        else if (value == 1 && sendEnd < 0)
            sendEnd = clock.elapsed();
    });
    const QList<Device_t> devices = client.scan({});
    const double stepMs = settingsDefaults::scanTime / 80.0;
    report(u"unicast: %1 addresses, sent in about %2 ms (first step at %3 ms, %4 ms of it the step), %5 of %6 "
           "instruments answered"_s.arg(count)
               .arg(double(sendEnd) - stepMs)
               .arg(sendEnd)
               .arg(stepMs)
               .arg(devices.size())
               .arg(present));
    QCOMPARE(int(devices.size()), present);
}

QTEST_GUILESS_MAIN(bench_ScanLab)
#include "bench_scan_lab.moc"
