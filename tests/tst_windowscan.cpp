// What the window does while a scan runs: the controls that must not be used are locked and get
// their own state back, the bar follows the probes, the window keeps processing events, a scan
// asked for meanwhile follows the running one, and what the scan had to say comes in one box.

#include "WindowHarness.h"
#include "netconfig/NewNetwSettings.h"

#include <QAction>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;

namespace {

const char *const lockedButtons[] = {"scanBtn",           "saveConfBtn",        "updateFwBtn", "updateFw2Btn",
                                     "chooseFirmwareBtn", "chooseFirmware2Btn", "dowloadLog"};
const char *const lockedActions[] = {"actionNew_Scan", "actionSettings", "actionSelect_network_interfaces",
                                     "actionAdvanced_network_config", "actionCheck_for_updates"};

QList<Device_t> twoDevices()
{
    return {makeDevice(u"1100"_s, u"PS-01"_s, u"192.168.0.10"_s), makeDevice(u"2100"_s, u"BL-01"_s, u"192.168.0.9"_s)};
}

} // namespace

class tst_WindowScan : public QObject
{
    Q_OBJECT

private slots:
    void controlsLockedDuringScan();
    void barFollowsTheProbes();
    void cancelOffersItselfDuringTheScan();
    void eventsRunWhileTheEngineWaits();
    void scanAskedForDuringAScanFollowsIt();
    void noticesInOneBox();
    void nothingSendsWhileAScanRuns_data();
    void nothingSendsWhileAScanRuns();
};

void tst_WindowScan::controlsLockedDuringScan()
{
    WindowHarness h;
    h.open();
    // Before the scan, one locked control is enabled and one is not: each gets its state back.
    h.find<QPushButton>("saveConfBtn")->setEnabled(true);
    h.find<QPushButton>("updateFw2Btn")->setEnabled(false);
    h.window->findChild<QAction *>(u"actionSettings"_s)->setEnabled(false);

    QStringList enabledDuringScan;
    h.duringScan = [&](Client &) {
        for (const char *name : lockedButtons) {
            if (h.find<QPushButton>(name)->isEnabled())
                enabledDuringScan.append(QString::fromLatin1(name));
        }
        for (const char *name : lockedActions) {
            if (h.window->findChild<QAction *>(QString::fromLatin1(name))->isEnabled())
                enabledDuringScan.append(QString::fromLatin1(name));
        }
        // What a scan cannot disturb stays usable.
        if (!h.find<QPushButton>("infoBtn")->isEnabled())
            enabledDuringScan.append(u"infoBtn locked"_s);
    };
    h.scan(twoDevices());
    QCOMPARE(enabledDuringScan, QStringList());

    QVERIFY(h.find<QPushButton>("scanBtn")->isEnabled());
    QVERIFY(h.window->findChild<QAction *>(u"actionNew_Scan"_s)->isEnabled());
    QVERIFY(h.find<QPushButton>("saveConfBtn")->isEnabled());
    QVERIFY(!h.find<QPushButton>("updateFw2Btn")->isEnabled());
    QVERIFY(!h.window->findChild<QAction *>(u"actionSettings"_s)->isEnabled());
    QVERIFY(h.window->findChild<QAction *>(u"actionAdvanced_network_config"_s)->isEnabled());
}

void tst_WindowScan::barFollowsTheProbes()
{
    WindowHarness h;
    h.open();
    auto *bar = h.find<QProgressBar>("progressBar");
    QList<int> seen;
    h.duringScan = [&](Client &engine) {
        emit engine.signalUpdateProgressBar(0);
        for (int step = 0; step < 80; ++step)
            emit engine.signalUpdateProgressBar(1);
        for (const int finished : {0, 1, 3, 4}) {
            emit engine.signalProbeProgress(finished, 4);
            seen.append(bar->value());
        }
        emit engine.signalUpdateProgressBar(100);
        seen.append(bar->value());
    };
    h.scan(twoDevices());
    QCOMPARE(seen, (QList<int> {80, 84, 94, 99, 100}));
}

void tst_WindowScan::cancelOffersItselfDuringTheScan()
{
    WindowHarness h;
    h.open();
    auto *cancel = h.find<QPushButton>("cancelScanBtn");
    QVERIFY(cancel->isHidden());
    QCOMPARE(cancel->accessibleName(), u"Cancel the scan"_s);
    bool offered = false;
    h.duringScan = [&](Client &) {
        offered = !cancel->isHidden() && cancel->isEnabled() && !h.find<QPushButton>("scanBtn")->isEnabled();
        emit cancel->released();
    };
    h.scan(twoDevices());
    QVERIFY(offered);
    QVERIFY(cancel->isHidden());
    // What the scan found is listed.
    QCOMPARE(h.find<QTableWidget>("tableWidgetDeviceFirstTable")->rowCount(), 2);
}

void tst_WindowScan::eventsRunWhileTheEngineWaits()
{
    // A posted event stands for a repaint: it runs inside the scan on every kind of signal the
    // engine gives while it waits.
    WindowHarness h;
    h.open();
    QStringList handled;
    h.duringScan = [&](Client &engine) {
        const auto expect = [&](const QString &what, const std::function<void()> &emitSignal) {
            bool ran = false;
            QTimer::singleShot(0, h.window.get(), [&ran] { ran = true; });
            emitSignal();
            if (ran)
                handled.append(what);
        };
        expect(u"wait step"_s, [&] { emit engine.signalUpdateProgressBar(1); });
        expect(u"probe"_s, [&] { emit engine.signalProbeProgress(1, 2); });
        expect(u"waiting"_s, [&] { emit engine.signalScanWaiting(); });
    };
    h.scan(twoDevices());
    QCOMPARE(handled, (QStringList {u"wait step"_s, u"probe"_s, u"waiting"_s}));
}

void tst_WindowScan::scanAskedForDuringAScanFollowsIt()
{
    // A scan asked for from inside a scan (a dialog that sent a configuration, say) does not run
    // inside it, and is not lost either.
    WindowHarness h;
    h.open();
    int depth = 0;
    int deepest = 0;
    h.duringScan = [&](Client &) {
        ++depth;
        deepest = qMax(deepest, depth);
        if (h.scans == 1)
            h.window->onScanDevices();
        --depth;
    };
    h.scan(twoDevices());
    QCOMPARE(h.scans, 1);
    QTRY_COMPARE_WITH_TIMEOUT(h.scans, 2, eventWaitMs);
    QCOMPARE(deepest, 1);
    QCOMPARE(h.table()->rowCount(), 2);
    QVERIFY(h.find<QPushButton>("scanBtn")->isEnabled());
}

void tst_WindowScan::noticesInOneBox()
{
    WindowHarness h;
    h.open();
    h.duringScan = [&](Client &engine) {
        emit engine.signalScanNotice(u"Interface eth1 was not scanned."_s);
        emit engine.signalScanNotice(u"20 bridges were left unprobed."_s);
    };
    h.scan(twoDevices());
    QCOMPARE(h.warnings, QStringList {u"Scan|Interface eth1 was not scanned.\n\n20 bridges were left unprobed."_s});
}

// A device is selected, and a second scan runs: while the engine waits, and while the table of a
// scan too large for one slice is filled, the selection change does not enable Save, and every
// control that sends refuses with one box and sends nothing.
void tst_WindowScan::nothingSendsWhileAScanRuns_data()
{
    QTest::addColumn<bool>("duringFill");
    QTest::addColumn<QString>("control");
    for (const bool fill : {false, true}) {
        const char *phase = fill ? "table fill" : "engine waits";
        for (const char *control : {"saveConfBtn", "updateFwBtn", "applyBtn"})
            QTest::addRow("%s, %s", phase, control) << fill << QString::fromLatin1(control);
    }
}

void tst_WindowScan::nothingSendsWhileAScanRuns()
{
    QFETCH(bool, duringFill);
    QFETCH(QString, control);
    WindowHarness h;
    h.systemInterfaces = {{u"lab0"_s, QHostAddress(u"192.168.0.1"_s), QHostAddress(u"255.255.255.0"_s)}};
    MainWindowSeams seams = h.seams();
    seams.fillSliceRows = 1;
    seams.fillSliceMs = 0;
    h.window = std::make_unique<MainWindow>(nullptr, seams);
    QList<Device_t> devices;
    for (int i = 0; i < 6; ++i) {
        devices.append(makeDevice(u"1100"_s, u"PS-%1"_s.arg(i + 10), u"192.168.0.%1"_s.arg(i + 10)));
        devices.last().netmask = u"255.255.255.0"_s;
        devices.last().gateway = u"192.168.0.1"_s;
    }
    h.scan(devices);
    QTRY_COMPARE_WITH_TIMEOUT(h.table()->rowCount(), 6, eventWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(h.find<QPushButton>("scanBtn")->isEnabled(), eventWaitMs);
    h.find<QPushButton>("configBtn")->click();
    h.selectDevice(0);
    h.find<QTableWidget>("tableDeviceConfig")->item(0, 1)->setText(u"192.168.0.99"_s);
    h.find<QLineEdit>("lineEditFirmware1")->setText(u"/tmp/image.updt"_s);
    h.window->findChild<QAction *>(u"actionAdvanced_network_config"_s)->trigger();
    auto *dialog = h.window->findChildren<NewNetwSettings *>().value(0);
    QVERIFY(dialog);
    dialog->findChild<QTableWidget *>(u"tableNetwSet"_s)->item(0, 3)->setText(u"192.168.0.98"_s);
    auto *button = control == u"applyBtn"_s ? dialog->findChild<QPushButton *>(control)
                                            : h.find<QPushButton>(qPrintable(control));
    QVERIFY(button);

    bool pressed = false;
    bool enabledWhilePressed = true;
    const auto press = [&] {
        pressed = true;
        enabledWhilePressed = control == u"applyBtn"_s ? false : button->isEnabled();
        emit button->released();
    };
    h.criticals.clear();
    if (duringFill) {
        h.duringScan = [&](Client &) {
            QTimer::singleShot(0, h.window.get(), [&] {
                QVERIFY(h.table()->rowCount() < 6);
                press();
            });
        };
    } else {
        h.duringScan = [&](Client &engine) {
            QTimer::singleShot(0, h.window.get(), press);
            emit engine.signalScanWaiting();
        };
    }
    h.find<QAbstractButton>("scanBtn")->click();
    QTRY_VERIFY_WITH_TIMEOUT(pressed, eventWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(h.find<QPushButton>("scanBtn")->isEnabled(), eventWaitMs);

    QVERIFY(!enabledWhilePressed);
    QVERIFY(h.transport->datagrams.isEmpty());
    QCOMPARE(h.scans, 2);
    QCOMPARE(h.criticals.size(), 1);
    QVERIFY2(h.criticals.constFirst().contains(u"|A scan is running."_s), qPrintable(h.criticals.constFirst()));
    QVERIFY(h.informations.isEmpty());
    // Given back once the table is in.
    QCOMPARE(h.find<QPushButton>("saveConfBtn")->isEnabled(), true);
}

QTEST_MAIN(tst_WindowScan)
#include "tst_windowscan.moc"
