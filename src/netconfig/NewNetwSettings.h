#pragma once

// The multi-device network configuration dialog: one row per device of the last scan with its
// family, serial number, MAC address, IP address, subnet mask and gateway. The user edits the
// last three in place, sorts by any column and presses Apply; the main window then sends every
// row and rescans. A large table is filled and checked in slices with turns of the event loop
// between them; until it is done, Apply and "Load CSV..." are off and the footer says how far the
// fill is. The rows are a snapshot of the scan the dialog opened with. While the rows are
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

    // Appends one table row per entry of six texts; stops at the first shorter entry. A table that
    // fits into one slice is filled and checked before this returns.
    void fillNetworkTable(const QList<QStringList> &rows);
    // Rows and checks still coming in; `tableFilled` tells when they are done.
    bool isFilling() const { return m_filling; }
    // Each slice adds or checks at least `minimumRows` rows and goes on while it has taken less
    // than `budgetMs`.
    void setSliceLimits(int minimumRows, int budgetMs);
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
    // Every row of a fill is in and checked, and sorting is on again.
    void tableFilled();

public slots:
    void onApply();
    void onClose();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // A row waiting to be put in: its texts, whether its changes from the scan are marked, and
    // why it was not sent (none: it was not refused).
    struct PendingRow {
        QStringList texts;
        bool markChanges = false;
        QString notSent;
    };

    // Takes every row away, shown or still to come.
    void clearTable();
    void appendRows(const QList<QStringList> &rows, bool markChanges, const QStringList &notSent = {});
    void nextSlice();
    void scheduleNextSlice();
    // One slice of rows, then one of checks; true once every row is in and checked.
    bool addRows();
    bool checkRows();
    void addRow(int row, const PendingRow &pending);
    void finishFill();
    void showFillProgress();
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

    QList<PendingRow> m_pending;
    qsizetype m_nextPending = 0;
    int m_nextCheck = 0;
    int m_slices = 0;
    bool m_filling = false;
    bool m_sorted = false;
    bool m_startLater = false;
    int m_minimumRows = 1024;
    int m_budgetMs = 25;
};
