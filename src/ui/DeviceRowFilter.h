#pragma once

// Hides the rows of the device table whose device is not of the family chosen in the filter box,
// or shows them all again. Rows are hidden and shown with the row header's updates off: with them
// on, every row hidden or shown has the header work out the positions of all rows again, which for
// a table of tens of thousands of rows takes seconds. The view repaints once at the end.

#include "model/Device.h"

#include <QList>

class QComboBox;
class QTableWidget;

class DeviceRowFilter
{
public:
    DeviceRowFilter(QTableWidget *table, QComboBox *families, const QList<Device_t> &devices)
        : m_table(table), m_families(families), m_devices(devices)
    {
    }

    // The rows from `firstRow` on: shown when their device is of the family chosen.
    void showFamilyRows(int firstRow);
    void showAllRows();

private:
    QTableWidget *m_table;
    QComboBox *m_families;
    const QList<Device_t> &m_devices;
};
