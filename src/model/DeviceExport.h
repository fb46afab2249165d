#pragma once

// The device table of a scan as a file: CSV (RFC 4180, UTF-8) for spreadsheets and for the
// multi-device network dialog, JSON for scripts. Both carry every field of every record under
// its wire key ("CODE", "ID", "FAMILY", ...), every extra answer key and the time of the scan.
//
// CSV: a header record, then one record per device. The twelve field columns come first, in
// field order, then one column per extra answer key found in any record (sorted by name, empty
// where a record lacks it), then "SCAN_TIME" (ISO 8601, UTC) on every record.
// JSON: {"scanTime": ..., "devices": [{"CODE": ..., ..., "extra": {key: value, ...}}, ...]}.
// Such files are printed on terminals and opened in spreadsheets, so neither carries a control or
// direction character raw: CSV shows them as the table does ("\x1b", "\u202e"; header keys too),
// JSON as \uXXXX escapes, which read back to the characters.

#include "model/Device.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

inline constexpr char scanTimeColumn[] = "SCAN_TIME";

QByteArray devicesToCsv(const QList<Device_t> &devices, const QDateTime &scanTime);
QByteArray devicesToJson(const QList<Device_t> &devices, const QDateTime &scanTime);

// The header of `devicesToCsv` for these devices.
QStringList deviceCsvHeader(const QList<Device_t> &devices);

struct DeviceImport {
    QList<Device_t> devices;
    // Where each device was read: CSV, the line its record starts on; JSON, its place in the list
    // (both from 1).
    QList<int> lines;
    // The fields the file carries: CSV, those with a column; JSON, those some device names.
    QList<DeviceField> fields;
    QDateTime scanTime; // invalid when the file has none
    QString error; // empty when the file was read
};

// Reads a file written by `devicesToCsv` (columns found by name, in any order; unknown columns
// become extra keys) or by `devicesToJson`.
DeviceImport devicesFromCsv(const QByteArray &csv);
DeviceImport devicesFromJson(const QByteArray &json);
