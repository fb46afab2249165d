// The network interface selection dialog and the window's interface list: what the table shows,
// what Apply hands back, Cancel, two dialogs at once, and that the next scan uses the choice.

#include "WindowHarness.h"
#include "settings/NetworkInterfaces.h"

#include <QAction>
#include <QCheckBox>
#include <QHeaderView>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;

namespace {

SystemAddressEntry entry(const char *name, const char *ip, const char *mask = "255.255.255.0")
{
    return {QString::fromLatin1(name), QHostAddress(QString::fromLatin1(ip)), QHostAddress(QString::fromLatin1(mask))};
}

QTableWidget *tableOf(QWidget &dialog)
{
    return dialog.findChild<QTableWidget *>(u"tableInterfaces"_s);
}

// The check box itself must be the cell's widget. If it were wrapped in a container, the cast
// would give null.
QCheckBox *tick(QWidget &dialog, int row)
{
    return qobject_cast<QCheckBox *>(tableOf(dialog)->cellWidget(row, 0));
}

QPushButton *button(QWidget &dialog, const char *name)
{
    return dialog.findChild<QPushButton *>(QString::fromLatin1(name));
}

// Name and address are joined because a name alone is not unique: one interface with two addresses
// makes two entries.
QStringList selectedNames(const QList<interfaces_t> &list)
{
    QStringList names;
    for (const interfaces_t &e : list) {
        if (e.selected)
            names.append(e.name + u' ' + e.ipAddress);
    }
    return names;
}

// A window whose interface list comes from `system` and which records what each scan is given.
struct InterfaceWindow {
    WindowHarness h;
    // May be changed while the window is open; the next scan or dialog then sees the new list.
    QList<SystemAddressEntry> system;
    QList<QList<interfaces_t>> scanned;

    MainWindow &open()
    {
        MainWindowSeams s = h.seams();
        // Captures `this` and reads `system` at each call, so later changes count. The
        // InterfaceWindow must therefore stay where it is while its window lives.
        s.systemInterfaces = [this] { return system; };
        // Stands in for the network scan: it keeps a copy of the list it was given and finds no
        // devices.
        s.scan = [this](Client &, const QList<interfaces_t> &list) {
            scanned.append(list);
            return QList<Device_t>();
        };
        h.window = std::make_unique<MainWindow>(nullptr, s);
        return *h.window;
    }

    // Finds the new dialog by comparing the window's children before and after the action, because
    // an earlier dialog may still be open. This needs dialogs that are children of the window and
    // an action that returns without waiting for them to close. Null means that no dialog was
    // added.
    NetworkInterfaces *openDialog()
    {
        const QList<NetworkInterfaces *> before = h.window->findChildren<NetworkInterfaces *>();
        h.window->findChild<QAction *>(u"actionSelect_network_interfaces"_s)->trigger();
        const QList<NetworkInterfaces *> after = h.window->findChildren<NetworkInterfaces *>();
        for (NetworkInterfaces *d : after) {
            if (!before.contains(d))
                return d;
        }
        return nullptr;
    }

    // Returns the list given to the latest recorded scan, or an empty one if no scan has been
    // recorded.
    QList<interfaces_t> nextScan()
    {
        h.scan({});
        return scanned.isEmpty() ? QList<interfaces_t>() : scanned.last();
    }
};

} // namespace

class tst_InterfaceDialog : public QObject
{
    Q_OBJECT

private slots:
    void form();
    void tableAndApply();
    void emptyList();

    void untickedInterfaceIsNotScanned();
    void cancelChangesNothing();
    void lastAppliedWins();
};

void tst_InterfaceDialog::form()
{
    NetworkInterfaces d;
    QCOMPARE(d.windowTitle(), u"Network Interfaces"_s);
    QCOMPARE(d.size(), QSize(600, 400));
    // Equal minimum and maximum fix the width at 600, while the height may still grow.
    QCOMPARE(d.minimumWidth(), 600);
    QCOMPARE(d.maximumWidth(), 600);
    QVERIFY(d.maximumHeight() > 400);
    QVERIFY(!d.windowIcon().isNull());
    QVERIFY(!d.isModal());

    QTableWidget *table = tableOf(d);
    QVERIFY(table);
    QCOMPARE(table->columnCount(), 4);
    const QStringList titles {QString(), u"Name"_s, u"IP"_s, u"Mask"_s};
    for (int column = 0; column < 4; ++column)
        QCOMPARE(table->horizontalHeaderItem(column)->text(), titles.at(column));
    // The check box column is as narrow as the header allows.
    QCOMPARE(table->columnWidth(0), qMax(10, table->horizontalHeader()->minimumSectionSize()));
    QCOMPARE(table->columnWidth(1), 100);
    QCOMPARE(table->columnWidth(2), 200);
    // The mask column has no width of its own to check, since it takes whatever space the others
    // leave.
    QVERIFY(table->horizontalHeader()->stretchLastSection());
    QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
    QVERIFY(!table->horizontalHeader()->isHidden());
    QVERIFY(table->verticalHeader()->isHidden());
    QVERIFY(!table->accessibleName().isEmpty());

    const struct {
        const char *name;
        const char *text;
    } buttons[] = {{"cancelBtn", "Cancel"}, {"saveNetworksBtn", "Apply"}};
    for (const auto &b : buttons) {
        QPushButton *pb = button(d, b.name);
        QVERIFY(pb);
        QCOMPARE(pb->text(), QString::fromLatin1(b.text));
        // In a QDialog push buttons are auto-default unless told otherwise, and Enter would then
        // press one of them.
        QVERIFY(!pb->autoDefault());
        QVERIFY(!pb->icon().isNull());
        QVERIFY(!pb->accessibleName().isEmpty());
        QCOMPARE(pb->parentWidget()->objectName(), u"btnFrame"_s);
    }
}

void tst_InterfaceDialog::tableAndApply()
{
    const QList<interfaces_t> list {{u"eth0"_s, u"192.168.0.10"_s, u"255.255.255.0"_s, true},
                                    {u"eth0"_s, u"10.0.0.10"_s, u"255.255.0.0"_s, false},
                                    {u"Wired connection 2"_s, u"172.16.0.5"_s, u"255.240.0.0"_s, true}};
    NetworkInterfaces d;
    // Filled twice on purpose: the old row must be gone afterwards, so the second call has to
    // replace the table and not add to it.
    d.fillInterfaceTable({{u"old"_s, u"1.2.3.4"_s, u"255.0.0.0"_s, true}});
    d.fillInterfaceTable(list);
    QCOMPARE(d.interfaceList, list);

    QTableWidget *table = tableOf(d);
    QCOMPARE(table->rowCount(), 3);
    for (int row = 0; row < 3; ++row) {
        QCOMPARE(tick(d, row)->isChecked(), list.at(row).selected);
        QVERIFY(tick(d, row)->text().isEmpty());
        QVERIFY(!tick(d, row)->accessibleName().isEmpty());
        const QStringList texts {list.at(row).name, list.at(row).ipAddress, list.at(row).mask};
        for (int column = 1; column <= 3; ++column) {
            // Column 0 holds the check box, so the texts are one place behind the columns.
            QCOMPARE(table->item(row, column)->text(), texts.at(column - 1));
            QCOMPARE(table->item(row, column)->textAlignment(), int(Qt::AlignCenter));
        }
    }

    QSignalSpy applied(&d, &NetworkInterfaces::signalUpdateNetworkList);
    QSignalSpy closed(&d, &NetworkInterfaces::signalClose);
    // Changes rows 0 and 1, which share the name eth0. Each must be carried back to its own entry,
    // so matching by name would not do.
    tick(d, 0)->setChecked(false);
    tick(d, 1)->setChecked(true);
    d.show();
    button(d, "saveNetworksBtn")->click();
    QCOMPARE(applied.count(), 1);
    QList<interfaces_t> expected = list;
    expected[0].selected = false;
    expected[1].selected = true;
    QCOMPARE(applied.at(0).at(0).value<QList<interfaces_t>>(), expected);
    // Apply also updates the dialog's own list, not only the copy sent with the signal.
    QCOMPARE(d.interfaceList, expected);
    // The dialog does not close itself; the window deletes it.
    QVERIFY(d.isVisible());
    QCOMPARE(closed.count(), 0);

    // Cancel only emits signalClose. The count of Apply signals stays at 1, so the ticks are not
    // handed over a second time.
    button(d, "cancelBtn")->click();
    QCOMPARE(closed.count(), 1);
    QCOMPARE(applied.count(), 1);
}

// The loopback address is the system's only one and is left out of the table. Apply must still
// send its signal then, with an empty list.
void tst_InterfaceDialog::emptyList()
{
    InterfaceWindow w;
    w.system = {entry("lo", "127.0.0.1", "255.0.0.0")};
    w.open();
    NetworkInterfaces *d = w.openDialog();
    QVERIFY(d);
    QVERIFY(d->isVisible());
    QCOMPARE(tableOf(*d)->rowCount(), 0);
    QSignalSpy applied(d, &NetworkInterfaces::signalUpdateNetworkList);
    button(*d, "saveNetworksBtn")->click();
    QCOMPARE(applied.count(), 1);
    QVERIFY(applied.at(0).at(0).value<QList<interfaces_t>>().isEmpty());
}

void tst_InterfaceDialog::untickedInterfaceIsNotScanned()
{
    InterfaceWindow w;
    w.system = {entry("eth0", "192.168.0.10"), entry("eth0", "10.0.0.10", "255.255.0.0"), entry("wlan0", "172.16.0.5")};
    w.open();
    // Before any choice has been made, all interfaces are used.
    QCOMPARE(selectedNames(w.nextScan()).size(), 3);

    // A QPointer turns null when the window deletes the dialog, which is how the test sees the
    // deletion. It is polled because the deletion need not happen within the click.
    QPointer<NetworkInterfaces> d = w.openDialog();
    QVERIFY(d);
    QCOMPARE(d->parent(), w.h.window.get());
    QCOMPARE(tableOf(*d)->rowCount(), 3);
    tick(*d, 0)->setChecked(false);
    tick(*d, 1)->setChecked(false);
    button(*d, "saveNetworksBtn")->click();
    QTRY_VERIFY_WITH_TIMEOUT(d.isNull(), eventWaitMs);

    // The scan rebuilds the list and keeps the choice; an interface that is new since is used.
    w.system.append(entry("usb0", "192.168.7.2"));
    // Both eth0 addresses stay unticked although the list was rebuilt, and usb0, which had no
    // choice to keep, comes in ticked.
    QCOMPARE(selectedNames(w.nextScan()), (QStringList {u"wlan0 172.16.0.5"_s, u"usb0 192.168.7.2"_s}));

    // The next dialog shows the choice, rebuilt from the system again.
    w.system.removeLast();
    // With usb0 gone from the system the table is back to three rows, so it does not simply repeat
    // the list of the last scan.
    d = w.openDialog();
    QCOMPARE(tableOf(*d)->rowCount(), 3);
    QVERIFY(!tick(*d, 0)->isChecked());
    QVERIFY(tick(*d, 2)->isChecked());
}

void tst_InterfaceDialog::cancelChangesNothing()
{
    InterfaceWindow w;
    w.system = {entry("eth0", "192.168.0.10"), entry("wlan0", "172.16.0.5")};
    w.open();
    QPointer<NetworkInterfaces> d = w.openDialog();
    tick(*d, 0)->setChecked(false);
    // The title-bar close only hides the dialog.
    d->close();
    QCoreApplication::processEvents();
    // The hidden dialog still exists, and its Cancel button can still be clicked from code; only
    // that gets it deleted.
    QVERIFY(d);
    button(*d, "cancelBtn")->click();
    QTRY_VERIFY_WITH_TIMEOUT(d.isNull(), eventWaitMs);
    // Both interfaces are still scanned, so the unticked box was dropped together with the dialog.
    QCOMPARE(selectedNames(w.nextScan()).size(), 2);
}

// Both dialogs open with both boxes ticked. The first drops eth0 and the second wlan0, and the
// first is applied last. Its whole list replaces the other's, which leaves wlan0; merging the two
// would leave nothing selected.
void tst_InterfaceDialog::lastAppliedWins()
{
    InterfaceWindow w;
    w.system = {entry("eth0", "192.168.0.10"), entry("wlan0", "172.16.0.5")};
    w.open();
    QPointer<NetworkInterfaces> first = w.openDialog();
    QPointer<NetworkInterfaces> second = w.openDialog();
    QVERIFY(first && second && first != second);
    tick(*first, 0)->setChecked(false);
    tick(*second, 1)->setChecked(false);
    button(*second, "saveNetworksBtn")->click();
    button(*first, "saveNetworksBtn")->click();
    QTRY_VERIFY_WITH_TIMEOUT(first.isNull() && second.isNull(), eventWaitMs);
    QCOMPARE(selectedNames(w.nextScan()), QStringList {u"wlan0 172.16.0.5"_s});
}

// Widgets need a QApplication, which this macro creates; the guiless variant would not be enough
// here.
QTEST_MAIN(tst_InterfaceDialog)
#include "tst_interfacedialog.moc"
