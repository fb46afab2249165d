#pragma once

// Fills the device table with the records of a scan: one row per record in scan order, in slices
// with a turn of the event loop between them, so that a scan of tens of thousands of devices
// leaves the window drawing and answering. Once the rows are in, the IP cells of devices that
// share their address get a warning mark with the names of the others, then sorting comes back.
// The table's other concerns (filter, selection boxes, what follows a scan) belong to the window,
// which hears of each slice and of the end.

#include "model/Device.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPixmap>
#include <QString>

class QTableWidget;

class DeviceTableFill : public QObject
{
    Q_OBJECT

public:
    explicit DeviceTableFill(QTableWidget *table, QObject *parent = nullptr);

    // The widths of the table's columns, the selection column hidden.
    static void setUpColumns(QTableWidget *table);

    // Each slice adds at least `minimumRows` rows and goes on while it has taken less than
    // `budgetMs`. A table that fits into one slice is filled before `start` returns.
    void setSliceLimits(int minimumRows, int budgetMs);

    // Appends rows for the first `count` records of `devices` to the (emptied) table. A fill
    // still running goes on with the new records.
    void start(const QList<Device_t> &devices, int count);
    bool isRunning() const { return m_running; }

signals:
    // Rows from `firstRow` to the table's end came in.
    void rowsAdded(int firstRow);
    // Every row and mark is in and sorting is on again.
    void finished();

private:
    // What follows the rows: group the devices by address, then work out the duplicate-address
    // marks, then put them on the rows.
    enum class Step { Rows, Marks, Apply };

    void nextSlice();
    void scheduleNextSlice();
    // One slice of rows (none once all are in); true once the last one is in.
    bool addRows();
    void addRow(int row, int index);
    // The marks for the groups of devices that share an address: the row and text of each.
    QList<QPair<int, QString>> duplicateAddressMarks(const QHash<QString, QList<int>> &duplicates) const;
    void applyDuplicateAddressMarks(qsizetype from, qsizetype to);
    // The device picture for a path, loaded and scaled once per path.
    const QPixmap &devicePicture(const QString &path);

    QTableWidget *m_table;
    int m_minimumRows = 1024;
    int m_budgetMs = 25;

    QList<Device_t> m_devices;
    bool m_running = false;
    int m_next = 0;
    int m_count = 0;
    int m_slices = 0;
    Step m_step = Step::Rows;
    QHash<QString, QList<int>> m_duplicateGroups;
    QList<QPair<int, QString>> m_duplicateMarks;
    qsizetype m_marksApplied = 0;

    QHash<QString, QPixmap> m_pictures;
    QPixmap m_warningPicture;
};
