#pragma once

// The outcomes of the last network change of many devices (or of one), device by device, and the
// changes sent that no scan has confirmed yet. A change that the scan after it does not confirm
// (the device did not answer, or still answers with its old settings) stays pending: every later
// scan looks at it again until it takes effect or a newer change to that device replaces it. The
// window and the command line keep their results here.

#include "model/BulkResults.h"
#include "model/Device.h"
#include "netconfig/ChangeConfirmation.h"
#include "netconfig/ChangeNetworkConfiguration.h"

#include <QList>
#include <QString>
#include <QStringList>

class NetworkChangeResults
{
public:
    // At most this many changes wait for a confirmation; the oldest go first.
    static constexpr int maxPending = 4096;

    // A new operation: `results` are its rows (sent or not), `expected` what its scan is to
    // confirm. Pending changes of devices it changes again are replaced.
    void start(QList<BulkResult> results, const QList<ExpectedChange> &expected);

    // The scan that ended with `devices`: the results of every pending change. Those that took
    // effect leave the pending list; the rows of the last operation show each outcome.
    // `laterScans` false: no scan follows this one (the command line), and the details say nothing of one.
    QList<ChangeResult> confirm(const QList<Device_t> &devices, bool laterScans = true);

    BulkResultsModel &model() { return m_model; }
    const BulkResultsModel &model() const { return m_model; }
    const QList<ExpectedChange> &pending() const { return m_pending; }

private:
    BulkResultsModel m_model;
    QList<ExpectedChange> m_pending;
};

// Whether the device's record before the change already shows what it was sent: then a rescan
// has nothing to confirm.
bool changesSomething(const ExpectedChange &change, const Device_t &before);
// The address a text of the configuration gives, as a scan would show it; the text itself when it
// is no address (nothing is sent for it then).
QString sentAddress(const QString &text);

// The changes the scan after sending rows of the multi-device dialog is to confirm: every row
// that reached its device and changes something of the record in `scan`; a row whose device is
// not in `scan` is known by its texts.
QList<ExpectedChange> expectedRowChanges(const QList<QStringList> &rows, const QList<ConfigurationOutcome> &outcomes,
                                         const QList<Device_t> &scan);
// The results rows for the rows sent: not sent and why, sent (to be confirmed: those in
// `expected`), or unchanged.
QList<BulkResult> rowResults(const QList<QStringList> &rows, const QList<ConfigurationOutcome> &outcomes,
                             const QList<ExpectedChange> &expected, const QList<Device_t> &scan);

// The row outcome for a confirmation result.
BulkOutcome bulkOutcomeOf(const ChangeResult &result);
// Its detail: what differs, or what the user should do.
QString bulkDetailOf(const ChangeResult &result, bool laterScans = true);
