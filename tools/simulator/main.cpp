// dm_simulator: emulates instruments and serial-bridge modules on the addresses of the namespace
// it runs in. See tools/simulator/README.md.

#include "simulator/LabPlan.h"
#include "simulator/Simulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Status for a bad flag or configuration, or for a descriptor or log file that cannot be opened or
// written. A caller can tell it from exitFailure, which means the settings were accepted but
// start() or writing the ready file failed.
constexpr int exitUsage = 2;
constexpr int exitFailure = 1;
// How often --watch-pid looks for its process.
constexpr int watchIntervalMs = 250;

// Index 1 is written by the signal handler and index 0 is watched by the event loop. It is global
// because a handler gets no context pointer. The handler is installed only once the pair exists,
// so it does not write to -1.
int signalPipe[2] = {-1, -1};

// Runs in signal context, where only async-signal-safe calls are allowed. write() is one of them
// and QCoreApplication::exit() is not, so the handler just makes the other end readable and leaves
// the exit to the notifier.
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the event loop, so that the sockets close and the log is complete.
void installSignalHandlers(QCoreApplication &app)
{
    // Without the pair the default signal actions stay in place: SIGTERM and SIGINT then kill the
    // process at once, and main does not get to simulator.stop().
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    // Needs the application object to exist already. The byte is not read back, since the first
    // activation ends the loop. A signal that arrives before exec() is not lost either: its byte
    // waits in the socket and activates the notifier once the loop runs.
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::exit(0); });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Restartable system calls that the signal interrupts resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

// Hundreds of devices take hundreds of sockets.
void raiseFileLimit()
{
    // Raises the soft limit to the hard one, which needs no privilege: soft 1024 and hard 4096
    // gives 4096. Failure is ignored, and the old limit then applies. It has to run before the
    // simulator opens its sockets.
    rlimit limit = {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// True while `pid` exists and has not exited (a zombie still answers kill(pid, 0)).
bool processAlive(int pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // Without a readable /proc entry, signal 0 tests for existence without sending anything. Only
    // ESRCH means the process is gone; EPERM means it exists but belongs to someone else, so it
    // counts as alive.
    if (!stat.open(QIODevice::ReadOnly))
        return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
    const QByteArray line = stat.readAll();
    // The line reads "pid (name) state ...", and the name may itself hold spaces and parentheses,
    // so the search is for the last ") ". In "42 (a) b) Z 1" that is the one before Z, so the
    // state is Z and the result false. A line without ") " counts as alive.
    const qsizetype afterName = line.lastIndexOf(") ");
    return afterName < 0 || line.mid(afterName + 2, 1) != "Z";
}

// Returns the status so that main can report and leave in one statement. The message goes to
// stderr even when --log names a file.
int usageError(const QString &message)
{
    std::fprintf(stderr, "dm_simulator: %s\n", qPrintable(message));
    return exitUsage;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // QSaveFile writes to a temporary file and renames it in commit(), so a script that polls for
    // the ready file sees either no new file or the whole content. After a short write or a failed
    // commit, an earlier file of that name stays as it was.
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

} // namespace

// The configuration is built in layers, and the order matters: the lab file, then single devices
// from flags, then generated devices that avoid the addresses taken so far, then ports and faults
// that override the file. Only the finished result is validated. After that come the modes that
// print or write something and exit, and last the simulator itself.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"dm_simulator"_s);

    QCommandLineParser parser;
    parser.setApplicationDescription(u"Simulated instruments and serial-bridge modules."_s);
    parser.addHelpOption();
    const QCommandLineOption configOption(u"config"_s, u"Lab or simulator file (JSON)."_s, u"file"_s);
    const QCommandLineOption instrumentOption(
        u"instrument"_s, u"An instrument, e.g. ip=127.0.0.5,code=2100,form=text."_s, u"key=value,..."_s);
    const QCommandLineOption bridgeOption(u"bridge"_s, u"A bridge module, e.g. ip=127.0.0.9,peer=silent."_s,
                                          u"key=value,..."_s);
    const QCommandLineOption generateOption(u"generate"_s,
                                            u"Generated devices: [SEGMENT=]INSTRUMENTS,BRIDGES,SILENT[,FIRST]; "
                                            u"without a segment on --subnet."_s,
                                            u"generator"_s);
    const QCommandLineOption subnetOption(u"subnet"_s, u"Subnet of --generate without a segment."_s, u"a.b.c.d/n"_s);
    const QCommandLineOption segmentOption(u"segment"_s, u"Run only the devices of this lab segment."_s, u"name"_s);
    const QCommandLineOption partOption(u"part"_s, u"... and of this namespace of the segment."_s, u"n"_s, u"0"_s);
    const QCommandLineOption discoveryPortOption(u"discovery-port"_s, u"Device query port (UDP)."_s, u"port"_s);
    const QCommandLineOption bridgePortOption(u"bridge-port"_s, u"Bridge query port (UDP)."_s, u"port"_s);
    const QCommandLineOption commandPortOption(u"command-port"_s, u"Bridge command port (TCP)."_s, u"port"_s);
    const QCommandLineOption setupPortOption(u"setup-port"_s, u"Bridge setup-mode port (TCP)."_s, u"port"_s);
    const QCommandLineOption pinPortOption(u"pin-port"_s, u"Bridge pin-control port (TCP)."_s, u"port"_s);
    const QCommandLineOption uploadPortOption(u"upload-port"_s, u"Instrument update port (TCP)."_s, u"port"_s);
    const QCommandLineOption noWildcardOption(u"no-wildcard"_s, u"Do not bind 0.0.0.0 (no broadcasts heard)."_s);
    const QCommandLineOption seedOption(u"seed"_s, u"Seed of random drops and jitter."_s, u"n"_s);
    const QCommandLineOption dropOption(u"drop"_s, u"Drop this fraction of queries."_s, u"0..1"_s);
    const QCommandLineOption dropEveryOption(u"drop-every"_s, u"Drop every n-th query."_s, u"n"_s);
    const QCommandLineOption delayOption(u"delay"_s, u"Answer this late."_s, u"ms"_s);
    const QCommandLineOption jitterOption(u"jitter"_s, u"Plus up to this much random delay."_s, u"ms"_s);
    const QCommandLineOption copiesOption(u"copies"_s, u"Send every answer this many times."_s, u"n"_s);
    const QCommandLineOption malformedOption(u"malformed"_s, u"prefix, truncated, badjson or oversize."_s, u"kind"_s);
    const QCommandLineOption logOption(u"log"_s, u"Log to this file instead of stderr."_s, u"file"_s);
    const QCommandLineOption quietOption(u"quiet"_s, u"No log."_s);
    const QCommandLineOption readyOption(u"ready-file"_s, u"Written once every socket is bound."_s, u"file"_s);
    const QCommandLineOption watchOption(u"watch-pid"_s, u"Exit when this process is gone."_s, u"pid"_s);
    const QCommandLineOption durationOption(u"duration"_s, u"Exit after this long."_s, u"ms"_s);
    const QCommandLineOption planOption(u"plan"_s, u"Print the network lab plan and exit."_s);
    const QCommandLineOption describeOption(u"describe"_s, u"Write the lab descriptor and exit."_s, u"file"_s);
    const QCommandLineOption labIdOption(u"lab-id"_s, u"Lab id for --plan and --describe."_s, u"id"_s, u"0"_s);
    const QCommandLineOption labDirOption(u"lab-dir"_s, u"Lab directory for --plan and --describe."_s, u"dir"_s,
                                          u"."_s);
    const QCommandLineOption checkOption(u"check"_s, u"Check the configuration, print a summary and exit."_s);
    parser.addOptions({configOption,     instrumentOption, bridgeOption,        generateOption,   subnetOption,
                       segmentOption,    partOption,       discoveryPortOption, bridgePortOption, commandPortOption,
                       noWildcardOption, seedOption,       dropOption,          dropEveryOption,  delayOption,
                       jitterOption,     copiesOption,     malformedOption,     logOption,        quietOption,
                       readyOption,      watchOption,      durationOption,      planOption,       describeOption,
                       labIdOption,      labDirOption,     checkOption,         setupPortOption,  pinPortOption});
    parser.addOption(uploadPortOption);
    // Ends the program by itself for --help and for unknown options, so the code below sees only
    // flags that parsed.
    parser.process(app);
    if (!parser.positionalArguments().isEmpty())
        return usageError(u"unexpected argument "_s + parser.positionalArguments().constFirst());

    QString error;
    QHash<QString, sim::GeneratorPlan> segmentGenerators;
    QList<sim::GeneratorPlan> standaloneGenerators;
    // "lan=5,2,1" is split at the first '=' into segment "lan" and plan "5,2,1"; "5,2,1" alone is
    // a standalone plan. Standalone plans add up when the flag is repeated, while a second plan
    // for the same segment replaces the first.
    for (const QString &value : parser.values(generateOption)) {
        const qsizetype equals = value.indexOf(QLatin1Char('='));
        const auto generator = sim::generatorPlanFromText(equals < 0 ? value : value.mid(equals + 1), &error);
        if (!generator)
            return usageError(error);
        if (equals < 0)
            standaloneGenerators.append(*generator);
        else
            segmentGenerators.insert(value.left(equals), *generator);
    }

    sim::SimulatorConfig config;
    if (parser.isSet(configOption)) {
        // The segment plans go into the loader because they replace generator settings of segments
        // defined in the file. That is also why they are refused below when there is no file.
        const auto loaded = sim::configFromFile(parser.value(configOption), &error, segmentGenerators);
        if (!loaded)
            return usageError(error);
        config = *loaded;
    } else if (!segmentGenerators.isEmpty()) {
        return usageError(u"--generate SEGMENT=... needs --config"_s);
    }
    for (const QString &value : parser.values(instrumentOption)) {
        const auto object = sim::objectFromFlag(value, &error);
        // Either step may fail, and `error` then holds the message of the one that did. The
        // conversion is skipped when the flag did not parse.
        const auto instrument = object ? sim::instrumentFromJson(*object, &error) : std::nullopt;
        if (!instrument)
            return usageError(error);
        config.instruments.append(*instrument);
    }
    for (const QString &value : parser.values(bridgeOption)) {
        const auto object = sim::objectFromFlag(value, &error);
        const auto bridge = object ? sim::bridgeFromJson(*object, &error) : std::nullopt;
        if (!bridge)
            return usageError(error);
        config.bridges.append(*bridge);
    }
    if (!standaloneGenerators.isEmpty()) {
        const auto subnet = QHostAddress::parseSubnet(parser.value(subnetOption));
        // A missing or unreadable --subnet yields a null address, which is not IPv4, so this test
        // covers it too. A /30 is the smallest network accepted and has two host addresses.
        if (subnet.first.protocol() != QAbstractSocket::IPv4Protocol || subnet.second < 8 || subnet.second > 30)
            return usageError(u"--generate without a segment needs --subnet a.b.c.d/8..30"_s);
        for (const sim::GeneratorPlan &generator : standaloneGenerators) {
            // Rebuilt for each plan because generateDevices() appends to `config`. With two plans
            // that both start at host 10, the second must skip what the first has just taken; a
            // list made once before the loop would let them collide.
            QList<QHostAddress> reserved;
            for (const auto &instrument : std::as_const(config.instruments))
                reserved.append(instrument.ip);
            for (const auto &bridge : std::as_const(config.bridges))
                reserved.append(bridge.ip);
            if (!sim::generateDevices(generator, subnet.first, subnet.second, QString(), reserved, config, &error))
                return usageError(error);
        }
    }

    // Reads one whole-number flag. An absent flag succeeds and leaves `out` alone, so the value
    // from the file or the default survives. A bad one sets `error` and also leaves `out`
    // untouched. Both limits are inclusive.
    auto number = [&](const QCommandLineOption &option, int min, int max, int &out) {
        if (!parser.isSet(option))
            return true;
        bool ok = false;
        const int value = parser.value(option).toInt(&ok);
        if (!ok || value < min || value > max) {
            error = u"--%1 must be a whole number from %2 to %3"_s.arg(option.names().constFirst()).arg(min).arg(max);
            return false;
        }
        out = value;
        return true;
    };
    // Held as int because number() writes an int. The limits 0 to 65535 make the casts back to 16
    // bits lossless.
    int discovery = config.ports.discovery, bridgePort = config.ports.bridge, command = config.ports.command;
    int setupPort = config.ports.setup, pinPort = config.ports.pinControl;
    int upload = config.ports.upload;
    // The limits apply only to a seed given as a flag. One from the configuration above 0x7fffffff
    // turns negative here and the cast below restores it: 4294967295 becomes -1 and then
    // 4294967295 again.
    int seed = int(config.seed), part = 0, watchPid = 0, duration = 0;
    // Evaluation stops at the first bad flag, so `error` describes that one. The fault settings
    // are written straight into the global faults, which do not reach devices that have faults of
    // their own.
    if (!number(discoveryPortOption, 0, 65535, discovery) || !number(bridgePortOption, 0, 65535, bridgePort)
        || !number(commandPortOption, 0, 65535, command) || !number(setupPortOption, 0, 65535, setupPort)
        || !number(pinPortOption, 0, 65535, pinPort) || !number(uploadPortOption, 0, 65535, upload)
        || !number(seedOption, 0, 0x7fffffff, seed) || !number(partOption, 0, 63, part)
        || !number(watchOption, 1, 0x7fffffff, watchPid) || !number(durationOption, 1, 0x7fffffff, duration)
        || !number(dropEveryOption, 0, 1000000, config.faults.dropEvery)
        || !number(delayOption, 0, 600000, config.faults.delayMs)
        || !number(jitterOption, 0, 600000, config.faults.jitterMs)
        || !number(copiesOption, 0, 100, config.faults.copies))
        return usageError(error);
    // The order must match the members of Ports. They all have the same type, so a swap would
    // compile without complaint.
    config.ports = {std::uint16_t(discovery), std::uint16_t(bridgePort), std::uint16_t(command),
                    std::uint16_t(setupPort), std::uint16_t(pinPort),    std::uint16_t(upload)};
    config.seed = std::uint32_t(seed);
    if (parser.isSet(noWildcardOption))
        config.listenWildcard = false;
    if (parser.isSet(dropOption)) {
        bool ok = false;
        config.faults.dropFraction = parser.value(dropOption).toDouble(&ok);
        if (!ok || config.faults.dropFraction < 0.0 || config.faults.dropFraction > 1.0)
            return usageError(u"--drop must be a number from 0 to 1"_s);
    }
    if (parser.isSet(malformedOption)) {
        const auto malformation = sim::malformationFromString(parser.value(malformedOption));
        if (!malformation)
            return usageError(u"--malformed must be none, prefix, truncated, badjson or oversize"_s);
        config.faults.malformed = *malformation;
    }
    // Comes after the last flag is applied and before --plan, --describe and --check, so these
    // modes work on a configuration that passed too.
    if (!sim::validate(config, &error))
        return usageError(error);

    const sim::LabNames names {parser.value(labIdOption), parser.value(labDirOption)};
    // This and --describe come before the segment selection because they cover the whole lab, not
    // one namespace.
    if (parser.isSet(planOption)) {
        std::fputs(sim::labPlan(config, names).toUtf8().constData(), stdout);
        return 0;
    }
    if (parser.isSet(describeOption)) {
        const QByteArray json = QJsonDocument(sim::labDescriptor(config, names)).toJson(QJsonDocument::Indented);
        if (!writeFile(parser.value(describeOption), json))
            return usageError(u"cannot write "_s + parser.value(describeOption));
        return 0;
    }
    if (parser.isSet(segmentOption)) {
        const QString segment = parser.value(segmentOption);
        // Catches a mistyped name, which would otherwise select no devices. --part has an effect
        // only together with --segment.
        if (std::none_of(config.segments.cbegin(), config.segments.cend(),
                         [&](const sim::Segment &s) { return s.name == segment; }))
            return usageError(u"there is no segment "_s + segment);
        config = sim::selectDevices(config, segment, part);
        // The lab runs one simulator per device namespace: a device that takes a new address
        // moves there, so that it stays reachable.
        config.moveAddresses = true;
    }
    // Placed after the selection, so with --segment the device counts are those of the selected
    // namespace.
    if (parser.isSet(checkOption)) {
        std::printf("%lld instruments, %lld bridges, %lld segments\n", qlonglong(config.instruments.size()),
                    qlonglong(config.bridges.size()), qlonglong(config.segments.size()));
        return 0;
    }

    // Both calls precede start(): the limit has to be up before sockets are opened, and a signal
    // during start-up is then kept until the event loop runs.
    raiseFileLimit();
    installSignalHandlers(app);

    // Declared before the simulator, and so destroyed after it, because the simulator holds a
    // pointer to this file.
    QFile logFile;
    if (parser.isSet(logOption)) {
        logFile.setFileName(parser.value(logOption));
        // Append mode keeps the log of earlier runs. The file is opened even with --quiet, but is
        // then not handed to the simulator.
        if (!logFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
            return usageError(u"cannot open log "_s + parser.value(logOption));
    } else if (!logFile.open(stderr, QIODevice::WriteOnly | QIODevice::Text)) {
        return usageError(u"cannot write to stderr"_s);
    }

    sim::Simulator simulator(config);
    simulator.setKeepLog(false);
    if (!parser.isSet(quietOption))
        simulator.setLogDevice(&logFile);
    if (!simulator.start(&error)) {
        std::fprintf(stderr, "dm_simulator: %s\n", qPrintable(error));
        return exitFailure;
    }
    if (parser.isSet(readyOption)) {
        // Asks the simulator rather than `config`, since a port given as 0 gets its number only
        // when the socket is bound. The file holds one line with the discovery, bridge and command
        // ports, separated by spaces.
        const sim::Ports ports = simulator.ports();
        const QByteArray ready = QByteArray::number(ports.discovery) + ' ' + QByteArray::number(ports.bridge) + ' '
            + QByteArray::number(ports.command) + '\n';
        if (!writeFile(parser.value(readyOption), ready)) {
            std::fprintf(stderr, "dm_simulator: cannot write %s\n", qPrintable(parser.value(readyOption)));
            return exitFailure;
        }
    }
    // 0 means the flag was not given, as its smallest accepted value is 1.
    if (watchPid > 0) {
#ifdef Q_OS_LINUX
        // The lab script is usually the parent: then its death alone ends the simulator.
        if (::getppid() == pid_t(watchPid))
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
        // Polling also covers a watched process that is not the parent, for which no death signal
        // is set up.
        auto *watch = new QTimer(&app);
        QObject::connect(watch, &QTimer::timeout, &app, [watchPid] {
            if (!processAlive(watchPid))
                QCoreApplication::exit(0);
        });
        watch->start(watchIntervalMs);
        // The process may have died before the death signal was requested, and then none would
        // come. The check returns directly because QCoreApplication::exit() has no effect before
        // exec().
        if (!processAlive(watchPid))
            return 0;
    }
    // 0 means no time limit. The time counts from here, after the sockets are bound.
    if (duration > 0)
        QTimer::singleShot(duration, &app, [] { QCoreApplication::exit(0); });
    // Signals, the watch timer and the duration timer all leave the loop through exit(0), so each
    // of them reaches stop() while the log file is still open.
    const int result = QCoreApplication::exec();
    simulator.stop();
    return result;
}
