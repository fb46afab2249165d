// The device table's fill on a bare table: rows in scan order slice by slice, the end once, the
// duplicate-address marks on the IP cells, and a new fill in place of one still running.

#include "WindowHarness.h"
#include "model/DeviceRules.h"
#include "model/DuplicateAddresses.h"
#include "ui/DeviceTableFill.h"
#include "ui/PlainToolTip.h"

#include <QHeaderView>
#include <QSignalSpy>
#include <QTableWidget>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;

namespace {

// A and C share an address; B and D have their own.
QList<Device_t> fourDevices()
{
    QList<Device_t> devices = {
        makeDevice(u"1100"_s, u"PS-A"_s, u"10.0.0.5"_s),
        makeDevice(u"2100"_s, u"BL-B"_s, u"10.0.0.6"_s),
        makeDevice(u"1100"_s, u"PS-C"_s, u"10.0.0.5"_s),
        makeDevice(u"3100"_s, u"CT-D"_s, u"10.0.0.7"_s),
    };
    for (int i = 0; i < devices.size(); ++i)
        devices[i].mac = u"02:51:0A:00:00:%1"_s.arg(i + 1, 2, 10, QLatin1Char('0'));
    return devices;
}

struct Table {
    QTableWidget table {0, DeviceColumn::Count};
    DeviceTableFill fill {&table};
    QSignalSpy rowsAdded {&fill, &DeviceTableFill::rowsAdded};
    QSignalSpy finished {&fill, &DeviceTableFill::finished};

    explicit Table(int sliceRows) { fill.setSliceLimits(sliceRows, 0); }

    QList<int> firstRows() const
    {
        QList<int> rows;
        for (const QList<QVariant> &call : rowsAdded)
            rows.append(call.at(0).toInt());
        return rows;
    }
};

} // namespace

class tst_DeviceTableFill : public QObject
{
    Q_OBJECT

private slots:
    void rowsInScanOrder_data();
    void rowsInScanOrder();
    void duplicateMarks_data();
    void duplicateMarks();
    void newFillReplacesRunningOne();
};

void tst_DeviceTableFill::rowsInScanOrder_data()
{
    QTest::addColumn<int>("sliceRows");
    QTest::addColumn<QList<int>>("firstRows");
    QTest::addColumn<bool>("doneAtOnce");
    QTest::addRow("one slice") << 1024 << QList<int> {0} << true;
    QTest::addRow("slices of 3") << 3 << QList<int> {0, 3} << false;
    QTest::addRow("slices of 1") << 1 << QList<int> {0, 1, 2, 3} << false;
}

void tst_DeviceTableFill::rowsInScanOrder()
{
    QFETCH(int, sliceRows);
    QFETCH(QList<int>, firstRows);
    QFETCH(bool, doneAtOnce);
    const QList<Device_t> devices = fourDevices();
    Table t(sliceRows);
    t.table.setSortingEnabled(true);
    t.table.horizontalHeader()->setSortIndicator(DeviceColumn::Ip, Qt::DescendingOrder);

    t.fill.start(devices, int(devices.size()));
    // Sorting is off while the rows come in, and no earlier sort order rearranges them.
    QCOMPARE(t.table.horizontalHeader()->sortIndicatorSection(), -1);
    QCOMPARE(t.finished.size(), doneAtOnce ? 1 : 0);
    QCOMPARE(t.fill.isRunning(), !doneAtOnce);
    if (!doneAtOnce) {
        QCOMPARE(t.table.rowCount(), sliceRows);
        QVERIFY(!t.table.isSortingEnabled());
        QVERIFY(t.finished.wait(eventWaitMs));
    }
    QCOMPARE(t.finished.size(), 1);
    QCOMPARE(t.firstRows(), firstRows);
    QVERIFY(t.table.isSortingEnabled());
    QVERIFY(!t.fill.isRunning());

    QCOMPARE(t.table.rowCount(), devices.size());
    for (int row = 0; row < devices.size(); ++row) {
        for (int column = 0; column < DeviceColumn::Count; ++column)
            QCOMPARE(t.table.item(row, column)->data(Qt::UserRole).toInt(), row);
        QCOMPARE(t.table.item(row, DeviceColumn::ModuleId)->text(), devices.at(row).moduleId);
        QCOMPARE(t.table.item(row, DeviceColumn::Ip)->text(), devices.at(row).ip);
    }
    // The catalogue's picture for a known code, none for a code it does not hold.
    QVERIFY(!t.table.item(0, DeviceColumn::Icon)->data(Qt::DecorationRole).isNull());
}

void tst_DeviceTableFill::duplicateMarks_data()
{
    QTest::addColumn<int>("sliceRows");
    QTest::addRow("one slice") << 1024;
    QTest::addRow("slices of 1") << 1;
}

void tst_DeviceTableFill::duplicateMarks()
{
    QFETCH(int, sliceRows);
    const QList<Device_t> devices = fourDevices();
    Table t(sliceRows);
    t.fill.start(devices, int(devices.size()));
    QTRY_COMPARE_WITH_TIMEOUT(t.finished.size(), 1, eventWaitMs);

    for (int row = 0; row < devices.size(); ++row) {
        const QTableWidgetItem *ip = t.table.item(row, DeviceColumn::Ip);
        const QList<int> others = devicesUsingAddress(devices, devices.at(row).ip, row);
        QCOMPARE(ip->data(Qt::DecorationRole).isNull(), others.isEmpty());
        const QString text = others.isEmpty() ? QString() : duplicateAddressText(devices, devices.at(row).ip, others);
        QCOMPARE(ip->toolTip(), plainToolTip(text));
        QCOMPARE(ip->data(Qt::AccessibleDescriptionRole).toString(), text);
    }
}

// A scan's table replaced while its fill still runs: the end is reported once, with the rows of
// the second.
void tst_DeviceTableFill::newFillReplacesRunningOne()
{
    Table t(1);
    t.fill.start(fourDevices(), 4);
    QCOMPARE(t.table.rowCount(), 1);
    t.table.setRowCount(0);
    const QList<Device_t> second
        = {makeDevice(u"2100"_s, u"BL-X"_s, u"10.0.1.1"_s), makeDevice(u"2100"_s, u"BL-Y"_s, u"10.0.1.2"_s)};
    t.fill.start(second, 2);
    QVERIFY(t.finished.wait(eventWaitMs));
    QCoreApplication::processEvents();
    QCOMPARE(t.finished.size(), 1);
    QCOMPARE(t.table.rowCount(), 2);
    QCOMPARE(t.table.item(1, DeviceColumn::ModuleId)->text(), u"BL-Y"_s);
}

QTEST_MAIN(tst_DeviceTableFill)
#include "tst_devicetablefill.moc"
