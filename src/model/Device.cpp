/*
 * Gives access to a record's texts by number and holds the tables that name fields, families and
 * brands. `field` and `setField` pick the member through one array of member pointers after a
 * range check, so callers can loop over the fields without naming them. Arrays and enumerations
 * are tied by position alone: a new or moved enumerator needs the same change in each table it
 * keys.
 */
#include "model/Device.h"

namespace {

// Too few entries would still compile and leave null member pointers at the end, which
// `validField` does not catch.
QString Device_t::*const fieldMembers[deviceFieldCount] = {
    &Device_t::code,  &Device_t::moduleId,     &Device_t::group,    &Device_t::description,
    &Device_t::brand, &Device_t::serialNumber, &Device_t::firmware, &Device_t::mac,
    &Device_t::ip,    &Device_t::netmask,      &Device_t::gateway,  &Device_t::dhcp,
};

bool validField(DeviceField which)
{
    const int n = static_cast<int>(which);
    return n >= 0 && n < deviceFieldCount;
}

} // namespace

QString Device_t::field(DeviceField which) const
{
    return validField(which) ? this->*fieldMembers[static_cast<int>(which)] : QString();
}

void Device_t::setField(DeviceField which, const QString &value)
{
    if (validField(which))
        this->*fieldMembers[static_cast<int>(which)] = value;
}

DhcpState Device_t::dhcpState() const
{
    if (dhcp == QLatin1String("1"))
        return DhcpState::On;
    if (dhcp == QLatin1String("0"))
        return DhcpState::Off;
    return DhcpState::NotAvailable;
}

const TextTable<DeviceFamily, 4> familyNames({
    QStringLiteral("Power Supply Systems"),
    QStringLiteral("Beamline"),
    QStringLiteral("Current Transducers"),
    QStringLiteral("Quarnix Tools"),
});

// These texts are also the column names and JSON keys of an export, so after a change here, files
// written earlier no longer fill that field.
const TextTable<DeviceField, deviceFieldCount> fieldKeys({
    QStringLiteral("CODE"),
    QStringLiteral("ID"),
    QStringLiteral("FAMILY"),
    QStringLiteral("DEVICE"),
    QStringLiteral("BRAND"),
    QStringLiteral("SN"),
    QStringLiteral("FW"),
    QStringLiteral("MAC"),
    QStringLiteral("IP"),
    QStringLiteral("NETMASK"),
    QStringLiteral("GATEWAY"),
    QStringLiteral("DHCP"),
});

const TextTable<DeviceField, deviceFieldCount> fieldLabels({
    QStringLiteral("---"),
    QStringLiteral("Module ID:"),
    QStringLiteral("Group:"),
    QStringLiteral("Device Description:"),
    QStringLiteral("Brand:"),
    QStringLiteral("Serial Number:"),
    QStringLiteral("Firmware Version:"),
    QStringLiteral("MAC Address:"),
    QStringLiteral("IP Address:"),
    QStringLiteral("SubnetMask:"),
    QStringLiteral("Gateway:"),
    QStringLiteral("DHCP:"),
});

const TextTable<DeviceBrand, 5> brandNames({
    QString(),
    QStringLiteral("BELLWARD"),
    QStringLiteral("DORVEN"),
    QStringLiteral("FASKORE"),
    QStringLiteral("HOLMGRAVEN"),
});

// Lines up with `brandNames`; entry 0, no brand, is the plain picture.
const TextTable<DeviceBrand, 5> brandIconSuffixes({
    QStringLiteral(".png"),
    QStringLiteral("_bw.png"),
    QStringLiteral("_dv.png"),
    QStringLiteral("_fk.png"),
    QStringLiteral("_hg.png"),
});

// A text with no letter or digit gives an empty key, which identifies no device.
QString macKey(const QString &mac)
{
    QString key;
    key.reserve(mac.size());
    for (const QChar c : mac) {
        if (c.isLetterOrNumber())
            key += c.toUpper();
    }
    return key;
}
