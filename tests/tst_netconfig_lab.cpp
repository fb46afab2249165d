// Network configuration inside the network lab: the messages leave on every selected interface
// and to the device's address, byte for byte as the simulated devices log them; an interface that
// cannot be bound is skipped; the devices take the new settings and the next scan shows them, from
// the message layer, from the configure page and from the multi-device dialog.

#include "WindowHarness.h"
#include "discovery/Client.h"
#include "netconfig/ChangeNetworkConfiguration.h"
#include "netconfig/NewNetwSettings.h"
#include "support/NetLab.h"
#include "support/SimulatorLog.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QPushButton>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;

namespace {

// Only the failure path: the simulators log at once on a quiet machine.
constexpr int logWaitMs = 60000;

const LabInstrument *instrumentNamed(const NetLab &lab, const QString &moduleId)
{
    for (const LabInstrument &instrument : lab.instruments) {
        if (instrument.moduleId == moduleId)
            return &instrument;
    }
    return nullptr;
}

// The configuration datagrams that the simulators of `segment` logged after the first `skip`.
QList<LoggedDatagram> loggedSince(const NetLab &lab, const QString &segment, qsizetype skip)
{
    return loggedConfigurationDatagrams(lab.simulatorLog(segment)).mid(skip);
}

qsizetype loggedCount(const NetLab &lab, const QString &segment)
{
    return loggedConfigurationDatagrams(lab.simulatorLog(segment)).size();
}

bool logHas(const NetLab &lab, const QString &segment, const QString &text)
{
    const QStringList lines = lab.simulatorLog(segment);
    return std::any_of(lines.cbegin(), lines.cend(), [&](const QString &line) { return line.contains(text); });
}

// A window with the real scan engine and the real sockets, as the product runs.
std::unique_ptr<WindowHarness> labWindow(const NetLab &lab)
{
    auto h = std::make_unique<WindowHarness>();
    // While the box after a save is up, the devices take their new settings.
    h->onMessage = [&lab] { QVERIFY(lab.waitForConfigurationHandled()); };
    MainWindowSeams seams = h->seams();
    seams.scan = nullptr;
    seams.configurationTransport = nullptr;
    h->window = std::make_unique<MainWindow>(nullptr, seams);
    return h;
}

bool selectModule(WindowHarness &h, const QString &moduleId)
{
    const int row = h.rowOfModule(moduleId);
    if (row < 0)
        return false;
    h.table()->setCurrentCell(row, DeviceColumn::ModuleId);
    return true;
}

QTableWidget *configureTable(const WindowHarness &h)
{
    return h.find<QTableWidget>("tableDeviceConfig");
}

QCheckBox *dhcpBox(const WindowHarness &h)
{
    return qobject_cast<QCheckBox *>(configureTable(h)->cellWidget(3, 1));
}

void save(const WindowHarness &h)
{
    emit h.find<QPushButton>("saveConfBtn")->released();
}

} // namespace

class tst_NetConfigLab : public QObject
{
    Q_OBJECT

private slots:
    void messagesOnEveryInterface();
    void configurePageMovesADeviceAndSwitchesDhcp();
    void configurePageMovesABridgedSupply();
    void dialogConfiguresThreeDevices();
};

void tst_NetConfigLab::messagesOnEveryInterface()
{
    DM_NETLAB_OR_SKIP(lab);
    const LabInstrument *core = instrumentNamed(lab, u"CORE"_s);
    QVERIFY(core);
    const qsizetype beforeA = loggedCount(lab, u"a"_s);
    const qsizetype beforeB = loggedCount(lab, u"b"_s);

    // An interface whose address is not the host's cannot be bound: it is skipped.
    QList<interfaces_t> interfaces = lab.interfaceList();
    interfaces.insert(1, {u"ghost0"_s, u"10.63.9.1"_s, u"255.255.255.0"_s, true});
    changeNetworkConfiguration sender;
    QVERIFY(sender.sendConfiguration(interfaces, core->mac, 10001, ipv4Number(u"10.63.1.110"_s),
                                     ipv4Number(u"255.255.255.0"_s), ipv4Number(u"10.63.1.254"_s), false, core->ip));
    QCOMPARE(sender.lastOutcome(), (ConfigurationOutcome {ConfigurationFault::None, true, 2}));

    const QByteArray message = "Quarnix Set:" + hexBytes("02510a3f010a 2711 0a3f016e ffffff00 0a3f01fe 00000000");
    const QByteArray packet = hexBytes("000000fc49502d53455455500000 010a 0a3f016e");
    QTRY_VERIFY_WITH_TIMEOUT(loggedSince(lab, u"a"_s, beforeA).size() >= 3, logWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(loggedSince(lab, u"b"_s, beforeB).size() >= 2, logWaitMs);
    const QList<LoggedDatagram> onA = loggedSince(lab, u"a"_s, beforeA);
    const QList<LoggedDatagram> onB = loggedSince(lab, u"b"_s, beforeB);
    QCOMPARE(onA.size(), 3);
    QCOMPARE(onB.size(), 2);

    // To the device's address, from an unbound socket.
    QCOMPARE(onA.at(0).bytes, message);
    QCOMPARE(onA.at(0).to, core->ip);
    QCOMPARE(onA.at(0).from, lab.interfaceOf(u"a"_s)->ip);
    QVERIFY(onA.at(0).fromPort != 30719);
    // On each segment's interface: the message, then the bridge packet, both from port 30719.
    for (const auto &[segment, seen] : {std::pair {u"a"_s, onA.mid(1)}, std::pair {u"b"_s, onB}}) {
        QCOMPARE(seen.at(0).bytes, message);
        QCOMPARE(seen.at(0).port, 30719);
        QCOMPARE(seen.at(1).bytes, packet);
        QCOMPARE(seen.at(1).port, 30718);
        for (const LoggedDatagram &datagram : seen) {
            QCOMPARE(datagram.from, lab.interfaceOf(segment)->ip);
            QCOMPARE(datagram.fromPort, 30719);
            QCOMPARE(datagram.to, QHostAddress(u"255.255.255.255"_s));
        }
    }
    QVERIFY(!logHas(lab, QString(), u"10.63.9.1:"_s));

    // The next scan finds the device at its new address with its new settings.
    Client client;
    client.setPorts({lab.ports.discovery, lab.ports.bridge, lab.ports.command});
    // What the window's progress slot does: every step handles the answers that arrived.
    QObject::connect(&client, &Client::signalUpdateProgressBar, &client,
                     [](int) { QCoreApplication::processEvents(); });
    const QList<Device_t> devices = client.scan(lab.interfaceList());
    const auto found = std::find_if(devices.cbegin(), devices.cend(),
                                    [&](const Device_t &d) { return d.mac == core->mac.toUpper(); });
    QVERIFY(found != devices.cend());
    QCOMPARE(found->ip, u"10.63.1.110"_s);
    QCOMPARE(found->gateway, u"10.63.1.254"_s);
    QCOMPARE(found->dhcp, u"0"_s);
    QVERIFY(std::none_of(devices.cbegin(), devices.cend(), [](const Device_t &d) { return d.ip == u"10.63.1.10"_s; }));
}

void tst_NetConfigLab::configurePageMovesADeviceAndSwitchesDhcp()
{
    DM_NETLAB_OR_SKIP(lab);
    const LabInstrument *page = instrumentNamed(lab, u"PAGE"_s);
    QVERIFY(page);
    auto h = labWindow(lab);
    h->find<QPushButton>("scanBtn")->click();
    h->find<QPushButton>("configBtn")->click();
    QVERIFY(selectModule(*h, u"PAGE"_s));
    QVERIFY(dhcpBox(*h)->isEnabled());
    QVERIFY(!dhcpBox(*h)->isChecked());

    const qsizetype beforeA = loggedCount(lab, u"a"_s);
    const qsizetype beforeB = loggedCount(lab, u"b"_s);
    configureTable(*h)->item(0, 1)->setText(u"10.63.1.111"_s);
    save(*h);
    QCOMPARE(h->informations.value(0), u"Save Network Configuration|Wait for the configuration to be applied"_s);
    QVERIFY(h->criticals.isEmpty());
    // The save has rescanned: the device answers from its new address.
    QCOMPARE(h->shownIp(u"PAGE"_s), u"10.63.1.111"_s);

    // Sent to the device's old address and broadcast on both interfaces of the window's list.
    const QList<LoggedDatagram> onA = loggedSince(lab, u"a"_s, beforeA);
    QVERIFY(onA.size() >= 3);
    QCOMPARE(onA.at(0).to, page->ip);
    const DecodedSetMessage sent = decodeSetMessage(onA.at(0).bytes);
    QCOMPARE(sent.ip, u"10.63.1.111"_s);
    QVERIFY(!sent.dhcp);
    QCOMPARE(onA.at(1).to, QHostAddress(u"255.255.255.255"_s));
    QTRY_VERIFY_WITH_TIMEOUT(loggedSince(lab, u"b"_s, beforeB).size() >= 2, logWaitMs);
    QCOMPARE(loggedSince(lab, u"b"_s, beforeB).at(0).bytes, onA.at(0).bytes);

    // DHCP on reaches the device, and off again.
    for (const bool on : {true, false}) {
        QVERIFY(selectModule(*h, u"PAGE"_s));
        QVERIFY(dhcpBox(*h)->isEnabled());
        dhcpBox(*h)->setChecked(on);
        save(*h);
        QVERIFY2(h->criticals.isEmpty(), qPrintable(h->criticals.join(u'\n')));
        QVERIFY(selectModule(*h, u"PAGE"_s));
        QCOMPARE(dhcpBox(*h)->isChecked(), on);
        QCOMPARE(h->shownIp(u"PAGE"_s), u"10.63.1.111"_s);
    }
}

// The bipolar supply behind a bridge takes only an IP; its bridge moves by the IP-SETUP packet,
// and the probe finds the supply at the new address.
void tst_NetConfigLab::configurePageMovesABridgedSupply()
{
    DM_NETLAB_OR_SKIP(lab);
    QVERIFY(!lab.bridges.isEmpty());
    const LabBridge &bridge = lab.bridges.constFirst();
    auto h = labWindow(lab);
    h->find<QPushButton>("scanBtn")->click();
    h->find<QPushButton>("configBtn")->click();
    QVERIFY(selectModule(*h, bridge.serialNumber));
    QCOMPARE(configureTable(*h)->item(1, 1)->text(), u"unknown"_s);

    const qsizetype before = loggedCount(lab, u"a"_s);
    configureTable(*h)->item(0, 1)->setText(u"10.63.1.150"_s);
    save(*h);
    QCOMPARE(h->informations.value(0), u"Save Network Configuration|Wait for the configuration to be applied"_s);
    QCOMPARE(h->shownIp(bridge.serialNumber), u"10.63.1.150"_s);

    const QList<LoggedDatagram> logged = loggedSince(lab, u"a"_s, before);
    const auto setup
        = std::find_if(logged.cbegin(), logged.cend(), [](const LoggedDatagram &d) { return d.port == 30718; });
    QVERIFY(setup != logged.cend());
    QCOMPARE(setup->bytes, hexBytes("000000fc49502d53455455500000 0132 0a3f0196"));
    const DecodedSetMessage message = decodeSetMessage(logged.at(0).bytes);
    QCOMPARE(message.mac, macBytesFromText(bridge.mac).value_or(QByteArray()));
    QCOMPARE(message.mask, u"255.255.255.0"_s);
    QCOMPARE(message.gateway, u"192.168.0.1"_s);
    QVERIFY(logHas(lab, u"a"_s, u"bridge %1 takes 10.63.1.150"_s.arg(bridge.mac)));
}

// Three devices get new addresses in one table sorted by IP; every message pairs its MAC with its
// own row; a device that ignores configuration messages stays where it was.
void tst_NetConfigLab::dialogConfiguresThreeDevices()
{
    DM_NETLAB_OR_SKIP(lab);
    auto h = labWindow(lab);
    h->find<QPushButton>("scanBtn")->click();
    h->window->findChild<QAction *>(u"actionAdvanced_network_config"_s)->trigger();
    const auto dialogs = h->window->findChildren<NewNetwSettings *>();
    QCOMPARE(dialogs.size(), 1);
    QPointer<NewNetwSettings> dialog = dialogs.constFirst();
    auto *table = dialog->findChild<QTableWidget *>(u"tableNetwSet"_s);
    QCOMPARE(table->rowCount(), h->table()->rowCount());

    const QStringList modules = {u"ROW1"_s, u"ROW2"_s, u"ROW3"_s};
    const QStringList newIps = {u"10.63.2.112"_s, u"10.63.2.110"_s, u"10.63.2.111"_s};
    QHash<QString, QString> wanted; // MAC -> new IP
    for (int i = 0; i < modules.size(); ++i) {
        const LabInstrument *instrument = instrumentNamed(lab, modules.at(i));
        QVERIFY(instrument);
        const QString mac = instrument->mac.toUpper();
        wanted.insert(mac, newIps.at(i));
        for (int row = 0; row < table->rowCount(); ++row) {
            if (table->item(row, 2)->text() == mac)
                table->item(row, 3)->setText(newIps.at(i));
        }
    }
    table->sortByColumn(3, Qt::AscendingOrder);
    QStringList shownIps;
    for (const QStringList &row : dialog->readNetworkTable())
        shownIps.append(row.at(3));
    QStringList sorted = shownIps;
    sorted.sort();
    QCOMPARE(shownIps, sorted);

    const qsizetype before = loggedCount(lab, u"b"_s);
    emit dialog->findChild<QPushButton *>(u"applyBtn"_s)->released();
    QCOMPARE(h->informations.value(0), u"Upload csv-file|upload completed!"_s);
    QVERIFY2(h->criticals.isEmpty(), qPrintable(h->criticals.join(u'\n')));
    QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), logWaitMs);

    for (int i = 0; i < modules.size(); ++i)
        QCOMPARE(h->shownIp(modules.at(i)), newIps.at(i));
    const LabInstrument *deaf = instrumentNamed(lab, u"DEAF"_s);
    QVERIFY(deaf);
    QCOMPARE(h->shownIp(u"DEAF"_s), deaf->ip.toString());
    QVERIFY(logHas(lab, u"a"_s, u"instrument %1 ignores the message"_s.arg(deaf->mac)));

    // The broadcasts on segment b, in the order of the table shown, each with its row's address.
    QStringList macsInOrder;
    for (const LoggedDatagram &datagram : loggedSince(lab, u"b"_s, before)) {
        if (datagram.port != 30719 || datagram.to != QHostAddress(u"255.255.255.255"_s))
            continue;
        const DecodedSetMessage message = decodeSetMessage(datagram.bytes);
        const QString mac = QString::fromLatin1(message.mac.toHex(':')).toUpper();
        QVERIFY(!message.dhcp);
        if (wanted.contains(mac)) {
            QCOMPARE(message.ip, wanted.value(mac));
            macsInOrder.append(mac);
        }
    }
    QStringList expectedOrder = wanted.keys();
    std::sort(expectedOrder.begin(), expectedOrder.end(),
              [&](const QString &x, const QString &y) { return wanted.value(x) < wanted.value(y); });
    QCOMPARE(macsInOrder, expectedOrder);

    // Sent with DHCP off although it had DHCP on: the next scan says so.
    QVERIFY(selectModule(*h, u"ROW2"_s));
    QCOMPARE(h->find<QTableWidget>("tableInfo")->item(9, 1)->text(), u"OFF"_s);
}

QTEST_MAIN(tst_NetConfigLab)
#include "tst_netconfig_lab.moc"
