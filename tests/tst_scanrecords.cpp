// The records of a scan without sockets: which datagrams become records, which bridges get a
// probe, and what the bounds leave out, with bounds small enough to reach in a few datagrams.

#include "discovery/BridgeProber.h"
#include "discovery/ScanRecords.h"
#include "support/TestSupport.h"

#include <QtTest>

#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// The arguments of one ScanRecords::take call, so that a table row can list a whole scan's
// arrivals in order.
struct Datagram {
    QByteArray bytes;
    QHostAddress sender;
    AnswerSocket socket;
};

QByteArray text(const char *mac, const char *ip)
{
    return "Quarnix MS2:{\"MAC\":\""_ba + mac + "\",\"IP\":\""_ba + ip + "\"}"_ba;
}

// The sender can be the same for many devices: on this socket the MAC decides, not the address the
// datagram came from.
Datagram broadcast(const QByteArray &bytes, const char *sender = "10.0.0.200")
{
    return {bytes, QHostAddress(QString::fromLatin1(sender)), AnswerSocket::Broadcast};
}

// Has no default sender, because on the unicast socket the sender decides whether a datagram is
// heard.
Datagram unicast(const QByteArray &bytes, const char *sender)
{
    return {bytes, QHostAddress(QString::fromLatin1(sender)), AnswerSocket::Unicast};
}

// A bridge module's answer to the bridge query: 30 bytes, its MAC 00:20:4A:00:00:<last> at 24.
Datagram bridge(quint8 last, const char *sender)
{
    // Four groups of 4 bytes, one of 8 and one of 6 make 30, so index 29 is the last byte of the
    // MAC.
    QByteArray bytes = hexBytes("000000f7 00000000 06070000 00002711 0000000000000000 00204a000000");
    bytes[29] = char(last);
    return {bytes, QHostAddress(QString::fromLatin1(sender)), AnswerSocket::Bridge};
}

// Keeps the order of the list, so comparing the result checks the order of the records as well as
// their presence.
QStringList macsOf(const QList<Device_t> &devices)
{
    QStringList macs;
    for (const Device_t &device : devices)
        macs.append(device.mac);
    return macs;
}

} // namespace

Q_DECLARE_METATYPE(Datagram)
Q_DECLARE_METATYPE(LeftOut)

namespace QTest {
// Lets a failed comparison print the three counts. Qt Test frees the returned text with delete[],
// which is why it is copied with qstrdup; the QByteArray it comes from is gone after the
// statement.
template<> char *toString(const LeftOut &leftOut)
{
    return qstrdup((QByteArray("records ") + QByteArray::number(leftOut.records) + ", bridge repeats "
                    + QByteArray::number(leftOut.bridgeRepeats) + ", bridges unprobed "
                    + QByteArray::number(leftOut.bridgesUnprobed))
                       .constData());
}
} // namespace QTest

// The tests play a scan by hand: take for each datagram, then selectBridges, then appendBridge for
// the bridges chosen.
class tst_ScanRecords : public QObject
{
    Q_OBJECT

private slots:
    void rules_data();
    void rules();
    void nextScanStartsFromNothing();
    void bridgesAppendedFromManyThreads();
};

void tst_ScanRecords::rules_data()
{
    QTest::addColumn<int>("maxRecords");
    QTest::addColumn<int>("maxProbes");
    QTest::addColumn<QList<Datagram>>("datagrams");
    // The MACs of the records once every bridge chosen has been appended, probed ones first.
    QTest::addColumn<QStringList>("records");
    QTest::addColumn<QStringList>("probed");
    // In order: devices beyond the record bound, further bridge answers from an address already
    // taken, and bridges beyond the probe bound.
    QTest::addColumn<LeftOut>("leftOut");

    const QByteArray binary = hexFixture(u"bl-2100.hex"_s); // MAC 02:00:00:00:00:07
    // Binary and text answers share one set of MACs, so the text answer for 02:00:00:00:00:07 is a
    // repeat of the binary one. The query text itself makes no record and is not counted.
    QTest::addRow("earliest answer per MAC, in order of arrival")
        << 8 << 8
        << QList<Datagram> {broadcast(text("AA", "1")), broadcast(binary), broadcast(text("AA", "2")),
                            broadcast(text("02:00:00:00:00:07", "3")), broadcast("Quarnix Dev?"_ba)}
        << QStringList {u"AA"_s, u"02:00:00:00:00:07"_s} << QStringList {} << LeftOut {};
    QTest::addRow("unicast: a sender's first datagram counts, whatever it holds")
        << 8 << 8
        << QList<Datagram> {unicast("Quarnix Dev?"_ba, "10.0.0.1"), unicast(text("AA", "10.0.0.1"), "10.0.0.1"),
                            unicast(QByteArray(), "10.0.0.2"), unicast(text("BB", "10.0.0.2"), "10.0.0.2"),
                            unicast(text("CC", "10.0.0.2"), "10.0.0.2")}
        << QStringList {u"BB"_s} << QStringList {} << LeftOut {};
    // AA and BB fill the two places. CC and the binary answer are new devices and give the count
    // of 2; the second AA is already known and adds nothing.
    QTest::addRow("record bound: further devices counted, repeats not")
        << 2 << 8
        << QList<Datagram> {broadcast(text("AA", "1")), broadcast(text("BB", "2")), broadcast(text("CC", "3")),
                            broadcast(text("AA", "4")), broadcast(binary)}
        << QStringList {u"AA"_s, u"BB"_s} << QStringList {} << LeftOut {2, 0, 0};
    // AA and the first bridge take both places, so the second bridge is counted as a record left
    // out and not as an unprobed bridge.
    QTest::addRow("bridges share the record bound")
        << 2 << 8 << QList<Datagram> {broadcast(text("AA", "1")), bridge(1, "10.0.0.31"), bridge(2, "10.0.0.32")}
        << QStringList {u"AA"_s, u"00:20:4A:00:00:01"_s} << QStringList {u"00:20:4A:00:00:01"_s} << LeftOut {1, 0, 0};
    // Of the five answers the first is kept and the second is its copy. MACs 2 and 3 from the same
    // address are the two repeats. The last brings a known MAC from another address and changes
    // neither records nor counts.
    QTest::addRow("one bridge per address; a copy is no repeat")
        << 8 << 8
        << QList<Datagram> {bridge(1, "10.0.0.31"), bridge(1, "10.0.0.31"), bridge(2, "10.0.0.31"),
                            bridge(3, "10.0.0.31"), bridge(1, "10.0.0.32")}
        << QStringList {u"00:20:4A:00:00:01"_s} << QStringList {u"00:20:4A:00:00:01"_s} << LeftOut {0, 2, 0};
    // The second pair is the harder case: the bridge answers first, and the instrument's later
    // answer still takes the MAC away from it.
    QTest::addRow("an instrument keeps a bridge's MAC, before or after it")
        << 8 << 8
        << QList<Datagram> {broadcast(text("00:20:4A:00:00:01", "1")), bridge(1, "10.0.0.31"), bridge(2, "10.0.0.32"),
                            broadcast(text("00:20:4A:00:00:02", "2"))}
        << QStringList {u"00:20:4A:00:00:01"_s, u"00:20:4A:00:00:02"_s} << QStringList {} << LeftOut {};
    // The order of arrival counts, not that of the MACs: 3 and 1 are probed. Bridge 2 misses the
    // probe but still gets its record.
    QTest::addRow("probe bound: the first bridges to answer are probed")
        << 8 << 2 << QList<Datagram> {bridge(3, "10.0.0.33"), bridge(1, "10.0.0.31"), bridge(2, "10.0.0.32")}
        << QStringList {u"00:20:4A:00:00:03"_s, u"00:20:4A:00:00:01"_s, u"00:20:4A:00:00:02"_s}
        << QStringList {u"00:20:4A:00:00:03"_s, u"00:20:4A:00:00:01"_s} << LeftOut {0, 0, 1};
    // One byte short of the 30 that a bridge answer needs; it is dropped without being counted.
    QTest::addRow("short bridge answer") << 8 << 8 << QList<Datagram> {{QByteArray(29, '\0'), {}, AnswerSocket::Bridge}}
                                         << QStringList {} << QStringList {} << LeftOut {};
}

void tst_ScanRecords::rules()
{
    QFETCH(int, maxRecords);
    QFETCH(int, maxProbes);
    QFETCH(QList<Datagram>, datagrams);

    ScanRecords records(maxRecords);
    for (const Datagram &datagram : std::as_const(datagrams))
        records.take(datagram.bytes, datagram.sender, datagram.socket);
    // Must follow the last take, since an instrument that answers late can still claim a bridge's
    // MAC.
    const BridgeSelection bridges = records.selectBridges(maxProbes);
    // Stands in for the probes: each chosen bridge is appended as a placeholder, probed ones
    // first, which fixes the order the "records" column expects.
    for (const QList<Device_t> *chosen : {&bridges.probed, &bridges.unprobed}) {
        for (const Device_t &bridge : *chosen)
            records.appendBridge(bridgePlaceholder(bridge.ip, bridge.mac));
    }
    QTEST(macsOf(records.records()), "records");
    QTEST(macsOf(bridges.probed), "probed");
    QTEST(records.leftOut(), "leftOut");
}

void tst_ScanRecords::nextScanStartsFromNothing()
{
    // With room for one record, AA takes the place and BB is counted as left out.
    ScanRecords records(1);
    const QHostAddress sender(u"10.0.0.1"_s);
    records.take(text("AA", "1"), sender, AnswerSocket::Unicast);
    records.take(text("BB", "2"), QHostAddress(u"10.0.0.2"_s), AnswerSocket::Unicast);
    QCOMPARE(records.leftOut(), (LeftOut {1, 0, 0}));

    // The same sender, and a device beyond the last scan's bound, are heard again.
    records.clear();
    QCOMPARE(records.leftOut(), LeftOut {});
    // Succeeds only if clear has forgotten both the sender, which was used up by AA, and the
    // record that filled the bound.
    records.take(text("BB", "2"), sender, AnswerSocket::Unicast);
    QCOMPARE(macsOf(records.records()), QStringList {u"BB"_s});
}

void tst_ScanRecords::bridgesAppendedFromManyThreads()
{
    // The probes append from their pool threads at once: every MAC once, none lost.
    ScanRecords records;
    std::vector<std::thread> probes;
    for (int t = 0; t < 8; ++t) {
        // `t` is captured by value because the loop changes it while the threads run; `records` is
        // shared on purpose.
        probes.emplace_back([&records, t] {
            for (int i = 0; i < 200; ++i) {
                // Every MAC comes from two threads.
                const int n = (t / 2) * 200 + i;
                // Threads 4 and 5 both start at 400, so with i = 7 each appends n = 407, written
                // as 0197 in hex.
                records.appendBridge(
                    bridgePlaceholder(u"10.0.0.1"_s, u"00:20:4a:00:%1"_s.arg(n, 4, 16, QLatin1Char('0'))));
            }
        });
    }
    // The records may only be read once every thread has ended.
    for (std::thread &probe : probes)
        probe.join();
    const QStringList macs = macsOf(records.records());
    // Eight threads make 1600 calls for 4 x 200 = 800 different MACs. The list size shows that
    // none is lost or doubled, and the set below that all of them differ.
    QCOMPARE(macs.size(), 800);
    QCOMPARE(QSet<QString>(macs.cbegin(), macs.cend()).size(), 800);
}

QTEST_GUILESS_MAIN(tst_ScanRecords)
#include "tst_scanrecords.moc"
