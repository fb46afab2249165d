#include "cli/CommandLine.h"
#include "discovery/Client.h"
#include "model/DeviceExport.h"
#include "support/TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

Device_t device(const QString &ip, const QString &moduleId)
{
    Device_t d;
    d.code = u"1100"_s;
    d.group = u"FPS"_s;
    d.moduleId = moduleId;
    d.mac = u"02:51:00:00:00:"_s + ip.section(u'.', 3).rightJustified(2, u'0');
    d.ip = ip;
    d.firmware = u"2.0.1"_s;
    d.dhcp = u"1"_s;
    return d;
}

// The command line with a fixed interface list and a scan that returns `found` and records what
// the engine was given.
struct Cli {
    QTemporaryDir dir;
    QList<Device_t> found;
    QList<interfaces_t> scannedOn;
    int scanTime = -1;
    bool unicast = false;
    QString output;
    QString errors;

    int run(const QStringList &arguments)
    {
        CliEnvironment environment;
        environment.settingsFile = dir.filePath(u"deviceManagerConfig.ini"_s);
        environment.systemSource = [] {
            return QList<SystemAddressEntry> {
                {u"eth0"_s, QHostAddress(u"10.0.0.1"_s), QHostAddress(u"255.255.255.0"_s)},
                {u"eth1"_s, QHostAddress(u"10.1.0.1"_s), QHostAddress(u"255.255.0.0"_s)},
            };
        };
        environment.scan = [this](Client &engine, const QList<interfaces_t> &interfaces) {
            scannedOn = interfaces;
            scanTime = engine.getScanTime();
            unicast = engine.getSendUnicast();
            return found;
        };
        output.clear();
        errors.clear();
        QTextStream out(&output);
        QTextStream err(&errors);
        const int code = runCommandLine(arguments, out, err, environment);
        out.flush();
        err.flush();
        return code;
    }
};

} // namespace

class tst_CommandLine : public QObject
{
    Q_OBJECT

private slots:
    void usageErrors_data();
    void usageErrors();
    void scanTable();
    void scanFormats();
    void interfacesAndOptionsReachTheEngine();
    void terminalEscapes();
};

void tst_CommandLine::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::addRow("no command") << QStringList {} << u"Usage: devicemanager-cli <command>"_s;
    QTest::addRow("unknown command") << QStringList {u"frobnicate"_s} << u"unknown command 'frobnicate'"_s;
    QTest::addRow("unknown option") << QStringList {u"scan"_s, u"--fast"_s} << u"Unknown option 'fast'"_s;
    QTest::addRow("format") << QStringList {u"scan"_s, u"--format"_s, u"xml"_s} << u"unknown format 'xml'"_s;
    QTest::addRow("scan time text") << QStringList {u"scan"_s, u"--scan-time"_s, u"soon"_s} << u"from 1 to 99000"_s;
    QTest::addRow("scan time 0") << QStringList {u"scan"_s, u"--scan-time"_s, u"0"_s} << u"from 1 to 99000"_s;
    QTest::addRow("range not a range") << QStringList {u"scan"_s, u"--unicast"_s, u"10.0.0.1"_s}
                                       << u"is not a range of two IPv4 addresses"_s;
    QTest::addRow("range reversed") << QStringList {u"scan"_s, u"--unicast"_s, u"10.0.0.9-10.0.0.1"_s}
                                    << u"ends before it starts"_s;
    QTest::addRow("range too large") << QStringList {u"scan"_s, u"--unicast"_s, u"10.0.0.0-10.2.0.0"_s}
                                     << u"holds 131071 addresses, more than the 65536"_s;
    QTest::addRow("unknown interface") << QStringList {u"scan"_s, u"--interface"_s, u"wlan9"_s}
                                       << u"no interface 'wlan9' with an IPv4 address; there are: eth0, eth1."_s;
    QTest::addRow("stray argument") << QStringList {u"scan"_s, u"now"_s} << u"unexpected argument 'now'"_s;
}

void tst_CommandLine::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    Cli cli;
    QCOMPARE(cli.run(arguments), cliExit::usage);
    QVERIFY2(cli.errors.contains(message), qPrintable(cli.errors));
    QVERIFY(cli.scannedOn.isEmpty()); // nothing was scanned
    QVERIFY(cli.output.isEmpty());
}

void tst_CommandLine::scanTable()
{
    Cli cli;
    QCOMPARE(cli.run({u"scan"_s}), cliExit::nothing);
    QVERIFY(cli.errors.contains(u"0 devices found."_s));

    cli.found = {device(u"10.0.0.10"_s, u"FPS-LONG-NAME"_s), device(u"10.0.0.9"_s, u"A\x1b[31mred"_s)};
    QCOMPARE(cli.run({u"scan"_s}), cliExit::success);
    const QStringList lines = cli.output.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    // Sorted by address, columns aligned, the escape sequence made harmless.
    QVERIFY(lines[0].startsWith(u"IP ADDRESS  MAC ADDRESS"_s));
    QVERIFY(lines[1].startsWith(u"10.0.0.9    02:51:00:00:00:09"_s));
    QVERIFY(lines[2].startsWith(u"10.0.0.10   02:51:00:00:00:10"_s));
    QCOMPARE(lines[1].indexOf(u"A\\x1b[31mred"_s), lines[0].indexOf(u"MODULE ID"_s));
    QVERIFY(!cli.output.contains(QChar(0x1b)));
    QCOMPARE(cli.run({u"scan"_s, u"--help"_s}), cliExit::success);
    QVERIFY(cli.output.startsWith(u"Usage: devicemanager-cli scan [options]"_s));
}

void tst_CommandLine::scanFormats()
{
    Cli cli;
    cli.found = {device(u"10.0.0.9"_s, u"a,b"_s), device(u"10.0.0.10"_s, u"=cmd"_s)};

    QCOMPARE(cli.run({u"scan"_s, u"--format"_s, u"csv"_s}), cliExit::success);
    const DeviceImport csv = devicesFromCsv(cli.output.toUtf8());
    QVERIFY2(csv.error.isEmpty(), qPrintable(csv.error));
    QCOMPARE(csv.devices, cli.found); // scan order, every field
    QVERIFY(csv.scanTime.isValid());

    QCOMPARE(cli.run({u"scan"_s, u"--format"_s, u"json"_s}), cliExit::success);
    const DeviceImport json = devicesFromJson(cli.output.toUtf8());
    QVERIFY2(json.error.isEmpty(), qPrintable(json.error));
    QCOMPARE(json.devices, cli.found);
}

void tst_CommandLine::interfacesAndOptionsReachTheEngine()
{
    Cli cli;
    QCOMPARE(cli.run({u"scan"_s, u"--interface"_s, u"eth1"_s, u"--scan-time"_s, u"750"_s, u"--unicast"_s,
                      u"10.0.0.1-10.0.0.20"_s}),
             cliExit::nothing);
    QCOMPARE(cli.scannedOn.size(), 2);
    QVERIFY(!cli.scannedOn[0].selected);
    QVERIFY(cli.scannedOn[1].selected);
    QCOMPARE(cli.scanTime, 750);
    QVERIFY(cli.unicast);

    // Without options: every interface, the stored settings.
    QCOMPARE(cli.run({u"scan"_s}), cliExit::nothing);
    QVERIFY(cli.scannedOn[0].selected && cli.scannedOn[1].selected);
    QCOMPARE(cli.scanTime, 200);
    QVERIFY(!cli.unicast);
}

void tst_CommandLine::terminalEscapes()
{
    QCOMPARE(terminalText(u"ok"_s), u"ok"_s);
    QCOMPARE(terminalText(u"a\r\nb\x07"_s), u"a\\x0d\\x0ab\\x07"_s);
    QCOMPARE(terminalText(u"x\u202Ey"_s), u"x\\u202ey"_s);
    QCOMPARE(terminalText(QString(QChar(0x9b))), u"\\x9b"_s);
    QCOMPARE(terminalText(u"µA"_s), u"µA"_s);
}

QTEST_GUILESS_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
