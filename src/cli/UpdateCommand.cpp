/*
 * Updates the firmware of several devices from the command line, as a new campaign or as one
 * resumed from its journal. A new run reads the request, finds the devices by a scan, and gathers
 * the problems of the selection rules, the boot program and the address probes; a single problem
 * refuses the whole run. A resumed run takes devices, states and limits from the journal and looks
 * for the remaining devices again. Both paths end in `runCampaign`, which drives the runner in a
 * local event loop and turns the final device states into the exit code.
 */
#include "cli/UpdateCommand.h"

#include "cli/CommandLine.h"
#include "cli/CommandSupport.h"
#include "cli/InterruptWatch.h"
#include "cli/ScanSession.h"
#include "firmware/CampaignJournal.h"
#include "firmware/CampaignRunner.h"
#include "firmware/DeviceExchange.h"
#include "firmware/FirmwareRules.h"
#include "firmware/UpdateRun.h"
#include "firmware/VersionProbe.h"
#include "firmware/serialbridge/BootProgram.h"
#include "model/Catalogue.h"
#include "netconfig/ChangeNetworkConfiguration.h"
#include "netconfig/CsvRows.h"
#include "settings/SettingsStore.h"

#include <QCommandLineParser>
#include <QEventLoop>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSet>
#include <QTextStream>

#include <optional>

using namespace Qt::StringLiterals;

namespace cli {

namespace {

const QString command = QStringLiteral("update");

// The same object registers the options and later serves to look up their values, so `addTo` has
// to run before the parser does.
struct UpdateOptions {
    ScanCommandOptions scan;
    QCommandLineOption file {QStringLiteral("file"), tr("The firmware file."), tr("F")};
    QCommandLineOption ip {QStringLiteral("ip"),
                           tr("Also update the power supply at this IPv4 address; repeat for several."), tr("A")};
    QCommandLineOption anyFile {QStringLiteral("any-file"),
                                tr("Send the file even when its name does not end as the devices' files do.")};
    QCommandLineOption parallel {QStringLiteral("parallel"),
                                 tr("Update up to N devices at once, 1 to 16 (1 by default). Devices at one address "
                                    "(a serial bridge and the devices behind it) never run together."),
                                 tr("N")};
    QCommandLineOption maxFailures {QStringLiteral("max-failures"),
                                    tr("Start no further device after K devices have failed (0, the default: every "
                                       "device is tried whatever fails)."),
                                    tr("K")};
    QCommandLineOption resume {QStringLiteral("resume"),
                               tr("Resume the newest unfinished campaign (of this program or of the window's "
                                  "firmware page): the devices not yet updated, with the same file.")};
    QCommandLineOption campaign {QStringLiteral("campaign"), tr("With --resume: the campaign journal to resume."),
                                 tr("FILE")};
    QCommandLineOption retryInterrupted {
        QStringLiteral("retry-interrupted"),
        tr("With --resume: update again the devices that were being updated when the campaign stopped.")};

    QCommandLineOption bootProgram {
        QStringLiteral("boot-program"),
        tr("The DSP boot program that a device behind a serial bridge gets before its flash is programmed: the "
           "maker's file. Not given: the file of the setting update/bootProgram (Settings, \"DSP Boot Program\")."),
        tr("FILE")};

    void addTo(QCommandLineParser &parser) const
    {
        scan.addTo(parser);
        parser.addOptions({file, ip, anyFile, parallel, maxFailures, resume, campaign, retryInterrupted, bootProgram});
    }
};

// One device of an update: found by the scan through its MAC, or given by its address.
struct UpdateTarget {
    QString mac; // as given; empty for an address
    QString ip; // the address given, or the device's
    // Together with `mac` this tells three cases apart: an empty `mac` is an address, a `mac` with
    // a record is a device found, and a `mac` without one is a device that the scan missed.
    std::optional<Device_t> device; // the scanned record; none for an address
    QString label; // "MAC IP" for the output lines; "-" stands for the MAC of an address
};

// What the options ask for: the file and the devices, in the order they are updated.
struct UpdateRequest {
    QString path;
    bool anyFile = false;
    QList<UpdateTarget> targets;
    // Spares a run with addresses only the wait for a scan.
    bool byMac = false; // some targets are found by a scan
};

// What the settings file gives every device of a run.
struct UpdateSettings {
    int updateTimeoutMs = 0;
    QString setupPassword;
    QString bootProgram; // --boot-program, or the setting
};

QString targetLabel(const QString &mac, const QString &ip)
{
    return terminalText((mac.isEmpty() ? QStringLiteral("-") : mac) + QLatin1Char(' ') + (ip.isEmpty() ? u"-"_s : ip));
}

// Each line of a log message on its own line of `err`, behind the device's label.
void printLog(QTextStream &err, const QString &label, const QString &message)
{
    // Splitting at either character turns "a\r\nb" into "a", an empty part and "b"; the empty part
    // is skipped, so every line ending gives one output line.
    static const QRegularExpression lineEnd(QStringLiteral("[\r\n]"));
    for (const QString &line : message.split(lineEnd, Qt::SkipEmptyParts))
        err << '[' << label << "] " << terminalText(line) << '\n';
    err.flush();
}

// The request of the options, or the usage error: the file first, then the MACs in the order
// given, then the addresses.
std::optional<QString> readRequest(const QCommandLineParser &parser, const UpdateOptions &options,
                                   UpdateRequest &request)
{
    if (!parser.isSet(options.file) || parser.value(options.file).isEmpty())
        return tr("give the firmware file with --file.");
    // The parser's `value` gives the last of several values, so a second --file would silently
    // replace the first.
    if (parser.values(options.file).size() > 1)
        return tr("give one firmware file; every device of a run takes the same file.");
    request.path = parser.value(options.file);
    request.anyFile = parser.isSet(options.anyFile);
    const QFileInfo file(request.path);
    // A directory exists but is not a file, so it gets the text "cannot be read" rather than "does
    // not exist".
    if (!file.isFile() || !file.isReadable())
        return tr("the firmware file '%1' %2.")
            .arg(terminalText(request.path), file.exists() ? tr("cannot be read") : tr("does not exist"));

    QSet<QString> macs;
    for (const QString &mac : parser.positionalArguments()) {
        // Duplicates are looked for in the normalized form, so two spellings that normalize alike
        // count as one device. The target keeps the text as typed, for the messages.
        const QString normalized = normalizedMac(mac);
        if (normalized.isEmpty())
            return tr("'%1' is not a MAC address.").arg(terminalText(mac));
        if (macs.contains(normalized))
            return tr("the MAC address %1 is given twice.").arg(terminalText(mac));
        macs.insert(normalized);
        request.targets.append({mac, QString(), std::nullopt, QString()});
    }
    request.byMac = !macs.isEmpty();
    QSet<std::uint32_t> addresses;
    for (const QString &ip : parser.values(options.ip)) {
        const std::optional<std::uint32_t> address = ipv4FromText(ip.trimmed());
        if (!address)
            return tr("--ip '%1' is not an IPv4 address written as four numbers.").arg(terminalText(ip));
        if (addresses.contains(*address))
            return tr("the address %1 is given twice.").arg(ip.trimmed());
        addresses.insert(*address);
        // Writing the address back from its number gives one plain dotted form. `ruleProblems`
        // relies on that when it compares it as text with the address of a scanned device.
        request.targets.append({QString(), QHostAddress(*address).toString(), std::nullopt, QString()});
    }
    if (request.targets.isEmpty())
        return tr("give the devices to update: MAC addresses or --ip addresses.");
    return std::nullopt;
}

// Finds the devices given by MAC in a scan (when there are any) and labels every target; the
// devices that did not answer.
QStringList findTargets(ScanSession &session, UpdateRequest &request, QTextStream &err)
{
    QStringList problems;
    if (request.byMac) {
        // One scan serves all the MACs. A device that is missing does not stop the loop, so each
        // one gets its own message.
        const QList<Device_t> found = session.scan(err);
        for (UpdateTarget &target : request.targets) {
            if (target.mac.isEmpty())
                continue;
            if (const Device_t *device = deviceWithMac(found, target.mac)) {
                // Copied, because `found` ends with this block while the target is used until the
                // campaign is built.
                target.device = *device;
                target.ip = device->ip;
            } else {
                problems.append(tr("No device with MAC %1 answered the scan (%2 devices found).")
                                    .arg(terminalText(target.mac))
                                    .arg(found.size()));
            }
        }
    }
    // Labels come last, as the address of a scanned device is known only now. For a found device
    // the label shows the MAC as the device reports it, not as typed.
    for (UpdateTarget &target : request.targets)
        target.label = targetLabel(target.device ? target.device->mac : target.mac, target.ip);
    return problems;
}

// Why `target` cannot join the update, or nothing. `leading` is the code of the first device
// accepted so far, as the firmware page's selection has it.
std::optional<QString> targetRefusal(const UpdateTarget &target, const std::optional<QString> &leading,
                                     const QString &leadingName, const QString &path, bool anyFile)
{
    // A bare address has no device code to choose the image by, so it takes the fixed image of a
    // manual address.
    const FirmwareImage image = target.device ? firmwareImageFor(target.device->code) : manualAddressImage;
    const QString name = target.device ? deviceName(*target.device) : tr("the device at %1").arg(target.ip);
    if (target.device) {
        // An address target skips this whole block: `readRequest` has already checked its address,
        // and without a code it cannot be compared with `leading`.
        if (literalDeviceAddress(target.ip).isNull())
            return tr("%1 does not answer with an IPv4 address; nothing can be sent to it.").arg(name);
        const QString &code = target.device->code;
        if (isCurrentTransducer(code))
            return tr("%1 is a current transducer; current transducers take no firmware update.").arg(name);
        // The branch reads `*leading`, so it relies on `canJoinSelection` accepting any code as
        // long as no device leads yet.
        if (!canJoinSelection(leading, code)) {
            // Only chooses the wording: with a bridged device on either side, equal codes would
            // not help, so the message names the bridge instead of the codes.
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
    // --any-file lifts this check of the file name and nothing else; the refusals above hold with
    // it too.
    if (!anyFile && !firmwareFileFits(image, path)) {
        const QString kind = target.device ? QString() : tr(" (an address is updated as a power supply)");
        return tr("%1%2 takes *.%3 files, which '%4' is not; give --any-file to send it all the same.")
            .arg(name, kind, firmwareSuffix(image), terminalText(QFileInfo(path).fileName()));
    }
    return std::nullopt;
}

// The firmware page's rules over the whole run: which devices go together, which files they take,
// a device given twice.
QStringList ruleProblems(const UpdateRequest &request)
{
    QStringList problems;
    // Set by the first scanned device that is accepted, so a refused one never leads. With the
    // codes A, B, A the first device leads, the second is refused, and the third is still measured
    // against A and passes.
    std::optional<QString> leading;
    QString leadingName;
    bool alone = false;
    for (const UpdateTarget &target : request.targets) {
        if (!target.mac.isEmpty() && !target.device)
            continue; // not found: said already
        if (std::optional<QString> refusal
            = targetRefusal(target, leading, leadingName, request.path, request.anyFile)) {
            problems.append(*refusal);
            continue;
        }
        if (target.device && !leading) {
            leading = target.device->code;
            leadingName = deviceName(*target.device);
            alone = isSerialBridgeDevice(*leading);
        }
        // Only address targets go on to the search for duplicates, so a pair of MAC and address is
        // reported from one side only. The inner loop runs over the whole list and does not depend
        // on the order of the targets.
        if (target.device)
            continue;
        for (const UpdateTarget &other : request.targets) {
            if (other.device && other.ip == target.ip)
                problems.append(
                    tr("%1 is given twice: by its MAC address and by --ip.").arg(deviceName(*other.device)));
        }
    }
    // An address has no code for the join test to refuse, so this count is what catches a bridged
    // device combined with --ip. It covers every target asked for, including those refused or not
    // found.
    if (alone && request.targets.size() > 1)
        problems.append(tr("%1 sits behind a serial bridge and is always updated alone.").arg(leadingName));
    return problems;
}

// A device behind a serial bridge gets the boot program before anything else: without one that a
// DSP can run, nothing is sent to it. The devices to update; the refusal, if any (one is enough).
QStringList bootProgramProblems(const QList<const Device_t *> &devices, const UpdateSettings &settings)
{
    for (const Device_t *device : devices) {
        // Null stands for a target without a scanned record, which is never taken for a bridged
        // device.
        if (!device || !isSerialBridgeDevice(device->code))
            continue;
        // Loaded here only to learn whether it is usable; the program itself is dropped, and each
        // run later gets the path through `setBootProgram`.
        const BootProgram program = loadBootProgram(settings.bootProgram, standInBootProgramAccepted());
        // Every device would get the same file, so the first refusal is returned alone instead of
        // being repeated per device.
        if (!program.ok())
            return {tr("%1 needs the DSP boot program: %2 Give the maker's file with --boot-program.")
                        .arg(deviceName(*device), terminalText(program.error))};
    }
    return {};
}

QStringList bootProgramProblems(const UpdateRequest &request, const UpdateSettings &settings)
{
    // The pointers reach into `request.targets`, which is const here and stays unchanged while
    // they are used.
    QList<const Device_t *> devices;
    for (const UpdateTarget &target : request.targets)
        devices.append(target.device ? &*target.device : nullptr);
    return bootProgramProblems(devices, settings);
}

// Each address probed the way the worker probes a device, before anything else is sent; the
// addresses where no device answers as one should.
QStringList probeAddresses(const UpdateRequest &request, const CliEnvironment &environment, QTextStream &err)
{
    QStringList problems;
    for (const UpdateTarget &target : request.targets) {
        // Scanned devices have already answered, with their code, so only bare addresses are
        // probed.
        if (target.device)
            continue;
        printLog(err, target.label, tr("Check version..."));
        // The probes run one after another, and each returns its result before the next begins. A
        // failure does not end the loop, so all silent addresses are reported at once.
        const VersionProbeResult probe
            = probeVersionAt(target.ip, environment.firmwarePorts.command, environment.firmwareTimings);
        if (probe.answered()) {
            printLog(err, target.label, tr("Device name: %1").arg(probe.reply));
            continue;
        }
        // Three failures are told apart: no connection, a connection without a reply, and a reply
        // that does not count as an answer. Only the last has text from the device to show, which
        // goes through `terminalText`.
        problems.append(!probe.connected ? tr("No device answers at %1: %2.").arg(target.ip, probe.error)
                            : probe.reply.isEmpty()
                            ? tr("The device at %1 does not answer the version probe: %2.").arg(target.ip, probe.error)
                            : tr("The device at %1 refuses the version probe: %2")
                                  .arg(target.ip, terminalText(probe.reply.trimmed())));
    }
    return problems;
}

// The problems that stop the run, and a result line per device.
int refuse(const UpdateRequest &request, const QStringList &problems, QTextStream &out, QTextStream &err)
{
    for (const QString &problem : problems)
        err << problem << '\n';
    err << tr("Nothing was sent.") << '\n';
    err.flush();
    // Every target gets its result line even though nothing ran, so a reader of standard output
    // finds each device it asked for. "Not found" is kept for a MAC without a scanned record; all
    // others are "not updated".
    for (const UpdateTarget &target : request.targets)
        out << target.label << ": " << (target.mac.isEmpty() || target.device ? tr("not updated") : tr("not found"))
            << '\n';
    out.flush();
    return cliExit::nothing;
}

// What every device of a campaign shares.
struct CampaignSetup {
    // The four lists run in parallel: index i means the same device in each of them, and the
    // runner's signals carry that index. Whoever fills one has to fill the others in the same
    // order, also for devices that will not start.
    QList<Device_t> devices;
    QList<UpdateTask> tasks;
    QStringList labels;
    QList<CampaignDeviceState> states;
    CampaignLimits limits;
    // Borrowed: the caller keeps the opened journal alive until `runCampaign` returns. Null means
    // that the campaign runs without one.
    CampaignJournal *journal = nullptr;
};

// Runs the campaign in an event loop of its own, the devices' log lines behind their labels on
// `err`, their progress and results on `out`; the exit code: success only when every device of
// the campaign is updated.
int runCampaign(const CampaignSetup &setup, const UpdateSettings &settings, QTextStream &out, QTextStream &err,
                const CliEnvironment &environment)
{
    CampaignRunner runner(setup.devices, setup.tasks, setup.states, setup.limits);
    runner.setJournal(setup.journal);
    // References are enough here, as both objects belong to the caller and outlive `runner`.
    runner.setRunSetup([&settings, &environment](UpdateRun &run) {
        run.setTimings(environment.firmwareTimings);
        run.setPorts(environment.firmwarePorts);
        // A bridged supply's setup dialogue takes the password of the settings file, as in the window.
        run.setSetupPassword(settings.setupPassword);
        run.setBootProgram(settings.bootProgram);
        run.setUpdateTimeout(settings.updateTimeoutMs);
        // A power-supply update that has not ended long after the timeout is left behind, so that
        // the command always ends.
        run.setStopGrace(environment.stopGraceMs);
    });

    // The context object of every connection below, so the lambdas with their references to local
    // variables are disconnected when this function ends.
    QEventLoop loop;
    const QStringList &labels = setup.labels;
    // The last progress of each device, from which the next value is worked out; a device without
    // an entry starts at 0.
    QHash<int, int> progress;
    // The last percentage printed for each device. It is kept apart from `progress` so that a
    // report without a visible change prints nothing.
    QHash<int, int> shown;
    QObject::connect(&runner, &CampaignRunner::signalDeviceMessage, &loop,
                     [&err, &labels](int index, const QString &message) { printLog(err, labels.at(index), message); });
    QObject::connect(&runner, &CampaignRunner::signalDeviceProgress, &loop, [&](int index, int value) {
        const int now = nextFirmwareProgress(progress.value(index), value);
        progress.insert(index, now);
        // The default of -1 differs from any percentage, so a first report of 0 prints "0%" while
        // a second 0 is dropped.
        if (shown.value(index, -1) == now)
            return;
        shown.insert(index, now);
        out << labels.at(index) << ": " << now << "%\n";
        out.flush();
    });
    QObject::connect(&runner, &CampaignRunner::signalDeviceTimeoutPassed, &loop, [&](int index) {
        printLog(err, labels.at(index),
                 tr("The update timeout of %1 ms has passed: stopping the update.").arg(settings.updateTimeoutMs));
    });
    QObject::connect(&runner, &CampaignRunner::signalDeviceEnded, &loop, [&](int index, UpdateRun::Result result) {
        // An abandoned update gets its explanation in the log and then the same "failed" line as
        // the rest: everything but `Succeeded` counts as a failure.
        if (result == UpdateRun::Result::Abandoned)
            printLog(err, labels.at(index),
                     tr("The update did not stop within %1 ms after the update timeout; the device counts as "
                        "failed.")
                         .arg(environment.stopGraceMs));
        out << labels.at(index) << ": " << (result == UpdateRun::Result::Succeeded ? tr("updated") : tr("failed"))
            << '\n';
        out.flush();
    });
    // Devices that never started send no end of their own, so their result lines are written from
    // this list.
    QObject::connect(&runner, &CampaignRunner::signalDevicesSkipped, &loop, [&](const QList<int> &indexes) {
        for (const int index : indexes)
            out << labels.at(index) << ": " << tr("skipped") << '\n';
        out.flush();
    });
    // Only a warning: trouble with the journal is reported, and this handler does not stop the
    // updates.
    QObject::connect(&runner, &CampaignRunner::signalJournalProblem, &loop, [&err](const QString &problem) {
        err << tr("warning: %1").arg(terminalText(problem)) << '\n';
        err.flush();
    });
    QObject::connect(&runner, &CampaignRunner::signalCampaignEnded, &loop, &QEventLoop::quit);
    // Ctrl+C stops the campaign between devices, never in the middle of one.
    InterruptWatch interrupts;
    bool interrupted = false;
    // The handler does not leave the loop. It asks the runner to start nothing more, and the loop
    // ends as usual with `signalCampaignEnded`, after the running devices have reported their
    // results.
    QObject::connect(&interrupts, &InterruptWatch::signalInterrupted, &loop, [&] {
        interrupted = true;
        err << tr("Interrupted: no further device starts; the devices being updated finish first. Press Ctrl+C "
                  "again to end at once, in the middle of their update.")
            << '\n';
        err.flush();
        runner.stopAfterRunning();
    });
    // Comes after all the connections, so that reports from the very first device on have a
    // receiver.
    runner.start();
    // The runs' reports are delivered only while this loop runs, so none is missed.
    loop.exec();

    // The totals come from the plan's states rather than from the signals, so a resumed campaign
    // also counts what was done earlier: with 3 of 5 devices updated before and 2 now, the line
    // reads "5 of 5" and the exit code is success.
    const QList<CampaignDeviceState> &states = runner.plan().states();
    const auto count
        = [&states](CampaignDeviceState state) { return int(std::count(states.cbegin(), states.cend(), state)); };
    const int updated = count(CampaignDeviceState::Updated);
    err << tr("%1 of %2 devices updated.").arg(updated).arg(states.size()) << '\n';
    const int skippedCount = count(CampaignDeviceState::Skipped);
    // Devices can be skipped after an interrupt or after too many failures. When the user
    // interrupted, that is the cause given, even if devices have failed as well.
    if (skippedCount > 0 && interrupted)
        err << tr("%1 devices were not started: the campaign was interrupted. Resume it with --resume.")
                   .arg(skippedCount)
            << '\n';
    else if (skippedCount > 0)
        err << tr("%1 devices were not started: the campaign stopped after %2 failures. Resume it with --resume.")
                   .arg(skippedCount)
                   .arg(runner.plan().failures())
            << '\n';
    err.flush();
    // An interrupt that arrives while the last devices are finishing changes nothing when all of
    // them end up updated; the run then still counts as a success.
    if (interrupted && updated < states.size())
        return cliExit::interrupted;
    return updated == states.size() ? cliExit::success : cliExit::nothing;
}

// A number option within [min, max]; `fallback` when not given. The usage error otherwise.
std::optional<QString> boundedOption(const QCommandLineParser &parser, const QCommandLineOption &option, int min,
                                     int max, int &value)
{
    // `value` stays untouched, so it must hold its default on entry. A resume uses this to keep
    // the limits of the journal.
    if (!parser.isSet(option))
        return std::nullopt;
    bool ok = false;
    // `toInt` reports failure for text as well as for a number too large for an int, so both end
    // in the same message as a value out of range, such as 0 for --parallel.
    const int given = parser.value(option).trimmed().toInt(&ok);
    if (!ok || given < min || given > max)
        return tr("--%1 takes a whole number from %2 to %3, not '%4'.")
            .arg(option.names().constFirst())
            .arg(min)
            .arg(max)
            .arg(terminalText(parser.value(option)));
    value = given;
    return std::nullopt;
}

// The limits of the options on top of `limits`, or the usage error.
std::optional<QString> readLimits(const QCommandLineParser &parser, const UpdateOptions &options,
                                  CampaignLimits &limits)
{
    // `limits.parallel` may already be changed when the second option turns out bad; the callers
    // give up on any error, so the half-changed limits are never used.
    if (std::optional<QString> problem
        = boundedOption(parser, options.parallel, 1, maxParallelUpdates, limits.parallel))
        return problem;
    // The lower bound is the value for "no limit", so a resume can also lift a limit that the
    // journal holds.
    return boundedOption(parser, options.maxFailures, noFailureLimit, maxCampaignDevices, limits.maxFailures);
}

// Both the creation of a journal and the search for one to resume go through here, so --resume
// looks where earlier runs wrote.
QString journalFolder(const CliEnvironment &environment)
{
    return environment.journalFolder.isEmpty() ? CampaignJournal::defaultFolder() : environment.journalFolder;
}

// A new campaign of the request's devices, with its journal when one can be written.
int updateAll(const UpdateRequest &request, CampaignLimits limits, const UpdateSettings &settings, QTextStream &out,
              QTextStream &err, const CliEnvironment &environment)
{
    CampaignSetup setup;
    setup.limits = limits;
    for (const UpdateTarget &target : request.targets) {
        // For an address only `ip` is filled. The MAC stays empty, and by that a later resume
        // recognizes the entry as an address and probes it instead of looking for it in the scan.
        Device_t device;
        if (target.device)
            device = *target.device;
        else
            device.ip = target.ip;
        setup.devices.append(device);
        setup.tasks.append(target.device ? UpdateTask::forDevice(request.path, device)
                                         : UpdateTask::forAddress(request.path, target.ip));
        setup.labels.append(target.label);
    }
    // All checks are over at this point, so every device of a new campaign is still to be updated.
    setup.states = QList<CampaignDeviceState>(setup.devices.size(), CampaignDeviceState::Pending);
    CampaignJournal::Opened journal
        = CampaignJournal::create(journalFolder(environment), {request.path}, setup.devices, limits);
    // A journal that cannot be created does not stop the update. The user is told that this
    // campaign cannot be resumed, and the runner gets a null journal.
    if (journal.journal)
        err << tr("Campaign journal: %1").arg(terminalText(journal.journal->path())) << '\n';
    else
        err << tr("warning: %1 The campaign cannot be resumed if it is cut short.").arg(terminalText(journal.error))
            << '\n';
    err.flush();
    setup.journal = journal.journal.get();
    return runCampaign(setup, settings, out, err, environment);
}

// The journal to resume: the one named, or the newest unfinished one that no other program holds.
std::optional<QString> campaignToResume(const QCommandLineParser &parser, const UpdateOptions &options,
                                        const CliEnvironment &environment, QString &problem)
{
    // A journal named by the user is returned unchecked; whether it can be opened shows in
    // `resumeCampaign`, which prints the reason.
    if (parser.isSet(options.campaign))
        return parser.value(options.campaign);
    const QString folder = journalFolder(environment);
    int inUse = 0;
    int damaged = 0;
    // The first usable entry wins, so the choice of the newest rests on the order in which
    // `unfinishedCampaigns` lists them. Entries passed over are counted only to explain an empty
    // result: with 2 in use and 1 damaged, the message gives both numbers.
    for (const CampaignListing &listing : unfinishedCampaigns(folder)) {
        if (!listing.error.isEmpty())
            ++damaged;
        else if (listing.inUse)
            ++inUse;
        else
            return listing.path;
    }
    problem = tr("No unfinished campaign to resume in %1.").arg(terminalText(folder));
    if (inUse > 0)
        problem += u' ' + tr("%1 campaigns are being run by another program.").arg(inUse);
    if (damaged > 0)
        problem += u' ' + tr("%1 journals are damaged; give one with --campaign to see why.").arg(damaged);
    return std::nullopt;
}

// The devices of a resumed campaign that will start: found again by the scan (a device keeps its
// MAC; its address may have changed), an address probed again. The problems that stop the resume.
QStringList prepareResumedDevices(CampaignSetup &setup, const QString &path, ScanSession &session,
                                  const CliEnvironment &environment, QTextStream &err)
{
    QStringList problems;
    bool byMac = false;
    // A scan is worth its time only when a device still to be updated has a MAC. If just addresses
    // are left, or the rest is done, `found` stays empty and is not consulted.
    for (int i = 0; i < setup.devices.size(); ++i)
        byMac = byMac || (setup.states.at(i) == CampaignDeviceState::Pending && !setup.devices.at(i).mac.isEmpty());
    const QList<Device_t> found = byMac ? session.scan(err) : QList<Device_t>();
    UpdateRequest addresses;
    for (int i = 0; i < setup.devices.size(); ++i) {
        // A reference, so that a device found again replaces its journal record in place and the
        // label and task below use its present address.
        Device_t &device = setup.devices[i];
        if (setup.states.at(i) == CampaignDeviceState::Pending && !device.mac.isEmpty()) {
            // The journal's record is kept unless the device answers, has an IPv4 address and
            // still has the code it had. A changed code stops the resume, since the devices were
            // chosen together by the old one.
            const Device_t *now = deviceWithMac(found, device.mac);
            if (!now)
                problems.append(tr("No device with MAC %1 answered the scan (%2 devices found).")
                                    .arg(terminalText(device.mac))
                                    .arg(found.size()));
            else if (literalDeviceAddress(now->ip).isNull())
                problems.append(
                    tr("%1 does not answer with an IPv4 address; nothing can be sent to it.").arg(deviceName(*now)));
            else if (now->code != device.code)
                problems.append(tr("%1 now has the code %2, not %3 as when the campaign began.")
                                    .arg(deviceName(*now), terminalText(now->code), terminalText(device.code)));
            else
                device = *now;
        } else if (setup.states.at(i) == CampaignDeviceState::Pending) {
            // Gathered first and probed after the loop, under the label that the journal's data
            // gave.
            addresses.targets.append({QString(), device.ip, std::nullopt, setup.labels.at(i)});
        }
        setup.labels[i] = targetLabel(device.mac, device.ip);
        // Devices that will not start get a task too; leaving them out would shift the indexes of
        // all that follow.
        setup.tasks.append(device.mac.isEmpty() ? UpdateTask::forAddress(path, device.ip)
                                                : UpdateTask::forDevice(path, device));
    }
    // The probes contact the addresses, so they wait until the rescan has found no problem.
    if (problems.isEmpty())
        problems += probeAddresses(addresses, environment, err);
    return problems;
}

int resumeCampaign(const QCommandLineParser &parser, const UpdateOptions &options, ScanSession &session,
                   const UpdateSettings &settings, QTextStream &out, QTextStream &err,
                   const CliEnvironment &environment)
{
    QString problem;
    const std::optional<QString> path = campaignToResume(parser, options, environment, problem);
    if (!path) {
        err << problem << '\n';
        return cliExit::nothing;
    }
    // `opened` owns the journal for the rest of this function, which covers the whole run of the
    // campaign.
    CampaignJournal::Opened opened = CampaignJournal::open(*path);
    if (!opened.journal) {
        err << terminalText(opened.error) << '\n';
        return cliExit::nothing;
    }
    const Campaign_t campaign = opened.journal->campaign();
    err << tr("Resuming the campaign %1.").arg(terminalText(*path)) << '\n';
    // A journal named with --campaign may be of any kind, so the states that the search for an
    // unfinished one would pass over are turned away here.
    if (campaign.discarded) {
        err << tr("The campaign was discarded; there is nothing to resume.") << '\n';
        return cliExit::nothing;
    }
    if (campaign.finished) {
        err << tr("The campaign ran to its end; there is nothing to resume.") << '\n';
        return cliExit::nothing;
    }
    // This command works with one file for all devices, as `updateAll` writes it to the journal;
    // the code below takes the first image and would ignore the others.
    if (campaign.images.size() != 1) {
        err << tr("The campaign takes %1 firmware files; resume it on the window's firmware page.")
                   .arg(campaign.images.size())
            << '\n';
        return cliExit::nothing;
    }
    // Stops the resume before the scan when the file on disk no longer matches the journal;
    // otherwise the devices of one campaign could end up with different firmware.
    if (const QString changed = campaignImageProblem(campaign.images.constFirst()); !changed.isEmpty()) {
        err << terminalText(changed) << '\n' << tr("Nothing was sent.") << '\n';
        return cliExit::nothing;
    }

    CampaignSetup setup;
    // The journal's limits are the starting point, and only an option given now replaces one of
    // them.
    setup.limits = campaign.limits;
    if (const std::optional<QString> usage = readLimits(parser, options, setup.limits))
        return usageError(err, command, *usage);
    // The indexes of interrupted devices that the user agrees to update again. Without
    // --retry-interrupted the list stays empty, and those devices are only listed.
    QList<int> confirmed;
    for (int i = 0; i < campaign.devices.size(); ++i) {
        if (parser.isSet(options.retryInterrupted) && campaign.devices.at(i).state == CampaignDeviceState::Interrupted)
            confirmed.append(i);
    }
    setup.states = resumeStates(campaign, confirmed);
    setup.devices = devicesOf(campaign);
    // First labels from the journal's data, needed for the address probes; `prepareResumedDevices`
    // replaces them once the present addresses are known.
    for (const CampaignDevice_t &device : campaign.devices)
        setup.labels.append(targetLabel(device.mac, device.ip));
    // Checked before the rescan: a bridged device left to update needs its boot program as in a
    // new campaign.
    QList<const Device_t *> left;
    for (int i = 0; i < setup.devices.size(); ++i) {
        // The pointers reach into `setup.devices`, so they serve only for the check that follows,
        // before the rescan rewrites the records. Devices that will not start need no boot program
        // and are left out.
        if (setup.states.at(i) == CampaignDeviceState::Pending)
            left.append(&setup.devices.at(i));
    }
    if (const QStringList refused = bootProgramProblems(left, settings); !refused.isEmpty()) {
        err << refused.constFirst() << '\n' << tr("Nothing was sent.") << '\n';
        return cliExit::nothing;
    }
    const QStringList problems
        = prepareResumedDevices(setup, campaign.images.constFirst().path, session, environment, err);
    // As in a new run, one device that cannot be reached stops the whole resume, and no other
    // device is touched.
    if (!problems.isEmpty()) {
        for (const QString &line : problems)
            err << line << '\n';
        err << tr("Nothing was sent.") << '\n';
        return cliExit::nothing;
    }
    // What this resume leaves as it was.
    for (int i = 0; i < setup.states.size(); ++i) {
        // These devices do not start, so their result lines are written here. With the lines of
        // the campaign itself, standard output then covers every device of the journal.
        const CampaignDeviceState state = setup.states.at(i);
        if (state == CampaignDeviceState::Updated)
            out << setup.labels.at(i) << ": " << tr("updated before") << '\n';
        else if (state == CampaignDeviceState::Failed)
            out << setup.labels.at(i) << ": " << tr("failed before") << '\n';
        else if (state == CampaignDeviceState::Interrupted)
            out << setup.labels.at(i) << ": " << campaignStateText(state) << '\n';
    }
    out.flush();
    // Goes to standard error as advice; the devices still to be updated are started all the same.
    if (setup.states.contains(CampaignDeviceState::Interrupted))
        err << tr("A device listed as interrupted was being updated when the campaign stopped: check it, then give "
                  "--retry-interrupted to update it again.")
            << '\n';
    setup.journal = opened.journal.get();
    return runCampaign(setup, settings, out, err, environment);
}

} // namespace

int runUpdate(const QStringList &arguments, QTextStream &out, QTextStream &err, const CliEnvironment &environment)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        tr("Updates the firmware of the instruments given by MAC address (found by a scan) or by --ip, one after "
           "another or, with --parallel, several at once: the devices by MAC first, in the order given, then the "
           "addresses, each starting as soon as a slot is free. Which devices may be "
           "updated together and which files they take follow the firmware page of the window. An address is "
           "updated as a power supply, like the page's manual address, once it has answered the version "
           "probe. The update timeout of the settings stops a power supply's upload or install that runs "
           "longer; beamline and serial-bridge updates end by their own bounds.\n"
           "Standard output: a line 'MAC IP: N%' whenever a device's progress changes and a result line "
           "'MAC IP: updated', 'MAC IP: failed' or 'MAC IP: skipped' (not started after --max-failures) per device "
           "('-' stands for what is not known: the MAC of "
           "an address, the address of a device not found). "
           "Standard error: the firmware log, each line behind '[MAC IP]'. A device behind a serial bridge "
           "takes one HEX file per run; the file's name tells which DSP it programs, and it needs the maker's DSP "
           "boot program (--boot-program, or the setting update/bootProgram).\n"
           "Ctrl+C starts no further device and lets the devices being updated finish (exit code 130); a second "
           "Ctrl+C ends the program at once.\n"
           "Each run is a campaign with a journal in the user's data folder, written as each device starts and "
           "ends: after a crash, a kill or a reboot, --resume updates the devices not yet updated with the same "
           "file (refused when the file has changed). A device that was being updated when the campaign stopped "
           "is listed as 'interrupted: check it' and updated again only with --retry-interrupted.\n"
           "Arguments: MAC..., six hex pairs each (separated by ':' or '-')."));
    const UpdateOptions options;
    options.addTo(parser);
    // A value means that the command ends here, with that exit code; nothing has been read or
    // scanned yet.
    if (const std::optional<int> exitCode
        = parseCommand(parser, command, arguments, out, err, tr("(--file F (MAC | --ip A)... | --resume)")))
        return *exitCode;
    const bool resuming = parser.isSet(options.resume);
    // The journal decides devices and file. Mixing in new ones would leave it unclear which are
    // meant, so the combination is a usage error.
    if (resuming && (parser.isSet(options.file) || parser.isSet(options.ip) || !parser.positionalArguments().isEmpty()))
        return usageError(err, command,
                          tr("--resume takes the devices and the file from the campaign journal; give neither."));
    if (!resuming && (parser.isSet(options.campaign) || parser.isSet(options.retryInterrupted)))
        return usageError(err, command, tr("--campaign and --retry-interrupted go with --resume."));
    UpdateRequest request;
    // One device at a time and no failure limit, unless the options say otherwise. A resume does
    // not use these but starts from the limits in its journal.
    CampaignLimits limits {1, noFailureLimit};
    if (!resuming) {
        // Mistakes in the options are reported before the settings are opened and before any scan,
        // so they cost no waiting.
        if (const std::optional<QString> problem = readRequest(parser, options, request))
            return usageError(err, command, *problem);
        if (const std::optional<QString> problem = readLimits(parser, options, limits))
            return usageError(err, command, *problem);
    }

    // Needed on both paths: besides the scan it supplies the settings file for the timeout, the
    // setup password and the boot program. It has to be prepared before either path scans.
    ScanSession session(environment);
    if (const std::optional<QString> problem = session.prepare(parser, options.scan))
        return usageError(err, command, *problem);
    // The values are matched to the fields by position, so their order has to follow the struct. A
    // --boot-program that is given wins over the setting, even when its value is empty.
    const UpdateSettings settings {readUpdateTimeout(session.settings()), readSetupPassword(session.settings()),
                                   parser.isSet(options.bootProgram) ? parser.value(options.bootProgram)
                                                                     : readBootProgramFile(session.settings())};
    if (resuming)
        return resumeCampaign(parser, options, session, settings, out, err, environment);

    // Every check comes before anything is sent to any device.
    QStringList problems = findTargets(session, request, err);
    // Depends on `findTargets` having filled in the records, addresses and labels. Problems are
    // added up instead of stopping at the first, so one run shows the user everything found by
    // these three steps.
    problems += ruleProblems(request);
    problems += bootProgramProblems(request, settings);
    // Probing opens connections to the devices, so it is done only for a request that has passed
    // all other checks. An address that fails then still refuses the whole run.
    if (problems.isEmpty())
        problems += probeAddresses(request, environment, err);
    if (!problems.isEmpty())
        return refuse(request, problems, out, err);
    return updateAll(request, limits, settings, out, err, environment);
}

} // namespace cli
