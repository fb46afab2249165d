#include "netconfig/NewNetwSettings.h"

#include "netconfig/ChangeNetworkConfiguration.h"
#include "netconfig/ConfigurationRules.h"
#include "netconfig/CsvRows.h"
#include "ui/ButtonKeys.h"
#include "ui/PlainToolTip.h"
#include "ui/Theme.h"
#include "ui_NewNetwSettings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QStyle>
#include <QTableWidgetItem>
#include <QTimer>

#include <utility>

namespace {

constexpr int columnCount = 6;
// Family, serial number and MAC identify the device; only the addresses are edited.
constexpr int firstEditableColumn = 3;
constexpr int macColumn = 2;
const QColor greyedText(128, 128, 128);
// On a cell: why its value is refused (empty: it is not); the note of a loaded value that differs
// from the scan, which its tool tip shows when it is not refused.
constexpr int refusalRole = Qt::UserRole + 1;
constexpr int changeNoteRole = Qt::UserRole + 2;
// Rows are added in small groups, so that the clock is read often enough.
constexpr qsizetype rowGroup = 64;

// Without a check of the window's: an address must be one, and neither 0.0.0.0 nor all ones.
NewNetwSettings::CellRefusal addressesOnly(const QStringList &row)
{
    const ConfigurationFault faults[]
        = {ConfigurationFault::Ip, ConfigurationFault::Netmask, ConfigurationFault::Gateway};
    for (int i = 0; i < 3; ++i) {
        const QString &text = row.value(firstEditableColumn + i);
        const std::uint32_t value = ipv4Number(text);
        if (value == 0 || value == 0xFFFFFFFFu)
            return {firstEditableColumn + i, configurationFaultReason(faults[i], text)};
    }
    return {};
}

} // namespace

NewNetwSettings::NewNetwSettings(QWidget *parent) : QDialog(parent), ui(std::make_unique<Ui::NewNetwSettings>())
{
    ui->setupUi(this);
    ui->progressBarSend->hide();
    // It names devices by the texts of their answers and of files.
    ui->labelWait->setTextFormat(Qt::PlainText);
    // The form adds the columns after it enables sorting, which pushes the indicator past them.
    ui->tableNetwSet->horizontalHeader()->setSortIndicator(0, Qt::DescendingOrder);
    tintButtonIcons(this);
    const auto buttons = findChildren<QPushButton *>();
    for (QPushButton *button : buttons)
        button->installEventFilter(this);
    connect(ui->applyBtn, &QPushButton::released, this, &NewNetwSettings::onApply);
    connect(ui->closeBtn, &QPushButton::released, this, &NewNetwSettings::onClose);
    connect(ui->loadCsvBtn, &QPushButton::released, this, &NewNetwSettings::signalLoadCsv);
    connect(ui->tableNetwSet, &QTableWidget::itemChanged, this, [this](QTableWidgetItem *item) {
        if (!m_checking && item->column() >= firstEditableColumn)
            checkRow(item->row());
    });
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
    m_note = note;
    clearTable();
    appendRows(rows, true);
}

void NewNetwSettings::clearTable()
{
    // Taking a large table's rows away takes a while: the new rows start in the next turn.
    m_startLater = ui->tableNetwSet->rowCount() > m_minimumRows;
    ui->tableNetwSet->setRowCount(0);
    m_pending.clear();
    m_nextPending = 0;
}

void NewNetwSettings::setSliceLimits(int minimumRows, int budgetMs)
{
    m_minimumRows = minimumRows;
    m_budgetMs = budgetMs;
}

void NewNetwSettings::appendRows(const QList<QStringList> &rows, bool markChanges, const QStringList &notSent)
{
    qsizetype usable = 0;
    while (usable < rows.size() && rows.at(usable).size() >= columnCount)
        ++usable;
    m_pending.reserve(m_pending.size() - m_nextPending + usable);
    for (qsizetype i = 0; i < usable; ++i)
        m_pending.append({rows.at(i), markChanges, i < notSent.size() ? notSent.at(i) : QString()});
    // Every row is checked again once the new ones are in.
    checkAllRows();
}

void NewNetwSettings::scheduleNextSlice()
{
    QTimer::singleShot(0, this, &NewNetwSettings::nextSlice);
}

// One slice of rows and checks, then a turn of the event loop before the next. Sorting is off
// until the end, so that a row keeps its place between the slices; the rows already in can be
// looked at and edited meanwhile. A table that takes one slice is done at once.
void NewNetwSettings::nextSlice()
{
    if (!m_filling)
        return;
    if (!addRows() || !checkRows()) {
        ++m_slices;
        refreshApply();
        scheduleNextSlice();
        return;
    }
    if (!m_sorted) {
        // Sorting by the header's indicator (first column, descending, at first) moves whole rows;
        // the sort is stable, so devices of one family keep the order of the scan. A large table's
        // sort takes a turn of its own.
        ui->tableNetwSet->setSortingEnabled(true);
        m_sorted = true;
        if (m_slices > 0) {
            scheduleNextSlice();
            return;
        }
    }
    finishFill();
}

bool NewNetwSettings::addRows()
{
    QTableWidget *table = ui->tableNetwSet;
    QElapsedTimer clock;
    clock.start();
    const qsizetype minimum = qMax(1, m_minimumRows);
    const qsizetype begin = m_nextPending;
    // Every cell put in says it changed; the rows are checked afterwards, not once per cell.
    const bool checking = std::exchange(m_checking, true);
    while (m_nextPending < m_pending.size() && (m_nextPending - begin < minimum || clock.elapsed() < m_budgetMs)) {
        qsizetype groupEnd = qMin(m_pending.size(), m_nextPending + rowGroup);
        if (m_nextPending - begin < minimum)
            groupEnd = qMin(groupEnd, begin + minimum);
        const int first = table->rowCount();
        table->setRowCount(first + int(groupEnd - m_nextPending));
        for (int row = first; m_nextPending < groupEnd; ++row)
            addRow(row, m_pending.at(m_nextPending++));
    }
    m_checking = checking;
    if (m_nextPending < m_pending.size())
        return false;
    m_pending.clear();
    m_nextPending = 0;
    return true;
}

void NewNetwSettings::addRow(int row, const PendingRow &pending)
{
    QTableWidget *table = ui->tableNetwSet;
    const QStringList &texts = pending.texts;
    const QStringList scanned = pending.markChanges ? m_scanRows.value(macKey(texts.at(macColumn))) : QStringList();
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
            const QString changed = tr("Changed: the scan shows %1").arg(was);
            item->setData(changeNoteRole, changed);
            item->setToolTip(plainToolTip(changed));
            item->setData(Qt::AccessibleDescriptionRole, changed);
        }
        if (column == macColumn && !pending.notSent.isEmpty()) {
            item->setToolTip(plainToolTip(pending.notSent));
            item->setData(Qt::AccessibleDescriptionRole, pending.notSent);
            item->setIcon(style()->standardIcon(QStyle::SP_MessageBoxWarning));
        }
        table->setItem(row, column, item);
    }
}

bool NewNetwSettings::checkRows()
{
    QElapsedTimer clock;
    clock.start();
    const int minimum = qMax(1, m_minimumRows);
    const int begin = m_nextCheck;
    while (m_nextCheck < ui->tableNetwSet->rowCount()
           && (m_nextCheck - begin < minimum || clock.elapsed() < m_budgetMs))
        checkRow(m_nextCheck++, false);
    return m_nextCheck >= ui->tableNetwSet->rowCount();
}

void NewNetwSettings::finishFill()
{
    m_filling = false;
    if (!m_busy)
        ui->loadCsvBtn->setEnabled(true);
    refreshApply();
    emit tableFilled();
}

void NewNetwSettings::showFillProgress()
{
    const int shown = ui->tableNetwSet->rowCount();
    const int total = shown + int(m_pending.size() - m_nextPending);
    if (shown < total)
        ui->labelWait->setText(tr("Filling the table: %1 of %2 rows...").arg(shown).arg(total));
    else
        ui->labelWait->setText(tr("Checking the rows: %1 of %2...").arg(m_nextCheck).arg(total));
}

void NewNetwSettings::setRowCheck(RowCheck check)
{
    m_rowCheck = std::move(check);
    checkAllRows();
}

QStringList NewNetwSettings::rowTexts(int row) const
{
    QStringList texts;
    for (int column = 0; column < columnCount; ++column) {
        const QTableWidgetItem *item = ui->tableNetwSet->item(row, column);
        texts.append(item ? item->text() : QString());
    }
    return texts;
}

void NewNetwSettings::checkRow(int row, bool refresh)
{
    QTableWidget *table = ui->tableNetwSet;
    const QStringList texts = rowTexts(row);
    // A row left as the scan shows it holds nothing typed to correct: what cannot be sent of it is
    // named at Apply, and the other rows are not held back by it.
    const bool asScanned = m_scanRows.value(macKey(texts.at(macColumn))) == texts;
    const CellRefusal refusal = asScanned ? CellRefusal {} : m_rowCheck ? m_rowCheck(texts) : addressesOnly(texts);
    // Marking a cell changes it again: that change is not an edit to check.
    m_checking = true;
    for (int column = firstEditableColumn; column < columnCount; ++column) {
        QTableWidgetItem *item = table->item(row, column);
        if (!item)
            continue;
        const QString reason = column == refusal.column ? refusal.reason : QString();
        if (item->data(refusalRole).toString() == reason)
            continue;
        item->setData(refusalRole, reason);
        const QString note = reason.isEmpty() ? item->data(changeNoteRole).toString() : tr("Refused: %1.").arg(reason);
        item->setToolTip(plainToolTip(note));
        item->setData(Qt::AccessibleDescriptionRole, note);
        item->setIcon(reason.isEmpty() ? QIcon() : style()->standardIcon(QStyle::SP_MessageBoxWarning));
    }
    m_checking = false;
    if (refresh)
        refreshApply();
}

void NewNetwSettings::checkAllRows()
{
    // One look at the whole table at the end: after each row it would make a large table's check
    // take the square of its rows.
    m_nextCheck = 0;
    m_sorted = false;
    ui->tableNetwSet->setSortingEnabled(false);
    if (std::exchange(m_filling, true)) {
        // The slices already under way take the new rows.
        refreshApply();
        return;
    }
    ui->applyBtn->setEnabled(false);
    ui->loadCsvBtn->setEnabled(false);
    if (std::exchange(m_startLater, false)) {
        m_slices = 1;
        refreshApply();
        scheduleNextSlice();
        return;
    }
    m_slices = 0;
    nextSlice();
}

int NewNetwSettings::refusedCellCount() const
{
    const QTableWidget *table = ui->tableNetwSet;
    int count = 0;
    for (int row = 0; row < table->rowCount(); ++row) {
        for (int column = firstEditableColumn; column < columnCount; ++column) {
            const QTableWidgetItem *item = table->item(row, column);
            if (item && !item->data(refusalRole).toString().isEmpty())
                ++count;
        }
    }
    return count;
}

void NewNetwSettings::refreshApply()
{
    if (m_busy)
        return;
    if (m_filling) {
        ui->applyBtn->setEnabled(false);
        showFillProgress();
        return;
    }
    const QTableWidget *table = ui->tableNetwSet;
    QString first;
    for (int row = 0; row < table->rowCount() && first.isEmpty(); ++row) {
        for (int column = firstEditableColumn; column < columnCount && first.isEmpty(); ++column) {
            const QTableWidgetItem *item = table->item(row, column);
            const QString reason = item ? item->data(refusalRole).toString() : QString();
            if (!reason.isEmpty()) {
                const QStringList texts = rowTexts(row);
                first = tr("%1 %2 (MAC %3): %4").arg(texts.at(0), texts.at(1), texts.at(2), reason);
            }
        }
    }
    const int refused = refusedCellCount();
    ui->applyBtn->setEnabled(refused == 0);
    if (refused == 0)
        ui->labelWait->setText(m_note);
    else if (refused == 1)
        ui->labelWait->setText(tr("Nothing can be sent while a value is refused: %1.").arg(first));
    else
        ui->labelWait->setText(
            tr("Nothing can be sent while %1 values are refused (marked). The first: %2.").arg(refused).arg(first));
}

void NewNetwSettings::keepRowsNotSent(const QList<QStringList> &rows, const QStringList &reasons)
{
    QStringList notSent;
    notSent.reserve(rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i)
        notSent.append(tr("Not sent: %1.").arg(reasons.value(i)));
    clearTable();
    appendRows(rows, true, notSent);
    m_note = rows.size() == 1 ? tr("The row left was not sent; its MAC cell says why. Correct it and press Apply "
                                   "again.")
                              : tr("The %1 rows left were not sent; their MAC cells say why. Correct them and press "
                                   "Apply again.")
                                    .arg(rows.size());
    cancelApply();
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
    m_busy = false;
    ui->closeBtn->setEnabled(true);
    ui->loadCsvBtn->setEnabled(!m_filling);
    ui->progressBarSend->hide();
    refreshApply();
    // The form adds the columns after it enables sorting, which pushes the indicator past them.
    ui->tableNetwSet->horizontalHeader()->setSortIndicator(0, Qt::DescendingOrder);
}

void NewNetwSettings::onApply()
{
    // What was typed stays as it is until the refused values are corrected.
    if (m_busy || m_filling || refusedCellCount() > 0)
        return;
    m_busy = true;
    ui->closeBtn->setEnabled(false);
    ui->applyBtn->setEnabled(false);
    ui->loadCsvBtn->setEnabled(false);
    ui->labelWait->setText(tr("Wait for the network configurations to be updated..."));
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
