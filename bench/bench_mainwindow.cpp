// The device table filled from a scan result of 250 and 1,000 devices, and the window's start-up
// to its first shown frame (without the logo page's fixed wait).

#include "WindowHarness.h"

#include <QElapsedTimer>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;

namespace {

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

// A scan whose network part returns at once: what remains is emptying and filling the table.
void bench_MainWindow::fillDeviceTable()
{
    QFETCH(int, count);
    WindowHarness h;
    h.open().show();
    QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
    h.devices = manyDevices(count);
    auto *scan = h.find<QAbstractButton>("scanBtn");
    QBENCHMARK
    {
        scan->click();
    }
    QCOMPARE(h.table()->rowCount(), count);
}

void bench_MainWindow::startUp()
{
    QBENCHMARK
    {
        WindowHarness h;
        h.open().show();
        QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
    }
}

QTEST_MAIN(bench_MainWindow)
#include "bench_mainwindow.moc"
