// The box after the scan that follows a configure-page save or the multi-device dialog's Apply: it
// says by MAC which devices now answer with what they were sent (the harness decides what the
// rescan finds), comes once the table is filled, and only when something was to change.

#include "WindowHarness.h"
#include "netconfig/ConfigurationReport.h"
#include "netconfig/NewNetwSettings.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QPushButton>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;

namespace {

const QList<SystemAddressEntry> oneInterface
    = {{u"lab0"_s, QHostAddress(u"10.0.0.1"_s), QHostAddress(u"255.255.255.0"_s)}};

Device_t movedTo(Device_t d, const QString &ip)
{
    d.ip = ip;
    return d;
}

// The number of rows of the device table at every box.
void recordRowsAtBoxes(WindowHarness &h, QList<int> &rows)
{
    const auto record = [&h, &rows] { rows.append(h.table()->rowCount()); };
    h.onMessage = record;
    h.onWarning = record;
}

} // namespace

class tst_ConfirmedChanges : public QObject
{
    Q_OBJECT

private slots:
    void afterSave_data();
    void afterSave();
    void afterApply();
    void applyDuringAScanSendsNothing();
    void longListsAreCut();
};

void tst_ConfirmedChanges::afterSave_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QList<Device_t>>("rescan");
    QTest::addColumn<QString>("summary"); // "warning|..." or "information|...", empty: none

    const Device_t a = supply(11, u"PS-A"_s);
    const Device_t b = supply(12, u"PS-B"_s);
    const QString who = u"PS-A (MAC 02:51:0A:00:00:0B)"_s;
    const QString advice = u"\n\nA device may need a moment or a restart to take new settings: scan again to check."_s;
    QTest::addRow("took effect") << u"10.0.0.111"_s << QList<Device_t> {b, movedTo(a, u"10.0.0.111"_s)}
                                 << u"information|The scan after the change confirms it:\n%1: took effect"_s.arg(who);
    QTest::addRow("ignored") << u"10.0.0.111"_s << QList<Device_t> {a, b}
                             << u"warning|The change did not take effect:\n%1: not applied, it answers with IP "
                                u"address 10.0.0.11 instead of 10.0.0.111"_s.arg(who)
            + advice;
    QTest::addRow("gone") << u"10.0.0.111"_s << QList<Device_t> {b}
                          << u"warning|The change did not take effect:\n%1: not confirmed, it did not answer the "
                             u"scan after the change"_s.arg(who)
            + advice;
    QTest::addRow("nothing to change") << u"10.0.0.11"_s << QList<Device_t> {a, b} << QString();
}

void tst_ConfirmedChanges::afterSave()
{
    QFETCH(QString, typed);
    QFETCH(QList<Device_t>, rescan);
    QFETCH(QString, summary);

    WindowHarness h;
    h.systemInterfaces = oneInterface;
    h.open();
    h.scan({supply(11, u"PS-A"_s), supply(12, u"PS-B"_s)});
    h.find<QPushButton>("configBtn")->click();
    h.selectDevice(0);
    h.find<QTableWidget>("tableDeviceConfig")->item(0, 1)->setText(typed);
    QList<int> rowsAtBox;
    recordRowsAtBoxes(h, rowsAtBox);
    h.devices = rescan;
    emit h.find<QPushButton>("saveConfBtn")->released();

    QStringList expected = {u"information|Save Network Configuration|Wait for the configuration to be applied"_s};
    if (!summary.isEmpty())
        expected.append(summary.section(u'|', 0, 0) + u"|Save Network Configuration|"_s + summary.section(u'|', 1));
    // The box of the save comes first; the summary is the last box of either kind.
    QStringList shown;
    for (const QString &box : std::as_const(h.informations))
        shown.append(u"information|"_s + box);
    for (const QString &box : std::as_const(h.warnings))
        shown.append(u"warning|"_s + box);
    QCOMPARE(shown, expected);
    QCOMPARE(h.scans, 2);
    // The summary comes after the rescan has filled the table.
    QCOMPARE(rowsAtBox.size(), expected.size());
    if (!summary.isEmpty())
        QCOMPARE(rowsAtBox.constLast(), int(rescan.size()));

    // Told once: the next scan has nothing to confirm.
    h.scan(rescan);
    QCOMPARE(h.informations.size() + h.warnings.size(), expected.size());
}

// Only the rows whose settings change are confirmed; the ones that did not take effect come first.
void tst_ConfirmedChanges::afterApply()
{
    Device_t dhcpOn = supply(13, u"PS-C"_s);
    dhcpOn.dhcp = u"1"_s;
    const QList<Device_t> scanned = {supply(11, u"PS-A"_s), supply(12, u"PS-B"_s), dhcpOn, supply(14, u"PS-D"_s)};
    WindowHarness h;
    h.systemInterfaces = oneInterface;
    h.open();
    h.scan(scanned);
    h.window->findChild<QAction *>(u"actionAdvanced_network_config"_s)->trigger();
    auto *dialog = h.window->findChildren<NewNetwSettings *>().value(0);
    QVERIFY(dialog);
    auto *table = dialog->findChild<QTableWidget *>(u"tableNetwSet"_s);
    for (int row = 0; row < table->rowCount(); ++row) {
        const QString mac = table->item(row, 2)->text();
        if (mac.endsWith(u"0B"_s))
            table->item(row, 3)->setText(u" 10.0.0.111 "_s);
        if (mac.endsWith(u"0C"_s))
            table->item(row, 5)->setText(u"10.0.0.254"_s);
    }
    // A moves; B keeps its gateway; C's DHCP is switched off as every row is sent; D stays as it was.
    Device_t c = dhcpOn;
    c.dhcp = u"0"_s;
    h.devices = {movedTo(scanned.at(0), u"10.0.0.111"_s), scanned.at(1), c, scanned.at(3)};
    emit dialog->findChild<QPushButton *>(u"applyBtn"_s)->released();

    QCOMPARE(h.informations, QStringList {u"Upload csv-file|upload completed!"_s});
    QCOMPARE(h.warnings,
             QStringList {u"Device(s) Network Configuration|1 of 3 changes did not take effect:\n"
                          u"PS-B (MAC 02:51:0A:00:00:0C): not applied, it answers with gateway 10.0.0.1 instead of "
                          u"10.0.0.254\n\nTook effect:\n"
                          u"PS-A (MAC 02:51:0A:00:00:0B): took effect\n"
                          u"PS-C (MAC 02:51:0A:00:00:0D): took effect\n\n"
                          u"A device may need a moment or a restart to take new settings: scan again to check."_s});
}

// An Apply pressed in the open dialog while a scan runs is refused: the running scan began before
// the change and cannot confirm it.
void tst_ConfirmedChanges::applyDuringAScanSendsNothing()
{
    const QList<Device_t> scanned = {supply(11, u"PS-A"_s)};
    WindowHarness h;
    h.systemInterfaces = oneInterface;
    h.open();
    h.scan(scanned);
    h.window->findChild<QAction *>(u"actionAdvanced_network_config"_s)->trigger();
    auto *dialog = h.window->findChildren<NewNetwSettings *>().value(0);
    QVERIFY(dialog);
    dialog->findChild<QTableWidget *>(u"tableNetwSet"_s)->item(0, 3)->setText(u"10.0.0.111"_s);
    h.duringScan = [dialog](Client &) { emit dialog->findChild<QPushButton *>(u"applyBtn"_s)->released(); };
    h.scan(scanned);

    QCOMPARE(h.scans, 2);
    QCOMPARE(h.criticals,
             QStringList {u"Upload csv-file|A scan is running. Try again when it has finished; nothing was sent."_s});
    QVERIFY(h.transport->datagrams.isEmpty());
    QVERIFY(h.warnings.isEmpty());
    QVERIFY(h.informations.isEmpty());
    QVERIFY(h.find<QAbstractButton>("scanBtn")->isEnabled());
}

void tst_ConfirmedChanges::longListsAreCut()
{
    QList<ChangeResult> results;
    for (int i = 0; i < 14; ++i) {
        ChangeResult result;
        result.change.mac = u"02:51:0A:00:01:%1"_s.arg(i, 2, 10, QLatin1Char('0'));
        result.change.label = i == 0 ? u"bad\x1b[2Jname"_s : u"M-%1"_s.arg(i);
        result.outcome = i < 12 ? ChangeOutcome::Missing : ChangeOutcome::Applied;
        result.detail = u"did not answer the scan after the change"_s;
        if (i >= 12)
            result.detail.clear();
        results.append(result);
    }
    const ConfigurationReport report = confirmationReport(results);
    QVERIFY(!report.success);
    const QStringList lines = report.text.split(u'\n');
    QCOMPARE(lines.value(0), u"12 of 14 changes did not take effect:"_s);
    // A control sequence from the network is shown, not obeyed.
    QCOMPARE(lines.value(1),
             u"bad\\x1b[2Jname (MAC 02:51:0A:00:01:00): not confirmed, it did not answer the scan "
             u"after the change"_s);
    QCOMPARE(lines.value(10),
             u"M-9 (MAC 02:51:0A:00:01:09): not confirmed, it did not answer the scan after the change"_s);
    QCOMPARE(lines.value(11), u"... and 2 more."_s);
    QCOMPARE(lines.mid(13, 3),
             (QStringList {u"Took effect:"_s, u"M-12 (MAC 02:51:0A:00:01:12): took effect"_s,
                           u"M-13 (MAC 02:51:0A:00:01:13): took effect"_s}));

    results.remove(0, 12);
    const ConfigurationReport good = confirmationReport(results);
    QVERIFY(good.success);
    QCOMPARE(good.text,
             u"The scan after the change confirms all 2 changes:\n"
             u"M-12 (MAC 02:51:0A:00:01:12): took effect\nM-13 (MAC 02:51:0A:00:01:13): took effect"_s);
}

QTEST_MAIN(tst_ConfirmedChanges)
#include "tst_confirmedchanges.moc"
