// The device table with as many records as a scan keeps (65,536) and with 800: Scan pressed with a
// scan that returns at once, then the table sorted by address and by module by header clicks,
// by address once more in the view's own one-call sort for comparison, filtered to one family
// and the filter removed. For each step: the time until it is done and drawn, and the longest stretch
// without an event-loop turn of the GUI thread; for the fill also the peak resident memory above
// what the window held before. Prints "BENCH" lines.

#include "BenchSupport.h"
#include "ProcessMemory.h"
#include "WindowHarness.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

// With `oneAddress` every record has the same address, as from a host that answers for many MACs.
QList<Device_t> manyDevices(int count, bool oneAddress)
{
    static const char *const codes[] = {"1100", "1200", "1900", "2100", "2200", "3100", "4200", "1400", "5100"};
    QList<Device_t> devices;
    devices.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QString code = QString::fromLatin1(codes[i % 9]);
        // Addresses out of scan order, so that the sort has work to do.
        const int host = oneAddress ? 7 : (i * 7919) % count;
        devices.append(makeDevice(code, u"M-%1"_s.arg(i, 5, 10, QLatin1Char('0')),
                                  u"10.%1.%2.%3"_s.arg(host / 65536).arg(host / 256 % 256).arg(host % 256)));
    }
    return devices;
}

struct Step {
    double doneMs = -1; // until `done` held and a frame of the table was drawn after it
    double longestGapMs = 0; // longest time between two event-loop turns meanwhile
};

// Runs `work` from the event loop and turns the loop until `done` holds and the table's viewport
// has drawn a frame after that, timing the gaps between turns with a zero timer.
Step measure(const std::function<void()> &work, const std::function<bool()> &done, PaintWatch &watch,
             int timeoutMs = 120000)
{
    QEventLoop loop;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    bool started = false;
    bool finished = false;
    int paintsAtDone = -1;
    Step step;
    QTimer turn;
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout, &loop, [&] {
        if (!started)
            return;
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        if (!finished && done()) {
            finished = true;
            paintsAtDone = watch.paints;
            // Work that ends in a later turn may have drawn its last frame before this look.
            if (watch.widget())
                watch.widget()->update();
        }
        if (finished && watch.paints > paintsAtDone) {
            step.doneMs = double(now) / 1e6;
            loop.quit();
        }
        // The benchmark's own looking does not count as a gap.
        last = clock.nsecsElapsed();
    });
    QTimer::singleShot(0, &loop, [&] {
        clock.start();
        started = true;
        work();
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    turn.start();
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    step.longestGapMs = double(longest) / 1e6;
    return step;
}

QString describe(const Step &step)
{
    return u"done and drawn after %1 ms, longest event-loop gap %2 ms"_s.arg(step.doneMs, 0, 'f', 1)
        .arg(step.longestGapMs, 0, 'f', 1);
}

} // namespace

class bench_DeviceTable : public QObject
{
    Q_OBJECT

private slots:
    void bigTable_data();
    void bigTable();
};

void bench_DeviceTable::bigTable_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("oneAddress");
    // The smaller case first: peak memory only grows.
    QTest::addRow("800 devices") << 800 << false;
    QTest::addRow("65,536 devices") << 65536 << false;
    QTest::addRow("65,536 devices, one address") << 65536 << true;
}

void bench_DeviceTable::bigTable()
{
    QFETCH(int, count);
    QFETCH(bool, oneAddress);
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    WindowHarness h;
    h.open().show();
    QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
    h.devices = manyDevices(count, oneAddress);
    QTableWidget *table = h.table();
    auto *scanBtn = h.find<QPushButton>("scanBtn");
    PaintWatch watch(table->viewport());

    const auto filled = [&] { return scanBtn->isEnabled() && table->rowCount() == count; };
    for (int run = 0; run < 2; ++run) {
        QCoreApplication::processEvents();
        const qint64 before = statusKiB("VmRSS:");
        resetPeakMemory();
        const Step fill = measure([&] { scanBtn->click(); }, filled, watch);
        const qint64 peak = statusKiB("VmHWM:");
        QVERIFY(fill.doneMs >= 0);
        report(u"%1, fill %2: %3; resident %4 KiB before, peak %5 KiB above it, %6 KiB above it after"_s.arg(tag)
                   .arg(run + 1)
                   .arg(describe(fill))
                   .arg(before)
                   .arg(peak - before)
                   .arg(statusKiB("VmRSS:") - before));
    }

    // The firmware page shows the selection column.
    h.find<QPushButton>("updateBtn")->click();
    QHeaderView *header = table->horizontalHeader();
    const auto clickHeader = [header](int section) {
        QTest::mouseClick(
            header->viewport(), Qt::LeftButton, {},
            QPoint(header->sectionViewportPosition(section) + header->sectionSize(section) / 2, header->height() / 2));
    };
    // The header shows the new order at once; a large table is in it only once its rows are.
    const auto sortedBy = [&](int section) {
        return [&, section] {
            if (header->sortIndicatorSection() != section || !scanBtn->isEnabled())
                return false;
            const bool ascending = header->sortIndicatorOrder() == Qt::AscendingOrder;
            for (int row = 1; row < table->rowCount(); ++row) {
                const QTableWidgetItem *before = table->item(row - 1, section);
                const QTableWidgetItem *after = table->item(row, section);
                if (ascending ? *after < *before : *before < *after)
                    return false;
            }
            return true;
        };
    };
    const Step byAddress = measure([&] { clickHeader(4); }, sortedBy(4), watch);
    report(u"%1, sort by address: %2"_s.arg(tag, describe(byAddress)));
    report(u"%1, sort by module: %2"_s.arg(tag, describe(measure([&] { clickHeader(3); }, sortedBy(3), watch))));
    // The view's own sort of the same rows in one call, as a header click gave it before.
    const Step oneCall = measure([&] { table->sortItems(4, Qt::AscendingOrder); }, sortedBy(4), watch);
    report(u"%1, sort by address in one call of the view: %2; longest gap sliced / one call %3x"_s
               .arg(tag, describe(oneCall))
               .arg(byAddress.longestGapMs / oneCall.longestGapMs, 0, 'f', 2));
    clickHeader(3);
    QTRY_VERIFY_WITH_TIMEOUT(sortedBy(3)(), 60000);

    auto *combo = h.find<QComboBox>("comboBoxDeviceFilter");
    combo->setCurrentIndex(1);
    const int beamline = count / 9 * 2 + qMin(count % 9, 5) - qMin(count % 9, 3);
    const auto visible = [&](int wanted) {
        return [&, wanted] {
            int shown = 0;
            for (int row = 0; row < table->rowCount(); ++row)
                shown += table->isRowHidden(row) ? 0 : 1;
            return shown == wanted;
        };
    };
    report(u"%1, filter on (beamline): %2"_s.arg(
        tag, describe(measure([&] { h.find<QPushButton>("filterBtn")->click(); }, visible(beamline), watch))));
    report(u"%1, filter off: %2"_s.arg(
        tag, describe(measure([&] { h.find<QPushButton>("filterBtn")->click(); }, visible(count), watch))));
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    bench_DeviceTable bench;
    return QTest::qExec(&bench, argc, argv);
}

#include "bench_devicetable.moc"
