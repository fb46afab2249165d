// The device table filled from a scan result of 250 and 1,000 devices against a plain QTableWidget
// with the same texts, and the window's start-up to its first painted frame (without the logo
// page's fixed wait) against a bare QMainWindow, both in the same run. Prints "BENCH" lines with
// the minimum, median and maximum of several runs.

#include "BenchSupport.h"
#include "WindowHarness.h"
#include "settings/SettingsStore.h"
#include "ui/Theme.h"
#include "ui_DevicePage.h"
#include "ui_MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <utility>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int runs = 15;
// A fresh process starts in 10 to 30 ms and its time varies by a few: more runs for a steady median.
constexpr int startUpRuns = 40;

QList<Device_t> manyDevices(int count)
{
    static const char *const codes[] = {"1100", "1200", "1900", "2100", "2200", "3100", "4200", "1400"};
    static const char *const brands[] = {"", "BELLWARD", "DORVEN", "FASKORE", "HOLMGRAVEN"};
    QList<Device_t> devices;
    devices.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QString code = QString::fromLatin1(codes[i % 8]);
        devices.append(makeDevice(code, u"M-%1"_s.arg(i, 4, 10, QLatin1Char('0')),
                                  u"10.%1.%2.%3"_s.arg(i / 65536).arg(i / 256 % 256).arg(i % 256), QString(),
                                  QString::fromLatin1(brands[i % 5])));
    }
    return devices;
}

// The same texts in a plain table: items only, no widgets, no pictures, no sorting.
void plainFill(const QList<Device_t> &devices, QTableWidget &table)
{
    table.setRowCount(0);
    table.setRowCount(int(devices.size()));
    for (int row = 0; row < devices.size(); ++row) {
        const Device_t &d = devices.at(row);
        table.setItem(row, 0, new QTableWidgetItem);
        table.setItem(row, 1, new QTableWidgetItem);
        table.setItem(row, 2, new QTableWidgetItem(d.group));
        table.setItem(row, 3, new QTableWidgetItem(d.moduleId));
        table.setItem(row, 4, new QTableWidgetItem(d.ip));
        table.setItem(row, 5, new QTableWidgetItem(d.firmware));
    }
}

} // namespace

class bench_MainWindow : public QObject
{
    Q_OBJECT

private slots:
    void fillDeviceTable_data();
    void fillDeviceTable();
    void startUp();
};

void bench_MainWindow::fillDeviceTable_data()
{
    QTest::addColumn<int>("count");
    QTest::addRow("250 devices") << 250;
    QTest::addRow("1000 devices") << 1000;
}

// A scan whose network part returns at once: what remains is emptying and filling the table, then
// drawing it.
void bench_MainWindow::fillDeviceTable()
{
    QFETCH(int, count);
    WindowHarness h;
    h.open().show();
    QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
    h.devices = manyDevices(count);
    auto *scan = h.find<QAbstractButton>("scanBtn");
    PaintWatch watch(h.table()->viewport());

    QTableWidget plain(0, 6);
    plain.resize(h.table()->size());
    plain.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plain));
    PaintWatch plainWatch(plain.viewport());

    QList<double> fill, painted, plainFills, plainPainted;
    for (int run = 0; run < runs; ++run) {
        const TimedWork scanned = timedInEventLoop([scan] { scan->click(); }, watch);
        QVERIFY(scanned.painted >= 0);
        fill.append(scanned.worked);
        painted.append(scanned.painted);
        QCOMPARE(h.table()->rowCount(), count);

        const auto [plainWorked, plainShown] = timedInEventLoop([&] { plainFill(h.devices, plain); }, plainWatch);
        QVERIFY(plainShown >= 0);
        plainFills.append(plainWorked);
        plainPainted.append(plainShown);
    }
    const Figures window = figures(fill);
    const Figures bare = figures(plainFills);
    report(u"fill %1: window %2; to painted %3"_s.arg(QString::fromLatin1(QTest::currentDataTag()), describe(window),
                                                      describe(figures(painted))));
    report(u"fill %1: plain QTableWidget %2; to painted %3"_s.arg(QString::fromLatin1(QTest::currentDataTag()),
                                                                  describe(bare), describe(figures(plainPainted))));
    report(u"fill %1: window / plain (medians) %2x"_s.arg(QString::fromLatin1(QTest::currentDataTag()))
               .arg(window.median / bare.median, 0, 'f', 1));
}

// What a child process of the start-up benchmark shows: each step of the window's start-up that
// can stand alone, so that the difference of two says what the step costs.
struct StartUpMode {
    const char *name;
    const char *what;
};
constexpr StartUpMode startUpModes[] = {
    {"bare", "bare QMainWindow"},
    {"label", "QMainWindow with one label (the fonts)"},
    {"form", "the window's frame and logo page"},
    {"pageform", "the frame, logo page in front, and the device page's form"},
    {"sheet", "both forms and the application style sheet"},
    {"whole", "the window with every page built before the first frame"},
    {"window", "the window"},
    {"again", "the window started again (its settings file there)"},
};

// The form's resources live in the UI library; the window registers them itself.
static void initUiResources()
{
    Q_INIT_RESOURCE(ui);
}

// The UDP sockets of this process: its socket descriptors whose inodes the namespace's UDP table
// lists; -1 when the tables cannot be read.
int udpSocketsOfThisProcess()
{
    QSet<QByteArray> inodes;
    for (const char *table : {"/proc/self/net/udp", "/proc/self/net/udp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            return -1;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
            if (fields.size() > 9)
                inodes.insert(fields.at(9));
        }
    }
    int count = 0;
    const QStringList fds = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System | QDir::NoDotAndDotDot);
    for (const QString &fd : fds) {
        char link[128] = {};
        const QByteArray path = "/proc/self/fd/" + fd.toLatin1();
        if (::readlink(path.constData(), link, sizeof link - 1) <= 0)
            continue;
        const QByteArray target(link);
        if (target.startsWith("socket:[") && inodes.contains(target.mid(8).chopped(1)))
            ++count;
    }
    return count;
}

// Says "painted" on the first turn of the event loop after the watched window's first paint event.
class FirstFrame : public QObject
{
public:
    explicit FirstFrame(QWidget *window) { window->installEventFilter(this); }
    bool drawn = false;
    int udpSockets = -1;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_queued) {
            m_queued = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    udpSockets = udpSocketsOfThisProcess();
                    std::printf("painted\n");
                    std::fflush(stdout);
                    drawn = true;
                },
                Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_queued = false;
};

// A child process of this benchmark: shows one of the start-up modes and prints "painted" once
// its first frame is drawn.
int startUpChild(int argc, char **argv, const QByteArray &mode, const QString &settingsFile)
{
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quarnix"));
    QCoreApplication::setApplicationName(QStringLiteral("DeviceManager"));
    WindowHarness h;
    std::unique_ptr<QMainWindow> plain;
    Ui::MainWindow form;
    Ui::DevicePage pageForm;
    QMainWindow *window = nullptr;
    if (mode == "whole") {
        window = &h.open();
    } else if (mode == "window" || mode == "again") {
        MainWindowSeams seams = h.seams();
        seams.splashMs = 2000; // the product's logo time: the device page follows the first frame
        if (mode == "again")
            seams.settingsFile = settingsFile;
        h.window = std::make_unique<MainWindow>(nullptr, seams);
        window = h.window.get();
    } else {
        plain = std::make_unique<QMainWindow>();
        plain->resize(1280, 720);
        window = plain.get();
        if (mode == "label") {
            plain->setCentralWidget(new QLabel(QStringLiteral("Quarnix Device Manager")));
        } else if (mode == "form" || mode == "pageform" || mode == "sheet") {
            initUiResources();
            form.setupUi(plain.get());
            form.labelHomeLogo->setPixmap(QPixmap(u":/images/resources/images/logo.png"_s));
            if (mode != "form")
                pageForm.setupUi(form.devicePage);
            form.stackedWidget->setCurrentIndex(1);
            if (mode == "sheet")
                qApp->setStyleSheet(readStyleSheet(QString::fromLatin1(appStyleSheetPath)));
        }
    }
    // The frame is on screen once the paint events that draw it are done: the first turn of the
    // event loop after the window's first paint event, before work that the window itself queues
    // from that event.
    FirstFrame frame(window);
    window->show();
    QElapsedTimer guard;
    guard.start();
    while (!frame.drawn && guard.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!frame.drawn)
        return 1;
    // Start-up never scans: by its first frame the process has no UDP socket at all.
    if (frame.udpSockets != 0) {
        std::fprintf(stderr, "start-up opened %d UDP sockets\n", frame.udpSockets);
        return 2;
    }
    return 0;
}

// From the start of a process to the first painted frame of its window, on the platform this runs
// on (offscreen, or xcb on Xvfb in bench_startup_xcb_lab): the window (settings, engine, interface
// list, form, icons, style sheet) against a bare QMainWindow of the same size, and the steps
// between them, each in a fresh process, in turn.
void bench_MainWindow::startUp()
{
    // A start after the first: the settings file is there, with every default filled in.
    QTemporaryDir settingsDir;
    const QString settingsFile = settingsDir.filePath(u"deviceManagerConfig.ini"_s);
    {
        std::unique_ptr<QSettings> settings;
        initSettings(settings, settingsFile);
        settings->sync();
    }
    QList<double> times[std::size(startUpModes)];
    for (int run = 0; run < startUpRuns + 1; ++run) {
        for (std::size_t m = 0; m < std::size(startUpModes); ++m) {
            const char *mode = startUpModes[m].name;
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            QElapsedTimer clock;
            clock.start();
            child.start(QCoreApplication::applicationFilePath(),
                        {u"--startup-child"_s, QString::fromLatin1(mode), settingsFile});
            QByteArray out;
            while (!out.contains("painted") && child.waitForReadyRead(10000))
                out += child.readAllStandardOutput();
            const double ms = double(clock.nsecsElapsed()) / 1e6;
            QVERIFY2(out.contains("painted"), mode);
            QVERIFY(child.waitForFinished(10000));
            QCOMPARE(child.exitCode(), 0);
            if (run == 0) // the first run brings the files into the page cache for all
                continue;
            times[m].append(ms);
        }
    }
    const QString platform = QGuiApplication::platformName();
    const Figures bare = figures(times[0]);
    for (std::size_t m = 0; m < std::size(startUpModes); ++m) {
        const Figures f = figures(times[m]);
        report(u"start-up to first paint (fresh process, %1): %2: %3; / bare (medians) %4x"_s
                   .arg(platform, QString::fromLatin1(startUpModes[m].what), describe(f))
                   .arg(f.median / bare.median, 0, 'f', 2));
    }
}

int main(int argc, char **argv)
{
    if (argc == 4 && qstrcmp(argv[1], "--startup-child") == 0)
        return startUpChild(1, argv, QByteArray(argv[2]), QString::fromLocal8Bit(argv[3]));
    QApplication app(argc, argv);
    bench_MainWindow bench;
    return QTest::qExec(&bench, argc, argv);
}

#include "bench_mainwindow.moc"
