#include "cli/CommandLine.h"

#include "discovery/Client.h"
#include "model/DeviceExport.h"
#include "model/DuplicateAddresses.h"
#include "settings/SettingsStore.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QHostAddress>
#include <QSet>
#include <QTextStream>

#include <algorithm>
#include <memory>
#include <optional>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("CommandLine", text);
}

const QString programName = QStringLiteral("devicemanager-cli");

QString usageText()
{
    return tr("Usage: %1 <command> [options]\n"
              "\n"
              "Commands:\n"
              "  scan      find the instruments on the network\n"
              "\n"
              "'%1 <command> --help' describes a command's options.\n"
              "Exit codes: 0 done (a scan found devices), 1 nothing found or a device failed, 2 usage error.\n")
        .arg(programName);
}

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
                  QTextStream &err, bool *helpShown)
{
    const QCommandLineOption help(QStringList {QStringLiteral("h"), QStringLiteral("help")},
                                  tr("Show the options of this command."));
    parser.addOption(help);
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    if (!parser.parse(QStringList {programName + QLatin1Char(' ') + command} + arguments)) {
        err << programName << ' ' << command << ": " << parser.errorText() << '\n'
            << tr("Try '%1 %2 --help'.").arg(programName, command) << '\n';
        return false;
    }
    if (parser.isSet(help)) {
        // The toolkit names the program by its path; the command belongs in the usage line.
        QString text = parser.helpText();
        const qsizetype firstLineEnd = text.indexOf(QLatin1Char('\n'));
        text.replace(0, firstLineEnd, tr("Usage: %1 %2 [options]").arg(programName, command));
        out << text;
        *helpShown = true;
        return false;
    }
    return true;
}

std::optional<std::pair<QHostAddress, QHostAddress>> parseRange(const QString &text)
{
    const QStringList ends = text.split(QLatin1Char('-'));
    if (ends.size() != 2)
        return std::nullopt;
    const QHostAddress start(ends.at(0).trimmed());
    const QHostAddress end(ends.at(1).trimmed());
    if (start.protocol() != QAbstractSocket::IPv4Protocol || end.protocol() != QAbstractSocket::IPv4Protocol)
        return std::nullopt;
    return std::pair {start, end};
}

int runScan(const QStringList &arguments, QTextStream &out, QTextStream &err, const CliEnvironment &environment)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        tr("Finds the instruments: a query broadcast on every interface (or on those named) and, with "
           "--unicast, sent to every address of a range; bridges are identified over TCP. Other values come "
           "from the settings of the window."));
    const QCommandLineOption interfaceOption(QStringLiteral("interface"),
                                             tr("Scan on this interface only; repeat for several."), tr("NAME"));
    const QCommandLineOption unicastOption(
        QStringLiteral("unicast"),
        tr("Also query every address from START to END (IPv4, at most %1).").arg(maxUnicastAddresses), tr("START-END"));
    const QCommandLineOption scanTimeOption(
        QStringLiteral("scan-time"), tr("Wait this long for answers, 1 to %1 ms.").arg(settingsRanges::scanTimeMax),
        tr("MS"));
    const QCommandLineOption formatOption(QStringLiteral("format"),
                                          tr("Output: an aligned table (default), json or csv."),
                                          QStringLiteral("table|json|csv"), QStringLiteral("table"));
    parser.addOptions({interfaceOption, unicastOption, scanTimeOption, formatOption});
    bool helpShown = false;
    if (!parseCommand(parser, QStringLiteral("scan"), arguments, out, err, &helpShown))
        return helpShown ? cliExit::success : cliExit::usage;

    const auto usageError = [&err](const QString &message) {
        err << programName << " scan: " << message << '\n';
        return cliExit::usage;
    };
    if (!parser.positionalArguments().isEmpty())
        return usageError(tr("unexpected argument '%1'.").arg(parser.positionalArguments().front()));
    const QString format = parser.value(formatOption);
    if (format != QLatin1String("table") && format != QLatin1String("json") && format != QLatin1String("csv"))
        return usageError(tr("unknown format '%1': choose table, json or csv.").arg(format));

    std::unique_ptr<QSettings> settings;
    initSettings(settings, environment.settingsFile);
    Client client;
    applyStoredSettings(client, *settings);

    if (parser.isSet(scanTimeOption)) {
        bool ok = false;
        const int ms = parser.value(scanTimeOption).toInt(&ok);
        if (!ok || ms < 1 || ms > settingsRanges::scanTimeMax)
            return usageError(tr("the scan time must be a whole number of milliseconds from 1 to %1.")
                                  .arg(settingsRanges::scanTimeMax));
        client.setScanTime(ms);
    }
    if (parser.isSet(unicastOption)) {
        const auto range = parseRange(parser.value(unicastOption));
        if (!range)
            return usageError(tr("'%1' is not a range of two IPv4 addresses such as 192.168.0.1-192.168.0.254.")
                                  .arg(parser.value(unicastOption)));
        const std::uint64_t count = unicastAddressCount(range->first, range->second);
        if (range->first.toIPv4Address() > range->second.toIPv4Address())
            return usageError(tr("the range %1 ends before it starts.").arg(parser.value(unicastOption)));
        if (count > maxUnicastAddresses)
            return usageError(tr("the range %1 holds %2 addresses, more than the %3 one scan may query.")
                                  .arg(parser.value(unicastOption))
                                  .arg(count)
                                  .arg(maxUnicastAddresses));
        client.setSendUnicast(true);
        client.setStartIp(range->first);
        client.setEndIp(range->second);
    }

    const QList<SystemAddressEntry> system
        = environment.systemSource ? environment.systemSource() : systemAddressEntries();
    QList<interfaces_t> interfaces = buildInterfaceList(system, {});
    const QStringList wanted = parser.values(interfaceOption);
    if (!wanted.isEmpty()) {
        QSet<QString> known;
        for (interfaces_t &entry : interfaces) {
            known.insert(entry.name);
            entry.selected = wanted.contains(entry.name);
        }
        for (const QString &name : wanted) {
            if (!known.contains(name)) {
                QStringList names(known.cbegin(), known.cend());
                std::sort(names.begin(), names.end());
                return usageError(tr("no interface '%1' with an IPv4 address; there are: %2.")
                                      .arg(name, names.isEmpty() ? tr("none") : names.join(QLatin1String(", "))));
            }
        }
    }

    QObject::connect(&client, &Client::signalScanNotice, &client,
                     [&err](const QString &message) { err << tr("warning: ") << message << '\n'; });
    // TEMPORARY until the engine reads its sockets while it waits.
    QObject::connect(&client, &Client::signalUpdateProgressBar, &client, [] { QCoreApplication::processEvents(); });
    const QDateTime started = QDateTime::currentDateTimeUtc();
    const QList<Device_t> devices = environment.scan ? environment.scan(client, interfaces) : client.scan(interfaces);

    const QHash<QString, QList<int>> duplicates = duplicateAddresses(devices);
    for (auto it = duplicates.cbegin(); it != duplicates.cend(); ++it) {
        err << tr("warning: %1 devices answer with the address %2.").arg(it.value().size()).arg(it.key()) << '\n';
    }

    if (format == QLatin1String("json"))
        out << QString::fromUtf8(devicesToJson(devices, started));
    else if (format == QLatin1String("csv"))
        out << QString::fromUtf8(devicesToCsv(devices, started));
    else
        out << deviceTableText(devices);
    out.flush();
    err << (devices.size() == 1 ? tr("1 device found.") : tr("%1 devices found.").arg(devices.size())) << '\n';
    return devices.isEmpty() ? cliExit::nothing : cliExit::success;
}

} // namespace

QString terminalText(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool control = u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0);
        const bool direction
            = (u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069) || u == 0x200e || u == 0x200f || u == 0x061c;
        if (control)
            shown += QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'));
        else if (direction)
            shown += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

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
        if (xv != yv)
            return xv;
        return a.ip < b.ip;
    });

    const QStringList header {tr("IP ADDRESS"), tr("MAC ADDRESS"),   tr("CODE"),     tr("GROUP"),
                              tr("MODULE ID"),  tr("SERIAL NUMBER"), tr("FIRMWARE"), tr("DHCP")};
    QList<QStringList> rows {header};
    for (const Device_t &d : std::as_const(sorted)) {
        const QString dhcp = d.dhcpState() == DhcpState::On ? tr("on")
            : d.dhcpState() == DhcpState::Off               ? tr("off")
                                                            : tr("-");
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

int runCommandLine(const QStringList &arguments, QTextStream &out, QTextStream &err, const CliEnvironment &environment)
{
    registerInterfaceMetaTypes();
    if (arguments.isEmpty()) {
        err << usageText();
        return cliExit::usage;
    }
    const QString command = arguments.front();
    const QStringList rest = arguments.mid(1);
    if (command == QLatin1String("--help") || command == QLatin1String("-h") || command == QLatin1String("help")) {
        out << usageText();
        return cliExit::success;
    }
    if (command == QLatin1String("scan"))
        return runScan(rest, out, err, environment);
    err << tr("%1: unknown command '%2'.").arg(programName, command) << '\n' << usageText();
    return cliExit::usage;
}
