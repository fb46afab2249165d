// The window's scan against hostile hosts, inside the network lab (tests/lab/flood.json): a host
// that answers the bridge query for 1,000 MACs and holds every connection silently, and a host
// that floods 100,000 device answers with distinct MACs. Scan through the window's Scan button:
// time of the engine's scan and of the whole command, records kept, the longest stretch without
// an event-loop turn during the scan and during the table fill, peak memory, and how the filled
// table answers (a sort by address, a jump to its last row). Prints "BENCH" lines.

#include "ProcessMemory.h"
#include "WindowHarness.h"
#include "support/NetLab.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

void report(const QString &line)
{
    std::printf("BENCH %s\n", qPrintable(line));
    std::fflush(stdout);
}

// The longest time between two turns of the GUI thread's event loop, as a 1 ms timer sees it,
// kept separately for the engine's scan and for what the window does after it.
class GapMeter : public QObject
{
public:
    GapMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
    }
    void start()
    {
        m_scan = m_after = 0;
        m_inScan = true;
        m_clock.start();
        m_timer.start(1);
    }
    void scanEnded()
    {
        tick();
        m_inScan = false;
    }
    void stop()
    {
        tick();
        m_timer.stop();
    }
    qint64 scan() const { return m_scan; }
    qint64 after() const { return m_after; }

private:
    void tick()
    {
        qint64 &longest = m_inScan ? m_scan : m_after;
        longest = qMax(longest, m_clock.restart());
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_scan = 0;
    qint64 m_after = 0;
    bool m_inScan = false;
};

} // namespace

class bench_ScanFloodLab : public QObject
{
    Q_OBJECT

private slots:
    void floods_data();
    void floods();
};

void bench_ScanFloodLab::floods_data()
{
    QTest::addColumn<QString>("segment");
    QTest::addColumn<int>("scanTime");
    // The smaller case first: peak memory only grows.
    QTest::addRow("1,000 bridge MACs from one host, silent TCP peer") << u"bf"_s << 200;
    QTest::addRow("100,000 distinct answers from one host in 2 s") << u"af"_s << 2500;
}

void bench_ScanFloodLab::floods()
{
    DM_NETLAB_OR_SKIP(lab);
    QFETCH(QString, segment);
    QFETCH(int, scanTime);
    const QString interface = lab.interfaceOf(segment)->name;

    WindowHarness h;
    MainWindowSeams seams = h.seams();
    GapMeter gaps;
    qint64 scanMs = 0;
    qsizetype kept = 0;
    qint64 afterScan = 0;
    // The real engine on the one segment, with the window's own settings otherwise.
    seams.scan = [&](Client &engine, const QList<interfaces_t> &interfaces) {
        QList<interfaces_t> list = interfaces;
        for (interfaces_t &entry : list)
            entry.selected = entry.name == interface;
        ScanOptions options = engine.options();
        options.scanTime = scanTime;
        engine.setOptions(options);
        QElapsedTimer clock;
        clock.start();
        const QList<Device_t> devices = engine.scan(list);
        scanMs = clock.elapsed();
        kept = devices.size();
        afterScan = statusKiB("VmRSS:");
        gaps.scanEnded();
        return devices;
    };
    h.window = std::make_unique<MainWindow>(nullptr, seams);
    h.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));

    const qint64 before = statusKiB("VmRSS:");
    QElapsedTimer command;
    gaps.start();
    command.start();
    auto *scanBtn = h.find<QPushButton>("scanBtn");
    scanBtn->click();
    // A large table is filled in slices after the click has returned; the scan ends with the last.
    QTRY_VERIFY_WITH_TIMEOUT(scanBtn->isEnabled(), 60000);
    const qint64 commandMs = command.elapsed();
    gaps.stop();

    QTableWidget *table = h.table();
    QElapsedTimer clock;
    clock.start();
    table->sortItems(4, Qt::AscendingOrder);
    const qint64 sortMs = clock.restart();
    table->scrollToBottom();
    table->setCurrentCell(table->rowCount() - 1, 3);
    QCoreApplication::processEvents();
    const qint64 lastRowMs = clock.elapsed();

    report(u"flood, %1:"_s.arg(QString::fromLatin1(QTest::currentDataTag())));
    report(u"  engine scan %1 ms (scan time %2 ms), %3 records kept; Scan to filled table %4 ms, %5 rows"_s.arg(scanMs)
               .arg(scanTime)
               .arg(kept)
               .arg(commandMs)
               .arg(table->rowCount()));
    report(u"  longest event-loop gap: %1 ms during the engine's scan, %2 ms after it (table fill)"_s.arg(gaps.scan())
               .arg(gaps.after()));
    report(u"  resident memory %1 KiB before the scan, %2 KiB after the engine's scan, %3 KiB with the table "
           "filled, peak %4 KiB"_s.arg(before)
               .arg(afterScan)
               .arg(statusKiB("VmRSS:"))
               .arg(statusKiB("VmHWM:")));
    report(
        u"  filled table: sort by address %1 ms, jump to and select the last row %2 ms"_s.arg(sortMs).arg(lastRowMs));
    report(u"  notice: %1"_s.arg(h.warnings.join(u" | "_s)));
    QCOMPARE(table->rowCount(), int(kept));
}

QTEST_MAIN(bench_ScanFloodLab)
#include "bench_scan_flood_lab.moc"
