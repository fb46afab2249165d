// The network configuration's decisions without a window: which rows of the multi-device dialog
// take an address in use, which sent rows the rescan is to confirm, and what the flow refuses or
// asks before it sends anything.

#include "WindowHarness.h"
#include "netconfig/AddressCheck.h"
#include "netconfig/NetworkChangeJournal.h"
#include "netconfig/NewNetwSettings.h"
#include "settings/InterfaceList.h"
#include "support/RecordingTransport.h"
#include "support/TestSupport.h"
#include "ui/BulkResultsView.h"
#include "ui/ConfigurePage.h"
#include "ui/DeviceTableFiles.h"
#include "ui/NetworkConfigurationFlow.h"
#include "ui/PageHost.h"
#include "ui/SendLock.h"

#include <QFile>
#include <QMenu>
#include <QPushButton>

#include <QTableWidget>
#include <QWidget>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;

namespace {

const QList<Device_t> scanned = {supply(11), supply(12), supply(13)};

// The columns are group, serial number, MAC, IP, netmask and gateway; tests below change cells by
// index, so 2 is the MAC and 3 the IP. An empty ip keeps the scanned address, which is what
// rowsWith passes for devices not in its hash.
QStringList rowOf(const Device_t &d, const QString &ip = QString())
{
    return {d.group, d.serialNumber, d.mac, ip.isEmpty() ? d.ip : ip, d.netmask, d.gateway};
}

// The rows as scanned, with new addresses for some devices (by index).
QList<QStringList> rowsWith(const QHash<int, QString> &newIps)
{
    QList<QStringList> rows;
    for (int i = 0; i < scanned.size(); ++i)
        rows.append(rowOf(scanned.at(i), newIps.value(i)));
    return rows;
}

// A default ConfigurationOutcome stands for a device that was not reached; expectedRowChanges
// takes only rows whose outcome is a reached one.
ConfigurationOutcome reached()
{
    ConfigurationOutcome outcome;
    outcome.unicastSent = true;
    return outcome;
}

// The window as the flow sees it: the scan above, a current device, and what was asked of it.
struct Host : PageHost {
    QList<Device_t> list = scanned;
    int current = -1;
    SendLock lock;
    // Kept in order, so {false, true} reads as locked and then given back, and an empty list as
    // never touched.
    QList<bool> locks; // every setUpdateControlsEnabled
    // Scans are only counted; a test plays the end of one itself by calling scanFinished with the
    // devices it wants found.
    int scans = 0;

    const QList<Device_t> &devices() const override { return list; }
    // The pointer goes into list, so it must not be kept when a test replaces that list; a
    // negative index means no current device.
    const Device_t *currentDevice() const override { return current < 0 ? nullptr : &list.at(current); }
    void setUpdateControlsEnabled(bool enabled) override { locks.append(enabled); }
    SendLock &sendLock() override { return lock; }
    void startScan() override { ++scans; }
};

// Builds the flow with its boxes, transport, interfaces and journal folder replaced, so a test can
// act and then read the boxes, datagrams, locks and scans. Member order matters: flow comes last
// because it is built from members above it, and so it is also destroyed first.
struct Flow {
    QTemporaryDir dir;
    QWidget window;
    QTableWidget table {0, 2};
    Host host;
    ConfigurePage page {&table, {}};
    InterfaceList interfaces {[] {
        return QList<SystemAddressEntry> {{u"lab0"_s, QHostAddress(u"10.0.0.1"_s), QHostAddress(u"255.255.255.0"_s)}};
    }};
    std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
    QStringList boxes; // "kind|title|text"
    // No unless a test says otherwise, so a question that a test did not expect stops the action
    // instead of letting it send.
    QMessageBox::StandardButton answer = QMessageBox::No;
    MainWindowSeams seams;
    DeviceTableFiles files {&window, seams};
    NetworkConfigurationFlow flow {&window, host, page, interfaces, files, seams};

    Flow()
    {
        // The flow is already constructed when these are set, and some tests replace a seam later
        // still, so the flow has to read the seams when it acts and not copy them on construction.
        seams.configurationTransport = transport;
        // No waiting before the rescan, as the tests expect startScan to have been called by the
        // time the action returns.
        seams.settleMs = 0;
        seams.journalFolder = dir.path();
        const auto recorder = [this](const char *kind) {
            return [this, kind](QWidget *, const QString &title, const QString &text) {
                boxes.append(QString::fromLatin1(kind) + u'|' + title + u'|' + text);
            };
        };
        seams.information = recorder("information");
        seams.critical = recorder("critical");
        seams.warning = recorder("warning");
        seams.resultsBox = [this](QWidget *, QMessageBox::Icon icon, const QString &title, const QString &text) {
            const char *kind = icon == QMessageBox::Critical ? "critical"
                : icon == QMessageBox::Warning               ? "warning"
                                                             : "information";
            boxes.append(QString::fromLatin1(kind) + u'|' + title + u'|' + text);
            // False means the list of every device is not asked for; everyOutcomeOfRowsNamed
            // returns true to open it.
            return false;
        };
        seams.question = [this](QWidget *, const QString &title, const QString &text) {
            boxes.append(u"question|"_s + title + u'|' + text);
            // Read when the question is put, so a test can change the answer between two calls.
            return answer;
        };
        interfaces.refreshInterfaces();
        page.reset();
    }

    // Both sides are set: the host names the device that a save is for, and the page shows the
    // values that the test then edits.
    void showCurrent(int index)
    {
        host.current = index;
        page.reset();
        page.showDevice(host.list.at(index));
    }
};

} // namespace

class tst_NetworkConfigurationFlow : public QObject
{
    Q_OBJECT

private slots:
    void rowAddressConflicts_data();
    void rowAddressConflicts();
    void expectedRowChanges_data();
    void expectedRowChanges();
    void refusedBeforeSending_data();
    void refusedBeforeSending();
    void saveConfirmedByTheNextScan();
    void everyOutcomeOfRowsNamed();
    void undoSendsThePreviousSettings();
    void undoOfferedAndAsksAsApplyDoes();
};

void tst_NetworkConfigurationFlow::rowAddressConflicts_data()
{
    QTest::addColumn<QList<QStringList>>("rows");
    QTest::addColumn<QStringList>("devices"); // serial numbers of the rows named, in order
    QTest::addRow("unchanged") << rowsWith({}) << QStringList {};
    QTest::addRow("takes another's address") << rowsWith({{0, u"10.0.0.12"_s}}) << QStringList {u"SN-11"_s};
    QTest::addRow("same address written differently") << rowsWith({{0, u" 10.0.0.12 "_s}}) << QStringList {u"SN-11"_s};
    // Rows are judged by the addresses after the change: each device gives up what the other
    // takes, so a swap is no conflict.
    QTest::addRow("two swap their addresses") << rowsWith({{0, u"10.0.0.12"_s}, {1, u"10.0.0.11"_s}}) << QStringList {};
    QTest::addRow("two rows give one address")
        << rowsWith({{0, u"10.0.0.20"_s}, {2, u"10.0.0.20"_s}}) << QStringList {u"SN-11"_s, u"SN-13"_s};
    // An unusable address is no conflict here; it is refused when the rows are sent, for its own
    // device only.
    QTest::addRow("not an address") << rowsWith({{0, u"10.0.0"_s}}) << QStringList {};
    QList<QStringList> unknown = rowsWith({});
    unknown[0][2] = u"02:51:0A:00:00:FF"_s;
    unknown[0][3] = u"10.0.0.12"_s;
    QTest::addRow("device not in the scan") << unknown << QStringList {};
}

void tst_NetworkConfigurationFlow::rowAddressConflicts()
{
    QFETCH(QList<QStringList>, rows);
    QFETCH(QStringList, devices);
    // The leading :: reaches the free function, which the slot of the same name hides inside this
    // class.
    const QList<RowAddressConflict> conflicts = ::rowAddressConflicts(rows, scanned);
    QCOMPARE(conflicts.size(), devices.size());
    for (int i = 0; i < conflicts.size(); ++i) {
        const QString &line = conflicts.at(i).line;
        QVERIFY2(line.startsWith(u"FPS "_s + devices.at(i) + u" (MAC "_s), qPrintable(line));
        QVERIFY2(line.endsWith(conflicts.at(i).others), qPrintable(line));
        // row is an index into the rows as passed in, where column 1 is the serial number.
        QCOMPARE(rows.at(conflicts.at(i).row).at(1), devices.at(i));
    }
}

void tst_NetworkConfigurationFlow::expectedRowChanges_data()
{
    QTest::addColumn<QList<QStringList>>("rows");
    QTest::addColumn<QList<ConfigurationOutcome>>("outcomes");
    QTest::addColumn<QStringList>("macs"); // of the changes expected, in order

    const QList<ConfigurationOutcome> allReached = {reached(), reached(), reached()};
    QTest::addRow("nothing changes") << rowsWith({}) << allReached << QStringList {};
    QTest::addRow("one new address") << rowsWith({{1, u"10.0.0.40"_s}}) << allReached
                                     << QStringList {scanned.at(1).mac};
    QTest::addRow("not reached") << rowsWith({{1, u"10.0.0.40"_s}})
                                 << QList<ConfigurationOutcome> {reached(), {}, reached()} << QStringList {};
    // The third row has no outcome at all. It counts as not reached, and the list must not be read
    // past its end.
    QTest::addRow("rows beyond the outcomes")
        << rowsWith({{2, u"10.0.0.40"_s}}) << QList<ConfigurationOutcome> {reached(), reached()} << QStringList {};
    QList<QStringList> unknown = rowsWith({});
    unknown[0][2] = u"02:51:0A:00:00:FF"_s;
    // Without a scanned device there are no old settings to compare with, so the row counts as a
    // change although only its MAC was altered.
    QTest::addRow("device not in the scan") << unknown << allReached << QStringList {u"02:51:0A:00:00:FF"_s};
}

void tst_NetworkConfigurationFlow::expectedRowChanges()
{
    QFETCH(QList<QStringList>, rows);
    QFETCH(QList<ConfigurationOutcome>, outcomes);
    QFETCH(QStringList, macs);
    const QList<ExpectedChange> changes = ::expectedRowChanges(rows, outcomes, scanned);
    QStringList got;
    for (const ExpectedChange &change : changes)
        got.append(change.mac);
    QCOMPARE(got, macs);
    for (const ExpectedChange &change : changes)
        QVERIFY(!change.dhcp.value_or(false));
}

// Nothing leaves and no scan starts; the controls, when the flow locked them, are given back.
void tst_NetworkConfigurationFlow::refusedBeforeSending_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QList<bool>>("locks");
    QTest::addRow("save without a current device")
        << u"save"_s << u"critical|Save Network Configuration|ERROR: no devices selected!"_s << QList<bool> {};
    // The controls are already locked when the question is put, and the No gives them back, hence
    // {false, true}; the other two refusals come before any locking.
    QTest::addRow("save of an address in use, not confirmed")
        << u"save in use"_s << u"question|Save Network Configuration|The new address of PS-11 is already in use:"_s
        << QList<bool> {false, true};
    QTest::addRow("rows while a scan runs")
        << u"rows in scan"_s << u"critical|Upload csv-file|A scan is running."_s << QList<bool> {};
}

void tst_NetworkConfigurationFlow::refusedBeforeSending()
{
    QFETCH(QString, action);
    QFETCH(QString, box);
    QFETCH(QList<bool>, locks);
    Flow f;
    // Tested first, because this action also starts with "save " and the next branch would type
    // "in use" as the address.
    if (action == u"save in use"_s) {
        f.showCurrent(0);
        f.table.item(0, 1)->setText(u"10.0.0.12"_s);
    } else if (action.startsWith(u"save "_s)) {
        f.showCurrent(0);
        f.table.item(0, 1)->setText(action.mid(5));
        f.table.item(2, 1)->setText(action.mid(5).section(u'.', 0, 2) + u".1"_s);
    }
    if (action.startsWith(u"save"_s)) {
        f.flow.saveConfigurePage();
    } else if (action.startsWith(u"dialog "_s)) {
        QList<QStringList> rows = rowsWith({});
        rows[0][4] = action.mid(7);
        f.flow.openMultiDeviceDialog();
        auto *dialog = f.window.findChild<NewNetwSettings *>();
        QVERIFY(dialog);
        auto *table = dialog->findChild<QTableWidget *>(u"tableNetwSet"_s);
        for (int row = 0; row < table->rowCount(); ++row) {
            if (table->item(row, 2)->text() == rows[0][2])
                table->item(row, 4)->setText(rows[0][4]);
        }
        emit dialog->findChild<QPushButton *>(u"applyBtn"_s)->released();
    } else {
        // The lock is busy with a scan before the call, so applyRows has to refuse and return
        // false without locking the controls.
        f.host.lock.setBusy(SendLock::Activity::Scan, true);
        QVERIFY(!f.flow.applyRows(rowsWith({{0, u"10.0.0.40"_s}})));
    }
    QCOMPARE(f.boxes.size(), 1);
    QVERIFY2(f.boxes.at(0).startsWith(box), qPrintable(f.boxes.at(0)));
    QVERIFY(f.transport->datagrams.isEmpty());
    QCOMPARE(f.host.scans, 0);
    QCOMPARE(f.host.locks, locks);
}

// A save sends, reports and rescans; the end of that scan says whether the device took it, once.
void tst_NetworkConfigurationFlow::saveConfirmedByTheNextScan()
{
    Flow f;
    f.showCurrent(1);
    f.table.item(0, 1)->setText(u"10.0.0.42"_s);
    f.flow.saveConfigurePage();
    QVERIFY(!f.transport->datagrams.isEmpty());
    QCOMPARE(f.host.scans, 1);
    QCOMPARE(f.host.locks, (QList<bool> {false, true}));
    QCOMPARE(f.boxes,
             QStringList {u"information|Save Network Configuration|Wait for the configuration to be applied"_s});

    // The scan after the save finds the second device at its new address, which is what confirms
    // the change.
    QList<Device_t> after = scanned;
    after[1].ip = u"10.0.0.42"_s;
    f.flow.scanFinished(after);
    QCOMPARE(f.boxes.size(), 2);
    QVERIFY2(
        f.boxes.at(1).startsWith(u"information|Save Network Configuration|The scan after the change confirms it:"_s),
        qPrintable(f.boxes.at(1)));
    // The same devices again: the first scan already settled the change, so no third box may
    // appear.
    f.flow.scanFinished(after);
    QCOMPARE(f.boxes.size(), 2);
}

// Rows sent: one takes effect, one is ignored, one is refused before sending. The results name
// each; the ignored change stays pending and a later scan that shows it taken says so, once.
void tst_NetworkConfigurationFlow::everyOutcomeOfRowsNamed()
{
    Flow f;
    // Replaces the recorder from Flow: boxes are marked "results", and returning true stands for
    // pressing the button that opens the list of devices.
    f.seams.resultsBox = [&f](QWidget *, QMessageBox::Icon, const QString &title, const QString &text) {
        f.boxes.append(u"results|"_s + title + u'|' + text);
        return true;
    };
    QList<QStringList> rows = rowsWith({{0, u"10.0.0.40"_s}, {1, u"10.0.0.41"_s}, {2, u"10.0.0"_s}});
    // One unusable address does not stop the rest: applyRows still returns true and the other two
    // rows are sent.
    QVERIFY(f.flow.applyRows(rows));
    QCOMPARE(f.host.scans, 1);
    const auto outcomes = [&f] {
        QStringList texts;
        for (const BulkResult &result : f.flow.changes().model().results())
            texts.append(result.mac.right(2) + u' ' + result.oldAddress + u'>' + result.newAddress + u' '
                         + bulkOutcomeText(result.outcome));
        return texts;
    };
    QCOMPARE(outcomes(),
             (QStringList {u"0B 10.0.0.11>10.0.0.40 sent"_s, u"0C 10.0.0.12>10.0.0.41 sent"_s,
                           u"0D 10.0.0.13>10.0.0 not sent"_s}));
    QVERIFY(f.flow.changes().model().results().at(2).detail.contains(u"the IP address \"10.0.0\" is not usable"_s));
    // The summary's button opened the list of every device.
    QCOMPARE(f.window.findChildren<BulkResultsView *>().size(), 1);

    QList<Device_t> after = scanned;
    after[0].ip = u"10.0.0.40"_s;
    f.boxes.clear();
    f.flow.scanFinished(after);
    QCOMPARE(outcomes(),
             (QStringList {u"0B 10.0.0.11>10.0.0.40 took effect"_s, u"0C 10.0.0.12>10.0.0.41 not taken"_s,
                           u"0D 10.0.0.13>10.0.0 not sent"_s}));
    QCOMPARE(f.flow.changes().model().results().at(1).detail,
             u"it answers with IP address 10.0.0.12 instead of 10.0.0.41; the next scan looks again"_s);
    QCOMPARE(f.boxes.size(), 1);
    // Two changes are counted, not three, as the refused row was never sent and has nothing to
    // confirm.
    QVERIFY2(f.boxes.at(0).startsWith(u"results|Device(s) Network Configuration|1 of 2 changes did not take effect:"_s),
             qPrintable(f.boxes.at(0)));
    QCOMPARE(f.flow.changes().pending().size(), 1);

    // The slow device takes it before the next scan; after that nothing is left to say.
    after[1].ip = u"10.0.0.41"_s;
    f.boxes.clear();
    f.flow.scanFinished(after);
    QCOMPARE(outcomes().at(1), u"0C 10.0.0.12>10.0.0.41 took effect"_s);
    QCOMPARE(f.boxes.size(), 1);
    QVERIFY2(f.boxes.at(0).contains(u"have now taken effect:\nPS-12 (MAC 02:51:0A:00:00:0C): took effect"_s),
             qPrintable(f.boxes.at(0)));
    // boxes is not cleared this time, so a count that stays at one shows that this scan added
    // nothing.
    f.flow.scanFinished(after);
    QCOMPARE(f.boxes.size(), 1);
    QVERIFY(f.flow.changes().pending().isEmpty());
}

// A change is journalled (owner-only) and undone after a question: the device is sent its
// settings before the change, at its new address; the undo itself is not undone again.
void tst_NetworkConfigurationFlow::undoSendsThePreviousSettings()
{
    Flow f;
    // Three rows are applied though only one has a new address, so the journal entry holds three
    // devices and the undo sends to all three.
    QVERIFY(f.flow.applyRows(rowsWith({{0, u"10.0.0.40"_s}})));
    QList<Device_t> after = scanned;
    after[0].ip = u"10.0.0.40"_s;
    f.flow.scanFinished(after);
    const NetworkChangeJournal journal(f.dir.path());
    // Owner-only: read and write for the owner, nothing for group and others.
    QCOMPARE(QFile::permissions(journal.path()) & 0x7077, QFile::ReadOwner | QFile::WriteOwner);
    JournalRead read = journal.read();
    QCOMPARE(read.changes.size(), 1);
    QCOMPARE(read.changes.at(0).source, u"window"_s);
    QCOMPARE(read.changes.at(0).devices.size(), 3);
    QCOMPARE(read.changes.at(0).devices.at(0).before.ip, u"10.0.0.11"_s);
    QCOMPARE(read.changes.at(0).devices.at(0).sent.ip, u"10.0.0.40"_s);
    QCOMPARE(read.changes.at(0).devices.at(0).outcome, JournalOutcome::Applied);

    f.host.list = after;
    f.transport->datagrams.clear();
    f.boxes.clear();
    f.flow.undoLastChange(); // answered No
    QVERIFY(f.transport->datagrams.isEmpty());
    QVERIFY2(f.boxes.value(0).startsWith(u"question|Undo Last Network Change|Send the settings before the change of "_s)
                 && f.boxes.value(0).contains(u"(MAC 02:51:0A:00:00:0B): 10.0.0.40 back to 10.0.0.11"_s),
             qPrintable(f.boxes.value(0)));
    f.answer = QMessageBox::Yes;
    f.flow.undoLastChange();
    QStringList sent;
    for (const RecordedDatagram &datagram : std::as_const(f.transport->datagrams)) {
        if (const DecodedSetMessage message = decodeSetMessage(datagram.bytes); message.valid)
            sent.append(QString::fromLatin1(message.mac.toHex()) + u' ' + message.ip);
    }
    // The same settings may go out more than once; the first of each is kept, so the order of the
    // devices is still checked.
    sent.removeDuplicates();
    // The unchanged rows were sent too; they get their own settings again.
    QCOMPARE(sent,
             (QStringList {u"02510a00000b 10.0.0.11"_s, u"02510a00000c 10.0.0.12"_s, u"02510a00000d 10.0.0.13"_s}));
    QCOMPARE(f.transport->datagrams.at(0).to, QHostAddress(u"10.0.0.40"_s));
    read = journal.read();
    QCOMPARE(read.changes.size(), 2);
    QCOMPARE(read.changes.at(1).undoes, read.changes.at(0).id);
}

// The command is offered once the journal holds a change; an earlier address that the host cannot
// reach any more is asked about as Apply asks, and a No sends nothing.
void tst_NetworkConfigurationFlow::undoOfferedAndAsksAsApplyDoes()
{
    Flow f;
    QMenu menu;
    f.flow.addMenuActions(&menu);
    QAction *undo = menu.findChild<QAction *>(u"actionUndo_network_change"_s);
    QVERIFY(undo);
    QVERIFY(!undo->isEnabled());

    Device_t elsewhere = scanned.at(0);
    elsewhere.ip = u"10.5.0.11"_s;
    elsewhere.gateway = u"10.5.0.1"_s;
    JournalChange change;
    change.source = u"command line"_s;
    change.devices = {journalDevice(elsewhere, scanned.at(0).ip, elsewhere.netmask, scanned.at(0).gateway, false)};
    NetworkChangeJournal journal(f.dir.path());
    // Recorded after addMenuActions and through a separate journal object, so the command can
    // become enabled only by looking at the file again.
    QVERIFY(journal.record(change));
    QFile file(journal.path());
    QVERIFY(file.open(QIODevice::Append));
    file.write("{\"kind\":\"change\",\n"); // torn by a crash
    file.close();
    emit menu.aboutToShow(); // written by another program: seen when the menu opens
    QVERIFY(undo->isEnabled());

    // Yes to the undo itself and No to the warning about reach, so the flow gets as far as the
    // second question and stops there.
    f.seams.question = [&f](QWidget *, const QString &title, const QString &text) {
        f.boxes.append(u"question|"_s + title + u'|' + text);
        return text.contains(u"cannot be reached from here"_s) ? QMessageBox::No : QMessageBox::Yes;
    };
    undo->trigger();
    QCOMPARE(f.boxes.size(), 2);
    QVERIFY2(f.boxes.at(0).contains(u"10.0.0.11 back to 10.5.0.11"_s), qPrintable(f.boxes.at(0)));
    QVERIFY2(f.boxes.at(0).contains(u"The journal has damaged lines, which were skipped:\n"_s + journal.path()
                                    + u": line 2 skipped: not a JSON object"_s),
             qPrintable(f.boxes.at(0)));
    QVERIFY2(f.boxes.at(1).startsWith(u"question|Device(s) Network Configuration|After this change these devices "
                                      "cannot be reached from here:"_s),
             qPrintable(f.boxes.at(1)));
    QVERIFY(f.transport->datagrams.isEmpty());
    QCOMPARE(f.host.scans, 0);
}

QTEST_MAIN(tst_NetworkConfigurationFlow)
#include "tst_networkconfigurationflow.moc"
