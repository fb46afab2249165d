/*
 * Picks the command from the first argument and returns the exit code of the function that runs
 * it. The remaining arguments, both streams and the environment are handed on untouched, so each
 * command parses its own options. Help that was asked for goes to the output stream with success,
 * while the same text after a missing or unknown command goes to the error stream with the usage
 * code.
 */
#include "cli/CommandLine.h"

#include "cli/CommandSupport.h"
#include "cli/ConfigCommand.h"
#include "cli/ScanCommand.h"
#include "cli/UpdateCommand.h"

#include <QTextStream>

namespace {

// One arg call fills every %1 in the text, so the program's name is passed once however often the
// text shows it.
QString usageText()
{
    return cli::tr("Usage: %1 <command> [options]\n"
                   "       %1 --help | --version\n"
                   "\n"
                   "Commands:\n"
                   "  scan      find the instruments on the network\n"
                   "  config    give one instrument a new network configuration, confirmed by a new scan\n"
                   "  update    update the firmware of instruments, one after another\n"
                   "\n"
                   "Options:\n"
                   "  -h, --help     show this help\n"
                   "  -V, --version  show the program's name and version\n"
                   "\n"
                   "'%1 <command> --help' describes a command's options.\n"
                   "Exit codes: 0 done (a scan found devices, a change took effect, every device updated),\n"
                   "1 nothing found, a change not taken, a device failed, was refused or was not found,\n"
                   "2 usage error, 130 an update interrupted by Ctrl+C (the devices being updated finished).\n")
        .arg(cli::programName);
}

} // namespace

int runCommandLine(const QStringList &arguments, QTextStream &out, QTextStream &err, const CliEnvironment &environment)
{
    // Stands before the dispatch, so that it has run whichever command follows.
    registerInterfaceMetaTypes();
    // Must come before front() below, which may not be called on an empty list.
    if (arguments.isEmpty()) {
        err << usageText();
        return cliExit::usage;
    }
    const QString &command = arguments.front();
    // A command given alone leaves an empty list here, and the command itself decides whether that
    // is enough.
    const QStringList rest = arguments.mid(1);
    if (command == QLatin1String("--help") || command == QLatin1String("-h") || command == QLatin1String("help")) {
        out << usageText();
        return cliExit::success;
    }
    if (command == QLatin1String("--version") || command == QLatin1String("-V")) {
        out << cli::programName << ' ' << QLatin1String(DM_VERSION) << '\n';
        return cliExit::success;
    }
    if (command == QLatin1String("scan"))
        return cli::runScan(rest, out, err, environment);
    if (command == QLatin1String("config"))
        return cli::runConfig(rest, out, err, environment);
    if (command == QLatin1String("update"))
        return cli::runUpdate(rest, out, err, environment);
    // The two-argument arg replaces both markers in one pass, so a "%1" typed as the command is
    // printed as it is and not filled in.
    err << cli::tr("%1: unknown command '%2'.").arg(cli::programName, command) << '\n' << usageText();
    return cliExit::usage;
}
