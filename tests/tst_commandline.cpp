#include "cli/CommandLine.h"
#include "discovery/Client.h"
#include "model/DeviceExport.h"
#include "support/RecordingTransport.h"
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
    d.netmask = u"255.255.255.0"_s;
    d.gateway = u"10.0.0.1"_s;
    return d;
}

// The command line with a fixed interface list and a scan that returns `found` and records what
// the engine was given.
struct Cli {
    QTemporaryDir dir;
    QList<Device_t> found;
    // What the scans after the first one find (a configuration's confirmation); `found` when empty.
    QList<Device_t> foundLater;
    int scans = 0;
    std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
    QList<int> settled;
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
            return scans++ > 0 && !foundLater.isEmpty() ? foundLater : found;
        };
        environment.configurationTransport = transport;
        environment.settle = [this](int ms) { settled.append(ms); };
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
    void configRefusals_data();
    void configRefusals();
    void configSendsByTheRulesAndConfirms();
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
    QTest::addRow("config without MAC") << QStringList {u"config"_s, u"--ip"_s, u"10.0.0.5"_s}
                                        << u"give exactly one MAC address"_s;
    QTest::addRow("config, not a MAC") << QStringList {u"config"_s, u"02:51:00"_s, u"--ip"_s, u"10.0.0.5"_s}
                                       << u"'02:51:00' is not a MAC address."_s;
    QTest::addRow("config without address")
        << QStringList {u"config"_s, u"02:51:00:00:00:09"_s} << u"give the new address with --ip (or --dhcp on)."_s;
    QTest::addRow("config, short address") << QStringList {u"config"_s, u"02:51:00:00:00:09"_s, u"--ip"_s, u"10.0.0"_s}
                                           << u"--ip '10.0.0' is not an IPv4 address written as four numbers."_s;
    QTest::addRow("config, octal mask") << QStringList {u"config"_s, u"02:51:00:00:00:09"_s, u"--ip"_s, u"10.0.0.5"_s,
                                                        u"--mask"_s, u"0255.0.0.0"_s}
                                        << u"--mask '0255.0.0.0' is not an IPv4 address"_s;
    QTest::addRow("config, DHCP maybe") << QStringList {u"config"_s, u"02:51:00:00:00:09"_s, u"--dhcp"_s, u"maybe"_s}
                                        << u"--dhcp takes on or off, not 'maybe'."_s;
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

void tst_CommandLine::configRefusals_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("message");
    QTest::addRow("unknown MAC") << u"1100"_s << QStringList {u"--ip"_s, u"10.0.0.50"_s}
                                 << u"No device with MAC 02:51:00:00:00:77 answered the scan (1 devices found)"_s;
    QTest::addRow("recovery mode") << u"1F80"_s << QStringList {u"--ip"_s, u"10.0.0.50"_s}
                                   << u"is in recovery mode: its network settings cannot be changed"_s;
    QTest::addRow("DHCP on a beamline instrument")
        << u"2100"_s << QStringList {u"--dhcp"_s, u"on"_s} << u"offers no DHCP setting; nothing was sent."_s;
    QTest::addRow("broadcast address") << u"1100"_s << QStringList {u"--ip"_s, u"255.255.255.255"_s}
                                       << u"Nothing was sent to FPS"_s;
    QTest::addRow("address in use") << u"1100"_s << QStringList {u"--ip"_s, u"10.0.0.10"_s}
                                    << u"10.0.0.10 is also the address of OTHER"_s;
}

void tst_CommandLine::configRefusals()
{
    QFETCH(QString, code);
    QFETCH(QStringList, options);
    QFETCH(QString, message);
    Cli cli;
    Device_t target = device(u"10.0.0.9"_s, u"FPS"_s);
    target.code = code;
    cli.found = {target, device(u"10.0.0.10"_s, u"OTHER"_s)};
    const QString mac = QTest::currentDataTag() == QByteArray("unknown MAC") ? u"02:51:00:00:00:77"_s : target.mac;
    if (QTest::currentDataTag() == QByteArray("unknown MAC"))
        cli.found.removeLast();
    QCOMPARE(cli.run(QStringList {u"config"_s, mac} + options), cliExit::nothing);
    QVERIFY2(cli.errors.contains(message), qPrintable(cli.errors));
    QVERIFY(cli.transport->datagrams.isEmpty()); // nothing left
    QCOMPARE(cli.scans, 1); // and no confirmation scan
}

void tst_CommandLine::configSendsByTheRulesAndConfirms()
{
    // A bipolar supply behind a bridge takes only its IP: the fixed mask and gateway go out.
    Cli cli;
    Device_t bridged = device(u"10.0.0.9"_s, u"KT"_s);
    bridged.code = u"4200"_s;
    Device_t moved = bridged;
    moved.ip = u"10.0.0.90"_s;
    cli.found = {bridged};
    cli.foundLater = {moved};
    const int code = cli.run({u"config"_s, u"02-51-00-00-00-09"_s, u"--ip"_s, u"10.0.0.90"_s, u"--mask"_s,
                              u"255.0.0.0"_s, u"--wait"_s, u"1500"_s});
    QVERIFY2(code == cliExit::success, qPrintable(cli.errors + cli.output));
    QVERIFY2(cli.errors.contains(u"takes only a new IP address; it is sent the mask 255.255.255.0"_s),
             qPrintable(cli.errors));
    QVERIFY(!cli.transport->datagrams.isEmpty());
    const DecodedSetMessage message = decodeSetMessage(cli.transport->datagrams.front().bytes);
    QVERIFY(message.valid);
    QCOMPARE(message.ip, u"10.0.0.90"_s);
    QCOMPARE(message.mask, u"255.255.255.0"_s);
    QCOMPARE(message.gateway, u"192.168.0.1"_s);
    QCOMPARE(cli.transport->datagrams.front().to, QHostAddress(u"10.0.0.9"_s)); // the device's own address first
    QCOMPARE(cli.settled, QList<int> {1500});
    QCOMPARE(cli.scans, 2);
    QVERIFY2(cli.output.contains(u"KT (MAC 02:51:00:00:00:09): took effect"_s), qPrintable(cli.output));

    // A power supply keeps its mask and gateway unless told, and an unchanged rescan fails the command.
    Cli ignored;
    const Device_t supply = device(u"10.0.0.9"_s, u"FPS"_s);
    ignored.found = {supply};
    QCOMPARE(ignored.run({u"config"_s, supply.mac, u"--ip"_s, u"10.0.0.91"_s, u"--dhcp"_s, u"off"_s}),
             cliExit::nothing);
    const DecodedSetMessage sent = decodeSetMessage(ignored.transport->datagrams.front().bytes);
    QCOMPARE(sent.ip, u"10.0.0.91"_s);
    QCOMPARE(sent.mask, supply.netmask);
    QCOMPARE(sent.gateway, supply.gateway);
    QVERIFY(!sent.dhcp);
    QVERIFY2(ignored.output.contains(u"not applied, it answers with IP address 10.0.0.9 instead of 10.0.0.91"_s),
             qPrintable(ignored.output));
}

QTEST_GUILESS_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
