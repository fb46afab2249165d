/*
 * Sets each row's hidden flag from the device index stored in its icon cell, while a scope guard
 * holds the row header still for the length of the loop.
 */
#include "ui/DeviceRowFilter.h"

#include "model/Catalogue.h"
#include "model/DeviceRules.h"

#include <QComboBox>
#include <QHeaderView>
#include <QTableWidget>

namespace {

class RowVisibilityBatch
{
public:
    explicit RowVisibilityBatch(QTableWidget *table)
        : m_table(table), m_wasEnabled(table->verticalHeader()->updatesEnabled())
    {
        m_table->verticalHeader()->setUpdatesEnabled(false);
    }
    ~RowVisibilityBatch()
    {
        // Puts back the state found at the start instead of plain true, so a batch opened while
        // updates were already off leaves them off.
        m_table->verticalHeader()->setUpdatesEnabled(m_wasEnabled);
        m_table->viewport()->update();
    }
    RowVisibilityBatch(const RowVisibilityBatch &) = delete;
    RowVisibilityBatch &operator=(const RowVisibilityBatch &) = delete;

private:
    QTableWidget *m_table;
    bool m_wasEnabled;
};

} // namespace

void DeviceRowFilter::showFamilyRows(int firstRow)
{
    const RowVisibilityBatch batch(m_table);
    const int wanted = m_families->currentIndex();
    for (int row = firstRow; row < m_table->rowCount(); ++row) {
        const QTableWidgetItem *item = m_table->item(row, DeviceColumn::Icon);
        // A row without an icon item gets -1 and is hidden, as is a row whose index lies outside
        // the device list.
        const int index = item ? item->data(Qt::UserRole).toInt() : -1;
        const bool known = index >= 0 && index < m_devices.size();
        m_table->setRowHidden(row, !known || filterFamilyIndex(m_devices.at(index).code) != wanted);
    }
}

void DeviceRowFilter::showAllRows()
{
    const RowVisibilityBatch batch(m_table);
    for (int row = 0; row < m_table->rowCount(); ++row)
        m_table->setRowHidden(row, false);
}
