// CSV files the user loads into the multi-device network dialog, or reads back as a device table.

#include "model/Csv.h"
#include "model/DeviceExport.h"
#include "netconfig/CsvRows.h"

#include <QByteArray>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const CsvTable table = parseCsv(bytes);
    if (table.records.size() != table.lines.size())
        __builtin_trap();
    if (table.error.isEmpty() == (table.errorLine != 0))
        __builtin_trap();

    static const QList<Device_t> scan = [] {
        Device_t device;
        device.mac = QStringLiteral("02:51:0A:00:00:05");
        device.group = QStringLiteral("FPS");
        return QList<Device_t> {device};
    }();
    const CsvRowsImport rows = networkRowsFromCsv(bytes, scan);
    for (const QStringList &row : rows.rows) {
        if (row.size() != 6 || row.at(2) != scan.front().mac)
            __builtin_trap();
    }
    // A table written from what was read reads back the same.
    const DeviceImport devices = devicesFromCsv(bytes);
    if (devices.error.isEmpty()) {
        const DeviceImport again = devicesFromCsv(devicesToCsv(devices.devices, devices.scanTime));
        if (!again.error.isEmpty() || again.devices.size() != devices.devices.size())
            __builtin_trap();
    }
    return 0;
}
