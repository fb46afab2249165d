/*
 * Writes device records with their scan time as CSV or JSON, and reads either format back into a
 * DeviceImport. The CSV header and rows both follow the field numbers and then the sorted extra
 * keys, which keeps cells under their names; the CSV reader instead maps columns by name. Both
 * readers stop at a file-level error with only the error text set. Otherwise devices and lines
 * grow together, one entry per record, and fields tells which fields the file named, even where
 * their values are empty.
 */
#include "model/DeviceExport.h"

#include "model/Csv.h"
#include "model/VisibleText.h"

#include <QCoreApplication>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>

namespace {

// The JSON writer and reader share these names; changing one makes files written earlier
// unreadable or loses that part of them.
const QString extraKey = QStringLiteral("extra");
const QString devicesKey = QStringLiteral("devices");
const QString scanTimeKey = QStringLiteral("scanTime");

QString tr(const char *text)
{
    return QCoreApplication::translate("DeviceExport", text);
}

QStringList extraKeys(const QList<Device_t> &devices)
{
    QSet<QString> seen;
    for (const Device_t &device : devices) {
        for (const QMap<QString, QString> &entry : device.additionalInfo) {
            for (auto it = entry.cbegin(); it != entry.cend(); ++it)
                seen.insert(it.key());
        }
    }
    // A QSet has no fixed order; sorting gives the same columns for the same devices on every
    // export.
    QStringList keys(seen.cbegin(), seen.cend());
    std::sort(keys.begin(), keys.end());
    return keys;
}

// The first entry holding the key wins, and a device without it gives an empty cell.
QString extraValue(const Device_t &device, const QString &key)
{
    for (const QMap<QString, QString> &entry : device.additionalInfo) {
        const auto it = entry.constFind(key);
        if (it != entry.cend())
            return it.value();
    }
    return QString();
}

// Written in UTC without milliseconds: 14:30:00 at UTC+2 becomes 12:30:00 with a trailing Z. An
// invalid time becomes an empty text.
QString isoTime(const QDateTime &time)
{
    return time.isValid() ? time.toUTC().toString(Qt::ISODate) : QString();
}

int fieldOfKey(const QString &key)
{
    for (int k = 0; k < deviceFieldCount; ++k) {
        if (fieldKeys[k].compare(key, Qt::CaseInsensitive) == 0)
            return k;
    }
    return -1;
}

} // namespace

QStringList deviceCsvHeader(const QList<Device_t> &devices)
{
    QStringList header;
    for (int k = 0; k < deviceFieldCount; ++k)
        header.append(fieldKeys[k]);
    header += extraKeys(devices);
    header.append(QString::fromLatin1(scanTimeColumn));
    return header;
}

QByteArray devicesToCsv(const QList<Device_t> &devices, const QDateTime &scanTime)
{
    const QStringList extras = extraKeys(devices);
    const QString time = isoTime(scanTime);
    QStringList header = deviceCsvHeader(devices);
    for (QString &name : header)
        name = visibleText(name);
    // With no devices the result is this header alone, and the scan time is then not stored, since
    // it stands only in the device rows.
    QByteArray csv = csvRecord(header);
    for (const Device_t &device : devices) {
        QStringList values;
        values.reserve(deviceFieldCount + extras.size() + 1);
        // devicesFromCsv does not undo visibleText, so a control character comes back in its
        // written-out form.
        for (int k = 0; k < deviceFieldCount; ++k)
            values.append(visibleText(device.field(DeviceField(k))));
        // The lookup needs the raw key; only the header's copy of the names was made visible.
        for (const QString &key : extras)
            values.append(visibleText(extraValue(device, key)));
        values.append(time);
        csv += csvRecord(values);
    }
    return csv;
}

QByteArray devicesToJson(const QList<Device_t> &devices, const QDateTime &scanTime)
{
    QJsonArray list;
    for (const Device_t &device : devices) {
        QJsonObject object;
        for (int k = 0; k < deviceFieldCount; ++k)
            object.insert(fieldKeys[k], device.field(DeviceField(k)));
        // Extra keys get an object of their own, so an answer key cannot overwrite a field or the
        // other way round.
        QJsonObject extra;
        for (const QMap<QString, QString> &entry : device.additionalInfo) {
            for (auto it = entry.cbegin(); it != entry.cend(); ++it)
                extra.insert(it.key(), it.value());
        }
        object.insert(extraKey, extra);
        list.append(object);
    }
    QJsonObject root;
    root.insert(scanTimeKey, isoTime(scanTime));
    root.insert(devicesKey, list);
    // Escaping runs on the finished JSON text, so the values above go in raw and read back
    // unchanged.
    return jsonWithVisibleEscapes(QJsonDocument(root).toJson(QJsonDocument::Indented));
}

DeviceImport devicesFromCsv(const QByteArray &csv)
{
    DeviceImport result;
    const CsvTable table = parseCsv(csv);
    if (!table.error.isEmpty()) {
        result.error = tr("Line %1: %2").arg(table.errorLine).arg(table.error);
        return result;
    }
    if (table.records.isEmpty()) {
        result.error = tr("The file holds no header line.");
        return result;
    }
    const QStringList header = table.records.front();
    QList<int> fieldColumn(deviceFieldCount, -1);
    QHash<int, QString> extraColumns;
    int timeColumn = -1;
    for (int column = 0; column < header.size(); ++column) {
        const QString name = csvValue(header.at(column)).trimmed();
        const int field = fieldOfKey(name);
        // The first column naming a field gets it. A repeat falls through to the extras: with
        // "CODE,Code" the second column becomes the extra key "Code". Columns without a name are
        // ignored.
        if (field >= 0 && fieldColumn[field] < 0)
            fieldColumn[field] = column;
        else if (name.compare(QLatin1String(scanTimeColumn), Qt::CaseInsensitive) == 0)
            timeColumn = column;
        else if (!name.isEmpty())
            extraColumns.insert(column, name);
    }
    // QHash keys come in no fixed order; sorting by column number keeps each device's extras in
    // the order of the file.
    QList<int> extraOrder = extraColumns.keys();
    std::sort(extraOrder.begin(), extraOrder.end());
    for (int k = 0; k < deviceFieldCount; ++k) {
        if (fieldColumn[k] >= 0)
            result.fields.append(DeviceField(k));
    }

    for (qsizetype r = 1; r < table.records.size(); ++r) {
        const QStringList &record = table.records.at(r);
        const auto cell = [&record](int column) {
            // A column of -1 (field not in the header) and a record shorter than the header both
            // read as empty.
            return column >= 0 && column < record.size() ? csvValue(record.at(column)) : QString();
        };
        Device_t device;
        for (int k = 0; k < deviceFieldCount; ++k)
            device.setField(DeviceField(k), cell(fieldColumn[k]));
        for (const int column : std::as_const(extraOrder)) {
            const QString value = cell(column);
            // The writer pads devices that lack a key with an empty cell, so empty cells add no
            // entry; a key whose value was empty is therefore not restored.
            if (!value.isEmpty())
                device.additionalInfo.append({{extraColumns.value(column), value}});
        }
        // Every row repeats the time, so the first one that parses is kept.
        if (!result.scanTime.isValid() && timeColumn >= 0)
            result.scanTime = QDateTime::fromString(cell(timeColumn), Qt::ISODate);
        result.devices.append(device);
        result.lines.append(table.lines.at(r));
    }
    return result;
}

DeviceImport devicesFromJson(const QByteArray &json)
{
    DeviceImport result;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        result.error = tr("Not a JSON document: %1 at byte %2.").arg(parseError.errorString()).arg(parseError.offset);
        return result;
    }
    const QJsonObject root = document.object();
    // A document whose root is not an object ends here too, because object() is then empty.
    if (!root.value(devicesKey).isArray()) {
        result.error = tr("The file has no \"devices\" list.");
        return result;
    }
    result.scanTime = QDateTime::fromString(root.value(scanTimeKey).toString(), Qt::ISODate);
    const QJsonArray list = root.value(devicesKey).toArray();
    QList<bool> named(deviceFieldCount, false);
    for (const QJsonValue value : list) {
        const QJsonObject object = value.toObject();
        Device_t device;
        for (int k = 0; k < deviceFieldCount; ++k) {
            const QJsonValue field = object.value(fieldKeys[k]);
            // One device with the key is enough, even if its value is null. Keys must match in
            // letter case here, unlike CSV column names.
            named[k] = named[k] || !field.isUndefined();
            device.setField(DeviceField(k), field.toString());
        }
        const QJsonObject extra = object.value(extraKey).toObject();
        for (auto it = extra.begin(); it != extra.end(); ++it)
            device.additionalInfo.append({{it.key(), it.value().toString()}});
        result.devices.append(device);
        // Taken after the append, so the first device gets 1. List items that are not objects
        // still add an empty device, which keeps these numbers equal to the places in the list.
        result.lines.append(int(result.devices.size()));
    }
    for (int k = 0; k < deviceFieldCount; ++k) {
        if (named[k])
            result.fields.append(DeviceField(k));
    }
    return result;
}
