/*
 * Shows the rows in a sortable table and hands them back as the user left them; the sending itself
 * is done by whoever receives the signals. Rows of the scan and rows of a file take the same path
 * into the table, but only the scan's are remembered, as the reference for marking changes. Apply
 * locks the buttons before it emits, and in this class only cancelApply unlocks them.
 */
#include "netconfig/NewNetwSettings.h"

#include "netconfig/CsvRows.h"
#include "ui/ButtonKeys.h"
#include "ui/Theme.h"
#include "ui_NewNetwSettings.h"

#include <QCoreApplication>
#include <QFont>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QTableWidgetItem>

namespace {

// The order of the texts is shared with the CSV import and with sendConfigurationRows: group,
// serial number, MAC, IP, mask, gateway.
constexpr int columnCount = 6;
// Family, serial number and MAC identify the device; only the addresses are edited.
constexpr int firstEditableColumn = 3;
constexpr int macColumn = 2;
const QColor greyedText(128, 128, 128);

} // namespace

NewNetwSettings::NewNetwSettings(QWidget *parent) : QDialog(parent), ui(std::make_unique<Ui::NewNetwSettings>())
{
    ui->setupUi(this);
    ui->progressBarSend->hide();
    // The form adds the columns after it enables sorting, which pushes the indicator past them.
    ui->tableNetwSet->horizontalHeader()->setSortIndicator(0, Qt::DescendingOrder);
    tintButtonIcons(this);
    // Covers the buttons that exist after setupUi; one created later needs its own filter.
    const auto buttons = findChildren<QPushButton *>();
    for (QPushButton *button : buttons)
        button->installEventFilter(this);
    connect(ui->applyBtn, &QPushButton::released, this, &NewNetwSettings::onApply);
    connect(ui->closeBtn, &QPushButton::released, this, &NewNetwSettings::onClose);
    connect(ui->loadCsvBtn, &QPushButton::released, this, &NewNetwSettings::signalLoadCsv);
}

// Defined here because the unique_ptr needs the complete Ui type to delete it, and the header only
// declares that type.
NewNetwSettings::~NewNetwSettings() = default;

void NewNetwSettings::fillNetworkTable(const QList<QStringList> &rows)
{
    for (const QStringList &row : rows) {
        // Stops where appendRows stops, so the remembered rows are the ones that reach the table.
        if (row.size() < columnCount)
            break;
        const QString key = macKey(row.at(macColumn));
        // The first row of a MAC stays the reference, even if the table is filled again.
        if (!m_scanRows.contains(key))
            m_scanRows.insert(key, row);
    }
    appendRows(rows, false);
}

void NewNetwSettings::showLoadedRows(const QList<QStringList> &rows, const QString &note)
{
    // Only the table is emptied. The scan's rows stay, so a second file is compared with the scan
    // and not with the first file.
    ui->tableNetwSet->setRowCount(0);
    appendRows(rows, true);
    // Kept because onApply overwrites the label; cancelApply puts the note back.
    m_note = note;
    ui->labelWait->setText(note);
}

void NewNetwSettings::appendRows(const QList<QStringList> &rows, bool markChanges)
{
    QTableWidget *table = ui->tableNetwSet;
    // With sorting on, setting an item in the sort column could move the row at once, and the
    // remaining cells would land in another row.
    table->setSortingEnabled(false);
    qsizetype usable = 0;
    // Counts the leading complete rows: sizes 6, 6, 4, 6 give 2, and the last row is not taken
    // either.
    while (usable < rows.size() && rows.at(usable).size() >= columnCount)
        ++usable;
    const int first = table->rowCount();
    table->setRowCount(first + int(usable));
    for (int i = 0; i < int(usable); ++i) {
        const QStringList &texts = rows.at(i);
        // A MAC that the scan's rows do not hold yields an empty list, which leaves the row
        // unmarked, just as in a plain fill.
        const QStringList scanned = markChanges ? m_scanRows.value(macKey(texts.at(macColumn))) : QStringList();
        for (int column = 0; column < columnCount; ++column) {
            auto *item = new QTableWidgetItem(texts.at(column));
            item->setTextAlignment(Qt::AlignCenter);
            if (column < firstEditableColumn) {
                item->setFlags(item->flags() & ~Qt::ItemIsEditable);
                item->setForeground(greyedText);
            } else if (scanned.size() > column && scanned.at(column) != texts.at(column)) {
                QFont bold = item->font();
                bold.setBold(true);
                item->setFont(bold);
                const QString was = scanned.at(column).isEmpty() ? tr("(empty)") : scanned.at(column);
                item->setToolTip(tr("Changed: the scan shows %1").arg(was));
                // Lets assistive tools report the change, which is otherwise visible only as bold
                // type.
                item->setData(Qt::AccessibleDescriptionRole, item->toolTip());
            }
            table->setItem(first + i, column, item);
        }
    }
    // Sorting by the header's indicator (first column, descending, at first) moves whole rows; the
    // sort is stable, so devices of one family keep the order of the scan.
    table->setSortingEnabled(true);
}

// Follows the current sort order, which thus becomes the order of the returned rows. A cell
// without an item counts as empty text, so each row has six texts.
QList<QStringList> NewNetwSettings::readNetworkTable() const
{
    const QTableWidget *table = ui->tableNetwSet;
    QList<QStringList> rows;
    rows.reserve(table->rowCount());
    for (int row = 0; row < table->rowCount(); ++row) {
        QStringList texts;
        for (int column = 0; column < columnCount; ++column) {
            const QTableWidgetItem *item = table->item(row, column);
            texts.append(item ? item->text() : QString());
        }
        rows.append(texts);
    }
    return rows;
}

void NewNetwSettings::setSendProgress(int handled, int total)
{
    // A maximum of 0 would turn the bar into a busy indicator, so an empty list shows 0 of 1.
    ui->progressBarSend->setMaximum(qMax(total, 1));
    ui->progressBarSend->setValue(qBound(0, handled, qMax(total, 1)));
    ui->progressBarSend->show();
}

void NewNetwSettings::cancelApply()
{
    ui->closeBtn->setEnabled(true);
    ui->applyBtn->setEnabled(true);
    ui->loadCsvBtn->setEnabled(true);
    ui->labelWait->setText(m_note);
    ui->progressBarSend->hide();
    // The form adds the columns after it enables sorting, which pushes the indicator past them.
    ui->tableNetwSet->horizontalHeader()->setSortIndicator(0, Qt::DescendingOrder);
}

void NewNetwSettings::onApply()
{
    ui->closeBtn->setEnabled(false);
    ui->applyBtn->setEnabled(false);
    ui->loadCsvBtn->setEnabled(false);
    ui->labelWait->setText(tr("Wait for the network configurations to be updated..."));
    // Paints the locked buttons and the wait text before the receiver starts, which may keep the
    // event loop waiting. The buttons are disabled first, so a click handled here cannot start a
    // second Apply.
    QCoreApplication::processEvents();
    emit signalApplyChanges();
}

void NewNetwSettings::onClose()
{
    // The dialog does not hide itself here; that is left to the receiver.
    emit signalClose();
}

bool NewNetwSettings::eventFilter(QObject *watched, QEvent *event)
{
    // A key event that the helper takes goes no further; the base class sees only the rest.
    return handleButtonKey(watched, event) || QDialog::eventFilter(watched, event);
}
