#pragma once

// Rows of the multi-device network dialog read from a CSV file: the user exports the device table,
// edits the addresses in a spreadsheet and loads the file back. Each record is matched by its MAC
// address to a device of the last scan; the dialog's six texts (group, serial number, MAC, IP,
// mask, gateway) take the group and serial number from that device and the addresses from the
// file. A record that cannot be used gets one message saying why, and is left out: nothing of it
// is sent.

#include "model/Device.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

struct CsvRowsImport {
    QList<QStringList> rows; // in file order, six texts each
    QStringList problems; // one per record left out, or one for the whole file
};

// The columns looked for, by name (letter case ignored): the device table's export writes them.
inline constexpr const char *csvMacColumn = "MAC";
inline constexpr const char *csvIpColumn = "IP";
inline constexpr const char *csvNetmaskColumn = "NETMASK";
inline constexpr const char *csvGatewayColumn = "GATEWAY";

CsvRowsImport networkRowsFromCsv(const QByteArray &csv, const QList<Device_t> &lastScan);

// The MAC text reduced to twelve upper-case hex digits, or empty when it is not a MAC address
// (six pairs, separated by ':' or '-' or not at all).
QString normalizedMac(const QString &mac);

// The index of the first device of `devices` with this MAC (written any way), or -1.
int indexOfMac(const QList<Device_t> &devices, const QString &mac);

// The same for many lookups in one list: built once, each lookup by hash.
class DeviceMacIndex
{
public:
    explicit DeviceMacIndex(const QList<Device_t> &devices);
    int indexOf(const QString &mac) const;

private:
    QHash<QString, int> m_index;
};
