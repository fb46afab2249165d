// The configure page: what its table shows and lets the user change for each device type, the
// DHCP box, what a save sends (recorded, never sent), the honest result boxes and the rescan.

#include "WindowHarness.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;

namespace {

Device_t configurable(const QString &code, const QString &dhcp = u"0"_s)
{
    Device_t d = makeDevice(code, u"M-"_s + code, u"10.0.0.5"_s);
    d.mac = u"02:51:0A:00:00:05"_s;
    d.netmask = u"255.255.255.0"_s;
    d.gateway = u"10.0.0.1"_s;
    d.dhcp = dhcp;
    return d;
}

const QList<SystemAddressEntry> twoInterfaces = {
    {u"lab0"_s, QHostAddress(u"10.0.0.1"_s), QHostAddress(u"255.255.255.0"_s)},
    {u"lab1"_s, QHostAddress(u"10.1.0.1"_s), QHostAddress(u"255.255.255.0"_s)},
};

// A window that has been opened, has scanned the given devices and has been switched to the
// configure page, with no device selected yet. Tests call h.selectDevice() before they read or
// change the table.
struct Page {
    WindowHarness h;

    explicit Page(const QList<Device_t> &devices, const QList<SystemAddressEntry> &interfaces = twoInterfaces)
    {
        h.systemInterfaces = interfaces;
        h.open();
        h.scan(devices);
        h.find<QPushButton>("configBtn")->click();
    }

    // In this table column 0 holds the row names and column 1 the values: rows 0 to 2 are IP
    // address, subnet mask and gateway as items, and row 3 holds the DHCP check box as a cell
    // widget.
    QTableWidget *table() const { return h.find<QTableWidget>("tableDeviceConfig"); }
    QTableWidgetItem *value(int row) const { return table()->item(row, 1); }
    // Looks the box up afresh on each call, because selecting another device replaces it. A
    // pointer kept across a selection may dangle unless it is a QPointer.
    QCheckBox *dhcp() const { return qobject_cast<QCheckBox *>(table()->cellWidget(3, 1)); }
    // Emits the signal directly instead of clicking, so it gets through even if the button is
    // disabled and moves no focus. The tests read the recorded datagrams and boxes right after
    // this call, so they rely on the whole save, pauses included, running inside it.
    void save() const { emit h.find<QPushButton>("saveConfBtn")->released(); }

    // "E" editable in the default colour, "G" greyed and read-only, one letter per address row.
    QString looks() const
    {
        // A cell whose colour and flag disagree, such as grey but editable, gives "?". No expected
        // string contains that letter, so a half-applied lock fails the comparison.
        QString result;
        for (int row = 0; row < 3; ++row) {
            const QTableWidgetItem *item = value(row);
            const bool editable = item->flags() & Qt::ItemIsEditable;
            const bool grey = item->data(Qt::ForegroundRole).value<QBrush>().color() == QColor(128, 128, 128);
            result += editable && !grey ? u'E' : !editable && grey ? u'G' : u'?';
        }
        return result;
    }

    QStringList texts() const { return {value(0)->text(), value(1)->text(), value(2)->text()}; }
};

} // namespace

// Each test builds its own window, so no state passes from one to the next. A slot ending in _data
// supplies the rows for the test of the same name, which Qt Test then runs once per row.
class tst_ConfigurePage : public QObject
{
    Q_OBJECT

private slots:
    void pageButtonShowsThePage();
    void deviceTypeRules_data();
    void deviceTypeRules();
    void dhcpBoxToggling();
    void openEditorIsTakenOnSave();
    void noSelectionIsAnError();
    void refusedValuesSendNothing_data();
    void refusedValuesSendNothing();
    void nothingThatCanReachTheDevice();
    void controlsLockedWhileSending();
    void scanEmptiesTheTable();
    void answerTextIsShownEscaped();
};

void tst_ConfigurePage::pageButtonShowsThePage()
{
    WindowHarness h;
    h.open();
    h.scan({configurable(u"1100"_s)});
    // The manual IP box and the filter are switched on first so that the checks at the end prove
    // something: opening the page must untick the box, hide column 0 again and set the action's
    // text back to "Apply Filter".
    h.find<QCheckBox>("checkBoxManualIP")->setChecked(true);
    h.find<QPushButton>("filterBtn")->click(); // filter on
    h.find<QPushButton>("configBtn")->click();
    QCOMPARE(h.find<QStackedWidget>("stackedWidgetPageRight")->currentWidget()->objectName(), u"pageConfigure"_s);
    QVERIFY(!h.find("configBtn")->isEnabled());
    QVERIFY(h.find("infoBtn")->isEnabled());
    QVERIFY(h.find("updateBtn")->isEnabled());
    // A non-empty style sheet marks the button of the page in view, and the other page's button
    // must have none.
    QVERIFY(!h.find<QPushButton>("configBtn")->styleSheet().isEmpty());
    QVERIFY(h.find<QPushButton>("infoBtn")->styleSheet().isEmpty());
    QVERIFY(!h.find<QCheckBox>("checkBoxManualIP")->isChecked());
    QVERIFY(h.table()->isColumnHidden(0));
    QCOMPARE(h.window->findChild<QAction *>(u"actionApply_Filter"_s)->text(), u"Apply Filter"_s);
}

void tst_ConfigurePage::deviceTypeRules_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("dhcp");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("looks");
    QTest::addColumn<QString>("box"); // text, "on"/"off", "enabled"/"disabled"
    QTest::addColumn<QStringList>("sent"); // IP, mask, gateway, DHCP after typing 10.0.0.77 where editable
    QTest::addColumn<QString>("confirmation");

    // These are the values configurable() stores in the device, shown unchanged where the type
    // lets all three addresses be seen.
    const QStringList stored = {u"10.0.0.5"_s, u"255.255.255.0"_s, u"10.0.0.1"_s};
    // For these types the mask and gateway show as "unknown" although the test device carries
    // both, so the page must go by the type and not by the fields being filled.
    const QStringList ipOnly = {u"10.0.0.5"_s, u"unknown"_s, u"unknown"_s};
    const QStringList fixed = {u"10.0.0.77"_s, u"255.255.255.0"_s, u"192.168.0.1"_s, u"off"_s};
    const QStringList typed = {u"10.0.0.77"_s, u"255.255.255.0"_s, u"10.0.0.1"_s, u"off"_s};
    // Nothing can be typed into a fully greyed table, so a save sends the stored addresses again.
    const QStringList resent = {u"10.0.0.5"_s, u"255.255.255.0"_s, u"10.0.0.1"_s, u"off"_s};
    const QString wait = u"Wait for the configuration to be applied"_s;

    QTest::addRow("4100 bridge") << u"4100"_s << u"NA"_s << ipOnly << u"EGG"_s << u"N.A. off disabled"_s << fixed
                                 << wait;
    QTest::addRow("4200 bridged supply") << u"4200"_s << u"1"_s << ipOnly << u"EGG"_s << u"N.A. off disabled"_s << fixed
                                         << wait;
    QTest::addRow("6100 tools") << u"6100"_s << u""_s << ipOnly << u"EGG"_s << u"N.A. off disabled"_s << fixed
                                << u"IP changed! reboot device to apply."_s;
    // The device reports DHCP as "1", but this type has no usable DHCP box, so the box stays off
    // and the message says off.
    QTest::addRow("1F80 recovery supply")
        << u"1F80"_s << u"1"_s << stored << u"GGG"_s << u"N.A. off disabled"_s << resent << wait;
    QTest::addRow("2180 recovery beamline")
        << u"2180"_s << u""_s << stored << u"GGG"_s << u"N.A. off disabled"_s << resent << wait;
    // The box has no text where DHCP can be switched, so the expected string starts with a space:
    // an empty text, "off" and "enabled" join to " off enabled".
    QTest::addRow("1100 supply, static") << u"1100"_s << u"0"_s << stored << u"EEE"_s << u" off enabled"_s << typed
                                         << wait;
    QTest::addRow("1400 supply, DHCP on")
        << u"1400"_s << u"1"_s << stored << u"GGG"_s << u" on enabled"_s
        << QStringList {u"10.0.0.5"_s, u"255.255.255.0"_s, u"10.0.0.1"_s, u"on"_s} << wait;
    // A DHCP field that is neither "0" nor "1" counts as off, and the box can still be ticked.
    QTest::addRow("1100 supply, DHCP not available")
        << u"1100"_s << u"Unknown"_s << stored << u"EEE"_s << u" off enabled"_s << typed << wait;
    QTest::addRow("2100 beamline") << u"2100"_s << u"1"_s << stored << u"EEE"_s << u"N.A. off disabled"_s << typed
                                   << wait;
    QTest::addRow("3100 transducer") << u"3100"_s << u""_s << stored << u"EEE"_s << u"N.A. off disabled"_s << typed
                                     << wait;
    // A code without a catalogue entry gets the same treatment as the 2100 and 3100 rows: all
    // addresses editable, no DHCP.
    QTest::addRow("code the catalogue lacks")
        << u"9ABC"_s << u""_s << stored << u"EEE"_s << u"N.A. off disabled"_s << typed << wait;
}

void tst_ConfigurePage::deviceTypeRules()
{
    QFETCH(QString, code);
    QFETCH(QString, dhcp);
    QFETCH(QStringList, shown);
    QFETCH(QString, looks);
    QFETCH(QString, box);
    QFETCH(QStringList, sent);
    QFETCH(QString, confirmation);

    // Another device with a MAC and an address of its own: the rescan that confirms the save finds
    // the saved device by its MAC.
    Device_t other = configurable(u"2100"_s);
    other.mac = u"02:51:0A:00:00:06"_s;
    other.ip = u"10.0.0.6"_s;
    Page page({other, configurable(code, dhcp)});
    page.h.selectDevice(1);
    QCOMPARE(page.texts(), shown);
    QCOMPARE(page.looks(), looks);
    QCOMPARE(u"%1 %2 %3"_s.arg(page.dhcp()->text(), page.dhcp()->isChecked() ? u"on"_s : u"off"_s,
                               page.dhcp()->isEnabled() ? u"enabled"_s : u"disabled"_s),
             box);
    for (int row = 0; row < 4; ++row)
        QVERIFY(!(page.table()->item(row, 0)->flags() & Qt::ItemIsEditable));

    if (page.value(0)->flags() & Qt::ItemIsEditable)
        page.value(0)->setText(u"10.0.0.77"_s);
    const int scansBefore = page.h.scans;
    page.save();

    // The copy to the device's current address, then the broadcast and the packet per interface.
    const QList<RecordedDatagram> &datagrams = page.h.transport->datagrams;
    // One copy straight to the device plus two datagrams on each of two interfaces makes five.
    // Positions 0, 1 and 3 hold the set message, 2 and 4 the packet.
    QCOMPARE(datagrams.size(), 5);
    QCOMPARE(datagrams.at(0).to, QHostAddress(u"10.0.0.5"_s));
    QVERIFY(datagrams.at(0).from.isNull());
    QCOMPARE(datagrams.at(1).from, QHostAddress(u"10.0.0.1"_s));
    QCOMPARE(datagrams.at(3).from, QHostAddress(u"10.1.0.1"_s));
    for (int i : {0, 1, 3}) {
        const DecodedSetMessage message = decodeSetMessage(datagrams.at(i).bytes);
        QVERIFY(message.valid);
        QCOMPARE(message.mac, QByteArray::fromHex("02510a000005"));
        QCOMPARE(message.port, std::uint16_t(10001));
        QCOMPARE((QStringList {message.ip, message.mask, message.gateway, message.dhcp ? u"on"_s : u"off"_s}), sent);
    }
    const quint32 ip = QHostAddress(sent.at(0)).toIPv4Address();
    const QByteArray packet = QByteArray::fromHex("000000fc49502d53455455500000 0005")
        + QByteArray::fromHex(QByteArray::number(ip, 16).rightJustified(8, '0'));
    QCOMPARE(datagrams.at(2).bytes, packet);
    QCOMPARE(datagrams.at(4).bytes, packet);
    // The harness records a message box as its title, a bar and its text. Comparing the whole list
    // also proves that no second box appeared.
    QCOMPARE(page.h.informations, QStringList {u"Save Network Configuration|"_s + confirmation});
    QVERIFY(page.h.criticals.isEmpty());
    QCOMPARE(page.h.scans, scansBefore + 1);
    QVERIFY(page.h.find("scanBtn")->isEnabled());
}

void tst_ConfigurePage::dhcpBoxToggling()
{
    // Both devices have the same MAC and address and differ in type and DHCP state, so what
    // changes on the page below comes from those two.
    Page page({configurable(u"1100"_s, u"1"_s), configurable(u"2100"_s)});
    page.h.selectDevice(0);
    QVERIFY(page.dhcp()->isEnabled());
    QVERIFY(page.dhcp()->isChecked());
    QCOMPARE(page.looks(), u"GGG"_s);

    page.dhcp()->setChecked(false);
    QCOMPARE(page.looks(), u"EEE"_s);
    QCOMPARE(page.texts(), (QStringList {u"10.0.0.5"_s, u"255.255.255.0"_s, u"10.0.0.1"_s}));

    // Ticking again shows the stored addresses: what was typed is gone.
    page.value(0)->setText(u"10.0.0.99"_s);
    page.dhcp()->setChecked(true);
    QCOMPARE(page.looks(), u"GGG"_s);
    QCOMPARE(page.value(0)->text(), u"10.0.0.5"_s);

    // Another device replaces the box; the old one goes, and ticking it meanwhile changes nothing.
    QPointer<QCheckBox> old = page.dhcp();
    page.h.selectDevice(1);
    page.value(0)->setText(u"10.0.0.99"_s);
    if (old)
        old->setChecked(false);
    QCOMPARE(page.value(0)->text(), u"10.0.0.99"_s);
    QTRY_VERIFY_WITH_TIMEOUT(old.isNull(), eventWaitMs);
    QCOMPARE(page.dhcp()->text(), u"N.A."_s);
    page.h.selectDevice(0);
    page.dhcp()->setChecked(false);
    page.save();
    // The first datagram is the copy sent to the device. value(0) gives an empty record when
    // nothing was sent, where at(0) would be out of range. The device answered with DHCP on, so an
    // off in the message comes from the box.
    const DecodedSetMessage message = decodeSetMessage(page.h.transport->datagrams.value(0).bytes);
    QVERIFY(message.valid);
    QVERIFY(!message.dhcp);
}

// A value typed into the cell's editor counts even when the editor is still open at Save.
void tst_ConfigurePage::openEditorIsTakenOnSave()
{
    Page page({configurable(u"2100"_s)});
    page.h.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(page.h.window.get()));
    page.h.selectDevice(0);
    page.table()->setCurrentCell(0, 1); // editing starts when the cell becomes current
    auto *editor = page.table()->findChild<QLineEdit *>();
    QVERIFY(editor);
    // Selecting the old text makes the typed address replace it instead of being added to it. No
    // Enter follows, so the cell itself still holds the old value when save() is called.
    editor->selectAll();
    QTest::keyClicks(editor, u"10.0.0.42"_s);
    page.save();
    QCOMPARE(decodeSetMessage(page.h.transport->datagrams.value(0).bytes).ip, u"10.0.0.42"_s);
}

void tst_ConfigurePage::noSelectionIsAnError()
{
    Page page({configurable(u"2100"_s)});
    page.h.selectDevice(0);
    // Selecting a device and then clearing the current item leaves the page with its Save button
    // enabled but no device to send to, so the save itself has to notice.
    page.h.table()->setCurrentItem(nullptr);
    const int scans = page.h.scans;
    QVERIFY(page.h.find("saveConfBtn")->isEnabled());
    page.save();
    QCOMPARE(page.h.criticals, QStringList {u"Save Network Configuration|ERROR: no devices selected!"_s});
    QVERIFY(page.h.informations.isEmpty());
    QVERIFY(page.h.transport->trace.isEmpty());
    QCOMPARE(page.h.scans, scans);
}

// Each row pairs a bad value with a type whose cell can be edited. The 4200, for instance, is only
// used with row 0, because its mask and gateway are read-only.
void tst_ConfigurePage::refusedValuesSendNothing_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("reason");

    QTest::addRow("incomplete IP") << u"2100"_s << 0 << u"10.0.0"_s << u"the IP address \"10.0.0\" is not usable"_s;
    QTest::addRow("letters") << u"2100"_s << 0 << u"ten"_s << u"the IP address \"ten\" is not usable"_s;
    QTest::addRow("IP 0.0.0.0") << u"1100"_s << 0 << u"0.0.0.0"_s << u"the IP address \"0.0.0.0\" is not usable"_s;
    QTest::addRow("broadcast IP") << u"4200"_s << 0 << u"255.255.255.255"_s
                                  << u"the IP address \"255.255.255.255\" is not usable"_s;
    // A leading zero is ambiguous, since 010 is ten in decimal but eight in octal notation, so the
    // text is refused instead of being read one way.
    QTest::addRow("octal-looking IP") << u"2100"_s << 0 << u"10.0.0.010"_s
                                      << u"the IP address \"10.0.0.010\" is not usable"_s;
    QTest::addRow("mask 0") << u"1100"_s << 1 << u"0.0.0.0"_s << u"the subnet mask \"0.0.0.0\" is not usable"_s;
    QTest::addRow("gateway all ones") << u"3100"_s << 2 << u"255.255.255.255"_s
                                      << u"the gateway \"255.255.255.255\" is not usable"_s;
}

// Nothing is sent, the box says which device and why, and the table keeps the typed text for a
// correction instead of being emptied by a rescan.
void tst_ConfigurePage::refusedValuesSendNothing()
{
    QFETCH(QString, code);
    QFETCH(int, row);
    QFETCH(QString, typed);
    QFETCH(QString, reason);
    Page page({configurable(code)});
    page.h.selectDevice(0);
    page.value(row)->setText(typed);
    const int scans = page.h.scans;
    page.save();

    QVERIFY(page.h.transport->trace.isEmpty());
    QVERIFY(page.h.informations.isEmpty());
    // The size is checked first because constFirst() must not be called on an empty list. Only the
    // start of the box is compared, which leaves the wording after the reason free.
    QCOMPARE(page.h.criticals.size(), 1);
    const QString box = page.h.criticals.constFirst();
    QVERIFY2(box.startsWith(u"Save Network Configuration|Nothing was sent to M-%1 (MAC 02:51:0A:00:00:05): "_s.arg(code)
                            + reason),
             qPrintable(box));
    QCOMPARE(page.h.scans, scans);
    QCOMPARE(page.value(row)->text(), typed);
    QVERIFY(page.h.find("saveConfBtn")->isEnabled());
    QVERIFY(page.h.find("tableDeviceConfig")->isEnabled());
}

void tst_ConfigurePage::nothingThatCanReachTheDevice()
{
    // No interface, and an address the device answered with that is none: nothing can leave.
    Device_t device = configurable(u"2100"_s);
    device.ip = u"unknown"_s;
    Page page({device}, {});
    page.h.selectDevice(0);
    // A usable address is typed so that the save gets past the check of the values and fails only
    // for want of a way to send.
    page.value(0)->setText(u"10.0.0.77"_s);
    page.save();
    QVERIFY(page.h.transport->datagrams.isEmpty());
    QVERIFY(page.h.informations.isEmpty());
    QCOMPARE(page.h.criticals.size(), 1);
    QVERIFY2(page.h.criticals.constFirst().contains(u"no selected network interface could broadcast it"_s),
             qPrintable(page.h.criticals.constFirst()));

    // With the device's own address the copy to it is sent, and the usual box follows.
    Page reachable({configurable(u"2100"_s)}, {});
    reachable.h.selectDevice(0);
    reachable.save();
    QCOMPARE(reachable.h.transport->trace, QStringList {u"unicast 10.0.0.5:30719"_s});
    QCOMPARE(reachable.h.informations,
             QStringList {u"Save Network Configuration|Wait for the configuration to be applied"_s});
}

void tst_ConfigurePage::controlsLockedWhileSending()
{
    Page page({configurable(u"1100"_s)});
    page.h.selectDevice(0);
    QStringList lockedDuringPause;
    // The save calls this at each pause between datagrams, and it notes every control found
    // disabled. Four controls over four pauses give 16 entries, so a single control left enabled
    // at one pause makes the count fall short.
    page.h.transport->onPause = [&](int) {
        for (const char *name : {"scanBtn", "saveConfBtn", "tableDeviceConfig", "tableWidgetDeviceFirstTable"}) {
            if (!page.h.find(name)->isEnabled())
                lockedDuringPause.append(QString::fromLatin1(name));
        }
    };
    bool lockedAtBox = false;
    // Runs while the result box is up: the controls must stay locked until the user has seen the
    // result, and be free again once save() has returned.
    page.h.onMessage = [&] { lockedAtBox = !page.h.find("saveConfBtn")->isEnabled(); };
    page.save();
    QCOMPARE(lockedDuringPause.size(), 4 * 4); // two pauses on each of two interfaces
    QVERIFY(lockedAtBox);
    QVERIFY(page.h.find("saveConfBtn")->isEnabled());
}

void tst_ConfigurePage::scanEmptiesTheTable()
{
    // Starting with DHCP on gives a ticked, enabled box, so the checks after the second scan show
    // that it too went back to the empty state and not only the addresses.
    Page page({configurable(u"1100"_s, u"1"_s)});
    page.h.selectDevice(0);
    QCOMPARE(page.value(0)->text(), u"10.0.0.5"_s);
    page.h.scan({configurable(u"2100"_s)});
    QCOMPARE(page.texts(), (QStringList {u"unknown"_s, u"unknown"_s, u"unknown"_s}));
    QCOMPARE(page.looks(), u"GGG"_s);
    QCOMPARE(page.dhcp()->text(), u"N.A."_s);
    QVERIFY(!page.dhcp()->isEnabled());
}

// A text answer may carry any characters in its address fields: the page shows them, a terminal
// sequence does not reach the cell as such.
void tst_ConfigurePage::answerTextIsShownEscaped()
{
    Device_t d = configurable(u"1100"_s);
    // The \x1b here is a single escape character, as the bracket ends the hex digits. The expected
    // text has a doubled backslash instead, so the cell must hold the four visible characters \x1b
    // followed by [2J.
    d.gateway = u"10.0.0.1\x1b[2J"_s;
    Page page({d});
    page.h.selectDevice(0);
    QCOMPARE(page.value(2)->text(), u"10.0.0.1\\x1b[2J"_s);
}

// Widgets need a QApplication, which this macro creates; the variant without a GUI would not do
// here.
QTEST_MAIN(tst_ConfigurePage)
#include "tst_configurepage.moc"
