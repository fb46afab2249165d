/*
 * Runs one command of the command-line tool and returns its exit code: a scan, a confirmed
 * configuration change, or a firmware update. The first argument picks the command; its function
 * builds a parser, rejects bad options with the usage code before any scan, and works through a
 * ScanSession, which holds the engine, the stored settings and the interface list. Results go to
 * `out`, warnings and reasons to `err`, so that `out` can be piped. Config and update finish their
 * checks before they send a change, and end with the code for nothing done when a check fails.
 */
#include "cli/CommandLine.h"

#include "discovery/Client.h"
#include "firmware/FirmwareRules.h"
#include "firmware/VersionProbe.h"
#include "firmware/firmwareUpgrade.h"
#include "model/Catalogue.h"
#include "model/DeviceExport.h"
#include "model/DuplicateAddresses.h"
#include "model/VisibleText.h"
#include "netconfig/ChangeConfirmation.h"
#include "netconfig/ConfigurationRules.h"
#include "netconfig/CsvRows.h"
#include "settings/SettingsStore.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSet>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// Free functions have no class to give them a translation context, so their texts are looked up
// under the fixed context "CommandLine". Without a translation the source text comes back, with
// its %1 markers still to be filled by arg().
QString tr(const char *text)
{
    return QCoreApplication::translate("CommandLine", text);
}

// Stands in messages and usage lines, and also as the first element of the list given to the
// parser, which takes that element for the program's name.
const QString programName = QStringLiteral("devicemanager-cli");

QString usageText()
{
    // %1 occurs twice in the text; a single arg() call fills both places.
    return tr("Usage: %1 <command> [options]\n"
              "\n"
              "Commands:\n"
              "  scan      find the instruments on the network\n"
              "  config    give one instrument a new network configuration, confirmed by a new scan\n"
              "  update    update the firmware of instruments, one after another\n"
              "\n"
              "'%1 <command> --help' describes a command's options.\n"
              "Exit codes: 0 done (a scan found devices, every device updated), 1 nothing found, a device\n"
              "failed or was not found, 2 usage error.\n")
        .arg(programName);
}

// Called in the constructor of ScanSession, before the options are read, so that an option given
// on the command line replaces the stored value. A stored unicast switch stays in force when
// --unicast is absent, and so also for config, which has no such option.
void applyStoredSettings(Client &client, const QSettings &settings)
{
    client.setScanTime(readScanTime(settings));
    client.setSendUnicast(readSendUnicast(settings));
    client.setStartIp(readStartIp(settings));
    client.setEndIp(readEndIp(settings));
    client.setNThreads(readNThreads(settings));
    client.setWaitWritten(readWaitWritten(settings));
    client.setWaitRead(readWaitRead(settings));
    client.setWaitConnected(readWaitConnected(settings));
}

// A parser for one command; false with the message on `err` when the options are wrong.
bool parseCommand(QCommandLineParser &parser, const QString &command, const QStringList &arguments, QTextStream &out,
                  QTextStream &err, bool *helpShown, const QString &synopsis = QString())
{
    // Each command has a help option of its own, because the usage line is rewritten below before
    // the text is printed.
    const QCommandLineOption help(QStringList {QStringLiteral("h"), QStringLiteral("help")},
                                  tr("Show the options of this command."));
    parser.addOption(help);
    // Makes -ip mean --ip; by default the parser would read it as the two short options -i and -p.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // parse() only reports a failure, where process() would print and end the whole program. The
    // parser skips the first list element, so the program name must stand before the arguments or
    // the first of them would be lost.
    if (!parser.parse(QStringList {programName + QLatin1Char(' ') + command} + arguments)) {
        err << programName << ' ' << command << ": " << parser.errorText() << '\n'
            << tr("Try '%1 %2 --help'.").arg(programName, command) << '\n';
        // helpShown is still false here, which the callers turn into the usage code.
        return false;
    }
    // Help is looked at after a successful parse, so an unknown option beside --help is still an
    // error. It comes before the commands check their values, so "update --help" works without
    // --file.
    if (parser.isSet(help)) {
        // The toolkit names the program by its path; the command belongs in the usage line.
        QString text = parser.helpText();
        const qsizetype firstLineEnd = text.indexOf(QLatin1Char('\n'));
        // Only the first line is replaced; the description and the option list below it stay. For
        // update the line becomes "Usage: devicemanager-cli update [options] --file F (MAC | --ip
        // A)...".
        text.replace(0, firstLineEnd,
                     tr("Usage: %1 %2 [options]").arg(programName, command)
                         + (synopsis.isEmpty() ? QString() : QLatin1Char(' ') + synopsis));
        out << text;
        *helpShown = true;
        // False as well, since there is nothing left to run; helpShown is what tells the caller to
        // return success.
        return false;
    }
    return true;
}

// Reads "START-END" and gives nothing unless there are exactly two IPv4 addresses. It does not
// compare the ends or count the addresses between them: prepareUnicast does both and has a message
// for each.
std::optional<std::pair<QHostAddress, QHostAddress>> parseRange(const QString &text)
{
    const QStringList ends = text.split(QLatin1Char('-'));
    if (ends.size() != 2)
        return std::nullopt;
    const QHostAddress start(ends.at(0).trimmed());
    const QHostAddress end(ends.at(1).trimmed());
    // Text that is no address leaves QHostAddress without a protocol, so this one test refuses
    // such text, empty ends and IPv6 alike.
    if (start.protocol() != QAbstractSocket::IPv4Protocol || end.protocol() != QAbstractSocket::IPv4Protocol)
        return std::nullopt;
    return std::pair {start, end};
}

// What the commands that scan share: the options that choose the interfaces, the unicast range
// and the answer wait, the engine with the window's stored settings, and the interface list.
struct ScanOptions {
    explicit ScanOptions(bool withUnicast = true) : withUnicast(withUnicast) { }

    // Kept after construction because prepareUnicast asks it first, so that an option never added
    // to the parser is not looked up there.
    bool withUnicast;
    QCommandLineOption interfaceOption {QStringLiteral("interface"),
                                        tr("Scan on this interface only; repeat for several."), tr("NAME")};
    QCommandLineOption scanTimeOption {QStringLiteral("scan-time"),
                                       tr("Wait this long for answers, 1 to %1 ms.").arg(settingsRanges::scanTimeMax),
                                       tr("MS")};
    QCommandLineOption unicastOption {
        QStringLiteral("unicast"),
        tr("Also query every address from START to END (IPv4, at most %1).").arg(maxUnicastAddresses), tr("START-END")};

    // Must run before parseCommand: the parser refuses options it has not been told of.
    void addTo(QCommandLineParser &parser) const
    {
        parser.addOptions({interfaceOption, scanTimeOption});
        if (withUnicast)
            parser.addOption(unicastOption);
    }
};

// One scan engine with its settings and interfaces, for the length of one command. The order is:
// construct, prepare, prepareUnicast where the command offers it, then scan as often as needed. A
// scan before prepare would run with an empty interface list.
class ScanSession
{
public:
    explicit ScanSession(const CliEnvironment &environment) : m_environment(environment)
    {
        // initSettings fills m_settings, which the next line and settings() dereference without a
        // test.
        initSettings(m_settings, environment.settingsFile);
        applyStoredSettings(client, *m_settings);
    }

    // The usage error, or nothing when the options are good.
    std::optional<QString> prepare(const QCommandLineParser &parser, const ScanOptions &options)
    {
        // Without the option the stored time stays. "abc" and "1.5" fail in toInt, and 0 fails the
        // lower bound.
        if (parser.isSet(options.scanTimeOption)) {
            bool ok = false;
            const int ms = parser.value(options.scanTimeOption).toInt(&ok);
            if (!ok || ms < 1 || ms > settingsRanges::scanTimeMax)
                return tr("the scan time must be a whole number of milliseconds from 1 to %1.")
                    .arg(settingsRanges::scanTimeMax);
            client.setScanTime(ms);
        }
        // A source given in the environment takes the place of the system's own addresses.
        const QList<SystemAddressEntry> system
            = m_environment.systemSource ? m_environment.systemSource() : systemAddressEntries();
        // When no --interface is given, the list is used with the selection it has from here.
        interfaces = buildInterfaceList(system, {});
        const QStringList wanted = parser.values(options.interfaceOption);
        if (wanted.isEmpty())
            return std::nullopt;
        QSet<QString> known;
        // Interfaces that were not named stay in the list and are only deselected. If a name
        // occurs in several entries, all of them are selected.
        for (interfaces_t &entry : interfaces) {
            known.insert(entry.name);
            entry.selected = wanted.contains(entry.name);
        }
        // Runs after the loop above, because `known` must be complete before a name can be called
        // missing. The first unknown name in command-line order is the one reported.
        for (const QString &name : wanted) {
            if (!known.contains(name)) {
                // A QSet has no fixed order; sorting keeps the message the same from run to run.
                QStringList names(known.cbegin(), known.cend());
                std::sort(names.begin(), names.end());
                return tr("no interface '%1' with an IPv4 address; there are: %2.")
                    .arg(name, names.isEmpty() ? tr("none") : names.join(QLatin1String(", ")));
            }
        }
        return std::nullopt;
    }

    // The unicast range of the options, when they give one; the usage error, or nothing.
    std::optional<QString> prepareUnicast(const QCommandLineParser &parser, const ScanOptions &options)
    {
        if (!options.withUnicast || !parser.isSet(options.unicastOption))
            return std::nullopt;
        const QString text = parser.value(options.unicastOption);
        const auto range = parseRange(text);
        if (!range)
            return tr("'%1' is not a range of two IPv4 addresses such as 192.168.0.1-192.168.0.254.").arg(text);
        // 64 bits, because the whole IPv4 range has 4294967296 addresses, one more than the
        // largest 32-bit number.
        const std::uint64_t count = unicastAddressCount(range->first, range->second);
        if (range->first.toIPv4Address() > range->second.toIPv4Address())
            return tr("the range %1 ends before it starts.").arg(text);
        if (count > maxUnicastAddresses)
            return tr("the range %1 holds %2 addresses, more than the %3 one scan may query.")
                .arg(text)
                .arg(count)
                .arg(maxUnicastAddresses);
        // Set only after every test has passed; the three calls replace the stored switch and
        // range together.
        client.setSendUnicast(true);
        client.setStartIp(range->first);
        client.setEndIp(range->second);
        return std::nullopt;
    }

    // Runs one scan and returns its devices as a list of the caller's own. Config calls it twice
    // on the same session, before and after the change.
    QList<Device_t> scan(QTextStream &err)
    {
        // The lambda holds `err` by reference, so the connection is made for this scan only and is
        // cut before the function returns. A second scan would otherwise print each notice twice.
        const QMetaObject::Connection notices
            = QObject::connect(&client, &Client::signalScanNotice, &client,
                               [&err](const QString &message) { err << tr("warning: ") << message << '\n'; });
        QList<Device_t> devices = m_environment.scan ? m_environment.scan(client, interfaces) : client.scan(interfaces);
        // The result is already in `devices`; the engine is emptied so that the next scan of this
        // session does not start with the devices of this one.
        client.clearDevices();
        QObject::disconnect(notices);
        return devices;
    }

    // For values that concern the command and not the engine, such as the update timeout and the
    // setup password.
    const QSettings &settings() const { return *m_settings; }

    Client client;
    QList<interfaces_t> interfaces;

private:
    // A reference, not a copy: the environment must outlive the session. The commands meet this by
    // passing on their own parameter to a local session.
    const CliEnvironment &m_environment;
    std::unique_ptr<QSettings> m_settings;
};

// Returns the exit code after printing, so that a failed check can be written as one return
// statement.
int usageError(QTextStream &err, const QString &command, const QString &message)
{
    err << programName << ' ' << command << ": " << message << '\n';
    return cliExit::usage;
}

// Checks the options, scans once, then writes the list to `out` in the chosen format. Warnings and
// the device count go to `err`, which keeps JSON and CSV output readable for other programs.
int runScan(const QStringList &arguments, QTextStream &out, QTextStream &err, const CliEnvironment &environment)
{
    const QString command = QStringLiteral("scan");
    QCommandLineParser parser;
    parser.setApplicationDescription(
        tr("Finds the instruments: a query broadcast on every interface (or on those named) and, with "
           "--unicast, sent to every address of a range; bridges are identified over TCP. Other values come "
           "from the settings of the window."));
    const ScanOptions scanOptions;
    scanOptions.addTo(parser);
    const QCommandLineOption formatOption(QStringLiteral("format"),
                                          tr("Output: an aligned table (default), json or csv."),
                                          QStringLiteral("table|json|csv"), QStringLiteral("table"));
    parser.addOption(formatOption);
    bool helpShown = false;
    // False covers both a wrong option and a help request; helpShown decides between the two exit
    // codes.
    if (!parseCommand(parser, command, arguments, out, err, &helpShown))
        return helpShown ? cliExit::success : cliExit::usage;

    if (!parser.positionalArguments().isEmpty())
        return usageError(err, command, tr("unexpected argument '%1'.").arg(parser.positionalArguments().front()));
    // The parser accepts any text as a value, so the three formats are checked here, before the
    // time of a scan is spent. Without the option the value is "table".
    const QString format = parser.value(formatOption);
    if (format != QLatin1String("table") && format != QLatin1String("json") && format != QLatin1String("csv"))
        return usageError(err, command, tr("unknown format '%1': choose table, json or csv.").arg(format));

    ScanSession session(environment);
    if (const std::optional<QString> problem = session.prepare(parser, scanOptions))
        return usageError(err, command, *problem);
    if (const std::optional<QString> problem = session.prepareUnicast(parser, scanOptions))
        return usageError(err, command, *problem);

    // Taken before the scan, so that the time in a JSON or CSV export is the scan's start and not
    // its end.
    const QDateTime started = QDateTime::currentDateTimeUtc();
    const QList<Device_t> devices = session.scan(err);

    // In the order of the devices' first answers, the same from run to run.
    const QHash<QString, QList<int>> duplicates = duplicateAddresses(devices);
    QList<std::pair<int, QString>> shared;
    for (auto it = duplicates.cbegin(); it != duplicates.cend(); ++it)
        shared.append({it.value().constFirst(), it.key()});
    std::sort(shared.begin(), shared.end());
    for (const auto &[first, ip] : std::as_const(shared))
        err << tr("warning: %1 devices answer with the address %2.").arg(duplicates.value(ip).size()).arg(ip) << '\n';

    if (format == QLatin1String("json"))
        out << QString::fromUtf8(devicesToJson(devices, started));
    else if (format == QLatin1String("csv"))
        out << QString::fromUtf8(devicesToCsv(devices, started));
    else
        out << deviceTableText(devices);
    // Both streams buffer; flushing here puts the table ahead of the count when they share a
    // terminal.
    out.flush();
    err << (devices.size() == 1 ? tr("1 device found.") : tr("%1 devices found.").arg(devices.size())) << '\n';
    // An empty result is not a failure of the scan, but it has an exit code of its own for
    // scripts.
    return devices.isEmpty() ? cliExit::nothing : cliExit::success;
}

// The device of `devices` with this MAC (written any way), or null.
const Device_t *deviceWithMac(const QList<Device_t> &devices, const QString &mac)
{
    // The pointer leads into the caller's list and is good only while that list lives unchanged.
    // Runconfig also computes the device's index from it; runUpdate copies the record at once.
    const int index = indexOfMac(devices, mac);
    return index < 0 ? nullptr : &devices.at(index);
}

QString deviceName(const Device_t &device)
{
    const QString name = device.moduleId.isEmpty() ? device.group : device.moduleId;
    return terminalText(
        QStringLiteral("%1 (MAC %2, %3)").arg(name.isEmpty() ? device.code : name, device.mac, device.ip));
}

// Finds the device by a scan, checks the change against what its kind allows, sends it, waits, and
// scans again to see whether it took effect. Refusals before the first scan are usage errors;
// later ones return the code for nothing done.
int runConfig(const QStringList &arguments, QTextStream &out, QTextStream &err, const CliEnvironment &environment)
{
    const QString command = QStringLiteral("config");
    QCommandLineParser parser;
    parser.setApplicationDescription(
        tr("Gives the instrument with this MAC address a new network configuration, with the rules of the "
           "window's configure page, then scans again and tells whether the device took it.\n"
           "Arguments: MAC, six hex pairs (separated by ':' or '-')."));
    const ScanOptions scanOptions(false);
    scanOptions.addTo(parser);
    const QCommandLineOption ipOption(QStringLiteral("ip"), tr("The new IPv4 address."), tr("A"));
    const QCommandLineOption maskOption(QStringLiteral("mask"), tr("The new subnet mask (default: the present one)."),
                                        tr("M"));
    const QCommandLineOption gatewayOption(QStringLiteral("gateway"), tr("The new gateway (default: the present one)."),
                                           tr("G"));
    const QCommandLineOption dhcpOption(QStringLiteral("dhcp"),
                                        tr("DHCP on or off (power supplies; default: as it is). With on, --ip may "
                                           "be left out."),
                                        QStringLiteral("on|off"));
    // The default is text and takes the same path through toInt and the range check as a value
    // that was typed.
    const QCommandLineOption waitOption(QStringLiteral("wait"),
                                        tr("Wait this long before the scan that confirms the change (default 2000)."),
                                        tr("MS"), QStringLiteral("2000"));
    const QCommandLineOption forceOption(QStringLiteral("force"),
                                         tr("Send even when another device already answers with the new address."));
    parser.addOptions({ipOption, maskOption, gatewayOption, dhcpOption, waitOption, forceOption});
    bool helpShown = false;
    if (!parseCommand(parser, command, arguments, out, err, &helpShown))
        return helpShown ? cliExit::success : cliExit::usage;

    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1)
        return usageError(err, command, tr("give exactly one MAC address (see --help)."));
    const QString mac = positional.front();
    if (normalizedMac(mac).isEmpty())
        return usageError(err, command, tr("'%1' is not a MAC address.").arg(mac));
    // Three states matter below: not given, on, and off. "Not given" lets the other options
    // decide.
    std::optional<bool> dhcp;
    if (parser.isSet(dhcpOption)) {
        const QString value = parser.value(dhcpOption).toLower();
        if (value != QLatin1String("on") && value != QLatin1String("off"))
            return usageError(err, command, tr("--dhcp takes on or off, not '%1'.").arg(parser.value(dhcpOption)));
        dhcp = value == QLatin1String("on");
    }
    // `dhcp != true` holds for off and for not given, so --dhcp off alone is refused too: a device
    // with DHCP off needs an address.
    if (!parser.isSet(ipOption) && dhcp != true)
        return usageError(err, command, tr("give the new address with --ip (or --dhcp on)."));
    // Only values that were typed are checked here. Those taken from the device's own record are
    // not known until the scan, and checkConfigurationRequest looks at the finished request.
    for (const QCommandLineOption *option : {&ipOption, &maskOption, &gatewayOption}) {
        if (parser.isSet(*option) && !ipv4FromText(parser.value(*option)))
            return usageError(err, command,
                              tr("--%1 '%2' is not an IPv4 address written as four numbers.")
                                  .arg(option->names().front(), parser.value(*option)));
    }
    bool waitOk = false;
    const int waitMs = parser.value(waitOption).toInt(&waitOk);
    // At most ten minutes. 0 is allowed and means scanning again at once.
    if (!waitOk || waitMs < 0 || waitMs > 600000)
        return usageError(err, command, tr("--wait takes 0 to 600000 milliseconds."));

    ScanSession session(environment);
    if (const std::optional<QString> problem = session.prepare(parser, scanOptions))
        return usageError(err, command, *problem);

    // Must stay alive and unchanged until the duplicate check: `found` points into it, and the
    // device's index is worked out from that pointer.
    const QList<Device_t> before = session.scan(err);
    const Device_t *found = deviceWithMac(before, mac);
    if (!found) {
        err << tr("No device with MAC %1 answered the scan (%2 devices found); nothing was sent.")
                   .arg(mac)
                   .arg(before.size())
            << '\n';
        return cliExit::nothing;
    }
    const Device_t device = *found;
    const ConfigureProfile profile = configureProfile(device.code);
    if (profile == ConfigureProfile::Recovery) {
        err << tr("%1 is in recovery mode: its network settings cannot be changed; nothing was sent.")
                   .arg(deviceName(device))
            << '\n';
        return cliExit::nothing;
    }
    // Only "on" is refused. "off" passes for such a device, because dhcpOn below is false for it
    // in any case.
    if (dhcp == true && profile != ConfigureProfile::DhcpCapable) {
        err << tr("%1 offers no DHCP setting; nothing was sent.").arg(deviceName(device)) << '\n';
        return cliExit::nothing;
    }
    // A warning and not a refusal: the new address can still be sent.
    if (profile == ConfigureProfile::IpOnly && (parser.isSet(maskOption) || parser.isSet(gatewayOption)))
        err << tr("warning: %1 takes only a new IP address; it is sent the mask %2 and the gateway %3.")
                   .arg(deviceName(device), QLatin1String(fixedNetmask), QLatin1String(fixedGateway))
            << '\n';

    ConfigureEntries entries;
    // A fixed address means DHCP off unless told otherwise.
    const bool dhcpOn = profile == ConfigureProfile::DhcpCapable && dhcp.value_or(!parser.isSet(ipOption));
    // In the second branch `!dhcp` asks whether the option is absent, not whether it is off.
    // Someone who typed --dhcp off needs no note that DHCP is being turned off.
    if (dhcpOn && parser.isSet(ipOption))
        err << tr("warning: with DHCP on the device takes its address from the DHCP server; --ip is not sent.") << '\n';
    else if (!dhcp && profile == ConfigureProfile::DhcpCapable && device.dhcpState() == DhcpState::On)
        err << tr("note: DHCP is turned off, so that the device keeps the address given.") << '\n';
    // With DHCP on the page sends the stored addresses; so does this.
    entries.ip = parser.isSet(ipOption) && !dhcpOn ? parser.value(ipOption).trimmed() : device.ip;
    // A mask or gateway that was not given is filled from the scanned record, so that the request
    // is complete and the device keeps what it has.
    entries.netmask = parser.isSet(maskOption) && !dhcpOn ? parser.value(maskOption).trimmed() : device.netmask;
    entries.gateway = parser.isSet(gatewayOption) && !dhcpOn ? parser.value(gatewayOption).trimmed() : device.gateway;
    entries.dhcp = dhcpOn;
    const ConfigurationRequest request = configurationRequest(device, entries);
    const ConfigurationFault fault = checkConfigurationRequest(request);
    if (fault != ConfigurationFault::None) {
        // Picks the text the fault is about, for the message. Faults other than mask, gateway and
        // MAC are reported with the address.
        const QString value = fault == ConfigurationFault::Netmask ? entries.netmask
            : fault == ConfigurationFault::Gateway                 ? entries.gateway
            : fault == ConfigurationFault::Mac                     ? device.mac
                                                                   : entries.ip;
        err << tr("Nothing was sent to %1: %2").arg(deviceName(device), configurationFaultReason(fault, value)) << '\n';
        return cliExit::nothing;
    }

    // The device's index in `before`, from the distance between two pointers into the same list.
    // `device` is a copy and could not be used for this.
    const int self = int(found - before.constData());
    const QList<int> others = devicesUsingAddress(before, entries.ip, self);
    // With DHCP on, the address is not the user's choice, so it is not compared. A device that
    // keeps its present address creates no new clash, even if another one already shares it.
    if (!dhcpOn && !others.isEmpty() && entries.ip != device.ip) {
        err << duplicateAddressText(before, entries.ip, others) << '\n';
        // The clash is printed either way; --force only lifts the refusal.
        if (!parser.isSet(forceOption)) {
            err << tr("Nothing was sent; give --force to send it all the same.") << '\n';
            return cliExit::nothing;
        }
    }

    changeNetworkConfiguration sender;
    // Targets and transport must be set before sendConfiguration, which uses them.
    sender.setTargets(environment.configurationTargets);
    sender.setTransport(environment.configurationTransport);
    // Goes out with the interface list of the session, so a choice made with --interface holds for
    // the message as well as for both scans.
    sender.sendConfiguration(session.interfaces, request.mac, request.port, request.ip, request.mask, request.gateway,
                             request.dhcp, request.destination);
    const ConfigurationOutcome outcome = sender.lastOutcome();
    if (!outcome.reached()) {
        err << tr("Nothing could be sent to %1: no interface could send the message.").arg(deviceName(device)) << '\n';
        return cliExit::nothing;
    }
    err << tr("Sent to %1 on %2 interface(s); scanning again to confirm...")
               .arg(deviceName(device))
               .arg(outcome.broadcastInterfaces)
        << '\n';
    // The wait below can be long, and without the flush the user would see nothing until it is
    // over.
    err.flush();

    // A settle function in the environment replaces the sleep and is called for a wait of 0 as
    // well.
    if (environment.settle)
        environment.settle(waitMs);
    else if (waitMs > 0)
        QThread::msleep(static_cast<unsigned long>(waitMs));
    const QList<Device_t> after = session.scan(err);
    // Mask and gateway come from the request, so the device is measured against what was sent and
    // not against what was typed.
    const ExpectedChange expected = expectedChangeFor(device, entries.ip, QHostAddress(request.mask).toString(),
                                                      QHostAddress(request.gateway).toString(), request.dhcp);
    const QList<ChangeResult> results = confirmChanges({expected}, after);
    out << terminalText(changeSummary(results)) << '\n';
    out.flush();
    // One change was expected, so the front result is its result. Any outcome but Applied gives
    // the code for nothing done, although the message was sent.
    return results.front().outcome == ChangeOutcome::Applied ? cliExit::success : cliExit::nothing;
}

// One device of an update: found by the scan through its MAC, or given by its address.
struct UpdateTarget {
    QString mac; // as given; empty for an address
    QString ip; // the address given, or the device's
    std::optional<Device_t> device; // the scanned record; none for an address
    QString label; // "MAC IP" for the output lines; "-" stands for the MAC of an address
};

QString targetLabel(const QString &mac, const QString &ip)
{
    return terminalText((mac.isEmpty() ? QStringLiteral("-") : mac) + QLatin1Char(' ') + (ip.isEmpty() ? u"-"_s : ip));
}

// Each line of a log message on its own line of `err`, behind the device's label.
void printLog(QTextStream &err, const QString &label, const QString &message)
{
    // Static, so that the pattern is compiled once. "a\r\nb" splits into "a", an empty part and
    // "b"; the empty part is skipped, so two lines are printed. Splitting comes before
    // terminalText, which is given one line at a time.
    static const QRegularExpression lineEnd(QStringLiteral("[\r\n]"));
    for (const QString &line : message.split(lineEnd, Qt::SkipEmptyParts))
        err << '[' << label << "] " << terminalText(line) << '\n';
    err.flush();
}

// Why `target` cannot join the update, or nothing. `leading` is the code of the first device
// accepted so far, as the firmware page's selection has it.
std::optional<QString> targetRefusal(const UpdateTarget &target, const std::optional<QString> &leading,
                                     const QString &leadingName, const QString &path, bool anyFile)
{
    // An address has no scanned code to choose by, so it is treated as the kind the firmware page
    // uses for a manual address.
    const FirmwareImage image = target.device ? firmwareImageFor(target.device->code) : manualAddressImage;
    const QString name = target.device ? deviceName(*target.device) : tr("the device at %1").arg(target.ip);
    if (target.device) {
        const QString &code = target.device->code;
        if (isCurrentTransducer(code))
            return tr("%1 is a current transducer; current transducers take no firmware update.").arg(name);
        // `leading` is dereferenced in the refusals below, which relies on canJoinSelection
        // accepting a device while there is no leading one yet.
        if (!canJoinSelection(leading, code)) {
            // The rule for serial bridges gets a message of its own, since two such devices may
            // even share a code and the message about codes would then make no sense.
            if (isSerialBridgeDevice(*leading) || isSerialBridgeDevice(code))
                return tr("%1 cannot be updated together with %2: a device behind a serial bridge is always "
                          "updated alone.")
                    .arg(name, leadingName);
            return tr("%1 has the code %2, %3 the code %4: devices updated together share one code.")
                .arg(name, terminalText(code), leadingName, terminalText(*leading));
        }
        if (image == FirmwareImage::None)
            return tr("%1 (code %2) has no firmware update.").arg(name, terminalText(code));
    }
    // Applies to addresses too. --any-file lifts this check alone; the refusals above hold
    // regardless.
    if (!anyFile && !firmwareFileFits(image, path)) {
        const QString kind = target.device ? QString() : tr(" (an address is updated as a power supply)");
        return tr("%1%2 takes *.%3 files, which '%4' is not; give --any-file to send it all the same.")
            .arg(name, kind, firmwareSuffix(image), terminalText(QFileInfo(path).fileName()));
    }
    return std::nullopt;
}

// Runs one worker for `target` in an event loop of its own, with the watchdog of the settings'
// update timeout; true when the device reported success.
bool updateOne(const UpdateTarget &target, const QString &path, int updateTimeoutMs, const QString &setupPassword,
               QTextStream &out, QTextStream &err, const CliEnvironment &environment)
{
    // A scanned device is passed as a list of one with an empty address; an address is passed as
    // an empty list with the address set. `selected` has to match the list in length.
    const QList<Device_t> devices = target.device ? QList<Device_t> {*target.device} : QList<Device_t> {};
    const QList<bool> selected(devices.size(), true);
    // On the heap and without a parent, because a worker that does not stop in time outlives this
    // function.
    auto *worker = new firmwareUpgrade(nullptr, path, int(devices.size()), selected, devices,
                                       target.device ? QString() : target.ip);
    worker->setTimings(environment.firmwareTimings);
    worker->setPorts(environment.firmwarePorts);
    // A bridged supply's setup dialogue takes the password of the settings file, as in the window.
    worker->setSetupPassword(setupPassword);

    // `context` is the receiver of the worker's signals. It lives in this thread, so what the
    // worker's thread emits is queued and runs here inside loop.exec(), and the lambdas may use
    // local variables without a lock.
    QEventLoop loop;
    QObject context;
    int progress = 0;
    // -1 is no possible percentage, so a first progress of 0 is printed too.
    int shown = -1;
    std::optional<bool> result;
    const QString &label = target.label;
    QObject::connect(worker, &firmwareUpgrade::signalPrintMessage, &context,
                     [&err, &label](const QString &message) { printLog(err, label, message); });
    QObject::connect(worker, &firmwareUpgrade::signalProgressBarUpdate, &context, [&](int value) {
        // nextFirmwareProgress decides what a new value does to the old one. A value that leaves
        // the percentage as it was prints no line.
        progress = nextFirmwareProgress(progress, value);
        if (progress == shown)
            return;
        shown = progress;
        out << label << ": " << progress << "%\n";
        out.flush();
    });
    // The terminal signal is the worker's last report; its thread ends right after it. (Nothing
    // here listens to `finished`: its emission would touch the worker after the thread's last
    // report, where the thread sanitizer cannot see the wait that orders it.)
    QObject::connect(worker, &firmwareUpgrade::signalErrorDetected, &context, [&] {
        // The first final report wins; a later one cannot turn a failure into a success or the
        // reverse.
        if (!result)
            result = false;
        loop.quit();
    });
    QObject::connect(worker, &firmwareUpgrade::signalProcedureCompleted, &context, [&] {
        if (!result)
            result = true;
        loop.quit();
    });

    // Only the power-supply upload and install loops look at the interruption request; every other
    // wait of the worker has its own bound. A beamline or serial-bridge update may rightly outlast
    // the timeout (a DSP takes minutes) and is neither stopped nor given up. A power-supply update
    // that has not ended long after the timeout is left behind, so that the command always ends.
    const bool watched = !target.device || firmwareImageFor(target.device->code) == FirmwareImage::PowerSupply;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, &context, [&] {
        // The timer can fire after the thread has ended but before the loop has handled its last
        // report; there is nothing left to stop then.
        if (!worker->isRunning())
            return;
        printLog(err, label, tr("The update timeout of %1 ms has passed: stopping the update.").arg(updateTimeoutMs));
        // This only sets a flag. The worker still ends through its own signals, which quit the
        // loop, unless stopBound runs out first.
        worker->requestInterruption();
    });
    QTimer stopBound;
    stopBound.setSingleShot(true);
    // Tells the two ways out of the loop apart: a report of the worker, or patience running out.
    bool abandoned = false;
    QObject::connect(&stopBound, &QTimer::timeout, &loop, [&] {
        abandoned = true;
        loop.quit();
    });

    worker->start();
    if (watched) {
        watchdog.start(updateTimeoutMs);
        // Counted from the start of the update. With a timeout of 60000 and a grace of 5000 the
        // watchdog asks at 60 s and this timer gives up at 65 s. The sum is made in 64 bits and
        // capped, since a timeout near the largest int plus the grace would overflow; a negative
        // grace counts as 0.
        stopBound.start(int(
            qMin<qint64>(std::numeric_limits<int>::max(), qint64(updateTimeoutMs) + qMax(0, environment.stopGraceMs))));
    }
    // The worker's reports are delivered only while this loop runs, so none is missed.
    loop.exec();
    // The final signal arrives while the thread may still be finishing, and it must have ended
    // before the worker is deleted. If it does not end within the grace the device counts as
    // failed, even after a report of success.
    if (!abandoned && !worker->wait(qMax(0, environment.stopGraceMs)))
        abandoned = true;

    if (abandoned) {
        // The lambdas hold references to locals that vanish on return, so a worker still running
        // must not reach them any more.
        QObject::disconnect(worker, nullptr, &context, nullptr);
        printLog(err, label,
                 tr("The update did not stop within %1 ms after the update timeout; the device counts as failed.")
                     .arg(environment.stopGraceMs));
        // A running thread must not be destroyed: it is left to end on its own.
        QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
        return false;
    }
    // Anything the worker queued after its result.
    QCoreApplication::sendPostedEvents(&context);
    // Read before the delete. Success needs both the worker's own end state and a reported
    // success; a run without any report counts as failed.
    const bool ended = worker->hasEnded();
    delete worker;
    return ended && result.value_or(false);
}

// Collects the targets, finds those given by MAC with one scan, checks them all, probes the
// addresses, and only then updates one after another. A single problem before the updates begin
// stops the run for all targets.
int runUpdate(const QStringList &arguments, QTextStream &out, QTextStream &err, const CliEnvironment &environment)
{
    const QString command = QStringLiteral("update");
    QCommandLineParser parser;
    parser.setApplicationDescription(
        tr("Updates the firmware of the instruments given by MAC address (found by a scan) or by --ip, one after "
           "another: the devices by MAC first, in the order given, then the addresses. Which devices may be "
           "updated together and which files they take follow the firmware page of the window. An address is "
           "updated as a power supply, like the page's manual address, once it has answered the version "
           "probe. The update timeout of the settings stops a power supply's upload or install that runs "
           "longer; beamline and serial-bridge updates end by their own bounds.\n"
           "Standard output: a line 'MAC IP: N%' whenever a device's progress changes and a result line "
           "'MAC IP: updated' or 'MAC IP: failed' per device ('-' stands for what is not known: the MAC of "
           "an address, the address of a device not found). "
           "Standard error: the firmware log, each line behind '[MAC IP]'. A device behind a serial bridge "
           "takes one HEX file per run; the file's name tells which DSP it programs.\n"
           "Arguments: MAC..., six hex pairs each (separated by ':' or '-')."));
    const ScanOptions scanOptions;
    scanOptions.addTo(parser);
    const QCommandLineOption fileOption(QStringLiteral("file"), tr("The firmware file."), tr("F"));
    const QCommandLineOption ipOption(
        QStringLiteral("ip"), tr("Also update the power supply at this IPv4 address; repeat for several."), tr("A"));
    const QCommandLineOption anyFileOption(
        QStringLiteral("any-file"), tr("Send the file even when its name does not end as the devices' files do."));
    parser.addOptions({fileOption, ipOption, anyFileOption});
    bool helpShown = false;
    if (!parseCommand(parser, command, arguments, out, err, &helpShown, tr("--file F (MAC | --ip A)...")))
        return helpShown ? cliExit::success : cliExit::usage;

    // An empty value, as from an unset shell variable, counts as not given.
    if (!parser.isSet(fileOption) || parser.value(fileOption).isEmpty())
        return usageError(err, command, tr("give the firmware file with --file."));
    if (parser.values(fileOption).size() > 1)
        return usageError(err, command, tr("give one firmware file; every device of a run takes the same file."));
    const QString path = parser.value(fileOption);
    const QFileInfo file(path);
    // isFile() is false for a folder as well; since a folder exists, its message says that it
    // cannot be read.
    if (!file.isFile() || !file.isReadable())
        return usageError(err, command,
                          tr("the firmware file '%1' %2.")
                              .arg(terminalText(path), file.exists() ? tr("cannot be read") : tr("does not exist")));

    // MAC addresses are appended first and --ip addresses after them; this order is also the order
    // of the checks, the updates and the result lines.
    QList<UpdateTarget> targets;
    QSet<QString> macs;
    for (const QString &mac : parser.positionalArguments()) {
        // Duplicates are found by the normalized form, so one MAC written once with ':' and once
        // with '-' is still caught.
        const QString normalized = normalizedMac(mac);
        if (normalized.isEmpty())
            return usageError(err, command, tr("'%1' is not a MAC address.").arg(terminalText(mac)));
        if (macs.contains(normalized))
            return usageError(err, command, tr("the MAC address %1 is given twice.").arg(terminalText(mac)));
        macs.insert(normalized);
        targets.append({mac, QString(), std::nullopt, QString()});
    }
    QSet<std::uint32_t> addresses;
    for (const QString &ip : parser.values(ipOption)) {
        const std::optional<std::uint32_t> address = ipv4FromText(ip.trimmed());
        if (!address)
            return usageError(err, command,
                              tr("--ip '%1' is not an IPv4 address written as four numbers.").arg(terminalText(ip)));
        if (addresses.contains(*address))
            return usageError(err, command, tr("the address %1 is given twice.").arg(ip.trimmed()));
        addresses.insert(*address);
        // The text is made anew from the number, so that the later comparison with the scanned
        // devices' addresses does not depend on how it was typed.
        targets.append({QString(), QHostAddress(*address).toString(), std::nullopt, QString()});
    }
    if (targets.isEmpty())
        return usageError(err, command, tr("give the devices to update: MAC addresses or --ip addresses."));

    ScanSession session(environment);
    if (const std::optional<QString> problem = session.prepare(parser, scanOptions))
        return usageError(err, command, *problem);
    if (const std::optional<QString> problem = session.prepareUnicast(parser, scanOptions))
        return usageError(err, command, *problem);
    const int updateTimeoutMs = readUpdateTimeout(session.settings());
    const QString setupPassword = readSetupPassword(session.settings());

    // Every check comes before anything is sent to any device.
    QStringList problems;
    // With addresses only, no scan is made at all.
    if (!macs.isEmpty()) {
        const QList<Device_t> found = session.scan(err);
        for (UpdateTarget &target : targets) {
            if (target.mac.isEmpty())
                continue;
            if (const Device_t *device = deviceWithMac(found, target.mac)) {
                // A copy, because `found` is gone at the end of this block while the targets are
                // used until the end of the run.
                target.device = *device;
                target.ip = device->ip;
            } else {
                problems.append(tr("No device with MAC %1 answered the scan (%2 devices found).")
                                    .arg(terminalText(target.mac))
                                    .arg(found.size()));
            }
        }
    }
    // Built after the scan, which supplies the address and the MAC as the device writes it. A
    // target that was not found keeps the MAC as typed.
    for (UpdateTarget &target : targets)
        target.label = targetLabel(target.device ? target.device->mac : target.mac, target.ip);

    // The first device that passes sets the code the others must share. With the codes A, A and B
    // the second joins and the third is refused. A refused device never becomes the leading one.
    std::optional<QString> leading;
    QString leadingName;
    bool alone = false;
    for (const UpdateTarget &target : std::as_const(targets)) {
        if (!target.mac.isEmpty() && !target.device)
            continue; // not found: said above
        // Problems are gathered and not returned at once, so the user sees all of them in one run.
        if (std::optional<QString> refusal
            = targetRefusal(target, leading, leadingName, path, parser.isSet(anyFileOption))) {
            problems.append(*refusal);
            continue;
        }
        if (target.device && !leading) {
            leading = target.device->code;
            leadingName = deviceName(*target.device);
            alone = isSerialBridgeDevice(*leading);
        }
        if (target.device)
            continue;
        // The same device can be named by MAC and by address, which shows only now that the scan
        // has told the addresses. Without this check it would be updated twice.
        for (const UpdateTarget &other : std::as_const(targets)) {
            if (other.device && other.ip == target.ip)
                problems.append(
                    tr("%1 is given twice: by its MAC address and by --ip.").arg(deviceName(*other.device)));
        }
    }
    // targetRefusal compares the codes of scanned devices, and an address has none. This catches a
    // serial-bridge device that is given together with an address.
    if (alone && targets.size() > 1)
        problems.append(tr("%1 sits behind a serial bridge and is always updated alone.").arg(leadingName));

    // An address is probed the way the worker probes a device, before anything else is sent.
    if (problems.isEmpty()) {
        // Probing waits on the network, so it is skipped when the run is refused already. It is
        // also the only check an address gets of what is really there.
        for (const UpdateTarget &target : std::as_const(targets)) {
            if (target.device)
                continue;
            printLog(err, target.label, tr("Check version..."));
            const VersionProbeResult probe
                = probeVersionAt(target.ip, environment.firmwarePorts.command, environment.firmwareTimings);
            if (probe.answered()) {
                printLog(err, target.label, tr("Device name: %1").arg(probe.reply));
                continue;
            }
            // Three cases: no connection, a connection without an answer, and an answer that is
            // not accepted. Only the last has a reply to show; the others show the probe's error.
            problems.append(
                !probe.connected ? tr("No device answers at %1: %2.").arg(target.ip, probe.error)
                    : probe.reply.isEmpty()
                    ? tr("The device at %1 does not answer the version probe: %2.").arg(target.ip, probe.error)
                    : tr("The device at %1 refuses the version probe: %2")
                          .arg(target.ip, terminalText(probe.reply.trimmed())));
        }
    }

    if (!problems.isEmpty()) {
        for (const QString &problem : std::as_const(problems))
            err << problem << '\n';
        err << tr("Nothing was sent.") << '\n';
        err.flush();
        // `out` still gets a line for each target, so that a script reading it finds a result for
        // every device it named.
        for (const UpdateTarget &target : std::as_const(targets))
            out << target.label << ": " << (target.mac.isEmpty() || target.device ? tr("not updated") : tr("not found"))
                << '\n';
        out.flush();
        return cliExit::nothing;
    }

    int updated = 0;
    // A failed device does not stop the run; the next ones are still updated.
    for (const UpdateTarget &target : std::as_const(targets)) {
        const bool success = updateOne(target, path, updateTimeoutMs, setupPassword, out, err, environment);
        out << target.label << ": " << (success ? tr("updated") : tr("failed")) << '\n';
        out.flush();
        updated += success ? 1 : 0;
    }
    err << tr("%1 of %2 devices updated.").arg(updated).arg(targets.size()) << '\n';
    // Success means all of them: 2 of 3 gives the code for nothing done. The list cannot be empty
    // here, so 0 of 0 does not arise.
    return updated == targets.size() ? cliExit::success : cliExit::nothing;
}

} // namespace

QString terminalText(const QString &text)
{
    return visibleText(text);
}

// Sorts a copy by address, turns every device into a row of texts, measures the columns, and then
// writes the lines. An empty list gives the header alone.
QString deviceTableText(const QList<Device_t> &devices)
{
    QList<Device_t> sorted = devices;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Device_t &a, const Device_t &b) {
        const QHostAddress x(a.ip);
        const QHostAddress y(b.ip);
        const bool xv = x.protocol() == QAbstractSocket::IPv4Protocol;
        const bool yv = y.protocol() == QAbstractSocket::IPv4Protocol;
        if (xv && yv)
            return x.toIPv4Address() < y.toIPv4Address();
        // Exactly one of the two is an IPv4 address, and that one goes first. Two that are not are
        // compared as text, which keeps the order consistent, as the sort requires.
        if (xv != yv)
            return xv;
        return a.ip < b.ip;
    });

    const QStringList header {tr("IP ADDRESS"), tr("MAC ADDRESS"),   tr("CODE"),     tr("GROUP"),
                              tr("MODULE ID"),  tr("SERIAL NUMBER"), tr("FIRMWARE"), tr("DHCP")};
    // The header is an ordinary row, so that translated headings count in the column widths too.
    QList<QStringList> rows {header};
    for (const Device_t &d : std::as_const(sorted)) {
        const QString dhcp = d.dhcpState() == DhcpState::On ? tr("on")
            : d.dhcpState() == DhcpState::Off               ? tr("off")
                                                            : tr("-");
        // Cells are converted before they are measured; a width taken from the raw text could
        // differ from what is printed.
        rows.append({terminalText(d.ip), terminalText(d.mac), terminalText(d.code), terminalText(d.group),
                     terminalText(d.moduleId), terminalText(d.serialNumber), terminalText(d.firmware), dhcp});
    }
    QList<qsizetype> widths(header.size(), 0);
    for (const QStringList &row : std::as_const(rows)) {
        for (qsizetype c = 0; c < row.size(); ++c)
            widths[c] = qMax(widths[c], row.at(c).size());
    }
    QString text;
    for (const QStringList &row : std::as_const(rows)) {
        QString line;
        for (qsizetype c = 0; c < row.size(); ++c) {
            if (c + 1 < row.size())
                line += row.at(c).leftJustified(widths[c]) + QLatin1String("  ");
            else
                line += row.at(c);
        }
        text += line + QLatin1Char('\n');
    }
    return text;
}

// `arguments` begins with the command, without the program's name. What follows the command is
// passed on for its own parser to read.
int runCommandLine(const QStringList &arguments, QTextStream &out, QTextStream &err, const CliEnvironment &environment)
{
    // Done once here, before any command creates an engine or a worker.
    registerInterfaceMetaTypes();
    // No command is a mistake, so the usage text goes to `err` with the usage code. The same text
    // asked for with --help goes to `out` with success.
    if (arguments.isEmpty()) {
        err << usageText();
        return cliExit::usage;
    }
    const QString command = arguments.front();
    const QStringList rest = arguments.mid(1);
    // Only the first argument is looked at, so "scan --help" goes on to the options of scan.
    if (command == QLatin1String("--help") || command == QLatin1String("-h") || command == QLatin1String("help")) {
        out << usageText();
        return cliExit::success;
    }
    if (command == QLatin1String("scan"))
        return runScan(rest, out, err, environment);
    if (command == QLatin1String("config"))
        return runConfig(rest, out, err, environment);
    if (command == QLatin1String("update"))
        return runUpdate(rest, out, err, environment);
    err << tr("%1: unknown command '%2'.").arg(programName, command) << '\n' << usageText();
    return cliExit::usage;
}
