#pragma once

// Rules of the device table that depend only on a record's texts: the columns, the picture of a
// row, the family item of the filter, whether a device has a web page and at which address, and
// how text from the network is shown in a cell.

#include "model/VisibleText.h"

#include <QString>
#include <QUrl>

#include <optional>

struct Device_t;

// Columns of the device table.
namespace DeviceColumn {
enum : int {
    Selection = 0, // the firmware selection check box, and an item that carries the device index
    Icon = 1,
    Group = 2,
    ModuleId = 3,
    Ip = 4,
    Firmware = 5,
    Count = 6,
};
} // namespace DeviceColumn

// Resource path of the device picture: the catalogue's picture, or for the OEM power supply its
// brand's variant; empty for a code the catalogue does not hold.
QString deviceIconPath(const QString &code, const QString &brand);

// The filter item a code belongs to: 0 power supplies (first digit 1 or 4), 1 beamline (2),
// 2 current transducers (3); a first digit of 5 to 9 gives 4 to 8, which is no item, and a code
// that does not start with a digit from 1 to 9 gives -1.
int filterFamilyIndex(const QString &code);

// Power supplies carry a web server, except those behind a serial bridge and the flash type.
bool hasWebPage(const QString &code);

// "http://<ip>/" when `ip` is an IPv4 address written as four decimal numbers from 0 to 255
// without leading zeros; nothing for any other text. The text comes from a network answer, so
// nothing tolerant (hex, octal, shortened forms, host names, extra characters) is accepted.
std::optional<QUrl> webInterfaceUrl(const QString &ip);

// The address of the device's web page: only a device that has one and whose address text gives
// a web address.
std::optional<QUrl> deviceWebPage(const Device_t &device);
