// The main window's frame: start-up, stored settings, information page, web button, keyboard on
// buttons, full screen, older installation and the text windows.

#include "WindowHarness.h"
#include "model/DeviceRules.h"
#include "settings/SettingsStore.h"
#include "ui/Dialog.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTimer>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;

namespace {

// The tests pick these devices by position, so the order matters: index 0 has DHCP "1", index 1
// has "0", and index 2 leaves the field as makeDevice() returns it. The index 0 device also fills
// the optional fields, so each row of the information table has a value to compare.
QList<Device_t> infoDevices()
{
    Device_t ps = makeDevice(u"1100"_s, u"PS-01"_s, u"192.168.0.10"_s, u"Stratos"_s);
    ps.description = u"Compact supply"_s;
    ps.serialNumber = u"SN123"_s;
    ps.netmask = u"255.255.255.0"_s;
    ps.gateway = u"192.168.0.1"_s;
    ps.dhcp = u"1"_s;
    // The keys are in reverse alphabetical order on purpose: informationRows() expects Z-KEY in
    // row 10 and A-KEY in row 11, which fails if the table sorts them.
    ps.additionalInfo = {{{u"Z-KEY"_s, u"last"_s}}, {{u"A-KEY"_s, u"first"_s}}};
    Device_t off = makeDevice(u"2100"_s, u"BL-01"_s, u"192.168.0.9"_s);
    off.dhcp = u"0"_s;
    Device_t none = makeDevice(u"3100"_s, u"CT-01"_s, u"10.0.0.5"_s);
    return {ps, off, none};
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot whose name ends in _data
// is not a test itself: it supplies the rows for the slot of the same name, which then runs once
// per row. Tests that need a window build their own WindowHarness, so no window carries over from
// one test or row to the next.
class tst_MainWindow : public QObject
{
    Q_OBJECT

private slots:
    void startUp();
    void devicePageAfterFirstFrame();
    void formActions_data();
    void formActions();
    void menus();
    void storedSettingsReachTheirConsumers();
    void missingSettingsFileIsCreated();
    void updateControlsLock();

    void informationRows();
    void informationDhcp_data();
    void informationDhcp();
    void informationPageClosesFilter();

    void webButtonVisibility_data();
    void webButtonVisibility();
    void webAddressRule_data();
    void webAddressRule();
    void webButtonOpensAddress();

    void keysOnButtons();
    void spaceIsNewScan();
    void fullScreenToggle();
    void quitEndsTheEventLoop();

    void olderInstallation_data();
    void olderInstallation();

    void textWindows_data();
    void textWindows();
    void everyTriggerOpensAWindow();
    void everyControlHasAnAccessibleName();
};

// The window is built from adjusted seams instead of through h.open(), so that the logo time can
// be set. The home page checks must come straight after the constructor, because the later wait
// runs the event loop and lets the 50 ms pass.
void tst_MainWindow::startUp()
{
    WindowHarness h;
    MainWindowSeams seams = h.seams();
    seams.splashMs = 50;
    MainWindow window(nullptr, seams);
    auto *pages = window.findChild<QStackedWidget *>(u"stackedWidget"_s);
    QCOMPARE(pages->currentIndex(), 1);
    QCOMPARE(pages->currentWidget()->objectName(), u"homePage"_s);
    // Never shown, so never drawn: the end of the logo time builds the device page.
    QTRY_COMPARE_WITH_TIMEOUT(pages->currentIndex(), 0, eventWaitMs);
    QCOMPARE(pages->currentWidget()->objectName(), u"devicePage"_s);
    auto *right = window.findChild<QStackedWidget *>(u"stackedWidgetPageRight"_s);
    QCOMPARE(right->currentWidget()->objectName(), u"pageInfo"_s);

    QCOMPARE(window.windowTitle(), u"Device Manager"_s);
    QCOMPARE(window.size(), QSize(1280, 720));
    QVERIFY(!window.windowIcon().isNull());
    QVERIFY(!window.isModal());
    // isHidden() is used because the window is never shown: isVisible() would be false for every
    // child here and would prove nothing.
    QVERIFY(window.findChild<QFrame *>(u"frameWeb"_s)->isHidden());
    QVERIFY(window.findChild<QFrame *>(u"frameDevIP"_s)->isHidden());
    QVERIFY(window.findChild<QFrame *>(u"frameManualIp"_s)->isHidden());
    // The style sheet marks the button of the current page: infoBtn has one while pageInfo is on
    // show, updateBtn has none.
    QVERIFY(!window.findChild<QPushButton *>(u"infoBtn"_s)->styleSheet().isEmpty());
    QVERIFY(window.findChild<QPushButton *>(u"updateBtn"_s)->styleSheet().isEmpty());
    QVERIFY(!window.findChild<QPushButton *>(u"saveConfBtn"_s)->isEnabled());
    // The event loop has already run during the wait above, so a scan started by the window itself
    // would have been counted by now.
    QCOMPARE(h.scans, 0);

    auto *config = window.findChild<QTableWidget *>(u"tableDeviceConfig"_s);
    QCOMPARE(config->rowCount(), 4);
    QCOMPARE(config->item(0, 0)->text(), u"New IP Address:"_s);
    QCOMPARE(config->item(2, 1)->text(), u"unknown"_s);
    // The flags are masked with ItemIsEditable, so this fails as soon as the value cell of row 1
    // can be edited by the user.
    QVERIFY(!(config->item(1, 1)->flags() & Qt::ItemIsEditable));
    // Row 3 holds a check box set as a cell widget, so its text has to be read through
    // cellWidget() and not through an item.
    QCOMPARE(qobject_cast<QCheckBox *>(config->cellWidget(3, 1))->text(), u"N.A."_s);
    QVERIFY(!qApp->styleSheet().isEmpty());
}

// The first frame draws the logo page before the device page exists; the device page follows at
// once, while the logo stays for its time, in a window of the same size whose controls work.
void tst_MainWindow::devicePageAfterFirstFrame()
{
    // An event filter sees the paint event before the window does, so the counts describe what
    // existed when the first frame was drawn. The start value -1 means that no paint has been seen
    // yet; 0 is a real result. Returning false passes the event on, so the window still paints.
    struct FirstPaint : QObject {
        int tablesAtFirstPaint = -1;
        QSize logoAtFirstPaint;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::Paint && tablesAtFirstPaint < 0) {
                tablesAtFirstPaint = int(watched->findChildren<QTableWidget *>().size());
                logoAtFirstPaint = watched->findChild<QLabel *>(u"labelHomeLogo"_s)->pixmap().size();
            }
            return false;
        }
    } firstPaint;
    WindowHarness h;
    MainWindowSeams seams = h.seams();
    // Ten minutes of logo time keep the timer out of this test: if the device page appears within
    // the wait, the first frame must have caused it.
    seams.splashMs = 600000;
    MainWindow window(nullptr, seams);
    QVERIFY(!window.findChild<QWidget *>(u"tableWidgetDeviceFirstTable"_s));
    // The filter has to be in place before show(), or the first paint could be missed. firstPaint
    // is declared before the window and is therefore destroyed after it.
    window.installEventFilter(&firstPaint);
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(window.findChild<QWidget *>(u"tableWidgetDeviceFirstTable"_s), eventWaitMs);
    // This also proves that a paint was seen at all, since the value would otherwise still be -1.
    QCOMPARE(firstPaint.tablesAtFirstPaint, 0);
    QCOMPARE(firstPaint.logoAtFirstPaint, QSize(600, 140));
    QVERIFY(!window.windowIcon().isNull());

    auto *pages = window.findChild<QStackedWidget *>(u"stackedWidget"_s);
    QCOMPARE(pages->currentWidget()->objectName(), u"homePage"_s);
    // The device page takes index 0 while the logo page stays current, so building it must not
    // switch the page.
    QCOMPARE(pages->widget(0)->objectName(), u"devicePage"_s);
    QCOMPARE(window.size(), QSize(1280, 720));
    QCOMPARE(window.findChild<QStackedWidget *>(u"stackedWidgetPageRight"_s)->currentWidget()->objectName(),
             u"pageInfo"_s);
    QVERIFY(window.findChild<QFrame *>(u"frameWeb"_s)->isHidden());
    // click() needs an enabled button but not a visible one, so the scan can be started while the
    // logo page still covers the device page.
    window.findChild<QPushButton *>(u"scanBtn"_s)->click();
    QTRY_COMPARE_WITH_TIMEOUT(h.scans, 1, eventWaitMs);
}

void tst_MainWindow::formActions_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shortcut");
    // The name is the object name used for the lookup, and an empty shortcut column means that the
    // action must have no shortcut.
    QTest::addRow("new scan") << u"actionNew_Scan"_s << u"New Scan"_s << u"Space"_s;
    QTest::addRow("quit") << u"actionQuit"_s << u"Quit"_s << u"Ctrl+Q"_s;
    QTest::addRow("full screen") << u"actionToogle_Full_Screen"_s << u"Toggle Full Screen"_s << u"F11"_s;
    QTest::addRow("filter") << u"actionApply_Filter"_s << u"Apply Filter"_s << u"Ctrl+F"_s;
    QTest::addRow("updates") << u"actionCheck_for_updates"_s << u"Check for updates"_s << QString();
    QTest::addRow("network") << u"actionAdvanced_network_config"_s << u"Device(s) Network Configuration"_s << QString();
    QTest::addRow("export") << u"actionExport_Device_Table"_s << u"Export Device Table..."_s << u"Ctrl+E"_s;
}

void tst_MainWindow::formActions()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QString, shortcut);
    WindowHarness h;
    auto *action = h.open().findChild<QAction *>(name);
    QVERIFY(action);
    QCOMPARE(action->text(), text);
    // toString() gives the portable form by default, so "Ctrl+Q" compares equal whatever the
    // platform shows to the user.
    QCOMPARE(action->shortcut().toString(), shortcut);
}

void tst_MainWindow::menus()
{
    WindowHarness h;
    QMenuBar *bar = h.open().menuBar();
    QCOMPARE(bar->objectName(), u"menuBar"_s);
    // Separators become "-", so that the comparisons below also fix how the entries are grouped,
    // not just their texts and order.
    const auto texts = [](const QList<QAction *> &actions) {
        QStringList list;
        for (QAction *a : actions)
            list.append(a->isSeparator() ? u"-"_s : a->text());
        return list;
    };
    QCOMPARE(texts(bar->actions()), (QStringList {u"File"_s, u"View"_s, u"Tools"_s, u"Help"_s}));
    QCOMPARE(texts(h.find<QMenu>("menuFile")->actions()),
             (QStringList {u"New Scan"_s, u"Export Device Table..."_s, u"-"_s, u"Compare with Inventory..."_s,
                           u"Show Differences Only"_s, u"Clear Inventory"_s, u"-"_s, u"Quit"_s}));
    QCOMPARE(texts(h.find<QMenu>("menuView")->actions()),
             (QStringList {u"Toggle Full Screen"_s, u"-"_s, u"Apply Filter"_s}));
    QCOMPARE(texts(h.find<QMenu>("menuTools")->actions()),
             (QStringList {u"Check for updates"_s, u"-"_s, u"Select network interfaces"_s, u"Settings"_s, u"-"_s,
                           u"Device(s) Network Configuration"_s, u"Network Change Results..."_s,
                           u"Undo Last Network Change"_s}));
    // Nothing journalled yet: nothing to undo.
    QVERIFY(!h.find<QAction>("actionUndo_network_change")->isEnabled());
    QCOMPARE(texts(h.find<QMenu>("menuHelp")->actions()),
             (QStringList {u"Changelog"_s, u"Show supported devices"_s, u"About"_s}));
}

// The file must be complete before h.open(), because the values are expected in the window that
// opens. The test then follows them to two places: the update page's frames and the options of the
// scan engine.
void tst_MainWindow::storedSettingsReachTheirConsumers()
{
    WindowHarness h;
    // QFile::open() creates a missing file but not a missing folder, so the folder is made first.
    QDir().mkpath(QFileInfo(h.settingsFile()).absolutePath());
    QFile file(h.settingsFile());
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The numbers are all different, so two mixed-up fields cannot cancel out: waitWritten=11,
    // waitRead=12 and waitConnected=13 must arrive in that order as the last three options.
    // scanTime=500 also differs from the 200 that a new file gets.
    file.write("[scan]\nscanTime=500\nsendUnicast=true\nstartIp=10.0.0.1\nendIp=10.0.0.50\n"
               "[update]\nmanualIp=true\n[tcp]\nnThreads=3\nwaitWritten=11\nwaitRead=12\nwaitConnected=13\n");
    // Closing flushes the text to disk before the window reads it.
    file.close();

    h.open();
    // manualIp=true brings up frameManualIp, which startUp() finds hidden when nothing is stored.
    QVERIFY(!h.find<QFrame>("frameManualIp")->isHidden());
    QVERIFY(h.find<QFrame>("frameDevIP")->isHidden());

    // Without this flag the test would pass if the callback never ran. A failing QCOMPARE inside
    // the lambda returns only from the lambda, so the flag then stays false as well.
    bool checked = false;
    h.duringScan = [&](Client &engine) {
        QCOMPARE(engine.options(),
                 (ScanOptions {500, true, QHostAddress(u"10.0.0.1"_s), QHostAddress(u"10.0.0.50"_s), 3, 11, 12, 13}));
        checked = true;
    };
    h.scan({});
    QVERIFY(checked);
}

void tst_MainWindow::missingSettingsFileIsCreated()
{
    WindowHarness h;
    h.open();
    // The window is destroyed before the file is read, so the checks see what it leaves behind on
    // disk.
    h.window.reset();
    QSettings file(h.settingsFile(), QSettings::IniFormat);
    // One key is expected for each entry of settingsTable, so a new setting is covered here
    // without changing the number.
    QCOMPARE(file.allKeys().size(), qsizetype(settingsTable.size()));
    QCOMPARE(file.value(u"scan/scanTime"_s).toInt(), 200);
}

void tst_MainWindow::updateControlsLock()
{
    WindowHarness h;
    MainWindow &window = h.open();
    const char *const locked[] = {"tableWidgetDeviceFirstTable",
                                  "scanBtn",
                                  "infoBtn",
                                  "configBtn",
                                  "updateBtn",
                                  "updateFwBtn",
                                  "updateFw2Btn",
                                  "chooseFirmwareBtn",
                                  "chooseFirmware2Btn",
                                  "lineEditFirmware1",
                                  "lineEditFirmware2",
                                  "tableDeviceConfig",
                                  "saveConfBtn",
                                  "checkBoxManualIP",
                                  "lineEditSetManualIP"};
    window.setUpdateControlsEnabled(false);
    for (const char *name : locked)
        QVERIFY2(!h.find(name)->isEnabled(), name);
    QVERIFY(!window.findChild<QAction *>(u"actionNew_Scan"_s)->isEnabled());
    // The filter button is deliberately not in the list: it stays usable while the other controls
    // are locked.
    QVERIFY(h.find("filterBtn")->isEnabled());
    // Unlocking enables every control in the list, including saveConfBtn, which startUp() finds
    // disabled.
    window.setUpdateControlsEnabled(true);
    for (const char *name : locked)
        QVERIFY2(h.find(name)->isEnabled(), name);

    // With the manual address on, the table keeps its state.
    h.find<QCheckBox>("checkBoxManualIP")->setChecked(true);
    // The table is disabled by hand so that an unlock which wrongly touched it would show up as an
    // enabled table.
    h.table()->setEnabled(false);
    window.setUpdateControlsEnabled(true);
    QVERIFY(!h.table()->isEnabled());
}

void tst_MainWindow::informationRows()
{
    WindowHarness h;
    h.open();
    h.scan(infoDevices());
    auto *info = h.find<QTableWidget>("tableInfo");
    // A scan alone fills no rows; the information appears only once a device is selected.
    QCOMPARE(info->rowCount(), 0);

    h.selectDevice(0);
    const QStringList labels {
        u"Module ID:"_s,   u"Group:"_s,      u"Device Description:"_s, u"Serial Number:"_s, u"Firmware Version:"_s,
        u"MAC Address:"_s, u"IP Address:"_s, u"SubnetMask:"_s,         u"Gateway:"_s,       u"DHCP:"_s,
        u"Z-KEY"_s,        u"A-KEY"_s};
    // infoDevices() builds equal values on each call, so this copy can stand for the device that
    // was scanned.
    const Device_t d = infoDevices().at(0);
    const QStringList values {d.moduleId, d.group,   d.description, d.serialNumber, d.firmware, d.mac,
                              d.ip,       d.netmask, d.gateway,     u"ON"_s,        u"last"_s,  u"first"_s};
    // Ten fixed rows plus one for each of the two additionalInfo entries. The device selected
    // later has no such entries and gives 10, which also shows that the extra rows are removed
    // again.
    QCOMPARE(info->rowCount(), 12);
    for (int row = 0; row < 12; ++row) {
        QCOMPARE(info->item(row, 0)->text(), labels[row]);
        QCOMPARE(info->item(row, 1)->text(), values[row]);
    }

    // The table follows the selection whichever page is on show.
    h.find<QStackedWidget>("stackedWidgetPageRight")->setCurrentIndex(0);
    h.selectDevice(2);
    QCOMPARE(info->item(0, 1)->text(), u"CT-01"_s);
    QCOMPARE(info->rowCount(), 10);

    // Finding the same devices again still drops the selection, so the table has to be empty until
    // the user selects a row.
    h.scan(infoDevices());
    QCOMPARE(info->rowCount(), 0);
}

void tst_MainWindow::informationDhcp_data()
{
    QTest::addColumn<int>("device");
    QTest::addColumn<QString>("text");
    QTest::addRow("on") << 0 << u"ON"_s;
    QTest::addRow("off") << 1 << u"OFF"_s;
    QTest::addRow("empty") << 2 << u"Not Available"_s;
}

void tst_MainWindow::informationDhcp()
{
    QFETCH(int, device);
    QFETCH(QString, text);
    WindowHarness h;
    h.open();
    h.scan(infoDevices());
    h.selectDevice(device);
    // Row 9 is the "DHCP:" row in the label order that informationRows() checks; column 1 holds
    // the value.
    QCOMPARE(h.find<QTableWidget>("tableInfo")->item(9, 1)->text(), text);
}

void tst_MainWindow::informationPageClosesFilter()
{
    WindowHarness h;
    h.open();
    h.scan(infoDevices());
    h.find<QPushButton>("filterBtn")->click();
    // This filter entry leaves only CT-01 of the three scanned devices, so the return to 3 below
    // shows that the filter was really lifted.
    h.find<QComboBox>("comboBoxDeviceFilter")->setCurrentIndex(2);
    QCOMPARE(h.visibleModuleIds(), QStringList {u"CT-01"_s});
    // The column is shown by hand so that finding it hidden after the click proves that the click
    // hid it.
    h.table()->showColumn(0);

    auto *infoBtn = h.find<QPushButton>("infoBtn");
    infoBtn->click();
    QCOMPARE(h.visibleModuleIds().size(), 3);
    QCOMPARE(h.window->findChild<QAction *>(u"actionApply_Filter"_s)->text(), u"Apply Filter"_s);
    // The button of the page on show is disabled and styled, so it cannot be pressed again while
    // its page is current.
    QVERIFY(!infoBtn->isEnabled());
    QVERIFY(!infoBtn->styleSheet().isEmpty());
    QVERIFY(h.table()->isColumnHidden(0));
    QCOMPARE(h.find<QStackedWidget>("stackedWidgetPageRight")->currentIndex(), 1);
}

void tst_MainWindow::webButtonVisibility_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<bool>("visible");
    // The first eight rows share this valid address, so the device code alone decides the result.
    // The last three keep code 1100, so there the address alone decides.
    const QString ip = u"192.168.0.3"_s;
    QTest::addRow("power supply") << u"1100"_s << ip << true;
    QTest::addRow("oem power supply") << u"1900"_s << ip << true;
    QTest::addRow("flash power supply") << u"1600"_s << ip << false;
    QTest::addRow("bridged supply") << u"4200"_s << ip << false;
    QTest::addRow("bridge module") << u"4100"_s << ip << false;
    QTest::addRow("beamline") << u"2100"_s << ip << false;
    QTest::addRow("current transducer") << u"3100"_s << ip << false;
    QTest::addRow("unknown") << u"ABCD"_s << ip << false;
    // A web page, but no address the button could open.
    QTest::addRow("power supply, host name") << u"1100"_s << u"evil.example.com"_s << false;
    QTest::addRow("power supply, address with a path") << u"1100"_s << u"192.168.0.3/x"_s << false;
    QTest::addRow("power supply, no address") << u"1100"_s << QString() << false;
}

void tst_MainWindow::webButtonVisibility()
{
    QFETCH(QString, code);
    QFETCH(QString, ip);
    QFETCH(bool, visible);
    WindowHarness h;
    h.open();
    // Device 0 always has a web page. Selecting it first makes the frame visible, so a row that
    // expects a hidden frame tests the hiding and not just the start state.
    h.scan({makeDevice(u"1100"_s, u"PS-00"_s, u"192.168.0.2"_s), makeDevice(code, u"X-01"_s, ip)});
    auto *frame = h.find<QFrame>("frameWeb");
    h.selectDevice(0);
    QVERIFY(!frame->isHidden());
    h.selectDevice(1);
    QCOMPARE(!frame->isHidden(), visible);
    // The rule is also asked directly, so the window and deviceWebPage() cannot drift apart.
    QCOMPARE(deviceWebPage(makeDevice(code, u"X-01"_s, ip)).has_value(), visible);
    // Whenever the button shows, pressing it opens the device's page.
    h.find<QPushButton>("webBtn")->click();
    QCOMPARE(h.opened, visible ? QList<QUrl> {QUrl(u"http://"_s + ip + u"/"_s)} : QList<QUrl>());
    // Cleared so that the isEmpty() checks below count only what later clicks open.
    h.opened.clear();

    // Qt keeps the current item and the selection as separate states, so both are reset to leave
    // no device chosen. The click that follows still reaches the hidden button, and it must open
    // nothing.
    h.table()->setCurrentItem(nullptr);
    h.table()->clearSelection();
    QVERIFY(frame->isHidden());
    h.find<QPushButton>("webBtn")->click();
    QVERIFY(h.opened.isEmpty());

    // Selected again so that the frame is visible before the rescan. Although the scan finds the
    // same device, the selection is gone and the button must have no address left from before.
    h.selectDevice(0);
    h.scan({makeDevice(u"1100"_s, u"PS-00"_s, u"192.168.0.2"_s)});
    QVERIFY(frame->isHidden());
    h.find<QPushButton>("webBtn")->click();
    QVERIFY(h.opened.isEmpty());
}

void tst_MainWindow::webAddressRule_data()
{
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("url");
    QTest::addRow("plain") << u"192.168.0.10"_s << u"http://192.168.0.10/"_s;
    // This row and the next are the ends of the range, with each part at 0 or at 255.
    QTest::addRow("zeros") << u"0.0.0.0"_s << u"http://0.0.0.0/"_s;
    QTest::addRow("top") << u"255.255.255.255"_s << u"http://255.255.255.255/"_s;
    const char *const refused[] = {"",
                                   "192.168.0",
                                   "192.168.0.256",
                                   "192.168.00.1",
                                   "010.0.0.1",
                                   "0x7f.0.0.1",
                                   "3232235530",
                                   " 192.168.0.10",
                                   "192.168.0.10 ",
                                   "192.168.0.10/evil",
                                   "192.168.0.10:8080",
                                   "user@192.168.0.10",
                                   "evil.example.com",
                                   "1.2.3.4.5",
                                   "1..2.3",
                                   "+1.2.3.4",
                                   "::1",
                                   "\xd9\xa1.2.3.4"};
    // The same text names the row and fills the ip column. It is converted from UTF-8 because the
    // last entry has bytes outside ASCII. The empty url column means that no address may come
    // back.
    for (const char *text : refused)
        QTest::addRow("refused '%s'", text) << QString::fromUtf8(text) << QString();
}

void tst_MainWindow::webAddressRule()
{
    QFETCH(QString, ip);
    QFETCH(QString, url);
    const std::optional<QUrl> result = webInterfaceUrl(ip);
    QCOMPARE(result.has_value(), !url.isEmpty());
    if (result) {
        QCOMPARE(result->toString(), url);
        QCOMPARE(result->scheme(), u"http"_s);
        QCOMPARE(result->path(), u"/"_s);
    }
}

void tst_MainWindow::webButtonOpensAddress()
{
    WindowHarness h;
    h.open();
    h.scan({makeDevice(u"1100"_s, u"PS-01"_s, u"192.168.0.10"_s), makeDevice(u"1100"_s, u"PS-02"_s, u"evil.com"_s),
            makeDevice(u"2100"_s, u"BL-01"_s, u"192.168.0.9"_s)});
    auto *web = h.find<QPushButton>("webBtn");
    h.selectDevice(0);
    web->click();
    QCOMPARE(h.opened, QList<QUrl> {QUrl(u"http://192.168.0.10/"_s)});

    h.selectDevice(1);
    web->click();
    h.selectDevice(2);
    // Emitting the signal directly runs whatever is connected to it, even if the button is hidden
    // or disabled. The count must still be the 1 from the first device.
    emit web->released();
    QCOMPARE(h.opened.size(), 1);
}

// The action's text flips each time the filter is switched, so it shows that the button's work was
// done and not only that a signal was sent.
void tst_MainWindow::keysOnButtons()
{
    WindowHarness h;
    h.open();
    auto *filterBtn = h.find<QPushButton>("filterBtn");
    auto *action = h.window->findChild<QAction *>(u"actionApply_Filter"_s);
    QSignalSpy released(filterBtn, &QPushButton::released);

    // A QPushButton normally reacts to Space. The count of 0 shows that the window keeps the key
    // from it, which leaves Space free as the shortcut for a new scan.
    sendKey(filterBtn, Qt::Key_Space);
    QCOMPARE(released.count(), 0);
    QCOMPARE(action->text(), u"Apply Filter"_s);

    sendKey(filterBtn, Qt::Key_Return);
    QCOMPARE(released.count(), 1);
    QCOMPARE(action->text(), u"Remove Filter"_s);

    sendKey(filterBtn, Qt::Key_Enter);
    QCOMPARE(released.count(), 2);
    QCOMPARE(action->text(), u"Apply Filter"_s);

    // Other keys take their normal path.
    auto *line = h.find<QLineEdit>("lineEditFirmware1");
    // Typing into a line edit shows that the special handling of keys is limited and does not
    // swallow ordinary input.
    QTest::keyClicks(line, u"ab"_s);
    QCOMPARE(line->text(), u"ab"_s);
}

void tst_MainWindow::spaceIsNewScan()
{
    WindowHarness h;
    h.open().show();
    // Shortcuts are only matched in the active window, so the key must not be sent before the
    // window is active.
    QVERIFY(QTest::qWaitForWindowActive(h.window.get()));
    auto *filterBtn = h.find<QPushButton>("filterBtn");
    // With the focus on a button, Space has two possible takers. Exactly one scan and no
    // released() signal show that the shortcut wins.
    filterBtn->setFocus();
    QSignalSpy released(filterBtn, &QPushButton::released);
    QTest::keyClick(filterBtn, Qt::Key_Space);
    QCOMPARE(h.scans, 1);
    QCOMPARE(released.count(), 0);
}

void tst_MainWindow::fullScreenToggle()
{
    WindowHarness h;
    h.open().show();
    auto *action = h.window->findChild<QAction *>(u"actionToogle_Full_Screen"_s);
    action->trigger();
    QVERIFY(h.window->isFullScreen());
    // The text names what the next trigger will do, so it reads "Show Normal" while the window is
    // full screen.
    QCOMPARE(action->text(), u"Show Normal"_s);
    action->trigger();
    QVERIFY(!h.window->isFullScreen());
    QCOMPARE(action->text(), u"Toogle Full Screen"_s);
}

void tst_MainWindow::quitEndsTheEventLoop()
{
    WindowHarness h;
    auto *quit = h.open().findChild<QAction *>(u"actionQuit"_s);
    // The zero timer fires only once exec() is running. Quitting before that would not end the
    // loop that starts afterwards.
    QTimer::singleShot(0, quit, &QAction::trigger);
    QTimer guard;
    guard.setSingleShot(true);
    // If the action fails to end the loop, the guard ends it after 5 seconds with code 1, so the
    // test fails instead of hanging.
    connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
    guard.start(5000);
    QCOMPARE(QCoreApplication::exec(), 0);
}

void tst_MainWindow::olderInstallation_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("appFolder");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("remains");

    const QString old = u"home/Quarnix/DeviceManager"_s;
    QTest::addRow("none") << false << u"app"_s << int(QMessageBox::Yes) << false << false;
    QTest::addRow("yes removes") << true << u"app"_s << int(QMessageBox::Yes) << true << false;
    QTest::addRow("no keeps") << true << u"app"_s << int(QMessageBox::No) << true << true;
    // The answer is Yes although no question is expected: if the window did ask, the folder would
    // be removed and the last column would fail too.
    QTest::addRow("running from it") << true << old << int(QMessageBox::Yes) << false << true;
    QTest::addRow("running from it, trailing slash") << true << old + u"/"_s << int(QMessageBox::Yes) << false << true;
    QTest::addRow("running from inside it") << true << old + u"/bin"_s << int(QMessageBox::Yes) << false << true;
    // The path ends in "DeviceManager2", which begins with the old folder's path but is not inside
    // it. A plain comparison of the leading text would take it for the old folder and skip the
    // question.
    QTest::addRow("sibling name") << true << old + u"2"_s << int(QMessageBox::No) << true << true;
}

void tst_MainWindow::olderInstallation()
{
    QFETCH(bool, present);
    QFETCH(QString, appFolder);
    QFETCH(int, answer);
    QFETCH(bool, asked);
    QFETCH(bool, remains);

    WindowHarness h;
    const QString old = h.dir.filePath(u"home/Quarnix/DeviceManager"_s);
    if (present) {
        // The file sits in a subfolder, so the removal has to work through the whole tree. The
        // file object closes at the end of this block, before the window is built.
        QVERIFY(QDir().mkpath(old + u"/lib"_s));
        QFile f(old + u"/lib/file.txt"_s);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QDir().mkpath(h.dir.filePath(appFolder));
    h.answer = QMessageBox::StandardButton(answer);
    MainWindowSeams seams = h.seams();
    // The folder has to be set before the window is built: the question is asked and answered
    // inside the constructor, and the checks follow directly after it.
    seams.applicationFolder = h.dir.filePath(appFolder);
    MainWindow window(nullptr, seams);

    QCOMPARE(h.questions.size(), asked ? 1 : 0);
    if (asked) {
        QCOMPARE(h.questions.first(),
                 u"Previous Installation Found|A previous installation was found in:\n"_s + QDir(old).absolutePath()
                     + u"\n\nDo you want to remove it?"_s);
    }
    QCOMPARE(QFileInfo::exists(old), remains);
    QVERIFY(h.warnings.isEmpty());
}

void tst_MainWindow::textWindows_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("marker");
    // The marker is a piece of the expected content, so a window that opens with the right title
    // but without its text fails.
    QTest::addRow("changelog") << u"actionChangelog"_s << u"Changelog"_s << u"## ["_s;
    QTest::addRow("about") << u"actionAbout"_s << u"About"_s << u"Permission is hereby granted"_s;
    QTest::addRow("supported") << u"actionShow_supported_devices"_s << u"Supported Devices"_s
                               << u"Supported Devices:"_s;
}

void tst_MainWindow::textWindows()
{
    QFETCH(QString, action);
    QFETCH(QString, title);
    QFETCH(QString, marker);
    WindowHarness h;
    h.open().findChild<QAction *>(action)->trigger();
    const auto dialogs = h.window->findChildren<Dialog *>();
    QCOMPARE(dialogs.size(), 1);
    Dialog *dialog = dialogs.first();
    QCOMPARE(dialog->windowTitle(), title);
    QVERIFY(dialog->isVisible());
    QVERIFY(!dialog->isModal());
    QCOMPARE(dialog->size(), QSize(600, 500));
    const QString text = dialog->findChild<QTextEdit *>(u"textEdit"_s)->toPlainText();
    QVERIFY2(text.contains(marker), qPrintable(text.left(200)));
    QVERIFY(dialog->findChild<QTextEdit *>(u"textEdit"_s)->isReadOnly());
    // The heading and list marks are looked for in the plain text, so the changelog must be shown
    // with its Markdown marks and not rendered.
    if (action == u"actionChangelog"_s)
        QVERIFY(text.contains(u"### "_s) && text.contains(u"\n- "_s));
}

void tst_MainWindow::everyTriggerOpensAWindow()
{
    WindowHarness h;
    auto *about = h.open().findChild<QAction *>(u"actionAbout"_s);
    about->trigger();
    about->trigger();
    about->trigger();
    QCOMPARE(h.window->findChildren<Dialog *>().size(), 3);
    h.window->findChildren<Dialog *>().first()->close();
    // Counted straight after close(), without running the event loop: the closed window is still a
    // child of the main window at this point.
    QCOMPARE(h.window->findChildren<Dialog *>().size(), 3);
}

void tst_MainWindow::everyControlHasAnAccessibleName()
{
    WindowHarness h;
    h.open();
    // The scan comes first so that the check covers the window with devices in its table and not
    // only its empty state.
    h.scan(infoDevices());
    const auto widgets = h.window->findChildren<QWidget *>();
    int checked = 0;
    for (QWidget *w : widgets) {
        const bool control = qobject_cast<QAbstractButton *>(w) || qobject_cast<QComboBox *>(w)
            || qobject_cast<QLineEdit *>(w) || qobject_cast<QAbstractItemView *>(w) || qobject_cast<QProgressBar *>(w)
            || qobject_cast<QPlainTextEdit *>(w);
        // Parts that Qt builds inside its own widgets are named by those widgets.
        bool insideCombo = false;
        // The whole chain of parents is walked, because the list in a combo box's popup is nested
        // several levels below the combo box.
        for (QObject *up = w->parent(); up; up = up->parent())
            insideCombo = insideCombo || qobject_cast<QComboBox *>(up);
        // The corner button is compared by class name because its class is private to Qt and
        // cannot be used in a cast.
        const bool internal = w->objectName().startsWith(u"qt_"_s)
            || QByteArray(w->metaObject()->className()) == "QTableCornerButton" || qobject_cast<QHeaderView *>(w)
            || insideCombo;
        if (!control || internal)
            continue;
        ++checked;
        QVERIFY2(!w->accessibleName().isEmpty(),
                 qPrintable(QString::fromLatin1(w->metaObject()->className()) + u" "_s + w->objectName()));
    }
    // Guards against an empty pass: if the search matched no control, the loop would check nothing
    // and the test would still succeed.
    QVERIFY(checked > 0);
}

// Generates main() with a QApplication, which the widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
