#pragma once

// Whether a network configuration took effect. The messages have no acknowledgement: only the
// scan that follows tells. Each change names the device by MAC and the settings it was sent; the
// rescan's record for that MAC either shows them, shows something else, or is missing.

#include "model/Device.h"

#include <QList>
#include <QString>

#include <optional>

struct ExpectedChange {
    QString mac;
    QString label; // how the user knows the device (module id, serial number)
    QString ip;
    // Only what the device reports back can be confirmed: leave empty / unset what it does not
    // (a bridge reports neither mask nor gateway).
    QString netmask;
    QString gateway;
    std::optional<bool> dhcp;
    // A device that takes the change only after a restart (the tools module).
    bool needsReboot = false;

    friend bool operator==(const ExpectedChange &, const ExpectedChange &) = default;
};

enum class ChangeOutcome {
    Applied, // the rescan shows the device with the settings sent
    Different, // the device answered, with other settings
    Missing, // no answer from that MAC in the rescan
};

struct ChangeResult {
    ExpectedChange change;
    ChangeOutcome outcome = ChangeOutcome::Missing;
    QString detail; // what differs, or what the user should do
};

// The expected change for a device that was sent `ip`, `netmask`, `gateway` and `dhcp`, with the
// fields its type reports back (the bridges and the bipolar supplies report only their IP).
ExpectedChange expectedChangeFor(const Device_t &device, const QString &ip, const QString &netmask,
                                 const QString &gateway, bool dhcp);

QList<ChangeResult> confirmChanges(const QList<ExpectedChange> &changes, const QList<Device_t> &rescan);

// One line per device, "took effect" first, for a message box or a terminal.
QString changeSummary(const QList<ChangeResult> &results);
