// Runs inside the network lab (tools/lab/netlab.sh): shows that broadcasts stay on their segment,
// that the routed subnet is reached by unicast only, and that the bridges' command ports answer.

#include "support/NetLab.h"
#include "support/TestSupport.h"

#include <QNetworkDatagram>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QtTest>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

const QByteArray deviceQuery = QByteArrayLiteral("Quarnix Dev?");
const QByteArray bridgeQuery = QByteArray::fromHex("000100f6");
// In collect() this limits the whole collection, not the wait for each datagram.
constexpr int answerTimeoutMs = eventWaitMs;

// Collects the senders of datagrams until `done` holds or the time-out passes.
QList<QHostAddress> collect(QUdpSocket &socket, const std::function<bool(const QList<QHostAddress> &)> &done)
{
    QList<QHostAddress> senders;
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the first wait, so a caller that expects nobody returns at
    // once. Each wait gets only the time that is left.
    while (!done(senders) && clock.elapsed() < answerTimeoutMs) {
        // Pending datagrams are looked for first, because waitForReadyRead() waits for new ones.
        // When it gives up, the senders so far are returned and the caller's comparison shows who
        // is absent.
        if (!socket.hasPendingDatagrams() && !socket.waitForReadyRead(int(answerTimeoutMs - clock.elapsed())))
            break;
        while (socket.hasPendingDatagrams())
            senders.append(socket.receiveDatagram().senderAddress());
    }
    return senders;
}

// Sorted and without repeats, for readable comparisons.
QStringList asText(const QList<QHostAddress> &addresses)
{
    QStringList list;
    for (const QHostAddress &address : addresses)
        list.append(address.toString());
    list.sort();
    list.removeDuplicates();
    return list;
}

// The addresses expected to answer, for instruments and bridges alike. Faulty devices are left
// out, so an answer from one makes the comparison fail.
template<typename Device> QStringList answering(const QList<Device> &devices)
{
    QList<QHostAddress> addresses;
    for (const Device &device : devices) {
        if (!device.faulty)
            addresses.append(device.ip);
    }
    return asText(addresses);
}

// One device of every other segment answers a unicast query; their answers arrive after anything
// those simulators sent for an earlier broadcast.
void expectNoLeak(const NetLab &lab, const QString &segment, quint16 sourcePort)
{
    // A socket of its own keeps these answers apart from those of the caller's broadcast. A failed
    // check here ends this helper only; the caller carries on.
    QUdpSocket barrier;
    QVERIFY(barrier.bind(QHostAddress::AnyIPv4, 0));
    QList<QHostAddress> markers;
    for (const LabSegment &other : lab.segments) {
        const auto devices = lab.instrumentsOn(other.name);
        if (other.name == segment || devices.isEmpty())
            continue;
        // The first instrument of each other segment has to be one that answers, since its reply
        // is waited for below.
        barrier.writeDatagram(deviceQuery, devices.first().ip, lab.ports.discovery);
        markers.append(devices.first().ip);
    }
    const QStringList expected = asText(markers);
    const auto answers = collect(barrier, [&](const QList<QHostAddress> &s) { return asText(s) == expected; });
    QCOMPARE(asText(answers), expected);
    // For source port 40000 the mark is ":40000 -> ". It ties a log line to the caller's socket,
    // so broadcasts of earlier tests are not held against this one.
    const QString mark = u":%1 -> "_s.arg(sourcePort);
    for (const LabSegment &other : lab.segments) {
        if (other.name == segment)
            continue;
        for (const QString &line : lab.simulatorLog(other.name))
            QVERIFY2(!(line.contains(mark) && line.contains(u"(broadcast)"_s)),
                     qPrintable(other.name + u": "_s + line));
    }
}

} // namespace

class tst_LabSmoke : public QObject
{
    Q_OBJECT

private slots:
    void broadcastStaysOnItsSegment_data();
    void broadcastStaysOnItsSegment();
    void bridgeQueryToDirectedBroadcast_data();
    void bridgeQueryToDirectedBroadcast();
    void routedSubnetByUnicastOnly();
    void bridgeCommandPort();
};

void tst_LabSmoke::broadcastStaysOnItsSegment_data()
{
    QTest::addColumn<QString>("segment");
    QString error;
    const auto lab = NetLab::active() ? NetLab::fromEnvironment(&error) : std::nullopt;
    if (!lab) {
        // A single row with an empty segment still lets the test function run, and there
        // DM_NETLAB_OR_SKIP comes before the segment is used.
        QTest::newRow("no lab") << QString();
        return;
    }
    for (const LabInterface &interface : lab->interfaces)
        QTest::newRow(qPrintable(interface.name)) << interface.segment;
}

void tst_LabSmoke::broadcastStaysOnItsSegment()
{
    DM_NETLAB_OR_SKIP(lab);
    QFETCH(QString, segment);
    const LabInterface *interface = lab.interfaceOf(segment);
    QVERIFY(interface);

    // A socket bound to the interface's address: Linux sends 255.255.255.255 out of the
    // interface that holds the source address.
    QUdpSocket socket;
    QVERIFY(socket.bind(interface->ip, 0));
    socket.writeDatagram(deviceQuery, QHostAddress(QHostAddress::Broadcast), lab.ports.discovery);
    // Collecting stops once as many different senders as expected have answered, so a repeated
    // answer does not end it early.
    const QStringList expected = answering(lab.instrumentsOn(segment));
    const auto answers
        = collect(socket, [&](const QList<QHostAddress> &s) { return asText(s).size() >= expected.size(); });
    QCOMPARE(asText(answers), expected);
    // asText() drops repeats, so the count is compared too. With three devices of which one is
    // heard twice, the texts agree but there are four answers.
    QCOMPARE(answers.size(), expected.size());
    expectNoLeak(lab, segment, socket.localPort());
}

void tst_LabSmoke::bridgeQueryToDirectedBroadcast_data()
{
    broadcastStaysOnItsSegment_data();
}

void tst_LabSmoke::bridgeQueryToDirectedBroadcast()
{
    DM_NETLAB_OR_SKIP(lab);
    QFETCH(QString, segment);
    const LabInterface *interface = lab.interfaceOf(segment);
    QVERIFY(interface);

    QUdpSocket socket;
    QVERIFY(socket.bind(interface->ip, 0));
    socket.writeDatagram(bridgeQuery, interface->broadcast, lab.ports.bridge);
    const QStringList expected = answering(lab.bridgesOn(segment));
    // Without an answering bridge there is nobody to wait for, and the row ends after sending the
    // query.
    if (expected.isEmpty())
        return;
    const auto answers
        = collect(socket, [&](const QList<QHostAddress> &s) { return asText(s).size() >= expected.size(); });
    QCOMPARE(asText(answers), expected);
}

void tst_LabSmoke::routedSubnetByUnicastOnly()
{
    DM_NETLAB_OR_SKIP(lab);
    const LabSegment *routed = nullptr;
    // If several segments are routed, the last one is used.
    for (const LabSegment &segment : lab.segments) {
        if (segment.routed)
            routed = &segment;
    }
    if (!routed)
        QSKIP("this lab has no routed segment");
    const auto instruments = lab.instrumentsOn(routed->name);
    QVERIFY(!instruments.isEmpty());

    // The broadcast on the router's segment reaches the router but is not forwarded.
    const LabInterface *via = lab.interfaceOf(routed->via);
    QVERIFY(via);
    QUdpSocket broadcast;
    QVERIFY(broadcast.bind(via->ip, 0));
    broadcast.writeDatagram(deviceQuery, QHostAddress(QHostAddress::Broadcast), lab.ports.discovery);
    const QStringList local = answering(lab.instrumentsOn(routed->via));
    const auto answers
        = collect(broadcast, [&](const QList<QHostAddress> &s) { return asText(s).size() >= local.size(); });
    QCOMPARE(asText(answers), local);
    // The routed segment counts as another segment here, so its simulator's log is searched for
    // the broadcast as well.
    expectNoLeak(lab, routed->via, broadcast.localPort());

    // Unicast queries go through the router, and so do the answers.
    QUdpSocket unicast;
    QVERIFY(unicast.bind(QHostAddress::AnyIPv4, 0));
    // Faulty instruments are queried too but are not among the expected answers.
    for (const LabInstrument &instrument : instruments)
        unicast.writeDatagram(deviceQuery, instrument.ip, lab.ports.discovery);
    const QStringList expected = answering(instruments);
    // Stops on exactly the expected set. An extra sender keeps it collecting until the time-out,
    // and the comparison then names it.
    const auto routedAnswers = collect(unicast, [&](const QList<QHostAddress> &s) { return asText(s) == expected; });
    QCOMPARE(asText(routedAnswers), expected);
}

void tst_LabSmoke::bridgeCommandPort()
{
    DM_NETLAB_OR_SKIP(lab);
    const auto bridge = std::find_if(lab.bridges.cbegin(), lab.bridges.cend(),
                                     [](const LabBridge &b) { return b.peer == u"kapo-tandem"_s; });
    if (bridge == lab.bridges.cend())
        QSKIP("this lab has no KAPO-TANDEM behind a bridge");

    QTcpSocket socket;
    socket.connectToHost(bridge->ip, lab.ports.command);
    QVERIFY2(socket.waitForConnected(answerTimeoutMs), qPrintable(socket.errorString()));
    socket.write("MVER\r\n");
    QByteArray reply;
    QElapsedTimer clock;
    clock.start();
    // TCP may deliver the reply in pieces, so reading goes on until a carriage return has arrived.
    while (!reply.contains('\r') && clock.elapsed() < answerTimeoutMs && socket.waitForReadyRead(answerTimeoutMs))
        reply += socket.readAll();
    QVERIFY(reply.startsWith("#MVER"));
    // versionReply holds the line without its ending, which is added here for an exact comparison.
    QCOMPARE(QString::fromUtf8(reply), bridge->versionReply + u"\r\n"_s);
}

QTEST_GUILESS_MAIN(tst_LabSmoke)
#include "tst_lab_smoke.moc"
