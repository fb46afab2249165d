/*
 * Turns the settings sent to a device into an expectation, matches expectations with a later scan
 * by MAC, and words the results for the user. Fields left empty or unset by expectedChangeFor are
 * skipped by confirmChanges, so the first decides what the second can find different.
 * changeSummary builds its sentences around the detail fragments that confirmChanges writes, so
 * the wording of the two must be changed together.
 */
#include "netconfig/ChangeConfirmation.h"

#include "netconfig/ConfigurationRules.h"

#include <QCoreApplication>
#include <QHash>
#include <QStringList>

namespace {

// Free functions have no QObject::tr; the context given here is the one translations are looked up
// under.
QString tr(const char *text)
{
    return QCoreApplication::translate("ChangeConfirmation", text);
}

} // namespace

ExpectedChange expectedChangeFor(const Device_t &device, const QString &ip, const QString &netmask,
                                 const QString &gateway, bool dhcp)
{
    ExpectedChange change;
    change.mac = device.mac;
    change.label = device.moduleId.isEmpty() ? device.serialNumber : device.moduleId;
    const bool ipOnly = configureProfile(device.code) == ConfigureProfile::IpOnly;
    change.needsReboot = appliesAfterReboot(device.code);
    if (dhcp) {
        // The DHCP server chooses the address: only the switch can be checked.
        change.dhcp = true;
        return change;
    }
    change.ip = ip;
    if (!ipOnly) {
        change.netmask = netmask;
        change.gateway = gateway;
    }
    // The messages of these devices carry no DHCP word that they act on.
    if (!ipOnly && device.dhcpState() != DhcpState::NotAvailable)
        change.dhcp = false;
    return change;
}

QList<ChangeResult> confirmChanges(const QList<ExpectedChange> &changes, const QList<Device_t> &rescan)
{
    // The values point into `rescan`, which therefore must not change while the map is in use.
    QHash<QString, const Device_t *> byMac;
    for (const Device_t &device : rescan) {
        const QString key = macKey(device.mac);
        // Records without a usable key are left out, and of two records with the same key the
        // first one scanned counts.
        if (!key.isEmpty() && !byMac.contains(key))
            byMac.insert(key, &device);
    }

    QList<ChangeResult> results;
    for (const ExpectedChange &change : changes) {
        ChangeResult result;
        result.change = change;
        const Device_t *seen = byMac.value(macKey(change.mac));
        if (!seen) {
            result.outcome = ChangeOutcome::Missing;
            result.detail = tr("did not answer the scan after the change");
            results.append(result);
            continue;
        }
        QStringList differences;
        const auto compare = [&](const QString &what, const QString &wanted, const QString &got) {
            if (!wanted.isEmpty() && wanted != got)
                differences.append(tr("%1 %2 instead of %3").arg(what, got.isEmpty() ? tr("(none)") : got, wanted));
        };
        compare(tr("IP address"), change.ip, seen->ip);
        compare(tr("subnet mask"), change.netmask, seen->netmask);
        compare(tr("gateway"), change.gateway, seen->gateway);
        // An unset switch is skipped; a state that is neither On nor Off counts as a difference.
        if (change.dhcp && seen->dhcpState() != (*change.dhcp ? DhcpState::On : DhcpState::Off))
            differences.append(*change.dhcp ? tr("DHCP still off") : tr("DHCP still on"));
        result.outcome = differences.isEmpty() ? ChangeOutcome::Applied : ChangeOutcome::Different;
        result.detail = differences.join(QLatin1String(", "));
        // The detail is still empty here, as nothing differed; the address came from the server,
        // so the user learns it from the scan.
        if (result.outcome == ChangeOutcome::Applied && change.dhcp.value_or(false))
            result.detail = tr("DHCP on, address %1").arg(seen->ip);
        // Only Different gets this hint, because a missing device has already left the loop.
        if (result.outcome != ChangeOutcome::Applied && change.needsReboot)
            result.detail += tr(" (this device applies a new address only after a restart)");
        results.append(result);
    }
    return results;
}

QString changeSummary(const QList<ChangeResult> &results)
{
    QStringList applied;
    QStringList failed;
    for (const ChangeResult &result : results) {
        const QString who = result.change.label.isEmpty()
            ? result.change.mac
            : QStringLiteral("%1 (MAC %2)").arg(result.change.label, result.change.mac);
        switch (result.outcome) {
        case ChangeOutcome::Applied:
            // The two-argument arg() fills both places in one pass, so a "%2" inside a label stays
            // plain text.
            applied.append(result.detail.isEmpty() ? tr("%1: took effect").arg(who)
                                                   : tr("%1: took effect, %2").arg(who, result.detail));
            break;
        case ChangeOutcome::Different:
            failed.append(tr("%1: not applied, it answers with %2").arg(who, result.detail));
            break;
        case ChangeOutcome::Missing:
            failed.append(tr("%1: not confirmed, it %2").arg(who, result.detail));
            break;
        }
    }
    return (applied + failed).join(QLatin1Char('\n'));
}
