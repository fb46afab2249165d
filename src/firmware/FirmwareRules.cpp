/*
 * Turns a device code into the kind of image its update takes, and that kind into a file suffix, a
 * dialog filter and a name check. Separately, it decides which selection boxes stay usable beside
 * the first selected device and how a reported value moves the progress figure. The functions
 * share no state: each answer follows from the arguments and the catalogue's tests on the code.
 */
#include "firmware/FirmwareRules.h"

#include "model/Catalogue.h"

#include <QFileInfo>

FirmwareImage firmwareImageFor(const QString &code)
{
    // The flash-type power supply is checked first, as in the worker's dispatch.
    if (isSerialBridgeDevice(code))
        return FirmwareImage::DspHex;
    // Must precede the plain power-supply test, which such a code also passes and which would give
    // it the wrong image kind.
    if (isPowerSupply(code) && isFlashPowerSupply(code))
        return FirmwareImage::Flash;
    if (isPowerSupply(code))
        return FirmwareImage::PowerSupply;
    if (isBeamline(code))
        return FirmwareImage::Flash;
    return FirmwareImage::None;
}

QString firmwareSuffix(FirmwareImage image)
{
    switch (image) {
    case FirmwareImage::PowerSupply:
        return QStringLiteral("updt");
    case FirmwareImage::Flash:
        return QStringLiteral("flash");
    case FirmwareImage::DspHex:
        return QStringLiteral("hex");
    case FirmwareImage::None:
        break;
    }
    return QString();
}

QString firmwareFileFilter(const QString &code)
{
    const QString suffix = firmwareSuffix(firmwareImageFor(code));
    if (suffix.isEmpty())
        return QStringLiteral("All files (*.*)");
    return QStringLiteral("Firmware files (*.%1);;All files (*.*)").arg(suffix);
}

bool firmwareFileFits(FirmwareImage image, const QString &path)
{
    const QString suffix = firmwareSuffix(image);
    // Only the text after the last dot counts, so "a.flash.bak" does not fit. The empty test keeps
    // None from matching a name without a suffix.
    return !suffix.isEmpty() && QFileInfo(path).suffix().compare(suffix, Qt::CaseInsensitive) == 0;
}

std::optional<bool> selectionBoxEnabled(const std::optional<QString> &leading, const QString &code, bool checked)
{
    if (!leading)
        return !isCurrentTransducer(code);
    // A serial-bridge device is always updated alone.
    if (isSerialBridgeDevice(*leading))
        return checked ? std::nullopt : std::optional<bool>(false);
    if (code != *leading)
        return false;
    // The same code as the leading one changes nothing, so the box keeps its state.
    return std::nullopt;
}

bool canJoinSelection(const std::optional<QString> &leading, const QString &code, bool checked)
{
    return selectionBoxEnabled(leading, code, checked).value_or(!isCurrentTransducer(code));
}

int nextFirmwareProgress(int current, int value)
{
    if (value == 0 || value == 50 || value == 70 || value == 80 || value == 95 || value == 100)
        return value;
    // From 99 a step of 1 gives 100; from 100 it wraps to 0.
    return (current + value) % 101;
}
