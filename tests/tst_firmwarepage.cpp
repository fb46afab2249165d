// The firmware page and its queue on the window (offscreen): the selection rules, the firmware
// selectors and file filters, choosing and dropping files, the progress arithmetic, the checks
// before an update, the queue against simulated power supplies, the watchdog, saving the log.

#include "FirmwareTestSupport.h"
#include "WindowHarness.h"
#include "firmware/CampaignJournal.h"
#include "firmware/serialbridge/BootProgram.h"
#include "netconfig/NetworkChangeJournal.h"
#include "netconfig/NewNetwSettings.h"
#include "settings/SettingsStore.h"
#include "support/SerialBridgeRig.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFrame>
#include <QHeaderView>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;

namespace {

// The window harness with the firmware page's dialogs and boxes recorded.
struct PageHarness : WindowHarness {
    QStringList boxes; // "kind|title|text" of critical, information and warning boxes
    QString openResult; // what the open-file dialog returns
    QStringList openCalls; // "title|folder|filter"
    QString saveResult;
    QStringList saveCalls; // "title|proposal|filter"
    QList<bool> openParentNull;
    // Copied into the seams by openPage(), like ports below: a test that wants other values sets
    // both before that call. A change made afterwards does not reach the window.
    FirmwareTimings timings = testTimings();
    FirmwarePorts ports;

    // Builds the window with recorders in place of its boxes and file dialogs, then presses the
    // button that shows the firmware page. Settings files and journals a test needs must exist
    // before this call. The recorders capture this harness, so it must stay where it is while the
    // window lives. After window.reset() it may be called again to play a second session on the
    // same folder.
    MainWindow &openPage()
    {
        // Starts from the base harness's seams and replaces just the ones assigned below, so the
        // other recorders, such as those for scans and questions, keep working.
        MainWindowSeams s = seams();
        s.warning = [this](QWidget *, const QString &title, const QString &text) {
            boxes.append(u"warning|"_s + title + u'|' + text);
        };
        s.critical = [this](QWidget *, const QString &title, const QString &text) {
            boxes.append(u"critical|"_s + title + u'|' + text);
        };
        s.information = [this](QWidget *, const QString &title, const QString &text) {
            boxes.append(u"information|"_s + title + u'|' + text);
        };
        // The answer is read when the dialog is asked for, so a test can change openResult between
        // two clicks. A null result stands for a cancelled dialog. The parts are joined with a
        // bar, which lets a test cut out one of them with section().
        s.openFileName = [this](QWidget *parent, const QString &title, const QString &folder, const QString &filter) {
            openParentNull.append(parent == nullptr);
            openCalls.append(title + u'|' + folder + u'|' + filter);
            return openResult;
        };
        s.saveFileName = [this](QWidget *, const QString &title, const QString &proposal, const QString &filter) {
            saveCalls.append(title + u'|' + proposal + u'|' + filter);
            return saveResult;
        };
        s.firmwareTimings = timings;
        s.firmwarePorts = ports;
        window = std::make_unique<MainWindow>(nullptr, s);
        // An unfinished campaign is offered during this click. Its question, and any box that
        // follows from the answer at once, is already recorded when openPage() returns.
        find<QPushButton>("updateBtn")->click();
        return *window;
    }

    // Takes a device index, not a row: rowOf() looks up where sorting has put the device. The
    // check box is the cell widget of column 0. The cast gives null for any other widget and
    // callers use the result unchecked, so the index must be that of a scanned device.
    QCheckBox *box(int index) const { return qobject_cast<QCheckBox *>(table()->cellWidget(rowOf(index), 0)); }
    // The flags come in device order, whatever the sorting, so they compare directly with the
    // lists in the selection test.
    QList<bool> enabledBoxes(int count) const
    {
        QList<bool> enabled;
        for (int i = 0; i < count; ++i)
            enabled.append(box(i)->isEnabled());
        return enabled;
    }
    QLineEdit *field() const { return find<QLineEdit>("lineEditFirmware1"); }
    QProgressBar *bar() const { return find<QProgressBar>("progressBarFirmware"); }
    QPlainTextEdit *log() const { return find<QPlainTextEdit>("plainTextEditFirmware"); }
    // Counts the worker objects below the window, not running threads. A worker that has ended
    // still counts until it is deleted, which is why tests wait for zero after a finished update
    // instead of comparing once.
    int workers() const { return int(window->findChildren<firmwareUpgrade *>().size()); }
};

// The positions matter, because the data rows below name devices by index: 0 and 1 share code
// 1100, 2 is 2100, 3 is 3100, 4 and 5 share 4200, and 6 is 1400. A new device belongs at the end,
// and the selector test, which appends its own as 7 to 9, must then be shifted.
QList<Device_t> mixedDevices()
{
    return {makeDevice(u"1100"_s, u"PS-A"_s, u"192.168.0.10"_s), makeDevice(u"1100"_s, u"PS-B"_s, u"192.168.0.11"_s),
            makeDevice(u"2100"_s, u"BL-A"_s, u"192.168.0.12"_s), makeDevice(u"3100"_s, u"CT-A"_s, u"192.168.0.13"_s),
            makeDevice(u"4200"_s, u"KT-A"_s, u"192.168.0.14"_s), makeDevice(u"4200"_s, u"KT-B"_s, u"192.168.0.15"_s),
            makeDevice(u"1400"_s, u"PS-C"_s, u"192.168.0.16"_s)};
}

// Gives lower-case hex digits. The simulator's record holds the digest as bytes, so callers
// convert this text with toLatin1() before comparing.
QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

// Qt Test runs these slots in the order declared, with initTestCase() first, and pairs each _data
// slot with its test by name. Every test builds its own harness and, where it needs devices, its
// own simulator, so the image below and its folder are all they share. Loopback addresses may
// repeat between tests, since one simulator is gone before the next starts.
class tst_FirmwarePage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void showingThePage();
    void selectionRules_data();
    void selectionRules();
    void manualAddressClearsTheSelection();
    void selectorsAndFilter_data();
    void selectorsAndFilter();
    void chooseFile();
    void droppedUrl_data();
    void droppedUrl();
    void progressArithmetic();
    void checksBeforeAnUpdate_data();
    void checksBeforeAnUpdate();

    void queueOfThree();
    void failureStopsTheQueue();
    void stopAfterTheCurrentDevice();
    void nothingElseSendsDuringAnUpdate_data();
    void nothingElseSendsDuringAnUpdate();
    void nextDeviceWithoutAPath();
    void manualAddressWithoutTable();
    void watchdogEndsASilentInstall();
    void closingDuringAnUpdate();
    void serialBridgeDsp_data();
    void serialBridgeDsp();
    void bootProgramCheckedFirst_data();
    void bootProgramCheckedFirst();

    void saveLog();
    void campaigns_data();
    void campaigns();
    void resumeOffer_data();
    void resumeOffer();
    void queueClosedMidUpdateIsOffered();
    void resumeChecksTheBootProgram();

private:
    QTemporaryDir m_dir;
    QString m_image;
    // Kept in memory beside the file so that a test can hash what the devices should have received
    // without reading the file again.
    QByteArray m_imageBytes;
};

// The size is tied to the simulators: the tests that upload this image configure their devices
// with expectBytes 50000. Changing one means changing the other throughout. A failure here makes
// Qt Test skip the remaining tests.
void tst_FirmwarePage::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_imageBytes = imageBytes(50000);
    m_image = m_dir.filePath(u"fw.updt"_s);
    QVERIFY(writeFile(m_image, m_imageBytes));
}

void tst_FirmwarePage::showingThePage()
{
    PageHarness h;
    // Uses open() rather than openPage(), because the page must not be showing yet: the test first
    // leaves traces of earlier use and then watches the page button remove them.
    h.open();
    h.scan(mixedDevices());
    // The ticked box, the value 40 and the old text all differ from a fresh page. Without them the
    // checks after the click would pass even if showing the page reset nothing.
    h.find<QCheckBox>("checkBoxManualIP")->setChecked(true);
    h.find<QProgressBar>("progressBarFirmware")->setValue(40);
    h.find<QPlainTextEdit>("plainTextEditFirmware")->setPlainText(u"old"_s);
    QVERIFY(h.table()->isColumnHidden(0));

    h.find<QPushButton>("updateBtn")->click();
    QVERIFY(!h.find<QCheckBox>("checkBoxManualIP")->isChecked());
    QVERIFY(h.table()->isEnabled());
    QVERIFY(!h.find<QPushButton>("updateBtn")->isEnabled());
    QVERIFY(h.find<QPushButton>("infoBtn")->isEnabled());
    QVERIFY(h.find<QPushButton>("configBtn")->isEnabled());
    // The style sheet is how the window marks the current page: the button of the page shown has
    // one and the others have none. That button is also disabled, so it cannot be pressed twice.
    QVERIFY(!h.find<QPushButton>("updateBtn")->styleSheet().isEmpty());
    QVERIFY(h.find<QPushButton>("infoBtn")->styleSheet().isEmpty());
    QCOMPARE(h.find<QProgressBar>("progressBarFirmware")->value(), 0);
    QVERIFY(h.find<QPlainTextEdit>("plainTextEditFirmware")->toPlainText().isEmpty());
    QCOMPARE(h.find<QStackedWidget>("stackedWidgetPageRight")->currentWidget()->objectName(), u"pageUpdate"_s);
    QVERIFY(!h.table()->isColumnHidden(0));
}

void tst_FirmwarePage::selectionRules_data()
{
    QTest::addColumn<QList<int>>("checked"); // device indexes, checked in this order
    QTest::addColumn<QList<bool>>("enabled"); // per device index afterwards

    //                                           1100  1100   2100   3100   4200   4200   1400
    QTest::addRow("nothing checked") << QList<int>() << QList<bool> {true, true, true, false, true, true, true};
    // The leading device limits the choice to its exact code. With index 1 ticked, indexes 0 and 1
    // stay enabled, while the 1400 at index 6 is locked although its serial number looks like that
    // of the other power supplies.
    QTest::addRow("a 1100 leads") << QList<int> {1} << QList<bool> {true, true, false, false, false, false, false};
    QTest::addRow("two of one code") << QList<int> {0, 1}
                                     << QList<bool> {true, true, false, false, false, false, false};
    // Stricter than the rule for 1100: the second 4200 at index 5 is locked too, so such a device
    // cannot be queued together with one of its own code.
    QTest::addRow("a serial-bridge device is alone")
        << QList<int> {4} << QList<bool> {false, false, false, false, true, false, false};
    QTest::addRow("beamline leads") << QList<int> {2} << QList<bool> {false, false, true, false, false, false, false};
}

void tst_FirmwarePage::selectionRules()
{
    QFETCH(QList<int>, checked);
    QFETCH(QList<bool>, enabled);

    PageHarness h;
    h.openPage();
    h.scan(mixedDevices());
    // The table is sorted by another column first: rules and flags follow device indexes, not rows.
    h.table()->sortByColumn(3, Qt::DescendingOrder);
    // Each tick runs the window's rules before the next one, so a row listing two devices also
    // proves that the second was still allowed after the first.
    for (const int index : checked)
        h.box(index)->setChecked(true);
    QCOMPARE(h.enabledBoxes(7), enabled);

    // Unchecking everything enables every box again, except the current transducer's.
    for (const int index : checked)
        h.box(index)->setChecked(false);
    // The 3100 at index 3 stays disabled with nothing selected, so its lock does not come from
    // another device's choice and must survive the release of the others.
    QCOMPARE(h.enabledBoxes(7), (QList<bool> {true, true, true, false, true, true, true}));
}

// The manual address and the table selection exclude each other. Switching the address on has to
// drop the ticks as well as lock the table, or an update could start for devices the user no
// longer sees as chosen.
void tst_FirmwarePage::manualAddressClearsTheSelection()
{
    PageHarness h;
    h.openPage();
    h.scan(mixedDevices());
    h.box(0)->setChecked(true);
    h.box(1)->setChecked(true);
    auto *manual = h.find<QCheckBox>("checkBoxManualIP");
    manual->setChecked(true);
    QVERIFY(!h.box(0)->isChecked());
    QVERIFY(!h.box(1)->isChecked());
    QVERIFY(!h.table()->isEnabled());
    // isHidden() reads the widget's own flag. isVisible() would also depend on every parent being
    // shown, so it says less about what the window decided for this frame.
    QVERIFY(!h.find<QFrame>("frameDevIP")->isHidden());
    // Nothing selected any more: without an address, nothing starts.
    h.find<QLineEdit>("lineEditSetManualIP")->clear();
    // With a path filled in, the address is the one thing missing, so the box that appears must
    // come from the address check and not from the firmware check.
    h.field()->setText(m_image);
    h.find<QPushButton>("updateFwBtn")->click();
    QCOMPARE(h.boxes,
             QStringList {u"critical|Devices to Update|ERROR: Enter the IP address of the device to update!"_s});
    QCOMPARE(h.workers(), 0);

    manual->setChecked(false);
    QVERIFY(h.table()->isEnabled());
    QVERIFY(h.find<QFrame>("frameDevIP")->isHidden());
    h.find<QPushButton>("updateFwBtn")->click();
    // The same click now complains about the selection instead of the address. Switching the
    // manual address off therefore brings back the table as the source of targets, but not the
    // ticks it cleared.
    QCOMPARE(h.boxes.last(), u"critical|Devices to Update|ERROR: Select the devices to update!"_s);
}

void tst_FirmwarePage::selectorsAndFilter_data()
{
    QTest::addColumn<int>("current"); // device index of the current row, -1 for none
    QTest::addColumn<bool>("twoFiles");
    QTest::addColumn<QString>("filter");

    QTest::addRow("no current row") << -1 << false << u"Firmware files (*.updt);;All files (*.*)"_s;
    QTest::addRow("power supply") << 0 << false << u"Firmware files (*.updt);;All files (*.*)"_s;
    QTest::addRow("beamline") << 2 << false << u"Firmware files (*.flash);;All files (*.*)"_s;
    QTest::addRow("current transducer") << 3 << false << u"All files (*.*)"_s;
    QTest::addRow("serial-bridge device") << 4 << true << u"Firmware files (*.hex);;All files (*.*)"_s;
    // Indexes 7 to 9 are the devices the test appends to the mixed list: 4100, 1600 and 6100 in
    // that order. This one has an empty serial number, so its two path fields must follow from the
    // code alone.
    QTest::addRow("bridge module") << 7 << true << u"Firmware files (*.hex);;All files (*.*)"_s;
    // A 1600 takes a .flash file where the 1100 takes .updt, so the filter cannot be chosen by the
    // kind of device alone.
    QTest::addRow("flash power supply") << 8 << false << u"Firmware files (*.flash);;All files (*.*)"_s;
    QTest::addRow("tools module") << 9 << false << u"All files (*.*)"_s;
}

void tst_FirmwarePage::selectorsAndFilter()
{
    QFETCH(int, current);
    QFETCH(bool, twoFiles);
    QFETCH(QString, filter);

    PageHarness h;
    h.openPage();
    QList<Device_t> devices = mixedDevices();
    devices << makeDevice(u"4100"_s, u""_s, u"192.168.0.17"_s) << makeDevice(u"1600"_s, u"TS-1"_s, u"192.168.0.18"_s)
            << makeDevice(u"6100"_s, u"TL-1"_s, u"192.168.0.19"_s);
    h.scan(devices);
    // With -1 no row is made current after the scan, which is the case of a user who opens the
    // dialog before touching the table.
    if (current >= 0)
        h.selectDevice(current);
    QCOMPARE(!h.find<QWidget>("widgetFirmware2")->isHidden(), twoFiles);
    QCOMPARE(h.find<QLabel>("selectFirmwareLabel_4")->text(),
             twoFiles ? u"Communication Firmware"_s : u"Select Firmware"_s);
    if (twoFiles)
        QCOMPARE(h.find<QLabel>("labelSelectFirmware2")->text(), u"Control Firmware"_s);
    h.find<QPushButton>("chooseFirmwareBtn")->click();
    QCOMPARE(h.openCalls.size(), 1);
    // section() from part 2 to the end drops the title and the folder. For a serial-bridge device
    // what remains is "Firmware files (*.hex);;All files (*.*)", so the start folder, which
    // differs between machines, does not enter the comparison.
    QCOMPARE(h.openCalls.first().section(u'|', 2), filter);

    // Leaving a serial-bridge device for another brings one path field back.
    h.selectDevice(0);
    QVERIFY(h.find<QWidget>("widgetFirmware2")->isHidden());
    QCOMPARE(h.find<QLabel>("selectFirmwareLabel_4")->text(), u"Select Firmware"_s);
}

void tst_FirmwarePage::chooseFile()
{
    PageHarness h;
    h.openPage();
    const QString folder = m_dir.filePath(u"images"_s);
    QVERIFY(QDir().mkpath(folder));
    // Marks that a chosen file must clear and a cancelled dialog must leave alone. Both start from
    // non-default values so that the two outcomes can be told apart.
    h.bar()->setValue(30);
    h.log()->setPlainText(u"earlier"_s);

    // Cancelled: nothing changes.
    const QString startFolder
        = QSettings(h.settingsFile(), QSettings::IniFormat).value(u"update/fwDefaultDir"_s).toString();
    h.find<QPushButton>("chooseFirmwareBtn")->click();
    QCOMPARE(h.openCalls.size(), 1);
    // The folder offered is whatever the settings file held before the click, read back rather
    // than written into the test because it depends on the user's system.
    QCOMPARE(h.openCalls.first(),
             u"Open Firmware File|"_s + startFolder + u"|Firmware files (*.updt);;All files (*.*)"_s);
    QVERIFY(h.openParentNull.first());
    QVERIFY(h.field()->text().isEmpty());
    QCOMPARE(h.bar()->value(), 30);

    // The file itself is not created, since choosing needs no more than its path. The second
    // button must fill the second field and leave the first one empty, although both share the
    // dialog and the start folder.
    h.openResult = folder + u"/second.updt"_s;
    h.find<QPushButton>("chooseFirmware2Btn")->click();
    QCOMPARE(h.find<QLineEdit>("lineEditFirmware2")->text(), h.openResult);
    QVERIFY(h.field()->text().isEmpty());
    QCOMPARE(h.bar()->value(), 0);
    QVERIFY(h.log()->toPlainText().isEmpty());
    // Just the folder is stored, not the file name. It is read from the settings file instead of
    // the window, so this also proves that the choice outlives the window.
    QCOMPARE(QSettings(h.settingsFile(), QSettings::IniFormat).value(u"update/fwDefaultDir"_s).toString(), folder);
    // The next dialog starts in that folder.
    h.find<QPushButton>("chooseFirmwareBtn")->click();
    QCOMPARE(h.openCalls.last().section(u'|', 1, 1), folder);
    QCOMPARE(h.field()->text(), h.openResult);
}

void tst_FirmwarePage::droppedUrl_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("path"); // what the field holds afterwards
    QTest::addColumn<bool>("stored"); // the folder became the start folder

    const QString folder = QDir::tempPath();
    QTest::addRow("dropped local file") << u"file://"_s + folder + u"/fw%20one.updt"_s << folder + u"/fw one.updt"_s
                                        << true;
    QTest::addRow("typed path") << folder + u"/fw.updt"_s << folder + u"/fw.updt"_s << false;
    QTest::addRow("web address") << u"http://example.invalid/fw.updt"_s << u"http://example.invalid/fw.updt"_s << false;
    QTest::addRow("placeholder text") << u"/..."_s << u"/..."_s << false;
}

void tst_FirmwarePage::droppedUrl()
{
    QFETCH(QString, text);
    QFETCH(QString, path);
    QFETCH(bool, stored);

    PageHarness h;
    h.openPage();
    h.log()->setPlainText(u"earlier"_s);
    h.field()->setText(text);
    QCOMPARE(h.field()->text(), path);
    // One flag covers two effects, because taking a dropped file both clears the old log and
    // stores its folder. Typing a path must do neither, or the log would vanish at the first
    // keystroke.
    QCOMPARE(h.log()->toPlainText().isEmpty(), stored);
    const QString folder = QSettings(h.settingsFile(), QSettings::IniFormat).value(u"update/fwDefaultDir"_s).toString();
    // Compared as two booleans, so the rows that store nothing also fail if the start folder
    // became the temporary one.
    QCOMPARE(folder == QDir::tempPath(), stored);
}

// The slot takes two kinds of number: 1 and 2 are steps added to the bar, while 0, 50 and 100 are
// positions it jumps to. Workers report through this one value, so a position must not collide
// with a step.
void tst_FirmwarePage::progressArithmetic()
{
    PageHarness h;
    MainWindow &window = h.openPage();
    QList<int> seen;
    for (const int value : {1, 2, 1, 1}) {
        window.onChangeFwProgressBar(value);
        seen.append(h.bar()->value());
    }
    // From an empty bar the steps add up: 0 + 1 = 1, 1 + 2 = 3, 3 + 1 = 4 and 4 + 1 = 5.
    QCOMPARE(seen, (QList<int> {1, 3, 4, 5}));
    window.onChangeFwProgressBar(50);
    QCOMPARE(h.bar()->value(), 50);
    window.onChangeFwProgressBar(100);
    QCOMPARE(h.bar()->value(), 100);
    // A step arriving at a full bar starts it over. The result is 1, neither 102 nor the step's
    // own 2, which lets the next device of a queue begin without an explicit reset.
    window.onChangeFwProgressBar(2);
    QCOMPARE(h.bar()->value(), 1);
    window.onChangeFwProgressBar(0);
    QCOMPARE(h.bar()->value(), 0);
}

void tst_FirmwarePage::checksBeforeAnUpdate_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("select");
    QTest::addColumn<QString>("manual"); // empty: manual address off
    QTest::addColumn<QString>("box");

    // A device is selected in the two path rows, so the path is the sole thing wrong. The rows
    // after them turn this round with a usable path and no usable target.
    QTest::addRow("empty path") << QString() << true << QString()
                                << u"critical|Firmware|ERROR: Please select a valid firmware!"_s;
    QTest::addRow("placeholder path") << u"/..."_s << true << QString()
                                      << u"critical|Firmware|ERROR: Please select a valid firmware!"_s;
    QTest::addRow("nothing selected") << u"/tmp/fw.updt"_s << false << QString()
                                      << u"critical|Devices to Update|ERROR: Select the devices to update!"_s;
    QTest::addRow("manual address blank") << u"/tmp/fw.updt"_s << false << u"  "_s
                                          << u"critical|Devices to Update|ERROR: Enter the IP address of the device "
                                             u"to update!"_s;
    // A host name is refused with the same text as a blank field: the address has to be given in
    // numbers.
    QTest::addRow("manual address a name") << u"/tmp/fw.updt"_s << false << u"ps1.lab"_s
                                           << u"critical|Devices to Update|ERROR: Enter the IP address of the device "
                                              u"to update!"_s;
}

void tst_FirmwarePage::checksBeforeAnUpdate()
{
    QFETCH(QString, path);
    QFETCH(bool, select);
    QFETCH(QString, manual);
    QFETCH(QString, box);

    PageHarness h;
    h.openPage();
    h.scan(mixedDevices());
    if (select)
        h.box(0)->setChecked(true);
    // Tests for null, not for empty. The rows without a manual address pass a null string, while
    // the row with two blanks must still switch the manual address on to reach its check.
    if (!manual.isNull()) {
        h.find<QCheckBox>("checkBoxManualIP")->setChecked(true);
        h.find<QLineEdit>("lineEditSetManualIP")->setText(manual);
    }
    h.field()->setText(path);
    h.find<QPushButton>("updateFwBtn")->click();
    // Exactly one box is expected: the first failed check has to end the attempt. The enabled scan
    // button below shows that the page was not locked for an update that did not start.
    QCOMPARE(h.boxes, QStringList {box});
    QCOMPARE(h.workers(), 0);
    QVERIFY(h.find<QPushButton>("scanBtn")->isEnabled());
}

// ---- The queue against simulated power supplies --------------------------------------------------

void tst_FirmwarePage::queueOfThree()
{
    QList<sim::InstrumentConfig> instruments;
    QList<Device_t> devices;
    for (int i = 0; i < 3; ++i) {
        // The simulated devices share one pair of ports, so each needs a loopback address of its
        // own to be told apart.
        const QHostAddress ip = loopbackAddress(80 + i);
        instruments.append(serviceInstrument(ip, u"1100"_s, services({{u"expectBytes"_s, 50000}})));
        devices.append(makeDevice(u"1100"_s, u"PS-%1"_s.arg(i), ip.toString()));
    }
    // Put between the power supplies to make device indexes differ from queue positions: the
    // supplies now have indexes 0, 2 and 3. Nothing simulates this device, which does no harm
    // because it is not selected.
    devices.insert(1, makeDevice(u"2100"_s, u"BL-1"_s, loopbackAddress(90).toString()));
    sim::SimulatorThread simulator(serviceConfig(instruments));
    DM_START_SIMULATOR(simulator);

    PageHarness h;
    h.ports = portsOf(simulator);
    h.openPage();
    h.scan(devices);
    // Descending by address puts the rows in the reverse of the device order. A queue that walked
    // the rows would start with the last supply and fail the order check at the end.
    h.table()->sortByColumn(4, Qt::DescendingOrder);
    for (const int index : {0, 2, 3})
        h.box(index)->setChecked(true);
    h.field()->setText(m_image);
    h.find<QPushButton>("updateFwBtn")->click();
    // Locked while the queue runs.
    QVERIFY(!h.find<QPushButton>("scanBtn")->isEnabled());
    QVERIFY(!h.table()->isEnabled());

    QTRY_VERIFY_WITH_TIMEOUT(!h.boxes.isEmpty(), 30000);
    QVERIFY2(h.boxes == QStringList {u"information|Firmware Upgrade|Device succesfuly updated!"_s},
             qPrintable(h.boxes.join(u'|')));
    // The first scan is the one this test asked for. The second one comes from the window and
    // reads the devices again after their update.
    QCOMPARE(h.scans, 2); // the success starts a new scan
    QVERIFY(h.find<QPushButton>("scanBtn")->isEnabled());
    QVERIFY(h.table()->isEnabled());
    for (int i = 0; i < 3; ++i) {
        const auto record = simulator.instrumentRecord(loopbackAddress(80 + i));
        QCOMPARE(record->uploads, 1);
        // Equal digests prove that the device got the file byte for byte. A count of uploads would
        // also be satisfied by a damaged one.
        QCOMPARE(record->uploadSha256, sha256(m_imageBytes).toLatin1());
    }
    const QString log = h.log()->toPlainText();
    QCOMPARE(log.count(u" ===  U P D A T E   T H E   D E V I C E  ==="_s), 3);
    // In device order, the lowest selected index first.
    const qsizetype first = log.indexOf(u"Device IP: "_s + loopbackAddress(80).toString());
    const qsizetype second = log.indexOf(u"Device IP: "_s + loopbackAddress(81).toString());
    const qsizetype third = log.indexOf(u"Device IP: "_s + loopbackAddress(82).toString());
    // indexOf() gives -1 for missing text. Because the first position must be at least 0 and each
    // later one greater, this one line also proves that all three addresses were logged.
    QVERIFY(first >= 0 && first < second && second < third);
    QCOMPARE(h.bar()->value(), 100);
    // Every worker and its watchdog is gone once it has ended.
    QTRY_COMPARE_WITH_TIMEOUT(h.workers(), 0, eventWaitMs);
}

void tst_FirmwarePage::failureStopsTheQueue()
{
    QList<sim::InstrumentConfig> instruments;
    QList<Device_t> devices;
    for (int i = 0; i < 3; ++i) {
        const QHostAddress ip = loopbackAddress(100 + i);
        QJsonObject keys {{u"expectBytes"_s, 50000}};
        // Only the middle device gets this status, so the run has one device before the failure
        // and one after it. That shows both that the queue got as far as the failure and that it
        // went no further.
        if (i == 1)
            keys.insert(u"status"_s, u"00000001"_s); // the module is on
        instruments.append(serviceInstrument(ip, u"1100"_s, services(keys)));
        devices.append(makeDevice(u"1100"_s, u"PS-%1"_s.arg(i), ip.toString()));
    }
    sim::SimulatorThread simulator(serviceConfig(instruments));
    DM_START_SIMULATOR(simulator);

    PageHarness h;
    h.ports = portsOf(simulator);
    h.openPage();
    h.scan(devices);
    h.table()->sortByColumn(4, Qt::DescendingOrder);
    for (int i = 0; i < 3; ++i)
        h.box(i)->setChecked(true);
    h.field()->setText(m_image);
    h.find<QPushButton>("updateFwBtn")->click();

    QTRY_COMPARE_WITH_TIMEOUT(h.boxes, QStringList {u"critical|Firmware Upgrade|ERROR: Updating failed!"_s}, 30000);
    QVERIFY(h.log()->toPlainText().contains(
        u"CRITICAL: module is in ON mode! PLEASE PUT IT IN OFF BEFORE TO PERFORM A FIRMWARE UPDATE"_s));
    // The first two are done with (their rows, wherever sorting put them), the third stays.
    QVERIFY(!h.box(0)->isChecked());
    // The failed device loses its tick just like the updated one. Otherwise the next press of the
    // button would begin with the same failure again and not reach the third device.
    QVERIFY(!h.box(1)->isChecked());
    QVERIFY(h.box(2)->isChecked());
    QVERIFY(h.find<QPushButton>("updateFwBtn")->isEnabled());
    QVERIFY(h.find<QPushButton>("scanBtn")->isEnabled());
    // Unlike a success, a failure starts no scan. A new table would lose the tick on the device
    // still waiting.
    QCOMPARE(h.scans, 1);
    // The worker asks for the module's state on the command port before it opens the upload port,
    // so a module that is on receives no byte of firmware.
    QCOMPARE(simulator.instrumentRecord(loopbackAddress(101))->uploadConnections, 0);

    // The update button continues with the third.
    h.find<QPushButton>("updateFwBtn")->click();
    QTRY_COMPARE_WITH_TIMEOUT(h.boxes.size(), 2, 30000);
    QCOMPARE(h.boxes.last(), u"information|Firmware Upgrade|Device succesfuly updated!"_s);
    QCOMPARE(simulator.instrumentRecord(loopbackAddress(102))->uploads, 1);
    QCOMPARE(simulator.instrumentRecord(loopbackAddress(101))->uploads, 0);
}

void tst_FirmwarePage::stopAfterTheCurrentDevice()
{
    QList<sim::InstrumentConfig> instruments;
    QList<Device_t> devices;
    for (int i = 0; i < 3; ++i) {
        const QHostAddress ip = loopbackAddress(110 + i);
        instruments.append(serviceInstrument(ip, u"1100"_s, services({{u"expectBytes"_s, 50000}})));
        devices.append(makeDevice(u"1100"_s, u"PS-%1"_s.arg(i), ip.toString()));
    }
    sim::SimulatorThread simulator(serviceConfig(instruments));
    DM_START_SIMULATOR(simulator);

    PageHarness h;
    h.ports = portsOf(simulator);
    h.openPage();
    h.scan(devices);
    auto *stop = h.find<QPushButton>("stopUpdateBtn");
    // The stop button is usable just while a queue runs: disabled before the start, enabled by it,
    // and disabled again as soon as a stop has been asked for.
    QVERIFY(!stop->isEnabled());
    QVERIFY(!stop->accessibleName().isEmpty());
    for (int i = 0; i < 3; ++i)
        h.box(i)->setChecked(true);
    h.field()->setText(m_image);
    h.find<QPushButton>("updateFwBtn")->click();
    QVERIFY(stop->isEnabled());
    // Asked while the first device is being updated: it is finished, and no other starts.
    emit stop->released();
    // Disabled at once, long before the queue ends, so the user sees that the request was taken
    // and cannot repeat it.
    QVERIFY(!stop->isEnabled());

    QTRY_VERIFY_WITH_TIMEOUT(!h.boxes.isEmpty(), 30000);
    QCOMPARE(h.boxes,
             QStringList {u"information|Firmware Upgrade|Update queue stopped: the devices still selected were not "
                          u"updated."_s});
    QVERIFY(h.log()->toPlainText().contains(u"Stop requested: the queue ends once this device is done."_s));
    QCOMPARE(simulator.instrumentRecord(loopbackAddress(110))->uploads, 1);
    // No command connection at all means the waiting devices were not even asked for their state.
    // The stop takes effect before the next worker contacts its device.
    for (const int host : {111, 112})
        QCOMPARE(simulator.instrumentRecord(loopbackAddress(host))->commandConnections, 0);
    QVERIFY(!h.box(0)->isChecked());
    QVERIFY(h.box(1)->isChecked());
    QVERIFY(h.box(2)->isChecked());
    QVERIFY(!stop->isEnabled());
    QVERIFY(h.find<QPushButton>("updateFwBtn")->isEnabled());
    QVERIFY(h.find<QPushButton>("scanBtn")->isEnabled());
    // A stopped queue ends without an error but still starts no scan, because a rebuilt table
    // would drop the two ticks that let the user go on.
    QCOMPARE(h.scans, 1);

    // The update button goes on with the others, and the stop is not remembered.
    h.find<QPushButton>("updateFwBtn")->click();
    QTRY_COMPARE_WITH_TIMEOUT(h.boxes.size(), 2, 30000);
    // The success text is the proof that the stop request was cleared: had it been kept, this run
    // would have ended after device 111 with the text about a stopped queue.
    QCOMPARE(h.boxes.last(), u"information|Firmware Upgrade|Device succesfuly updated!"_s);
    for (const int host : {111, 112})
        QCOMPARE(simulator.instrumentRecord(loopbackAddress(host))->uploads, 1);
}

void tst_FirmwarePage::nothingElseSendsDuringAnUpdate_data()
{
    QTest::addColumn<QString>("control");
    // Two of these are button names and are pressed through their signals. The other two are
    // handled apart: "import" calls the window directly and "undo" triggers a menu action.
    for (const char *control : {"applyBtn", "import", "undo", "saveConfBtn"})
        QTest::addRow("%s", control) << QString::fromLatin1(control);
}

// Every control that sends a network configuration refuses while a queue of two devices runs,
// also at the start of its second device, and sends again once the queue has ended.
void tst_FirmwarePage::nothingElseSendsDuringAnUpdate()
{
    QFETCH(QString, control);
    QList<sim::InstrumentConfig> instruments;
    QList<Device_t> devices;
    QList<QStringList> rows;
    for (int i = 0; i < 2; ++i) {
        const QHostAddress ip = loopbackAddress(120 + i);
        instruments.append(serviceInstrument(ip, u"1100"_s, services({{u"expectBytes"_s, 50000}})));
        Device_t d = makeDevice(u"1100"_s, u"PS-2%1"_s.arg(i), ip.toString());
        d.netmask = u"255.0.0.0"_s;
        d.gateway = u"127.0.0.1"_s;
        devices.append(d);
        // The columns must stay in this order, group, serial number, MAC, address, netmask and
        // gateway, because the rows go to applyNetworkRows() as plain text without headings.
        rows.append({d.group, d.serialNumber, d.mac, d.ip, d.netmask, d.gateway});
    }
    sim::SimulatorThread simulator(serviceConfig(instruments));
    DM_START_SIMULATOR(simulator);

    PageHarness h;
    // The single interface offered to the window is the loopback one, with a mask wide enough for
    // both devices to lie in its network. It is set before the window is built.
    h.systemInterfaces = {{u"lo"_s, QHostAddress(u"127.0.0.1"_s), QHostAddress(u"255.0.0.0"_s)}};
    h.ports = portsOf(simulator);
    // A change to undo.
    JournalChange change;
    change.source = u"window"_s;
    change.devices
        = {journalDevice(devices.at(0), devices.at(0).ip, devices.at(0).netmask, devices.at(0).gateway, false)};
    // Recorded in the harness's data folder before the window exists, so the window starts with a
    // change to undo. With an empty journal the undo action would be disabled and its row would
    // prove nothing.
    QVERIFY(NetworkChangeJournal(h.dir.filePath(u"data"_s)).record(change));
    h.openPage();
    h.scan(devices);
    auto *undo = h.window->findChild<QAction *>(u"actionUndo_network_change"_s);
    QVERIFY(undo && undo->isEnabled());
    // Opened before the update because the dialog has to exist for its Apply signal to be emitted
    // later. It is a child of the window, which is how the next line finds it.
    h.window->findChild<QAction *>(u"actionAdvanced_network_config"_s)->trigger();
    auto *dialog = h.window->findChildren<NewNetwSettings *>().value(0);
    QVERIFY(dialog);
    // Visits the configuration page with a device selected, so that its save button has something
    // to send, and then returns to the firmware page. The order matters: the ticks are set after
    // this, once the page shows again.
    h.find<QPushButton>("configBtn")->click();
    h.selectDevice(0);
    h.find<QPushButton>("updateBtn")->click();

    // Performs the control under test once. Each branch should end in one refusal box. A failed
    // QVERIFY in here leaves just the lambda, but Qt Test still records the failure.
    const auto press = [&] {
        // What the dialog's Apply asks for once its button has given the window a turn.
        if (control == u"applyBtn"_s)
            emit dialog->signalApplyChanges();
        else if (control == u"import"_s)
            QVERIFY(!h.window->applyNetworkRows(rows));
        else if (control == u"undo"_s)
            undo->trigger();
        else
            emit h.find<QPushButton>(qPrintable(control))->released();
    };
    // Pressed as the log first names each device, while its update runs.
    int pressed = 0;
    // Presses once for each device. With pressed at 0 it waits for the first address in the log,
    // with 1 for the second, and at 2 it stays quiet. The counter goes up before press(), so a log
    // change caused by the press itself cannot press again for the same device.
    connect(h.log(), &QPlainTextEdit::textChanged, h.window.get(), [&] {
        if (pressed < 2 && h.log()->toPlainText().contains(devices.at(pressed).ip)) {
            ++pressed;
            press();
        }
    });
    for (int i = 0; i < 2; ++i)
        h.box(i)->setChecked(true);
    h.field()->setText(m_image);
    h.find<QPushButton>("updateFwBtn")->click();
    QTRY_VERIFY_WITH_TIMEOUT(h.boxes.contains(u"information|Firmware Upgrade|Device succesfuly updated!"_s), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(h.find<QPushButton>("scanBtn")->isEnabled(), 30000);

    QVERIFY2(pressed == 2, qPrintable(h.log()->toPlainText()));
    // The recording transport keeps each datagram the window sends. An empty list shows that the
    // refusals stopped the sending itself and did not merely show a box.
    QVERIFY2(h.transport->datagrams.isEmpty(), qPrintable(h.boxes.join(u'\n')));
    const QString refusal = u"|A firmware update is running. Try again when it has finished; nothing was sent."_s;
    QCOMPARE(h.boxes.filter(refusal).size(), 2);
    // Two refusals and one success make three. Any further box would mean that a control had
    // answered twice or had got past the refusal.
    QVERIFY2(h.boxes.size() == 3, qPrintable(h.boxes.join(u'\n')));
    for (const int host : {120, 121})
        QCOMPARE(simulator.instrumentRecord(loopbackAddress(host))->uploads, 1);
    // The lock is given back with the queue's end.
    QVERIFY(h.window->applyNetworkRows(rows));
    // The call refused during the update now succeeds and leaves datagrams behind, so the empty
    // list above was due to the lock and not to rows the window could not send.
    QVERIFY(!h.transport->datagrams.isEmpty());
}

// One DSP of a bridged supply from the page, against a simulated bridge: the DSP named in the
// file, whichever field the file is in, with the setup password of the settings file.
void tst_FirmwarePage::serialBridgeDsp_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("dsp");

    QTest::addRow("communication DSP from the first field")
        << u"4200"_s << u"Kapo_Tandem_Communication_DSP_2.0.hex"_s << u"updateFwBtn"_s << 1;
    // Both the file name and the field differ from the row above. The expected DSP follows the
    // name, 1 for communication and 2 for control, while the field just decides which button
    // starts the update.
    QTest::addRow("control DSP from the second field")
        << u"4100"_s << u"Kapo_Tandem_Control_DSP_2.0.hex"_s << u"updateFw2Btn"_s << 2;
}

void tst_FirmwarePage::serialBridgeDsp()
{
    QFETCH(QString, code);
    QFETCH(QString, fileName);
    QFETCH(QString, button);
    QFETCH(int, dsp);

    sim::SerialBridgeConfig serial;
    serial.setup.password = u"Lab2bridge"_s;
    BridgeRig rig(serial, 120);
    QString error;
    QVERIFY2(rig.start(&error), qPrintable(error));
    // One block of 1100 patterned bytes at a single address. The map is compared with the
    // simulated flash at the end, so both the data and its place must survive the HEX file and the
    // transfer.
    const QMap<std::uint32_t, QByteArray> memory {{0x3E8000, patternBytes(1100, 41)}};
    const QString firmware = m_dir.filePath(fileName);
    QVERIFY(writeHexFile(firmware, memory));

    PageHarness h;
    {
        // QSettings is used before any window has run, so the folder of the settings file is made
        // first. The inner scope closes the settings before the window reads them.
        QDir().mkpath(QFileInfo(h.settingsFile()).path());
        QSettings settings(h.settingsFile(), QSettings::IniFormat);
        // The stored value ends in a carriage return that the bridge's own password does not have.
        // The update must get in all the same.
        writeSetupPassword(settings, u"Lab2bridge\r"_s);
        writeBootProgramFile(settings, standInBootProgramPath());
    }
    // The simulated DSP takes the stand-in, which the product sends only when told to.
    qputenv(standInBootProgramVariable, "1");
    const auto unset = qScopeGuard([] { qunsetenv(standInBootProgramVariable); });
    h.ports = rig.firmwarePorts();
    h.timings.serialBridge = fastTimings();
    h.openPage();
    h.scan({makeDevice(code, u"KT-A"_s, rig.ip())});
    h.selectDevice(0);
    QVERIFY(!h.find<QWidget>("widgetFirmware2")->isHidden());
    h.box(0)->setChecked(true);
    h.find<QLineEdit>(button == u"updateFwBtn"_s ? "lineEditFirmware1" : "lineEditFirmware2")->setText(firmware);
    h.find<QPushButton>(qPrintable(button))->click();
    QVERIFY(!h.find<QPushButton>("scanBtn")->isEnabled());

    QTRY_VERIFY_WITH_TIMEOUT(!h.boxes.isEmpty(), 60000);
    const QString log = h.log()->toPlainText();
    QVERIFY2(h.boxes == QStringList {u"information|Firmware Upgrade|Device succesfuly updated!"_s},
             qPrintable(h.boxes.join(u'|') + u'\n' + log));
    QVERIFY(log.endsWith(u"Reset DSP...\nProcess completed! wait for restart..."_s));
    // The password is needed to reach the bridge's setup, but the log can be saved to a file and
    // passed on, so it must not appear there.
    QVERIFY(!log.contains(u"Lab2bridge"_s));
    QCOMPARE(h.bar()->value(), 100);
    QCOMPARE(h.scans, 2);
    QVERIFY(h.find<QPushButton>("scanBtn")->isEnabled());
    // Taken after the success box, so it shows the state in which the finished update leaves the
    // bridge and both of its DSPs.
    const sim::SerialBridgeSnapshot bridge = rig.snapshot();
    QCOMPARE(bridge.dsps[size_t(dsp - 1)].flash, memory);
    // The index picks the other DSP: for dsp 1 it is 2 - 1 = 1 and for dsp 2 it is 2 - 2 = 0,
    // while the line above uses 0 and 1. The DSP not named by the file must not even be erased.
    QCOMPARE(bridge.dsps[size_t(2 - dsp)].erases, 0);
    QCOMPARE(bridge.baudRate, 921600u);
    QCOMPARE(bridge.pinStates, 0x07u);
    QTRY_COMPARE_WITH_TIMEOUT(h.workers(), 0, eventWaitMs);
}

// Without a boot program the worker would send, nothing starts: one box names the setting, no
// worker runs and no journal is written, in the queue and in a campaign alike.
void tst_FirmwarePage::bootProgramCheckedFirst_data()
{
    QTest::addColumn<QString>("bootProgram"); // "@standin": the stand-in, not accepted
    QTest::addColumn<int>("parallel");
    QTest::addColumn<QString>("message");

    QTest::addRow("none set") << QString() << 1
                              << u"ERROR: No DSP boot program is set: choose the maker's boot program file in "
                                 u"Settings > Firmware Update Options > \"DSP Boot Program\" (update/bootProgram)!"_s;
    // The same missing setting with two devices at once allowed, which sends the update down the
    // campaign path. A prefix of the message is enough, as the row above checks the full text.
    QTest::addRow("none set, a campaign") << QString() << 2 << u"ERROR: No DSP boot program is set"_s;
    QTest::addRow("missing file") << u"/nonexistent/boot.bin"_s << 1
                                  << u"ERROR: The DSP boot program \"/nonexistent/boot.bin\" cannot be read"_s;
    QTest::addRow("the stand-in") << u"@standin"_s << 1 << u"stand-in boot program"_s;
}

void tst_FirmwarePage::bootProgramCheckedFirst()
{
    QFETCH(QString, bootProgram);
    QFETCH(int, parallel);
    QFETCH(QString, message);

    PageHarness h;
    {
        QDir().mkpath(QFileInfo(h.settingsFile()).path());
        QSettings settings(h.settingsFile(), QSettings::IniFormat);
        // In the rows with an empty value the setting is left out altogether rather than written
        // as an empty one.
        if (!bootProgram.isEmpty())
            writeBootProgramFile(settings, bootProgram == u"@standin"_s ? standInBootProgramPath() : bootProgram);
        settings.setValue(u"update/parallel"_s, parallel);
    }
    h.openPage();
    // A loopback address: an update let through by mistake reaches nothing outside.
    h.scan({makeDevice(u"4200"_s, u"KT-A"_s, loopbackAddress(150).toString())});
    h.box(0)->setChecked(true);
    h.field()->setText(m_dir.filePath(u"Kapo_Tandem_Control_DSP_2.0.hex"_s));
    h.find<QPushButton>("updateFwBtn")->click();
    QCOMPARE(h.boxes.size(), 1);
    QVERIFY2(h.boxes.constFirst().startsWith(u"critical|Firmware Upgrade|"_s), qPrintable(h.boxes.constFirst()));
    QVERIFY2(h.boxes.constFirst().contains(message), qPrintable(h.boxes.constFirst()));
    // The setting's key appears in every variant of the message, so the user can find the entry to
    // change whatever is wrong with it.
    QVERIFY(h.boxes.constFirst().contains(u"(update/bootProgram)"_s));
    QVERIFY(h.boxes.constFirst().endsWith(u"\nNothing was sent."_s));
    QCOMPARE(h.workers(), 0);
    QVERIFY(h.log()->toPlainText().isEmpty());
    // The tick and the buttons are as before the click, so the user can set the boot program and
    // press again without selecting anew.
    QVERIFY(h.box(0)->isChecked());
    QVERIFY(h.find<QPushButton>("scanBtn")->isEnabled());
    QVERIFY(h.find<QPushButton>("updateFwBtn")->isEnabled());
    // A journal written before this check would later be offered as an unfinished campaign for an
    // update that did not begin. A missing folder also gives an empty list here.
    QVERIFY(QDir(h.dir.filePath(u"campaigns"_s)).entryList(QDir::Files).isEmpty());
}

// The queue continues with the first path field; when that holds no path, the window says so
// and is usable again rather than locked.
void tst_FirmwarePage::nextDeviceWithoutAPath()
{
    QList<sim::InstrumentConfig> instruments;
    QList<Device_t> devices;
    for (int i = 0; i < 2; ++i) {
        const QHostAddress ip = loopbackAddress(105 + i);
        instruments.append(serviceInstrument(ip, u"1100"_s, services({{u"expectBytes"_s, 50000}})));
        devices.append(makeDevice(u"1100"_s, u"PS-%1"_s.arg(i), ip.toString()));
    }
    sim::SimulatorThread simulator(serviceConfig(instruments));
    DM_START_SIMULATOR(simulator);
    PageHarness h;
    h.ports = portsOf(simulator);
    MainWindow &window = h.openPage();
    h.scan(devices);
    h.box(0)->setChecked(true);
    h.box(1)->setChecked(true);
    h.find<QLineEdit>("lineEditFirmware2")->setText(m_image);
    // Calls the slot of the second field directly. The first device is updated from that field.
    // The next one takes its path from the first field, which is empty, so the queue ends there
    // with the firmware box.
    window.onButtonUpFwPressed2();
    QTRY_VERIFY_WITH_TIMEOUT(!h.boxes.isEmpty(), 30000);
    QCOMPARE(h.boxes, QStringList {u"critical|Firmware|ERROR: Please select a valid firmware!"_s});
    QCOMPARE(simulator.instrumentRecord(loopbackAddress(105))->uploads, 1);
    // The second device keeps its tick because its update did not start. With a path in the first
    // field, the update button could go straight on with it.
    QVERIFY(h.box(1)->isChecked());
    QVERIFY(h.find<QPushButton>("updateFwBtn")->isEnabled());
    QVERIFY(h.find<QPushButton>("scanBtn")->isEnabled());
    QVERIFY(h.table()->isEnabled());
}

void tst_FirmwarePage::manualAddressWithoutTable()
{
    const QHostAddress ip = loopbackAddress(110);
    sim::SimulatorThread simulator(
        serviceConfig({serviceInstrument(ip, u"1100"_s, services({{u"expectBytes"_s, 50000}}))}));
    DM_START_SIMULATOR(simulator);
    PageHarness h;
    h.ports = portsOf(simulator);
    h.openPage();
    // No scan has run, so there is no device entry to take a code or an address from. The typed
    // address must be enough.
    QCOMPARE(h.table()->rowCount(), 0);
    h.find<QCheckBox>("checkBoxManualIP")->setChecked(true);
    h.find<QLineEdit>("lineEditSetManualIP")->setText(ip.toString());
    h.field()->setText(m_image);
    h.find<QPushButton>("updateFwBtn")->click();
    QTRY_COMPARE_WITH_TIMEOUT(h.boxes, QStringList {u"information|Firmware Upgrade|Device succesfuly updated!"_s},
                              30000);
    // The manual address is good for one update. After a success it is switched off, so the next
    // press does not quietly go to the same device again.
    QVERIFY(!h.find<QCheckBox>("checkBoxManualIP")->isChecked());
    QCOMPARE(simulator.instrumentRecord(ip)->uploadSha256, sha256(m_imageBytes).toLatin1());
}

void tst_FirmwarePage::watchdogEndsASilentInstall()
{
    const QHostAddress ip = loopbackAddress(111);
    // This device takes the upload and then says nothing about the install. No error arrives for
    // the worker to react to, so only the watchdog can end the update.
    sim::SimulatorThread simulator(serviceConfig(
        {serviceInstrument(ip, u"1100"_s, services({{u"expectBytes"_s, 50000}, {u"install"_s, u"silent"_s}}))}));
    DM_START_SIMULATOR(simulator);
    PageHarness h;
    h.ports = portsOf(simulator);
    {
        // The timeout is shortened before the window is built, so that the watchdog ends the
        // update well within the wait below.
        QSettings settings(h.settingsFile(), QSettings::IniFormat);
        settings.setValue(u"update/timeout"_s, 1500);
    }
    h.openPage();
    h.scan({makeDevice(u"1100"_s, u"PS-1"_s, ip.toString())});
    h.box(0)->setChecked(true);
    h.field()->setText(m_image);
    h.find<QPushButton>("updateFwBtn")->click();
    QTRY_COMPARE_WITH_TIMEOUT(h.boxes, QStringList {u"critical|Firmware Upgrade|ERROR: Updating failed!"_s}, 20000);
    QVERIFY(h.log()->toPlainText().contains(u"CRITICAL: update error: Timeout Error!"_s));
    // Ending the update is not enough: the worker that was waiting must also be deleted, or each
    // timeout would leave a thread object behind until the window closes.
    QTRY_COMPARE_WITH_TIMEOUT(h.workers(), 0, eventWaitMs);
}

// Closing the window while a worker waits on a silent device neither hangs nor destroys the
// running thread.
void tst_FirmwarePage::closingDuringAnUpdate()
{
    const QHostAddress ip = loopbackAddress(112);
    sim::SimulatorThread simulator(serviceConfig(
        {serviceInstrument(ip, u"1100"_s, services({{u"expectBytes"_s, 50000}, {u"install"_s, u"silent"_s}}))}));
    DM_START_SIMULATOR(simulator);
    PageHarness h;
    h.ports = portsOf(simulator);
    h.openPage();
    h.scan({makeDevice(u"1100"_s, u"PS-1"_s, ip.toString())});
    h.box(0)->setChecked(true);
    h.field()->setText(m_image);
    h.find<QPushButton>("updateFwBtn")->click();
    // Waits until the log names the install step. From then on the worker is waiting for a device
    // that stays silent, the hardest moment to close in. Closing earlier would test the upload
    // instead.
    QTRY_VERIFY_WITH_TIMEOUT(h.log()->toPlainText().contains(u"Install new firmware:"_s), 20000);
    const QList<firmwareUpgrade *> workers = h.window->findChildren<firmwareUpgrade *>();
    QCOMPARE(workers.size(), 1);
    // A QPointer turns null when its object is destroyed. The plain pointers in the list would
    // dangle after the reset, so they must not be used from here on.
    const QPointer<firmwareUpgrade> worker = workers.constFirst();
    h.window.reset();
    // The install loop looks at the interruption request after each wait: the worker ended and
    // went with the window, rather than being left to end on its own after the close gave up.
    QVERIFY(worker.isNull());
}

void tst_FirmwarePage::saveLog()
{
    PageHarness h;
    h.openPage();
    // An empty log opens no dialog.
    h.find<QPushButton>("dowloadLog")->click();
    QVERIFY(h.saveCalls.isEmpty());

    h.log()->setPlainText(u"line one\nline two"_s);
    h.saveResult = m_dir.filePath(u"saved.txt"_s);
    // The proposed name contains the current minute, which may change during the click. With the
    // time taken before and after it, either name is accepted: a click across 10:59 and 11:00
    // passes with both.
    const QDateTime before = QDateTime::currentDateTime();
    h.find<QPushButton>("dowloadLog")->click();
    const QDateTime after = QDateTime::currentDateTime();
    QCOMPARE(h.saveCalls.size(), 1);
    const QStringList call = h.saveCalls.first().split(u'|');
    QCOMPARE(call.at(0), u"Save File"_s);
    QCOMPARE(call.at(2), u"Text files (*.txt)"_s);
    // A real file in this user's download folder, named after the minute.
    const QFileInfo proposal(call.at(1));
    QVERIFY(proposal.isAbsolute());
    QVERIFY(!call.at(1).contains(u'\\'));
    QCOMPARE(proposal.absolutePath(), QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
    const QStringList names {u"update_log_%1.txt"_s.arg(before.toString(u"yyyy_MM_dd_HH_mm"_s)),
                             u"update_log_%1.txt"_s.arg(after.toString(u"yyyy_MM_dd_HH_mm"_s))};
    QVERIFY2(names.contains(proposal.fileName()), qPrintable(proposal.fileName()));
    QFile saved(h.saveResult);
    // Text mode turns the line ends of the platform into a plain newline, so the comparison holds
    // where a text file is written with two characters per line end.
    QVERIFY(saved.open(QIODevice::ReadOnly | QIODevice::Text));
    QCOMPARE(QString::fromUtf8(saved.readAll()), u"line one\nline two"_s);

    // A file that cannot be written is not passed over in silence.
    h.saveResult = m_dir.filePath(u"no-such-folder/saved.txt"_s);
    h.find<QPushButton>("dowloadLog")->click();
    QCOMPARE(h.boxes.size(), 1);
    QVERIFY2(h.boxes.first().startsWith(u"warning|Save File|Unable to save the log to:\n"_s),
             qPrintable(h.boxes.first()));
}

// Several devices at once and a failure budget from the settings: the selected devices go as a
// campaign, each with its own procedure and every log line behind its device.
void tst_FirmwarePage::campaigns_data()
{
    QTest::addColumn<int>("parallel");
    QTest::addColumn<int>("maxFailures");
    QTest::addColumn<QString>("devices"); // per device: x fails (its module is on), u is updated, s never starts

    // With a failure budget of 0 there is no limit: the second device fails and the other three
    // are still updated.
    QTest::addRow("four at once, failures go on") << 4 << 0 << u"uxuu"_s;
    // The devices go in order, so the first two failures use up the budget of 2 and the last two
    // are not contacted. More than one at a time would make it a matter of timing which devices
    // had started.
    QTest::addRow("one at a time, two failures stop") << 1 << 2 << u"xxss"_s;
    QTest::addRow("two at once, no failure") << 2 << 1 << u"uuuu"_s;
}

void tst_FirmwarePage::campaigns()
{
    QFETCH(int, parallel);
    QFETCH(int, maxFailures);
    QFETCH(QString, devices);

    QList<sim::InstrumentConfig> instruments;
    QList<Device_t> found;
    for (int i = 0; i < 4; ++i) {
        const QHostAddress ip = loopbackAddress(120 + i);
        QJsonObject keys {{u"expectBytes"_s, 50000}};
        if (devices.at(i) == u'x')
            keys.insert(u"status"_s, u"00000001"_s);
        sim::InstrumentConfig instrument = serviceInstrument(ip, u"1100"_s, services(keys));
        found.append(makeDevice(u"1100"_s, u"PS-1%1"_s.arg(i), ip.toString()));
        // The simulated device gets the MAC of its table entry, so it answers as the device that
        // the window found and the campaign is meant to update.
        instrument.mac = found.constLast().mac;
        instruments.append(instrument);
    }
    sim::SimulatorThread simulator(serviceConfig(instruments));
    DM_START_SIMULATOR(simulator);
    PageHarness h;
    h.ports = portsOf(simulator);
    {
        QDir().mkpath(QFileInfo(h.settingsFile()).absolutePath());
        QSettings settings(h.settingsFile(), QSettings::IniFormat);
        settings.setValue(u"update/parallel"_s, parallel);
        settings.setValue(u"update/maxFailures"_s, maxFailures);
    }
    h.openPage();
    h.scan(found);
    for (int i = 0; i < 4; ++i)
        h.box(i)->setChecked(true);
    h.field()->setText(m_image);
    h.find<QPushButton>("updateFwBtn")->click();
    QVERIFY(!h.find<QPushButton>("scanBtn")->isEnabled());

    QTRY_VERIFY_WITH_TIMEOUT(!h.boxes.isEmpty(), 30000);
    // A single box closes the whole campaign, whatever the number of devices. One failure is
    // enough to make it the error box, even when the others were updated.
    QCOMPARE(h.boxes,
             QStringList {devices.contains(u'x') ? u"critical|Firmware Upgrade|ERROR: Updating failed!"_s
                                                 : u"information|Firmware Upgrade|Device succesfuly updated!"_s});
    QVERIFY(h.find<QPushButton>("updateFwBtn")->isEnabled());
    for (int i = 0; i < 4; ++i) {
        const auto record = simulator.instrumentRecord(loopbackAddress(120 + i));
        QCOMPARE(record->uploads, devices.at(i) == u'u' ? 1 : 0);
        // Tells the two kinds of device without an upload apart: a failed one was contacted and
        // refused, while one not started saw no connection at all.
        QCOMPARE(record->commandConnections > 0, devices.at(i) != u's');
        // The devices not started keep their boxes.
        if (devices.contains(u'x'))
            QCOMPARE(h.box(i)->isChecked(), devices.at(i) == u's');
    }
    const QStringList lines = h.log()->toPlainText().split(u'\n', Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    // Devices updated at the same time write to one log, so a line without its device in front
    // could not be assigned to any of them.
    for (const QString &line : lines)
        QVERIFY2(line.startsWith(u"[00:11:22:33:44:"_s), qPrintable(line));
    QTRY_COMPARE_WITH_TIMEOUT(h.workers(), 0, eventWaitMs);
}

// A campaign cut short (its journal left with one device updated, one mid-update and one waiting)
// is offered when the page shows: Yes updates the waiting one, and the interrupted one only after
// the second question.
void tst_FirmwarePage::resumeOffer_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<QList<int>>("uploads"); // per device

    // The first device was updated before the interruption and must not be sent the file again,
    // hence 0. The interrupted one and the waiting one each get it once.
    QTest::addRow("resumed, the interrupted one again") << int(QMessageBox::Yes) << QList<int> {0, 1, 1};
    QTest::addRow("not now") << int(QMessageBox::No) << QList<int> {0, 0, 0};
    QTest::addRow("discarded") << int(QMessageBox::Discard) << QList<int> {0, 0, 0};
}

void tst_FirmwarePage::resumeOffer()
{
    QFETCH(int, answer);
    QFETCH(QList<int>, uploads);

    QList<sim::InstrumentConfig> instruments;
    QList<Device_t> devices;
    for (int i = 0; i < 3; ++i) {
        const QHostAddress ip = loopbackAddress(130 + i);
        sim::InstrumentConfig instrument = serviceInstrument(ip, u"1100"_s, services({{u"expectBytes"_s, 50000}}));
        devices.append(makeDevice(u"1100"_s, u"PS-2%1"_s.arg(i), ip.toString()));
        instrument.mac = devices.constLast().mac;
        instruments.append(instrument);
    }
    sim::SimulatorThread simulator(serviceConfig(instruments));
    DM_START_SIMULATOR(simulator);
    PageHarness h;
    h.ports = portsOf(simulator);
    // The harness gives this answer to each question. In the Yes row it therefore also agrees to
    // the second question, about repeating the interrupted device.
    h.answer = QMessageBox::StandardButton(answer);
    {
        // Builds by hand the journal a broken run would leave. The scope closes it before the
        // window is opened, so that the window finds it as a file from an earlier session and not
        // as one in use.
        CampaignJournal::Opened opened
            = CampaignJournal::create(h.dir.filePath(u"campaigns"_s), {m_image}, devices, {1, 1});
        QVERIFY2(opened.journal, qPrintable(opened.error));
        QVERIFY(opened.journal->record(0, CampaignDeviceState::Updated));
        // A device recorded as running with no result after it is what marks an interruption. The
        // third device gets no record and so counts as waiting.
        QVERIFY(opened.journal->record(1, CampaignDeviceState::Running));
    }
    h.openPage();
    QVERIFY(!h.questions.isEmpty());
    QVERIFY2(h.questions.constFirst().startsWith(u"Resume Firmware Update|"_s), qPrintable(h.questions[0]));
    QVERIFY(
        h.questions.constFirst().contains(devices.at(1).mac + u' ' + devices.at(1).ip + u": interrupted: check it"_s));
    // Counts the waiting device alone. The interrupted one is listed separately, since nobody can
    // tell from the journal what state it is in.
    QVERIFY(h.questions.constFirst().contains(u"1 device(s) are not yet updated"_s));
    if (answer == int(QMessageBox::Yes)) {
        QCOMPARE(h.questions.size(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(h.boxes, QStringList {u"information|Firmware Upgrade|Device succesfuly updated!"_s},
                                  30000);
    } else {
        QCOMPARE(h.questions.size(), 1);
    }
    for (int i = 0; i < 3; ++i)
        QCOMPARE(simulator.instrumentRecord(loopbackAddress(130 + i))->uploads, uploads.at(i));

    // Offered once per session; a resumed or discarded campaign is not offered again, by the
    // window or by the command line.
    h.find<QPushButton>("infoBtn")->click();
    // Leaving the page and coming back must not ask again within the session, even after No. The
    // count therefore stays at 2 for Yes, which had two questions, and at 1 for the other answers.
    h.find<QPushButton>("updateBtn")->click();
    const qsizetype asked = h.questions.size();
    QCOMPARE(asked, answer == int(QMessageBox::Yes) ? 2 : 1);
    h.window.reset();
    // Cleared after the window is gone, so that what is recorded from here on belongs to the
    // second session on the same folder.
    h.questions.clear();
    h.openPage();
    // "No" puts the decision off, so the next session asks again. "Yes" has finished the campaign
    // and "Discard" has closed it, so neither leaves a question.
    QCOMPARE(h.questions.isEmpty(), answer != int(QMessageBox::No));
    const QList<CampaignListing> left = unfinishedCampaigns(h.dir.filePath(u"campaigns"_s));
    QCOMPARE(left.size(), answer == int(QMessageBox::No) ? 1 : 0);
    if (answer == int(QMessageBox::Discard)) {
        // Discarding marks the journal and keeps the file. The campaign disappears from the
        // unfinished ones, but the record of which device was updated can still be opened.
        const QStringList files = QDir(h.dir.filePath(u"campaigns"_s)).entryList({u"*.json"_s}, QDir::Files);
        QCOMPARE(files.size(), 1);
        CampaignJournal::Opened kept = CampaignJournal::open(h.dir.filePath(u"campaigns/"_s + files.constFirst()));
        QVERIFY2(kept.journal, qPrintable(kept.error));
        QVERIFY(kept.journal->campaign().discarded);
        // The record of what was done stays as it was.
        QCOMPARE(kept.journal->campaign().devices.at(0).state, CampaignDeviceState::Updated);
    }
}

// The queue of the default settings keeps a journal as well: a window closed while the first of
// two devices is being updated leaves it to be offered at the next start.
void tst_FirmwarePage::queueClosedMidUpdateIsOffered()
{
    const QHostAddress silent = loopbackAddress(140);
    const QHostAddress waiting = loopbackAddress(141);
    QList<Device_t> devices {makeDevice(u"1100"_s, u"PS-40"_s, silent.toString()),
                             makeDevice(u"1100"_s, u"PS-41"_s, waiting.toString())};
    // The first device hangs in its install, which holds the queue at a known point: one device in
    // progress and the second not yet touched.
    sim::InstrumentConfig first
        = serviceInstrument(silent, u"1100"_s, services({{u"expectBytes"_s, 50000}, {u"install"_s, u"silent"_s}}));
    first.mac = devices.at(0).mac;
    sim::InstrumentConfig second = serviceInstrument(waiting, u"1100"_s, services({{u"expectBytes"_s, 50000}}));
    second.mac = devices.at(1).mac;
    sim::SimulatorThread simulator(serviceConfig({first, second}));
    DM_START_SIMULATOR(simulator);
    PageHarness h;
    h.ports = portsOf(simulator);
    h.openPage();
    // Nothing is offered in a fresh folder, so the question counted after the reopening must come
    // from the journal that this queue wrote.
    QVERIFY(h.questions.isEmpty());
    h.scan(devices);
    h.box(0)->setChecked(true);
    h.box(1)->setChecked(true);
    h.field()->setText(m_image);
    h.find<QPushButton>("updateFwBtn")->click();
    QTRY_VERIFY_WITH_TIMEOUT(h.log()->toPlainText().contains(u"Install new firmware:"_s), 20000);
    // Destroys the window with the update under way. The journal must already hold the running
    // state by then, because the interrupted worker reports no result for it.
    h.window.reset();

    h.openPage();
    QCOMPARE(h.questions.size(), 1);
    QVERIFY2(
        h.questions.constFirst().contains(devices.at(0).mac + u' ' + silent.toString() + u": interrupted: check it"_s),
        qPrintable(h.questions.constFirst()));
    QVERIFY(h.questions.constFirst().contains(u"1 device(s) are not yet updated"_s));
    // The waiting device was not contacted by the first window, nor by the second one just because
    // it read the journal.
    QCOMPARE(simulator.instrumentRecord(waiting)->commandConnections, 0);
}

// A campaign left with a bridged supply to update resumes only with a boot program to send: the
// answer Yes gets the box naming the setting, nothing starts, and the journal is offered again.
void tst_FirmwarePage::resumeChecksTheBootProgram()
{
    // Nothing simulates this address. The test expects the resume to be refused before any
    // contact, and a loopback address keeps a mistake on this machine.
    const Device_t bridged = makeDevice(u"4200"_s, u"KT-51"_s, loopbackAddress(151).toString());
    PageHarness h;
    h.answer = QMessageBox::Yes;
    {
        CampaignJournal::Opened opened
            = CampaignJournal::create(h.dir.filePath(u"campaigns"_s), {m_image}, {bridged}, {1, 1});
        QVERIFY2(opened.journal, qPrintable(opened.error));
    }
    h.openPage();
    // A single question, although the answer is Yes: no device was recorded as running, so there
    // is no interrupted one to ask about a second time.
    QCOMPARE(h.questions.size(), 1);
    QCOMPARE(h.boxes.size(), 1);
    QVERIFY2(h.boxes.constFirst().startsWith(u"critical|Firmware Upgrade|ERROR: No DSP boot program is set"_s),
             qPrintable(h.boxes.constFirst()));
    QVERIFY(h.boxes.constFirst().contains(u"(update/bootProgram)"_s));
    QCOMPARE(h.workers(), 0);
    QVERIFY(!h.find<QPushButton>("stopUpdateBtn")->isEnabled());
    // The refused resume must not use up the campaign. It stays unfinished, so the user can set
    // the boot program and take the offer at the next start.
    QCOMPARE(unfinishedCampaigns(h.dir.filePath(u"campaigns"_s)).size(), 1);
}

// Supplies main() with an application object for the widgets. The include after it brings in the
// meta-object code for the test class, which is needed here because the class is declared in a
// source file and not in a header.
QTEST_MAIN(tst_FirmwarePage)
#include "tst_firmwarepage.moc"
