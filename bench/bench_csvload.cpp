// "Load CSV..." of the multi-device dialog with the largest file it takes, 8 MiB: the file's records
// read on their own (65,536, one per device of the largest scan), and the whole load into a dialog
// of 4,096 devices (the same file size, records padded with a note column), after the dialog's
// first fill with the scan. Each ends once the dialog's table is filled and checked. For each: the time,
// the longest stretch without an event-loop turn of the GUI thread, and the peak resident memory
// above what the process held before. Prints "BENCH" lines.

#include "BenchSupport.h"
#include "ProcessMemory.h"
#include "WindowHarness.h"
#include "netconfig/CsvRows.h"
#include "netconfig/NewNetwSettings.h"
#include "ui/DeviceTableFiles.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype fileBytes = 8 * 1024 * 1024;

QString hexByte(int value)
{
    return u"%1"_s.arg(value & 0xff, 2, 16, QLatin1Char('0')).toUpper();
}

QList<Device_t> scanOf(int count)
{
    QList<Device_t> scan;
    scan.reserve(count);
    for (int i = 0; i < count; ++i) {
        Device_t d = makeDevice(u"1100"_s, u"PS-%1"_s.arg(i, 5, 10, QLatin1Char('0')),
                                u"10.0.%1.%2"_s.arg(i / 254 % 256).arg(i % 254 + 1), u"FPS"_s);
        d.mac = u"02:51:00:"_s + hexByte(i >> 16) + u':' + hexByte(i >> 8) + u':' + hexByte(i);
        d.serialNumber = u"SN-%1"_s.arg(i);
        d.netmask = u"255.0.0.0"_s;
        d.gateway = u"10.0.0.1"_s;
        scan.append(d);
    }
    return scan;
}

// One record per device with a new address, padded to `fileBytes` in all.
QByteArray csvOf(const QList<Device_t> &scan)
{
    QByteArray csv = "GROUP,SN,MAC,IP,NETMASK,GATEWAY,NOTE\r\n";
    const qsizetype perRecord = (fileBytes - csv.size()) / scan.size();
    for (qsizetype i = 0; i < scan.size(); ++i) {
        const Device_t &d = scan.at(i);
        QByteArray record = (QStringList {d.group, d.serialNumber, d.mac,
                                          u"10.1.%1.%2"_s.arg(i / 254 % 256).arg(i % 254 + 1), d.netmask, d.gateway}
                                 .join(u',')
                             + u',')
                                .toLatin1();
        record += QByteArray(qMax<qsizetype>(0, perRecord - record.size() - 2), 'n') + "\r\n";
        csv += record;
    }
    // What is left goes into the last note: a line of blanks would be a record of its own.
    return csv.insert(csv.size() - 2, QByteArray(qMax<qsizetype>(0, fileBytes - csv.size()), 'n'));
}

// Runs `work` and reports its time, the longest stretch without an event-loop turn and the peak
// resident memory above the start.
void measure(const QString &name, const std::function<void()> &work)
{
    const qint64 before = statusKiB("VmRSS:");
    resetPeakMemory();
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    QTimer turn;
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout, &turn, [&] {
        longest = qMax(longest, clock.elapsed() - last);
        last = clock.elapsed();
    });
    clock.start();
    turn.start();
    work();
    const qint64 doneMs = clock.elapsed();
    longest = qMax(longest, doneMs - last);
    const qint64 peak = statusKiB("VmHWM:");
    report(u"%1 file_mib=8.0 done_ms=%2 longest_gap_ms=%3 peak_rss_above_start_mib=%4"_s.arg(name)
               .arg(doneMs)
               .arg(longest)
               .arg(double(peak - before) / 1024, 0, 'f', 1));
}

// Turns the event loop until the dialog's table is filled and checked.
void waitForFill(NewNetwSettings &dialog)
{
    if (!dialog.isFilling())
        return;
    QEventLoop loop;
    QObject::connect(&dialog, &NewNetwSettings::tableFilled, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;

    {
        const QList<Device_t> scan = scanOf(65536);
        QByteArray csv = csvOf(scan);
        qsizetype rows = 0;
        measure(u"csv_records_65536"_s, [&] { rows = networkRowsFromCsv(std::exchange(csv, {}), scan).rows.size(); });
        if (rows != scan.size())
            return 1;
    }

    // A dialog of another size as the first argument.
    const int dialogDevices = argc > 1 ? qBound(1, QByteArray(argv[1]).toInt(), 65536) : 4096;
    const QList<Device_t> scan = scanOf(dialogDevices);
    const QString path = dir.filePath(u"largest.csv"_s);
    QFile file(path);
    const QByteArray csv = csvOf(scan);
    if (!file.open(QIODevice::WriteOnly) || file.write(csv) != csv.size())
        return 1;
    file.close();
    QWidget window;
    MainWindowSeams seams;
    seams.homeFolder = dir.path();
    QStringList boxes;
    seams.critical = seams.warning = seams.information
        = [&boxes](QWidget *, const QString &title, const QString &text) { boxes.append(title + u'|' + text); };
    seams.importFileName = [&path](QWidget *, const QString &, const QString &, const QString &) { return path; };
    DeviceTableFiles files(&window, seams);
    NewNetwSettings dialog;
    QList<QStringList> rows;
    for (const Device_t &d : scan)
        rows.append({d.group, d.serialNumber, d.mac, d.ip, d.netmask, d.gateway});
    measure(u"csv_dialog_fill_%1"_s.arg(dialogDevices), [&] {
        dialog.fillNetworkTable(rows);
        waitForFill(dialog);
    });
    measure(u"csv_dialog_load_%1"_s.arg(dialogDevices), [&] {
        files.loadNetworkCsv(&dialog, scan);
        waitForFill(dialog);
    });
    return dialog.readNetworkTable().size() == scan.size() && boxes.isEmpty() ? 0 : 1;
}
