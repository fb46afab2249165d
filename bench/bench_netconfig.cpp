// The multi-device dialog with 1,000 devices: how long the dialog takes to fill, and how long the
// window goes without turning its event loop while the 1,000 rows are sent on two interfaces with
// the product's 5 ms spacings (goal for both: under 100 ms). The datagrams are real UDP on the
// loopback network: the interfaces are two 127.x addresses and every destination is a loopback
// receiver, so nothing leaves the machine.

#include "WindowHarness.h"
#include "netconfig/NewNetwSettings.h"

#include <QAction>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QUdpSocket>
#include <QtTest/QTest>

#include <algorithm>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int deviceCount = 1000;

QHostAddress loopback(int host)
{
    const int pid = int(::getpid());
    return QHostAddress(u"127.%1.%2.%3"_s.arg(20 + pid % 200).arg((pid / 200) % 250).arg(host));
}

QList<Device_t> manyDevices()
{
    QList<Device_t> devices;
    devices.reserve(deviceCount);
    for (int i = 0; i < deviceCount; ++i) {
        Device_t d = makeDevice(i % 2 ? u"1100"_s : u"2100"_s, u"M-%1"_s.arg(i, 4, 10, QLatin1Char('0')),
                                u"10.0.%1.%2"_s.arg(i / 250).arg(i % 250 + 1));
        d.serialNumber = u"SN-%1"_s.arg(i);
        d.mac = u"02:51:00:00:%1:%2"_s.arg(i / 256, 2, 16, QLatin1Char('0')).arg(i % 256, 2, 16, QLatin1Char('0'));
        d.netmask = u"255.0.0.0"_s;
        d.gateway = u"10.0.0.254"_s;
        devices.append(d);
    }
    return devices;
}

QList<QStringList> rowsOf(const QList<Device_t> &devices)
{
    QList<QStringList> rows;
    for (const Device_t &d : devices)
        rows.append({d.group, d.serialNumber, d.mac, d.ip, d.netmask, d.gateway});
    return rows;
}

QString summary(QList<qint64> values)
{
    std::sort(values.begin(), values.end());
    return u"min %1, median %2, max %3"_s.arg(values.first()).arg(values.at(values.size() / 2)).arg(values.last());
}

} // namespace

class bench_NetConfig : public QObject
{
    Q_OBJECT

private slots:
    void fillDialog();
    void longestGapWhileSending();
};

void bench_NetConfig::fillDialog()
{
    const QList<QStringList> rows = rowsOf(manyDevices());
    QList<qint64> fills;
    for (int run = 0; run < 20; ++run) {
        NewNetwSettings dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QElapsedTimer clock;
        clock.start();
        dialog.fillNetworkTable(rows);
        fills.append(clock.nsecsElapsed() / 1000);
        QCOMPARE(dialog.readNetworkTable().size(), deviceCount);
    }
    qInfo("fill of %d rows (us): %s", deviceCount, qPrintable(summary(fills)));

    // The whole menu command: rows from the device list, the dialog built, filled and shown.
    WindowHarness h;
    h.open().show();
    h.scan(manyDevices());
    auto *action = h.window->findChild<QAction *>(u"actionAdvanced_network_config"_s);
    QList<qint64> opens;
    for (int run = 0; run < 10; ++run) {
        QElapsedTimer clock;
        clock.start();
        action->trigger();
        opens.append(clock.nsecsElapsed() / 1000);
    }
    qInfo("menu command to shown dialog with %d rows (us): %s", deviceCount, qPrintable(summary(opens)));
}

void bench_NetConfig::longestGapWhileSending()
{
    // Receivers for every destination, so that the loopback datagrams are taken off the wire.
    QUdpSocket deviceReceiver;
    QVERIFY(deviceReceiver.bind(loopback(250), 0));
    QUdpSocket bridgeReceiver;
    QVERIFY(bridgeReceiver.bind(loopback(250), 0));
    qint64 received = 0;
    for (QUdpSocket *socket : {&deviceReceiver, &bridgeReceiver}) {
        connect(socket, &QUdpSocket::readyRead, socket, [socket, &received] {
            while (socket->hasPendingDatagrams()) {
                socket->receiveDatagram();
                ++received;
            }
        });
    }

    WindowHarness h;
    h.systemInterfaces = QList<SystemAddressEntry> {
        {u"lo"_s, loopback(3), QHostAddress(u"255.0.0.0"_s)},
        {u"lo"_s, loopback(4), QHostAddress(u"255.0.0.0"_s)},
    };
    MainWindowSeams seams = h.seams();
    seams.configurationTransport = nullptr; // the product's UDP sockets and pauses
    seams.configurationTargets.devicePort = deviceReceiver.localPort();
    seams.configurationTargets.bridgePort = bridgeReceiver.localPort();
    seams.configurationTargets.broadcast = loopback(250);
    seams.configurationTargets.rowsDestination = loopback(250);
    h.window = std::make_unique<MainWindow>(nullptr, seams);
    h.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
    h.scan(manyDevices());
    h.window->findChild<QAction *>(u"actionAdvanced_network_config"_s)->trigger();
    NewNetwSettings *dialog = h.window->findChildren<NewNetwSettings *>().constLast();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    auto *bar = dialog->findChild<QProgressBar *>(u"progressBarSend"_s);

    // A zero timer runs at every turn of whichever event loop is running.
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    qint64 turns = 0;
    bool sending = false;
    int barChanges = 0;
    connect(bar, &QProgressBar::valueChanged, bar, [&barChanges] { ++barChanges; });
    QTimer turn;
    turn.setInterval(0);
    connect(&turn, &QTimer::timeout, &turn, [&] {
        if (!sending)
            return;
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
        ++turns;
    });
    qint64 sendingNs = 0;
    h.onMessage = [&] {
        if (!sending)
            return;
        sending = false;
        sendingNs = clock.nsecsElapsed();
        longest = std::max(longest, sendingNs - last);
    };
    turn.start();
    clock.start();
    sending = true;
    emit dialog->findChild<QPushButton *>(u"applyBtn"_s)->released();
    turn.stop();

    QVERIFY2(h.criticals.isEmpty(), qPrintable(h.criticals.join(u'\n')));
    QCOMPARE(h.informations, QStringList {u"Upload csv-file|upload completed!"_s});
    qInfo("sent %d rows on 2 interfaces in %.2f s; longest gap between event-loop turns %.1f ms over %lld turns; "
          "progress bar updated %d times",
          deviceCount, double(sendingNs) / 1e9, double(longest) / 1e6, turns, barChanges);
    QTRY_COMPARE_WITH_TIMEOUT(received, qint64(deviceCount * 5), 5000);
}

QTEST_MAIN(bench_NetConfig)
#include "bench_netconfig.moc"
