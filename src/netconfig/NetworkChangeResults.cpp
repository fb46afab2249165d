#include "netconfig/NetworkChangeResults.h"

#include "netconfig/CsvRows.h"

#include <QCoreApplication>
#include <QSet>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("NetworkConfiguration", text);
}

} // namespace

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

QString bulkDetailOf(const ChangeResult &result)
{
    switch (result.outcome) {
    case ChangeOutcome::Applied:
        return result.detail;
    case ChangeOutcome::Different:
        return tr("it answers with %1; the next scan looks again").arg(result.detail);
    case ChangeOutcome::Missing:
        break;
    }
    return tr("it %1; the next scan looks again").arg(result.detail);
}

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

QList<ChangeResult> NetworkChangeResults::confirm(const QList<Device_t> &devices)
{
    const QList<ChangeResult> results = confirmChanges(m_pending, devices);
    QList<ExpectedChange> still;
    for (const ChangeResult &result : results) {
        m_model.setOutcome(result.change.mac, bulkOutcomeOf(result), bulkDetailOf(result));
        if (result.outcome != ChangeOutcome::Applied)
            still.append(result.change);
    }
    m_pending = still;
    return results;
}
