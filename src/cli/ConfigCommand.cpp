/*
 * Sends instruments new network settings and checks with a second scan whether they took them. A
 * change comes from the options for one MAC, from the rows of a CSV file or from the last entry of
 * the journal. Each route scans first, tests the change against that scan, sends what passes,
 * journals it, waits and scans again. The single change and the undo meet in sendAndConfirm, while
 * the CSV route works on whole rows and reports one line per device. The first scan's list must
 * stay unchanged throughout, because indexes and pointers into it are used up to the sending.
 */
#include "cli/ConfigCommand.h"

#include "cli/CommandLine.h"
#include "cli/CommandSupport.h"
#include "cli/ScanSession.h"
#include "model/Csv.h"
#include "model/DuplicateAddresses.h"
#include "netconfig/AddressCheck.h"
#include "netconfig/ChangeConfirmation.h"
#include "netconfig/ConfigurationRules.h"
#include "netconfig/CsvRows.h"
#include "netconfig/NetworkChangeJournal.h"
#include "netconfig/NetworkChangeResults.h"

#include <QFile>

#include <QCommandLineParser>
#include <QHostAddress>
#include <QSet>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <optional>

namespace cli {

namespace {

const QString command = QStringLiteral("config");

// The same object adds the options to the parser and later asks for their values, so each name is
// written once. The texts are translated when the object is built, which happens anew in each
// runConfig call.
struct ConfigOptions {
    ScanCommandOptions scan {false};
    QCommandLineOption ip {QStringLiteral("ip"), tr("The new IPv4 address."), tr("A")};
    QCommandLineOption mask {QStringLiteral("mask"), tr("The new subnet mask (default: the present one)."), tr("M")};
    QCommandLineOption gateway {QStringLiteral("gateway"), tr("The new gateway (default: the present one)."), tr("G")};
    QCommandLineOption dhcp {QStringLiteral("dhcp"),
                             tr("DHCP on or off (power supplies; default: as it is). With on, --ip may be left out."),
                             QStringLiteral("on|off")};
    // The default is a text like any typed value, so it passes through the same number check in
    // readWaitAndForce.
    QCommandLineOption wait {QStringLiteral("wait"),
                             tr("Wait this long before the scan that confirms the change (default 2000)."), tr("MS"),
                             QStringLiteral("2000")};
    QCommandLineOption from {QStringLiteral("from"),
                             tr("Give every device of this CSV file (the device table's export, with MAC, IP, NETMASK "
                                "and GATEWAY columns) its addresses, DHCP off; one line per device."),
                             tr("FILE.csv")};
    QCommandLineOption undo {QStringLiteral("undo"),
                             tr("Send the devices of the last change journalled their earlier settings back, with "
                                "the same checks and the scan that confirms it (no MAC is given).")};
    QCommandLineOption force {
        QStringLiteral("force"),
        tr("Send even when another device already answers with the new address, or when the device "
           "cannot be reached from here afterwards.")};

    void addTo(QCommandLineParser &parser) const
    {
        scan.addTo(parser);
        parser.addOptions({ip, mask, gateway, dhcp, wait, from, undo, force});
    }
};

// What the options ask for, as far as it can be checked before the scan. The addresses are
// trimmed; a value not given is none.
struct ConfigRequest {
    QString mac;
    // For this and the next two, no value means that entriesFor fills in what the device reported
    // in the scan.
    std::optional<QString> ip;
    std::optional<QString> mask;
    std::optional<QString> gateway;
    // Three states: on, off and not given. A comparison with true is false for both off and not
    // given, and the checks below rely on that.
    std::optional<bool> dhcp;
    int waitMs = 0;
    bool force = false;
    // Empty for a change of a single device; otherwise runConfig takes the CSV route.
    QString fromFile;
};

// --wait and --force, or the usage error.
std::optional<QString> readWaitAndForce(const QCommandLineParser &parser, const ConfigOptions &options,
                                        ConfigRequest &request)
{
    bool waitOk = false;
    request.waitMs = parser.value(options.wait).toInt(&waitOk);
    // waitOk is false for text such as "2s" and for numbers too large for an int, so the range
    // test alone would not do: toInt returns 0 on failure, which lies within the range.
    if (!waitOk || request.waitMs < 0 || request.waitMs > 600000)
        return tr("--wait takes 0 to 600000 milliseconds.");
    request.force = parser.isSet(options.force);
    return std::nullopt;
}

// The request of the options, or the usage error.
std::optional<QString> readRequest(const QCommandLineParser &parser, const ConfigOptions &options,
                                   ConfigRequest &request)
{
    const QStringList positional = parser.positionalArguments();
    if (parser.isSet(options.from)) {
        // The file brings the address, mask and gateway of each device, so a value from the
        // options would leave two sources for the same setting.
        if (!positional.isEmpty() || parser.isSet(options.ip) || parser.isSet(options.mask)
            || parser.isSet(options.gateway) || parser.isSet(options.dhcp))
            return tr("--from takes the addresses from the file: give no MAC, --ip, --mask, --gateway or --dhcp.");
        request.fromFile = parser.value(options.from);
    } else if (positional.size() != 1)
        return tr("give exactly one MAC address (see --help).");
    // Read ahead of the split between the two routes, because the wait and --force apply to both.
    if (std::optional<QString> problem = readWaitAndForce(parser, options, request))
        return problem;
    if (!request.fromFile.isEmpty())
        return std::nullopt;
    request.mac = positional.front();
    // Normalizing serves only as the test here; the request keeps the MAC as typed, and
    // deviceWithMac accepts either spelling later.
    if (normalizedMac(request.mac).isEmpty())
        return tr("'%1' is not a MAC address.").arg(terminalText(request.mac));
    if (parser.isSet(options.dhcp)) {
        const QString value = parser.value(options.dhcp).toLower();
        if (value != QLatin1String("on") && value != QLatin1String("off"))
            return tr("--dhcp takes on or off, not '%1'.").arg(terminalText(parser.value(options.dhcp)));
        request.dhcp = value == QLatin1String("on");
    }
    // "--dhcp off" alone is refused too: it turns DHCP off but names no fixed address for the
    // device to use afterwards.
    if (!parser.isSet(options.ip) && request.dhcp != true)
        return tr("give the new address with --ip (or --dhcp on).");
    // Each option is paired with the field it fills, so that the three addresses share one check
    // and one error text.
    const std::pair<const QCommandLineOption *, std::optional<QString> *> addresses[] {
        {&options.ip, &request.ip}, {&options.mask, &request.mask}, {&options.gateway, &request.gateway}};
    for (const auto &[option, value] : addresses) {
        if (!parser.isSet(*option))
            continue;
        // Only the written form is tested here. Whether the values can be sent is decided in
        // sendingRefusal, once the device is known.
        if (!ipv4FromText(parser.value(*option)))
            return tr("--%1 '%2' is not an IPv4 address written as four numbers.")
                .arg(option->names().front(), terminalText(parser.value(*option)));
        *value = parser.value(*option).trimmed();
    }
    return std::nullopt;
}

// Why the device cannot take the request at all, or nothing.
std::optional<QString> profileRefusal(const Device_t &device, ConfigureProfile profile, const ConfigRequest &request)
{
    if (profile == ConfigureProfile::Recovery)
        return tr("%1 is in recovery mode: its network settings cannot be changed; nothing was sent.")
            .arg(deviceName(device));
    // Only an explicit "on" is refused. "--dhcp off" passes for a device without the setting,
    // since it asks for nothing the device lacks.
    if (request.dhcp == true && profile != ConfigureProfile::DhcpCapable)
        return tr("%1 offers no DHCP setting; nothing was sent.").arg(deviceName(device));
    return std::nullopt;
}

// The configure page's entries for the request, with a warning for what the device will not
// take as asked.
ConfigureEntries entriesFor(const Device_t &device, ConfigureProfile profile, const ConfigRequest &request,
                            QTextStream &err)
{
    // This only warns. The mask and gateway asked for still land in the entries below, and the
    // message is built from them by configurationRequest.
    if (profile == ConfigureProfile::IpOnly && (request.mask || request.gateway))
        err << tr("warning: %1 takes only a new IP address; it is sent the mask %2 and the gateway %3.")
                   .arg(deviceName(device), QLatin1String(fixedNetmask), QLatin1String(fixedGateway))
            << '\n';

    // The entries are complete whatever was left out: a value that was not given comes from the
    // scanned device, so its present mask is kept when only --ip is given.
    ConfigureEntries entries;
    // A fixed address means DHCP off unless told otherwise.
    const bool dhcpOn = profile == ConfigureProfile::DhcpCapable && request.dhcp.value_or(!request.ip);
    if (dhcpOn && request.ip)
        err << tr("warning: with DHCP on the device takes its address from the DHCP server; --ip is not sent.") << '\n';
    else if (!request.dhcp && profile == ConfigureProfile::DhcpCapable && device.dhcpState() == DhcpState::On)
        err << tr("note: DHCP is turned off, so that the device keeps the address given.") << '\n';
    // With DHCP on the page sends the stored addresses; so does this.
    entries.ip = request.ip && !dhcpOn ? *request.ip : device.ip;
    entries.netmask = request.mask && !dhcpOn ? *request.mask : device.netmask;
    entries.gateway = request.gateway && !dhcpOn ? *request.gateway : device.gateway;
    entries.dhcp = dhcpOn;
    return entries;
}

// Why the message must not go out, or nothing: a value that cannot be sent or can never work, or
// (without --force) an address that leaves the device out of reach from `interfaces`.
std::optional<QString> sendingRefusal(const QList<Device_t> &scanned, int self, const ConfigureEntries &entries,
                                      const ConfigurationRequest &message, const QList<interfaces_t> &interfaces,
                                      bool force, QTextStream &err)
{
    // self must be a valid index into scanned, as at() does not accept any other.
    const Device_t &device = scanned.at(self);
    const ConfigurationFault fault = checkConfigurationRequest(message);
    if (fault != ConfigurationFault::None) {
        // Picks the value that belongs to the fault, so that the message shows the text at issue;
        // any fault other than mask, gateway and MAC is shown with the address.
        const QString value = fault == ConfigurationFault::Netmask ? entries.netmask
            : fault == ConfigurationFault::Gateway                 ? entries.gateway
            : fault == ConfigurationFault::Mac                     ? device.mac
                                                                   : entries.ip;
        return tr("Nothing was sent to %1: %2")
            .arg(deviceName(device), configurationFaultReason(fault, terminalText(value)));
    }
    const AddressCheck check = checkNewAddress(newAddressFor(device, message), interfaces, &device);
    // Like the faults above, this refusal holds even with --force, which is looked at only for the
    // reachability below.
    if (check.refused())
        return tr("Nothing was sent to %1: %2.").arg(deviceName(device), terminalText(check.refusalText));
    if (check.unreachable) {
        err << tr("warning: after this change %1 cannot be reached from here: %2.")
                   .arg(deviceName(device), terminalText(check.question))
            << '\n';
        // The warning has already been written by now, so with --force the user still reads it and
        // the change goes out.
        if (!force)
            return tr("Nothing was sent; give --force to send it all the same.");
    }
    return std::nullopt;
}

// Without --force, a refusal of an address that another device of the scan already answers with.
std::optional<QString> sharedAddressRefusal(const QList<Device_t> &scanned, int self, const ConfigureEntries &entries,
                                            bool force, QTextStream &err)
{
    // self is left out of the search, or a device that keeps its address would be found in
    // conflict with itself.
    const QList<int> others = devicesUsingAddress(scanned, entries.ip, self);
    if (!entries.dhcp && !others.isEmpty() && entries.ip != scanned.at(self).ip) {
        err << terminalText(duplicateAddressText(scanned, entries.ip, others)) << '\n';
        if (!force)
            return tr("Nothing was sent; give --force to send it all the same.");
    }
    return std::nullopt;
}

// The wait before the confirming scan.
void settle(int waitMs, const CliEnvironment &environment)
{
    // An environment's own settle is called for a wait of 0 as well; the sleep is skipped then.
    // The sleep blocks the calling thread for the whole time.
    if (environment.settle)
        environment.settle(waitMs);
    else if (waitMs > 0)
        QThread::msleep(static_cast<unsigned long>(waitMs));
}

// "MAC  OLD -> NEW  OUTCOME: DETAIL" for a terminal.
QString resultLine(const BulkResult &result)
{
    // All five values go in with one arg call, so a "%2" inside a device's text is not taken for a
    // marker. Escaping comes last and covers the whole line, including the detail.
    const QString line
        = QStringLiteral("%1  %2  %3 -> %4  %5")
              .arg(result.mac, result.device, result.oldAddress.isEmpty() ? tr("(not found)") : result.oldAddress,
                   result.newAddress, bulkOutcomeText(result.outcome));
    return terminalText(result.detail.isEmpty() ? line : line + QStringLiteral(": ") + result.detail);
}

// The line of a row that is not sent.
BulkResult notSent(const QStringList &row, const Device_t *device, const QString &reason)
{
    // The first two columns together name the device, and trimming removes the space left when one
    // is empty. Columns 2 and 3 hold the MAC and the new address. A null device leaves the old
    // address empty, which resultLine shows as "(not found)".
    return {QStringList(row.mid(0, 2)).join(QLatin1Char(' ')).trimmed(),
            row.at(2),
            device ? device->ip : QString(),
            row.at(3),
            BulkOutcome::NotSent,
            reason};
}

// `config --from FILE.csv`: every row of the file checked as the window's dialog checks it, the
// rows that pass sent, a scan after the wait, and one line per device; success only when every
// device took its settings.
int runFromFile(ScanSession &session, const QString &path, int waitMs, bool force, QTextStream &out, QTextStream &err,
                const CliEnvironment &environment)
{
    // Opened before the scan, so that a wrong path is reported at once and not after the time a
    // scan takes.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        err << tr("%1 could not be read: %2; nothing was sent.").arg(terminalText(path), file.errorString()) << '\n';
        return cliExit::nothing;
    }
    // Reading stops one byte past the limit: a huge file is not loaded whole, yet what is read is
    // still longer than maxCsvBytes and can be told from a file of exactly that size.
    const QByteArray bytes = file.read(maxCsvBytes + 1);
    const QList<Device_t> before = session.scan(err);
    const CsvRowsImport loaded = networkRowsFromCsv(bytes, before);
    // A problem in one line does not hold back the usable rows, but it does keep the exit code
    // from being success at the end.
    for (const QString &problem : loaded.problems)
        err << tr("left out: ") << terminalText(problem) << '\n';
    if (loaded.rows.isEmpty()) {
        err << tr("No device of %1 can be configured; nothing was sent.").arg(terminalText(path)) << '\n';
        return cliExit::nothing;
    }

    // Refused rows are not sent; those that leave a device out of reach only with --force.
    const DeviceMacIndex macs(before);
    QList<QStringList> sendable;
    QList<BulkResult> refused;
    for (const QStringList &row : loaded.rows) {
        // A row's MAC leads back to its scanned device; a negative index means there is none, and
        // the checks below then get a null pointer.
        const int index = macs.indexOf(row.at(2));
        const Device_t *device = index < 0 ? nullptr : &before.at(index);
        const RowFault fault = rowFault(row, device, session.interfaces);
        const AddressCheck check = checkNewAddress(newAddressForRow(row, device), session.interfaces, device);
        QString reason = fault.reason;
        // --force lifts only this reason. A row with a fault stays refused, and its own reason is
        // kept rather than replaced by the one about reachability.
        if (!fault.refused() && check.unreachable && !force)
            reason = tr("after this change it cannot be reached from here: %1 (give --force to send it all the same)")
                         .arg(check.question);
        if (reason.isEmpty()) {
            sendable.append(row);
            continue;
        }
        refused.append(notSent(row, device, reason));
    }
    // An address another device answers with once the rows have taken effect is refused as
    // `config` refuses it, with the warning, unless --force. A row held back keeps its device at
    // the address it has, which may put another row in conflict: look again until none is.
    for (;;) {
        const QList<RowAddressConflict> conflicts = rowAddressConflicts(sendable, before);
        for (const RowAddressConflict &conflict : conflicts)
            err << tr("warning: ") << terminalText(conflict.line) << '\n';
        // With --force the conflicts have been shown once as warnings and every row stays in the
        // list.
        if (force || conflicts.isEmpty())
            break;
        QSet<int> held;
        for (const RowAddressConflict &conflict : conflicts) {
            held.insert(conflict.row);
            const QStringList &row = sendable.at(conflict.row);
            const int index = macs.indexOf(row.at(2));
            refused.append(notSent(
                row, index < 0 ? nullptr : &before.at(index),
                tr("the address is already in use: %1 (give --force to send it all the same)").arg(conflict.others)));
        }
        // The rows are taken out only after all conflicts are handled, because conflict.row counts
        // positions in the list as it was when the conflicts were found.
        QList<QStringList> kept;
        for (qsizetype r = 0; r < sendable.size(); ++r) {
            if (!held.contains(int(r)))
                kept.append(sendable.at(r));
        }
        sendable = kept;
    }

    // Stays empty when no row is left to send; the calls below then work on empty lists, and the
    // refused rows are still reported.
    QList<ConfigurationOutcome> outcomes;
    if (!sendable.isEmpty()) {
        changeNetworkConfiguration sender;
        sender.setTargets(environment.configurationTargets);
        sender.setTransport(environment.configurationTransport);
        sender.sendConfigurationRows(session.interfaces, sendable);
        outcomes = sender.rowOutcomes();
    }
    // sendable must stay as it was sent from here on, since it is passed together with the
    // outcomes of its rows.
    const QList<ExpectedChange> expected = expectedRowChanges(sendable, outcomes, before);
    NetworkChangeResults results;
    // Refused rows enter the results beside the sent ones, so that the output accounts for both.
    results.start(refused + rowResults(sendable, outcomes, expected, before), expected);
    NetworkChangeJournal journal(environment.networkJournalFolder);
    JournalChange journalled;
    journalled.source = QStringLiteral("command line");
    journalled.devices = journalRowDevices(sendable, outcomes, before);
    // Recorded before the wait, so that the change can be undone even if the program is stopped
    // before the second scan. The messages have already left, so a journal that cannot be written
    // is a warning and not a reason to stop.
    if (!journalled.devices.isEmpty() && !journal.record(journalled))
        err << tr("warning: the change is not journalled: %1").arg(journal.lastError()) << '\n';
    if (!expected.isEmpty()) {
        err << tr("Sent to %1 device(s); scanning again to confirm...").arg(expected.size()) << '\n';
        // The wait may last minutes; without the flush the line announcing it could stay in the
        // buffer until it is over.
        err.flush();
        settle(waitMs, environment);
        if (!journal.recordOutcomes(journalled.id, results.confirm(session.scan(err), false)))
            err << tr("warning: the outcome is not journalled: %1").arg(journal.lastError()) << '\n';
    }
    bool all = true;
    for (const BulkResult &result : results.model().results()) {
        out << resultLine(result) << '\n';
        all = all && bulkOutcomeGood(result.outcome);
    }
    out.flush();
    // Three devices that all took their settings still give the exit code "nothing" if a fourth
    // line of the file was left out as a problem.
    return all && loaded.problems.isEmpty() ? cliExit::success : cliExit::nothing;
}

// What one device is sent.
struct PlannedChange {
    // A copy of the scanned device from before the change; its old settings are needed after
    // sending, for the confirmation and the journal.
    Device_t device;
    // The entries hold texts, while the message holds the values that are sent. Both are kept
    // because the expected address is taken from the entries, and the mask and gateway from the
    // message.
    ConfigureEntries entries;
    ConfigurationRequest message;
};

// Sends each message on the session's interfaces, journals what left, waits and scans again; the
// exit code says whether every device took its change.
int sendAndConfirm(ScanSession &session, const QList<PlannedChange> &changes, int waitMs, const QString &undoes,
                   QTextStream &out, QTextStream &err, const CliEnvironment &environment)
{
    changeNetworkConfiguration sender;
    sender.setTargets(environment.configurationTargets);
    sender.setTransport(environment.configurationTransport);
    QList<ExpectedChange> expected;
    JournalChange journalled;
    journalled.source = QStringLiteral("command line");
    journalled.undoes = undoes;
    for (const PlannedChange &change : changes) {
        const ConfigurationRequest &message = change.message;
        sender.sendConfiguration(session.interfaces, message.mac, message.port, message.ip, message.mask,
                                 message.gateway, message.dhcp, message.destination);
        // Tells of the latest send only, so it must be read before the next turn of the loop sends
        // again.
        const ConfigurationOutcome outcome = sender.lastOutcome();
        if (!outcome.reached()) {
            err << tr("Nothing could be sent to %1: no interface could send the message.")
                       .arg(deviceName(change.device))
                << '\n';
            // A device that was not reached goes into neither the expected changes nor the
            // journal, so a later undo does not try to reverse something that never left.
            continue;
        }
        err << tr("Sent to %1 on %2 interface(s); scanning again to confirm...")
                   .arg(deviceName(change.device))
                   .arg(outcome.broadcastInterfaces)
            << '\n';
        // Taken from the message and not from the entries, so that the confirmation and the
        // journal go by what was sent, even where it differs from what was asked for.
        const QString mask = QHostAddress(message.mask).toString();
        const QString gateway = QHostAddress(message.gateway).toString();
        expected.append(expectedChangeFor(change.device, change.entries.ip, mask, gateway, message.dhcp));
        journalled.devices.append(journalDevice(change.device, change.entries.ip, mask, gateway, message.dhcp));
    }
    // Nothing left this machine, so there is nothing to journal and no reason to wait and scan.
    if (expected.isEmpty())
        return cliExit::nothing;
    NetworkChangeJournal journal(environment.networkJournalFolder);
    // The journal entry is written before the wait for the same reason as in runFromFile;
    // recordOutcomes later adds to it by its id.
    if (!journal.record(journalled))
        err << tr("warning: the change is not journalled: %1").arg(journal.lastError()) << '\n';
    err.flush();

    settle(waitMs, environment);
    const QList<Device_t> after = session.scan(err);
    const QList<ChangeResult> results = confirmChanges(expected, after);
    if (!journal.recordOutcomes(journalled.id, results))
        err << tr("warning: the outcome is not journalled: %1").arg(journal.lastError()) << '\n';
    out << terminalText(changeSummary(results)) << '\n';
    out.flush();
    // Comparing the sizes catches devices that were not reached: with two changes planned and one
    // sent and applied, all_of is true but 2 differs from 1, and the command does not report
    // success.
    const bool all = changes.size() == expected.size()
        && std::all_of(results.cbegin(), results.cend(),
                       [](const ChangeResult &result) { return result.outcome == ChangeOutcome::Applied; });
    return all ? cliExit::success : cliExit::nothing;
}

// `config --undo`: the devices of the last journalled change are sent the settings they had
// before it, each through the checks of a plain `config` (the shared-address check taken over the
// whole undo), and one scan confirms them all.
int runUndo(const QCommandLineParser &parser, const ConfigOptions &options, ScanSession &session, QTextStream &out,
            QTextStream &err, const CliEnvironment &environment)
{
    if (!parser.positionalArguments().isEmpty() || parser.isSet(options.ip) || parser.isSet(options.mask)
        || parser.isSet(options.gateway) || parser.isSet(options.dhcp))
        return usageError(err, command, tr("--undo takes no MAC, --ip, --mask, --gateway or --dhcp."));
    // Only the wait and --force are filled in; the loop below copies this request for each device
    // and adds that device's earlier settings.
    ConfigRequest common;
    if (const std::optional<QString> problem = readWaitAndForce(parser, options, common))
        return usageError(err, command, *problem);
    if (const std::optional<QString> problem = session.prepare(parser, options.scan))
        return usageError(err, command, *problem);

    const NetworkChangeJournal journal(environment.networkJournalFolder);
    const JournalRead read = journal.read();
    // Damaged parts of the journal are only warned about; the changes that could be read are still
    // used.
    for (const QString &problem : read.problems)
        err << tr("warning: %1").arg(terminalText(problem)) << '\n';
    if (read.changes.isEmpty()) {
        err << tr("Nothing to undo: no network change is journalled in %1.").arg(terminalText(journal.path())) << '\n';
        return cliExit::nothing;
    }
    // A reference into read, which must therefore live until the change's id is handed to
    // sendAndConfirm at the end.
    const JournalChange &last = read.changes.constLast();
    err << tr("Undoing the change of %1 to %2 device(s), sent from the %3.")
               .arg(last.time.toLocalTime().toString(Qt::ISODate))
               .arg(last.devices.size())
               .arg(terminalText(last.source))
        << '\n';

    const QList<Device_t> before = session.scan(err);
    QList<PlannedChange> planned;
    // Kept in step with planned: entries are added and removed at the same position in both, or a
    // move would be checked for the wrong device.
    QList<int> plannedIndexes; // each planned device's index in `before`
    // Turns false as soon as one device is left out. The others are still sent their settings, but
    // the exit code can no longer be success.
    bool allPlanned = true;
    for (const JournalDevice &entry : last.devices) {
        const Device_t *found = deviceWithMac(before, entry.mac);
        if (!found) {
            err << tr("No device with MAC %1 answered the scan; it is not sent its earlier settings.")
                       .arg(terminalText(entry.mac))
                << '\n';
            allPlanned = false;
            continue;
        }
        const Device_t &device = *found;
        const ConfigureProfile profile = configureProfile(device.code);
        ConfigRequest request = common;
        request.mac = device.mac;
        // Set only where the device has the setting; otherwise an earlier state of "on" would make
        // profileRefusal turn the device down.
        if (profile == ConfigureProfile::DhcpCapable)
            request.dhcp = entry.before.dhcp;
        // If DHCP was on before, no address is asked for: entriesFor then uses the present one and
        // does not warn about an --ip that nobody gave.
        if (!entry.before.dhcp || profile != ConfigureProfile::DhcpCapable)
            request.ip = entry.before.ip;
        // Left unset for devices that take only an address, as entriesFor would otherwise warn
        // about a mask and gateway the user did not type.
        if (profile != ConfigureProfile::IpOnly) {
            request.mask = entry.before.netmask;
            request.gateway = entry.before.gateway;
        }
        // The journal is a file on disk, so its address is checked as a typed one would be before
        // it goes into a message.
        if (request.ip && !ipv4FromText(*request.ip)) {
            err << tr("The journal holds no earlier address of %1; nothing was sent to it.").arg(deviceName(device))
                << '\n';
            allPlanned = false;
            continue;
        }
        if (const std::optional<QString> refusal = profileRefusal(device, profile, request)) {
            err << *refusal << '\n';
            allPlanned = false;
            continue;
        }
        const ConfigureEntries entries = entriesFor(device, profile, request, err);
        const ConfigurationRequest message = configurationRequest(device, entries);
        // found points into before, so the distance from its start is the device's index; this
        // holds only while before is not changed.
        const int index = int(found - before.constData());
        if (const std::optional<QString> refusal
            = sendingRefusal(before, index, entries, message, session.interfaces, common.force, err)) {
            err << *refusal << '\n';
            allPlanned = false;
            continue;
        }
        planned.append({device, entries, message});
        plannedIndexes.append(index);
    }
    // An earlier address that another device answers with once the whole undo has taken effect is
    // refused as `config` refuses it, unless --force: the devices of a swap give each other theirs.
    // A device held back keeps the address it has, which may put another in conflict: look again
    // until none is.
    for (;;) {
        QList<AddressMove> moves;
        for (qsizetype p = 0; p < planned.size(); ++p) {
            const ConfigureEntries &entries = planned.at(p).entries;
            // Where DHCP leaves a device is not known: it keeps the address it has.
            moves.append({plannedIndexes.at(p), entries.dhcp ? before.at(plannedIndexes.at(p)).ip : entries.ip});
        }
        const QList<RowAddressConflict> conflicts = addressMoveConflicts(moves, before);
        for (const RowAddressConflict &conflict : conflicts)
            err << tr("warning: ") << terminalText(conflict.line) << '\n';
        if (common.force || conflicts.isEmpty())
            break;
        QSet<int> held;
        for (const RowAddressConflict &conflict : conflicts) {
            held.insert(conflict.row);
            err << tr("Nothing was sent to %1; give --force to send it all the same.")
                       .arg(deviceName(planned.at(conflict.row).device))
                << '\n';
        }
        // Runs from the end, so that a removal does not shift the positions still to be looked at:
        // with 1 and 3 held, removing 3 first leaves 1 where it was.
        for (qsizetype p = planned.size() - 1; p >= 0; --p) {
            if (held.contains(int(p))) {
                planned.removeAt(p);
                plannedIndexes.removeAt(p);
            }
        }
        allPlanned = false;
    }
    if (planned.isEmpty())
        return cliExit::nothing;
    // The id of the undone change goes along and is stored in the new journal entry, which ties
    // the undo to it.
    const int code = sendAndConfirm(session, planned, common.waitMs, last.id, out, err, environment);
    return allPlanned ? code : cliExit::nothing;
}

} // namespace

int runConfig(const QStringList &arguments, QTextStream &out, QTextStream &err, const CliEnvironment &environment)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        tr("Gives the instrument with this MAC address a new network configuration, with the rules of the "
           "window's configure page, then scans again and tells whether the device took it. With --undo, the "
           "devices of the last change sent (from here or from the window) get their earlier settings back.\n"
           "Arguments: MAC, six hex pairs (separated by ':' or '-'); none with --from or --undo.\n"
           "Exit code 0 only when every device took its new settings."));
    const ConfigOptions options;
    options.addTo(parser);
    // Ends here for --help as well as for wrong options, before anything is scanned or sent.
    if (const std::optional<int> exitCode = parseCommand(parser, command, arguments, out, err))
        return *exitCode;
    // Branches off before readRequest, which would demand a MAC address that an undo does not
    // take.
    if (parser.isSet(options.undo)) {
        ScanSession session(environment);
        return runUndo(parser, options, session, out, err, environment);
    }
    ConfigRequest request;
    if (const std::optional<QString> problem = readRequest(parser, options, request))
        return usageError(err, command, *problem);

    ScanSession session(environment);
    // Must succeed before the first scan; a problem with the scan options counts as a usage error,
    // like one in the command's own options.
    if (const std::optional<QString> problem = session.prepare(parser, options.scan))
        return usageError(err, command, *problem);
    if (!request.fromFile.isEmpty())
        return runFromFile(session, request.fromFile, request.waitMs, request.force, out, err, environment);

    const QList<Device_t> before = session.scan(err);
    const Device_t *found = deviceWithMac(before, request.mac);
    if (!found) {
        err << tr("No device with MAC %1 answered the scan (%2 devices found); nothing was sent.")
                   .arg(terminalText(request.mac))
                   .arg(before.size())
            << '\n';
        return cliExit::nothing;
    }
    const Device_t device = *found;
    const ConfigureProfile profile = configureProfile(device.code);
    if (const std::optional<QString> refusal = profileRefusal(device, profile, request)) {
        err << *refusal << '\n';
        return cliExit::nothing;
    }
    const ConfigureEntries entries = entriesFor(device, profile, request, err);
    const ConfigurationRequest message = configurationRequest(device, entries);
    const int self = int(found - before.constData());
    std::optional<QString> refusal
        = sendingRefusal(before, self, entries, message, session.interfaces, request.force, err);
    // Looked at only when nothing else stands in the way, so that the user is given one reason and
    // refusal is not overwritten.
    if (!refusal)
        refusal = sharedAddressRefusal(before, self, entries, request.force, err);
    if (refusal) {
        err << *refusal << '\n';
        return cliExit::nothing;
    }
    // A list of one change, with an empty text for the undone id because this change reverses no
    // earlier one.
    return sendAndConfirm(session, {{device, entries, message}}, request.waitMs, QString(), out, err, environment);
}

} // namespace cli
