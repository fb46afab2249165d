// An inventory file the user chose, read as CSV and as JSON and set against a small scan.

#include "model/Inventory.h"
#include "netconfig/CsvRows.h"

#include <QByteArray>
#include <QSet>

#include <cstdint>

namespace {

// Both readers' results pass through here, so the CSV and the JSON path are held to the same
// rules. A broken rule ends in __builtin_trap, which the fuzzer records as a crash with its input.
void check(const Inventory &inventory, const QList<Device_t> &scan)
{
    // The two lists run in parallel, one line number per device.
    if (inventory.devices.size() != inventory.lines.size())
        __builtin_trap();
    // An invalid inventory must come back empty, with neither devices nor unusable rows, so that a
    // caller cannot use half a file.
    if (!inventory.isValid() && (!inventory.devices.isEmpty() || !inventory.unusable.isEmpty()))
        __builtin_trap();
    // Every usable row has a MAC of its own.
    QSet<QString> macs;
    for (const Device_t &device : inventory.devices) {
        const QString mac = normalizedMac(device.mac);
        if (mac.isEmpty() || macs.contains(mac))
            __builtin_trap();
        macs.insert(mac);
    }
    const InventoryComparison comparison = compareWithInventory(inventory, scan);
    if (comparison.scanned.size() != scan.size())
        __builtin_trap();
    // Each inventory device is either matched or missing, never both.
    QSet<int> matched;
    for (const InventoryMatch &match : comparison.scanned) {
        // A negative index and the status New must go together: one without the other traps.
        if ((match.inventoryIndex < 0) != (match.status == InventoryStatus::New))
            __builtin_trap();
        if ((match.status == InventoryStatus::Changed) == match.changes.isEmpty())
            __builtin_trap();
        // A set, because two scanned devices may match the same inventory entry and it must count
        // once.
        if (match.inventoryIndex >= 0)
            matched.insert(match.inventoryIndex);
    }
    for (const InventoryMatch &match : comparison.missing) {
        if (match.inventoryIndex < 0 || match.inventoryIndex >= inventory.devices.size()
            || matched.contains(match.inventoryIndex))
            __builtin_trap();
    }
    // With three inventory devices and both spellings of the scan's MAC matching the first,
    // matched holds 1 and missing must hold 2.
    if (matched.size() + comparison.missing.size() != inventory.devices.size())
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    // Built on the first run and reused, since check only reads it.
    static const QList<Device_t> scan = [] {
        Device_t first;
        first.mac = QStringLiteral("02:51:0A:00:00:05");
        first.ip = QStringLiteral("10.0.0.5");
        first.dhcp = QStringLiteral("1");
        Device_t twin = first; // the same MAC spelt otherwise
        twin.mac = QStringLiteral("02-51-0a-00-00-05");
        Device_t bridge;
        bridge.mac = QStringLiteral("02:51:0A:00:00:09");
        bridge.code = QStringLiteral("4100");
        return QList<Device_t> {first, twin, bridge};
    }();
    check(inventoryFromCsv(bytes), scan);
    check(inventoryFromJson(bytes), scan);
    return 0;
}
