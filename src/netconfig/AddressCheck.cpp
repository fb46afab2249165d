#include "netconfig/AddressCheck.h"

#include "model/DuplicateAddresses.h"
#include "model/VisibleText.h"
#include "netconfig/CsvRows.h"
#include "netconfig/NetworkChangeResults.h"

#include <QCoreApplication>
#include <QHostAddress>

#include <bit>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("NetworkConfiguration", text);
}

QString dotted(std::uint32_t value)
{
    return QHostAddress(value).toString();
}

int prefixLength(std::uint32_t mask)
{
    return std::popcount(mask);
}

QString subnetText(std::uint32_t ip, std::uint32_t mask)
{
    return QStringLiteral("%1/%2").arg(dotted(ip & mask)).arg(prefixLength(mask));
}

// A mask read from an interface entry or a device's answer: nothing when it is none.
std::optional<std::uint32_t> usableMask(const QString &text)
{
    const std::optional<std::uint32_t> mask = ipv4FromText(text);
    if (!mask || *mask == 0 || !contiguousMask(*mask))
        return std::nullopt;
    return mask;
}

AddressCheck refused(AddressRule rule, AddressField field, const QString &text)
{
    AddressCheck check;
    check.refusal = rule;
    check.field = field;
    check.refusalText = text;
    return check;
}

} // namespace

bool contiguousMask(std::uint32_t mask)
{
    const std::uint32_t inverted = ~mask;
    return (inverted & (inverted + 1)) == 0;
}

AddressCheck checkNewAddress(const NewAddress &address, const QList<interfaces_t> &host, const Device_t *current)
{
    if (address.dhcp)
        return {};
    const std::uint32_t ip = address.ip;
    const std::uint32_t mask = address.mask;
    const bool ipChanges = !current || ipv4FromText(current->ip) != ip;
    const bool maskChanges = !current || ipv4FromText(current->netmask) != mask;
    const bool gatewayChanges = address.checkGateway && (!current || ipv4FromText(current->gateway) != address.gateway);
    if (!ipChanges && !maskChanges && !gatewayChanges)
        return {};

    if (!contiguousMask(mask)) {
        return refused(AddressRule::MaskWithHoles, AddressField::Netmask,
                       tr("the subnet mask %1 has holes: its ones must come first, as in 255.255.0.0 or "
                          "255.255.255.0")
                           .arg(dotted(mask)));
    }
    // A /31 has no network or broadcast address: both of its two addresses are hosts.
    if (prefixLength(mask) < 31) {
        if ((ip & ~mask) == 0)
            return refused(AddressRule::NetworkAddress, AddressField::Ip,
                           tr("%1 is the network address of the subnet %2, which no device can take")
                               .arg(dotted(ip), subnetText(ip, mask)));
        if ((ip & ~mask) == ~mask)
            return refused(AddressRule::BroadcastAddress, AddressField::Ip,
                           tr("%1 is the broadcast address of the subnet %2, which no device can take")
                               .arg(dotted(ip), subnetText(ip, mask)));
    }
    if (address.checkGateway && (address.gateway & mask) != (ip & mask))
        return refused(AddressRule::GatewayOutside, AddressField::Gateway,
                       tr("the gateway %1 lies outside the new subnet %2, so the device could never reach it")
                           .arg(dotted(address.gateway), subnetText(ip, mask)));
    for (const interfaces_t &entry : host) {
        if (ipv4FromText(entry.ipAddress) == ip)
            return refused(AddressRule::WorkstationAddress, AddressField::Ip,
                           tr("%1 is an address of this workstation (interface %2)").arg(dotted(ip), entry.name));
    }

    AddressCheck check;
    if (!ipChanges)
        return check;
    bool anyChosen = false;
    for (const interfaces_t &entry : host) {
        if (!entry.selected)
            continue;
        const std::optional<std::uint32_t> local = ipv4FromText(entry.ipAddress);
        const std::optional<std::uint32_t> localMask = usableMask(entry.mask);
        if (!local || !localMask)
            continue;
        anyChosen = true;
        if ((*local & *localMask) == (ip & *localMask))
            return check;
    }
    // Without a chosen interface nothing reaches the device now either; the sender says so.
    if (!anyChosen)
        return check;
    check.unreachable = true;
    check.question = tr("%1 lies outside the subnet of every chosen network interface (%2): this workstation "
                        "cannot reach the device at its new address")
                         .arg(dotted(ip), chosenInterfacesText(host));
    return check;
}

NewAddress newAddressFor(const Device_t &device, const ConfigurationRequest &request)
{
    NewAddress address {request.ip, request.mask, request.gateway, request.dhcp, true};
    if (configureProfile(device.code) == ConfigureProfile::IpOnly) {
        // These keep their own mask when they take an address; the fixed one stands in for a
        // mask they do not report.
        address.checkGateway = false;
        address.mask = usableMask(device.netmask).value_or(request.mask);
    }
    return address;
}

NewAddress newAddressForRow(const QStringList &row, const Device_t *device)
{
    NewAddress address {ipv4Number(row.value(3)), ipv4Number(row.value(4)), ipv4Number(row.value(5)), false, true};
    if (device && configureProfile(device->code) == ConfigureProfile::IpOnly) {
        address.checkGateway = false;
        address.mask = usableMask(device->netmask).value_or(address.mask);
    }
    return address;
}

RowFault rowFault(const QStringList &row, const Device_t *device, const QList<interfaces_t> &host)
{
    constexpr int ipColumn = 3;
    if (row.size() < 6)
        return {};
    const ConfigurationFault faults[]
        = {ConfigurationFault::Ip, ConfigurationFault::Netmask, ConfigurationFault::Gateway};
    for (int i = 0; i < 3; ++i) {
        const QString &text = row.at(ipColumn + i);
        const std::uint32_t value = ipv4Number(text);
        if (value == 0 || value == 0xFFFFFFFFu)
            return {ipColumn + i, configurationFaultReason(faults[i], text)};
    }
    const AddressCheck check = checkNewAddress(newAddressForRow(row, device), host, device);
    if (!check.refused())
        return {};
    const int offset = check.field == AddressField::Ip ? 0 : check.field == AddressField::Netmask ? 1 : 2;
    return {ipColumn + offset, check.refusalText};
}

QString chosenInterfacesText(const QList<interfaces_t> &host)
{
    QStringList parts;
    for (const interfaces_t &entry : host) {
        if (!entry.selected)
            continue;
        const std::optional<std::uint32_t> mask = usableMask(entry.mask);
        parts.append(mask ? QStringLiteral("%1 %2/%3").arg(entry.name, entry.ipAddress).arg(prefixLength(*mask))
                          : QStringLiteral("%1 %2").arg(entry.name, entry.ipAddress));
    }
    return parts.join(QLatin1String(", "));
}

QList<RowAddressConflict> rowAddressConflicts(const QList<QStringList> &rows, const QList<Device_t> &scan)
{
    QList<AddressMove> moves;
    QList<int> rowOfMove;
    const DeviceMacIndex macs(scan);
    for (qsizetype r = 0; r < rows.size(); ++r) {
        const QStringList &row = rows.at(r);
        const int index = row.size() < 6 ? -1 : macs.indexOf(row.at(2));
        if (index < 0 || !ipv4FromText(row.at(3)))
            continue;
        moves.append({index, sentAddress(row.at(3))});
        rowOfMove.append(int(r));
    }
    QList<RowAddressConflict> conflicts = addressMoveConflicts(moves, scan);
    for (RowAddressConflict &conflict : conflicts)
        conflict.row = rowOfMove.at(conflict.row);
    return conflicts;
}

QList<RowAddressConflict> addressMoveConflicts(const QList<AddressMove> &moves, const QList<Device_t> &scan)
{
    QList<Device_t> after = scan;
    QList<int> changed; // moves that give their device another address
    for (qsizetype m = 0; m < moves.size(); ++m) {
        const AddressMove &move = moves.at(m);
        if (move.device < 0 || move.device >= scan.size())
            continue;
        after[move.device].ip = move.ip;
        if (move.ip != scan.at(move.device).ip)
            changed.append(int(m));
    }
    QList<RowAddressConflict> conflicts;
    const QHash<QString, QList<int>> byAddress = devicesByAddress(after);
    for (const int m : std::as_const(changed)) {
        const int index = moves.at(m).device;
        const QString &ip = after.at(index).ip;
        const QList<int> sharers = devicesUsingAddress(after, byAddress, ip, index);
        if (sharers.isEmpty())
            continue;
        const Device_t &d = scan.at(index);
        RowAddressConflict conflict;
        conflict.row = m;
        conflict.others = visibleText(duplicateAddressText(after, ip, sharers));
        conflict.line
            = tr("%1 %2 (MAC %3): %4")
                  .arg(visibleText(d.group), visibleText(d.serialNumber), visibleText(d.mac), conflict.others);
        conflicts.append(conflict);
    }
    return conflicts;
}
