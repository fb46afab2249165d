// The command line's scan inside the network lab: the real program, the real engine, the
// simulated instruments of the standard lab.

#include "model/DeviceExport.h"
#include "simulator/SimulatorThread.h"
#include "support/CliProcess.h"
#include "support/NetLab.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

CliRun runCli(const QStringList &arguments, const QString &home)
{
    return runCliProgram(QStringLiteral(DM_CLI_PROGRAM), arguments, home, 60000);
}

QStringList addresses(const QList<Device_t> &devices)
{
    QStringList ips;
    for (const Device_t &device : devices)
        ips.append(device.ip);
    ips.sort();
    return ips;
}

} // namespace

class tst_CommandLineLab : public QObject
{
    Q_OBJECT

private slots:
    void scanFormatsAndExitCodes();
    void scanOnLoopback();
    void scanExpectWatchesALab();
};

void tst_CommandLineLab::scanFormatsAndExitCodes()
{
    DM_NETLAB_OR_SKIP(lab);
    QTemporaryDir home;
    const LabInterface *b = lab.interfaceOf(u"b"_s);
    const LabInterface *docker = lab.interfaceOf(u"d"_s);
    QVERIFY(b && docker);

    // One segment: exactly its instruments and bridges.
    const CliRun json = runCli({u"scan"_s, u"--interface"_s, b->name, u"--format"_s, u"json"_s}, home.path());
    QCOMPARE(json.exitCode, 0);
    const DeviceImport found = devicesFromJson(json.rawOut);
    QVERIFY2(found.error.isEmpty(), qPrintable(found.error));
    QStringList expected;
    for (const LabInstrument &instrument : lab.instrumentsOn(u"b"_s))
        expected.append(instrument.ip.toString());
    for (const LabBridge &bridge : lab.bridgesOn(u"b"_s))
        expected.append(bridge.ip.toString());
    expected.sort();
    QCOMPARE(addresses(found.devices), expected);

    // The same scan as CSV reads back to the same devices.
    const CliRun csv = runCli({u"scan"_s, u"--interface"_s, b->name, u"--format"_s, u"csv"_s}, home.path());
    QCOMPARE(csv.exitCode, 0);
    QCOMPARE(addresses(devicesFromCsv(csv.rawOut).devices), expected);

    // The table: one line per device and the header.
    const CliRun table = runCli({u"scan"_s, u"--interface"_s, b->name}, home.path());
    QCOMPARE(table.exitCode, 0);
    QCOMPARE(table.rawOut.count('\n'), expected.size() + 1);

    // An interface that scans skip finds nothing: exit code 1.
    const CliRun none = runCli({u"scan"_s, u"--interface"_s, docker->name}, home.path());
    QCOMPARE(none.exitCode, 1);
    QVERIFY2(none.err.contains(u"0 devices found."_s), qPrintable(none.err));
}

// The export of one scan is the inventory of the next; yesterday's inventory names what changed.
void tst_CommandLineLab::scanExpectWatchesALab()
{
    DM_NETLAB_OR_SKIP(lab);
    QTemporaryDir home;
    const LabInterface *b = lab.interfaceOf(u"b"_s);
    QVERIFY(b);
    const CliRun csv = runCli({u"scan"_s, u"--interface"_s, b->name, u"--format"_s, u"csv"_s}, home.path());
    QCOMPARE(csv.exitCode, 0);
    const QString inventory = home.filePath(u"lab.csv"_s);
    const auto writeInventory = [&inventory](const QByteArray &bytes) {
        QFile file(inventory);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    QVERIFY(writeInventory(csv.rawOut));
    const CliRun same = runCli({u"scan"_s, u"--interface"_s, b->name, u"--expect"_s, inventory}, home.path());
    QCOMPARE(same.exitCode, 0);
    QCOMPARE(same.rawOut, QByteArray());
    QVERIFY2(same.err.contains(u"The scan matches the inventory"_s), qPrintable(same.err));

    QList<Device_t> yesterday = devicesFromCsv(csv.rawOut).devices;
    QVERIFY(yesterday.size() >= 2);
    const QString firmware = yesterday[1].firmware;
    yesterday[1].firmware = u"0.9"_s;
    Device_t gone = yesterday[0];
    gone.mac = u"02:51:0A:77:77:77"_s;
    gone.ip = u"10.61.2.99"_s;
    yesterday.append(gone);
    QVERIFY(writeInventory(devicesToCsv(yesterday, QDateTime())));
    const CliRun changed = runCli({u"scan"_s, u"--interface"_s, b->name, u"--expect"_s, inventory}, home.path());
    QCOMPARE(changed.exitCode, 1);
    const QStringList lines = QString::fromUtf8(changed.rawOut).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.contains(u"02:51:0A:77:77:77 10.61.2.99: missing"_s), qPrintable(lines.join(u'\n')));
    QVERIFY2(lines.contains(u"%1 %2: changed FW 0.9 -> %3"_s.arg(yesterday[1].mac, yesterday[1].ip, firmware)),
             qPrintable(lines.join(u'\n')));
}

// The loopback interface, named, is scanned like any other: its broadcast stays on this host and
// reaches an instrument simulated here, and nothing of the lab's segments.
void tst_CommandLineLab::scanOnLoopback()
{
    DM_NETLAB_OR_SKIP(lab);
    Q_UNUSED(lab) // only its network namespace: a broadcast is sent nowhere else
    sim::InstrumentConfig instrument;
    instrument.ip = QHostAddress(u"127.0.0.5"_s);
    instrument.mac = u"02:51:00:00:7F:05"_s;
    instrument.moduleId = u"LOOP-1"_s;
    sim::SimulatorConfig config;
    config.instruments = {instrument};
    sim::SimulatorThread simulator(config);
    QString error;
    QVERIFY2(simulator.start(&error), qPrintable(error));

    QTemporaryDir home;
    const CliRun json = runCli({u"scan"_s, u"--interface"_s, u"lo"_s, u"--format"_s, u"json"_s}, home.path());
    QVERIFY2(json.exitCode == 0, qPrintable(json.err));
    const DeviceImport found = devicesFromJson(json.rawOut);
    QVERIFY2(found.error.isEmpty(), qPrintable(found.error));
    QCOMPARE(addresses(found.devices), QStringList {u"127.0.0.5"_s});
    QCOMPARE(found.devices.front().mac, instrument.mac);
    QCOMPARE(found.devices.front().moduleId, instrument.moduleId);
}

QTEST_GUILESS_MAIN(tst_CommandLineLab)
#include "tst_commandline_lab.moc"
