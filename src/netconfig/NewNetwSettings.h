#pragma once

// The multi-device network configuration dialog: one row per device of the last scan with its
// family, serial number, MAC address, IP address, subnet mask and gateway. The user edits the
// last three in place, sorts by any column and presses Apply; the main window then sends every
// row and rescans. The rows are a snapshot of the scan the dialog opened with. While the rows are
// sent the footer shows how far the sending is. "Load CSV..." asks the window for rows read from a
// file; they take the place of the scan's rows, with the values that differ from the scan marked,
// and only they are sent by Apply. Every address cell is checked as it is edited: a refused cell
// is marked with why, and Apply stays off while one is. After an Apply that could not send every
// row, the dialog keeps the rows that were not sent, each with its reason, for a correction.

#include <QDialog>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace Ui {
class NewNetwSettings;
}

class NewNetwSettings : public QDialog
{
    Q_OBJECT

public:
    // A refused value of a row: its column and why; column -1 when the row may be sent.
    struct CellRefusal {
        int column = -1;
        QString reason;
    };
    using RowCheck = std::function<CellRefusal(const QStringList &row)>;

    explicit NewNetwSettings(QWidget *parent = nullptr);
    ~NewNetwSettings() override;

    // Appends one table row per entry of six texts; stops at the first shorter entry.
    void fillNetworkTable(const QList<QStringList> &rows);
    // Every row from top to bottom as shown, its six texts from left to right.
    QList<QStringList> readNetworkTable() const;

    // `handled` of `total` rows have been sent.
    void setSendProgress(int handled, int total);
    // Gives the buttons back and clears the wait text, for an Apply that the window did not take.
    void cancelApply();

    // The check of a row (six texts); every row is checked again at once. Without one the
    // addresses need only be addresses.
    void setRowCheck(RowCheck check);
    // Cells whose value the check refuses.
    int refusedCellCount() const;

    // After an Apply that did not send every row: the table keeps only `rows` (those not sent),
    // each marked with its reason, and the buttons come back.
    void keepRowsNotSent(const QList<QStringList> &rows, const QStringList &reasons);

    // Replaces the table's rows by `rows` (six texts each, as `fillNetworkTable`) and shows `note`
    // beside the buttons. An address that differs from what the scan's row of the same MAC shows
    // is drawn bold, with the scan's value in its tool tip.
    void showLoadedRows(const QList<QStringList> &rows, const QString &note);

signals:
    void signalApplyChanges();
    void signalClose();
    // "Load CSV..." was pressed.
    void signalLoadCsv();

public slots:
    void onApply();
    void onClose();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void appendRows(const QList<QStringList> &rows, bool markChanges);
    // `refresh`: also update Apply and the label for the whole table.
    void checkRow(int row, bool refresh = true);
    void checkAllRows();
    // Apply on only when nothing is being sent and no cell is refused; the label says why not.
    void refreshApply();
    QStringList rowTexts(int row) const;

    std::unique_ptr<Ui::NewNetwSettings> ui;
    // The rows of the scan by MAC, as the dialog was first filled.
    QHash<QString, QStringList> m_scanRows;
    QString m_note;
    RowCheck m_rowCheck;
    bool m_busy = false;
    bool m_checking = false;
};
