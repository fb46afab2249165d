/*
 * Checks two separate sets of functions on hand-made device lists, without network traffic. For
 * changed network settings, expectedChangeFor records what a device should look like,
 * confirmChanges compares that with the devices of a later scan, and changeSummary turns the
 * results into text. For address conflicts, the functions take a device list and answer with
 * positions in it, so the order in which a test builds its list decides the expected numbers.
 */
#include "model/DuplicateAddresses.h"
#include "netconfig/ChangeConfirmation.h"
#include "support/TestSupport.h"

#include <QtTest>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(ChangeOutcome)

namespace {

// Module ID and serial number come from the last two characters of the MAC: 02:51:0A:00:00:07
// gives M-07 and SN07. The texts expected in the tests rely on this.
Device_t device(const QString &code, const QString &mac, const QString &ip, const QString &dhcp = QString())
{
    Device_t d;
    d.code = code;
    d.moduleId = u"M-"_s + mac.right(2);
    d.serialNumber = u"SN"_s + mac.right(2);
    d.mac = mac;
    d.ip = ip;
    d.netmask = u"255.255.255.0"_s;
    d.gateway = u"10.0.0.1"_s;
    d.dhcp = dhcp;
    return d;
}

} // namespace

class tst_ChangeConfirmation : public QObject
{
    Q_OBJECT

private slots:
    void outcomes_data();
    void outcomes();
    void summaryListsTakenFirst();
    void duplicates();
    void manyShareOneAddress();
};

void tst_ChangeConfirmation::outcomes_data()
{
    QTest::addColumn<Device_t>("before");
    QTest::addColumn<bool>("dhcp");
    QTest::addColumn<QList<Device_t>>("rescan");
    QTest::addColumn<ChangeOutcome>("outcome");
    QTest::addColumn<QString>("detail");

    const Device_t supply = device(u"1100"_s, u"02:51:0A:00:00:05"_s, u"10.0.0.5"_s, u"0"_s);
    Device_t moved = supply;
    moved.ip = u"10.0.0.50"_s;
    moved.mac = u"02-51-0a-00-00-05"_s; // written differently: still the same device
    // Copied from moved, so the new address is already in place and the detail text must name the
    // mask alone.
    Device_t otherMask = moved;
    otherMask.netmask = u"255.255.0.0"_s;
    Device_t dhcpOn = supply;
    dhcpOn.dhcp = u"1"_s;
    dhcpOn.ip = u"10.0.0.77"_s;
    const Device_t bridge = device(u"4200"_s, u"06:51:0A:00:00:09"_s, u"10.0.0.9"_s, u"NA"_s);
    Device_t bridgeMoved = bridge;
    bridgeMoved.ip = u"10.0.0.50"_s;
    const Device_t tools = device(u"6100"_s, u"02:51:0A:00:00:06"_s, u"10.0.0.6"_s);

    using List = QList<Device_t>;
    QTest::addRow("applied") << supply << false << List {moved} << ChangeOutcome::Applied << QString();
    QTest::addRow("ignored") << supply << false << List {supply} << ChangeOutcome::Different
                             << u"IP address 10.0.0.5 instead of 10.0.0.50"_s;
    QTest::addRow("half applied") << supply << false << List {otherMask} << ChangeOutcome::Different
                                  << u"subnet mask 255.255.0.0 instead of 255.255.255.0"_s;
    QTest::addRow("gone") << supply << false << List {} << ChangeOutcome::Missing
                          << u"did not answer the scan after the change"_s;
    QTest::addRow("DHCP on, any address")
        << supply << true << List {dhcpOn} << ChangeOutcome::Applied << u"DHCP on, address 10.0.0.77"_s;
    QTest::addRow("DHCP refused") << supply << true << List {moved} << ChangeOutcome::Different << u"DHCP still off"_s;
    QTest::addRow("bridge: only the address counts")
        << bridge << false << List {bridgeMoved} << ChangeOutcome::Applied << QString();
    QTest::addRow("tools module before its restart")
        << tools << false << List {tools} << ChangeOutcome::Different
        << u"IP address 10.0.0.6 instead of 10.0.0.50 (this device applies a new address only after a restart)"_s;
}

void tst_ChangeConfirmation::outcomes()
{
    QFETCH(Device_t, before);
    QFETCH(bool, dhcp);
    QFETCH(QList<Device_t>, rescan);
    QFETCH(ChangeOutcome, outcome);
    QFETCH(QString, detail);

    const ExpectedChange change = expectedChangeFor(before, u"10.0.0.50"_s, u"255.255.255.0"_s, u"10.0.0.1"_s, dhcp);
    const QList<ChangeResult> results = confirmChanges({change}, rescan);
    // One change gives one result even if the rescan is empty. QCOMPARE leaves the function on a
    // mismatch, so front() is not reached with an empty list.
    QCOMPARE(results.size(), 1);
    QCOMPARE(results.front().outcome, outcome);
    QCOMPARE(results.front().detail, detail);
}

void tst_ChangeConfirmation::summaryListsTakenFirst()
{
    // a goes in first but comes back unchanged, b goes in second and has its new address. The
    // expected text has b on top, so the outcome decides the order and not the input.
    const Device_t a = device(u"1100"_s, u"02:51:0A:00:00:05"_s, u"10.0.0.5"_s);
    const Device_t b = device(u"2100"_s, u"02:51:0A:00:00:07"_s, u"10.0.0.7"_s);
    Device_t bMoved = b;
    bMoved.ip = u"10.0.0.70"_s;
    const QList<ChangeResult> results
        = confirmChanges({expectedChangeFor(a, u"10.0.0.50"_s, a.netmask, a.gateway, false),
                          expectedChangeFor(b, u"10.0.0.70"_s, b.netmask, b.gateway, false)},
                         {a, bMoved});
    QCOMPARE(changeSummary(results),
             u"M-07 (MAC 02:51:0A:00:00:07): took effect\n"
             "M-05 (MAC 02:51:0A:00:00:05): not applied, it answers with IP address 10.0.0.5 instead of 10.0.0.50"_s);
}

void tst_ChangeConfirmation::duplicates()
{
    const QList<Device_t> devices {
        device(u"1100"_s, u"02:51:0A:00:00:01"_s, u"192.168.0.10"_s),
        device(u"2100"_s, u"02:51:0A:00:00:02"_s, u"192.168.0.11"_s),
        device(u"2100"_s, u"02:51:0A:00:00:03"_s, u"192.168.0.10"_s),
        device(u"3100"_s, u"02:51:0A:00:00:04"_s, u"0.0.0.0"_s),
        device(u"3100"_s, u"02:51:0A:00:00:05"_s, u"0.0.0.0"_s),
        // The same device on two interfaces is no conflict.
        device(u"1100"_s, u"02:51:0A:00:00:06"_s, u"192.168.0.12"_s),
        device(u"1100"_s, u"02-51-0a-00-00-06"_s, u"192.168.0.12"_s),
    };
    const QHash<QString, QList<int>> found = duplicateAddresses(devices);
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.value(u"192.168.0.10"_s), (QList<int> {0, 2}));

    // The last argument is the position of the asking device, which is left out: of 0 and 2 only 2
    // remains.
    QCOMPARE(devicesUsingAddress(devices, u"192.168.0.10"_s, 0), QList<int> {2});
    QCOMPARE(devicesUsingAddress(devices, u"192.168.0.11"_s, 0), QList<int> {1});
    QCOMPARE(devicesUsingAddress(devices, u"192.168.0.12"_s, 5), QList<int> {});
    QCOMPARE(devicesUsingAddress(devices, u"0.0.0.0"_s), QList<int> {});
    QCOMPARE(duplicateAddressText(devices, u"192.168.0.10"_s, {2}),
             u"192.168.0.10 is also the address of M-03 (SN SN03, MAC 02:51:0A:00:00:03)."_s);
}

// Every row of a segment where thousands of devices answer with one address gets a line of its
// own, naming ten of the others and counting the rest; the lines agree with the one-device form.
void tst_ChangeConfirmation::manyShareOneAddress()
{
    QList<Device_t> devices;
    // The loop number goes into the last two MAC bytes as hex, which keeps all 3000 apart: 2999 is
    // 11 * 256 + 183 and ends in 0b:b7.
    for (int i = 0; i < 3000; ++i)
        devices.append(
            device(u"1100"_s,
                   u"02:51:0A:00:%1:%2"_s.arg(i / 256, 2, 16, QLatin1Char('0')).arg(i % 256, 2, 16, QLatin1Char('0')),
                   u"10.0.0.9"_s));
    // One of them listed twice (two interfaces), and a device of its own address.
    devices.append(devices.at(1));
    devices.append(device(u"2100"_s, u"02:51:0A:FF:00:01"_s, u"10.0.0.10"_s));

    const QHash<int, QString> texts = duplicateAddressTexts(devices);
    QCOMPARE(texts.size(), 3001);
    QVERIFY(!texts.contains(3001));
    for (const int index : {0, 1, 5, 11, 2999, 3000}) {
        QCOMPARE(texts.value(index),
                 duplicateAddressText(devices, u"10.0.0.9"_s, devicesUsingAddress(devices, u"10.0.0.9"_s, index)));
    }
    QVERIFY(texts.value(0).startsWith(u"10.0.0.9 is also the address of M-01 (SN SN01, MAC 02:51:0A:00:00:01), "_s));
    // Entry 0 has 3000 others, positions 1 to 3000; ten are named and 2990 are left. For entry 1,
    // position 3000 is the same device again, so 2999 others leave 2989.
    QVERIFY(texts.value(0).endsWith(u" and 2990 more devices."_s));
    // The device listed twice does not count itself.
    QVERIFY(texts.value(1).endsWith(u" and 2989 more devices."_s));
    QCOMPARE(texts.value(0).count(u"(SN "_s), namedDuplicates);
}

QTEST_GUILESS_MAIN(tst_ChangeConfirmation)
#include "tst_changeconfirmation.moc"
