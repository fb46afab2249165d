#include "cli/ScanCommand.h"

#include "cli/CommandLine.h"
#include "cli/CommandSupport.h"
#include "cli/ScanSession.h"
#include "model/DeviceExport.h"
#include "model/DuplicateAddresses.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QHostAddress>
#include <QTextStream>

#include <algorithm>

namespace cli {

namespace {

// The devices that share an address, in the order of their first answers (the same from run to
// run).
void warnAboutSharedAddresses(const QList<Device_t> &devices, QTextStream &err)
{
    const QHash<QString, QList<int>> duplicates = duplicateAddresses(devices);
    QList<std::pair<int, QString>> shared;
    for (auto it = duplicates.cbegin(); it != duplicates.cend(); ++it)
        shared.append({it.value().constFirst(), it.key()});
    std::sort(shared.begin(), shared.end());
    for (const auto &[first, ip] : std::as_const(shared))
        err << tr("warning: %1 devices answer with the address %2.").arg(duplicates.value(ip).size()).arg(ip) << '\n';
}

} // namespace

int runScan(const QStringList &arguments, QTextStream &out, QTextStream &err, const CliEnvironment &environment)
{
    const QString command = QStringLiteral("scan");
    QCommandLineParser parser;
    parser.setApplicationDescription(
        tr("Finds the instruments: a query broadcast on every interface (or on those named) and, with "
           "--unicast, sent to every address of a range; bridges are identified over TCP. Other values come "
           "from the settings of the window."));
    const ScanCommandOptions scanOptions;
    scanOptions.addTo(parser);
    const QCommandLineOption formatOption(QStringLiteral("format"),
                                          tr("Output: an aligned table (default), json or csv."),
                                          QStringLiteral("table|json|csv"), QStringLiteral("table"));
    parser.addOption(formatOption);
    if (const std::optional<int> exitCode = parseCommand(parser, command, arguments, out, err))
        return *exitCode;

    if (!parser.positionalArguments().isEmpty())
        return usageError(err, command, tr("unexpected argument '%1'.").arg(parser.positionalArguments().front()));
    const QString format = parser.value(formatOption);
    if (format != QLatin1String("table") && format != QLatin1String("json") && format != QLatin1String("csv"))
        return usageError(err, command, tr("unknown format '%1': choose table, json or csv.").arg(format));

    ScanSession session(environment);
    if (const std::optional<QString> problem = session.prepare(parser, scanOptions))
        return usageError(err, command, *problem);

    const QDateTime started = QDateTime::currentDateTimeUtc();
    const QList<Device_t> devices = session.scan(err);
    warnAboutSharedAddresses(devices, err);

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

} // namespace cli

QString deviceTableText(const QList<Device_t> &devices)
{
    using cli::tr;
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
