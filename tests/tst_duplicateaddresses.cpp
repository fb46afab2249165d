// Devices that answer with one address: the marks in the device table and on the information page,
// and the question before the configure page or the multi-device dialog gives a device an address
// that another device of the last scan has (recorded, never sent).

#include "WindowHarness.h"
#include "netconfig/NewNetwSettings.h"
#include "ui/PlainToolTip.h"

#include <QAction>
#include <QPointer>
#include <QPushButton>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;

namespace {

// Gives each device a serial number and a MAC derived from its arguments, so expected texts can be
// built without reading the device back. macByte becomes the last MAC byte as two hex digits in
// upper case: 30 gives 02:51:0A:00:00:1E. Two entries count as one device in these tests when they
// are built with the same macByte.
Device_t networked(const QString &moduleId, const QString &ip, int macByte)
{
    Device_t d = makeDevice(u"2100"_s, moduleId, ip, u"BPM"_s);
    d.serialNumber = u"SN-"_s + moduleId;
    d.mac = u"02:51:0A:00:00:%1"_s.arg(macByte, 2, 16, QLatin1Char('0')).toUpper();
    d.netmask = u"255.255.255.0"_s;
    d.gateway = u"10.0.0.1"_s;
    return d;
}

// A and B share an address; C has its own; D is listed twice with its one MAC; E and F have no
// usable address.
QList<Device_t> segment()
{
    // The positions matter: tests use them as device indexes (0 is A, 2 is C, 3 and 4 are the two
    // listings of D, 5 is E). Add further devices at the end, as informationPageNamesTheOthers()
    // does, or the indexes in the test rows shift.
    return {networked(u"A"_s, u"10.0.0.5"_s, 1), networked(u"B"_s, u"10.0.0.5"_s, 2),
            networked(u"C"_s, u"10.0.0.6"_s, 3), networked(u"D"_s, u"10.0.0.7"_s, 4),
            networked(u"D"_s, u"10.0.0.7"_s, 4), networked(u"E"_s, u"0.0.0.0"_s, 5),
            networked(u"F"_s, u"0.0.0.0"_s, 6)};
}

const QList<SystemAddressEntry> oneInterface
    = {{u"lab0"_s, QHostAddress(u"10.0.0.1"_s), QHostAddress(u"255.255.255.0"_s)}};

QString others(const QString &ip, const QString &name, int macByte)
{
    return u"%1 is also the address of %2 (SN SN-%2, MAC 02:51:0A:00:00:%3)."_s.arg(ip, name).arg(macByte, 2, 10,
                                                                                                  QLatin1Char('0'));
}

// The configure page of a window after a scan of `devices`, device `index` selected.
struct Page {
    WindowHarness h;

    Page(const QList<Device_t> &devices, int index)
    {
        h.systemInterfaces = oneInterface;
        h.open();
        h.scan(devices);
        h.find<QPushButton>("configBtn")->click();
        h.selectDevice(index);
    }

    QTableWidget *table() const { return h.find<QTableWidget>("tableDeviceConfig"); }
    // Emitting released() by hand runs the slots connected to that signal without mouse events,
    // and does so even if the button is disabled. It does not emit clicked().
    void save() const { emit h.find<QPushButton>("saveConfBtn")->released(); }
};

// The multi-device dialog of a window after a scan of the given devices. The dialog belongs to the
// window, so it is held in a QPointer, which turns null if the dialog is deleted; check it before
// table() or button(), which dereference it.
struct Dialog {
    WindowHarness h;
    QPointer<NewNetwSettings> dialog;

    explicit Dialog(const QList<Device_t> &devices)
    {
        h.systemInterfaces = oneInterface;
        h.open();
        h.scan(devices);
        h.window->findChild<QAction *>(u"actionAdvanced_network_config"_s)->trigger();
        // The search has to follow trigger(), which opens the dialog. value(0) gives null when
        // none is found, so a test can fail on a check instead of reading past an empty list.
        dialog = h.window->findChildren<NewNetwSettings *>().value(0);
    }

    QTableWidget *table() const { return dialog->findChild<QTableWidget *>(u"tableNetwSet"_s); }
    QPushButton *button(const char *name) const { return dialog->findChild<QPushButton *>(QString::fromLatin1(name)); }

    void setIp(const QString &mac, const QString &ip) const
    {
        // Rows are found by the MAC in column 2, so callers need not know the dialog's row order.
        // The match is exact, upper case included, and a MAC that is not in the table changes
        // nothing.
        for (int row = 0; row < table()->rowCount(); ++row) {
            if (table()->item(row, 2)->text() == mac)
                table()->item(row, 3)->setText(ip);
        }
    }
};

} // namespace

// Qt Test runs the private slots as tests and calls a slot ending in _data first to fill the rows
// for its namesake. Each test, and each data row, builds a window of its own, so recorded
// questions, datagrams and scan counts start afresh.
class tst_DuplicateAddresses : public QObject
{
    Q_OBJECT

private slots:
    void tableMarksSharedAddresses();
    void informationPageNamesTheOthers();
    void manyOnOneAddress();
    void configurePageAsks_data();
    void configurePageAsks();
    void dialogAsks_data();
    void dialogAsks();
};

void tst_DuplicateAddresses::tableMarksSharedAddresses()
{
    WindowHarness h;
    h.open();
    h.scan(segment());
    // Sorting moves the items; the marks travel with their rows.
    h.table()->sortItems(3, Qt::DescendingOrder);
    // Collects the names of marked rows from top to bottom. Column 3 was sorted in descending
    // order, so B must come before A; the opposite order would mean the marks stayed at their old
    // row numbers.
    QStringList marked;
    for (int row = 0; row < h.table()->rowCount(); ++row) {
        const QTableWidgetItem *ip = h.table()->item(row, 4);
        // The icon in the address column decides whether a row counts as marked. A row without one
        // must have no tool tip either, which covers D, listed twice with one MAC, and E and F,
        // which both show 0.0.0.0.
        if (ip->data(Qt::DecorationRole).isNull()) {
            QVERIFY(ip->toolTip().isEmpty());
            continue;
        }
        const QString name = h.table()->item(row, 3)->text();
        marked.append(name);
        const QString text = name == u"A"_s ? others(u"10.0.0.5"_s, u"B"_s, 2) : others(u"10.0.0.5"_s, u"A"_s, 1);
        // The tool tip holds the sentence as plainToolTip() returns it, while the accessible
        // description holds the bare sentence, so the two need different expected values.
        QCOMPARE(ip->toolTip(), plainToolTip(text));
        QCOMPARE(ip->data(Qt::AccessibleDescriptionRole).toString(), text);
        // The mark belongs to the address cell alone; its neighbours in the same row must stay
        // without an icon.
        for (int column : {2, 3, 5})
            QVERIFY(h.table()->item(row, column)->data(Qt::DecorationRole).isNull());
    }
    QCOMPARE(marked, (QStringList {u"B"_s, u"A"_s}));

    // The next scan's table has no marks once the conflict is gone.
    QList<Device_t> resolved = segment();
    resolved[1].ip = u"10.0.0.8"_s;
    h.scan(resolved);
    for (int row = 0; row < h.table()->rowCount(); ++row)
        QVERIFY(h.table()->item(row, 4)->data(Qt::DecorationRole).isNull());
}

// A host answering for many MACs from one address: every mark and the information page name the
// first ten others and count the rest.
void tst_DuplicateAddresses::manyOnOneAddress()
{
    // Thirty devices N00 to N29 with MAC bytes 01 to 1E on one address. Each has 29 others: ten
    // are named and 19 are counted.
    QList<Device_t> devices;
    for (int i = 0; i < 30; ++i)
        devices.append(networked(u"N%1"_s.arg(i, 2, 10, QLatin1Char('0')), u"10.0.0.9"_s, i + 1));
    WindowHarness h;
    h.open();
    h.scan(devices);

    // Builds the expected sentence from device indexes. %1 occurs twice in the pattern and one
    // arg() fills both; the MAC byte is the index plus one in hex, so index 9 gives "N09 (SN
    // SN-N09, MAC 02:51:0A:00:00:0A)".
    const auto named = [&](std::initializer_list<int> indexes) {
        QStringList names;
        for (const int i : indexes)
            names.append(u"N%1 (SN SN-N%1, MAC 02:51:0A:00:00:%2)"_s.arg(i, 2, 10, QLatin1Char('0'))
                             .arg(i + 1, 2, 16, QLatin1Char('0'))
                             .toUpper());
        return u"10.0.0.9 is also the address of %1 and 19 more devices."_s.arg(names.join(u", "_s));
    };
    // The table is not sorted here, so row numbers equal device indexes. Rows 0, 5 and 29 test the
    // start, the middle and the end: a device is left out of its own list, so row 5 names 0 to 4
    // and then 6 to 10, while row 29 stops at 9.
    QCOMPARE(h.table()->item(0, 4)->toolTip(), plainToolTip(named({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})));
    QCOMPARE(h.table()->item(5, 4)->toolTip(), plainToolTip(named({0, 1, 2, 3, 4, 6, 7, 8, 9, 10})));
    QCOMPARE(h.table()->item(29, 4)->toolTip(), plainToolTip(named({0, 1, 2, 3, 4, 5, 6, 7, 8, 9})));
    QCOMPARE(h.table()->item(29, 4)->data(Qt::AccessibleDescriptionRole).toString(),
             named({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

    h.selectDevice(29);
    auto *info = h.find<QTableWidget>("tableInfo");
    // Row 6 of the information table holds the IP address.
    QCOMPARE(info->item(6, 1)->toolTip(), plainToolTip(named({0, 1, 2, 3, 4, 5, 6, 7, 8, 9})));
}

void tst_DuplicateAddresses::informationPageNamesTheOthers()
{
    QList<Device_t> devices = segment();
    devices.append(networked(u"G"_s, u"10.0.0.5"_s, 7));
    WindowHarness h;
    h.open();
    h.scan(devices);
    QTableWidget *info = h.find<QTableWidget>("tableInfo");

    h.selectDevice(1);
    // A conflict adds an eleventh row at the end, index 10, and leaves the address in row 6.
    QCOMPARE(info->rowCount(), 11);
    QCOMPARE(info->item(10, 0)->text(), u"IP Address Conflict:"_s);
    const QString text
        = u"10.0.0.5 is also the address of A (SN SN-A, MAC 02:51:0A:00:00:01), G (SN SN-G, MAC 02:51:0A:00:00:07)."_s;
    QCOMPARE(info->item(10, 1)->text(), text);
    QCOMPARE(info->item(6, 1)->toolTip(), plainToolTip(text));
    QVERIFY(!info->item(6, 1)->icon().isNull());

    // C has an address of its own, D is listed twice with one MAC, and E has no usable address.
    // Since B was shown before, a count of 10 also proves that the extra row is taken away again.
    for (const int index : {2, 3, 5}) {
        h.selectDevice(index);
        QCOMPARE(info->rowCount(), 10);
        QVERIFY(info->item(6, 1)->icon().isNull());
    }
}

void tst_DuplicateAddresses::configurePageAsks_data()
{
    QTest::addColumn<int>("index"); // in segment()
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("question"); // empty: none asked
    QTest::addColumn<bool>("sent");

    const QString c = u"The new address of A is already in use:\n%1\n\nTwo devices with one address cannot both be "
                      u"reached. Send the new settings anyway?"_s.arg(others(u"10.0.0.6"_s, u"C"_s, 3));
    QTest::addRow("another's address, go back") << 0 << u"10.0.0.6"_s << int(QMessageBox::No) << c << false;
    QTest::addRow("another's address, send anyway") << 0 << u"10.0.0.6"_s << int(QMessageBox::Yes) << c << true;
    // Where no question is expected the prepared answer is still No. A question asked by mistake
    // would appear among the recorded ones and fail the comparison.
    QTest::addRow("a free address") << 0 << u"10.0.0.9"_s << int(QMessageBox::No) << QString() << true;
    QTest::addRow("its own address, shared already") << 0 << u"10.0.0.5"_s << int(QMessageBox::No) << QString() << true;
    // Index 3 is the first listing of D. The second one has the same address and the same MAC, so
    // it is not another device.
    QTest::addRow("listed twice, its own address") << 3 << u"10.0.0.7"_s << int(QMessageBox::No) << QString() << true;
    QTest::addRow("an address two others share")
        << 2 << u"10.0.0.5"_s << int(QMessageBox::Yes)
        << u"The new address of C is already in use:\n10.0.0.5 is also the address of A (SN SN-A, MAC "
           u"02:51:0A:00:00:01), B (SN SN-B, MAC 02:51:0A:00:00:02).\n\nTwo devices with one address cannot both be "
           u"reached. Send the new settings anyway?"_s
        << true;
    // Three number groups are not an IPv4 address: nothing is sent, and the question about shared
    // addresses is not reached.
    QTest::addRow("not an address") << 0 << u"10.0.6"_s << int(QMessageBox::No) << QString() << false;
}

void tst_DuplicateAddresses::configurePageAsks()
{
    QFETCH(int, index);
    QFETCH(QString, typed);
    QFETCH(int, answer);
    QFETCH(QString, question);
    QFETCH(bool, sent);

    Page page(segment(), index);
    // The answer has to be in place before save(), because the question is put and answered while
    // the signal is handled.
    page.h.answer = QMessageBox::StandardButton(answer);
    page.table()->item(0, 1)->setText(typed);
    page.save();

    // The harness records a question as title, a bar, then text. Comparing the whole list also
    // catches a second question.
    QCOMPARE(page.h.questions,
             question.isEmpty() ? QStringList() : QStringList {u"Save Network Configuration|"_s + question});
    QCOMPARE(!page.h.transport->datagrams.isEmpty(), sent);
    // Covers the declined question alone. The row with the invalid address is not sent either, but
    // it asks nothing and is skipped here.
    if (!page.h.questions.isEmpty() && !sent) {
        // Back to the table as typed, unlocked, without a scan.
        QCOMPARE(page.h.scans, 1);
        QCOMPARE(page.table()->item(0, 1)->text(), typed);
        QVERIFY(page.h.find("saveConfBtn")->isEnabled());
        QVERIFY(page.h.find("scanBtn")->isEnabled());
        QVERIFY(page.h.informations.isEmpty() && page.h.criticals.isEmpty());
    }
}

void tst_DuplicateAddresses::dialogAsks_data()
{
    QTest::addColumn<QStringList>("changes"); // "MAC-byte ip", applied in order
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("conflicts"); // the lines of the question; empty: none asked
    QTest::addColumn<bool>("sent");

    const QString cToA = u"BPM SN-C (MAC 02:51:0A:00:00:03): 10.0.0.5 is also the address of A (SN SN-A, MAC "
                         u"02:51:0A:00:00:01), B (SN SN-B, MAC 02:51:0A:00:00:02)."_s;
    QTest::addRow("taken address, go back") << QStringList {u"03 10.0.0.5"_s} << int(QMessageBox::No) << cToA << false;
    QTest::addRow("taken address, send anyway")
        << QStringList {u"03 10.0.0.5"_s} << int(QMessageBox::Yes) << cToA << true;
    QTest::addRow("taken by a device that moves")
        << QStringList {u"03 10.0.0.7"_s, u"04 10.0.0.17"_s} << int(QMessageBox::No) << QString() << true;
    QTest::addRow("two rows given one free address")
        << QStringList {u"03 10.0.0.30"_s, u"01 10.0.0.30"_s} << int(QMessageBox::No)
        << u"BPM SN-A (MAC 02:51:0A:00:00:01): 10.0.0.30 is also the address of C (SN SN-C, MAC 02:51:0A:00:00:03).\n"
           u"BPM SN-C (MAC 02:51:0A:00:00:03): 10.0.0.30 is also the address of A (SN SN-A, MAC 02:51:0A:00:00:01)."_s
        << false;
    QTest::addRow("rows left as scanned") << QStringList() << int(QMessageBox::No) << QString() << true;
}

void tst_DuplicateAddresses::dialogAsks()
{
    QFETCH(QStringList, changes);
    QFETCH(int, answer);
    QFETCH(QString, conflicts);
    QFETCH(bool, sent);

    // D once only: the dialog of a real scan never lists one MAC twice.
    QList<Device_t> devices = segment();
    devices.removeAt(4);
    Dialog d(devices);
    QVERIFY(d.dialog);
    d.h.answer = QMessageBox::StandardButton(answer);
    for (const QString &change : changes)
        d.setIp(u"02:51:0A:00:00:"_s + change.section(u' ', 0, 0), change.section(u' ', 1));
    emit d.button("applyBtn")->released();

    // All conflicts of one Apply go into a single question, one line per device.
    QCOMPARE(d.h.questions,
             conflicts.isEmpty()
                 ? QStringList()
                 : QStringList {u"Device(s) Network Configuration|These new addresses are already in use:\n"_s
                                + conflicts
                                + u"\n\nTwo devices with one address cannot both be reached. Send the new settings "
                                  u"anyway?"_s});
    QCOMPARE(!d.h.transport->datagrams.isEmpty(), sent);
    if (!sent) {
        // The dialog stays with its rows and its buttons back; no scan.
        QCOMPARE(d.h.scans, 1);
        QVERIFY(d.dialog);
        QVERIFY(d.button("applyBtn")->isEnabled() && d.button("closeBtn")->isEnabled());
        QVERIFY(d.h.informations.isEmpty() && d.h.criticals.isEmpty());
    } else {
        // One scan comes from the Dialog constructor and one follows the sending. The dialog is
        // not touched in this branch.
        QCOMPARE(d.h.scans, 2);
    }
}

// Supplies main(). The .moc file has to be included after it because the class with Q_OBJECT is
// defined in this source file and not in a header.
QTEST_MAIN(tst_DuplicateAddresses)
#include "tst_duplicateaddresses.moc"
