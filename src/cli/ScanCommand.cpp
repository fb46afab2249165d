/*
 * Runs one network scan for the command line and prints the devices found, or how they differ from
 * an inventory file. Arguments and inventory are checked first, so a usage error ends the command
 * before the scan starts. The device list then goes either to the plain export and table or
 * through the comparison, which refers to devices by index; both lists must therefore keep their
 * order until the report is written. Results go to the output stream, warnings and summaries to
 * the error stream, so redirected output holds just the data. The exit code tells scripts whether
 * devices were found or, in a comparison, whether all of it matched.
 */
#include "cli/ScanCommand.h"

#include "cli/CommandLine.h"
#include "cli/CommandSupport.h"
#include "cli/ScanSession.h"
#include "model/DeviceExport.h"
#include "model/DuplicateAddresses.h"
#include "model/Inventory.h"
#include "model/VisibleText.h"
#include "netconfig/CsvRows.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <algorithm>

namespace cli {

namespace {

// The devices that share an address, in the order of their first answers (the same from run to
// run).
void warnAboutSharedAddresses(const QList<Device_t> &devices, QTextStream &err)
{
    // QHash gives its entries in no fixed order, so each address is paired with the first index of
    // its list and the pairs are sorted. Devices 0 and 3 sharing one address are thus reported
    // before devices 1 and 2 sharing another. The lists must not be empty, as constFirst needs an
    // element.
    const QHash<QString, QList<int>> duplicates = duplicateAddresses(devices);
    QList<std::pair<int, QString>> shared;
    for (auto it = duplicates.cbegin(); it != duplicates.cend(); ++it)
        shared.append({it.value().constFirst(), it.key()});
    std::sort(shared.begin(), shared.end());
    for (const auto &[first, ip] : std::as_const(shared))
        err << tr("warning: %1 devices answer with the address %2.")
                   .arg(duplicates.value(ip).size())
                   .arg(terminalText(ip))
            << '\n';
}

// These words go into the JSON and the difference lines, where scripts read them, so unlike the
// messages they are not passed through tr.
QString inventoryStatusKey(InventoryStatus status)
{
    switch (status) {
    case InventoryStatus::Unchanged:
        return QStringLiteral("unchanged");
    case InventoryStatus::New:
        return QStringLiteral("new");
    case InventoryStatus::Changed:
        return QStringLiteral("changed");
    case InventoryStatus::Missing:
        return QStringLiteral("missing");
    }
    // Reached just for a value outside the four cases. The switch has no default, which lets a
    // compiler warn when a new status is left out.
    return QString();
}

// The device a match is about: the scan's record, or the inventory's for a missing device.
const Device_t &matchedDevice(const InventoryMatch &match, const Inventory &inventory, const QList<Device_t> &scan)
{
    // A negative scanIndex marks a match without a scan record, and inventoryIndex must then be
    // valid. The result refers into one of the two lists, so it lives no longer than they do.
    return match.scanIndex >= 0 ? scan.at(match.scanIndex) : inventory.devices.at(match.inventoryIndex);
}

// Every match that is a difference, in the order of the devices' MAC addresses (the same from run
// to run, whatever order the answers came in).
QList<InventoryMatch> differences(const InventoryComparison &comparison, const Inventory &inventory,
                                  const QList<Device_t> &scan)
{
    QList<InventoryMatch> found;
    for (const InventoryMatch &match : comparison.scanned + comparison.missing) {
        if (match.status != InventoryStatus::Unchanged)
            found.append(match);
    }
    const auto key = [&](const InventoryMatch &match) {
        const Device_t &device = matchedDevice(match, inventory, scan);
        const QString mac = normalizedMac(device.mac);
        return std::pair {mac.isEmpty() ? device.mac : mac, device.ip};
    };
    // With equal keys the stable sort keeps the order of the list above: scanned devices before
    // missing ones.
    std::stable_sort(found.begin(), found.end(),
                     [&](const InventoryMatch &a, const InventoryMatch &b) { return key(a) < key(b); });
    return found;
}

// "MAC IP: missing", "MAC IP: new", and for a changed device one "MAC IP: changed FIELD old -> new"
// per field.
QString differenceLines(const QList<InventoryMatch> &found, const Inventory &inventory, const QList<Device_t> &scan)
{
    QString text;
    for (const InventoryMatch &match : found) {
        const Device_t &device = matchedDevice(match, inventory, scan);
        const QString label = terminalText((device.mac.isEmpty() ? QStringLiteral("-") : device.mac) + u' '
                                           + (device.ip.isEmpty() ? QStringLiteral("-") : device.ip));
        if (match.status != InventoryStatus::Changed) {
            text += label + QLatin1String(": ") + inventoryStatusKey(match.status) + u'\n';
            continue;
        }
        for (const FieldChange &change : match.changes) {
            // An empty value is printed as two quotation marks, so that a field that was filled or
            // cleared still shows something on both sides of the arrow.
            text += label + QLatin1String(": changed ") + fieldKeys[change.field] + u' '
                + terminalText(change.expected.isEmpty() ? QStringLiteral("\"\"") : change.expected)
                + QLatin1String(" -> ") + terminalText(change.found.isEmpty() ? QStringLiteral("\"\"") : change.found)
                + u'\n';
        }
    }
    return text;
}

// The "changes" key is left out when there are none, so a reader must not expect it for new,
// missing or unchanged devices.
QJsonObject inventoryJson(const InventoryMatch &match)
{
    QJsonObject object {{QStringLiteral("status"), inventoryStatusKey(match.status)}};
    if (!match.changes.isEmpty()) {
        QJsonArray changes;
        for (const FieldChange &change : match.changes) {
            changes.append(QJsonObject {{QStringLiteral("field"), fieldKeys[change.field]},
                                        {QStringLiteral("expected"), change.expected},
                                        {QStringLiteral("found"), change.found}});
        }
        object.insert(QStringLiteral("changes"), changes);
    }
    return object;
}

// The export's JSON of the scan, each device with its "inventory" status and changes; the
// inventory's devices that did not answer under "missing", with their last known values, and the
// rows that could not be used under "unusable".
QByteArray comparisonJson(const Inventory &inventory, const InventoryComparison &comparison,
                          const QList<Device_t> &scan, const QDateTime &started)
{
    // The normal export is parsed back and extended, so both outputs share the same device fields.
    // This relies on devicesToJson keeping the order of the list, because scanIndex is used below
    // as an index into its array.
    QJsonObject root = QJsonDocument::fromJson(devicesToJson(scan, started)).object();
    QJsonArray devices = root.value(QStringLiteral("devices")).toArray();
    for (const InventoryMatch &match : comparison.scanned) {
        // Qt's JSON values are copies: the changed object has to be put back into the array, and
        // the array back into the root, or the addition is lost.
        QJsonObject device = devices.at(match.scanIndex).toObject();
        device.insert(QStringLiteral("inventory"), inventoryJson(match));
        devices.replace(match.scanIndex, device);
    }
    root.insert(QStringLiteral("devices"), devices);

    // Filled in the order of comparison.missing, so that index i below means the same device in
    // both lists.
    QList<Device_t> lastKnown;
    for (const InventoryMatch &match : comparison.missing)
        lastKnown.append(inventory.devices.at(match.inventoryIndex));
    // Just the "devices" array of this second export is kept, so the null time passed here does
    // not reach the output.
    QJsonArray missing = QJsonDocument::fromJson(devicesToJson(lastKnown, QDateTime()))
                             .object()
                             .value(QStringLiteral("devices"))
                             .toArray();
    for (qsizetype i = 0; i < missing.size(); ++i) {
        QJsonObject device = missing.at(i).toObject();
        device.insert(QStringLiteral("inventory"), inventoryJson(comparison.missing.at(i)));
        missing.replace(i, device);
    }
    root.insert(QStringLiteral("missing"), missing);

    // Like "missing", this array is written even when it is empty, so readers find both keys in
    // any comparison.
    QJsonArray unusable;
    for (const InventoryProblem &problem : inventory.unusable)
        unusable.append(
            QJsonObject {{QStringLiteral("line"), problem.line}, {QStringLiteral("problem"), problem.text}});
    root.insert(QStringLiteral("unusable"), unusable);
    return jsonWithVisibleEscapes(QJsonDocument(root).toJson(QJsonDocument::Indented));
}

// Writes the comparison and its summary and returns the exit code. The differences are worked out
// for JSON too, since the summary and the exit code depend on them.
int reportComparison(const Inventory &inventory, const QList<Device_t> &devices, const QDateTime &started, bool json,
                     QTextStream &out, QTextStream &err)
{
    for (const InventoryProblem &problem : inventory.unusable)
        err << tr("warning: the inventory's %1").arg(terminalText(problem.text)) << '\n';
    const InventoryComparison comparison = compareWithInventory(inventory, devices);
    const QList<InventoryMatch> found = differences(comparison, inventory, devices);
    if (json)
        out << QString::fromUtf8(comparisonJson(inventory, comparison, devices, started));
    else
        out << differenceLines(found, inventory, devices);
    // The result is pushed out before the summary is written, so the two keep their order when
    // both streams show on one terminal.
    out.flush();
    // Rows that cannot be used are not among the expected devices; they are counted in a line of
    // their own. With 10 expected and 9 found, one device missing and the rest unchanged, the
    // summary says that 1 device differs. A device with three changed fields also counts once.
    const QString counts = tr("%1 expected, %2 found").arg(inventory.devices.size()).arg(devices.size());
    if (found.isEmpty())
        err << (inventory.unusable.isEmpty() ? tr("The scan matches the inventory (%1).")
                                             : tr("The scan matches the usable rows of the inventory (%1)."))
                   .arg(counts)
            << '\n';
    else
        err << (found.size() == 1 ? tr("1 device differs from the inventory (%1).").arg(counts)
                                  : tr("%1 devices differ from the inventory (%2).").arg(found.size()).arg(counts))
            << '\n';
    if (!inventory.unusable.isEmpty())
        err << (inventory.unusable.size() == 1
                    ? tr("1 row of the inventory cannot be used.")
                    : tr("%1 rows of the inventory cannot be used.").arg(inventory.unusable.size()))
            << '\n';
    // One unusable row is enough to deny success, even if no device differs, because that row was
    // not compared.
    return found.isEmpty() && inventory.unusable.isEmpty() ? cliExit::success : cliExit::nothing;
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
    const QCommandLineOption expectOption(
        QStringLiteral("expect"),
        tr("Compare the scan with an inventory: a device table exported earlier (CSV or JSON), matched by "
           "MAC address. The output is then one line per difference ('MAC IP: missing', 'MAC IP: new', "
           "'MAC IP: changed FIELD old -> new' for IP, NETMASK, GATEWAY, DHCP, FW and ID), or with --format json "
           "the devices with their \"inventory\" status and changes, the missing devices under \"missing\" "
           "and the rows that cannot be used under \"unusable\". The exit code is 0 only when the scan matches "
           "the inventory and every row of it could be used."),
        tr("FILE"));
    parser.addOptions({formatOption, expectOption});
    // A value here means that the command is already finished, and it becomes the exit code; an
    // empty optional lets the scan go on.
    if (const std::optional<int> exitCode = parseCommand(parser, command, arguments, out, err))
        return *exitCode;

    if (!parser.positionalArguments().isEmpty())
        return usageError(err, command,
                          tr("unexpected argument '%1'.").arg(terminalText(parser.positionalArguments().front())));
    const QString format = parser.value(formatOption);
    if (format != QLatin1String("table") && format != QLatin1String("json") && format != QLatin1String("csv"))
        return usageError(err, command,
                          tr("unknown format '%1': choose table, json or csv.").arg(terminalText(format)));

    // Stays empty without --expect, and that later selects the plain output.
    std::optional<Inventory> inventory;
    if (parser.isSet(expectOption)) {
        // Checked before the file is read, so this mix of options is reported even if the
        // inventory is unreadable too.
        if (format == QLatin1String("csv"))
            return usageError(err, command, tr("--expect prints its differences as lines or as JSON, not as CSV."));
        inventory = readInventoryFile(parser.value(expectOption));
        if (!inventory->isValid())
            return usageError(err, command,
                              tr("the inventory %1 cannot be used: %2")
                                  .arg(terminalText(parser.value(expectOption)), terminalText(inventory->error)));
    }

    ScanSession session(environment);
    if (const std::optional<QString> problem = session.prepare(parser, scanOptions))
        return usageError(err, command, *problem);

    // Taken before the scan, so the exports carry the time it began, in UTC, however long it runs.
    const QDateTime started = QDateTime::currentDateTimeUtc();
    const QList<Device_t> devices = session.scan(err);
    warnAboutSharedAddresses(devices, err);
    if (inventory)
        return reportComparison(*inventory, devices, started, format == QLatin1String("json"), out, err);

    if (format == QLatin1String("json"))
        out << QString::fromUtf8(devicesToJson(devices, started));
    else if (format == QLatin1String("csv"))
        out << QString::fromUtf8(devicesToCsv(devices, started));
    else
        out << deviceTableText(devices);
    out.flush();
    err << (devices.size() == 1 ? tr("1 device found.") : tr("%1 devices found.").arg(devices.size())) << '\n';
    // Finding no device is not a usage error, but it has its own exit code, so a script can tell
    // it from a successful scan.
    return devices.isEmpty() ? cliExit::nothing : cliExit::success;
}

} // namespace cli

QString deviceTableText(const QList<Device_t> &devices)
{
    using cli::tr;
    // Sorts a copy, so the caller's list keeps the order of the scan.
    QList<Device_t> sorted = devices;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Device_t &a, const Device_t &b) {
        const QHostAddress x(a.ip);
        const QHostAddress y(b.ip);
        const bool xv = x.protocol() == QAbstractSocket::IPv4Protocol;
        const bool yv = y.protocol() == QAbstractSocket::IPv4Protocol;
        if (xv && yv)
            return x.toIPv4Address() < y.toIPv4Address();
        // Whatever is not an IPv4 address, an empty one included, goes after those that are, and
        // is ordered as text. Keeping the two groups apart gives the sort one consistent order.
        if (xv != yv)
            return xv;
        return a.ip < b.ip;
    });

    const QStringList header {tr("IP ADDRESS"), tr("MAC ADDRESS"),   tr("CODE"),     tr("GROUP"),
                              tr("MODULE ID"),  tr("SERIAL NUMBER"), tr("FIRMWARE"), tr("DHCP")};
    // The header is the first row, so its titles count towards the column widths as well.
    QList<QStringList> rows {header};
    for (const Device_t &d : std::as_const(sorted)) {
        const QString dhcp = d.dhcpState() == DhcpState::On ? tr("on")
            : d.dhcpState() == DhcpState::Off               ? tr("off")
                                                            : tr("-");
        // The cells are converted before they are measured, so the widths fit the text that is
        // printed. A row must not have more cells than the header, whose size sets the number of
        // widths.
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
            // The last column is not padded, so lines do not end in spaces. If the widest address
            // has 12 characters, an address of 11 gets one space of padding and then the two that
            // separate the columns.
            if (c + 1 < row.size())
                line += row.at(c).leftJustified(widths[c]) + QLatin1String("  ");
            else
                line += row.at(c);
        }
        text += line + QLatin1Char('\n');
    }
    return text;
}
