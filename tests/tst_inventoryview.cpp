// The device table against an inventory: the File menu's comparison marks new and changed rows and
// adds greyed rows for missing devices that nothing can select, a filter keeps what differs, and
// the choice outlives scans and restarts until it is cleared.

#include "WindowHarness.h"
#include "model/DeviceExport.h"
#include "model/DeviceRules.h"
#include "settings/SettingsStore.h"
#include "ui/InventoryView.h"

#include <QAction>
#include <QFile>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;

namespace {

// Fills the network fields on top of makeDevice, so that the exported inventory and the scan start
// out equal and each test has just the differences it makes itself. The firmware comes from
// makeDevice.
Device_t labDevice(const QString &id, const QString &ip)
{
    Device_t d = makeDevice(u"1100"_s, id, ip);
    d.netmask = u"255.255.255.0"_s;
    d.gateway = u"10.0.0.254"_s;
    d.dhcp = u"0"_s;
    return d;
}

// True only when every byte was accepted. The file is closed on return, so the window can read it
// right away.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A window with one finished scan and an inventory file that has not been chosen yet. The file is
// on disk before the window opens, and the scan is in the table when the constructor ends, so a
// test can call compare() straight away.
struct Lab {
    WindowHarness h;
    QList<Device_t> inventory {labDevice(u"PS-01"_s, u"10.0.0.1"_s), labDevice(u"PS-02"_s, u"10.0.0.2"_s),
                               labDevice(u"PS-03"_s, u"10.0.0.3"_s)};
    QList<Device_t> found;
    QString path;

    Lab()
    {
        path = h.dir.filePath(u"lab.csv"_s);
        writeFile(path, devicesToCsv(inventory, QDateTime()));
        // PS-02 has a new firmware and mask, PS-03 is gone, PS-04 is new.
        found = {inventory.at(0), inventory.at(1), labDevice(u"PS-04"_s, u"10.0.0.4"_s)};
        found[1].firmware = u"9.9"_s;
        found[1].netmask = u"255.255.0.0"_s;
        h.open();
        h.scan(found);
    }

    // Finds an action by its object name. An unknown name gives null, so the names used in the
    // tests must follow those in the window.
    QAction *action(const char *name) const { return h.window->findChild<QAction *>(QString::fromLatin1(name)); }
    void compare()
    {
        h.importPath = path;
        action("actionCompare_with_Inventory")->trigger();
    }
    // Looks the row up by its text, since a missing device adds a row and a new scan rebuilds the
    // table. Hidden rows are found too; -1 means that no row has this id.
    int rowOfId(const QString &id) const
    {
        for (int row = 0; row < h.table()->rowCount(); ++row) {
            if (h.table()->item(row, DeviceColumn::ModuleId)->text() == id)
                return row;
        }
        return -1;
    }
    // The row is searched on each call, so the result fits the table after a rescan. The item
    // belongs to the table and should not be kept across scans. For an id that is not listed the
    // item is null, so status() and marked() need one that is.
    QTableWidgetItem *cell(const QString &id, int column) const { return h.table()->item(rowOfId(id), column); }
    // The variant is invalid when no inventory is chosen. Check isValid() for that case, because
    // toInt() would turn it into 0.
    QVariant status(const QString &id) const { return cell(id, DeviceColumn::Icon)->data(InventoryView::statusRole); }
    bool marked(const QString &id, int column) const { return cell(id, column)->data(Qt::BackgroundRole).isValid(); }
};

} // namespace

class tst_InventoryView : public QObject
{
    Q_OBJECT

private slots:
    void marksEveryRow();
    void missingRowsAreOutOfReach();
    void differencesOnly();
    void toolTipsArePlainText();
    void staysChosenUntilCleared();
    void unusableFiles_data();
    void unusableFiles();
};

void tst_InventoryView::marksEveryRow()
{
    Lab lab;
    lab.compare();
    QVERIFY2(lab.h.warnings.isEmpty(), qPrintable(lab.h.warnings.join(u'\n')));
    // Three scanned devices and one row added for the missing PS-03.
    QCOMPARE(lab.h.table()->rowCount(), 4);
    QCOMPARE(lab.status(u"PS-01"_s).toInt(), int(InventoryStatus::Unchanged));
    QCOMPARE(lab.status(u"PS-02"_s).toInt(), int(InventoryStatus::Changed));
    QCOMPARE(lab.status(u"PS-04"_s).toInt(), int(InventoryStatus::New));
    QCOMPARE(lab.status(u"PS-03"_s).toInt(), int(InventoryStatus::Missing));

    for (const int column : {DeviceColumn::Icon, DeviceColumn::ModuleId, DeviceColumn::Ip, DeviceColumn::Firmware})
        QVERIFY(!lab.marked(u"PS-01"_s, column));
    // The changed cells, each with the inventory's value; the mask has no column and marks the
    // address.
    QVERIFY(lab.marked(u"PS-02"_s, DeviceColumn::Firmware));
    // PS-02 kept its address and changed only its mask, so this mark can come from nothing but the
    // mask.
    QVERIFY(lab.marked(u"PS-02"_s, DeviceColumn::Ip));
    QVERIFY(!lab.marked(u"PS-02"_s, DeviceColumn::ModuleId));
    QCOMPARE(shownToolTip(lab.cell(u"PS-02"_s, DeviceColumn::Firmware)->toolTip()),
             u"%1: 1.2.1100 in the inventory, 9.9 now"_s.arg(fieldLabels[DeviceField::Firmware]));
    QVERIFY(shownToolTip(lab.cell(u"PS-02"_s, DeviceColumn::Ip)->toolTip()).contains(u"255.255.255.0"_s));
    QVERIFY(lab.marked(u"PS-04"_s, DeviceColumn::Icon));
    QCOMPARE(shownToolTip(lab.cell(u"PS-04"_s, DeviceColumn::Icon)->toolTip()), u"New: not in the inventory"_s);
    // The missing device's row holds what the inventory last knew.
    QCOMPARE(lab.cell(u"PS-03"_s, DeviceColumn::Ip)->text(), u"10.0.0.3"_s);
    QCOMPARE(lab.cell(u"PS-03"_s, DeviceColumn::Firmware)->text(), u"1.2.1100"_s);
}

void tst_InventoryView::missingRowsAreOutOfReach()
{
    Lab lab;
    lab.compare();
    // On the firmware page, where the selection boxes show.
    lab.h.find<QAbstractButton>("updateBtn")->click();
    QTableWidget *table = lab.h.table();
    const int row = lab.rowOfId(u"PS-03"_s);
    QVERIFY(row >= 0);
    for (int column = 0; column < table->columnCount(); ++column) {
        // Without any flags the cell is neither enabled nor selectable, and this is what keeps
        // selectRow() and selectAll() below from taking the row.
        QCOMPARE(table->item(row, column)->flags(), Qt::ItemFlags());
        QCOMPARE(table->item(row, column)->foreground().color(), QColor(128, 128, 128));
    }
    // A selection box is a widget laid over the cell, which item flags do not reach, so its
    // absence is checked separately.
    QVERIFY(!table->indexWidget(table->model()->index(row, DeviceColumn::Selection)));
    table->selectRow(row);
    QVERIFY(!table->selectionModel()->isRowSelected(row, QModelIndex()));
    table->selectAll();
    QVERIFY(!table->selectionModel()->isRowSelected(row, QModelIndex()));
    // The boxes of the scan's rows are still there.
    QVERIFY(table->indexWidget(table->model()->index(lab.rowOfId(u"PS-01"_s), DeviceColumn::Selection)));
}

void tst_InventoryView::differencesOnly()
{
    Lab lab;
    QAction *filter = lab.action("actionShow_Differences_Only");
    // There is nothing to differ from until an inventory is chosen.
    QVERIFY(!filter->isEnabled());
    lab.compare();
    QVERIFY(filter->isEnabled());
    filter->setChecked(true);
    // The list follows the table: the scan's rows in their order, then the missing device at the
    // end.
    QCOMPARE(lab.h.visibleModuleIds(), (QStringList {u"PS-02"_s, u"PS-04"_s, u"PS-03"_s}));
    // The window's own filter runs again (a scan, the family filter): the unchanged stay hidden.
    lab.h.scan(lab.found);
    QCOMPARE(lab.h.visibleModuleIds().size(), 3);
    QVERIFY(!lab.h.visibleModuleIds().contains(u"PS-01"_s));
    // Switching the filter off brings PS-01 back, which makes four rows again.
    filter->setChecked(false);
    QCOMPARE(lab.h.visibleModuleIds().size(), 4);
}

void tst_InventoryView::toolTipsArePlainText()
{
    Lab lab;
    // The markup is put into the inventory only. The scan's firmware differs from it, so the text
    // reaches the tooltip as the inventory's value.
    lab.inventory[0].firmware = u"<img src=\"file:///etc/passwd\">"_s;
    QVERIFY(writeFile(lab.path, devicesToCsv(lab.inventory, QDateTime())));
    lab.compare();
    // Qt shows a tooltip as rich text when it looks like markup. The raw string must therefore not
    // contain the tag, while the text as shown must still have it in full: it is escaped, not
    // removed.
    const QString tip = lab.cell(u"PS-01"_s, DeviceColumn::Firmware)->toolTip();
    QVERIFY2(!tip.contains(u"<img"_s), qPrintable(tip));
    QVERIFY(shownToolTip(tip).contains(u"<img src=\"file:///etc/passwd\"> in the inventory"_s));
}

void tst_InventoryView::staysChosenUntilCleared()
{
    Lab lab;
    lab.compare();
    // A new scan is marked again, and the file is read again: an edit counts.
    lab.inventory.removeLast();
    QVERIFY(writeFile(lab.path, devicesToCsv(lab.inventory, QDateTime())));
    // The file is not chosen again. PS-03 was taken out of it, so its missing row disappears and
    // three rows remain, which shows that the scan alone reads the file anew.
    lab.h.scan(lab.found);
    QCOMPARE(lab.h.table()->rowCount(), 3);
    QCOMPARE(lab.status(u"PS-02"_s).toInt(), int(InventoryStatus::Changed));

    // A restart keeps the choice.
    lab.h.window.reset();
    lab.h.open();
    lab.h.scan(lab.found);
    QCOMPARE(lab.status(u"PS-04"_s).toInt(), int(InventoryStatus::New));

    lab.action("actionClear_Inventory")->trigger();
    // Clearing takes effect on the rows already shown: role, background and tooltip are gone
    // without a new scan.
    QVERIFY(!lab.status(u"PS-02"_s).isValid());
    QVERIFY(!lab.marked(u"PS-02"_s, DeviceColumn::Firmware));
    QVERIFY(lab.h.table()->item(lab.rowOfId(u"PS-02"_s), DeviceColumn::Firmware)->toolTip().isEmpty());
    QVERIFY(!lab.action("actionClear_Inventory")->isEnabled());
    // A second restart shows that clearing is stored as well. Otherwise the earlier choice would
    // return here.
    lab.h.window.reset();
    lab.h.open();
    lab.h.scan(lab.found);
    QCOMPARE(lab.h.table()->rowCount(), 3);
    QVERIFY(!lab.status(u"PS-01"_s).isValid());
    QVERIFY(lab.h.warnings.isEmpty());
}

void tst_InventoryView::unusableFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("warning");
    // Whether the file becomes the inventory despite the warning, read from whether the Clear
    // action is enabled.
    QTest::addColumn<bool>("chosen");

    QTest::addRow("not a table") << QByteArray("{ not json") << u"cannot be used:"_s << false;
    // The second row has a MAC of two groups. One usable row is enough for the file to be chosen,
    // with a warning that counts the others.
    QTest::addRow("row without a MAC") << QByteArray(
        "IP,MAC,ID\n10.0.0.1,00:11:22:33:44:01,PS-01\n10.0.0.9,02:51,PS-09\n")
                                       << u"1 row(s) of the inventory"_s << true;
}

void tst_InventoryView::unusableFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, warning);
    QFETCH(bool, chosen);

    Lab lab;
    // The suffix follows the content, because it decides which parser reads the file.
    const QString name = lab.h.dir.filePath(content.startsWith('{') ? u"bad.json"_s : u"bad.csv"_s);
    QVERIFY(writeFile(name, content));
    lab.h.importPath = name;
    lab.action("actionCompare_with_Inventory")->trigger();
    QCOMPARE(lab.h.warnings.size(), 1);
    // The harness records a warning as its title, a bar and the text.
    QVERIFY2(lab.h.warnings.constFirst().startsWith(u"Compare with Inventory|"_s), qPrintable(lab.h.warnings[0]));
    QVERIFY2(lab.h.warnings.constFirst().contains(warning), qPrintable(lab.h.warnings[0]));
    QCOMPARE(lab.action("actionClear_Inventory")->isEnabled(), chosen);
    if (chosen) {
        // The usable row takes part; the one that cannot is never guessed at.
        QCOMPARE(lab.status(u"PS-01"_s).toInt(), int(InventoryStatus::Unchanged));
        // PS-02 is not in this file, so it is new here, although it counts as changed against the
        // default inventory.
        QCOMPARE(lab.status(u"PS-02"_s).toInt(), int(InventoryStatus::New));
        // Only the three scanned devices are listed. PS-09 has no usable MAC and so does not
        // appear as a missing device.
        QCOMPARE(lab.h.table()->rowCount(), 3);
        // Told once, not after every scan.
        lab.h.scan(lab.found);
        QCOMPARE(lab.h.warnings.size(), 1);
    }
}

// These tests create widgets, so they need a full QApplication.
QTEST_MAIN(tst_InventoryView)
#include "tst_inventoryview.moc"
