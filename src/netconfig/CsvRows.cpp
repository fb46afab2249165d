/*
 * Reads new addresses out of a CSV file and pairs each record with a scanned device. The header
 * record tells where the four wanted columns are, an index of the scan is built once, and each
 * further record then passes a chain of tests; the first one it fails adds a message and drops the
 * record. Faults of the file as a whole return before any device record is looked at. MAC texts
 * are compared only in their normalized form, so the file and the scan may write them differently.
 */
#include "netconfig/CsvRows.h"

#include "model/Csv.h"

#include <QCoreApplication>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <optional>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("CsvRows", text);
}

// Four decimal numbers from 0 to 255 without leading zeros: what a user types, nothing a
// tolerant parser would read into it (hex, octal, short forms).
std::optional<quint32> strictIpv4(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(0|[1-9][0-9]{0,2})\\.(0|[1-9][0-9]{0,2})\\.(0|[1-9][0-9]{0,2})\\.(0|[1-9][0-9]{0,2})$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    quint32 value = 0;
    for (int part = 1; part <= 4; ++part) {
        const uint octet = match.captured(part).toUInt();
        // The pattern lets three digits through up to 999, so the range needs its own test.
        if (octet > 255)
            return std::nullopt;
        value = (value << 8) | octet;
    }
    return value;
}

bool contiguousMask(quint32 mask)
{
    const quint32 inverted = ~mask;
    return (inverted & (inverted + 1)) == 0;
}

// Why an address of a row cannot be sent, or empty.
QString addressProblem(const QString &what, const QString &text, bool mask)
{
    const std::optional<quint32> value = strictIpv4(text.trimmed());
    if (!value)
        return tr("the %1 \"%2\" is not an IPv4 address").arg(what, text);
    // Has to come before the mask rule, which accepts both values: the inverse of 0 wraps to 0
    // when 1 is added, and the inverse of 0xFFFFFFFF is 0.
    if (*value == 0 || *value == 0xFFFFFFFFu)
        return tr("the %1 %2 cannot be given to a device").arg(what, text.trimmed());
    if (mask && !contiguousMask(*value))
        return tr("the %1 %2 is not a subnet mask").arg(what, text.trimmed());
    return QString();
}

} // namespace

QString normalizedMac(const QString &mac)
{
    // Each separator is optional by itself, so "00:1a-2b3c4d5e" gives "001A2B3C4D5E"; a pair
    // written with a single digit makes the whole text unusable.
    static const QRegularExpression pattern(
        QStringLiteral("^([0-9A-Fa-f]{2})[:-]?([0-9A-Fa-f]{2})[:-]?([0-9A-Fa-f]{2})[:-]?([0-9A-Fa-f]{2})[:-]?([0-9A-Fa-"
                       "f]{2})[:-]?([0-9A-Fa-f]{2})$"));
    const QRegularExpressionMatch match = pattern.match(mac.trimmed());
    if (!match.hasMatch())
        return QString();
    QString digits;
    for (int part = 1; part <= 6; ++part)
        digits += match.captured(part).toUpper();
    return digits;
}

int indexOfMac(const QList<Device_t> &devices, const QString &mac)
{
    const QString wanted = normalizedMac(mac);
    // Without this test an unreadable MAC would match the first device whose own MAC is
    // unreadable, since both normalize to the empty text.
    if (wanted.isEmpty())
        return -1;
    for (int i = 0; i < devices.size(); ++i) {
        if (normalizedMac(devices.at(i).mac) == wanted)
            return i;
    }
    return -1;
}

DeviceMacIndex::DeviceMacIndex(const QList<Device_t> &devices)
{
    m_index.reserve(devices.size());
    for (int i = 0; i < devices.size(); ++i) {
        const QString key = normalizedMac(devices.at(i).mac);
        // The first device with a MAC keeps the entry, so the answers agree with indexOfMac. The
        // stored numbers are positions, valid only while the list keeps its order.
        if (!key.isEmpty() && !m_index.contains(key))
            m_index.insert(key, i);
    }
}

int DeviceMacIndex::indexOf(const QString &mac) const
{
    const QString key = normalizedMac(mac);
    return key.isEmpty() ? -1 : m_index.value(key, -1);
}

CsvRowsImport networkRowsFromCsv(const QByteArray &csv, const QList<Device_t> &lastScan)
{
    CsvRowsImport result;
    const CsvTable table = parseCsv(csv);
    if (!table.error.isEmpty()) {
        result.problems.append(tr("Line %1: %2 Nothing was loaded.").arg(table.errorLine).arg(table.error));
        return result;
    }
    if (table.records.isEmpty()) {
        result.problems.append(tr("The file is empty."));
        return result;
    }

    const QStringList header = table.records.front();
    const auto columnOf = [&header](const char *name) {
        // When two columns carry the same name, the leftmost one is taken.
        for (int column = 0; column < header.size(); ++column) {
            if (csvValue(header.at(column)).trimmed().compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                return column;
        }
        return -1;
    };
    const int macColumn = columnOf(csvMacColumn);
    const int ipColumn = columnOf(csvIpColumn);
    const int maskColumn = columnOf(csvNetmaskColumn);
    const int gatewayColumn = columnOf(csvGatewayColumn);
    QStringList missing;
    for (const auto &[column, name] :
         {std::pair {macColumn, csvMacColumn}, std::pair {ipColumn, csvIpColumn},
          std::pair {maskColumn, csvNetmaskColumn}, std::pair {gatewayColumn, csvGatewayColumn}}) {
        if (column < 0)
            missing.append(QLatin1String(name));
    }
    if (!missing.isEmpty()) {
        result.problems.append(
            tr("The file has no column %1 (line 1 names the columns). Nothing was loaded.").arg(missing.join(u", ")));
        return result;
    }

    const DeviceMacIndex byMac(lastScan);

    QSet<QString> used;
    // Records need to reach only as far as the rightmost wanted column: with the four at positions
    // 2 to 5, six values are enough and later ones may be missing.
    const int needed = qMax(qMax(macColumn, ipColumn), qMax(maskColumn, gatewayColumn)) + 1;
    // Record 0 is the header. The line for the messages comes from the table's parallel list and
    // is not derived from r.
    for (qsizetype r = 1; r < table.records.size(); ++r) {
        const QStringList &record = table.records.at(r);
        const int line = table.lines.at(r);
        if (record.size() < needed) {
            result.problems.append(
                tr("Line %1: missing column (%2 of %3 values).").arg(line).arg(record.size()).arg(needed));
            continue;
        }
        const QString macText = csvValue(record.at(macColumn)).trimmed();
        const QString mac = normalizedMac(macText);
        if (mac.isEmpty()) {
            result.problems.append(tr("Line %1: \"%2\" is not a MAC address.").arg(line).arg(macText));
            continue;
        }
        const int index = byMac.indexOf(mac);
        const Device_t *device = index < 0 ? nullptr : &lastScan.at(index);
        if (!device) {
            result.problems.append(tr("Line %1: MAC %2 is not a device of the last scan.").arg(line).arg(macText));
            continue;
        }
        // Only records that were accepted are in the set, so a line dropped for a bad address does
        // not block a later, correct line for the same MAC.
        if (used.contains(mac)) {
            result.problems.append(
                tr("Line %1: MAC %2 is listed again; only its first line is used.").arg(line).arg(macText));
            continue;
        }
        const QString ip = csvValue(record.at(ipColumn)).trimmed();
        const QString mask = csvValue(record.at(maskColumn)).trimmed();
        const QString gateway = csvValue(record.at(gatewayColumn)).trimmed();
        QStringList problems;
        // All three addresses are tested before the record is dropped, so that one message names
        // everything to correct in that line.
        for (const QString &problem :
             {addressProblem(tr("IP address"), ip, false), addressProblem(tr("subnet mask"), mask, true),
              addressProblem(tr("gateway"), gateway, false)}) {
            if (!problem.isEmpty())
                problems.append(problem);
        }
        if (!problems.isEmpty()) {
            result.problems.append(tr("Line %1 (MAC %2): %3.").arg(line).arg(macText, problems.join(u"; ")));
            continue;
        }
        used.insert(mac);
        // The row carries the device's own MAC text, not the file's. macBytesFromText reads pairs
        // at positions 0, 3, 6 and so on, so a MAC written without separators in the file would be
        // misread there.
        result.rows.append({device->group, device->serialNumber, device->mac, ip, mask, gateway});
    }
    return result;
}
