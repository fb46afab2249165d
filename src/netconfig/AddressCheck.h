#pragma once

// Whether a new network configuration can work at all, and whether the device stays reachable
// from this workstation after it. Refused, because no device can ever work with it: a subnet
// mask with holes, the network or the broadcast address of the new subnet, a gateway outside the
// new subnet, an address of this workstation. Asked about first, because it may be meant: an
// address outside the subnet of every chosen interface, which this workstation cannot reach
// afterwards. The configure page, the multi-device dialog, its CSV import and the command line
// all check with this one function. With DHCP on the server chooses the address: nothing to check.

#include "model/Device.h"
#include "netconfig/ConfigurationRules.h"
#include "settings/InterfaceList.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

// The values a device is to take.
struct NewAddress {
    std::uint32_t ip = 0;
    std::uint32_t mask = 0;
    std::uint32_t gateway = 0;
    bool dhcp = false;
    // False for the devices that take only a new IP address (their gateway is not theirs to take,
    // and `mask` is the one they keep).
    bool checkGateway = true;
};

enum class AddressRule {
    None,
    MaskWithHoles,
    NetworkAddress,
    BroadcastAddress,
    GatewayOutside,
    WorkstationAddress,
};

// Which value a refusal is about.
enum class AddressField { Ip, Netmask, Gateway };

struct AddressCheck {
    AddressRule refusal = AddressRule::None;
    AddressField field = AddressField::Ip;
    // Why it can never work, as a clause for "Nothing was sent to X: ...".
    QString refusalText;
    // The device would be out of reach from here; `question` says why, as a clause.
    bool unreachable = false;
    QString question;

    bool refused() const { return refusal != AddressRule::None; }
};

// True when the ones of `mask` come first and the zeros after them.
bool contiguousMask(std::uint32_t mask);

// Checks `address` against the host's interfaces: every entry is an address of this workstation,
// the selected ones are those the messages go out on. `current`, when given, is the device as the
// last scan shows it: values it already has are not checked again (it answered with them), and it
// is asked about only when its address changes. Without a chosen interface nothing is asked.
AddressCheck checkNewAddress(const NewAddress &address, const QList<interfaces_t> &host,
                             const Device_t *current = nullptr);

// What `request` gives `device`, by the rules of its type.
NewAddress newAddressFor(const Device_t &device, const ConfigurationRequest &request);
// The same for a row of the multi-device dialog (group, serial number, MAC, IP, mask, gateway),
// sent with DHCP off; `device` is the scan's record of its MAC, or null.
NewAddress newAddressForRow(const QStringList &row, const Device_t *device);

// The first value of a row of the multi-device dialog that cannot be sent or can never work: its
// column (3 IP, 4 mask, 5 gateway) and why, as a clause; column -1 when the row may be sent. The
// MAC and the row's length are the sender's to refuse.
struct RowFault {
    int column = -1;
    QString reason;

    bool refused() const { return column >= 0; }
};
RowFault rowFault(const QStringList &row, const Device_t *device, const QList<interfaces_t> &host);

// "eth0 10.0.0.1/24, eth1 10.0.1.1/24": the chosen interfaces, for a message.
QString chosenInterfacesText(const QList<interfaces_t> &host);

// A row of the multi-device dialog (or of `config --from`) whose new address another device
// answers with once every row has taken effect: an address that another row gives away is free,
// one that two rows give is not.
struct RowAddressConflict {
    // The row's index among the rows given.
    int row = -1;
    // "FPS SN-11 (MAC ...): 10.0.0.12 is also the address of ...", for a list.
    QString line;
    // The second half alone: which devices the address is also theirs.
    QString others;
};
QList<RowAddressConflict> rowAddressConflicts(const QList<QStringList> &rows, const QList<Device_t> &scan);

// A device of a scan, by its index there, sent a new address.
struct AddressMove {
    int device = -1;
    QString ip;
};
// The same rule for moves (the undo of a change): `row` of each conflict is its move's index.
QList<RowAddressConflict> addressMoveConflicts(const QList<AddressMove> &moves, const QList<Device_t> &scan);
