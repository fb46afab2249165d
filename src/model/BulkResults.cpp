/*
 * Turns per-device results into CSV bytes, clipboard text and the cells of a Qt table model. All
 * three take their columns from one helper whose order matches the header texts and the model's
 * Column enum, so a new column needs the same position in each of them. The model receives its
 * rows as a whole through setResults; setOutcome then changes one row in place, found by its MAC.
 */
#include "model/BulkResults.h"

#include "model/Csv.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QStringList>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("BulkResults", text);
}

// The macro only marks the texts for extraction. They are translated at each use, so the header
// follows the translator installed at that moment.
const char *const headers[BulkResultsModel::ColumnCount] = {
    QT_TRANSLATE_NOOP("BulkResults", "Device"),      QT_TRANSLATE_NOOP("BulkResults", "MAC Address"),
    QT_TRANSLATE_NOOP("BulkResults", "Old Address"), QT_TRANSLATE_NOOP("BulkResults", "New Address"),
    QT_TRANSLATE_NOOP("BulkResults", "Outcome"),     QT_TRANSLATE_NOOP("BulkResults", "Details"),
};

QStringList fields(const BulkResult &result)
{
    return {result.device, result.mac, result.oldAddress, result.newAddress, bulkOutcomeText(result.outcome),
            result.detail};
}

// Makes spellings comparable by dropping separators and upper-casing: "02:51-0a" becomes "02510A".
QString macDigits(const QString &mac)
{
    QString digits;
    for (const QChar c : mac) {
        if (c.isLetterOrNumber())
            digits.append(c.toUpper());
    }
    return digits;
}

// A field of the clipboard text: its tabs and line breaks would split it.
QString flattened(QString text)
{
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}

} // namespace

QString bulkOutcomeText(BulkOutcome outcome)
{
    switch (outcome) {
    case BulkOutcome::NotSent:
        return tr("not sent");
    case BulkOutcome::Sent:
        return tr("sent");
    case BulkOutcome::Pending:
        return tr("pending");
    case BulkOutcome::TookEffect:
        return tr("took effect");
    case BulkOutcome::NotTaken:
        return tr("not taken");
    case BulkOutcome::Updated:
        return tr("updated");
    case BulkOutcome::Failed:
        return tr("failed");
    }
    return QString();
}

bool bulkOutcomeGood(BulkOutcome outcome)
{
    return outcome == BulkOutcome::TookEffect || outcome == BulkOutcome::Updated;
}

QByteArray bulkResultsCsv(const QList<BulkResult> &results)
{
    QStringList header;
    for (const char *text : headers)
        header.append(QCoreApplication::translate("BulkResults", text));
    QByteArray csv = csvRecord(header);
    for (const BulkResult &result : results)
        csv += csvRecord(fields(result));
    return csv;
}

// Unlike the CSV, this has no header line and no line break after the last row; an empty list
// gives an empty text.
QString bulkResultsText(const QList<BulkResult> &results)
{
    QStringList lines;
    for (const BulkResult &result : results) {
        QStringList row = fields(result);
        for (QString &field : row)
            field = flattened(field);
        lines.append(row.join(QLatin1Char('\t')));
    }
    return lines.join(QLatin1Char('\n'));
}

BulkResultsModel::BulkResultsModel(QObject *parent) : QAbstractTableModel(parent)
{
}

void BulkResultsModel::setResults(QList<BulkResult> results)
{
    // Views and proxies drop their indexes on a reset, so the rows may only be replaced between
    // these two calls.
    beginResetModel();
    m_results = std::move(results);
    endResetModel();
}

bool BulkResultsModel::setOutcome(const QString &mac, BulkOutcome outcome, const QString &detail)
{
    const QString wanted = macDigits(mac);
    for (int row = 0; row < m_results.size(); ++row) {
        BulkResult &result = m_results[row];
        // The first matching row wins; a later row with the same MAC keeps its old outcome.
        if (macDigits(result.mac) != wanted)
            continue;
        result.outcome = outcome;
        result.detail = detail;
        // Outcome and Detail are neighbouring columns, so one range covers exactly the changed
        // cells. Without a role list the signal counts for every role, sortRole included.
        emit dataChanged(index(row, Outcome), index(row, Detail));
        return true;
    }
    return false;
}

int BulkResultsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_results.size());
}

int BulkResultsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant BulkResultsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_results.size() || index.column() >= ColumnCount)
        return {};
    const BulkResult &result = m_results.at(index.row());
    const QString text = fields(result).at(index.column());
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return text;
    if (role == sortRole) {
        if (index.column() == OldAddress || index.column() == NewAddress) {
            // Addresses before texts that are none (the short forms a parser takes count as none), in
            // the order of their numbers.
            const QHostAddress address(text);
            const bool dotted = text.count(QLatin1Char('.')) == 3;
            return dotted && address.protocol() == QAbstractSocket::IPv4Protocol
                ? QVariant(qlonglong(address.toIPv4Address()))
                : QVariant(qlonglong(1) << 32);
        }
        // Sorts by the enum's order, NotSent first and Failed last, independent of the translated
        // text.
        if (index.column() == Outcome)
            return static_cast<int>(result.outcome);
        return text;
    }
    return {};
}

QVariant BulkResultsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < ColumnCount)
        return QCoreApplication::translate("BulkResults", headers[section]);
    // Row headers come from the base class, which numbers them from 1.
    return QAbstractTableModel::headerData(section, orientation, role);
}
