/*
 * Runs the command line inside the test process and checks its exit code, its two text streams and
 * what it would have put on the network. The Cli helper builds the environment for each call:
 * fixed interfaces, canned scan results, a transport that records datagrams, and folders in a
 * temporary directory. The scan and config tests work on those alone; the update and campaign
 * tests also start simulated instruments on loopback addresses and read back what reached them.
 * Settings and journals stay in the helper's directory, so consecutive runs on one Cli share them,
 * and the undo and resume tests depend on that.
 */
#include "FirmwareTestSupport.h"
#include "cli/CommandLine.h"
#include "discovery/Client.h"
#include "firmware/CampaignJournal.h"
#include "model/DeviceExport.h"
#include "model/VisibleText.h"
#include "netconfig/NetworkChangeJournal.h"
#include "settings/SettingsStore.h"
#include "support/CliProcess.h"
#include "support/RecordingTransport.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <csignal>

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
    // DHCP is on by default, so a record that stands for a device after it took a fixed address
    // has to set this to 0 as well, or it would still describe a device on DHCP.
    d.dhcp = u"1"_s;
    d.netmask = u"255.255.255.0"_s;
    d.gateway = u"10.0.0.1"_s;
    return d;
}

// The command line with a fixed interface list and a scan that returns `found` and records what
// the engine was given.
struct Cli {
    // Holds the settings file and both journal folders and is removed with the Cli. A fresh Cli
    // therefore starts with no stored settings, no campaign and nothing to undo.
    QTemporaryDir dir;
    // Handed to the command as its stop grace. The default is far longer than a simulated update
    // takes, so a test that wants the grace to run out has to lower it, as
    // updateOutlastingTheTimeout does.
    int stopGraceMs = 60000;
    // Given to the command as it stands, in this order, so a test can list devices out of order to
    // see whether the command sorts them or follows its arguments.
    QList<Device_t> found;
    // What the scans after the first one find (a configuration's confirmation); `found` when empty.
    QList<Device_t> foundLater;
    // Counts over the whole life of the Cli, not per run. A test sets it back to 0 before another
    // command when that command's first scan has to see `found` again, or when it wants to count
    // the scans of the later runs alone.
    int scans = 0;
    // Shared with the environment of each run, so the datagrams stay readable after the command
    // has returned. They add up over the runs; a test that looks at a later run alone clears them
    // first.
    std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
    // The waits the command asked for before its confirmation scans, in milliseconds, one entry
    // per wait and kept over the runs. An empty list after a run on a fresh Cli means the command
    // asked for no wait.
    QList<int> settled;
    // The interface list of the latest scan. It is not cleared between runs, so an empty list
    // proves that no scan took place only on a Cli that has not scanned before.
    QList<interfaces_t> scannedOn;
    int scanTime = -1;
    bool unicast = false;
    FirmwareTimings timings = testTimings();
    FirmwarePorts ports;
    QString output;
    QString errors;

    // Builds a new environment from the current fields, so a test can change `found`, `timings` or
    // `ports` between two runs. The texts are emptied first and hold the output of the latest run
    // alone, while the scan count, the waits and the datagrams carry on.
    int run(const QStringList &arguments)
    {
        CliEnvironment environment;
        environment.firmwareTimings = timings;
        environment.firmwarePorts = ports;
        environment.stopGraceMs = stopGraceMs;
        environment.settingsFile = dir.filePath(u"deviceManagerConfig.ini"_s);
        environment.journalFolder = dir.filePath(u"campaigns"_s);
        environment.networkJournalFolder = dir.filePath(u"network"_s);
        environment.systemSource = [] {
            return QList<SystemAddressEntry> {
                {u"lo"_s, QHostAddress(u"127.0.0.1"_s), QHostAddress(u"255.0.0.0"_s)},
                {u"eth0"_s, QHostAddress(u"10.0.0.1"_s), QHostAddress(u"255.255.255.0"_s)},
                {u"eth1"_s, QHostAddress(u"10.1.0.1"_s), QHostAddress(u"255.255.0.0"_s)},
            };
        };
        // Takes the place of a real scan: it notes the interfaces and options the engine was given
        // and returns at once. The engine's options are read here because the engine is at hand
        // only during the call.
        environment.scan = [this](Client &engine, const QList<interfaces_t> &interfaces) {
            scannedOn = interfaces;
            scanTime = engine.options().scanTime;
            unicast = engine.options().sendUnicast;
            // The count is compared before it goes up, so the first scan sees 0 and returns
            // `found`; the second sees 1 and returns `foundLater`. With an empty `foundLater` the
            // second scan repeats the first, which plays a device that ignored its new settings.
            return scans++ > 0 && !foundLater.isEmpty() ? foundLater : found;
        };
        environment.configurationTransport = transport;
        // Notes the wait instead of sleeping, so a test can ask for --wait 1500 and still finish
        // at once.
        environment.settle = [this](int ms) { settled.append(ms); };
        output.clear();
        errors.clear();
        QTextStream out(&output);
        QTextStream err(&errors);
        const int code = runCommandLine(arguments, out, err, environment);
        // A text stream may hold text back in its buffer. Flushing both puts the complete text
        // into `output` and `errors` before the run is over and the test reads them.
        out.flush();
        err.flush();
        return code;
    }
};

// The record a scan makes of a simulated instrument.
Device_t scanned(const sim::InstrumentConfig &instrument)
{
    Device_t d;
    d.code = instrument.code;
    d.moduleId = instrument.moduleId;
    d.mac = instrument.mac;
    d.ip = instrument.ip.toString();
    d.firmware = instrument.firmware;
    return d;
}

// Firmware files of every kind in one folder; `@updt`, `@flash`, `@hex` and `@bin` in arguments
// stand for them.
struct FirmwareFiles {
    QTemporaryDir dir;
    // One image serves for all four suffixes, so when a file is refused for its kind the reason
    // can only be its name. The tests also compare this image's hash with what a simulated device
    // received.
    QByteArray image = imageBytes(40000);

    FirmwareFiles()
    {
        // The name of each file is fw. followed by the suffix, which is what lets resolve() find
        // the file again from the bare suffix.
        for (const char *suffix : {"updt", "flash", "hex", "bin"})
            writeFile(path(QString::fromLatin1(suffix)), image);
    }
    QString path(const QString &suffix) const { return dir.filePath(u"fw."_s + suffix); }
    // Works on its own copy of the list. A word is replaced only when a file of that suffix
    // exists: @updt becomes the path of fw.updt, while a word such as @ip9 passes unchanged
    // because there is no fw.ip9. Other placeholders can therefore share the @ sign as long as
    // they do not match one of the suffixes.
    QStringList resolve(QStringList arguments) const
    {
        for (QString &argument : arguments) {
            if (argument.startsWith(u'@') && QFile::exists(path(argument.mid(1))))
                argument = path(argument.mid(1));
        }
        return arguments;
    }
};

} // namespace

// Qt Test runs the private slots in the order they are declared and calls a slot ending in _data
// first to get the rows for the test of the same name. Column names and types there have to agree
// with the QFETCH lines in the test. A failed QVERIFY or QCOMPARE returns from the test function,
// so what has to be cleaned up belongs in objects that do it when they go out of scope.
class tst_CommandLine : public QObject
{
    Q_OBJECT

private slots:
    void usageErrors_data();
    void usageErrors();
    void topLevelOptions_data();
    void topLevelOptions();
    void scanTable();
    void scanFormats();
    void scanExpect_data();
    void scanExpect();
    void scanExpectJson();
    void interfacesAndOptionsReachTheEngine();
    void namedLoopbackInterface();
    void terminalEscapes();
    void hostileDeviceText();
    void configRefusals_data();
    void configRefusals();
    void configSendsByTheRulesAndConfirms();
    void configFromFile();
    void configFromFileAddressInUse_data();
    void configFromFileAddressInUse();
    void configUndoSendsTheEarlierSettingsBack();
    void configUndoRefusals();
    void configUndoAddressesAsAWhole_data();
    void configUndoAddressesAsAWhole();
    void updateRefusals_data();
    void updateRefusals();
    void updateOneAfterAnother();
    void updateWatchdog();
    void updateInterrupted();
    void updateOutlastingTheTimeout();
    void campaignLimits_data();
    void campaignLimits();
    void campaignResume();
    void campaignResumeRefusals_data();
    void campaignResumeRefusals();

private:
    // One set of files for the whole run of the test class. A test that has to alter an image
    // writes its own copy, as campaignResumeRefusals does, since a change here would reach the
    // tests after it.
    FirmwareFiles m_files;
};

// Each row pairs arguments with a piece of the message they must produce. All but the fault under
// test is kept valid where it matters: the update rows use the existing @updt file, so the check
// of the file passes and the one for the devices or the interface is reached.
void tst_CommandLine::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::addRow("no command") << QStringList {} << u"Usage: devicemanager-cli <command>"_s;
    QTest::addRow("unknown command") << QStringList {u"frobnicate"_s} << u"unknown command 'frobnicate'"_s;
    QTest::addRow("unknown option") << QStringList {u"scan"_s, u"--fast"_s} << u"Unknown option 'fast'"_s;
    QTest::addRow("format") << QStringList {u"scan"_s, u"--format"_s, u"xml"_s} << u"unknown format 'xml'"_s;
    // Text that is no number and the number 0 get the same message, since both fall outside the
    // range it names.
    QTest::addRow("scan time text") << QStringList {u"scan"_s, u"--scan-time"_s, u"soon"_s} << u"from 1 to 99000"_s;
    QTest::addRow("scan time 0") << QStringList {u"scan"_s, u"--scan-time"_s, u"0"_s} << u"from 1 to 99000"_s;
    QTest::addRow("range not a range") << QStringList {u"scan"_s, u"--unicast"_s, u"10.0.0.1"_s}
                                       << u"is not a range of two IPv4 addresses"_s;
    QTest::addRow("range reversed") << QStringList {u"scan"_s, u"--unicast"_s, u"10.0.0.9-10.0.0.1"_s}
                                    << u"ends before it starts"_s;
    QTest::addRow("range too large") << QStringList {u"scan"_s, u"--unicast"_s, u"10.0.0.0-10.2.0.0"_s}
                                     << u"holds 131071 addresses, more than the 65536"_s;
    // The interfaces come from the system source as lo, eth0, eth1, and the message lists them as
    // eth0, eth1, lo. The row therefore also fixes that the names are sorted.
    QTest::addRow("unknown interface") << QStringList {u"scan"_s, u"--interface"_s, u"wlan9"_s}
                                       << u"no interface 'wlan9' with an IPv4 address; there are: eth0, eth1, lo."_s;
    QTest::addRow("stray argument") << QStringList {u"scan"_s, u"now"_s} << u"unexpected argument 'now'"_s;
    QTest::addRow("config without MAC") << QStringList {u"config"_s, u"--ip"_s, u"10.0.0.5"_s}
                                        << u"give exactly one MAC address"_s;
    QTest::addRow("config, not a MAC") << QStringList {u"config"_s, u"02:51:00"_s, u"--ip"_s, u"10.0.0.5"_s}
                                       << u"'02:51:00' is not a MAC address."_s;
    QTest::addRow("config without address")
        << QStringList {u"config"_s, u"02:51:00:00:00:09"_s} << u"give the new address with --ip (or --dhcp on)."_s;
    QTest::addRow("config, short address") << QStringList {u"config"_s, u"02:51:00:00:00:09"_s, u"--ip"_s, u"10.0.0"_s}
                                           << u"--ip '10.0.0' is not an IPv4 address written as four numbers."_s;
    // A leading zero is refused even though 0255 would read as 255 in decimal, because some
    // address parsers take such a number as octal and would arrive at another mask.
    QTest::addRow("config, octal mask") << QStringList {u"config"_s, u"02:51:00:00:00:09"_s, u"--ip"_s, u"10.0.0.5"_s,
                                                        u"--mask"_s, u"0255.0.0.0"_s}
                                        << u"--mask '0255.0.0.0' is not an IPv4 address"_s;
    QTest::addRow("config, DHCP maybe") << QStringList {u"config"_s, u"02:51:00:00:00:09"_s, u"--dhcp"_s, u"maybe"_s}
                                        << u"--dhcp takes on or off, not 'maybe'."_s;
    const QString mac = u"02:51:00:00:00:09"_s;
    QTest::addRow("update without file") << QStringList {u"update"_s, mac} << u"give the firmware file with --file."_s;
    QTest::addRow("update, missing file") << QStringList {u"update"_s, u"--file"_s, u"/nonexistent/fw.updt"_s, mac}
                                          << u"the firmware file '/nonexistent/fw.updt' does not exist."_s;
    // The root folder exists, so this gets past the check of the row before it and fails on
    // reading instead. The two cases keep separate messages.
    QTest::addRow("update, folder as file")
        << QStringList {u"update"_s, u"--file"_s, u"/"_s, mac} << u"the firmware file '/' cannot be read."_s;
    QTest::addRow("update, two files") << QStringList {u"update"_s, u"--file"_s, u"@updt"_s,
                                                       u"--file"_s, u"@bin"_s,   mac}
                                       << u"give one firmware file"_s;
    QTest::addRow("update without devices")
        << QStringList {u"update"_s, u"--file"_s, u"@updt"_s} << u"give the devices to update"_s;
    QTest::addRow("update, not a MAC") << QStringList {u"update"_s, u"--file"_s, u"@updt"_s, u"10.0.0.9"_s}
                                       << u"'10.0.0.9' is not a MAC address."_s;
    // The same device in two spellings, with colons and with hyphens. The comparison has to work
    // on the MAC itself and not on its text, and the message repeats the second spelling as it was
    // typed.
    QTest::addRow("update, MAC twice") << QStringList {u"update"_s, u"--file"_s, u"@updt"_s, mac,
                                                       u"02-51-00-00-00-09"_s}
                                       << u"the MAC address 02-51-00-00-00-09 is given twice."_s;
    QTest::addRow("update, host name") << QStringList {u"update"_s, u"--file"_s, u"@updt"_s, u"--ip"_s,
                                                       u"psu.example"_s}
                                       << u"--ip 'psu.example' is not an IPv4 address written as four numbers."_s;
    // The second address begins with a space. It still counts as the same address, and the message
    // shows it without the space.
    QTest::addRow("update, address twice")
        << QStringList {u"update"_s, u"--file"_s, u"@updt"_s, u"--ip"_s, u"127.0.0.9"_s, u"--ip"_s, u" 127.0.0.9"_s}
        << u"the address 127.0.0.9 is given twice."_s;
    QTest::addRow("update, unknown interface")
        << QStringList {u"update"_s, u"--file"_s, u"@updt"_s, mac, u"--interface"_s, u"wlan9"_s}
        << u"no interface 'wlan9' with an IPv4 address"_s;
    QTest::addRow("update, range reversed")
        << QStringList {u"update"_s, u"--file"_s, u"@updt"_s, mac, u"--unicast"_s, u"10.0.0.9-10.0.0.1"_s}
        << u"ends before it starts"_s;
}

// A usage error must be found before the network is touched, and its text belongs on standard
// error, so that standard output stays empty for a script that reads it. The Cli is new for each
// row, which makes the empty interface list a proof that no scan ran.
void tst_CommandLine::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    Cli cli;
    QCOMPARE(cli.run(m_files.resolve(arguments)), cliExit::usage);
    QVERIFY2(cli.errors.contains(message), qPrintable(cli.errors));
    QVERIFY(cli.scannedOn.isEmpty()); // nothing was scanned
    QVERIFY(cli.output.isEmpty());
}

void tst_CommandLine::topLevelOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("output");
    // The version text is the one the build defines, so the row needs no change when the version
    // does.
    const QString version = u"devicemanager-cli %1\n"_s.arg(QLatin1String(DM_VERSION));
    QTest::addRow("--version") << QStringList {u"--version"_s} << version;
    QTest::addRow("-V") << QStringList {u"-V"_s} << version;
    QTest::addRow("--help names the version") << QStringList {u"--help"_s} << u"-V, --version"_s;
    // Fixes the wording of the exit codes in the help, which scripts rely on. A changed meaning of
    // a code has to be reflected here as well as in the tests that compare the code.
    QTest::addRow("--help, every exit code")
        << QStringList {u"--help"_s}
        << u"Exit codes: 0 done (a scan found devices, a change took effect, every device updated),\n"
           u"1 nothing found, a change not taken, a device failed, was refused or was not found,\n"
           u"2 usage error, 130 an update interrupted by Ctrl+C (the devices being updated finished).\n"_s;
}

void tst_CommandLine::topLevelOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, output);
    Cli cli;
    QCOMPARE(cli.run(arguments), cliExit::success);
    // The help is long, so it only has to contain the given piece. The version line has to match
    // exactly, with its line end and nothing around it.
    QVERIFY2(arguments.front() == u"--help"_s ? cli.output.contains(output) : cli.output == output,
             qPrintable(cli.output));
    QVERIFY(cli.errors.isEmpty());
    QVERIFY(cli.scannedOn.isEmpty());
}

// The first run finds nothing, which gives the exit code for nothing and a count on standard
// error. The second has two devices, given in the wrong order and one with an escape sequence in
// its module ID, to check sorting, alignment and escaping on one table.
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
    // The escaped ID is longer than the raw one. It has to start right below its heading, which
    // shows that the columns before it stay aligned.
    QCOMPARE(lines[1].indexOf(u"A\\x1b[31mred"_s), lines[0].indexOf(u"MODULE ID"_s));
    QVERIFY(!cli.output.contains(QChar(0x1b)));
    QCOMPARE(cli.run({u"scan"_s, u"--help"_s}), cliExit::success);
    QVERIFY(cli.output.startsWith(u"Usage: devicemanager-cli scan [options]\n"_s));
    QCOMPARE(cli.run({u"update"_s, u"--help"_s}), cliExit::success);
    QVERIFY(cli.output.startsWith(
        u"Usage: devicemanager-cli update [options] (--file F (MAC | --ip A)... | --resume)\n"_s));
}

// Writes a scan and reads it back with the program's own import, so the test holds for whatever
// the format looks like in detail. The module IDs are chosen to be awkward in CSV: a,b contains
// the separator, and =cmd begins like a spreadsheet formula. Both have to return unchanged.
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

// The rows cover a full match, the three kinds of difference, a hostile text and an inventory with
// a row that cannot be read. The first inventory row spells its MAC with hyphens while the scan
// uses colons, so a comparison by text would find differences in the row that has to match.
void tst_CommandLine::scanExpect_data()
{
    QTest::addColumn<QList<Device_t>>("found");
    QTest::addColumn<QByteArray>("inventory");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("summary"); // the last line of standard error

    const Device_t a = device(u"10.0.0.9"_s, u"FPS9"_s);
    const Device_t b = device(u"10.0.0.10"_s, u"FPS10"_s);
    const QByteArray header = "MAC,IP,NETMASK,GATEWAY,DHCP,FW,ID\r\n"_ba;
    const QByteArray rowA = "02-51-00-00-00-09,10.0.0.9,255.255.255.0,10.0.0.1,1,2.0.1,FPS9\r\n"_ba;
    const QByteArray rowB = "02:51:00:00:00:10,10.0.0.10,255.255.255.0,10.0.0.1,1,2.0.1,FPS10\r\n"_ba;

    QTest::addRow("matches") << QList<Device_t> {b, a} << header + rowA + rowB << cliExit::success << QString()
                             << u"The scan matches the inventory (2 expected, 2 found)."_s;
    Device_t moved = b;
    moved.ip = u"10.0.0.11"_s;
    moved.firmware = QString();
    Device_t stranger = device(u"10.0.0.3"_s, u"NEW"_s);
    // A is not in the scan, B answers at another address with no firmware text, and a third device
    // is in no inventory row. The lines come sorted by address, .3, .9, .11. B has two lines, one
    // per changed field, but counts once, which makes 3 devices. The missing one keeps the
    // inventory's spelling of its MAC, as no scan gave another.
    QTest::addRow("missing, new and changed, by MAC")
        << QList<Device_t> {moved, stranger} << header + rowB + rowA << cliExit::nothing
        << u"02:51:00:00:00:03 10.0.0.3: new\n"
           "02-51-00-00-00-09 10.0.0.9: missing\n"
           "02:51:00:00:00:10 10.0.0.11: changed IP 10.0.0.10 -> 10.0.0.11\n"
           "02:51:00:00:00:10 10.0.0.11: changed FW 2.0.1 -> \"\"\n"_s
        << u"3 devices differ from the inventory (2 expected, 2 found)."_s;
    Device_t hostile = a;
    hostile.moduleId = u"FPS\x1b[2J"_s;
    QTest::addRow("a device's text made harmless") << QList<Device_t> {hostile} << header + rowA << cliExit::nothing
                                                   << u"02:51:00:00:00:09 10.0.0.9: changed ID FPS9 -> FPS\\x1b[2J\n"_s
                                                   << u"1 device differs from the inventory (1 expected, 1 found)."_s;
    // The one good row matches, so there is no difference to print and the output stays empty. The
    // command still fails, because a row it could not read might stand for a device it did not
    // look for.
    QTest::addRow("an unusable row fails the match")
        << QList<Device_t> {a} << header + rowA + "02:51,10.0.0.4\r\n"
        << cliExit::nothing << QString() << u"1 row of the inventory cannot be used."_s;
}

void tst_CommandLine::scanExpect()
{
    QFETCH(QList<Device_t>, found);
    QFETCH(QByteArray, inventory);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QFETCH(QString, summary);

    Cli cli;
    cli.found = found;
    const QString path = cli.dir.filePath(u"lab.csv"_s);
    QVERIFY(writeFile(path, inventory));
    QCOMPARE(cli.run({u"scan"_s, u"--expect"_s, path}), exitCode);
    QCOMPARE(cli.output, output);
    // Warnings and notes may come before the summary, so only the last line is compared. The trim
    // removes the final line end, which would otherwise leave an empty last entry.
    QCOMPARE(cli.errors.trimmed().split(u'\n').constLast(), summary);
    if (!inventory.contains("02:51,"))
        return;
    QVERIFY2(cli.errors.contains(u"warning: the inventory's Line 3: \"02:51\" is not a MAC address; the row is not "
                                 "used.\n"_s),
             qPrintable(cli.errors));
}

// The JSON result has to serve two readers: the import, which sees an ordinary export of the
// devices that answered, and a script, which finds a status beside each device and a separate list
// of the missing ones.
void tst_CommandLine::scanExpectJson()
{
    Cli cli;
    Device_t moved = device(u"10.0.0.10"_s, u"FPS10"_s);
    const Device_t gone = device(u"10.0.0.9"_s, u"FPS9"_s);
    const QString path = cli.dir.filePath(u"lab.json"_s);
    QVERIFY(writeFile(path, devicesToJson({gone, moved}, QDateTime())));
    moved.ip = u"10.0.0.11"_s;
    cli.found = {moved};

    QCOMPARE(cli.run({u"scan"_s, u"--expect"_s, path, u"--format"_s, u"json"_s}), cliExit::nothing);
    const QJsonObject root = QJsonDocument::fromJson(cli.output.toUtf8()).object();
    // Still the export's table of what answered, which reads back as one.
    QCOMPARE(devicesFromJson(cli.output.toUtf8()).devices, cli.found);
    const QJsonObject status = root.value(u"devices"_s).toArray().at(0).toObject().value(u"inventory"_s).toObject();
    QCOMPARE(status.value(u"status"_s).toString(), u"changed"_s);
    QCOMPARE(status.value(u"changes"_s).toArray(),
             (QJsonArray {
                 QJsonObject {{u"field"_s, u"IP"_s}, {u"expected"_s, u"10.0.0.10"_s}, {u"found"_s, u"10.0.0.11"_s}}}));
    const QJsonArray missing = root.value(u"missing"_s).toArray();
    QCOMPARE(missing.size(), 1);
    QCOMPARE(missing.at(0).toObject().value(u"ID"_s).toString(), u"FPS9"_s);
    QCOMPARE(missing.at(0).toObject().value(u"inventory"_s).toObject().value(u"status"_s).toString(), u"missing"_s);

    // Files that cannot be compared with stop the command before it scans.
    cli.scans = 0;
    QCOMPARE(cli.run({u"scan"_s, u"--expect"_s, cli.dir.filePath(u"none.csv"_s)}), cliExit::usage);
    QCOMPARE(cli.errors,
             u"devicemanager-cli scan: the inventory %1 cannot be used: %1 does not exist.\n"_s.arg(
                 cli.dir.filePath(u"none.csv"_s)));
    // The inventory itself is good here; it is the comparison together with the CSV format that is
    // refused. The scan count, set back to 0 above, covers this run and the one before it.
    QCOMPARE(cli.run({u"scan"_s, u"--expect"_s, path, u"--format"_s, u"csv"_s}), cliExit::usage);
    QCOMPARE(cli.scans, 0);
}

// The first run checks that each option gets as far as the scan, the second that none of them
// stays behind: both use the same settings file, yet the scan time is 200 again and not 750.
void tst_CommandLine::interfacesAndOptionsReachTheEngine()
{
    Cli cli;
    QCOMPARE(cli.run({u"scan"_s, u"--interface"_s, u"eth1"_s, u"--scan-time"_s, u"750"_s, u"--unicast"_s,
                      u"10.0.0.1-10.0.0.20"_s}),
             cliExit::nothing);
    QCOMPARE(cli.scannedOn.size(), 2);
    // The list keeps the interfaces that were not named and marks them as not selected. With lo
    // left out, index 0 is eth0 and index 1 is eth1.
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

// The window's list leaves out 127.0.0.1; naming the loopback interface scans there (where a
// simulator answers), and only there.
void tst_CommandLine::namedLoopbackInterface()
{
    Cli cli;
    QCOMPARE(cli.run({u"scan"_s}), cliExit::nothing);
    QCOMPARE(cli.scannedOn.size(), 2);
    QVERIFY(cli.scannedOn[0].name == u"eth0"_s && cli.scannedOn[1].name == u"eth1"_s);

    QCOMPARE(cli.run({u"scan"_s, u"--interface"_s, u"lo"_s}), cliExit::nothing);
    QVERIFY2(cli.errors == u"0 devices found.\n"_s, qPrintable(cli.errors));
    const QList<interfaces_t> expected {{u"lo"_s, u"127.0.0.1"_s, u"255.0.0.0"_s, true},
                                        {u"eth0"_s, u"10.0.0.1"_s, u"255.255.255.0"_s, false},
                                        {u"eth1"_s, u"10.1.0.1"_s, u"255.255.0.0"_s, false}};
    QCOMPARE(cli.scannedOn, expected);

    // The list keeps the order of the system, not that of the arguments: lo comes first although
    // it is named last. Hence eth0 at index 1 is the one not selected.
    QCOMPARE(cli.run({u"scan"_s, u"--interface"_s, u"eth1"_s, u"--interface"_s, u"lo"_s}), cliExit::nothing);
    QCOMPARE(cli.scannedOn.size(), 3);
    QVERIFY(cli.scannedOn[0].selected && !cli.scannedOn[1].selected && cli.scannedOn[2].selected);
}

void tst_CommandLine::terminalEscapes()
{
    QCOMPARE(terminalText(u"ok"_s), u"ok"_s);
    QCOMPARE(terminalText(u"a\r\nb\x07"_s), u"a\\x0d\\x0ab\\x07"_s);
    QCOMPARE(terminalText(u"x\u202Ey"_s), u"x\\u202ey"_s);
    QCOMPARE(terminalText(QString(QChar(0x9b))), u"\\x9b"_s);
    QCOMPARE(terminalText(u"µA"_s), u"µA"_s);
}

// Every text of these devices is a terminal sequence or a direction override; nothing the
// commands print carries one raw, and the address that is none is never a target.
void tst_CommandLine::hostileDeviceText()
{
    const QString evilIp = u"\x1b[41mEVILIP\x1b[0m"_s;
    Device_t first = device(u"10.0.0.9"_s, u"\x1b]2;PWNED\x07"_s);
    first.ip = evilIp;
    first.serialNumber = u"\x1b]2;PWNED\x07"_s;
    first.firmware = u"1.0\u202E\u0085"_s;
    first.additionalInfo = {{{u"X\x1b[2Jkey"_s, u"\x9b31m"_s}}};
    Device_t second = device(u"10.0.0.10"_s, u"B"_s);
    second.ip = evilIp;
    Device_t third = device(u"10.0.0.11"_s, u"C"_s);
    third.serialNumber = u"\x1b]2;PWNED\x07"_s;
    Device_t fourth = device(u"10.0.0.12"_s, u"D"_s);
    fourth.ip = third.ip;
    fourth.mac = u"02:51:00:00:01:12"_s;
    // Reports whether a text still holds a character that should have been escaped. Line ends are
    // passed over because the commands write them between their own lines.
    const auto raw = [](const QString &text) {
        return std::any_of(text.cbegin(), text.cend(),
                           [](QChar c) { return c != u'\n' && c != u'\r' && needsVisibleEscape(c.unicode()); });
    };

    Cli cli;
    cli.found = {first, second, third, fourth};
    for (const char *format : {"table", "csv", "json"}) {
        QCOMPARE(cli.run({u"scan"_s, u"--format"_s, QString::fromLatin1(format)}), cliExit::success);
        // On a failure the message goes to a terminal too. It is passed through visibleText so
        // that a failing test does not itself send the sequences it looks for.
        QVERIFY2(!raw(cli.output) && !raw(cli.errors), qPrintable(visibleText(cli.output + cli.errors)));
    }
    QVERIFY2(cli.errors.contains(u"warning: 2 devices answer with the address \\x1b[41mEVILIP\\x1b[0m."_s),
             qPrintable(cli.errors));
    // The loop ended with the JSON format and each run replaces the output, so the CSV is made
    // again to look at its heading, where the device's own field name has become a column.
    QCOMPARE(cli.run({u"scan"_s, u"--format"_s, u"csv"_s}), cliExit::success);
    QVERIFY(cli.output.startsWith(u"CODE,ID,FAMILY,DEVICE,BRAND,SN,FW,MAC,IP,NETMASK,GATEWAY,DHCP,X\\x1b[2Jkey,"_s));

    // The new address is that of a device with a hostile serial number.
    QCOMPARE(cli.run({u"config"_s, second.mac, u"--ip"_s, third.ip}), cliExit::nothing);
    QVERIFY2(!raw(cli.errors) && cli.errors.contains(u"SN \\x1b]2;PWNED\\x07"_s), qPrintable(visibleText(cli.errors)));
    QVERIFY(cli.transport->datagrams.isEmpty());
    // With DHCP on the device's own address would be sent back to it.
    first.code = u"1100"_s;
    QCOMPARE(cli.run({u"config"_s, first.mac, u"--dhcp"_s, u"on"_s}), cliExit::nothing);
    QVERIFY2(!raw(cli.errors) && cli.errors.contains(u"the IP address \"\\x1b[41mEVILIP\\x1b[0m\" is not usable"_s),
             qPrintable(visibleText(cli.errors)));
    QVERIFY(cli.transport->datagrams.isEmpty());

    // The device is found by its MAC, but the address it gave is not one. The command must stop
    // there instead of trying to connect to that text.
    QCOMPARE(cli.run(m_files.resolve({u"update"_s, u"--file"_s, u"@updt"_s, second.mac})), cliExit::nothing);
    QVERIFY2(!raw(cli.errors + cli.output)
                 && cli.errors.contains(u"B (MAC 02:51:00:00:00:10, \\x1b[41mEVILIP\\x1b[0m) does not answer with "
                                        u"an IPv4 address; nothing can be sent to it."_s),
             qPrintable(visibleText(cli.errors)));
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
    QTest::addRow("mask with holes") << u"1100"_s
                                     << QStringList {u"--ip"_s, u"10.0.0.50"_s, u"--mask"_s, u"255.0.255.0"_s}
                                     << u"the subnet mask 255.0.255.0 has holes"_s;
    QTest::addRow("network address") << u"1100"_s << QStringList {u"--ip"_s, u"10.0.0.0"_s}
                                     << u"10.0.0.0 is the network address of the subnet 10.0.0.0/24"_s;
    QTest::addRow("this workstation") << u"1100"_s << QStringList {u"--ip"_s, u"10.0.0.1"_s}
                                      << u"10.0.0.1 is an address of this workstation (interface eth0)"_s;
    QTest::addRow("gateway outside") << u"1100"_s
                                     << QStringList {u"--ip"_s, u"10.0.0.50"_s, u"--gateway"_s, u"10.0.7.1"_s}
                                     << u"the gateway 10.0.7.1 lies outside the new subnet 10.0.0.0/24"_s;
    QTest::addRow("out of reach, without --force")
        << u"1100"_s << QStringList {u"--ip"_s, u"10.2.0.50"_s, u"--gateway"_s, u"10.2.0.1"_s}
        << u"cannot be reached from here: 10.2.0.50 lies outside the subnet of every chosen network interface"_s;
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
    // The comparison is made with a QByteArray because the tag is a plain character pointer, and
    // comparing two of those would compare addresses and not text.
    const QString mac = QTest::currentDataTag() == QByteArray("unknown MAC") ? u"02:51:00:00:00:77"_s : target.mac;
    // One device has to remain, as the expected message counts the devices found and says 1.
    if (QTest::currentDataTag() == QByteArray("unknown MAC"))
        cli.found.removeLast();
    QCOMPARE(cli.run(QStringList {u"config"_s, mac} + options), cliExit::nothing);
    QVERIFY2(cli.errors.contains(message), qPrintable(cli.errors));
    QVERIFY(cli.transport->datagrams.isEmpty()); // nothing left
    // The one scan is the search for the device. A second one would mean that the command went on
    // to confirm a change it had not sent.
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
    // The confirmation scan shows the device at its new address, still with the same MAC, which is
    // how the command recognises it after the move.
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
    // One scan to find the device and one to confirm the change, with the wait of 1500 ms asked
    // for by --wait between them.
    QCOMPARE(cli.scans, 2);
    QVERIFY2(cli.output.contains(u"KT (MAC 02:51:00:00:00:09): took effect"_s), qPrintable(cli.output));

    // A power supply keeps its mask and gateway unless told, and an unchanged rescan fails the command.
    Cli ignored;
    const Device_t supply = device(u"10.0.0.9"_s, u"FPS"_s);
    // There is no later scan result, so the confirmation sees the device unchanged at 10.0.0.9.
    // Sending worked, but the command has to report that the change did not take effect.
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

// A CSV file of three devices: one takes its address, one ignores it, one asks for the network
// address of its subnet and is not sent. One line each; the exit code says not all took effect.
void tst_CommandLine::configFromFile()
{
    Cli cli;
    const Device_t a = device(u"10.0.0.9"_s, u"A"_s);
    Device_t b = device(u"10.0.0.10"_s, u"B"_s);
    // The helper would give this device the last byte 10, from the digits of its address. The file
    // names it with the hex byte 0A, so the MAC is set by hand, and likewise for the device after
    // it.
    b.mac = u"02:51:00:00:00:0A"_s;
    Device_t c = device(u"10.0.0.11"_s, u"C"_s);
    c.mac = u"02:51:00:00:00:0B"_s;
    cli.found = {a, b, c};
    Device_t moved = a;
    moved.ip = u"10.0.0.109"_s;
    moved.dhcp = u"0"_s; // the rows send DHCP off
    cli.foundLater = {moved, b, c};
    const QString path = cli.dir.filePath(u"change.csv"_s);
    writeFile(path,
              "MAC,IP,NETMASK,GATEWAY\r\n02:51:00:00:00:09,10.0.0.109,255.255.255.0,10.0.0.1\r\n"
              "02-51-00-00-00-0a,10.0.0.110,255.255.255.0,10.0.0.1\r\n"
              "02:51:00:00:00:0B,10.0.0.0,255.255.255.0,10.0.0.1\r\n");
    QCOMPARE(cli.run({u"config"_s, u"--from"_s, path, u"--wait"_s, u"700"_s}), cliExit::nothing);
    QCOMPARE(cli.settled, QList<int> {700});
    QCOMPARE(cli.scans, 2);
    const QStringList lines = cli.output.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    // The third row of the file comes first in the output: it is refused before anything is sent,
    // whereas the result of the other two is known only after the confirmation scan.
    QVERIFY2(lines.at(0).startsWith(u"02:51:00:00:00:0B"_s)
                 && lines.at(0).contains(u"10.0.0.11 -> 10.0.0.0  not sent: "
                                         u"10.0.0.0 is the network address"_s),
             qPrintable(lines.at(0)));
    QVERIFY2(lines.at(1).contains(u"10.0.0.9 -> 10.0.0.109  took effect"_s), qPrintable(lines.at(1)));
    QVERIFY2(lines.at(2).contains(u"10.0.0.10 -> 10.0.0.110  not taken: it answers with IP address 10.0.0.10"_s),
             qPrintable(lines.at(2)));
    // Two sent, the refused one not.
    QStringList macs;
    for (const RecordedDatagram &datagram : std::as_const(cli.transport->datagrams)) {
        // More than one datagram can carry the settings of one device. Those that decode as set
        // messages are reduced to their MACs, and duplicates are removed below to leave one entry
        // per device in the order of sending.
        if (const DecodedSetMessage message = decodeSetMessage(datagram.bytes); message.valid)
            macs.append(QString::fromLatin1(message.mac.toHex()));
    }
    macs.removeDuplicates();
    QCOMPARE(macs, (QStringList {u"025100000009"_s, u"02510000000a"_s}));

    // All taken: success.
    Cli good;
    good.found = {a};
    good.foundLater = {moved};
    writeFile(path, "MAC,IP,NETMASK,GATEWAY\r\n02:51:00:00:00:09,10.0.0.109,255.255.255.0,10.0.0.1\r\n");
    QCOMPARE(good.run({u"config"_s, u"--from"_s, path}), cliExit::success);
    QVERIFY2(good.output.contains(u"took effect"_s), qPrintable(good.output));
    // The rows sent are journalled, with what the device had before, for an undo.
    const std::optional<JournalChange> journalled = NetworkChangeJournal(good.dir.filePath(u"network"_s)).lastChange();
    QVERIFY(journalled);
    QCOMPARE(journalled->devices.size(), 1);
    QCOMPARE(journalled->devices.front().before.ip, a.ip);
    QCOMPARE(journalled->devices.front().sent.ip, u"10.0.0.109"_s);
    QCOMPARE(journalled->devices.front().outcome, JournalOutcome::Applied);
}

void tst_CommandLine::configFromFileAddressInUse_data()
{
    QTest::addColumn<QByteArray>("rows"); // MAC (last byte) and new IP, one per line
    QTest::addColumn<QStringList>("options"); // after the file
    QTest::addColumn<QStringList>("sent"); // last MAC bytes of the devices sent to
    QTest::addColumn<QStringList>("inUse"); // last MAC bytes of the rows refused for it

    QTest::addRow("takes another's address")
        << QByteArray("09 10.0.0.10") << QStringList {} << QStringList {} << QStringList {u"09"_s};
    QTest::addRow("with --force") << QByteArray("09 10.0.0.10") << QStringList {u"--force"_s} << QStringList {u"09"_s}
                                  << QStringList {};
    // Each address is held by a device that gives it up in the same file, so neither counts as in
    // use. Looking at the rows one at a time would refuse both.
    QTest::addRow("two swap their addresses") << QByteArray("09 10.0.0.10\n0a 10.0.0.9") << QStringList {}
                                              << QStringList {u"09"_s, u"0a"_s} << QStringList {};
    QTest::addRow("two rows give one address")
        << QByteArray("09 10.0.0.50\n0a 10.0.0.50\n0b 10.0.0.51") << QStringList {} << QStringList {u"0b"_s}
        << QStringList {u"09"_s, u"0a"_s};
    // A refused row keeps its device where it is: the address it would give away is not free.
    QTest::addRow("address of a refused row")
        << QByteArray("0b 10.0.0.0\n0a 10.0.0.11") << QStringList {} << QStringList {} << QStringList {u"0a"_s};
    QTest::addRow("address of a row held back")
        << QByteArray("09 10.0.0.50\n0a 10.0.0.50\n0b 10.0.0.9") << QStringList {} << QStringList {}
        << QStringList {u"09"_s, u"0a"_s, u"0b"_s};
}

void tst_CommandLine::configFromFileAddressInUse()
{
    QFETCH(QByteArray, rows);
    QFETCH(QStringList, options);
    QFETCH(QStringList, sent);
    QFETCH(QStringList, inUse);

    Cli cli;
    Device_t a = device(u"10.0.0.9"_s, u"A"_s);
    Device_t b = device(u"10.0.0.10"_s, u"B"_s);
    b.mac = u"02:51:00:00:00:0A"_s;
    Device_t c = device(u"10.0.0.11"_s, u"C"_s);
    c.mac = u"02:51:00:00:00:0B"_s;
    cli.found = {a, b, c};
    QByteArray csv = "MAC,IP,NETMASK,GATEWAY\r\n";
    for (const QByteArray &line : rows.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        csv += "02:51:00:00:00:" + fields.at(0) + ',' + fields.at(1) + ",255.255.255.0,10.0.0.1\r\n";
    }
    const QString path = cli.dir.filePath(u"change.csv"_s);
    writeFile(path, csv);
    const int code = cli.run(QStringList {u"config"_s, u"--from"_s, path} + options);

    QStringList macs;
    for (const RecordedDatagram &datagram : std::as_const(cli.transport->datagrams)) {
        // The last two hex digits are the last byte of the MAC, in lower case, which matches the
        // way the rows name the devices.
        if (const DecodedSetMessage message = decodeSetMessage(datagram.bytes); message.valid)
            macs.append(QString::fromLatin1(message.mac.toHex().right(2)));
    }
    macs.removeDuplicates();
    macs.sort();
    QCOMPARE(macs, sent);
    QStringList refused;
    for (const QString &line : cli.output.split(u'\n', Qt::SkipEmptyParts)) {
        if (line.contains(u"not sent: the address is already in use: "_s)) {
            QVERIFY2(line.contains(u"is also the address of"_s) && line.contains(u"--force"_s), qPrintable(line));
            // Five pairs with their colons take 15 characters, so the last byte of the MAC that
            // starts the line is at position 15. It is made lower case to compare 0A with 0a.
            refused.append(line.mid(15, 2).toLower());
        }
    }
    refused.sort();
    QCOMPARE(refused, inUse);
    // Every address in use is warned about, also when --force sends it.
    const bool forced = options.contains(u"--force"_s);
    // The forced row expects no refusal, so its list is empty, yet its one address is in use and
    // must still bring a warning. Without --force there is one warning for each refused row.
    QCOMPARE(cli.errors.count(u"warning: "_s), forced ? 1 : inUse.size());
    // The exit code is left open when nothing was refused. The later scan returns the devices
    // unchanged, so even a change that was sent shows as not taken.
    if (!inUse.isEmpty())
        QCOMPARE(code, cliExit::nothing);
}

// The "Quarnix Set:" messages among the datagrams, by the address they give.
QStringList setMessageAddresses(const RecordingTransport &transport)
{
    QStringList addresses;
    for (const RecordedDatagram &datagram : transport.datagrams) {
        const DecodedSetMessage message = decodeSetMessage(datagram.bytes);
        if (message.valid && !addresses.contains(message.ip))
            addresses.append(message.ip + (message.dhcp ? u" dhcp"_s : QString()) + u" "_s + message.mask);
    }
    addresses.removeDuplicates();
    return addresses;
}

void tst_CommandLine::configUndoSendsTheEarlierSettingsBack()
{
    // A supply on DHCP is given a fixed address and another mask; a bridged supply a new address.
    Cli cli;
    const Device_t supply = device(u"10.0.0.9"_s, u"FPS"_s);
    Device_t fixed = supply;
    fixed.ip = u"10.0.0.91"_s;
    fixed.netmask = u"255.255.0.0"_s;
    fixed.dhcp = u"0"_s;
    QCOMPARE(cli.run({u"config"_s, supply.mac, u"--ip"_s, fixed.ip, u"--mask"_s, fixed.netmask}), cliExit::nothing);
    // Nothing was sent (no device answered): nothing is journalled.
    QVERIFY(!NetworkChangeJournal(cli.dir.filePath(u"network"_s)).lastChange());
    Device_t bridged = device(u"10.0.0.12"_s, u"KT"_s);
    bridged.code = u"4200"_s;
    bridged.dhcp = u"NA"_s;
    Device_t bridgedMoved = bridged;
    bridgedMoved.ip = u"10.0.0.120"_s;

    Cli journalled;
    journalled.found = {supply, bridged};
    journalled.foundLater = {fixed, bridged};
    // --dhcp is not given, yet the journal entry below has DHCP on before and off as sent: asking
    // for a fixed address turns it off. The gateway is not given either and stays that of the
    // device.
    QCOMPARE(journalled.run({u"config"_s, supply.mac, u"--ip"_s, fixed.ip, u"--mask"_s, fixed.netmask}),
             cliExit::success);
    const NetworkChangeJournal journal(journalled.dir.filePath(u"network"_s));
    QCOMPARE(journal.read().changes.size(), 1);
    const JournalChange first = *journal.lastChange();
    QCOMPARE(first.source, u"command line"_s);
    QCOMPARE(first.devices.size(), 1);
    QCOMPARE(first.devices.front().before, (NetworkSettings_t {supply.ip, supply.netmask, supply.gateway, true}));
    QCOMPARE(first.devices.front().sent, (NetworkSettings_t {fixed.ip, fixed.netmask, supply.gateway, false}));
    QCOMPARE(first.devices.front().outcome, JournalOutcome::Applied);

    // The undo: DHCP on again (with the stored addresses, as the configure page sends it), confirmed
    // by the scan after it.
    journalled.scans = 0;
    journalled.found = {fixed, bridged};
    journalled.foundLater = {supply, bridged};
    journalled.transport->datagrams.clear();
    QVERIFY2(journalled.run({u"config"_s, u"--undo"_s, u"--wait"_s, u"700"_s}) == cliExit::success,
             qPrintable(journalled.errors + journalled.output));
    QCOMPARE(setMessageAddresses(*journalled.transport), QStringList {fixed.ip + u" dhcp 255.255.0.0"_s});
    QCOMPARE(journalled.transport->datagrams.front().to, QHostAddress(fixed.ip)); // where it answers now
    // The list covers both commands on this Cli: 2000 from the first, which was given no --wait
    // and used the default, and 700 from the undo.
    QCOMPARE(journalled.settled, (QList<int> {2000, 700}));
    QVERIFY2(journalled.output.contains(u"FPS (MAC 02:51:00:00:00:09): took effect"_s), qPrintable(journalled.output));
    // The undo is journalled as a change of its own that refers to the first by its id. What the
    // device had before the undo is the fixed address, and that is what makes it possible to undo
    // the undo below.
    const JournalChange undo = *journal.lastChange();
    QCOMPARE(undo.undoes, first.id);
    QCOMPARE(undo.devices.front().before.ip, fixed.ip);
    QCOMPARE(undo.devices.front().outcome, JournalOutcome::Applied);

    // Undoing the undo gives the fixed address again; a device that does not take it fails it.
    journalled.scans = 0;
    journalled.found = {supply, bridged};
    // With no later result the confirmation repeats the first scan and shows the supply still at
    // its old settings. The journal then has to record Different and not Applied for this change.
    journalled.foundLater.clear();
    journalled.transport->datagrams.clear();
    QCOMPARE(journalled.run({u"config"_s, u"--undo"_s}), cliExit::nothing);
    QCOMPARE(setMessageAddresses(*journalled.transport), QStringList {fixed.ip + u" 255.255.0.0"_s});
    QVERIFY2(journalled.output.contains(u"not applied"_s), qPrintable(journalled.output));
    QCOMPARE(journal.lastChange()->devices.front().outcome, JournalOutcome::Different);
}

void tst_CommandLine::configUndoRefusals()
{
    Cli cli;
    QCOMPARE(cli.run({u"config"_s, u"--undo"_s, u"02:51:00:00:00:09"_s}), cliExit::usage);
    QVERIFY2(cli.errors.contains(u"--undo takes no MAC"_s), qPrintable(cli.errors));
    QCOMPARE(cli.run({u"config"_s, u"--undo"_s}), cliExit::nothing);
    QVERIFY2(cli.errors.contains(u"Nothing to undo: no network change is journalled"_s), qPrintable(cli.errors));
    // Both commands end before a scan: the first is a usage error, and the second finds an empty
    // journal, so there is no device to look for.
    QCOMPARE(cli.scans, 0);

    // The device of the change is gone, and the journal has a torn line: named, nothing sent.
    const Device_t supply = device(u"10.0.0.9"_s, u"FPS"_s);
    JournalChange change;
    change.source = u"window"_s;
    change.devices = {journalDevice(supply, u"10.0.0.91"_s, supply.netmask, supply.gateway, false)};
    NetworkChangeJournal journal(cli.dir.filePath(u"network"_s));
    QVERIFY(journal.record(change));
    QFile file(journal.path());
    QVERIFY(file.open(QIODevice::Append));
    file.write("{\"kind\":\"chan\n");
    file.close();
    // Another device answers, but not the one in the journal. The undo must go by the MAC and
    // leave this one alone.
    cli.found = {device(u"10.0.0.7"_s, u"other"_s)};
    QCOMPARE(cli.run({u"config"_s, u"--undo"_s}), cliExit::nothing);
    QVERIFY2(cli.errors.contains(u"line 2 skipped"_s), qPrintable(cli.errors));
    QVERIFY2(cli.errors.contains(u"No device with MAC 02:51:00:00:00:09 answered the scan"_s), qPrintable(cli.errors));
    QVERIFY(cli.transport->datagrams.isEmpty());

    // An earlier address that is no longer usable from here is refused by the address check.
    cli.found = {supply};
    Device_t elsewhere = supply;
    elsewhere.ip = u"172.16.0.9"_s;
    elsewhere.gateway = u"172.16.0.1"_s;
    // The same object is recorded a second time for a different change, so the id of the first is
    // emptied beforehand.
    change.id.clear();
    change.devices = {journalDevice(elsewhere, supply.ip, supply.netmask, supply.gateway, false)};
    change.devices.front().before.dhcp = false;
    QVERIFY(journal.record(change));
    QCOMPARE(cli.run({u"config"_s, u"--undo"_s}), cliExit::nothing);
    QVERIFY2(cli.errors.contains(u"cannot be reached from here"_s), qPrintable(cli.errors));
    QVERIFY2(cli.errors.contains(u"give --force"_s), qPrintable(cli.errors));
    QVERIFY(cli.transport->datagrams.isEmpty());
}

void tst_CommandLine::configUndoAddressesAsAWhole_data()
{
    // Supplies A (MAC ...:09) and B (MAC ...:10) at their addresses now, with the earlier ones the
    // journalled change took from them; C (MAC ...:11) stands outside the change.
    QTest::addColumn<QStringList>("now"); // A, B and C when given
    QTest::addColumn<QStringList>("earlier"); // A, B
    QTest::addColumn<bool>("force");
    QTest::addColumn<QStringList>("sent");
    const QString mask = u" 255.255.255.0"_s;
    // A stands at .10 and came from .9, B the other way round. Each earlier address is held by the
    // other device, which leaves it in the same undo, so both can be sent.
    QTest::addRow("a swap goes back") << QStringList {u"10.0.0.10"_s, u"10.0.0.9"_s}
                                      << QStringList {u"10.0.0.9"_s, u"10.0.0.10"_s} << false
                                      << QStringList {u"10.0.0.9"_s + mask, u"10.0.0.10"_s + mask};
    // C holds B's earlier address, so B stays where it is, on A's earlier address.
    QTest::addRow("one held back holds the other")
        << QStringList {u"10.0.0.10"_s, u"10.0.0.9"_s, u"10.0.0.11"_s} << QStringList {u"10.0.0.9"_s, u"10.0.0.11"_s}
        << false << QStringList();
    // The same positions as in the row before, but --force sends both, although C still holds
    // 10.0.0.11.
    QTest::addRow("forced") << QStringList {u"10.0.0.10"_s, u"10.0.0.9"_s, u"10.0.0.11"_s}
                            << QStringList {u"10.0.0.9"_s, u"10.0.0.11"_s} << true
                            << QStringList {u"10.0.0.9"_s + mask, u"10.0.0.11"_s + mask};
}

void tst_CommandLine::configUndoAddressesAsAWhole()
{
    QFETCH(QStringList, now);
    QFETCH(QStringList, earlier);
    QFETCH(bool, force);
    QFETCH(QStringList, sent);
    Cli cli;
    QList<Device_t> devices;
    JournalChange change;
    change.source = u"window"_s;
    for (qsizetype i = 0; i < now.size(); ++i) {
        // The call with 9, 10 and 11 is made for the MAC alone, which has to stay the same when
        // the address is replaced two lines further down.
        Device_t d = device(u"10.0.0.%1"_s.arg(9 + i), u"M-%1"_s.arg(i));
        // With DHCP off both now and before, the undo sends plain addresses, and the texts in
        // `sent` need no dhcp mark.
        d.dhcp = u"0"_s;
        d.ip = now.at(i);
        devices.append(d);
        // Devices beyond the list of earlier addresses, here C, answer the scan but take no part
        // in the change.
        if (i < earlier.size()) {
            Device_t before = d;
            before.ip = earlier.at(i);
            change.devices.append(journalDevice(before, d.ip, d.netmask, d.gateway, false));
        }
    }
    QVERIFY(NetworkChangeJournal(cli.dir.filePath(u"network"_s)).record(change));
    cli.found = devices;
    QStringList arguments {u"config"_s, u"--undo"_s};
    if (force)
        arguments.append(u"--force"_s);
    const int code = cli.run(arguments);
    QCOMPARE(setMessageAddresses(*cli.transport), sent);
    // The hint about --force is expected only where the undo was held back. It would make no sense
    // after a swap that went through or when --force was already given.
    QCOMPARE(cli.errors.contains(u"give --force"_s), !force && sent.isEmpty());
    if (sent.isEmpty())
        QCOMPARE(code, cliExit::nothing);
}

void tst_CommandLine::updateRefusals_data()
{
    // The devices the scan finds, by code (at 127.x.y.71, .72, ...); in the arguments "@0" is the
    // MAC of the first, "@ip0" its address and "@ip9" an address where nothing was scanned.
    QTest::addColumn<QStringList>("codes");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("results");
    // The common arguments with a power-supply image. Rows that need another suffix or --any-file
    // write their arguments out.
    const QStringList updt {u"--file"_s, u"@updt"_s};
    // One device that cannot be found stops the update of the others too. Its line has a dash for
    // the address, which is unknown, and says not found; the device that was there is reported as
    // not updated.
    QTest::addRow("MAC not found") << QStringList {u"1100"_s} << updt + QStringList {u"@0"_s, u"02:51:00:00:00:99"_s}
                                   << u"No device with MAC 02:51:00:00:00:99 answered the scan (1 devices found)."_s
                                   << QStringList {u"@0 @ip0: not updated"_s, u"02:51:00:00:00:99 -: not found"_s};
    QTest::addRow("current transducer")
        << QStringList {u"3100"_s} << QStringList {u"--file"_s, u"@bin"_s, u"--any-file"_s, u"@0"_s}
        << u"M-3100 (MAC @0, @ip0) is a current transducer; current transducers take no firmware update."_s
        << QStringList {u"@0 @ip0: not updated"_s};
    // The first device named sets the code, and the message compares the later one with it.
    // --any-file is not given, but it could not help here, as the file is not the reason.
    QTest::addRow("two codes") << QStringList {u"1100"_s, u"1400"_s} << updt + QStringList {u"@0"_s, u"@1"_s}
                               << u"M-1400 (MAC @1, @ip1) has the code 1400, M-1100 (MAC @0, @ip0) the code 1100: "
                                  u"devices updated together share one code."_s
                               << QStringList {u"@0 @ip0: not updated"_s, u"@1 @ip1: not updated"_s};
    // The transducer cannot be updated and so must not set the code either. Otherwise the two
    // supplies after it would be refused for having another code than the device that is already
    // out.
    QTest::addRow("after a transducer the next one leads")
        << QStringList {u"3100"_s, u"1100"_s, u"1100"_s} << updt + QStringList {u"@0"_s, u"@1"_s, u"@2"_s}
        << u"M-3100 (MAC @0, @ip0) is a current transducer"_s
        << QStringList {u"@0 @ip0: not updated"_s, u"@1 @ip1: not updated"_s, u"@2 @ip2: not updated"_s};
    QTest::addRow("two bridged supplies")
        << QStringList {u"4200"_s, u"4200"_s} << QStringList {u"--file"_s, u"@hex"_s, u"@0"_s, u"@1"_s}
        << u"M-4200 (MAC @1, @ip1) cannot be updated together with M-4200 (MAC @0, @ip0): a device behind a "
           u"serial bridge is always updated alone."_s
        << QStringList {u"@0 @ip0: not updated"_s, u"@1 @ip1: not updated"_s};
    QTest::addRow("bridged supply and an address")
        << QStringList {u"4200"_s}
        << QStringList {u"--file"_s, u"@hex"_s, u"--any-file"_s, u"@0"_s, u"--ip"_s, u"@ip9"_s}
        << u"M-4200 (MAC @0, @ip0) sits behind a serial bridge and is always updated alone."_s
        << QStringList {u"@0 @ip0: not updated"_s, u"- @ip9: not updated"_s};
    QTest::addRow("beamline, power-supply image")
        << QStringList {u"2100"_s} << updt + QStringList {u"@0"_s}
        << u"M-2100 (MAC @0, @ip0) takes *.flash files, which 'fw.updt' is not; give --any-file to send it all the "
           u"same."_s
        << QStringList {u"@0 @ip0: not updated"_s};
    QTest::addRow("flash-type supply, power-supply image")
        << QStringList {u"1600"_s} << updt + QStringList {u"@0"_s} << u"takes *.flash files, which 'fw.updt' is not"_s
        << QStringList {u"@0 @ip0: not updated"_s};
    QTest::addRow("power supply, other suffix")
        << QStringList {u"1100"_s} << QStringList {u"--file"_s, u"@bin"_s, u"@0"_s}
        << u"takes *.updt files, which 'fw.bin' is not"_s << QStringList {u"@0 @ip0: not updated"_s};
    // Nothing is known about a device given only by its address, so no code can tell which file
    // fits. It is treated as a power supply and has to get a *.updt file.
    QTest::addRow("address, flash image")
        << QStringList {} << QStringList {u"--file"_s, u"@flash"_s, u"--ip"_s, u"@ip9"_s}
        << u"the device at @ip9 (an address is updated as a power supply) takes *.updt files, which 'fw.flash' is "
           u"not"_s
        << QStringList {u"- @ip9: not updated"_s};
    QTest::addRow("tools module") << QStringList {u"6100"_s}
                                  << QStringList {u"--file"_s, u"@bin"_s, u"--any-file"_s, u"@0"_s}
                                  << u"M-6100 (MAC @0, @ip0) (code 6100) has no firmware update."_s
                                  << QStringList {u"@0 @ip0: not updated"_s};
    // Without this check the device would be updated twice, as it is named once by its MAC and
    // once by its address. The scan is what connects the two.
    QTest::addRow("same device twice") << QStringList {u"1100"_s} << updt + QStringList {u"@0"_s, u"--ip"_s, u"@ip0"_s}
                                       << u"M-1100 (MAC @0, @ip0) is given twice: by its MAC address and by --ip."_s
                                       << QStringList {u"@0 @ip0: not updated"_s, u"- @ip0: not updated"_s};
    QTest::addRow("bridged supply without a boot program")
        << QStringList {u"4200"_s} << QStringList {u"--file"_s, u"@hex"_s, u"@0"_s}
        << u"M-4200 (MAC @0, @ip0) needs the DSP boot program: ERROR: No DSP boot program is set: choose the maker's "
           u"boot program file in Settings > Firmware Update Options > \"DSP Boot Program\" (update/bootProgram)! "
           u"Give the maker's file with --boot-program."_s
        << QStringList {u"@0 @ip0: not updated"_s};
    QTest::addRow("bridged supply, the stand-in boot program")
        << QStringList {u"4200"_s}
        << QStringList {u"--file"_s, u"@hex"_s, u"--boot-program"_s, standInBootProgramPath(), u"@0"_s}
        << u"is the simulated lab's stand-in boot program, which a real DSP cannot run"_s
        << QStringList {u"@0 @ip0: not updated"_s};
    QTest::addRow("nothing answers at the address")
        << QStringList {} << updt + QStringList {u"--ip"_s, u"@ip9"_s} << u"No device answers at @ip9: "_s
        << QStringList {u"- @ip9: not updated"_s};
}

// Simulated instruments run here although none of them may be contacted: their connection counts
// are the proof that a refusal comes before the first packet. One unsuitable device has to stop
// the whole command, and each device named still gets a result line in the order of the arguments.
void tst_CommandLine::updateRefusals()
{
    QFETCH(QStringList, codes);
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QFETCH(QStringList, results);

    QList<sim::InstrumentConfig> instruments;
    for (qsizetype i = 0; i < codes.size(); ++i)
        instruments.append(serviceInstrument(loopbackAddress(71 + int(i)), codes.at(i)));
    sim::SimulatorThread simulator(serviceConfig(instruments));
    DM_START_SIMULATOR(simulator);
    Cli cli;
    cli.ports = portsOf(simulator);
    // Replaces the placeholders in arguments, message and results alike. The forms @ip0 and @0 do
    // not clash, since neither text contains the other. The names of the files, such as @updt, are
    // left as they are and are replaced by resolve() when the command is run.
    const auto substitute = [&instruments](QString text) {
        // No instrument stands at this address: the instruments start at 71 and there are at most
        // three of them in a row.
        text.replace(u"@ip9"_s, loopbackAddress(79).toString());
        for (qsizetype i = 0; i < instruments.size(); ++i) {
            text.replace(u"@ip%1"_s.arg(i), instruments.at(i).ip.toString());
            text.replace(u"@%1"_s.arg(i), instruments.at(i).mac);
        }
        return text;
    };
    for (const sim::InstrumentConfig &instrument : std::as_const(instruments))
        cli.found.append(scanned(instrument));
    for (QString &argument : arguments)
        argument = substitute(argument);
    for (QString &line : results)
        line = substitute(line);

    QCOMPARE(cli.run(m_files.resolve(QStringList {u"update"_s} + arguments)), cliExit::nothing);
    QVERIFY2(cli.errors.contains(substitute(message)), qPrintable(cli.errors));
    QVERIFY2(cli.errors.endsWith(u"Nothing was sent.\n"_s), qPrintable(cli.errors));
    QCOMPARE(cli.output.split(u'\n', Qt::SkipEmptyParts), results);
    // Not even a connection.
    for (const sim::InstrumentConfig &instrument : std::as_const(instruments)) {
        const sim::InstrumentRecord record = *simulator.instrumentRecord(instrument.ip);
        QCOMPARE(record.commandConnections, 0);
        QCOMPARE(record.uploadConnections, 0);
    }
}

void tst_CommandLine::updateOneAfterAnother()
{
    // By MAC: a supply that refuses the image, then one that takes it; by address: a third.
    const sim::InstrumentConfig refusing
        = serviceInstrument(loopbackAddress(81), u"1100"_s, services({{u"install"_s, u"nak"_s}}));
    const sim::InstrumentConfig taking = serviceInstrument(loopbackAddress(82), u"1100"_s);
    const sim::InstrumentConfig byAddress = serviceInstrument(loopbackAddress(83), u"1200"_s);
    sim::SimulatorThread simulator(serviceConfig({refusing, taking, byAddress}));
    DM_START_SIMULATOR(simulator);
    Cli cli;
    cli.ports = portsOf(simulator);
    // The scan gives the devices in the opposite order to the arguments. The order checked below
    // can then only come from the arguments.
    cli.found = {scanned(taking), scanned(refusing)};
    const QString ip = byAddress.ip.toString();
    // The suffix is compared without regard to letter case.
    const QString path = m_files.dir.filePath(u"FW.UPDT"_s);
    QVERIFY(writeFile(path, m_files.image));
    // The first MAC is given in lower case and has to be found all the same. One of three devices
    // fails, so the exit code is not success even though two are updated.
    const int code = cli.run({u"update"_s, u"--file"_s, path, refusing.mac.toLower(), taking.mac, u"--ip"_s, ip});
    QVERIFY2(code == cliExit::nothing, qPrintable(cli.errors));

    const QString first = refusing.mac + u' ' + refusing.ip.toString();
    const QString second = taking.mac + u' ' + taking.ip.toString();
    const QString third = u"- "_s + ip;
    // Progress lines and one result per device, in the order given, each device after the last.
    const QStringList lines = cli.output.split(u'\n', Qt::SkipEmptyParts);
    QStringList results;
    QStringList order;
    // Separates progress lines such as a label followed by 45% from results. The label contains
    // the colons of the MAC, but none of them is followed by a space, so both the pattern and the
    // split at a colon with a space find its true end.
    const QRegularExpression progress(u"^(.+): (\\d+)%$"_s);
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = progress.match(line);
        const QString label = match.hasMatch() ? match.captured(1) : line.section(u": "_s, 0, 0);
        // A label is added only when it differs from the one before. If the lines of two devices
        // were mixed, a label would come up twice and the list would no longer be the three
        // expected ones.
        if (order.isEmpty() || order.last() != label)
            order.append(label);
        if (!match.hasMatch())
            results.append(line);
    }
    QCOMPARE(order, (QStringList {first, second, third}));
    QCOMPARE(results, (QStringList {first + u": failed"_s, second + u": updated"_s, third + u": updated"_s}));
    QVERIFY2(lines.contains(second + u": 100%"_s) && lines.contains(third + u": 100%"_s), qPrintable(cli.output));
    QVERIFY(!lines.contains(first + u": 100%"_s));

    // The log on standard error, every line behind its device.
    QVERIFY2(cli.errors.contains(u"[%1] CRITICAL: update error: "_s.arg(first)), qPrintable(cli.errors));
    QVERIFY(cli.errors.contains(u"[%1] Firmware Updated!\n"_s.arg(second)));
    QVERIFY(cli.errors.contains(u"[%1] Device name: #VER:M-1200:1.2.3.4\n"_s.arg(third)));
    QVERIFY(cli.errors.contains(u"[%1] Device IP: %2\n"_s.arg(third, ip)));
    QVERIFY(cli.errors.endsWith(u"2 of 3 devices updated.\n"_s));
    for (const QString &line : cli.errors.split(u'\n', Qt::SkipEmptyParts)) {
        // Only lines that begin with a bracket carry a device's log; the closing summary and other
        // general messages do not. The label has to be exactly one of the three, followed by a
        // space.
        if (line.startsWith(u'['))
            QVERIFY2(line.startsWith(u'[' + first + u"] "_s) || line.startsWith(u'[' + second + u"] "_s)
                         || line.startsWith(u'[' + third + u"] "_s),
                     qPrintable(line));
    }

    // The image arrived whole where it was taken.
    const QByteArray sha = QCryptographicHash::hash(m_files.image, QCryptographicHash::Sha256).toHex();
    for (const sim::InstrumentConfig &instrument : {taking, byAddress}) {
        const sim::InstrumentRecord record = *simulator.instrumentRecord(instrument.ip);
        QCOMPARE(record.uploads, 1);
        QCOMPARE(record.uploadSha256, sha);
    }
    // A device given by MAC is probed with its own version command before anything else.
    QCOMPARE(simulator.instrumentRecord(taking.ip)->commands.value(0), u"VER"_s);
}

void tst_CommandLine::updateWatchdog()
{
    // A device that never ends its install report: the settings' update timeout stops it.
    const sim::InstrumentConfig silent
        = serviceInstrument(loopbackAddress(91), u"1100"_s, services({{u"install"_s, u"silent"_s}}));
    sim::SimulatorThread simulator(serviceConfig({silent}));
    DM_START_SIMULATOR(simulator);
    Cli cli;
    cli.ports = portsOf(simulator);
    cli.found = {scanned(silent)};
    {
        // Writes to the very file the command is given as its settings. The block closes the
        // settings object, which makes sure the value is on disk before the command reads it.
        QSettings settings(cli.dir.filePath(u"deviceManagerConfig.ini"_s), QSettings::IniFormat);
        writeUpdateTimeout(settings, 400);
    }
    QCOMPARE(cli.run({u"update"_s, u"--file"_s, m_files.path(u"updt"_s), silent.mac}), cliExit::nothing);
    const QString label = silent.mac + u' ' + silent.ip.toString();
    QVERIFY2(cli.errors.contains(u"[%1] The update timeout of 400 ms has passed: stopping the update."_s.arg(label)),
             qPrintable(cli.errors));
    QVERIFY(cli.errors.contains(u"[%1] CRITICAL: update error: Timeout Error!"_s.arg(label)));
    QVERIFY(cli.output.endsWith(label + u": failed\n"_s));
}

// The timeout stops only what watches it: a beamline update that outlasts it still ends, and is
// reported as it ended, not given up.
void tst_CommandLine::updateInterrupted()
{
    // Two supplies by MAC; Ctrl+C while the first one installs its image.
    const sim::InstrumentConfig first
        = serviceInstrument(loopbackAddress(95), u"1100"_s, services({{u"installStepMs"_s, 100}}));
    const sim::InstrumentConfig second = serviceInstrument(loopbackAddress(96), u"1100"_s);
    sim::SimulatorThread simulator(serviceConfig({first, second}));
    DM_START_SIMULATOR(simulator);
    Cli cli;
    cli.ports = portsOf(simulator);
    cli.found = {scanned(first), scanned(second)};

    // Looks at the simulated device during the command's own event loop, and interrupts once the
    // image has begun to arrive.
    QTimer watch;
    bool raised = false;
    QObject::connect(&watch, &QTimer::timeout, &watch, [&] {
        // The flag allows a single signal, as the timer goes on firing every 5 ms. Waiting for an
        // upload connection makes sure that the device is really being updated and not just being
        // probed. The signal goes to this very process, so the test depends on the command
        // handling it while it runs; the default action would end the test program.
        if (!raised && simulator.instrumentRecord(first.ip)->uploadConnections > 0) {
            raised = true;
            ::raise(SIGINT);
        }
    });
    watch.start(5);
    const int code = cli.run(m_files.resolve({u"update"_s, u"--file"_s, u"@updt"_s, first.mac, second.mac}));
    watch.stop();

    QVERIFY(raised);
    QCOMPARE(code, cliExit::interrupted);
    const QString firstLabel = first.mac + u' ' + first.ip.toString();
    const QString secondLabel = second.mac + u' ' + second.ip.toString();
    const QStringList lines = cli.output.split(u'\n', Qt::SkipEmptyParts);
    // The device being updated finishes; the next one never starts.
    QVERIFY2(lines.contains(firstLabel + u": updated"_s), qPrintable(cli.output));
    QVERIFY2(lines.contains(secondLabel + u": skipped"_s), qPrintable(cli.output));
    QVERIFY2(cli.errors.contains(u"Interrupted: no further device starts"_s), qPrintable(cli.errors));
    QVERIFY2(
        cli.errors.contains(u"1 devices were not started: the campaign was interrupted. Resume it with --resume."_s),
        qPrintable(cli.errors));
    QCOMPARE(simulator.instrumentRecord(first.ip)->uploads, 1);
    // No connection at all, not even for the version: a skipped device has to be left untouched,
    // so that the campaign can be resumed with it later.
    QCOMPARE(simulator.instrumentRecord(second.ip)->commandConnections, 0);
}

void tst_CommandLine::updateOutlastingTheTimeout()
{
    const sim::InstrumentConfig beamline = serviceInstrument(loopbackAddress(92), u"2100"_s, services({}));
    sim::SimulatorThread simulator(serviceConfig({beamline}));
    DM_START_SIMULATOR(simulator);
    Cli cli;
    cli.ports = portsOf(simulator);
    cli.found = {scanned(beamline)};
    // Both limits are set to 1 ms, the grace here and the update timeout below, so either of them
    // would cut this update short if it applied. The update has to succeed nevertheless, with
    // every line of the image written.
    cli.stopGraceMs = 1;
    {
        QSettings settings(cli.dir.filePath(u"deviceManagerConfig.ini"_s), QSettings::IniFormat);
        writeUpdateTimeout(settings, 1);
    }
    const QString path = m_files.dir.filePath(u"beamline.flash"_s);
    QVERIFY(writeFile(path, flashImage(300)));
    QCOMPARE(cli.run({u"update"_s, u"--file"_s, path, beamline.mac}), cliExit::success);
    const QString label = beamline.mac + u' ' + beamline.ip.toString();
    QVERIFY2(!cli.errors.contains(u"update timeout"_s), qPrintable(cli.errors));
    QVERIFY(cli.output.endsWith(label + u": updated\n"_s));
    // Compares the lines themselves and not their number, so the image has to arrive complete and
    // in order.
    QCOMPARE(simulator.instrumentRecord(beamline.ip)->writtenLines, imageLines(flashImage(300)));
}

void tst_CommandLine::campaignLimits_data()
{
    // Four supplies of one code; "x" marks the ones that refuse the image.
    QTest::addColumn<QString>("refusing");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("results"); // per device: u(pdated), f(ailed), s(kipped)

    // Each letter stands for one device in the order of the arguments. Without --max-failures a
    // failure stops nothing: the first fails and the other three are updated.
    QTest::addRow("one at a time goes on") << u"x..."_s << QStringList {} << u"fuuu"_s;
    QTest::addRow("first failure stops") << u"x..."_s << QStringList {u"--max-failures"_s, u"1"_s} << u"fsss"_s;
    // The first failure is within the budget, so the second device runs and is updated. The
    // failure of the third is the second one and uses the budget up, which leaves the fourth
    // skipped.
    QTest::addRow("budget of two") << u"x.x."_s << QStringList {u"--max-failures"_s, u"2"_s} << u"fufs"_s;
    // The first two start together; the failure of one stops the rest, not the other.
    QTest::addRow("two at once, one fails")
        << u"x..."_s << QStringList {u"--parallel"_s, u"2"_s, u"--max-failures"_s, u"1"_s} << u"fuss"_s;
    // All four run when the first fails: those that run end on their own.
    QTest::addRow("four at once, one fails")
        << u"x..."_s << QStringList {u"--parallel"_s, u"4"_s, u"--max-failures"_s, u"1"_s} << u"fuuu"_s;
}

void tst_CommandLine::campaignLimits()
{
    QFETCH(QString, refusing);
    QFETCH(QStringList, options);
    QFETCH(QString, results);

    QList<sim::InstrumentConfig> instruments;
    // The devices that take the image install it in steps of 20 ms, while a refusal comes without
    // that delay. In the rows with --parallel the failure is meant to arrive while the others
    // still run; if a good device were done first, another could start and the expected letters
    // would change.
    for (int i = 0; i < 4; ++i)
        instruments.append(serviceInstrument(loopbackAddress(101 + i), u"1100"_s,
                                             refusing.at(i) == u'x' ? services({{u"install"_s, u"nak"_s}})
                                                                    : services({{u"installStepMs"_s, 20}})));
    sim::SimulatorThread simulator(serviceConfig(instruments));
    DM_START_SIMULATOR(simulator);
    Cli cli;
    cli.ports = portsOf(simulator);
    QStringList arguments {u"update"_s, u"--file"_s, m_files.path(u"updt"_s)};
    for (const sim::InstrumentConfig &instrument : std::as_const(instruments)) {
        cli.found.append(scanned(instrument));
        arguments.append(instrument.mac);
    }
    const int code = cli.run(arguments + options);
    // Success needs at least one updated device and no failed one. The rows above each have a
    // failure, so a campaign that updates three of four still does not count as a success.
    QCOMPARE(code, results.contains(u'u') && !results.contains(u'f') ? cliExit::success : cliExit::nothing);

    QStringList expected;
    for (int i = 0; i < 4; ++i) {
        const QString label = instruments.at(i).mac + u' ' + instruments.at(i).ip.toString();
        const QChar result = results.at(i);
        expected.append(label + (result == u'u' ? u": updated"_s : result == u'f' ? u": failed"_s : u": skipped"_s));
        // A skipped device is not even asked for its version.
        QCOMPARE(simulator.instrumentRecord(instruments.at(i).ip)->commandConnections > 0, result != u's');
    }
    QStringList lines = cliResultLines(cli.output);
    // Devices that run side by side finish in no fixed order, so both lists are sorted before they
    // are compared.
    lines.sort();
    expected.sort();
    QCOMPARE(lines, expected);
    QVERIFY2(cli.errors.contains(u"%1 of 4 devices updated."_s.arg(results.count(u'u'))), qPrintable(cli.errors));
    QCOMPARE(cli.errors.contains(u"were not started"_s), results.contains(u's'));
}

// A campaign cut short: what was updated stays updated, the device it was busy with waits for the
// user's word, the rest are updated with the journal's file.
void tst_CommandLine::campaignResume()
{
    QList<sim::InstrumentConfig> instruments;
    for (const int host : {111, 112, 115, 114})
        instruments.append(serviceInstrument(loopbackAddress(host), u"1100"_s));
    sim::SimulatorThread simulator(serviceConfig(instruments));
    DM_START_SIMULATOR(simulator);
    Cli cli;
    cli.ports = portsOf(simulator);
    for (const sim::InstrumentConfig &instrument : std::as_const(instruments))
        cli.found.append(scanned(instrument));
    // The third device had another address when the campaign began: the scan finds it by its MAC.
    QList<Device_t> devices = cli.found;
    devices[2].ip = loopbackAddress(113).toString();
    {
        // Writes the journal a broken-off campaign would leave: device 0 done, device 1 still
        // running, device 3 skipped, and no entry for device 2, which had not started. The block
        // ends the journal object before the command opens the same campaign.
        CampaignJournal::Opened opened
            = CampaignJournal::create(cli.dir.filePath(u"campaigns"_s), {m_files.path(u"updt"_s)}, devices, {1, 0});
        QVERIFY2(opened.journal, qPrintable(opened.error));
        QVERIFY(opened.journal->record(0, CampaignDeviceState::Updated));
        QVERIFY(opened.journal->record(1, CampaignDeviceState::Running));
        QVERIFY(opened.journal->record(3, CampaignDeviceState::Skipped));
    }
    const auto label = [&](int i) { return cli.found.at(i).mac + u' ' + cli.found.at(i).ip; };
    const auto results = [&cli] { return cliResultLines(cli.output); };

    // Three of the four devices are in order at the end, but the interrupted one may be half
    // updated. It is not touched without --retry-interrupted, and while it is open the command
    // does not report success.
    QCOMPARE(cli.run({u"update"_s, u"--resume"_s}), cliExit::nothing);
    QCOMPARE(results(),
             (QStringList {label(0) + u": updated before"_s, label(1) + u": interrupted: check it"_s,
                           label(2) + u": updated"_s, label(3) + u": updated"_s}));
    QVERIFY2(cli.errors.contains(u"--retry-interrupted"_s), qPrintable(cli.errors));
    // Neither the device that was finished nor the interrupted one is contacted, whereas the two
    // that were left over get the image exactly once.
    QCOMPARE(simulator.instrumentRecord(loopbackAddress(111))->commandConnections, 0);
    QCOMPARE(simulator.instrumentRecord(loopbackAddress(112))->commandConnections, 0);
    QCOMPARE(simulator.instrumentRecord(loopbackAddress(115))->uploads, 1);
    QCOMPARE(simulator.instrumentRecord(loopbackAddress(114))->uploads, 1);

    // With the user's word the interrupted device goes again, and nothing else.
    QCOMPARE(cli.run({u"update"_s, u"--resume"_s, u"--retry-interrupted"_s}), cliExit::success);
    // What did not run is named as the journal knows it.
    const QString journalLabel = devices.at(2).mac + u' ' + devices.at(2).ip;
    QCOMPARE(results(),
             (QStringList {label(0) + u": updated before"_s, journalLabel + u": updated before"_s,
                           label(3) + u": updated before"_s, label(1) + u": updated"_s}));
    // Each has had one upload over both runs: host 112 in this one, 115 and 114 in the one before.
    // A second upload would mean that the journal did not record the result of the first resume.
    for (const int host : {112, 115, 114})
        QCOMPARE(simulator.instrumentRecord(loopbackAddress(host))->uploads, 1);

    // Run to its end: nothing is left to resume.
    QCOMPARE(cli.run({u"update"_s, u"--resume"_s}), cliExit::nothing);
    QVERIFY2(cli.errors.contains(u"No unfinished campaign to resume"_s), qPrintable(cli.errors));
}

void tst_CommandLine::campaignResumeRefusals_data()
{
    QTest::addColumn<QString>("change"); // what happens between the campaign and its resume
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("exitCode");

    QTest::addRow("image changed") << u"image"_s << QStringList {u"--resume"_s} << u"has changed since"_s
                                   << cliExit::nothing;
    QTest::addRow("device gone") << u"gone"_s << QStringList {u"--resume"_s}
                                 << u"No device with MAC 02:51:00:00:00:79 answered the scan"_s << cliExit::nothing;
    QTest::addRow("nothing to resume") << u"finished"_s << QStringList {u"--resume"_s}
                                       << u"No unfinished campaign to resume"_s << cliExit::nothing;
    QTest::addRow("discarded in the window")
        << u"discarded"_s << QStringList {u"--resume"_s} << u"No unfinished campaign to resume"_s << cliExit::nothing;
    QTest::addRow("discarded, named") << u"discarded"_s << QStringList {u"--resume"_s, u"--campaign"_s, u"@journal"_s}
                                      << u"The campaign was discarded; there is nothing to resume."_s
                                      << cliExit::nothing;
    QTest::addRow("bridged supply without a boot program")
        << u"bridged"_s << QStringList {u"--resume"_s}
        << u"needs the DSP boot program: ERROR: No DSP boot program is set"_s << cliExit::nothing;
    // The last three rows leave the campaign as it is, unfinished and ready to be resumed. The
    // refusal can then only come from the arguments, and it has to be a usage error. The file
    // named here does not even have to exist, as it is the combination that is refused.
    QTest::addRow("resume with a file") << QString() << QStringList {u"--resume"_s, u"--file"_s, u"x.updt"_s}
                                        << u"give neither"_s << cliExit::usage;
    QTest::addRow("parallel out of range") << QString() << QStringList {u"--resume"_s, u"--parallel"_s, u"17"_s}
                                           << u"--parallel takes a whole number from 1 to 16"_s << cliExit::usage;
    QTest::addRow("retry without resume")
        << QString() << QStringList {u"--retry-interrupted"_s} << u"go with --resume"_s << cliExit::usage;
}

void tst_CommandLine::campaignResumeRefusals()
{
    QFETCH(QString, change);
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QFETCH(int, exitCode);

    Cli cli;
    Device_t device;
    device.code = change == u"bridged"_s ? u"4200"_s : u"1100"_s;
    device.mac = u"02:51:00:00:00:79"_s;
    device.ip = loopbackAddress(79).toString();
    cli.found = {device};
    // A copy of the image in the test's own folder, because one of the rows changes it after the
    // campaign has been created. The shared files must keep their content for the other tests.
    const QString image = cli.dir.filePath(u"fw.updt"_s);
    QVERIFY(writeFile(image, m_files.image));
    {
        CampaignJournal::Opened opened
            = CampaignJournal::create(cli.dir.filePath(u"campaigns"_s), {image}, {device}, {1, 0});
        QVERIFY2(opened.journal, qPrintable(opened.error));
        // Finishing takes two steps, the state of the one device and then the end of the campaign.
        // Discarding needs no state: the device may still be open, and the campaign is not offered
        // any more.
        if (change == u"finished"_s)
            QVERIFY(opened.journal->record(0, CampaignDeviceState::Updated) && opened.journal->finish());
        if (change == u"discarded"_s)
            QVERIFY(opened.journal->discard());
        // The path of the journal is known only once the campaign exists, so the placeholder is
        // replaced while the journal is still at hand.
        arguments.replaceInStrings(u"@journal"_s, opened.journal->path());
    }
    // One more byte at the end is enough. The resume has to notice it, or the remaining devices
    // would get another image than the ones that were updated before.
    if (change == u"image"_s)
        QVERIFY(writeFile(image, m_files.image + "x"));
    if (change == u"gone"_s)
        cli.found.clear();
    QCOMPARE(cli.run(QStringList {u"update"_s} + arguments), exitCode);
    QVERIFY2(cli.errors.contains(message), qPrintable(cli.errors));
    // The code of the device is in the journal, so the need for a boot program can be seen without
    // asking the network.
    if (change == u"bridged"_s) // refused before the rescan
        QVERIFY(cli.scannedOn.isEmpty());
}

// Runs the tests with a core application, which provides the event loop that the timers and
// sockets need without a display. The include after it is required because the class with Q_OBJECT
// is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
