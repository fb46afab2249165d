#pragma once

// Every outcome of an operation on many devices, one row per device: who it is (its name and MAC),
// its address before and after, what became of it and the details (why it was not sent, what it
// answers with instead, the error line). The network configuration fills it from the page, the
// multi-device dialog and its CSV import; nothing in it is particular to network settings, so
// that a firmware queue can report through it as well. The model is sortable through a proxy (the
// address columns sort by number), copyable as tab-separated text and exportable as CSV.

#include <QAbstractTableModel>
#include <QByteArray>
#include <QList>
#include <QString>

enum class BulkOutcome {
    NotSent, // refused before sending; the detail says why
    Sent, // sent, not yet confirmed
    Pending, // no answer yet to confirm it: the next scan looks again
    TookEffect, // a scan confirms it
    NotTaken, // the device answers, with other settings (the detail)
    Updated, // a firmware update ended well
    Failed, // the detail holds the error line
};

struct BulkResult {
    QString device;
    QString mac;
    QString oldAddress;
    QString newAddress;
    BulkOutcome outcome = BulkOutcome::Sent;
    QString detail;

    friend bool operator==(const BulkResult &, const BulkResult &) = default;
};

// "not sent", "sent", "pending", "took effect", "not taken", "updated", "failed".
QString bulkOutcomeText(BulkOutcome outcome);
// Whether the outcome is one the user wanted.
bool bulkOutcomeGood(BulkOutcome outcome);

// The header and one record per result.
QByteArray bulkResultsCsv(const QList<BulkResult> &results);
// The same as lines of tab-separated fields, for the clipboard.
QString bulkResultsText(const QList<BulkResult> &results);

class BulkResultsModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { Device = 0, Mac, OldAddress, NewAddress, Outcome, Detail, ColumnCount };
    // The role a proxy sorts by: addresses as numbers, the rest as shown.
    static constexpr int sortRole = Qt::UserRole + 1;

    explicit BulkResultsModel(QObject *parent = nullptr);

    void setResults(QList<BulkResult> results);
    const QList<BulkResult> &results() const { return m_results; }
    // Changes the outcome of the row of `mac` (written any way); false when there is none.
    bool setOutcome(const QString &mac, BulkOutcome outcome, const QString &detail);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QList<BulkResult> m_results;
};
