// The one check of a new address: what can never work is refused with the value it concerns,
// what leaves the device out of reach from here is asked about, and what a device already has is
// not held against it.

#include "netconfig/AddressCheck.h"
#include "support/TestSupport.h"

#include <QtTest/QTest>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(AddressRule)
Q_DECLARE_METATYPE(AddressField)

namespace {

// eth0 is chosen, eth1 is this workstation's too but not chosen.
const QList<interfaces_t> host
    = {{u"eth0"_s, u"10.0.0.1"_s, u"255.255.255.0"_s, true}, {u"eth1"_s, u"192.168.5.1"_s, u"255.255.255.0"_s, false}};

NewAddress address(const QString &ip, const QString &mask, const QString &gateway)
{
    return {ipv4Number(ip), ipv4Number(mask), ipv4Number(gateway), false, true};
}

} // namespace

class tst_AddressCheck : public QObject
{
    Q_OBJECT

private slots:
    void rules_data();
    void rules();
    void valuesTheDeviceHasAreNotRefused();
    void serialBridgeKeepsItsMask();
};

void tst_AddressCheck::rules_data()
{
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("gateway");
    QTest::addColumn<bool>("dhcp");
    QTest::addColumn<AddressRule>("refusal");
    QTest::addColumn<AddressField>("field");
    QTest::addColumn<bool>("unreachable");
    QTest::addColumn<QString>("says"); // a part of the text given

    const auto ok = AddressRule::None;
    QTest::addRow("fine") << u"10.0.0.50"_s << u"255.255.255.0"_s << u"10.0.0.254"_s << false << ok << AddressField::Ip
                          << false << QString();
    QTest::addRow("mask with holes") << u"10.0.0.50"_s << u"255.0.255.0"_s << u"10.0.0.254"_s << false
                                     << AddressRule::MaskWithHoles << AddressField::Netmask << false
                                     << u"the subnet mask 255.0.255.0 has holes"_s;
    QTest::addRow("network address") << u"10.0.0.0"_s << u"255.255.255.0"_s << u"10.0.0.254"_s << false
                                     << AddressRule::NetworkAddress << AddressField::Ip << false
                                     << u"10.0.0.0 is the network address of the subnet 10.0.0.0/24"_s;
    QTest::addRow("broadcast address") << u"10.0.0.255"_s << u"255.255.255.0"_s << u"10.0.0.254"_s << false
                                       << AddressRule::BroadcastAddress << AddressField::Ip << false
                                       << u"10.0.0.255 is the broadcast address of the subnet 10.0.0.0/24"_s;
    QTest::addRow("broadcast of a wider subnet")
        << u"10.0.1.255"_s << u"255.255.254.0"_s << u"10.0.0.254"_s << false << AddressRule::BroadcastAddress
        << AddressField::Ip << false << u"10.0.0.0/23"_s;
    QTest::addRow("both ends of a /31 are hosts") << u"10.0.0.2"_s << u"255.255.255.254"_s << u"10.0.0.3"_s << false
                                                  << ok << AddressField::Ip << false << QString();
    QTest::addRow("gateway outside") << u"10.0.0.50"_s << u"255.255.255.0"_s << u"10.0.1.254"_s << false
                                     << AddressRule::GatewayOutside << AddressField::Gateway << false
                                     << u"the gateway 10.0.1.254 lies outside the new subnet 10.0.0.0/24"_s;
    QTest::addRow("this workstation, chosen interface")
        << u"10.0.0.1"_s << u"255.255.255.0"_s << u"10.0.0.254"_s << false << AddressRule::WorkstationAddress
        << AddressField::Ip << false << u"10.0.0.1 is an address of this workstation (interface eth0)"_s;
    QTest::addRow("this workstation, other interface")
        << u"192.168.5.1"_s << u"255.255.255.0"_s << u"192.168.5.254"_s << false << AddressRule::WorkstationAddress
        << AddressField::Ip << false << u"(interface eth1)"_s;
    QTest::addRow("outside every chosen subnet")
        << u"192.168.5.20"_s << u"255.255.255.0"_s << u"192.168.5.254"_s << false << ok << AddressField::Ip << true
        << u"192.168.5.20 lies outside the subnet of every chosen network interface (eth0 10.0.0.1/24)"_s;
    QTest::addRow("dhcp: the server chooses")
        << u"10.0.0.0"_s << u"255.0.255.0"_s << u"1.2.3.4"_s << true << ok << AddressField::Ip << false << QString();
}

void tst_AddressCheck::rules()
{
    QFETCH(QString, ip);
    QFETCH(QString, mask);
    QFETCH(QString, gateway);
    QFETCH(bool, dhcp);
    QFETCH(AddressRule, refusal);
    QFETCH(AddressField, field);
    QFETCH(bool, unreachable);
    QFETCH(QString, says);
    NewAddress wanted = address(ip, mask, gateway);
    wanted.dhcp = dhcp;
    const Device_t device = supply(11);
    const AddressCheck check = checkNewAddress(wanted, host, &device);
    QCOMPARE(check.refusal, refusal);
    if (check.refused())
        QCOMPARE(check.field, field);
    QCOMPARE(check.unreachable, unreachable);
    const QString text = check.refusalText + check.question;
    QVERIFY2(text.contains(says), qPrintable(text));
    QCOMPARE(text.isEmpty(), refusal == AddressRule::None && !unreachable);
}

void tst_AddressCheck::valuesTheDeviceHasAreNotRefused()
{
    // A device on a routed subnet with a gateway of its own answers with them: resending them
    // (the dialog sends every row) is neither refused nor asked about; moving it is.
    Device_t routed = supply(11);
    routed.ip = u"172.16.4.7"_s;
    routed.netmask = u"255.255.255.0"_s;
    routed.gateway = u"172.16.9.1"_s;
    const NewAddress same = address(routed.ip, routed.netmask, routed.gateway);
    const AddressCheck unchanged = checkNewAddress(same, host, &routed);
    QVERIFY(!unchanged.refused() && !unchanged.unreachable);

    const AddressCheck moved = checkNewAddress(address(u"172.16.4.8"_s, routed.netmask, routed.gateway), host, &routed);
    QCOMPARE(moved.refusal, AddressRule::GatewayOutside);
}

void tst_AddressCheck::serialBridgeKeepsItsMask()
{
    // A serial-bridge device is sent the fixed 255.255.255.0 and 192.168.0.1 but keeps its own
    // /16 mask, and it has no gateway of its own to check.
    Device_t bridge = supply(11);
    bridge.code = u"4100"_s;
    bridge.netmask = u"255.255.0.0"_s;
    bridge.gateway.clear();
    ConfigurationRequest request = configurationRequest(bridge, {u"10.0.3.255"_s, {}, {}, false});
    NewAddress wanted = newAddressFor(bridge, request);
    QVERIFY(!wanted.checkGateway);
    QCOMPARE(wanted.mask, ipv4Number(u"255.255.0.0"_s));
    AddressCheck check = checkNewAddress(wanted, host, &bridge);
    QVERIFY2(!check.refused(), qPrintable(check.refusalText));
    request = configurationRequest(bridge, {u"10.0.255.255"_s, {}, {}, false});
    check = checkNewAddress(newAddressFor(bridge, request), host, &bridge);
    QCOMPARE(check.refusal, AddressRule::BroadcastAddress);
}

QTEST_APPLESS_MAIN(tst_AddressCheck)
#include "tst_addresscheck.moc"
