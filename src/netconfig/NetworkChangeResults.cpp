/*
 * Follows a multi-device change from the moment it was sent until scans confirm it.
 * expectedRowChanges() works out which devices a scan still has to confirm, and rowResults() needs
 * that list to build the table's first state. start() takes both; each confirm() then compares the
 * pending changes with a scan, updates the table and keeps what is not yet applied. Devices are
 * matched by normalized MAC throughout.
 */
#include "netconfig/NetworkChangeResults.h"

#include "model/VisibleText.h"
#include "netconfig/ChangeNetworkConfiguration.h"
#include "netconfig/ConfigurationReport.h"
#include "netconfig/CsvRows.h"

#include <QHostAddress>

#include <QCoreApplication>
#include <QSet>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("NetworkConfiguration", text);
}

} // namespace

// Whether the device's record before the change already shows what it was sent: then the rescan
// has nothing to confirm.
bool changesSomething(const ExpectedChange &change, const Device_t &before)
{
    // Uses the same comparison as the later confirmation, so the two cannot disagree on what
    // counts as applied. constFirst() relies on getting a result for the one change passed in.
    return confirmChanges({change}, {before}).constFirst().outcome != ChangeOutcome::Applied;
}

// The address a text of the configuration gives, as a scan would show it; the text itself when it
// is no address (nothing is sent for it then).
QString sentAddress(const QString &text)
{
    const std::optional<std::uint32_t> value = ipv4FromText(text);
    return value ? QHostAddress(*value).toString() : text.trimmed();
}

QList<ExpectedChange> expectedRowChanges(const QList<QStringList> &rows, const QList<ConfigurationOutcome> &outcomes,
                                         const QList<Device_t> &scan)
{
    QList<ExpectedChange> expected;
    // Built once for the whole list, so each row costs a hash lookup instead of a walk through the
    // scan.
    const DeviceMacIndex macs(scan);
    for (qsizetype i = 0; i < qMin(rows.size(), outcomes.size()); ++i) {
        const QStringList &row = rows.at(i);
        if (!outcomes.at(i).reached() || row.size() < 6)
            continue;
        const int index = macs.indexOf(row.at(2));
        Device_t device;
        if (index >= 0) {
            device = scan.at(index);
        } else {
            device.group = row.at(0);
            device.serialNumber = row.at(1);
            device.mac = row.at(2);
        }
        const ExpectedChange change
            = expectedChangeFor(device, sentAddress(row.at(3)), sentAddress(row.at(4)), sentAddress(row.at(5)), false);
        // A device missing from the scan has no earlier settings to compare, so its change is
        // always expected. A known device that already has the settings is left out, which
        // rowResults() later reads as "unchanged".
        if (index < 0 || changesSomething(change, device))
            expected.append(change);
    }
    return expected;
}

// Gives one result per row, in row order, including rows that were not sent. The reasons are read
// by row index, so that list must have an entry for each row, empty where the row was sent.
QList<BulkResult> rowResults(const QList<QStringList> &rows, const QList<ConfigurationOutcome> &outcomes,
                             const QList<ExpectedChange> &expected, const QList<Device_t> &scan)
{
    QSet<QString> confirming;
    for (const ExpectedChange &change : expected)
        confirming.insert(normalizedMac(change.mac));
    const DeviceMacIndex macs(scan);
    const QStringList reasons = rowsNotSentReasons(rows, outcomes);
    QList<BulkResult> results;
    results.reserve(rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // Texts are read with value(), which gives an empty string past the end, so a short row
        // still gets its line in the table.
        const QStringList &row = rows.at(i);
        const int index = macs.indexOf(row.value(2));
        BulkResult result {visibleText(QStringList(row.mid(0, 2)).join(QLatin1Char(' ')).trimmed()),
                           visibleText(row.value(2)),
                           index < 0 ? QString() : visibleText(scan.at(index).ip),
                           visibleText(sentAddress(row.value(3))),
                           BulkOutcome::Sent,
                           {}};
        // This test must come first: a row that was not sent is not among the expected changes
        // either and would otherwise be shown as unchanged.
        if (!reasons.at(i).isEmpty()) {
            result.outcome = BulkOutcome::NotSent;
            result.detail = reasons.at(i);
        } else if (!confirming.contains(normalizedMac(row.value(2)))) {
            result.outcome = BulkOutcome::TookEffect;
            result.detail = tr("unchanged: it already has these settings");
        }
        results.append(result);
    }
    return results;
}

// A device that did not answer is Pending rather than failed, since it may still turn up in a
// later scan.
BulkOutcome bulkOutcomeOf(const ChangeResult &result)
{
    switch (result.outcome) {
    case ChangeOutcome::Applied:
        return BulkOutcome::TookEffect;
    case ChangeOutcome::Different:
        return BulkOutcome::NotTaken;
    case ChangeOutcome::Missing:
        break;
    }
    return BulkOutcome::Pending;
}

// The detail of a change not applied is worded to follow "it", so the text reads as a sentence.
QString bulkDetailOf(const ChangeResult &result, bool laterScans)
{
    const QString again = laterScans ? tr("; the next scan looks again") : QString();
    switch (result.outcome) {
    case ChangeOutcome::Applied:
        return result.detail;
    case ChangeOutcome::Different:
        return tr("it answers with %1").arg(result.detail) + again;
    case ChangeOutcome::Missing:
        break;
    }
    return tr("it %1").arg(result.detail) + again;
}

// A new change replaces the pending one for the same device, whose old settings are no longer
// wanted. With A and B pending and B and C expected, the list becomes A, new B, C. Past maxPending
// the entries at the front go first.
void NetworkChangeResults::start(QList<BulkResult> results, const QList<ExpectedChange> &expected)
{
    QSet<QString> changed;
    for (const ExpectedChange &change : expected)
        changed.insert(normalizedMac(change.mac));
    QList<ExpectedChange> kept;
    for (const ExpectedChange &change : std::as_const(m_pending)) {
        if (!changed.contains(normalizedMac(change.mac)))
            kept.append(change);
    }
    m_pending = kept + expected;
    if (m_pending.size() > maxPending)
        m_pending = m_pending.mid(m_pending.size() - maxPending);
    m_model.setResults(std::move(results));
}

// Both Different and Missing stay pending, so the next call looks at them again. The results cover
// everything that was pending, also from earlier changes; laterScans alters only the wording.
QList<ChangeResult> NetworkChangeResults::confirm(const QList<Device_t> &devices, bool laterScans)
{
    QList<ChangeResult> results = confirmChanges(m_pending, devices);
    QList<ExpectedChange> still;
    for (const ChangeResult &result : std::as_const(results)) {
        m_model.setOutcome(result.change.mac, bulkOutcomeOf(result), bulkDetailOf(result, laterScans));
        if (result.outcome != ChangeOutcome::Applied)
            still.append(result.change);
    }
    m_pending = still;
    return results;
}
