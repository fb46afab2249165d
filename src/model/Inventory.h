#pragma once

// What a lab should hold, set against what a scan found. The inventory is a device table exported
// earlier (CSV or JSON, read by the export's own readers, so a file edited in a spreadsheet reads
// as the import reads it). Devices are matched by MAC address, however it is written; an inventory
// row whose MAC does not parse, or that repeats the MAC of an earlier row, is named as unusable and
// takes no part: no device is ever guessed from its other fields. Every device of the scan is then
// unchanged, new (not in the inventory) or changed (the fields that differ, each with the
// inventory's and the scan's value), and every inventory device that the scan lacks is missing,
// with the record the inventory last knew.
//
// Values compare as the device table shows them, white space around them aside: addresses,
// firmware and module id as exact text (letter case included), DHCP by what it reads as ("1" on,
// "0" off, anything else not available). A field the file has no column for is not compared.

#include "model/Device.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

enum class InventoryFormat { Csv, Json };

// A row of the file that takes no part, with the reason.
struct InventoryProblem {
    int line = 0; // CSV: the line the record starts on; JSON: the device's place in the list (from 1)
    QString text; // one line for the user: "Line 4: \"02:51\" is not a MAC address."

    friend bool operator==(const InventoryProblem &, const InventoryProblem &) = default;
};

struct Inventory {
    InventoryFormat format = InventoryFormat::Csv;
    QList<Device_t> devices; // the usable rows, in file order
    QList<int> lines; // where each of them was read, as InventoryProblem::line
    QList<InventoryProblem> unusable; // in file order
    QList<DeviceField> comparedFields; // of inventoryFields, those the file carries
    QDateTime scanTime; // of the export; invalid when the file has none
    QString error; // the file could not be read at all: everything else is empty

    bool isValid() const { return error.isEmpty(); }
};

// The fields whose difference makes a device "changed", in the order differences are listed.
inline constexpr DeviceField inventoryFields[] = {
    DeviceField::Ip,   DeviceField::Netmask,  DeviceField::Gateway,
    DeviceField::Dhcp, DeviceField::Firmware, DeviceField::ModuleId,
};

// A file larger than this is not read: the export of the largest scan is far smaller.
inline constexpr qint64 maxInventoryBytes = 64 * 1024 * 1024;

Inventory inventoryFromCsv(const QByteArray &csv);
Inventory inventoryFromJson(const QByteArray &json);
// The file at `path`: JSON when its name ends in ".json" or, without a known suffix, when its text
// begins with "{"; CSV otherwise.
Inventory readInventoryFile(const QString &path);

enum class InventoryStatus { Unchanged, New, Changed, Missing };

struct FieldChange {
    DeviceField field = DeviceField::Ip;
    QString expected; // the inventory's value, without blanks around it
    QString found; // the scan's value, the same way

    friend bool operator==(const FieldChange &, const FieldChange &) = default;
};

struct InventoryMatch {
    InventoryStatus status = InventoryStatus::New;
    int scanIndex = -1; // in the scan; -1 for a missing device
    int inventoryIndex = -1; // in Inventory::devices; -1 for a new device
    QList<FieldChange> changes; // for a changed device, in the order of inventoryFields

    // The change of `field`, or null.
    const FieldChange *change(DeviceField field) const;

    friend bool operator==(const InventoryMatch &, const InventoryMatch &) = default;
};

struct InventoryComparison {
    QList<InventoryMatch> scanned; // one per device of the scan, in scan order
    QList<InventoryMatch> missing; // one per inventory device the scan lacks, in inventory order

    // No device new, changed or missing.
    bool matches() const;
};

InventoryComparison compareWithInventory(const Inventory &inventory, const QList<Device_t> &scan);
