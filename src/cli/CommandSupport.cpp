/*
 * Holds the helpers that give the commands the same behaviour on the terminal: option parsing with
 * help, usage errors, and finding and naming a device. Messages go to the streams the caller
 * passes in, and the outcome comes back as an exit code, so nothing here ends the process.
 */
#include "cli/CommandSupport.h"

#include "cli/CommandLine.h"
#include "model/VisibleText.h"
#include "netconfig/CsvRows.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

namespace cli {

QString tr(const char *text)
{
    // One fixed context serves the texts of every command; without a matching translation the
    // source text comes back.
    return QCoreApplication::translate("CommandLine", text);
}

std::optional<int> parseCommand(QCommandLineParser &parser, const QString &command, const QStringList &arguments,
                                QTextStream &out, QTextStream &err, const QString &synopsis)
{
    const QCommandLineOption help(QStringList {QStringLiteral("h"), QStringLiteral("help")},
                                  tr("Show the options of this command."));
    parser.addOption(help);
    // With this mode "-ip" is read as the option --ip and not as the two letters i and p.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // The parser skips the first element as the program's name, so one must be put before the
    // arguments.
    if (!parser.parse(QStringList {programName + QLatin1Char(' ') + command} + arguments)) {
        err << programName << ' ' << command << ": " << parser.errorText() << '\n'
            << tr("Try '%1 %2 --help'.").arg(programName, command) << '\n';
        return cliExit::usage;
    }
    if (parser.isSet(help)) {
        // The toolkit names the program by its path; the command belongs in the usage line.
        QString text = parser.helpText();
        const qsizetype firstLineEnd = text.indexOf(QLatin1Char('\n'));
        text.replace(0, firstLineEnd,
                     tr("Usage: %1 %2 [options]").arg(programName, command)
                         + (synopsis.isEmpty() ? QString() : QLatin1Char(' ') + synopsis));
        out << text;
        return cliExit::success;
    }
    return std::nullopt;
}

int usageError(QTextStream &err, const QString &command, const QString &message)
{
    err << programName << ' ' << command << ": " << message << '\n';
    return cliExit::usage;
}

const Device_t *deviceWithMac(const QList<Device_t> &devices, const QString &mac)
{
    // The result points into the caller's list and is valid only while that list lives unchanged;
    // the config command also derives the device's index from it.
    const int index = indexOfMac(devices, mac);
    return index < 0 ? nullptr : &devices.at(index);
}

QString deviceName(const Device_t &device)
{
    // The first text that is not empty wins: moduleId, then group, then code.
    const QString name = device.moduleId.isEmpty() ? device.group : device.moduleId;
    return terminalText(
        QStringLiteral("%1 (MAC %2, %3)").arg(name.isEmpty() ? device.code : name, device.mac, device.ip));
}

} // namespace cli

QString terminalText(const QString &text)
{
    return visibleText(text);
}
