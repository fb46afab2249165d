// The device table's sort in slices, on bare tables: the order of the view's own sort for every
// kind of column and both directions, one sort after another, hidden rows and the selection that
// follow their devices, and a table emptied while its sort runs.

#include "WindowHarness.h"
#include "model/DeviceRules.h"
#include "ui/DeviceTableFill.h"
#include "ui/DeviceTableSort.h"

#include <QHeaderView>
#include <QSignalSpy>
#include <QTableWidget>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;

namespace {

// Repeated texts (a stable sort keeps their rows in order), letter case, addresses that sort
// apart from their text and texts that are no address.
QList<Device_t> mixedDevices()
{
    static const char *const groups[] = {"Beamline", "beamline", "Power", "Beamline", "Current"};
    static const char *const ips[] = {"10.0.0.10", "10.0.0.9", "9.255.255.255", "", "n/a", "10.0.0.9", "fe80::1"};
    QList<Device_t> devices;
    for (int i = 0; i < 61; ++i) {
        Device_t device = makeDevice(u"2100"_s, u"M-%1"_s.arg((i * 17) % 23), QString::fromLatin1(ips[i % 7]));
        device.group = QString::fromLatin1(groups[i % 5]);
        device.firmware = u"1.%1"_s.arg(i % 4);
        device.mac = u"02:00:00:00:00:%1"_s.arg(i, 2, 16, QLatin1Char('0'));
        devices.append(device);
    }
    return devices;
}

struct SortTable {
    QTableWidget table {0, DeviceColumn::Count};
    DeviceTableFill fill {&table};
    DeviceTableSort sort {&table};

    explicit SortTable(const QList<Device_t> &devices)
    {
        fill.setSliceLimits(100000, 100000);
        fill.start(devices, int(devices.size()));
        sort.takeOver();
        // Every table is sorted apart from the view, a few rows per slice.
        sort.setLimits(0, 5, 0);
    }

    QList<int> deviceOrder() const
    {
        QList<int> order;
        for (int row = 0; row < table.rowCount(); ++row)
            order.append(table.item(row, DeviceColumn::Icon)->data(Qt::UserRole).toInt());
        return order;
    }

    // Clicks a header section as the user does and waits for the end of the sort.
    bool sortBy(int column)
    {
        QSignalSpy finished(&sort, &DeviceTableSort::finished);
        QHeaderView *header = table.horizontalHeader();
        const bool ascending
            = header->sortIndicatorSection() != column || header->sortIndicatorOrder() == Qt::DescendingOrder;
        header->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
        return finished.wait(10000);
    }
};

// The view's own sort of the same rows.
QList<int> viewOrder(const QList<Device_t> &devices, const QList<QPair<int, Qt::SortOrder>> &sorts)
{
    QTableWidget table(0, DeviceColumn::Count);
    DeviceTableFill fill(&table);
    fill.setSliceLimits(100000, 100000);
    fill.start(devices, int(devices.size()));
    for (const auto &[column, order] : sorts)
        table.sortItems(column, order);
    QList<int> order;
    for (int row = 0; row < table.rowCount(); ++row)
        order.append(table.item(row, DeviceColumn::Icon)->data(Qt::UserRole).toInt());
    return order;
}

} // namespace

class tst_DeviceTableSort : public QObject
{
    Q_OBJECT

private slots:
    void sameOrderAsTheView_data();
    void sameOrderAsTheView();
    void hiddenRowsAndSelectionFollowTheirDevices();
    void emptiedWhileSorting();
};

void tst_DeviceTableSort::sameOrderAsTheView_data()
{
    QTest::addColumn<QList<int>>("columns"); // header clicks in turn
    QTest::addRow("group") << QList<int> {DeviceColumn::Group};
    QTest::addRow("group, twice: descending") << QList<int> {DeviceColumn::Group, DeviceColumn::Group};
    QTest::addRow("module") << QList<int> {DeviceColumn::ModuleId};
    QTest::addRow("address") << QList<int> {DeviceColumn::Ip};
    QTest::addRow("address, twice: descending") << QList<int> {DeviceColumn::Ip, DeviceColumn::Ip};
    QTest::addRow("address, then module") << QList<int> {DeviceColumn::Ip, DeviceColumn::ModuleId};
    QTest::addRow("firmware, then group, then address")
        << QList<int> {DeviceColumn::Firmware, DeviceColumn::Group, DeviceColumn::Ip};
    QTest::addRow("icon (no text)") << QList<int> {DeviceColumn::Icon};
}

void tst_DeviceTableSort::sameOrderAsTheView()
{
    QFETCH(QList<int>, columns);
    const QList<Device_t> devices = mixedDevices();
    SortTable t(devices);
    QList<QPair<int, Qt::SortOrder>> sorts;
    for (const int column : std::as_const(columns)) {
        QVERIFY(t.sortBy(column));
        sorts.append({column, t.table.horizontalHeader()->sortIndicatorOrder()});
        QCOMPARE(t.table.horizontalHeader()->sortIndicatorSection(), column);
    }
    QCOMPARE(t.deviceOrder(), viewOrder(devices, sorts));
    // Every row is whole: its items all carry the same device.
    for (int row = 0; row < t.table.rowCount(); ++row) {
        const int index = t.table.item(row, DeviceColumn::Icon)->data(Qt::UserRole).toInt();
        for (int column = 0; column < DeviceColumn::Count; ++column)
            QCOMPARE(t.table.item(row, column)->data(Qt::UserRole).toInt(), index);
        QCOMPARE(t.table.item(row, DeviceColumn::Ip)->text(), devices.at(index).ip);
    }
}

void tst_DeviceTableSort::hiddenRowsAndSelectionFollowTheirDevices()
{
    const QList<Device_t> devices = mixedDevices();
    SortTable t(devices);
    t.table.setSelectionBehavior(QAbstractItemView::SelectRows);
    // Devices 3, 10 and 17 hidden; 8 and 40 selected, 40 current.
    for (const int row : {3, 10, 17})
        t.table.setRowHidden(row, true);
    t.table.selectRow(8);
    t.table.selectionModel()->select(t.table.model()->index(40, 0),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
    t.table.selectionModel()->setCurrentIndex(t.table.model()->index(40, DeviceColumn::Group),
                                              QItemSelectionModel::NoUpdate);
    QSignalSpy selectionChanged(&t.table, &QTableWidget::itemSelectionChanged);
    QVERIFY(t.sortBy(DeviceColumn::Ip));

    QSet<int> hidden, selected;
    for (int row = 0; row < t.table.rowCount(); ++row) {
        const int index = t.table.item(row, DeviceColumn::Icon)->data(Qt::UserRole).toInt();
        if (t.table.isRowHidden(row))
            hidden.insert(index);
        if (t.table.selectionModel()->isRowSelected(row, {}))
            selected.insert(index);
    }
    QCOMPARE(hidden, (QSet<int> {3, 10, 17}));
    QCOMPARE(selected, (QSet<int> {8, 40}));
    QCOMPARE(t.table.item(t.table.currentRow(), DeviceColumn::Icon)->data(Qt::UserRole).toInt(), 40);
    // For whoever follows the selection, the same devices stay selected: nothing to announce.
    QCOMPARE(selectionChanged.size(), 0);
}

void tst_DeviceTableSort::emptiedWhileSorting()
{
    const QList<Device_t> devices = mixedDevices();
    SortTable t(devices);
    QSignalSpy moved(&t.sort, &DeviceTableSort::rowsMoved);
    QSignalSpy finished(&t.sort, &DeviceTableSort::finished);
    t.table.horizontalHeader()->setSortIndicator(DeviceColumn::Ip, Qt::AscendingOrder);
    QVERIFY(t.sort.isRunning());
    QVERIFY(moved.wait(10000));
    // A new scan empties the table: the sort ends there, and the next fill is left alone.
    t.table.setRowCount(0);
    QVERIFY(!t.sort.isRunning());
    t.fill.start(devices, int(devices.size()));
    const QList<int> inScanOrder = t.deviceOrder();
    // The slice that was due finds nothing to do.
    QCoreApplication::processEvents();
    QCOMPARE(t.deviceOrder(), inScanOrder);
    QCOMPARE(finished.size(), 0);
}

QTEST_MAIN(tst_DeviceTableSort)
#include "tst_devicetablesort.moc"
