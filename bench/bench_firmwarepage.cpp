// The window while the firmware queue runs (offscreen, the product's timings): the longest gap
// between two turns of the event loop during a queue of three 32 MiB power-supply uploads, and
// during a 7,000-line beamline update with its 7,000 pauses.

#include "FirmwareTestSupport.h"
#include "WindowHarness.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;

// Measures how long the GUI thread goes without an event-loop turn while the firmware page works
// through a queue. Each data row sets up simulated instruments on loopback, a window connected to
// their ports and a device table with every row ticked. A zero timer then records the time between
// turns from the click on the update button until the window's first message. The gap is only
// reported; the test fails on a wrong message or a timeout.
class bench_FirmwarePage : public QObject
{
    Q_OBJECT

private slots:
    void longestGap_data();
    void longestGap();
};

void bench_FirmwarePage::longestGap_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("devices");
    QTest::addRow("three 32 MiB power-supply uploads") << u"1100"_s << 3;
    QTest::addRow("one 7,000-line beamline image") << u"2100"_s << 1;
}

void bench_FirmwarePage::longestGap()
{
    QFETCH(QString, code);
    QFETCH(int, devices);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const bool beamline = code == u"2100"_s;
    const qint64 imageSize = 32 * 1024 * 1024;
    const QString path = dir.filePath(beamline ? u"image.flash"_s : u"image.updt"_s);
    // The 6,998 lines plus the S0 and S8 lines make 7,000.
    QVERIFY(writeFile(path, beamline ? flashImage(6998, 0x20000) : imageBytes(imageSize)));

    QList<sim::InstrumentConfig> instruments;
    QList<Device_t> found;
    for (int i = 0; i < devices; ++i) {
        // The instruments share one set of ports, so each needs its own address; the table must
        // list the same ones.
        const QHostAddress ip = loopbackAddress(10 + i);
        instruments.append(serviceInstrument(ip, code,
                                             services({{u"expectBytes"_s, beamline ? -1.0 : double(imageSize)},
                                                       {u"keepUploads"_s, false},
                                                       {u"hashUploads"_s, false}})));
        found.append(makeDevice(code, u"DEV-%1"_s.arg(i), ip.toString()));
    }
    sim::SimulatorThread simulator(serviceConfig(instruments));
    DM_START_SIMULATOR(simulator);

    WindowHarness h;
    // The ports go in through the constructor, so the simulator must be running and the seams
    // filled in before the window exists.
    MainWindowSeams seams = h.seams();
    seams.firmwarePorts = portsOf(simulator);
    h.window = std::make_unique<MainWindow>(nullptr, seams);
    h.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
    h.scan(found);
    h.find<QPushButton>("updateBtn")->click();
    for (int row = 0; row < h.table()->rowCount(); ++row)
        qobject_cast<QCheckBox *>(h.table()->cellWidget(row, 0))->setChecked(true);
    h.find<QLineEdit>("lineEditFirmware1")->setText(path);

    // A zero timer runs at every turn of whichever event loop is running.
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    qint64 turns = 0;
    bool running = false;
    QTimer turn;
    turn.setInterval(0);
    // With turns at 3, 4 and 19 ms the gaps are 3, 1 and 15 ms, and `longest` ends at 15.
    connect(&turn, &QTimer::timeout, &turn, [&] {
        if (!running)
            return;
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
        ++turns;
    });
    qint64 totalNs = 0;
    // The first message ends the run. The stretch since the last turn is added here, as no later
    // turn would count it.
    h.onMessage = [&] {
        if (!running)
            return;
        running = false;
        totalNs = clock.nsecsElapsed();
        longest = std::max(longest, totalNs - last);
    };
    turn.start();
    clock.start();
    // Set before the click, so that time spent inside the click handler counts towards the first
    // gap.
    running = true;
    h.find<QPushButton>("updateFwBtn")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!running, 120000);
    turn.stop();

    // An error message stops the clock too, so the texts decide whether the run succeeded: one
    // message for the whole queue.
    QCOMPARE(h.criticals, QStringList());
    QCOMPARE(h.informations, QStringList {u"Firmware Upgrade|Device succesfuly updated!"_s});
    qInfo("%s: %.2f s; longest gap between event-loop turns %.1f ms over %lld turns", QTest::currentDataTag(),
          double(totalNs) / 1e9, double(longest) / 1e6, turns);
}

QTEST_MAIN(bench_FirmwarePage)
#include "bench_firmwarepage.moc"
