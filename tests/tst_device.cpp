/*
 * Checks the device record and the lookup tables that describe its fields, families and brands.
 * Field numbers tie the two together: the same number selects a member through field() and
 * setField() and its wire key in fieldKeys, so a reordered entry on either side fails here.
 * Numbers and keys outside the tables must be harmless. Each test builds its own records, so the
 * tests share no state and can run in any order.
 */
#include "model/Device.h"
#include "support/TestSupport.h"

#include <QtTest>

using namespace Qt::StringLiterals;

class tst_Device : public QObject
{
    Q_OBJECT

private slots:
    void defaultRecord();
    void dhcpReading_data();
    void dhcpReading();
    void tablesByKey();
    void fieldNumbersMatchMembers();
    void copiesAreIndependent();
    void travelsInVariant();
};

void tst_Device::defaultRecord()
{
    const Device_t device;
    for (int k = 0; k < deviceFieldCount; ++k)
        QVERIFY2(device.field(static_cast<DeviceField>(k)).isEmpty(), qPrintable(fieldKeys[k]));
    QVERIFY(device.additionalInfo.isEmpty());
    // An empty DHCP text is not read as "off"; the state stays unknown until a device reports it.
    QCOMPARE(device.dhcpState(), DhcpState::NotAvailable);
}

void tst_Device::dhcpReading_data()
{
    QTest::addColumn<QString>("dhcp");
    QTest::addColumn<DhcpState>("state");
    QTest::addRow("1") << u"1"_s << DhcpState::On;
    QTest::addRow("0") << u"0"_s << DhcpState::Off;
    QTest::addRow("empty") << QString() << DhcpState::NotAvailable;
    QTest::addRow("2") << u"2"_s << DhcpState::NotAvailable;
    QTest::addRow("NA of a bridge") << u"NA"_s << DhcpState::NotAvailable;
    QTest::addRow("Unknown") << u"Unknown"_s << DhcpState::NotAvailable;
    // The text must match exactly: it is not trimmed, so " 1" does not count as on.
    QTest::addRow("padded") << u" 1"_s << DhcpState::NotAvailable;
}

void tst_Device::dhcpReading()
{
    QFETCH(QString, dhcp);
    Device_t device;
    device.dhcp = dhcp;
    // QTEST compares with the "state" column of the current row directly, which is why that column
    // is not fetched.
    QTEST(device.dhcpState(), "state");
}

void tst_Device::tablesByKey()
{
    QCOMPARE(familyNames[DeviceFamily::Tools], u"Quarnix Tools"_s);
    // A key without an entry, above or below the range, gives an empty string.
    QCOMPARE(familyNames[4], QString());
    QCOMPARE(familyNames[-1], QString());
    QCOMPARE(fieldKeys[DeviceField::Netmask], u"NETMASK"_s);
    // The twelve fields are numbered 0 to 11, so 12 is the first number past the end.
    QCOMPARE(fieldKeys[12], QString());
    QCOMPARE(fieldLabels[DeviceField::Code], u"---"_s);
    QCOMPARE(fieldLabels[DeviceField::Netmask], u"SubnetMask:"_s);
    QCOMPARE(fieldLabels[12], QString());
    QCOMPARE(brandNames[DeviceBrand::None], QString());
    QCOMPARE(brandNames[DeviceBrand::Holmgraven], u"HOLMGRAVEN"_s);
    QCOMPARE(brandNames[5], QString());
    // Having no brand is a valid key with an empty name but a plain icon suffix, unlike the
    // unknown key 5, which gives no suffix at all.
    QCOMPARE(brandIconSuffixes[DeviceBrand::None], u".png"_s);
    QCOMPARE(brandIconSuffixes[DeviceBrand::Faskore], u"_fk.png"_s);
    QCOMPARE(brandIconSuffixes[5], QString());
}

void tst_Device::fieldNumbersMatchMembers()
{
    // Field k of the record is the one that fieldKeys[k] names on the wire.
    Device_t device;
    device.code = u"c"_s;
    device.moduleId = u"id"_s;
    device.group = u"g"_s;
    device.description = u"d"_s;
    device.brand = u"b"_s;
    device.serialNumber = u"sn"_s;
    device.firmware = u"fw"_s;
    device.mac = u"m"_s;
    device.ip = u"ip"_s;
    device.netmask = u"nm"_s;
    device.gateway = u"gw"_s;
    device.dhcp = u"dh"_s;
    const QStringList expected
        = {u"c"_s, u"id"_s, u"g"_s, u"d"_s, u"b"_s, u"sn"_s, u"fw"_s, u"m"_s, u"ip"_s, u"nm"_s, u"gw"_s, u"dh"_s};
    const QStringList keys = {u"CODE"_s, u"ID"_s,  u"FAMILY"_s, u"DEVICE"_s,  u"BRAND"_s,   u"SN"_s,
                              u"FW"_s,   u"MAC"_s, u"IP"_s,     u"NETMASK"_s, u"GATEWAY"_s, u"DHCP"_s};
    // Every member holds a different text, so two swapped fields cannot pass unnoticed.
    for (int k = 0; k < deviceFieldCount; ++k) {
        QCOMPARE(device.field(static_cast<DeviceField>(k)), expected.at(k));
        QCOMPARE(fieldKeys[k], keys.at(k));
    }
    Device_t written;
    for (int k = 0; k < deviceFieldCount; ++k)
        written.setField(static_cast<DeviceField>(k), expected.at(k));
    QCOMPARE(written, device);
    // Writing to a field number past the end must change nothing, so the record still equals the
    // one filled by member.
    written.setField(static_cast<DeviceField>(12), u"ignored"_s);
    QCOMPARE(written, device);
}

void tst_Device::copiesAreIndependent()
{
    Device_t original;
    original.ip = u"10.0.0.1"_s;
    original.additionalInfo.append({{u"LOC"_s, u"hall"_s}});

    Device_t copy = original;
    copy.ip = u"10.0.0.2"_s;
    copy.additionalInfo.append({{u"ZONE"_s, u"B"_s}});
    // Changes an entry that the copy took over, not only one that it added, so the maps inside the
    // list must be independent as well.
    copy.additionalInfo[0][u"LOC"_s] = u"lab"_s;

    QCOMPARE(original.ip, u"10.0.0.1"_s);
    QCOMPARE(original.additionalInfo.size(), 1);
    QCOMPARE(original.additionalInfo.at(0).value(u"LOC"_s), u"hall"_s);
}

void tst_Device::travelsInVariant()
{
    Device_t device;
    device.code = u"2100"_s;
    const QVariant variant = QVariant::fromValue(device);
    QCOMPARE(variant.value<Device_t>(), device);
}

QTEST_GUILESS_MAIN(tst_Device)
#include "tst_device.moc"
