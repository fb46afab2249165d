#pragma once

// Which devices a firmware update takes and with which files, shared by the firmware page and the
// command line: the image a device's procedure expects and the file filter that offers it, which
// devices may be selected together (one code at a time, a serial-bridge device alone, never a
// current transducer), and how the worker's progress values move the progress figure.

#include <QString>

#include <optional>

// The kind of image a device's update procedure takes.
enum class FirmwareImage {
    PowerSupply, // raw image for the update port (*.updt)
    Flash, // S-record lines for the sector flash (*.flash)
    DspHex, // HEX file for a DSP behind a serial bridge (*.hex)
    None, // no update procedure for this device
};

FirmwareImage firmwareImageFor(const QString &code);
// A manual address always gets the power-supply upload, whatever answers there.
inline constexpr FirmwareImage manualAddressImage = FirmwareImage::PowerSupply;

// The file suffix of an image kind without its dot ("updt"); empty for None.
QString firmwareSuffix(FirmwareImage image);
// The open-file dialog's filter for the device of `code`.
QString firmwareFileFilter(const QString &code);
// Whether the name of `path` ends in the suffix of `image` (letter case ignored); never for None.
bool firmwareFileFits(FirmwareImage image, const QString &path);

// The enabled state of a device's selection box once the selection has changed. `leading` is the
// code of the first selected device in table order, none when nothing is selected; `checked` the
// state of this device's box. Nothing: the box keeps its present state.
std::optional<bool> selectionBoxEnabled(const std::optional<QString> &leading, const QString &code, bool checked);
// Whether the box of a device (selected or not, `checked`) can be used in a selection led by
// `leading`: the rule above, where it leaves a box as it is the box was usable before the first
// selection, unless a current transducer's.
bool canJoinSelection(const std::optional<QString> &leading, const QString &code, bool checked = false);

// The progress figure (0 to 100) after the worker reported `value` at `current`: some values are
// positions, any other value is a step added modulo 101.
int nextFirmwareProgress(int current, int value);
