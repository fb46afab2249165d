// The device table: rows from a scan, pictures, sorting by IP and the family filter.

#include "WindowHarness.h"
#include "model/Catalogue.h"
#include "model/DeviceRules.h"
#include "ui/IpTableWidgetItem.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionButton>
#include <QtTest/QTest>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// One device of each kind the table treats differently.
QList<Device_t> mixedDevices()
{
    // Tests address these devices by position, so the order is fixed: selectDevice(3) means the
    // bridged 4200 supply, row 4 carries the brand, row 6 has a code the catalogue does not hold.
    // New kinds go at the end.
    return {
        makeDevice(u"1100"_s, u"PS-01"_s, u"192.168.0.10"_s),
        makeDevice(u"2100"_s, u"BL-01"_s, u"192.168.0.9"_s),
        makeDevice(u"3100"_s, u"CT-01"_s, u"10.0.0.5"_s),
        makeDevice(u"4200"_s, u"BR-01"_s, u"192.168.0.100"_s),
        makeDevice(u"1900"_s, u"OEM-01"_s, u"192.168.0.11"_s, QString(), u"FASKORE"_s),
        makeDevice(u"5100"_s, u"FMC-01"_s, u"not-an-address"_s),
        makeDevice(u"ABCD"_s, u"UNK-01"_s, u"9.255.255.255"_s, u"Unknown"_s),
    };
}

// Devices of four families with addresses out of scan order.
QList<Device_t> manyDevices(int count)
{
    // Device i gets code i % 5. selectionKeptByDevice relies on this: 5 and 2995 are 1100, 2997 is
    // 3100 and 2999 is 1400.
    static const char *const codes[] = {"1100", "2100", "3100", "4200", "1400"};
    QList<Device_t> devices;
    for (int i = 0; i < count; ++i) {
        const int host = (i * 7919) % count;
        // The number is padded to five digits so that sorting by module id as text gives the same
        // order as sorting by index.
        devices.append(makeDevice(QString::fromLatin1(codes[i % 5]), u"M-%1"_s.arg(i, 5, 10, QLatin1Char('0')),
                                  u"10.1.%1.%2"_s.arg(host / 256).arg(host % 256)));
    }
    return devices;
}

// A window whose device table is filled in slices of `sliceRows` rows.
MainWindow &openSliced(WindowHarness &h, int sliceRows)
{
    MainWindowSeams seams = h.seams();
    // The seams go in through the constructor, so they must be set before the window is made. That
    // is why this helper stands in for h.open().
    seams.fillSliceRows = sliceRows;
    seams.fillSliceMs = 0;
    // The harness owns the window; the returned reference is good until h.window is replaced or
    // the harness goes out of scope.
    h.window = std::make_unique<MainWindow>(nullptr, seams);
    return *h.window;
}

QImage expectedPicture(const QString &path)
{
    // Builds the picture the table should show straight from the resource: fitted into 90 by 90
    // with its proportions kept. The pixel format is fixed because QImage counts images of
    // different formats as unequal.
    return QImage(path)
        .scaled(90, 90, Qt::KeepAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage decoration(const QTableWidgetItem *item)
{
    // A pixmap's image format depends on the platform, so it is brought to the format
    // expectedPicture uses. An item without a decoration gives a null image.
    return item->data(Qt::DecorationRole)
        .value<QPixmap>()
        .toImage()
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace

// Qt Test runs the private slots in the order they are declared. Tests that need a window build
// their own WindowHarness, so no table, filter or selection state passes from one to the next.
class tst_DeviceTable : public QObject
{
    Q_OBJECT

private slots:
    // A slot ending in _data supplies the rows for the slot of the same name without the ending;
    // rename both together or the test runs without its data.
    void iconPaths_data();
    void iconPaths();
    void familyIndex_data();
    void familyIndex();
    void ipOrder_data();
    void ipOrder();
    void ipOrderIsTotal();
    void visibleText_data();
    void visibleText();

    void rowsCarryTheirRecord();
    void picturesAndBrandVariants();
    void currentTransducersCannotBeSelected();
    void networkTextIsShownEscaped();
    void selectionBoxesWhenTheColumnShows();
    void secondScanReplacesTheFirst();
    void progressDuringScan();
    void scanNoticeAfterTheTableIsFilled();
    void sortByIpClick();
    void filterShowsOneFamily();
    void selectionSwitchesFilterFamily();
    void filterBeforeFirstSelectionKeepsChoice();

    void fillInSlices();
    void selectionKeptByDevice();
    void boxesTakeTheMouse();
};

// The branded file names are derived from the catalogue's plain 1900 picture, so renaming that
// picture does not break the rows as long as the variants follow it.
void tst_DeviceTable::iconPaths_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("brand");
    QTest::addColumn<QString>("expected");

    const QString oem = imageOf(u"1900"_s);
    // Cuts at the first dot of the whole path, so a folder name with a dot in it would cut the
    // stem short.
    const QString stem = oem.left(oem.indexOf(QLatin1Char('.')));
    QTest::addRow("1900 Bellward") << u"1900"_s << u"BELLWARD"_s << stem + u"_bw.png"_s;
    QTest::addRow("1900 Dorven") << u"1900"_s << u"DORVEN"_s << stem + u"_dv.png"_s;
    QTest::addRow("1900 Faskore") << u"1900"_s << u"FASKORE"_s << stem + u"_fk.png"_s;
    QTest::addRow("1900 Holmgraven") << u"1900"_s << u"HOLMGRAVEN"_s << stem + u"_hg.png"_s;
    QTest::addRow("1900 no brand") << u"1900"_s << QString() << oem;
    // Brands match by exact case: lower case falls back to the plain picture.
    QTest::addRow("1900 other brand") << u"1900"_s << u"faskore"_s << oem;
    // The brand changes the picture for code 1900; a supply with code 1100 keeps its own picture
    // whatever brand it reports.
    QTest::addRow("brand on another code") << u"1100"_s << u"FASKORE"_s << imageOf(u"1100"_s);
    QTest::addRow("unknown code") << u"ABCD"_s << QString() << QString();
}

void tst_DeviceTable::iconPaths()
{
    QFETCH(QString, code);
    QFETCH(QString, brand);
    QFETCH(QString, expected);
    QCOMPARE(deviceIconPath(code, brand), expected);
    // Comparing path texts would not notice a file left out of the resources, so the picture is
    // loaded too. The empty path of an unknown code is skipped, since it can never load.
    if (!expected.isEmpty())
        QVERIFY2(!QImage(expected).isNull(), qPrintable(expected));
}

// In these rows the index is the first digit less one, so 2180 gives 1 and 6100 gives 5. The digit
// 4 is the exception: both 4100 and 4200 count as power supplies and give 0.
void tst_DeviceTable::familyIndex_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("index");
    QTest::addRow("power supply") << u"1100"_s << 0;
    QTest::addRow("behind a bridge") << u"4200"_s << 0;
    QTest::addRow("bridge module") << u"4100"_s << 0;
    QTest::addRow("beamline") << u"2180"_s << 1;
    QTest::addRow("current transducer") << u"3100"_s << 2;
    QTest::addRow("fmc board") << u"5100"_s << 4;
    QTest::addRow("tools") << u"6100"_s << 5;
    // A code that is empty or does not start with a digit from 1 up has no family and gives -1,
    // which is also what a combo box reports when it has no current item.
    QTest::addRow("letter") << u"A100"_s << -1;
    QTest::addRow("zero") << u"0100"_s << -1;
    QTest::addRow("empty") << QString() << -1;
}

void tst_DeviceTable::familyIndex()
{
    QFETCH(QString, code);
    QFETCH(int, index);
    QCOMPARE(filterFamilyIndex(code), index);
}

void tst_DeviceTable::visibleText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    // Builds a text unit by unit, so a zero stays in it as a character instead of ending it, and
    // invisible characters can be read here as numbers.
    const auto raw = [](std::initializer_list<char16_t> units) {
        QString text;
        for (const char16_t u : units)
            text.append(QChar(u));
        return text;
    };
    QTest::addRow("plain") << u"PS-01 1.2.3"_s << u"PS-01 1.2.3"_s;
    QTest::addRow("empty") << QString() << QString();
    // The last character lies outside the 16-bit range and is stored as two units; both must come
    // through untouched.
    QTest::addRow("not latin") << u"Ger\u00e4t \u96fb\u6e90 \U0001F50C"_s << u"Ger\u00e4t \u96fb\u6e90 \U0001F50C"_s;
    QTest::addRow("backslash kept") << u"a\\b"_s << u"a\\b"_s;
    QTest::addRow("NUL") << raw({'A', 0, 'B'}) << u"A\\x00B"_s;
    QTest::addRow("BEL and tab") << u"\a\t"_s << u"\\x07\\x09"_s;
    QTest::addRow("ESC sequence") << u"\x1b[2J\x1b[31mPS-02"_s << u"\\x1b[2J\\x1b[31mPS-02"_s;
    QTest::addRow("CR LF") << u"1.0\r\nfw1.0"_s << u"1.0\\x0d\\x0afw1.0"_s;
    QTest::addRow("DEL") << u"x\x7f"_s << u"x\\x7f"_s;
    QTest::addRow("C1 NEL and CSI") << raw({0x85, 'a', 0x9b, '2', 'J', 0x9f}) << u"\\x85a\\x9b2J\\x9f"_s;
    // 0xa0 is the first unit past the escaped range that ends at 0x9f, so this row pins the upper
    // edge.
    QTest::addRow("first after C1 kept") << raw({0xa0, 0xe9}) << raw({0xa0, 0xe9});
    QTest::addRow("right-to-left override") << u"PS-\u202e10-SP"_s << u"PS-\\u202e10-SP"_s;
    QTest::addRow("embeddings and overrides")
        << raw({0x202a, 0x202b, 0x202c, 0x202d, 0x202e}) << u"\\u202a\\u202b\\u202c\\u202d\\u202e"_s;
    QTest::addRow("isolates") << raw({0x2066, 'x', 0x2067, 0x2068, 0x2069}) << u"\\u2066x\\u2067\\u2068\\u2069"_s;
    QTest::addRow("marks") << raw({0x200e, 0x200f, 0x061c}) << u"\\u200e\\u200f\\u061c"_s;
    QTest::addRow("line separators") << raw({'a', 0x2028, 'b', 0x2029}) << u"a\\u2028b\\u2029"_s;
    // These units sit directly beside the escaped ones, such as 0x2027 before 0x2028 and 0x202f
    // after 0x202e. A range widened by one at either end fails here.
    QTest::addRow("neighbours kept") << raw({0x2027, 0x2065, 0x206a, 0x202f, 0x061b, 0x061d, 0x200d, 0x2010})
                                     << raw({0x2027, 0x2065, 0x206a, 0x202f, 0x061b, 0x061d, 0x200d, 0x2010});
}

void tst_DeviceTable::visibleText()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    // The leading colons are needed: inside the class the plain name means this test slot, which
    // hides the free function.
    QCOMPARE(::visibleText(text), shown);
}

void tst_DeviceTable::ipOrder_data()
{
    QTest::addColumn<QString>("lower");
    QTest::addColumn<QString>("higher");
    QTest::addRow("last octet numeric") << u"192.168.0.9"_s << u"192.168.0.10"_s;
    QTest::addRow("first octet numeric") << u"9.255.255.255"_s << u"10.0.0.0"_s;
    QTest::addRow("address before text") << u"255.255.255.255"_s << u"abc"_s;
    // Texts that are no IPv4 address come after all addresses, the empty one included, although as
    // plain text it would come first.
    QTest::addRow("address before empty") << u"1.2.3.4"_s << QString();
    QTest::addRow("texts by text") << u"Abc"_s << u"abc"_s;
    QTest::addRow("ipv6 counts as text") << u"10.0.0.1"_s << u"::1"_s;
}

void tst_DeviceTable::ipOrder()
{
    QFETCH(QString, lower);
    QFETCH(QString, higher);
    const IpTableWidgetItem a(lower);
    const IpTableWidgetItem b(higher);
    // Both directions and the item against itself are checked, because the sort needs a strict
    // order: an item that counts as less than itself would break it.
    QVERIFY(a < b);
    QVERIFY(!(b < a));
    QVERIFY(!(a < a));
}

// With addresses and texts mixed, every starting order must sort to the same result.
void tst_DeviceTable::ipOrderIsTotal()
{
    QStringList texts {u"10.0.0.10"_s, u"10.0.0.1x"_s, u"10.0.0.9"_s, QString(), u"2.0.0.1"_s, u"unknown"_s};
    // next_permutation stops after the last order in sorting sequence, so starting from the sorted
    // list is what makes the loop visit all 720 orders of the six texts.
    std::sort(texts.begin(), texts.end());
    QStringList first;
    do {
        std::vector<IpTableWidgetItem> items;
        for (const QString &t : texts)
            items.emplace_back(t);
        // A stable sort leaves items that count as equal in their starting order, so two different
        // texts that tie would show up as a differing result.
        std::stable_sort(items.begin(), items.end(), [](const auto &a, const auto &b) { return a < b; });
        QStringList sorted;
        for (const auto &item : items)
            sorted.append(item.text());
        if (first.isEmpty())
            first = sorted;
        QCOMPARE(sorted, first);
    } while (std::next_permutation(texts.begin(), texts.end()));
    // The loop shows only that the results agree; this pins which order it is: addresses by
    // number, then texts, the empty one first.
    QCOMPARE(first,
             (QStringList {u"2.0.0.1"_s, u"10.0.0.9"_s, u"10.0.0.10"_s, QString(), u"10.0.0.1x"_s, u"unknown"_s}));
}

// Checks that every cell of a row, and its selection box, carries the index of the device in the
// scan result. The table can be sorted, so the row number alone does not lead back to the record.
void tst_DeviceTable::rowsCarryTheirRecord()
{
    WindowHarness h;
    h.open();
    const QList<Device_t> devices = mixedDevices();
    h.scan(devices);

    QTableWidget *table = h.table();
    QCOMPARE(table->rowCount(), devices.size());
    for (int i = 0; i < devices.size(); ++i) {
        const int row = i; // no sort column after a scan: scan order
        for (int column = 0; column < 6; ++column)
            QCOMPARE(table->item(row, column)->data(Qt::UserRole).toInt(), i);
        QCOMPARE(table->cellWidget(row, 0)->property("deviceIndex").toInt(), i);
        QCOMPARE(table->item(row, 1)->text(), QString());
        QCOMPARE(table->item(row, 2)->text(), devices[i].group);
        QCOMPARE(table->item(row, 3)->text(), devices[i].moduleId);
        QCOMPARE(table->item(row, 4)->text(), devices[i].ip);
        QCOMPARE(table->item(row, 5)->text(), devices[i].firmware);
        // Table items are not QObjects, hence dynamic_cast. A plain item here would show the same
        // text but sort addresses as text.
        QVERIFY(dynamic_cast<IpTableWidgetItem *>(table->item(row, 4)));
        for (int column = 2; column < 6; ++column)
            QCOMPARE(table->item(row, column)->textAlignment(), int(Qt::AlignCenter));
    }
    // Section -1 means no sort column. Sorting is switched on all the same, so a click on the
    // header works, but the rows stay in scan order until then.
    QCOMPARE(table->horizontalHeader()->sortIndicatorSection(), -1);
    QVERIFY(table->isSortingEnabled());
    QVERIFY(table->isColumnHidden(0));
}

void tst_DeviceTable::picturesAndBrandVariants()
{
    WindowHarness h;
    h.open();
    QList<Device_t> devices = mixedDevices();
    // Becomes row 7: the same code as row 4 but without a brand, so the two rows differ in the
    // brand variant.
    devices.append(makeDevice(u"1900"_s, u"OEM-02"_s, u"192.168.0.12"_s));
    h.scan(devices);

    QTableWidget *table = h.table();
    QCOMPARE(decoration(table->item(0, 1)), expectedPicture(imageOf(u"1100"_s)));
    QCOMPARE(decoration(table->item(4, 1)), expectedPicture(u":/images/resources/images/ps_oem_fk.png"_s));
    QCOMPARE(decoration(table->item(7, 1)), expectedPicture(imageOf(u"1900"_s)));
    // Guards against both names leading to the same picture, which the comparisons above would not
    // notice.
    QVERIFY(decoration(table->item(4, 1)) != decoration(table->item(7, 1)));
    // A code the catalogue does not hold gets no picture, its texts come as recorded.
    QVERIFY(!table->item(6, 1)->data(Qt::DecorationRole).isValid());
    QCOMPARE(table->item(6, 2)->text(), u"Unknown"_s);

    const QSize size = table->item(0, 1)->data(Qt::DecorationRole).value<QPixmap>().size();
    // Fitted, not stretched: neither side exceeds 90 and the longer one reaches it exactly.
    QVERIFY(size.width() <= 90 && size.height() <= 90);
    QVERIFY(size.width() == 90 || size.height() == 90);
}

// A disabled box is the table's way of refusing a device. With nothing selected, the current
// transducer is the only one refused here; the device with an unknown code and the one without a
// proper address stay selectable.
void tst_DeviceTable::currentTransducersCannotBeSelected()
{
    WindowHarness h;
    h.open();
    h.scan(mixedDevices());
    for (int row = 0; row < h.table()->rowCount(); ++row) {
        auto *box = qobject_cast<QCheckBox *>(h.table()->cellWidget(row, 0));
        QVERIFY(box);
        QVERIFY(!box->isChecked());
        QCOMPARE(box->isEnabled(), h.table()->item(row, 3)->text() != u"CT-01"_s);
        QVERIFY(!box->accessibleName().isEmpty());
    }
}

// A device that tries to pass for another: its cells and its information show the escapes.
void tst_DeviceTable::networkTextIsShownEscaped()
{
    // Each field carries a different kind of character that could disturb the display: a direction
    // override, a line break, a terminal sequence, a carriage return. Cells, box name and
    // information table are checked separately because each is filled on its own.
    Device_t spoof = makeDevice(u"1100"_s, u"PS-\u202e10-SP"_s, u"192.168.0.7\r\n"_s, u"Stratos\x1b[2K"_s);
    spoof.firmware = u"1.0\u2066"_s;
    spoof.serialNumber = u"KT-77\rMRG:22=0"_s;
    spoof.additionalInfo = {{{u"KEY\x07"_s, u"v\u202dalue"_s}}};
    WindowHarness h;
    h.open();
    h.scan({spoof});

    QTableWidget *table = h.table();
    QCOMPARE(table->item(0, DeviceColumn::Group)->text(), u"Stratos\\x1b[2K"_s);
    QCOMPARE(table->item(0, DeviceColumn::ModuleId)->text(), u"PS-\\u202e10-SP"_s);
    QCOMPARE(table->item(0, DeviceColumn::Ip)->text(), u"192.168.0.7\\x0d\\x0a"_s);
    QCOMPARE(table->item(0, DeviceColumn::Firmware)->text(), u"1.0\\u2066"_s);
    // The accessible name is read out by screen readers and holds the module id too, so it needs
    // the same escaping as the cell.
    QCOMPARE(table->cellWidget(0, DeviceColumn::Selection)->accessibleName(), u"Select PS-\\u202e10-SP"_s);

    h.selectDevice(0);
    auto *info = h.find<QTableWidget>("tableInfo");
    QCOMPARE(info->item(0, 1)->text(), u"PS-\\u202e10-SP"_s);
    QCOMPARE(info->item(3, 1)->text(), u"KT-77\\x0dMRG:22=0"_s);
    // The additional entries follow the fixed rows, from row 10 on; key and value both come from
    // the device and both are escaped.
    QCOMPARE(info->item(10, 0)->text(), u"KEY\\x07"_s);
    QCOMPARE(info->item(10, 1)->text(), u"v\\u202dalue"_s);
    // An address text with anything around it builds no web address: no button.
    QVERIFY(h.find<QFrame>("frameWeb")->isHidden());
}

// The boxes are added out of sight; once the firmware page shows the column, each sits in its
// cell with the padding of its style sheet rule, and the boxes of filtered rows stay hidden.
void tst_DeviceTable::selectionBoxesWhenTheColumnShows()
{
    WindowHarness h;
    h.open().show();
    // Focus can be checked only in an active window, so showing it is not enough.
    QVERIFY(QTest::qWaitForWindowActive(h.window.get()));
    h.table()->setFocus();
    h.scan(mixedDevices());
    QTableWidget *table = h.table();
    QVERIFY(table->viewport()->isVisible());
    // Rows are added out of sight, but the keyboard stays with the table.
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), table, eventWaitMs);

    table->showColumn(DeviceColumn::Selection);
    for (int row = 0; row < table->rowCount(); ++row) {
        auto *box = qobject_cast<QCheckBox *>(table->cellWidget(row, DeviceColumn::Selection));
        QVERIFY(box);
        QTRY_VERIFY_WITH_TIMEOUT(box->isVisible(), eventWaitMs);
        // The box fills its whole cell; the distance of the indicator from the edge comes from the
        // style sheet and is measured through the box's own style below.
        QCOMPARE(box->geometry(), table->visualRect(table->model()->index(row, DeviceColumn::Selection)));
        QCOMPARE(box->property("deviceIndex").toInt(),
                 table->item(row, DeviceColumn::Group)->data(Qt::UserRole).toInt());
        QStyleOptionButton option;
        option.initFrom(box);
        const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        QVERIFY2(indicator.left() >= 33, qPrintable(QString::number(indicator.left())));
    }

    // A scan while the column shows: the new boxes of rows the filter hides stay hidden.
    h.find<QPushButton>("filterBtn")->click();
    h.find<QComboBox>("comboBoxDeviceFilter")->setCurrentIndex(1);
    h.scan(mixedDevices());
    QVERIFY(table->viewport()->isVisible());
    for (int row = 0; row < table->rowCount(); ++row) {
        QWidget *box = table->cellWidget(row, DeviceColumn::Selection);
        // Boxes may be shown only once the event loop has turned, so visibility is waited for. A
        // box that appeared over a filtered row would show as a mismatch here.
        QTRY_COMPARE_WITH_TIMEOUT(box->isVisible(), !table->isRowHidden(row), eventWaitMs);
    }
    QCOMPARE(h.visibleModuleIds(), QStringList {u"BL-01"_s});
}

// A device is selected first so that the information table has content; otherwise finding it empty
// after the second scan would prove nothing.
void tst_DeviceTable::secondScanReplacesTheFirst()
{
    WindowHarness h;
    h.open();
    h.scan(mixedDevices());
    h.selectDevice(0);
    h.scan({makeDevice(u"2100"_s, u"BL-77"_s, u"10.1.1.1"_s)});
    QCOMPARE(h.columnTexts(3), QStringList {u"BL-77"_s});
    QCOMPARE(h.table()->item(0, 3)->data(Qt::UserRole).toInt(), 0);
    QCOMPARE(h.find<QTableWidget>("tableInfo")->rowCount(), 0);

    // A scan that finds nothing must still empty the table and give the scan controls back.
    h.scan({});
    QCOMPARE(h.table()->rowCount(), 0);
    QVERIFY(h.find<QPushButton>("scanBtn")->isEnabled());
    QVERIFY(h.window->findChild<QAction *>(u"actionNew_Scan"_s)->isEnabled());
}

// The signal's value has different meanings: 0 starts the bar over, 1 moves it on by one, and 100
// leaves it full. From the leftover 42 the bar goes to 0, then 1 to 80, then 100.
void tst_DeviceTable::progressDuringScan()
{
    WindowHarness h;
    h.open();
    auto *bar = h.find<QProgressBar>("progressBar");
    QList<int> seen;
    bool controlsLocked = true;
    // Runs inside the scan, the one moment at which the locked controls can be observed. The bar
    // is read right after each signal, so the window must have handled it before emit returns.
    h.duringScan = [&](Client &engine) {
        controlsLocked = !h.find<QPushButton>("scanBtn")->isEnabled()
            && !h.window->findChild<QAction *>(u"actionNew_Scan"_s)->isEnabled();
        emit engine.signalUpdateProgressBar(0);
        for (int step = 0; step < 80; ++step) {
            emit engine.signalUpdateProgressBar(1);
            seen.append(bar->value());
        }
        emit engine.signalUpdateProgressBar(100);
        seen.append(bar->value());
    };
    bar->setValue(42);
    h.scan(mixedDevices());
    QVERIFY(controlsLocked);
    // Eighty steps and the final value; the count also proves that the hook ran, since
    // controlsLocked starts out true.
    QCOMPARE(seen.size(), 81);
    QCOMPARE(seen.first(), 1);
    QCOMPARE(seen.at(79), 80);
    QCOMPARE(seen.last(), 100);
}

void tst_DeviceTable::scanNoticeAfterTheTableIsFilled()
{
    WindowHarness h;
    h.open();
    // Starting values that fail the checks below if the warning never appears.
    int rowsWhenShown = -1;
    bool scanEnabledWhenShown = false;
    // The notice arrives in the middle of the scan, but the window must hold it back until the
    // rows are in and the scan button works again, so that the message does not stand over a
    // half-filled table.
    h.duringScan = [&](Client &engine) { emit engine.signalScanNotice(u"range refused"_s); };
    h.onWarning = [&] {
        rowsWhenShown = h.table()->rowCount();
        scanEnabledWhenShown = h.find<QPushButton>("scanBtn")->isEnabled();
    };
    h.scan(mixedDevices());
    QCOMPARE(h.warnings, QStringList {u"Scan|range refused"_s});
    QCOMPARE(rowsWhenShown, mixedDevices().size());
    QVERIFY(scanEnabledWhenShown);

    // A notice belongs to its scan only.
    h.duringScan = nullptr;
    h.scan(mixedDevices());
    QCOMPARE(h.warnings.size(), 1);
}

void tst_DeviceTable::sortByIpClick()
{
    WindowHarness h;
    h.open();
    h.window->show();
    h.scan(mixedDevices());
    QHeaderView *header = h.table()->horizontalHeader();
    // Clicks the middle of the header's address section, in the viewport's coordinates. The window
    // is shown beforehand so that the sections have their real positions.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(4) + header->sectionSize(4) / 2, header->height() / 2));
    QCOMPARE(header->sortIndicatorSection(), 4);
    const QStringList ascending {u"9.255.255.255"_s, u"10.0.0.5"_s,      u"192.168.0.9"_s,   u"192.168.0.10"_s,
                                 u"192.168.0.11"_s,  u"192.168.0.100"_s, u"not-an-address"_s};
    QStringList order = h.columnTexts(4);
    // Whether the first click sorts up or down is left open. Turning the list round is exact
    // because no two devices here share an address.
    if (header->sortIndicatorOrder() == Qt::DescendingOrder)
        std::reverse(order.begin(), order.end());
    QCOMPARE(order, ascending);

    // Every item of a row moved with it.
    for (int row = 0; row < h.table()->rowCount(); ++row) {
        // The hidden index is compared with the fresh device list, so a sort that moved the
        // address cells but left the boxes or module ids behind is caught.
        const int index = h.table()->item(row, 4)->data(Qt::UserRole).toInt();
        QCOMPARE(h.table()->item(row, 3)->text(), mixedDevices().at(index).moduleId);
        QCOMPARE(h.table()->cellWidget(row, 0)->property("deviceIndex").toInt(), index);
    }

    // A new scan starts unsorted again.
    h.scan(mixedDevices());
    QCOMPARE(header->sortIndicatorSection(), -1);
    QCOMPARE(h.columnTexts(4).first(), u"192.168.0.10"_s);
}

void tst_DeviceTable::filterShowsOneFamily()
{
    WindowHarness h;
    h.open();
    auto *filterBtn = h.find<QPushButton>("filterBtn");
    auto *combo = h.find<QComboBox>("comboBoxDeviceFilter");
    auto *action = h.window->findChild<QAction *>(u"actionApply_Filter"_s);
    QCOMPARE(action->text(), u"Apply Filter"_s);
    // The window is not shown in this test, so the open or closed state of the combo box is read
    // from its maximum width: zero means folded away.
    QCOMPARE(combo->maximumWidth(), 0);
    QVERIFY(filterBtn->styleSheet().isEmpty());

    QList<Device_t> devices = mixedDevices();
    // Adds 300 beamline devices with last octets from 1 to 250; number 299 gets 10.9.1.50.
    // Together with BL-01 the family has 301 rows.
    for (int i = 0; i < 300; ++i)
        devices.append(makeDevice(u"2110"_s, u"BL-X%1"_s.arg(i), u"10.9.%1.%2"_s.arg(i / 250).arg(i % 250 + 1)));
    h.scan(devices);

    filterBtn->click();
    QCOMPARE(action->text(), u"Remove Filter"_s);
    QVERIFY(combo->maximumWidth() > 0);
    QVERIFY(!filterBtn->styleSheet().isEmpty());

    combo->setCurrentIndex(1);
    QCOMPARE(h.visibleModuleIds().size(), 301);
    QVERIFY(h.visibleModuleIds().contains(u"BL-01"_s));
    combo->setCurrentIndex(0);
    // Codes 1100, 4200 and 1900 share family 0. The FMC board and the unknown code belong to none
    // of the three families offered and stay hidden.
    QCOMPARE(h.visibleModuleIds(), (QStringList {u"PS-01"_s, u"BR-01"_s, u"OEM-01"_s}));
    combo->setCurrentIndex(2);
    QCOMPARE(h.visibleModuleIds(), QStringList {u"CT-01"_s});

    // The filter state survives a scan and applies to the new rows.
    h.scan(devices);
    QCOMPARE(h.visibleModuleIds(), QStringList {u"CT-01"_s});

    // The menu action and the button switch the same filter, so what the button opened the action
    // can close, resetting text and style alike.
    action->trigger();
    QCOMPARE(action->text(), u"Apply Filter"_s);
    QCOMPARE(h.visibleModuleIds().size(), devices.size());
    QVERIFY(filterBtn->styleSheet().isEmpty());
}

void tst_DeviceTable::selectionSwitchesFilterFamily()
{
    WindowHarness h;
    h.open();
    h.scan(mixedDevices());
    auto *combo = h.find<QComboBox>("comboBoxDeviceFilter");
    h.find<QPushButton>("filterBtn")->click();
    combo->setCurrentIndex(2);

    // The bridged supply (4200) is a power supply for the filter.
    h.selectDevice(3);
    // Device 3 was hidden by the current transducer filter when it was selected; the filter moves
    // to the family of the selected device.
    QCOMPARE(combo->currentIndex(), 0);
    QCOMPARE(h.visibleModuleIds(), (QStringList {u"PS-01"_s, u"BR-01"_s, u"OEM-01"_s}));

    // A code beyond the three families leaves no item: every row with a digit code hides.
    h.find<QPushButton>("filterBtn")->click();
    h.selectDevice(5);
    h.find<QPushButton>("filterBtn")->click();
    // Code 5100 has family 4, for which the combo box has no item, so it ends at -1. The filter
    // then matches devices whose own family is -1, which is why the one with code ABCD is shown.
    QCOMPARE(combo->currentIndex(), -1);
    QCOMPARE(h.visibleModuleIds(), QStringList {u"UNK-01"_s});
}

// Before the table's selection first changes, opening the filter keeps the combo box's choice.
void tst_DeviceTable::filterBeforeFirstSelectionKeepsChoice()
{
    WindowHarness h;
    h.open();
    h.scan(mixedDevices());
    auto *combo = h.find<QComboBox>("comboBoxDeviceFilter");
    combo->setCurrentIndex(2);
    // NoUpdate moves the current cell to a power supply without changing the selection. A filter
    // that looked at the current row would jump to family 0 here.
    h.table()->setCurrentCell(0, 2, QItemSelectionModel::NoUpdate);
    h.find<QPushButton>("filterBtn")->click();
    QCOMPARE(combo->currentIndex(), 2);
    QCOMPARE(h.visibleModuleIds(), QStringList {u"CT-01"_s});
}

// A large scan result goes into the table slice by slice with the event loop turning between;
// meanwhile the controls a scan locks stay locked, a scan asked for waits for the end, and the
// filter applies to the rows that come in after it changed.
void tst_DeviceTable::fillInSlices()
{
    WindowHarness h;
    openSliced(h, 100);
    const QList<Device_t> devices = manyDevices(1000);
    auto *scanBtn = h.find<QPushButton>("scanBtn");
    auto *newScan = h.window->findChild<QAction *>(u"actionNew_Scan"_s);
    auto *settings = h.window->findChild<QAction *>(u"actionSettings"_s);
    auto *updateFwBtn = h.find<QPushButton>("updateFwBtn");
    QTableWidget *table = h.table();
    h.scan(devices);

    // The scan call returns with just the first slice in; the rest needs the event loop, so what
    // follows sees a fill that is still under way.
    QCOMPARE(table->rowCount(), 100);
    QVERIFY(!scanBtn->isEnabled());
    QVERIFY(!newScan->isEnabled());
    QVERIFY(!settings->isEnabled());
    QVERIFY(!updateFwBtn->isEnabled());
    // Sorting stays off during the fill, because a sorted table would move a row while its
    // remaining cells are still being set.
    QVERIFY(!table->isSortingEnabled());
    // A scan asked for meanwhile (a configuration applied from a dialog) runs after this one,
    // and the controls that configuration gives back stay locked until then.
    h.window->setUpdateControlsEnabled(false);
    h.window->setUpdateControlsEnabled(true);
    h.window->onScanDevices();
    // The request is remembered, not run: a second scan now would replace the device list the fill
    // is still reading from.
    QCOMPARE(h.scans, 1);
    QVERIFY(!scanBtn->isEnabled());
    QVERIFY(!updateFwBtn->isEnabled());
    // The rows already in can be filtered; the ones that follow get the same filter.
    h.find<QPushButton>("filterBtn")->click();
    h.find<QComboBox>("comboBoxDeviceFilter")->setCurrentIndex(1);

    QTRY_VERIFY_WITH_TIMEOUT(table->rowCount() > 100, eventWaitMs);
    // Still short of the full count, so the rows came in by slices and not in one go after the
    // first.
    QVERIFY(table->rowCount() < devices.size());
    QTRY_COMPARE_WITH_TIMEOUT(h.scans, 2, 20000);
    // The button comes back only when the second scan's fill is done too; the checks below
    // therefore see the table of the second scan.
    QTRY_VERIFY_WITH_TIMEOUT(scanBtn->isEnabled(), 20000);

    QCOMPARE(table->rowCount(), devices.size());
    QVERIFY(newScan->isEnabled());
    QVERIFY(settings->isEnabled());
    QVERIFY(updateFwBtn->isEnabled());
    QVERIFY(table->isSortingEnabled());
    QCOMPARE(table->horizontalHeader()->sortIndicatorSection(), -1);
    for (int row = 0; row < table->rowCount(); ++row) {
        for (int column = 0; column < DeviceColumn::Count; ++column)
            QCOMPARE(table->item(row, column)->data(Qt::UserRole).toInt(), row);
        QCOMPARE(table->item(row, DeviceColumn::ModuleId)->text(), devices.at(row).moduleId);
        QCOMPARE(table->item(row, DeviceColumn::Ip)->text(), devices.at(row).ip);
        // The filter was set with 100 rows in, yet it must hold for later ones: row 101 has code
        // 2100 and is shown, row 100 has code 1100 and is hidden.
        QCOMPARE(table->isRowHidden(row), filterFamilyIndex(devices.at(row).code) != 1);
    }
}

// The selection belongs to the device, not to a row or a box: it survives sorting and filtering,
// and a row far from the view, which has no box, is cleared and ruled like any other.
void tst_DeviceTable::selectionKeptByDevice()
{
    WindowHarness h;
    h.open().show();
    QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
    const QList<Device_t> devices = manyDevices(3000);
    h.scan(devices);
    QTRY_VERIFY_WITH_TIMEOUT(h.find<QPushButton>("scanBtn")->isEnabled(), 20000);
    h.find<QPushButton>("updateBtn")->click();
    QTableWidget *table = h.table();
    QCOMPARE(table->rowCount(), devices.size());
    // Looks the row up anew on each call, since sorting moves it, and gives null for a row without
    // a box. Do not keep the result across a scroll or sort: the box may be gone by then.
    const auto box = [&](int index) {
        return qobject_cast<QCheckBox *>(table->cellWidget(h.rowOf(index), DeviceColumn::Selection));
    };
    // Far fewer boxes than rows: only those in and near the view.
    QVERIFY(table->viewport()->findChildren<QCheckBox *>().size() < devices.size() / 2);
    QVERIFY(box(0));
    QVERIFY(!box(2999));

    // Device 5 (code 1100) selected; the sort takes its row out of sight.
    box(5)->setChecked(true);
    // Descending order puts device 2999 in row 0 and device 5 in row 2994, far below the view.
    table->sortItems(DeviceColumn::ModuleId, Qt::DescendingOrder);
    QVERIFY(!box(5));
    QVERIFY(box(2999));
    QVERIFY(!box(2999)->isEnabled()); // code 1400, not that of the selected device
    QVERIFY(box(2995)->isEnabled()); // code 1100

    // Back in view, its box is made again from the flag, with the rule of the selection.
    table->scrollToItem(table->item(h.rowOf(5), DeviceColumn::Group));
    QVERIFY(box(5));
    QVERIFY(box(5)->isChecked());
    QCOMPARE(box(5)->property("deviceIndex").toInt(), 5);
    QCOMPARE(box(5)->accessibleName(), u"Select M-00005"_s);
    // Device 6 has code 2100, so the rule of the selected 1100 device shuts it out.
    QVERIFY(!box(6)->isEnabled());

    // Filtered and unfiltered, the device stays selected.
    h.find<QPushButton>("filterBtn")->click();
    // Family 1 hides device 5 itself; the next click takes the filter off again.
    h.find<QComboBox>("comboBoxDeviceFilter")->setCurrentIndex(1);
    h.find<QPushButton>("filterBtn")->click();
    table->scrollToItem(table->item(h.rowOf(5), DeviceColumn::Group));
    QVERIFY(box(5)->isChecked());

    // Cleared while its row is out of sight: the rule is the one without a selection again.
    table->scrollToTop();
    QVERIFY(!box(5));
    // Takes the device index, not a row, and must work without a box to uncheck.
    h.window->onRemoveSelectedDev(5);
    QVERIFY(box(2999)->isEnabled());
    QVERIFY(!box(2997)->isEnabled()); // code 3100, a current transducer
    table->scrollToItem(table->item(h.rowOf(5), DeviceColumn::Group));
    QVERIFY(!box(5)->isChecked());

    // The manual address clears a selection whose box is out of sight as well.
    box(5)->setChecked(true);
    table->scrollToTop();
    h.find<QCheckBox>("checkBoxManualIP")->setChecked(true);
    // Switching the manual address off again does not bring the old selection back.
    h.find<QCheckBox>("checkBoxManualIP")->setChecked(false);
    QVERIFY(box(2999)->isEnabled());
    table->scrollToItem(table->item(h.rowOf(5), DeviceColumn::Group));
    QVERIFY(!box(5)->isChecked());
}

// A box is a check box of its own: a click on it selects its device and applies the rule.
void tst_DeviceTable::boxesTakeTheMouse()
{
    WindowHarness h;
    h.open().show();
    QVERIFY(QTest::qWaitForWindowActive(h.window.get()));
    h.scan(mixedDevices());
    h.find<QPushButton>("updateBtn")->click();
    QTableWidget *table = h.table();
    // These pointers may be kept here because nothing in this test scans, sorts or scrolls after
    // they are taken.
    auto *box = qobject_cast<QCheckBox *>(table->cellWidget(0, DeviceColumn::Selection));
    auto *other = qobject_cast<QCheckBox *>(table->cellWidget(1, DeviceColumn::Selection));
    QTRY_VERIFY_WITH_TIMEOUT(box->isVisible(), eventWaitMs);

    QStyleOptionButton option;
    option.initFrom(box);
    const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    // Aims at the indicator the style reports, since the padding moves it away from the left edge
    // of the box.
    QTest::mouseClick(box, Qt::LeftButton, {}, indicator.center());
    QVERIFY(box->isChecked());
    // Row 1 has code 2100 against 1100 in row 0, so it is shut out while row 0 is selected and
    // comes back once that is cleared.
    QVERIFY(!other->isEnabled());
    QTest::mouseClick(box, Qt::LeftButton, {}, indicator.center());
    QVERIFY(!box->isChecked());
    QVERIFY(other->isEnabled());
}

// Supplies main with the application object that widgets and pixmaps need. The moc include below
// belongs to it, because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(tst_DeviceTable)
#include "tst_devicetable.moc"
