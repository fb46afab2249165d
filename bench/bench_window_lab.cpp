// Press Scan to the filled device table, through the window, in the network lab: 800 instruments
// on one segment, no bridges, the default 200 ms answer wait. Meant to run on a desktop with
// assistive technology on (bench/a11y-session.sh: Xvfb, a D-Bus session with the accessibility
// bus, Qt's AT-SPI bridge forced on). Prints "BENCH" lines: the time from the press to the first
// frame of the filled table, the engine's own scan time within it, and the devices found.

#include "BenchSupport.h"
#include "WindowHarness.h"
#include "settings/SettingsStore.h"
#include "support/NetLab.h"

#include <QAccessible>
#include <QPushButton>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;

namespace {

constexpr int scans = 8;

} // namespace

class bench_WindowLab : public QObject
{
    Q_OBJECT

private slots:
    void pressScanToFilledTable();
};

void bench_WindowLab::pressScanToFilledTable()
{
    DM_NETLAB_OR_SKIP(lab);
    const int expected = int(lab.instrumentsOn(u"a"_s).size());
    QVERIFY(expected >= 800);

    WindowHarness h;
    MainWindowSeams seams = h.seams();
    double scanMs = 0;
    seams.scan = [&](Client &engine, const QList<interfaces_t> &interfaces) {
        engine.setPorts({lab.ports.discovery, lab.ports.bridge, lab.ports.command});
        QElapsedTimer clock;
        clock.start();
        const QList<Device_t> found = engine.scan(interfaces);
        scanMs = double(clock.nsecsElapsed()) / 1e6;
        return found;
    };
    h.window = std::make_unique<MainWindow>(nullptr, seams);
    h.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
    // The bridge connects to the accessibility bus after the event loop has run a while.
    const bool wanted = qEnvironmentVariableIntValue("QT_LINUX_ACCESSIBILITY_ALWAYS_ON") == 1;
    if (wanted)
        QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), 10000);

    auto *scan = h.find<QPushButton>("scanBtn");
    PaintWatch watch(h.table()->viewport());
    QList<double> total, engine, rest;
    QStringList found;
    for (int run = 0; run < scans; ++run) {
        const TimedWork pressed = timedInEventLoop([scan] { scan->click(); }, watch);
        QVERIFY(pressed.painted >= 0);
        total.append(pressed.painted);
        engine.append(scanMs);
        rest.append(pressed.painted - scanMs);
        found.append(QString::number(h.table()->rowCount()));
    }
    report(u"window scan: %1 instruments, no bridges, scan time %2 ms, accessibility %3, platform %4"_s.arg(expected)
               .arg(settingsDefaults::scanTime)
               .arg(QAccessible::isActive() ? u"on"_s : u"off"_s, QGuiApplication::platformName()));
    report(u"window scan: devices in the table per scan: %1"_s.arg(found.join(u' ')));
    report(u"window scan: press to painted table %1"_s.arg(describe(figures(total))));
    report(u"window scan: of which the engine's scan %1"_s.arg(describe(figures(engine))));
    report(u"window scan: the rest (emptying, table fill, first frame) %1"_s.arg(describe(figures(rest))));
    QCOMPARE(h.table()->rowCount(), expected);
}

QTEST_MAIN(bench_WindowLab)
#include "bench_window_lab.moc"
