/*
 * Checks reading an inventory and comparing it with a scan, without any window. CSV or JSON text
 * becomes an Inventory, and compareWithInventory sets its devices against a scan given as a plain
 * device list, matching them by MAC address. The data-driven tests build a table of inputs and
 * expected results in a _data slot, which Qt Test runs before the slot of the same name. Problems
 * and changes are compared as text, so the wording and the order of the messages are part of what
 * is checked. The tests share the constant CSV text and two device builders but no mutable state,
 * so they can run in any order.
 */
#include "model/DeviceExport.h"
#include "model/Inventory.h"
#include "support/TestSupport.h"

#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// The inventory of every comparison below, as a spreadsheet might have saved it: columns moved,
// a MAC in lower case with dashes, blanks around an address.
const QByteArray labCsv = "MAC,CODE,ID,IP,NETMASK,GATEWAY,DHCP,FW\r\n"
                          "02-51-0a-00-00-05,1100,FPS1, 10.0.0.5 ,255.255.255.0,10.0.0.1,0,2.0.1\r\n"
                          "02:51:0A:00:00:09,4200,KT7,10.0.0.9,255.255.255.0,192.168.0.1,NA,1.5.1\r\n"_ba;

// The first row of labCsv as a scan would report it: the MAC in upper case with colons and the
// address without blanks. When this compares as unchanged, both spellings were brought to one form
// first.
Device_t fps1()
{
    Device_t d;
    d.code = u"1100"_s;
    d.moduleId = u"FPS1"_s;
    d.firmware = u"2.0.1"_s;
    d.mac = u"02:51:0A:00:00:05"_s;
    d.ip = u"10.0.0.5"_s;
    d.netmask = u"255.255.255.0"_s;
    d.gateway = u"10.0.0.1"_s;
    d.dhcp = u"0"_s;
    return d;
}

// The second row of labCsv, found at index 1 of the inventory's devices. Its DHCP value is the
// text NA, which the DHCP case below sets against an empty one.
Device_t kt7()
{
    Device_t d;
    d.code = u"4200"_s;
    d.moduleId = u"KT7"_s;
    d.firmware = u"1.5.1"_s;
    d.mac = u"02:51:0A:00:00:09"_s;
    d.ip = u"10.0.0.9"_s;
    d.netmask = u"255.255.255.0"_s;
    d.gateway = u"192.168.0.1"_s;
    d.dhcp = u"NA"_s;
    return d;
}

QString changeText(const FieldChange &change)
{
    return fieldKeys[change.field] + u' ' + change.expected + u" -> "_s + change.found;
}

// Keeps the order of match.changes, so comparing the resulting list also checks the order in which
// fields are reported.
QStringList changeTexts(const InventoryMatch &match)
{
    QStringList texts;
    for (const FieldChange &change : match.changes)
        texts.append(changeText(change));
    return texts;
}

QStringList problemTexts(const Inventory &inventory)
{
    QStringList texts;
    for (const InventoryProblem &problem : inventory.unusable)
        texts.append(problem.text);
    return texts;
}

} // namespace

// InventoryStatus is a column type of the data table below, and its values pass through Qt's
// meta-type system to QFETCH. The macro belongs at global scope, which is why it stands after the
// unnamed namespace.
Q_DECLARE_METATYPE(InventoryStatus)

class tst_Inventory : public QObject
{
    Q_OBJECT

private slots:
    void compareDevice_data();
    void compareDevice();
    void missingAndNew();
    void unusableRows_data();
    void unusableRows();
    void unreadableFiles_data();
    void unreadableFiles();
    void onlyTheFileColumnsCompare();
    void exportReadsBackUnchanged();
    void fileFormats();
};

// One device of the scan against the inventory above: what it is and what changed.
void tst_Inventory::compareDevice_data()
{
    QTest::addColumn<Device_t>("found");
    QTest::addColumn<InventoryStatus>("status");
    // The position in the inventory's devices that the scanned device was matched to, or -1 when
    // no MAC fits.
    QTest::addColumn<int>("inventoryIndex");
    QTest::addColumn<QStringList>("changes");

    QTest::addRow("unchanged, MAC and blanks aside") << fps1() << InventoryStatus::Unchanged << 0 << QStringList();
    Device_t moved = fps1();
    moved.ip = u"10.0.0.6"_s;
    QTest::addRow("address") << moved << InventoryStatus::Changed << 0 << QStringList {u"IP 10.0.0.5 -> 10.0.0.6"_s};
    // The fields are set here as firmware, module id, gateway, but the changes are expected as
    // gateway, firmware, module id: the order comes from the fields, not from the device.
    Device_t flashed = fps1();
    flashed.firmware = u"2.1.0"_s;
    flashed.moduleId = u"FPS1b"_s;
    flashed.gateway = u"10.0.0.254"_s;
    QTest::addRow("several, in field order")
        << flashed << InventoryStatus::Changed << 0
        << QStringList {u"GATEWAY 10.0.0.1 -> 10.0.0.254"_s, u"FW 2.0.1 -> 2.1.0"_s, u"ID FPS1 -> FPS1b"_s};
    Device_t dhcp = fps1();
    dhcp.dhcp = u"1"_s;
    QTest::addRow("DHCP on") << dhcp << InventoryStatus::Changed << 0 << QStringList {u"DHCP 0 -> 1"_s};
    // The file says NA and the scan holds an empty string. Both count as not available, so this is
    // no change.
    Device_t unknownDhcp = kt7();
    unknownDhcp.dhcp = QString();
    QTest::addRow("DHCP not available either way") << unknownDhcp << InventoryStatus::Unchanged << 1 << QStringList();
    // The MAC without separators and partly in lower case still finds index 1, while the one
    // letter added to the firmware is a change: MACs are normalised, firmware is compared as text.
    Device_t upper = kt7();
    upper.firmware = u"1.5.1A"_s;
    upper.mac = u"02510a000009"_s;
    QTest::addRow("firmware text exact") << upper << InventoryStatus::Changed << 1
                                         << QStringList {u"FW 1.5.1 -> 1.5.1A"_s};
    // Every field but the MAC equals the first row, and still nothing matches: address and module
    // id do not help to find a device. A new device has no counterpart, so its change list stays
    // empty.
    Device_t stranger = fps1();
    stranger.mac = u"02:51:0A:00:00:77"_s;
    QTest::addRow("new") << stranger << InventoryStatus::New << -1 << QStringList();
    Device_t noMac = fps1();
    noMac.mac = u"garbled"_s;
    QTest::addRow("new: a MAC that matches nothing") << noMac << InventoryStatus::New << -1 << QStringList();
}

void tst_Inventory::compareDevice()
{
    QFETCH(Device_t, found);
    QFETCH(InventoryStatus, status);
    QFETCH(int, inventoryIndex);
    QFETCH(QStringList, changes);

    const Inventory inventory = inventoryFromCsv(labCsv);
    QVERIFY2(inventory.isValid(), qPrintable(inventory.error));
    // The scan holds just this device, so there is one entry in scanned and its scanIndex is 0 in
    // every row of the table.
    const InventoryComparison comparison = compareWithInventory(inventory, {found});
    QCOMPARE(comparison.scanned.size(), 1);
    const InventoryMatch &match = comparison.scanned.front();
    QCOMPARE(match.status, status);
    QCOMPARE(match.scanIndex, 0);
    QCOMPARE(match.inventoryIndex, inventoryIndex);
    QCOMPARE(changeTexts(match), changes);
    QCOMPARE(comparison.matches(), false); // the other inventory device is missing
}

void tst_Inventory::missingAndNew()
{
    const Inventory inventory = inventoryFromCsv(labCsv);
    Device_t stranger = fps1();
    stranger.mac = u"02:51:0A:00:00:77"_s;
    // The bridged supply is gone; a new device answers in its place.
    const InventoryComparison comparison = compareWithInventory(inventory, {stranger, fps1()});
    // The entries of scanned follow the scan, not the inventory: the stranger was passed first and
    // is at index 0.
    QCOMPARE(comparison.scanned.size(), 2);
    QCOMPARE(comparison.scanned[0].status, InventoryStatus::New);
    QCOMPARE(comparison.scanned[1].status, InventoryStatus::Unchanged);
    QCOMPARE(comparison.missing.size(), 1);
    QCOMPARE(comparison.missing[0].status, InventoryStatus::Missing);
    // A missing device has no place in the scan, so its scanIndex is -1 and its values must be
    // fetched from the inventory through inventoryIndex.
    QCOMPARE(comparison.missing[0].scanIndex, -1);
    // The missing row shows the last known values.
    const Device_t &lastKnown = inventory.devices.at(comparison.missing[0].inventoryIndex);
    QCOMPARE(lastKnown.moduleId, u"KT7"_s);
    QCOMPARE(lastKnown.ip, u"10.0.0.9"_s);
    QVERIFY(!comparison.matches());

    // The scan lists the devices in the reverse order of the file and still matches: order plays
    // no part. An empty scan leaves both devices missing.
    QVERIFY(compareWithInventory(inventory, {kt7(), fps1()}).matches());
    QVERIFY(!compareWithInventory(inventory, {}).matches());
    QCOMPARE(compareWithInventory(inventory, {}).missing.size(), 2);
}

void tst_Inventory::unusableRows_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("json");
    QTest::addColumn<QStringList>("usable"); // module ids
    // Where each usable row came from, parallel to the devices: the line it starts on for CSV, the
    // entry number counted from 1 for JSON.
    QTest::addColumn<QList<int>>("usableLines");
    QTest::addColumn<QStringList>("problems");

    const QByteArray header = "MAC,ID,IP\r\n"_ba;
    QTest::addRow("not a MAC") << header + "02:51:0A:00:00,A,10.0.0.1\r\n02:51:0A:00:00:02,B,10.0.0.2\r\n"
                               << false << QStringList {u"B"_s} << QList<int> {3}
                               << QStringList {
                                      u"Line 2: \"02:51:0A:00:00\" is not a MAC address; the row is not used."_s};
    // The MAC cell is empty but other cells are filled, so the row is reported. Compare the rows
    // with nothing but empty cells further down, which are passed over silently.
    QTest::addRow("no MAC") << header + ",A,10.0.0.1\r\n"
                            << false << QStringList() << QList<int>()
                            << QStringList {u"Line 2: no MAC address; the row is not used."_s};
    // The second spelling is the same MAC once normalised. The message quotes it as the file has
    // it and names the line of the first row, whose values win.
    QTest::addRow("listed again, spelt otherwise")
        << header + "02:51:0A:00:00:02,B,10.0.0.2\r\n02-51-0a-00-00-02,C,10.0.0.3\r\n"
        << false << QStringList {u"B"_s} << QList<int> {2}
        << QStringList {
               u"Line 3: MAC 02-51-0a-00-00-02 is listed again (first on line 2); only its first row is used."_s};
    QTest::addRow("lines counted across a quoted line break")
        << header + "02:51:0A:00:00:01,\"two\r\nlines\",10.0.0.1\r\nbad,X,10.0.0.9\r\n"
        << false << QStringList {u"two\r\nlines"_s} << QList<int> {2}
        << QStringList {u"Line 4: \"bad\" is not a MAC address; the row is not used."_s};
    QTest::addRow("a spreadsheet's empty rows name no device")
        << header + "02:51:0A:00:00:01,A,10.0.0.1\r\n,,\r\n,,\r\n"
        << false << QStringList {u"A"_s} << QList<int> {2} << QStringList();
    // Of the 100 characters the message keeps 40 and adds an ellipsis.
    QTest::addRow("a long cell is cut in the message")
        << header + QByteArray(100, 'x') + ",A,10.0.0.1\r\n"
        << false << QStringList() << QList<int>()
        << QStringList {u"Line 2: \""_s + QString(40, u'x') + QChar(0x2026)
                        + u"\" is not a MAC address; the row is not used."_s};
    // The number 7 is no object, but it still counts as entry 2 and is reported. That keeps the
    // numbers equal to the position in the list, so the repeated MAC is entry 3.
    QTest::addRow("JSON entries")
        << R"({"devices": [{"MAC": "02:51:0A:00:00:01", "ID": "A"}, 7, {"MAC": "02:51:0a:00:00:01", "ID": "B"}]})"_ba
        << true << QStringList {u"A"_s} << QList<int> {1}
        << QStringList {
               u"Entry 2: no MAC address; the row is not used."_s,
               u"Entry 3: MAC 02:51:0a:00:00:01 is listed again (first as entry 1); only its first row is used."_s};
}

void tst_Inventory::unusableRows()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, json);
    QFETCH(QStringList, usable);
    QFETCH(QList<int>, usableLines);
    QFETCH(QStringList, problems);

    const Inventory inventory = json ? inventoryFromJson(text) : inventoryFromCsv(text);
    QVERIFY2(inventory.isValid(), qPrintable(inventory.error));
    QStringList ids;
    for (const Device_t &device : inventory.devices)
        ids.append(device.moduleId);
    QCOMPARE(ids, usable);
    QCOMPARE(inventory.lines, usableLines);
    QCOMPARE(problemTexts(inventory), problems);

    // An unusable row takes no part: it is never missing.
    const InventoryComparison comparison = compareWithInventory(inventory, {});
    // With nothing scanned, each usable device is missing, so equal sizes show that the rejected
    // rows added none.
    QCOMPARE(comparison.missing.size(), inventory.devices.size());
}

void tst_Inventory::unreadableFiles_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("json");
    QTest::addColumn<QString>("error");

    // Without the MAC column no row could be matched, so the whole file is refused instead of
    // reporting each row.
    QTest::addRow("no MAC column") << "ID,IP\r\nA,10.0.0.1\r\n"_ba << false
                                   << u"The file has no column MAC (line 1 names the columns): devices are matched by "
                                      "MAC address."_s;
    QTest::addRow("not CSV") << "MAC,IP\r\n\"02:51,10.0.0.1\r\n"_ba << false
                             << u"Line 2: A quoted field is not closed before the end of the file."_s;
    QTest::addRow("empty file") << QByteArray() << false << u"The file holds no header line."_s;
    // An entry without a MAC is a mere problem while another entry has one, as in the JSON case
    // above. Here none has, so it becomes an error of the whole file.
    QTest::addRow("JSON without MACs") << R"({"devices": [{"IP": "10.0.0.1"}]})"_ba << true
                                       << u"No device of the file has a \"MAC\": devices are matched by MAC address."_s;
    QTest::addRow("JSON without a device list")
        << R"({"device": []})"_ba << true << u"The file has no \"devices\" list."_s;
}

void tst_Inventory::unreadableFiles()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, json);
    QFETCH(QString, error);

    const Inventory inventory = json ? inventoryFromJson(text) : inventoryFromCsv(text);
    // An error of the whole file leaves both lists empty: no half-read devices and no messages
    // about single rows.
    QCOMPARE(inventory.error, error);
    QVERIFY(inventory.devices.isEmpty());
    QVERIFY(inventory.unusable.isEmpty());
}

void tst_Inventory::onlyTheFileColumnsCompare()
{
    // A trimmed spreadsheet that keeps addresses only: firmware and module id are not compared,
    // and a device that differs only there is unchanged.
    const Inventory inventory = inventoryFromCsv("MAC,IP\r\n02:51:0A:00:00:05,10.0.0.5\r\n"_ba);
    // The header decides what is compared. MAC is the key that finds the device and is not in the
    // list.
    QCOMPARE(inventory.comparedFields, QList<DeviceField> {DeviceField::Ip});
    Device_t found = fps1();
    found.firmware = u"9.9"_s;
    QCOMPARE(compareWithInventory(inventory, {found}).scanned.front().status, InventoryStatus::Unchanged);
    found.ip = u"10.0.0.50"_s;
    QCOMPARE(changeTexts(compareWithInventory(inventory, {found}).scanned.front()),
             QStringList {u"IP 10.0.0.5 -> 10.0.0.50"_s});
}

void tst_Inventory::exportReadsBackUnchanged()
{
    // Yesterday's export, with texts a spreadsheet would take for formulas, compares unchanged.
    Device_t awkward = kt7();
    // If the CSV writer alters such texts, the reader has to restore them exactly; otherwise this
    // device would show a changed module id and firmware.
    awkward.moduleId = u"-5"_s;
    awkward.firmware = u"=1+1"_s;
    const QList<Device_t> scan {fps1(), awkward};
    for (const bool json : {false, true}) {
        const QByteArray file = json ? devicesToJson(scan, QDateTime()) : devicesToCsv(scan, QDateTime());
        const Inventory inventory = json ? inventoryFromJson(file) : inventoryFromCsv(file);
        QVERIFY2(inventory.isValid(), qPrintable(inventory.error));
        // An export has to carry every inventory field. A field that one format left out would go
        // uncompared, and the match below would prove less.
        QCOMPARE(inventory.comparedFields, QList<DeviceField>(std::begin(inventoryFields), std::end(inventoryFields)));
        QVERIFY(compareWithInventory(inventory, scan).matches());
    }
}

void tst_Inventory::fileFormats()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray json = devicesToJson({fps1()}, QDateTime());
    // The file is closed when the lambda returns, so its bytes are on disk before
    // readInventoryFile opens it. Opening for writing empties an existing file, which lets the
    // same name be used again with other content.
    const auto write = [&dir](const QString &name, const QByteArray &bytes) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
        return file.fileName();
    };
    // The suffix decides; without a known one, the first character does.
    QCOMPARE(readInventoryFile(write(u"lab.JSON"_s, json)).format, InventoryFormat::Json);
    QCOMPARE(readInventoryFile(write(u"lab.txt"_s, json)).format, InventoryFormat::Json);
    QCOMPARE(readInventoryFile(write(u"lab.txt"_s, labCsv)).format, InventoryFormat::Csv);
    QCOMPARE(readInventoryFile(write(u"lab.csv"_s, labCsv)).devices.size(), 2);
    // The suffix wins over the content: JSON in a .csv file is read as CSV and fails there,
    // instead of being recognised by its first character.
    QCOMPARE(readInventoryFile(write(u"lab.csv"_s, json)).error.left(7), u"Line 2:"_s);

    const QString gone = dir.filePath(u"gone.csv"_s);
    QCOMPARE(readInventoryFile(gone).error, gone + u" does not exist."_s);
    QCOMPARE(readInventoryFile(dir.path()).error, dir.path() + u" is not a file."_s);
    QFile big(dir.filePath(u"big.csv"_s));
    // Resizing gives the file a size one byte over the limit without writing that much data.
    QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(maxInventoryBytes + 1));
    big.close();
    QVERIFY(readInventoryFile(big.fileName()).error.contains(u"is larger than 64 MiB"_s));
}

// Starts a QCoreApplication only, so these tests need no display.
QTEST_GUILESS_MAIN(tst_Inventory)
#include "tst_inventory.moc"
