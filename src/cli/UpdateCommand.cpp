#include "cli/UpdateCommand.h"

#include "cli/CommandLine.h"
#include "cli/CommandSupport.h"
#include "cli/ScanSession.h"
#include "firmware/DeviceExchange.h"
#include "firmware/FirmwareRules.h"
#include "firmware/UpdateRun.h"
#include "firmware/VersionProbe.h"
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

struct UpdateOptions {
    ScanCommandOptions scan;
    QCommandLineOption file {QStringLiteral("file"), tr("The firmware file."), tr("F")};
    QCommandLineOption ip {QStringLiteral("ip"),
                           tr("Also update the power supply at this IPv4 address; repeat for several."), tr("A")};
    QCommandLineOption anyFile {QStringLiteral("any-file"),
                                tr("Send the file even when its name does not end as the devices' files do.")};

    void addTo(QCommandLineParser &parser) const
    {
        scan.addTo(parser);
        parser.addOptions({file, ip, anyFile});
    }
};

// One device of an update: found by the scan through its MAC, or given by its address.
struct UpdateTarget {
    QString mac; // as given; empty for an address
    QString ip; // the address given, or the device's
    std::optional<Device_t> device; // the scanned record; none for an address
    QString label; // "MAC IP" for the output lines; "-" stands for the MAC of an address
};

// What the options ask for: the file and the devices, in the order they are updated.
struct UpdateRequest {
    QString path;
    bool anyFile = false;
    QList<UpdateTarget> targets;
    bool byMac = false; // some targets are found by a scan
};

// What the settings file gives every device of a run.
struct UpdateSettings {
    int updateTimeoutMs = 0;
    QString setupPassword;
};

QString targetLabel(const QString &mac, const QString &ip)
{
    return terminalText((mac.isEmpty() ? QStringLiteral("-") : mac) + QLatin1Char(' ') + (ip.isEmpty() ? u"-"_s : ip));
}

// Each line of a log message on its own line of `err`, behind the device's label.
void printLog(QTextStream &err, const QString &label, const QString &message)
{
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
    if (parser.values(options.file).size() > 1)
        return tr("give one firmware file; every device of a run takes the same file.");
    request.path = parser.value(options.file);
    request.anyFile = parser.isSet(options.anyFile);
    const QFileInfo file(request.path);
    if (!file.isFile() || !file.isReadable())
        return tr("the firmware file '%1' %2.")
            .arg(terminalText(request.path), file.exists() ? tr("cannot be read") : tr("does not exist"));

    QSet<QString> macs;
    for (const QString &mac : parser.positionalArguments()) {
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
        const QList<Device_t> found = session.scan(err);
        for (UpdateTarget &target : request.targets) {
            if (target.mac.isEmpty())
                continue;
            if (const Device_t *device = deviceWithMac(found, target.mac)) {
                target.device = *device;
                target.ip = device->ip;
            } else {
                problems.append(tr("No device with MAC %1 answered the scan (%2 devices found).")
                                    .arg(terminalText(target.mac))
                                    .arg(found.size()));
            }
        }
    }
    for (UpdateTarget &target : request.targets)
        target.label = targetLabel(target.device ? target.device->mac : target.mac, target.ip);
    return problems;
}

// Why `target` cannot join the update, or nothing. `leading` is the code of the first device
// accepted so far, as the firmware page's selection has it.
std::optional<QString> targetRefusal(const UpdateTarget &target, const std::optional<QString> &leading,
                                     const QString &leadingName, const QString &path, bool anyFile)
{
    const FirmwareImage image = target.device ? firmwareImageFor(target.device->code) : manualAddressImage;
    const QString name = target.device ? deviceName(*target.device) : tr("the device at %1").arg(target.ip);
    if (target.device) {
        if (literalDeviceAddress(target.ip).isNull())
            return tr("%1 does not answer with an IPv4 address; nothing can be sent to it.").arg(name);
        const QString &code = target.device->code;
        if (isCurrentTransducer(code))
            return tr("%1 is a current transducer; current transducers take no firmware update.").arg(name);
        if (!canJoinSelection(leading, code)) {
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
        if (target.device)
            continue;
        for (const UpdateTarget &other : request.targets) {
            if (other.device && other.ip == target.ip)
                problems.append(
                    tr("%1 is given twice: by its MAC address and by --ip.").arg(deviceName(*other.device)));
        }
    }
    if (alone && request.targets.size() > 1)
        problems.append(tr("%1 sits behind a serial bridge and is always updated alone.").arg(leadingName));
    return problems;
}

// Each address probed the way the worker probes a device, before anything else is sent; the
// addresses where no device answers as one should.
QStringList probeAddresses(const UpdateRequest &request, const CliEnvironment &environment, QTextStream &err)
{
    QStringList problems;
    for (const UpdateTarget &target : request.targets) {
        if (target.device)
            continue;
        printLog(err, target.label, tr("Check version..."));
        const VersionProbeResult probe
            = probeVersionAt(target.ip, environment.firmwarePorts.command, environment.firmwareTimings);
        if (probe.answered()) {
            printLog(err, target.label, tr("Device name: %1").arg(probe.reply));
            continue;
        }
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
    for (const UpdateTarget &target : request.targets)
        out << target.label << ": " << (target.mac.isEmpty() || target.device ? tr("not updated") : tr("not found"))
            << '\n';
    out.flush();
    return cliExit::nothing;
}

// Updates `target` in an event loop of its own, with the watchdog of the settings' update timeout;
// true when the device reported success.
bool updateOne(const UpdateTarget &target, const QString &path, const UpdateSettings &settings, QTextStream &out,
               QTextStream &err, const CliEnvironment &environment)
{
    UpdateRun run(target.device ? UpdateTask::forDevice(path, *target.device)
                                : UpdateTask::forAddress(path, target.ip));
    run.setTimings(environment.firmwareTimings);
    run.setPorts(environment.firmwarePorts);
    // A bridged supply's setup dialogue takes the password of the settings file, as in the window.
    run.setSetupPassword(settings.setupPassword);
    run.setUpdateTimeout(settings.updateTimeoutMs);
    // A power-supply update that has not ended long after the timeout is left behind, so that the
    // command always ends.
    run.setStopGrace(environment.stopGraceMs);

    QEventLoop loop;
    const QString &label = target.label;
    int progress = 0;
    int shown = -1;
    QObject::connect(&run, &UpdateRun::signalPrintMessage, &loop,
                     [&err, &label](const QString &message) { printLog(err, label, message); });
    QObject::connect(&run, &UpdateRun::signalProgressBarUpdate, &loop, [&](int value) {
        progress = nextFirmwareProgress(progress, value);
        if (progress == shown)
            return;
        shown = progress;
        out << label << ": " << progress << "%\n";
        out.flush();
    });
    QObject::connect(&run, &UpdateRun::signalUpdateTimeoutPassed, &loop, [&] {
        printLog(err, label,
                 tr("The update timeout of %1 ms has passed: stopping the update.").arg(settings.updateTimeoutMs));
    });
    QObject::connect(&run, &UpdateRun::signalRunEnded, &loop, &QEventLoop::quit);
    run.start();
    // The worker's reports are delivered only while this loop runs, so none is missed.
    loop.exec();

    if (run.result() == UpdateRun::Result::Abandoned)
        printLog(err, label,
                 tr("The update did not stop within %1 ms after the update timeout; the device counts as failed.")
                     .arg(environment.stopGraceMs));
    return run.result() == UpdateRun::Result::Succeeded;
}

// Every device of the run, one after another, each with its result line; a failure does not stop
// the ones after it.
int updateAll(const UpdateRequest &request, const UpdateSettings &settings, QTextStream &out, QTextStream &err,
              const CliEnvironment &environment)
{
    int updated = 0;
    for (const UpdateTarget &target : request.targets) {
        const bool success = updateOne(target, request.path, settings, out, err, environment);
        out << target.label << ": " << (success ? tr("updated") : tr("failed")) << '\n';
        out.flush();
        updated += success ? 1 : 0;
    }
    err << tr("%1 of %2 devices updated.").arg(updated).arg(request.targets.size()) << '\n';
    return updated == request.targets.size() ? cliExit::success : cliExit::nothing;
}

} // namespace

int runUpdate(const QStringList &arguments, QTextStream &out, QTextStream &err, const CliEnvironment &environment)
{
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
    const UpdateOptions options;
    options.addTo(parser);
    if (const std::optional<int> exitCode
        = parseCommand(parser, command, arguments, out, err, tr("--file F (MAC | --ip A)...")))
        return *exitCode;
    UpdateRequest request;
    if (const std::optional<QString> problem = readRequest(parser, options, request))
        return usageError(err, command, *problem);

    ScanSession session(environment);
    if (const std::optional<QString> problem = session.prepare(parser, options.scan))
        return usageError(err, command, *problem);
    const UpdateSettings settings {readUpdateTimeout(session.settings()), readSetupPassword(session.settings())};

    // Every check comes before anything is sent to any device.
    QStringList problems = findTargets(session, request, err);
    problems += ruleProblems(request);
    if (problems.isEmpty())
        problems += probeAddresses(request, environment, err);
    if (!problems.isEmpty())
        return refuse(request, problems, out, err);
    return updateAll(request, settings, out, err, environment);
}

} // namespace cli
