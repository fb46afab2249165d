#include "model/Inventory.h"

#include "model/DeviceExport.h"
#include "netconfig/CsvRows.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("Inventory", text);
}

// A cell quoted in a message: a spreadsheet cell can hold megabytes.
QString quoted(const QString &text)
{
    constexpr qsizetype shown = 40;
    return u'"' + (text.size() > shown ? text.left(shown) + QChar(0x2026) : text) + u'"';
}

QString place(InventoryFormat format, int line)
{
    return format == InventoryFormat::Csv ? tr("Line %1").arg(line) : tr("Entry %1").arg(line);
}

Inventory fromImport(const DeviceImport &import, InventoryFormat format)
{
    Inventory inventory;
    inventory.format = format;
    if (!import.error.isEmpty()) {
        inventory.error = import.error;
        return inventory;
    }
    if (!import.fields.contains(DeviceField::Mac)) {
        inventory.error = format == InventoryFormat::Csv
            ? tr("The file has no column MAC (line 1 names the columns): devices are matched by MAC address.")
            : tr("No device of the file has a \"MAC\": devices are matched by MAC address.");
        return inventory;
    }
    inventory.scanTime = import.scanTime;
    for (const DeviceField field : inventoryFields) {
        if (import.fields.contains(field))
            inventory.comparedFields.append(field);
    }

    QHash<QString, int> firstLine;
    for (qsizetype i = 0; i < import.devices.size(); ++i) {
        const Device_t &device = import.devices.at(i);
        const int line = import.lines.at(i);
        // A row of empty cells, as spreadsheets leave below a table, names no device.
        if (format == InventoryFormat::Csv && device == Device_t())
            continue;
        const QString text = device.mac.trimmed();
        const QString mac = normalizedMac(text);
        QString problem;
        if (text.isEmpty())
            problem = tr("%1: no MAC address; the row is not used.").arg(place(format, line));
        else if (mac.isEmpty())
            problem = tr("%1: %2 is not a MAC address; the row is not used.").arg(place(format, line), quoted(text));
        else if (const auto first = firstLine.constFind(mac); first != firstLine.cend())
            problem = (format == InventoryFormat::Csv
                           ? tr("%1: MAC %2 is listed again (first on line %3); only its first row is used.")
                           : tr("%1: MAC %2 is listed again (first as entry %3); only its first row is used."))
                          .arg(place(format, line), text)
                          .arg(first.value());
        if (!problem.isEmpty()) {
            inventory.unusable.append({line, problem});
            continue;
        }
        firstLine.insert(mac, line);
        inventory.devices.append(device);
        inventory.lines.append(line);
    }
    return inventory;
}

bool sameValue(DeviceField field, const Device_t &expected, const Device_t &found)
{
    if (field == DeviceField::Dhcp)
        return expected.dhcpState() == found.dhcpState();
    return expected.field(field).trimmed() == found.field(field).trimmed();
}

} // namespace

Inventory inventoryFromCsv(const QByteArray &csv)
{
    return fromImport(devicesFromCsv(csv), InventoryFormat::Csv);
}

Inventory inventoryFromJson(const QByteArray &json)
{
    return fromImport(devicesFromJson(json), InventoryFormat::Json);
}

Inventory readInventoryFile(const QString &path)
{
    Inventory failed;
    QFile file(path);
    const QFileInfo info(path);
    if (!info.isFile()) {
        failed.error = info.exists() ? tr("%1 is not a file.").arg(path) : tr("%1 does not exist.").arg(path);
        return failed;
    }
    if (info.size() > maxInventoryBytes) {
        failed.error = tr("%1 is larger than %2 MiB; an exported device table is far smaller.")
                           .arg(path)
                           .arg(maxInventoryBytes / (1024 * 1024));
        return failed;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        failed.error = tr("%1 cannot be read: %2.").arg(path, file.errorString());
        return failed;
    }
    // The bound holds even for a file that grows while it is read.
    const QByteArray bytes = file.read(maxInventoryBytes + 1);
    if (bytes.size() > maxInventoryBytes) {
        failed.error = tr("%1 is larger than %2 MiB; an exported device table is far smaller.")
                           .arg(path)
                           .arg(maxInventoryBytes / (1024 * 1024));
        return failed;
    }
    const QString suffix = info.suffix().toLower();
    const bool json
        = suffix == QLatin1String("json") || (suffix != QLatin1String("csv") && bytes.trimmed().startsWith('{'));
    return json ? inventoryFromJson(bytes) : inventoryFromCsv(bytes);
}

const FieldChange *InventoryMatch::change(DeviceField field) const
{
    const auto it = std::find_if(changes.cbegin(), changes.cend(),
                                 [field](const FieldChange &change) { return change.field == field; });
    return it == changes.cend() ? nullptr : &*it;
}

bool InventoryComparison::matches() const
{
    return missing.isEmpty() && std::all_of(scanned.cbegin(), scanned.cend(), [](const InventoryMatch &match) {
               return match.status == InventoryStatus::Unchanged;
           });
}

InventoryComparison compareWithInventory(const Inventory &inventory, const QList<Device_t> &scan)
{
    InventoryComparison comparison;
    const DeviceMacIndex expected(inventory.devices);
    QList<bool> seen(inventory.devices.size(), false);
    comparison.scanned.reserve(scan.size());
    for (int s = 0; s < scan.size(); ++s) {
        const Device_t &found = scan.at(s);
        InventoryMatch match;
        match.scanIndex = s;
        match.inventoryIndex = expected.indexOf(found.mac);
        if (match.inventoryIndex < 0) {
            comparison.scanned.append(match);
            continue;
        }
        seen[match.inventoryIndex] = true;
        const Device_t &known = inventory.devices.at(match.inventoryIndex);
        for (const DeviceField field : inventory.comparedFields) {
            if (!sameValue(field, known, found))
                match.changes.append({field, known.field(field).trimmed(), found.field(field).trimmed()});
        }
        match.status = match.changes.isEmpty() ? InventoryStatus::Unchanged : InventoryStatus::Changed;
        comparison.scanned.append(match);
    }
    for (int i = 0; i < inventory.devices.size(); ++i) {
        if (!seen.at(i))
            comparison.missing.append({InventoryStatus::Missing, -1, i, {}});
    }
    return comparison;
}
