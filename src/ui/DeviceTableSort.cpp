#include "ui/DeviceTableSort.h"

#include "model/DeviceRules.h"
#include "ui/DeviceTableItem.h"
#include "ui/IpTableWidgetItem.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>
#include <typeinfo>
#include <utility>

namespace {

// IpTableWidgetItem's order: addresses by value, then the other texts by text.
bool addressLess(const DeviceTableSort::Key &a, const DeviceTableSort::Key &b)
{
    if (a.address && b.address)
        return *a.address < *b.address;
    if (a.address.has_value() != b.address.has_value())
        return a.address.has_value();
    return a.text < b.text;
}

bool textLess(const DeviceTableSort::Key &a, const DeviceTableSort::Key &b)
{
    return a.text < b.text;
}

int deviceIndexOfRow(const QTableWidget *table, int row)
{
    const QTableWidgetItem *item = table->item(row, DeviceColumn::Icon);
    bool ok = false;
    const int index = item ? item->data(Qt::UserRole).toInt(&ok) : -1;
    return ok ? index : -1;
}

} // namespace

DeviceTableSort::DeviceTableSort(QTableWidget *table, QObject *parent) : QObject(parent), m_table(table)
{
    QHeaderView *header = m_table->horizontalHeader();
    connect(header, &QHeaderView::sortIndicatorChanged, this, [this](int column, Qt::SortOrder order) {
        if (m_table->isSortingEnabled())
            sort(column, order);
    });
    // Rows that come or go make the planned moves meaningless: a new scan empties the table.
    QAbstractItemModel *model = m_table->model();
    connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this, &DeviceTableSort::stop);
    connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this, &DeviceTableSort::stop);
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, &DeviceTableSort::stop);
    connect(model, &QAbstractItemModel::layoutAboutToBeChanged, this, &DeviceTableSort::stop);
    connect(this, &DeviceTableSort::orderReady, this, &DeviceTableSort::takeOrder, Qt::QueuedConnection);
    m_pool.setMaxThreadCount(1);
    takeOver();
}

DeviceTableSort::~DeviceTableSort()
{
    stop();
    m_pool.waitForDone();
}

void DeviceTableSort::setLimits(int singleCallRows, int minimumRows, int budgetMs)
{
    m_singleCallRows = singleCallRows;
    m_minimumRows = qMax(1, minimumRows);
    m_budgetMs = budgetMs;
}

void DeviceTableSort::takeOver()
{
    // The view's own connection of the indicator to its one-call sort; ours has this object as
    // its receiver and stays.
    disconnect(m_table->horizontalHeader(), &QHeaderView::sortIndicatorChanged, m_table, nullptr);
}

std::vector<int> DeviceTableSort::sortedRows(std::vector<Key> keys, bool byAddress, Qt::SortOrder order)
{
    const auto less = byAddress ? addressLess : textLess;
    if (order == Qt::AscendingOrder)
        std::stable_sort(keys.begin(), keys.end(), less);
    else
        std::stable_sort(keys.begin(), keys.end(), [less](const Key &a, const Key &b) { return less(b, a); });
    std::vector<int> rows;
    rows.reserve(keys.size());
    for (const Key &key : keys)
        rows.push_back(key.row);
    return rows;
}

void DeviceTableSort::sort(int column, Qt::SortOrder order)
{
    stop();
    const int rows = m_table->rowCount();
    if (column < 0 || column >= m_table->columnCount())
        return;

    // Only items whose order is known here can be sorted apart from them; anything else, and a
    // small table, the view's own sort handles.
    bool byAddress = false;
    bool known = rows > m_singleCallRows;
    std::vector<Key> keys;
    if (known)
        keys.reserve(std::size_t(rows));
    for (int row = 0; known && row < rows; ++row) {
        const QTableWidgetItem *item = m_table->item(row, column);
        const bool address = item && typeid(*item) == typeid(IpTableWidgetItem);
        known = item && (address || typeid(*item) == typeid(DeviceTableItem)) && (row == 0 || address == byAddress);
        byAddress = address;
        if (known)
            keys.push_back({item->text(), std::nullopt, row});
    }
    if (!known) {
        m_table->sortItems(column, order);
        emit finished();
        return;
    }

    m_running = true;
    m_column = column;
    m_order = order;
    m_current = deviceIndexOfRow(m_table, m_table->currentRow());
    m_selected.clear();
    const QModelIndexList selectedRows = m_table->selectionModel()->selectedRows(DeviceColumn::Icon);
    for (const QModelIndex &index : selectedRows)
        m_selected.insert(deviceIndexOfRow(m_table, index.row()));

    const int generation = ++m_generation;
    {
        std::lock_guard lock(m_jobMutex);
        m_job.keys = std::move(keys);
        m_job.byAddress = byAddress;
        m_job.order = order;
        m_job.generation = generation;
    }
    m_pool.start([this] { orderKeys(); });
}

void DeviceTableSort::orderKeys()
{
    std::vector<Key> keys;
    bool byAddress = false;
    Qt::SortOrder order = Qt::AscendingOrder;
    int generation = -1;
    {
        std::lock_guard lock(m_jobMutex);
        // A later sort's task finds the keys taken by an earlier one that came for them.
        if (m_job.generation < 0)
            return;
        keys = std::move(m_job.keys);
        m_job.keys = {};
        byAddress = m_job.byAddress;
        order = m_job.order;
        generation = std::exchange(m_job.generation, -1);
    }
    if (byAddress) {
        for (Key &key : keys)
            key.address = IpTableWidgetItem::addressOf(key.text);
    }
    std::vector<int> rows = sortedRows(std::move(keys), byAddress, order);
    {
        std::lock_guard lock(m_jobMutex);
        m_job.rows = std::move(rows);
        m_job.rowsGeneration = generation;
    }
    emit orderReady(generation);
}

void DeviceTableSort::takeOrder(int generation)
{
    std::vector<int> rows;
    {
        std::lock_guard lock(m_jobMutex);
        if (m_job.rowsGeneration != generation)
            return;
        rows = std::move(m_job.rows);
        m_job.rows = {};
        m_job.rowsGeneration = -1;
    }
    if (!m_running || generation != m_generation || int(rows.size()) != m_table->rowCount()) {
        stop();
        return;
    }
    ordered(rows);
}

void DeviceTableSort::ordered(const std::vector<int> &rows)
{
    m_target = rows;
    m_where.resize(rows.size());
    m_origin.resize(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        m_where[i] = m_origin[i] = int(i);
    m_next = 0;
    // A cell widget with the keyboard focus stays where it is while rows move past it: the focus
    // goes to the table, so that the boxes can follow their devices.
    if (QWidget *focus = QApplication::focusWidget(); focus && focus != m_table && m_table->isAncestorOf(focus))
        m_table->setFocus();
    // While rows move, no column may be the sort column: the table would place each item it gets
    // at its sorted place itself. The header signals nothing of it.
    {
        const QSignalBlocker blocker(m_table->horizontalHeader());
        m_table->horizontalHeader()->setSortIndicator(-1, m_order);
    }
    nextSlice();
}

void DeviceTableSort::nextSlice()
{
    if (!m_running)
        return;
    QElapsedTimer clock;
    clock.start();
    const int rows = int(m_target.size());
    const int first = m_next;
    {
        // Rows shown or hidden one by one would each have the row header work out the positions
        // of all rows again; it does so once, after the slice.
        QHeaderView *vertical = m_table->verticalHeader();
        const bool wasEnabled = vertical->updatesEnabled();
        vertical->setUpdatesEnabled(false);
        while (m_next < rows && (m_next - first < m_minimumRows || clock.elapsed() < m_budgetMs)) {
            const int wanted = m_where[std::size_t(m_target[std::size_t(m_next)])];
            if (wanted != m_next)
                swapRows(m_next, wanted);
            ++m_next;
        }
        vertical->setUpdatesEnabled(wasEnabled);
    }
    m_table->viewport()->update();
    emit rowsMoved();
    if (m_next < rows)
        QTimer::singleShot(0, this, &DeviceTableSort::nextSlice);
    else
        end();
}

void DeviceTableSort::swapRows(int a, int b)
{
    const int columns = m_table->columnCount();
    for (int column = 0; column < columns; ++column) {
        QTableWidgetItem *first = m_table->takeItem(a, column);
        QTableWidgetItem *second = m_table->takeItem(b, column);
        if (second)
            m_table->setItem(a, column, second);
        if (first)
            m_table->setItem(b, column, first);
    }
    const bool hiddenA = m_table->isRowHidden(a);
    const bool hiddenB = m_table->isRowHidden(b);
    if (hiddenA != hiddenB) {
        m_table->setRowHidden(a, hiddenB);
        m_table->setRowHidden(b, hiddenA);
    }
    const int originA = m_origin[std::size_t(a)];
    const int originB = m_origin[std::size_t(b)];
    m_origin[std::size_t(a)] = originB;
    m_origin[std::size_t(b)] = originA;
    m_where[std::size_t(originA)] = b;
    m_where[std::size_t(originB)] = a;
}

void DeviceTableSort::end()
{
    m_running = false;
    m_target = {};
    m_where = {};
    m_origin = {};
    {
        const QSignalBlocker blocker(m_table->horizontalHeader());
        m_table->horizontalHeader()->setSortIndicator(m_column, m_order);
    }
    m_table->horizontalHeader()->viewport()->update();

    // The same devices stay selected, as after the view's own sort: nothing is announced, since
    // for the window the selection did not change.
    QItemSelectionModel *selection = m_table->selectionModel();
    {
        const QSignalBlocker blocker(selection);
        QItemSelection rows;
        int currentRow = -1;
        for (int row = 0; row < m_table->rowCount() && (!m_selected.isEmpty() || m_current >= 0); ++row) {
            const int index = deviceIndexOfRow(m_table, row);
            if (index < 0)
                continue;
            if (index == m_current)
                currentRow = row;
            if (m_selected.contains(index)) {
                rows.select(m_table->model()->index(row, 0), m_table->model()->index(row, m_table->columnCount() - 1));
            }
        }
        selection->clearSelection();
        selection->select(rows, QItemSelectionModel::Select);
        if (currentRow >= 0)
            selection->setCurrentIndex(
                m_table->model()->index(currentRow,
                                        m_table->currentColumn() < 0 ? DeviceColumn::Icon : m_table->currentColumn()),
                QItemSelectionModel::NoUpdate);
    }
    m_table->viewport()->update();
    m_selected.clear();
    m_current = -1;
    emit finished();
}

void DeviceTableSort::stop()
{
    if (!m_running)
        return;
    m_running = false;
    ++m_generation;
    m_target = {};
    m_where = {};
    m_origin = {};
}
