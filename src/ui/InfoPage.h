#pragma once

// The information page of the main window: one row per field of the current device's answer and
// of its additional information, and, when another device of the scan answers with the same
// address, the conflict marked on the address row and said in a row of its own.

#include "model/Device.h"

#include <QCoreApplication>
#include <QList>

class QTableWidget;

class InfoPage
{
    Q_DECLARE_TR_FUNCTIONS(InfoPage)

public:
    explicit InfoPage(QTableWidget *table) : m_table(table) { }

    // Shows `device`, a record of `devices`; null empties the page.
    void show(const QList<Device_t> &devices, const Device_t *device);

private:
    void append(const QString &label, const QString &value);
    void markConflict(const QList<Device_t> &devices, const Device_t &device, int ipRow);

    QTableWidget *m_table;
};
