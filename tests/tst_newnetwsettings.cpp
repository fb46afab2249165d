// The multi-device network configuration dialog: its form, the fill and the sorting that keeps each
// device's values together, the keys on its buttons, and the window's Apply: every row sent with
// its own MAC and addresses (recorded, never sent), the report of every device that was not sent,
// the progress and the lock while sending, and the rescan.

#include "WindowHarness.h"
#include "netconfig/NewNetwSettings.h"

#include <QAction>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;

namespace {

Device_t networked(const QString &group, const QString &serial, int host)
{
    Device_t d = makeDevice(u"1100"_s, u"M-%1"_s.arg(host), u"10.0.0.%1"_s.arg(host), group);
    d.serialNumber = serial;
    // Two hex digits, zero padded, then upper case throughout, because rowWithMac and the expected
    // lists compare MACs as exact text.
    d.mac = u"02:51:0A:00:00:%1"_s.arg(host, 2, 16, QLatin1Char('0')).toUpper();
    d.netmask = u"255.255.255.0"_s;
    d.gateway = u"10.0.0.1"_s;
    return d;
}

// The six values in the column order of the table. The column numbers used in the tests follow it:
// 2 is the MAC, 3 the IP, 4 the mask, 5 the gateway.
QStringList rowOf(const Device_t &d)
{
    return {d.group, d.serialNumber, d.mac, d.ip, d.netmask, d.gateway};
}

// Delivers a key press straight to the widget, so neither focus nor a shown window is needed. No
// release follows, so what a test sees was caused by the press alone.
void press(QWidget *target, int key)
{
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_Space ? u" "_s : QString());
    QCoreApplication::sendEvent(target, &event);
}

// The interface lies in the same /24 as the devices made by networked. Its address is also what
// rowsNotSentStay makes unbindable to cut off the sending halfway.
const QList<SystemAddressEntry> oneInterface
    = {{u"lab0"_s, QHostAddress(u"10.0.0.1"_s), QHostAddress(u"255.255.255.0"_s)}};

// A window after a scan of `devices`, with its dialog open.
struct Opened {
    WindowHarness h;
    // Becomes null when the dialog is deleted, which is how the tests see that it has closed. The
    // helpers below dereference it without a check, so they must not be called after that.
    QPointer<NewNetwSettings> dialog;

    // The order matters: the interfaces are set before the window opens, and the scan comes before
    // the action, so that the dialog opens on its devices. An empty list skips the scan and leaves
    // an empty table.
    explicit Opened(const QList<Device_t> &devices, const QList<SystemAddressEntry> &interfaces = oneInterface)
    {
        h.systemInterfaces = interfaces;
        h.open();
        if (!devices.isEmpty())
            h.scan(devices);
        h.window->findChild<QAction *>(u"actionAdvanced_network_config"_s)->trigger();
        // Children are listed in the order they were added, so the last one is the dialog opened
        // most recently. Without any dialog the pointer stays null, which the tests can check
        // instead of crashing here.
        const auto dialogs = h.window->findChildren<NewNetwSettings *>();
        dialog = dialogs.isEmpty() ? nullptr : dialogs.constLast();
    }

    QTableWidget *table() const { return dialog->findChild<QTableWidget *>(u"tableNetwSet"_s); }
    QPushButton *button(const char *name) const { return dialog->findChild<QPushButton *>(QString::fromLatin1(name)); }
    // Emitting the signal directly runs the connected code even while the button is disabled. The
    // tests of refused cells rely on that to show that the refusal does not hang on the button's
    // state alone.
    void apply() const { emit button("applyBtn")->released(); }

    // The row shown for a MAC.
    int rowWithMac(const QString &mac) const
    {
        // Tests look rows up by MAC because sorting moves them, and the MAC column cannot be
        // edited. A result of -1 must not be passed on to item(), which returns null for it.
        for (int row = 0; row < table()->rowCount(); ++row) {
            if (table()->item(row, 2)->text() == mac)
                return row;
        }
        return -1;
    }

    // MAC and IP of every broadcast message, in sending order.
    QStringList sentPairs() const
    {
        QStringList pairs;
        for (const RecordedDatagram &datagram : std::as_const(h.transport->datagrams)) {
            // A null sender marks the single copy of a row, which applySendsEveryRowAsShown counts
            // separately. Anything that is not 36 bytes long is not decoded as a settings message.
            if (datagram.from.isNull() || datagram.bytes.size() != 36)
                continue;
            const DecodedSetMessage message = decodeSetMessage(datagram.bytes);
            pairs.append(QString::fromLatin1(message.mac.toHex(':')).toUpper() + u" "_s + message.ip + u" "_s
                         + message.mask + u" "_s + message.gateway + (message.dhcp ? u" on"_s : u" off"_s));
        }
        return pairs;
    }
};

} // namespace

// The first group of tests drives a dialog on its own, without a window, and so checks only its
// table, buttons and signals. The second group goes through Opened, where the window answers Apply
// and the recording transport shows what went out.
class tst_NewNetwSettings : public QObject
{
    Q_OBJECT

private slots:
    void form();
    void fillAndInitialSort();
    void sortingKeepsRowsTogether();
    void slicedFillShowsTheSameTable_data();
    void slicedFillShowsTheSameTable();
    void slicedFillHoldsApplyAndLoad();
    void keysOnButtons();
    void applyLocksTheDialog();

    void applySendsEveryRowAsShown();
    void refusedCellsSendNothing_data();
    void refusedCellsSendNothing();
    void rowsNotSentStay();
    void emptyTable();
    void cancelSendsNothing();
    void nothingReachesWithoutAnInterface();
    void progressAndLockWhileSending();
    void secondApplyWhileSendingIsRefused();
};

void tst_NewNetwSettings::form()
{
    NewNetwSettings dialog;
    QCOMPARE(dialog.windowTitle(), u"Device(s) Network Configuration"_s);
    QCOMPARE(dialog.size(), QSize(1002, 500));
    QVERIFY(!dialog.isModal());
    QCOMPARE(dialog.findChild<QLabel *>(u"label"_s)->text(),
             u"This window allows you to modify the network configuration of multiple devices in a single view"_s);
    auto *table = dialog.findChild<QTableWidget *>(u"tableNetwSet"_s);
    QStringList headers;
    for (int column = 0; column < table->columnCount(); ++column)
        headers.append(table->horizontalHeaderItem(column)->text());
    QCOMPARE(headers,
             (QStringList {u"Family"_s, u"Serial Number"_s, u"MAC Address"_s, u"IP Address"_s, u"Subnet Mask"_s,
                           u"Gateway"_s}));
    // The comparison is exact, so typing over a selected cell, which would need AnyKeyPressed,
    // must not start an edit.
    QCOMPARE(table->editTriggers(),
             QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
    QVERIFY(table->isSortingEnabled());
    QCOMPARE(table->horizontalHeader()->defaultSectionSize(), 160);
    QVERIFY(table->horizontalHeader()->stretchLastSection());
    QVERIFY(table->verticalHeader()->isHidden());
    for (const char *name :
         {"widgetMessage", "mainFrame", "widgetBtns", "footerWidget", "frameBtnClose", "frameBtnApply", "labelWait"})
        QVERIFY2(dialog.findChild<QWidget *>(QString::fromLatin1(name)), name);
    QVERIFY(dialog.findChild<QLabel *>(u"labelWait"_s)->text().isEmpty());
    for (const auto &[name, text] : {std::pair {"closeBtn", "Cancel"}, std::pair {"applyBtn", "Apply"}}) {
        auto *button = dialog.findChild<QPushButton *>(QString::fromLatin1(name));
        QCOMPARE(button->text(), QString::fromLatin1(text));
        // With autoDefault on, a button in a QDialog can be triggered by Enter while the focus is
        // elsewhere, for example in the table.
        QVERIFY(!button->autoDefault());
        QVERIFY(!button->icon().isNull());
        QVERIFY(!button->accessibleName().isEmpty());
    }
    // isHidden is asked rather than isVisible, because the dialog is never shown here and
    // isVisible would be false for every child anyway.
    QVERIFY(dialog.findChild<QProgressBar *>(u"progressBarSend"_s)->isHidden());

    const auto widgets = dialog.findChildren<QWidget *>();
    for (QWidget *w : widgets) {
        const bool control = qobject_cast<QAbstractButton *>(w) || qobject_cast<QAbstractItemView *>(w)
            || qobject_cast<QProgressBar *>(w);
        // Left out are widgets that Qt creates inside its own controls: those named with the qt_
        // prefix, the header views, which are item views too, and the table's corner button, whose
        // class is private and can only be told by its name.
        if (control && !w->objectName().startsWith(u"qt_"_s) && !qobject_cast<QHeaderView *>(w)
            && QByteArray(w->metaObject()->className()) != "QTableCornerButton")
            QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(w->objectName()));
    }
}

void tst_NewNetwSettings::fillAndInitialSort()
{
    NewNetwSettings dialog;
    const QStringList first = rowOf(networked(u"Beta"_s, u"S-1"_s, 11));
    const QStringList second = rowOf(networked(u"Alpha"_s, u"S-2"_s, 12));
    const QStringList third = rowOf(networked(u"Beta"_s, u"S-3"_s, 13));
    const QStringList fourth = rowOf(networked(u"Gamma"_s, u"S-4"_s, 14));
    // A short entry ends the fill.
    dialog.fillNetworkTable({first, second, third, first.mid(0, 5), fourth});
    // Family, descending; the two Beta devices keep the order of the scan.
    QCOMPARE(dialog.readNetworkTable(), (QList<QStringList> {first, third, second}));

    auto *table = dialog.findChild<QTableWidget *>(u"tableNetwSet"_s);
    for (int column = 0; column < 6; ++column) {
        const QTableWidgetItem *item = table->item(0, column);
        QCOMPARE(item->textAlignment(), int(Qt::AlignCenter));
        // Family, serial number and MAC identify the device, so they are read-only and grey. The
        // three address columns are editable and carry no foreground of their own, which leaves
        // their colour to the palette.
        const bool fixed = column < 3;
        QCOMPARE(bool(item->flags() & Qt::ItemIsEditable), !fixed);
        QCOMPARE(item->data(Qt::ForegroundRole).isValid(), fixed);
        if (fixed)
            QCOMPARE(item->foreground().color(), QColor(128, 128, 128));
    }
}

void tst_NewNetwSettings::sortingKeepsRowsTogether()
{
    NewNetwSettings dialog;
    const QList<QStringList> rows = {rowOf(networked(u"A"_s, u"S-1"_s, 30)), rowOf(networked(u"B"_s, u"S-2"_s, 10)),
                                     rowOf(networked(u"C"_s, u"S-3"_s, 20))};
    dialog.fillNetworkTable(rows);
    auto *table = dialog.findChild<QTableWidget *>(u"tableNetwSet"_s);
    // The addresses end in 30, 10 and 20, so ascending order shows the second, third and first
    // row. All have two digits, so text order and numeric order agree here.
    table->sortItems(3, Qt::AscendingOrder);
    QCOMPARE(dialog.readNetworkTable(), (QList<QStringList> {rows.at(1), rows.at(2), rows.at(0)}));

    // An edit while sorted by that column moves the row; its values stay together.
    const int row = 0; // 10.0.0.10
    table->item(row, 3)->setText(u"10.0.0.99"_s);
    QList<QStringList> shown = dialog.readNetworkTable();
    QCOMPARE(shown.constLast(),
             (QStringList {u"B"_s, u"S-2"_s, rows.at(1).at(2), u"10.0.0.99"_s, u"255.255.255.0"_s, u"10.0.0.1"_s}));
}

namespace {

// Nine devices of three families, so that the sort moves rows.
QList<QStringList> nineRows()
{
    QList<QStringList> rows;
    for (int i = 0; i < 9; ++i)
        rows.append(rowOf(networked(QString(QChar(u'A' + i % 3)), u"S-%1"_s.arg(i), 20 + i)));
    return rows;
}

// Every cell as it is drawn and read out: text, bold, icon, tool tip, accessible description.
QStringList tableLook(NewNetwSettings &dialog)
{
    const auto *table = dialog.findChild<QTableWidget *>(u"tableNetwSet"_s);
    QStringList look;
    for (int row = 0; row < table->rowCount(); ++row) {
        for (int column = 0; column < table->columnCount(); ++column) {
            const QTableWidgetItem *item = table->item(row, column);
            // The tool tip and the description are filled in by one arg() call, so a percent sign
            // followed by a digit in the tool tip cannot be taken for the next placeholder. The
            // third field is 1 when the cell has no icon.
            look.append(u"%1|%2|%3|%4|%5"_s.arg(item->text())
                            .arg(item->font().bold())
                            .arg(item->icon().isNull())
                            .arg(item->toolTip(), item->data(Qt::AccessibleDescriptionRole).toString()));
        }
    }
    return look;
}

// A fill that is already complete will not emit the signal again, so waiting without asking
// isFilling first would run into the timeout. A failed QVERIFY leaves only this helper: the
// failure is recorded, but the calling test goes on.
void waitForFill(NewNetwSettings &dialog)
{
    QSignalSpy filled(&dialog, &NewNetwSettings::tableFilled);
    if (dialog.isFilling())
        QVERIFY(filled.wait(eventWaitMs));
    QVERIFY(!dialog.isFilling());
}

} // namespace

void tst_NewNetwSettings::slicedFillShowsTheSameTable_data()
{
    // The step names what happens after the scan has been filled in. The step "scan" adds nothing,
    // so the plain fill is compared.
    QTest::addColumn<QString>("step");
    QTest::newRow("scan") << u"scan"_s;
    QTest::newRow("loaded rows, one changed and one refused") << u"loaded"_s;
    QTest::newRow("rows not sent") << u"not sent"_s;
}

// A table filled in slices of two rows ends as the one filled at once: the same rows in the same
// order, the same marks, the same Apply and footer.
void tst_NewNetwSettings::slicedFillShowsTheSameTable()
{
    QFETCH(QString, step);
    const QList<QStringList> scan = nineRows();
    QList<QStringList> loaded = scan.mid(2, 5);
    loaded[1][3] = u"10.0.0.99"_s;
    loaded[3][4] = u"255.255.255.255"_s;
    NewNetwSettings whole;
    NewNetwSettings sliced;
    // Only this dialog gets the small slices. The other keeps its default limits and serves as the
    // reference.
    sliced.setSliceLimits(2, 0);
    for (NewNetwSettings *dialog : {&whole, &sliced}) {
        dialog->fillNetworkTable(scan);
        // The second step must start from a finished scan in both dialogs, otherwise the two would
        // not begin from the same table.
        waitForFill(*dialog);
        if (step == u"loaded")
            dialog->showLoadedRows(loaded, u"5 devices loaded"_s);
        else if (step == u"not sent")
            dialog->keepRowsNotSent(loaded.mid(0, 3), {u"one"_s, u"two"_s, u"three"_s});
        waitForFill(*dialog);
    }
    QCOMPARE(sliced.readNetworkTable(), whole.readNetworkTable());
    QCOMPARE(tableLook(sliced), tableLook(whole));
    QCOMPARE(sliced.refusedCellCount(), whole.refusedCellCount());
    // Only the loaded rows include the refused mask of S-5. The rows not sent are cut to S-2, S-3
    // and S-4, and the scan itself is untouched, so both of those give 0.
    QCOMPARE(sliced.refusedCellCount(), step == u"loaded" ? 1 : 0);
    for (const char *name : {"applyBtn", "loadCsvBtn", "labelWait"}) {
        // The cast gives null for labelWait, which is not a button. Its text is compared after the
        // loop instead.
        const auto *button = qobject_cast<QPushButton *>(sliced.findChild<QWidget *>(QString::fromLatin1(name)));
        if (button)
            QCOMPARE(button->isEnabled(), whole.findChild<QPushButton *>(QString::fromLatin1(name))->isEnabled());
    }
    QCOMPARE(sliced.findChild<QLabel *>(u"labelWait"_s)->text(), whole.findChild<QLabel *>(u"labelWait"_s)->text());
}

// While the rows come in, Apply and "Load CSV..." are off and the footer counts; a cell edited
// meanwhile is checked, and Apply cannot be pressed.
void tst_NewNetwSettings::slicedFillHoldsApplyAndLoad()
{
    NewNetwSettings dialog;
    dialog.setSliceLimits(2, 0);
    auto *apply = dialog.findChild<QPushButton *>(u"applyBtn"_s);
    auto *load = dialog.findChild<QPushButton *>(u"loadCsvBtn"_s);
    auto *label = dialog.findChild<QLabel *>(u"labelWait"_s);
    // What the dialog shows while its rows are checked.
    QStringList seen;
    // The check is called for the rows during the fill, so it can record the state of the dialog
    // at moments the test could not reach otherwise. A refusal names the column and the reason; a
    // default one lets the row pass.
    dialog.setRowCheck([&](const QStringList &row) {
        seen.append(u"%1 %2 %3"_s.arg(apply->isEnabled()).arg(load->isEnabled()).arg(label->text()));
        return row.at(3) == u"0.0.0.0"_s ? NewNetwSettings::CellRefusal {3, u"no"_s} : NewNetwSettings::CellRefusal {};
    });
    QSignalSpy applied(&dialog, &NewNetwSettings::signalApplyChanges);
    // Without rows of a scan, every row is checked.
    QList<QStringList> loaded = nineRows();
    loaded[0][3] = u"0.0.0.0"_s;
    dialog.showLoadedRows(loaded, u"9 devices loaded"_s);
    // The first slice is put in before showLoadedRows returns and the rest comes through the event
    // loop. That is why the footer already says 2 of 9, and why the test can act in the middle of
    // a fill.
    QVERIFY(dialog.isFilling());
    QVERIFY(!apply->isEnabled() && !load->isEnabled());
    QCOMPARE(label->text(), u"Filling the table: 2 of 9 rows..."_s);

    // The refused first row is in; corrected before its check comes, it counts all the same.
    auto *table = dialog.findChild<QTableWidget *>(u"tableNetwSet"_s);
    table->item(0, 3)->setText(u"10.0.0.50"_s);
    // Called directly, past the disabled button: the dialog itself must hold back the signal while
    // rows are missing.
    dialog.onApply();
    QCOMPARE(applied.size(), 0);
    waitForFill(dialog);
    QVERIFY2(seen.contains(u"0 0 Checking the rows: 4 of 9..."_s), qPrintable(seen.join(u'\n')));
    // Each entry starts with the two enabled flags as 0 or 1, so this prefix means that both
    // buttons were off at every single check.
    for (const QString &look : std::as_const(seen))
        QVERIFY2(look.startsWith(u"0 0 "_s), qPrintable(look));
    QCOMPARE(dialog.refusedCellCount(), 0);
    QVERIFY(apply->isEnabled() && load->isEnabled());
    QCOMPARE(label->text(), u"9 devices loaded"_s);
    // Exactly one signal after the fill also shows that the earlier attempt was dropped and not
    // kept for later.
    dialog.onApply();
    QCOMPARE(applied.size(), 1);
}

void tst_NewNetwSettings::keysOnButtons()
{
    NewNetwSettings dialog;
    QSignalSpy apply(&dialog, &NewNetwSettings::signalApplyChanges);
    QSignalSpy close(&dialog, &NewNetwSettings::signalClose);
    auto *applyBtn = dialog.findChild<QPushButton *>(u"applyBtn"_s);
    auto *closeBtn = dialog.findChild<QPushButton *>(u"closeBtn"_s);

    // Pressing Space must not trigger either button, while Return and Enter act on the press
    // itself. Sending the new settings or closing the dialog thus takes a deliberate key.
    press(applyBtn, Qt::Key_Space);
    press(closeBtn, Qt::Key_Space);
    QCOMPARE(apply.count(), 0);
    QCOMPARE(close.count(), 0);

    // Qt::Key_Enter is the key on the keypad and Qt::Key_Return the one on the main block. Each
    // button is tried with one of them, and the counts show that it emits its own signal only.
    press(closeBtn, Qt::Key_Enter);
    QCOMPARE(close.count(), 1);
    press(applyBtn, Qt::Key_Return);
    QCOMPARE(apply.count(), 1);
    QCOMPARE(close.count(), 1);
}

void tst_NewNetwSettings::applyLocksTheDialog()
{
    NewNetwSettings dialog;
    bool lockedAtSignal = false;
    // The connection is direct, so the lambda runs inside onApply and sees what a receiver sees.
    // The lock must be in place before the signal, because a window that sends in its handler may
    // process events meanwhile.
    connect(&dialog, &NewNetwSettings::signalApplyChanges, this, [&] {
        lockedAtSignal = !dialog.findChild<QPushButton *>(u"applyBtn"_s)->isEnabled()
            && !dialog.findChild<QPushButton *>(u"closeBtn"_s)->isEnabled()
            && dialog.findChild<QLabel *>(u"labelWait"_s)->text()
                == u"Wait for the network configurations to be updated..."_s;
    });
    // The dialog has no rows and still emits the signal. Turning down an empty table is left to
    // the window, as emptyTable shows.
    dialog.onApply();
    QVERIFY(lockedAtSignal);
}

// Sorted by IP before Apply: the rows go out in the order shown, each MAC with its own row's
// addresses, DHCP off for every device (also the one whose DHCP is on), unchanged rows included.
void tst_NewNetwSettings::applySendsEveryRowAsShown()
{
    Device_t a = networked(u"Power"_s, u"S-1"_s, 31);
    a.dhcp = u"1"_s;
    Opened o({a, networked(u"Power"_s, u"S-2"_s, 12), networked(u"Beam"_s, u"S-3"_s, 23)});
    QVERIFY(o.dialog);
    QCOMPARE(o.table()->rowCount(), 3);
    // The row is looked up again for each edit, since an edit in the sorted column can move rows.
    o.table()->item(o.rowWithMac(u"02:51:0A:00:00:0C"_s), 3)->setText(u"10.0.0.112"_s);
    o.table()->item(o.rowWithMac(u"02:51:0A:00:00:0C"_s), 5)->setText(u"10.0.0.254"_s);
    o.table()->item(o.rowWithMac(u"02:51:0A:00:00:17"_s), 4)->setText(u"255.255.0.0"_s);
    o.table()->sortItems(3, Qt::AscendingOrder);
    const int scans = o.h.scans;

    o.apply();
    QCOMPARE(o.sentPairs(),
             (QStringList {u"02:51:0A:00:00:0C 10.0.0.112 255.255.255.0 10.0.0.254 off"_s,
                           u"02:51:0A:00:00:17 10.0.0.23 255.255.0.0 10.0.0.1 off"_s,
                           u"02:51:0A:00:00:1F 10.0.0.31 255.255.255.0 10.0.0.1 off"_s}));
    // Each row's single copy goes to 0.0.0.0.
    int unicast = 0;
    for (const RecordedDatagram &datagram : std::as_const(o.h.transport->datagrams)) {
        if (datagram.from.isNull()) {
            ++unicast;
            QCOMPARE(datagram.to, QHostAddress(u"0.0.0.0"_s));
        }
    }
    QCOMPARE(unicast, 3);
    QCOMPARE(o.h.informations, QStringList {u"Upload csv-file|upload completed!"_s});
    QVERIFY(o.h.criticals.isEmpty());
    QCOMPARE(o.h.scans, scans + 1);
    // The dialog goes away through the event loop and not within Apply, so its end has to be
    // waited for.
    QTRY_VERIFY_WITH_TIMEOUT(o.dialog.isNull(), eventWaitMs);
}

void tst_NewNetwSettings::refusedCellsSendNothing_data()
{
    // This is an index into the device list and not a table row; the test finds the row through
    // the device's MAC.
    QTest::addColumn<int>("badRow"); // by the order of the scan
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reason");

    QTest::addRow("first row, IP") << 0 << 3 << u"10.0.0"_s << u"the IP address \"10.0.0\" is not usable"_s;
    QTest::addRow("last row, IP letters") << 2 << 3 << u"ten"_s << u"the IP address \"ten\" is not usable"_s;
    QTest::addRow("middle row, gateway") << 1 << 5 << u"0.0.0.0"_s << u"the gateway \"0.0.0.0\" is not usable"_s;
    QTest::addRow("mask with holes") << 1 << 4 << u"255.0.255.0"_s << u"the subnet mask 255.0.255.0 has holes"_s;
    QTest::addRow("broadcast address") << 0 << 3 << u"10.0.0.255"_s
                                       << u"10.0.0.255 is the broadcast address of the subnet 10.0.0.0/24"_s;
}

// A refused cell is marked with why as it is edited; Apply then sends nothing and keeps what was
// typed, and once the cell is corrected every row goes out.
void tst_NewNetwSettings::refusedCellsSendNothing()
{
    QFETCH(int, badRow);
    QFETCH(int, column);
    QFETCH(QString, text);
    QFETCH(QString, reason);
    const QList<Device_t> devices = {networked(u"Gamma"_s, u"S-1"_s, 11), networked(u"Beta"_s, u"S-2"_s, 12),
                                     networked(u"Alpha"_s, u"S-3"_s, 13)};
    Opened o(devices);
    // The item pointer follows its cell even if the table is sorted again, so it serves for both
    // the bad edit and the correction.
    QTableWidgetItem *cell = o.table()->item(o.rowWithMac(devices.at(badRow).mac), column);
    const QString before = cell->text();
    cell->setText(text);
    // setText runs the check before it returns, so the mark can be read at once without waiting
    // for events.
    QVERIFY2(shownToolTip(cell->toolTip()).startsWith(u"Refused: "_s + reason), qPrintable(cell->toolTip()));
    QVERIFY(!cell->icon().isNull());
    QVERIFY(!o.button("applyBtn")->isEnabled());
    const QString label = o.dialog->findChild<QLabel *>(u"labelWait"_s)->text();
    QVERIFY2(label.contains(devices.at(badRow).mac) && label.contains(reason), qPrintable(label));

    // Apply is tried through the button's signal and through the slot itself. Neither may send,
    // although both get past the disabled button.
    o.apply();
    o.dialog->onApply();
    QVERIFY(o.h.transport->trace.isEmpty());
    QVERIFY(o.h.informations.isEmpty() && o.h.criticals.isEmpty());
    QCOMPARE(cell->text(), text);

    // Putting back the earlier text must clear the mark and enable Apply without any further step.
    cell->setText(before);
    QVERIFY(cell->toolTip().isEmpty() && cell->icon().isNull());
    QVERIFY(o.button("applyBtn")->isEnabled());
    o.apply();
    QCOMPARE(o.sentPairs().size(), 3);
    QCOMPARE(o.h.informations, QStringList {u"Upload csv-file|upload completed!"_s});
}

// An Apply that reaches only some devices says so in its headline, and the dialog stays with the
// rows that were not sent, each saying why, ready to be sent again.
void tst_NewNetwSettings::rowsNotSentStay()
{
    const QList<Device_t> devices
        = {networked(u"P"_s, u"S-1"_s, 11), networked(u"P"_s, u"S-2"_s, 12), networked(u"P"_s, u"S-3"_s, 13)};
    Opened o(devices);
    o.table()->item(o.rowWithMac(devices.at(2).mac), 3)->setText(u"10.0.0.113"_s);
    // The interface is gone after the first row.
    o.h.transport->onPause = [&o](int) { o.h.transport->unbindable = {QHostAddress(u"10.0.0.1"_s)}; };
    // The pause hook takes the interface address away once the first row is out, so the two
    // remaining rows find nothing to broadcast from: 1 sent, 2 not.
    o.apply();
    QCOMPARE(o.sentPairs().size(), 1);
    QCOMPARE(o.h.criticals.size(), 1);
    QVERIFY2(o.h.criticals.constFirst().startsWith(
                 u"Upload csv-file|1 of 3 devices were sent their new settings; 2 were not. Not sent:\n"_s),
             qPrintable(o.h.criticals.constFirst()));
    // This runs the pending events and deferred deletions. If the window had scheduled the dialog
    // for deletion, it would be gone by the next check.
    QTest::qWait(0);
    QVERIFY(o.dialog);
    const QList<QStringList> left = o.dialog->readNetworkTable();
    QCOMPARE(left.size(), 2);
    QVERIFY(!left.contains(rowOf(devices.at(0))));
    const int typed = o.rowWithMac(devices.at(2).mac);
    QVERIFY(typed >= 0);
    QCOMPARE(o.table()->item(typed, 3)->text(), u"10.0.0.113"_s);
    QCOMPARE(shownToolTip(o.table()->item(typed, 2)->toolTip()),
             u"Not sent: no selected network interface could broadcast its message."_s);
    QVERIFY(o.button("applyBtn")->isEnabled() && o.button("closeBtn")->isEnabled());

    o.h.transport->onPause = nullptr;
    o.h.transport->unbindable.clear();
    // sentPairs reads all recorded datagrams, so the record is emptied to let the count of 2 show
    // that the device already served is not sent to again.
    o.h.transport->datagrams.clear();
    o.h.criticals.clear();
    o.apply();
    QCOMPARE(o.sentPairs().size(), 2);
    QCOMPARE(o.h.informations.constLast(), u"Upload csv-file|upload completed!"_s);
    QTRY_VERIFY_WITH_TIMEOUT(o.dialog.isNull(), eventWaitMs);
}

void tst_NewNetwSettings::emptyTable()
{
    Opened o({});
    QVERIFY(o.dialog);
    QCOMPARE(o.table()->rowCount(), 0);
    o.apply();
    QVERIFY(o.h.transport->trace.isEmpty());
    QCOMPARE(o.h.criticals, QStringList {u"Upload csv-file|Nothing was sent: the table holds no devices."_s});
    QCOMPARE(o.h.scans, 1);
}

void tst_NewNetwSettings::cancelSendsNothing()
{
    Opened o({networked(u"P"_s, u"S-1"_s, 11)});
    // An edit is pending, so that Cancel has something to discard.
    o.table()->item(0, 3)->setText(u"10.0.0.99"_s);
    const int scans = o.h.scans;
    emit o.button("closeBtn")->released();
    QTRY_VERIFY_WITH_TIMEOUT(o.dialog.isNull(), eventWaitMs);
    QVERIFY(o.h.transport->trace.isEmpty());
    QCOMPARE(o.h.scans, scans);
    QVERIFY(o.h.informations.isEmpty() && o.h.criticals.isEmpty());
}

// The single copy of a row goes to 0.0.0.0, which reaches no device: without an interface that
// could broadcast, nothing was sent to anyone and the report must not say otherwise.
void tst_NewNetwSettings::nothingReachesWithoutAnInterface()
{
    // The empty interface list leaves only the single copies to 0.0.0.0. They must not count as
    // sent, so the report says none of the 2 devices and lists each by family, serial number and
    // MAC.
    Opened o({networked(u"P"_s, u"S-1"_s, 11), networked(u"P"_s, u"S-2"_s, 12)}, {});
    o.apply();
    QVERIFY(o.h.informations.isEmpty());
    QCOMPARE(o.h.criticals.size(), 1);
    QVERIFY2(o.h.criticals.constFirst().contains(u"None of the 2 devices was sent its new settings."_s),
             qPrintable(o.h.criticals.first()));
    QVERIFY(o.h.criticals.constFirst().contains(
        u"P S-1 (MAC 02:51:0A:00:00:0B): no selected network interface could broadcast its message"_s));
}

// The pause hook runs while Apply is still sending, which makes it the place to look at the bar
// and the buttons. Five rows make the count climb in steps that can be told apart.
void tst_NewNetwSettings::progressAndLockWhileSending()
{
    QList<Device_t> devices;
    for (int host = 10; host < 15; ++host)
        devices.append(networked(u"P"_s, u"S-%1"_s.arg(host), host));
    Opened o(devices);
    auto *bar = o.dialog->findChild<QProgressBar *>(u"progressBarSend"_s);
    QList<int> seen;
    bool locked = true;
    o.h.transport->onPause = [&](int) {
        if (bar->isVisible() || !bar->isHidden())
            seen.append(bar->value());
        // The flag stays false once a single pause finds a button enabled. Both the window's
        // buttons and the dialog's own are covered.
        locked = locked && !o.h.find("scanBtn")->isEnabled() && !o.h.find("saveConfBtn")->isEnabled()
            && !o.button("applyBtn")->isEnabled() && !o.button("closeBtn")->isEnabled();
    };
    o.dialog->show();
    o.apply();
    QVERIFY(locked);
    // Two pauses per row; the bar counts the rows already sent.
    QCOMPARE(seen, (QList<int> {1, 1, 2, 2, 3, 3, 4, 4}));
    // The bar is read before control returns to the event loop, because a dialog whose rows all
    // went out is deleted there.
    QCOMPARE(bar->maximum(), 5);
    QVERIFY(o.h.find("scanBtn")->isEnabled());
}

void tst_NewNetwSettings::secondApplyWhileSendingIsRefused()
{
    Opened o({networked(u"P"_s, u"S-1"_s, 11), networked(u"P"_s, u"S-2"_s, 12)});
    // Triggering the action again opens another dialog beside the first, so two of them can try to
    // send through the same window.
    o.h.window->findChild<QAction *>(u"actionAdvanced_network_config"_s)->trigger();
    const QPointer<NewNetwSettings> second = o.h.window->findChildren<NewNetwSettings *>().constLast();
    QVERIFY(second && second != o.dialog);
    second->findChild<QTableWidget *>(u"tableNetwSet"_s)->item(0, 3)->setText(u"10.0.0.200"_s);

    bool pressed = false;
    o.h.transport->onPause = [&](int) {
        // std::exchange returns the old value, so the second dialog applies at the first pause
        // only. Later pauses find true and leave it alone, which keeps the refusals to one.
        if (!std::exchange(pressed, true))
            second->onApply();
    };
    o.apply();
    // Both messages belong to the first dialog: the refused attempt neither interrupts the running
    // one nor slips in a row with 10.0.0.200.
    QCOMPARE(o.sentPairs().size(), 2);
    QVERIFY(!o.sentPairs().join(u' ').contains(u"10.0.0.200"_s));
    QCOMPARE(o.h.criticals.size(), 1);
    QVERIFY(
        o.h.criticals.constFirst().startsWith(u"Upload csv-file|Another network configuration is still being sent"_s));
    // The refused dialog stays, with its edits and its buttons back.
    QTest::qWait(0);
    QVERIFY(second);
    QVERIFY(second->findChild<QPushButton *>(u"applyBtn"_s)->isEnabled());
    QCOMPARE(second->readNetworkTable().constFirst().at(3), u"10.0.0.200"_s);
}

QTEST_MAIN(tst_NewNetwSettings)
#include "tst_newnetwsettings.moc"
