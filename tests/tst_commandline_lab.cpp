// The command line's scan inside the network lab: the real program, the real engine, the
// simulated instruments of the standard lab.

#include "model/DeviceExport.h"
#include "support/NetLab.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

struct Run {
    int exitCode = -1;
    QByteArray out;
    QString err;
};

Run runCli(const QStringList &arguments, const QString &home)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A settings file of the test's own.
    environment.insert(u"HOME"_s, home);
    environment.insert(u"XDG_CONFIG_HOME"_s, home + u"/.config"_s);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(DM_CLI_PROGRAM), arguments);
    Run run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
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
};

void tst_CommandLineLab::scanFormatsAndExitCodes()
{
    DM_NETLAB_OR_SKIP(lab);
    QTemporaryDir home;
    const LabInterface *b = lab.interfaceOf(u"b"_s);
    const LabInterface *docker = lab.interfaceOf(u"d"_s);
    QVERIFY(b && docker);

    // One segment: exactly its instruments and bridges.
    const Run json = runCli({u"scan"_s, u"--interface"_s, b->name, u"--format"_s, u"json"_s}, home.path());
    QCOMPARE(json.exitCode, 0);
    const DeviceImport found = devicesFromJson(json.out);
    QVERIFY2(found.error.isEmpty(), qPrintable(found.error));
    QStringList expected;
    for (const LabInstrument &instrument : lab.instrumentsOn(u"b"_s))
        expected.append(instrument.ip.toString());
    for (const LabBridge &bridge : lab.bridgesOn(u"b"_s))
        expected.append(bridge.ip.toString());
    expected.sort();
    QCOMPARE(addresses(found.devices), expected);

    // The same scan as CSV reads back to the same devices.
    const Run csv = runCli({u"scan"_s, u"--interface"_s, b->name, u"--format"_s, u"csv"_s}, home.path());
    QCOMPARE(csv.exitCode, 0);
    QCOMPARE(addresses(devicesFromCsv(csv.out).devices), expected);

    // The table: one line per device and the header.
    const Run table = runCli({u"scan"_s, u"--interface"_s, b->name}, home.path());
    QCOMPARE(table.exitCode, 0);
    QCOMPARE(table.out.count('\n'), expected.size() + 1);

    // An interface that scans skip finds nothing: exit code 1.
    const Run none = runCli({u"scan"_s, u"--interface"_s, docker->name}, home.path());
    QCOMPARE(none.exitCode, 1);
    QVERIFY2(none.err.contains(u"0 devices found."_s), qPrintable(none.err));
}

QTEST_GUILESS_MAIN(tst_CommandLineLab)
#include "tst_commandline_lab.moc"
