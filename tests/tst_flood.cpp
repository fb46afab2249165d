// The simulator's answer floods: one query, many answers with distinct MACs from the device's
// own address; and how a lab file asks for them.

#include "simulator/SimulatorThread.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QSet>
#include <QUdpSocket>
#include <QtTest>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QHostAddress loopback(int host)
{
    const int pid = int(::getpid());
    return QHostAddress(QStringLiteral("127.%1.%2.%3").arg(20 + pid % 200).arg((pid / 200) % 250).arg(host));
}

} // namespace

class tst_Flood : public QObject
{
    Q_OBJECT

private slots:
    void floodReachesTheAsker_data();
    void floodReachesTheAsker();
    void floodInLabFile_data();
    void floodInLabFile();
};

void tst_Flood::floodReachesTheAsker_data()
{
    QTest::addColumn<bool>("bridge");
    QTest::addColumn<int>("answers");
    QTest::addColumn<int>("perSecond");
    QTest::addRow("instrument, unpaced") << false << 3000 << 0;
    // 400 answers have 399 gaps, and 1000 * 399 / 4000 is 99 ms in integer division. The test
    // takes off 5 ms for timing slack, so the answers must take at least 94 ms.
    QTest::addRow("instrument, paced") << false << 400 << 4000;
    QTest::addRow("bridge") << true << 1000 << 0;
}

// Sends a single query and counts both the answers and the different MACs in them. The two counts
// must each equal `answers`: a lost datagram lowers the first, a repeated MAC only the second.
void tst_Flood::floodReachesTheAsker()
{
    QFETCH(bool, bridge);
    QFETCH(int, answers);
    QFETCH(int, perSecond);
    sim::SimulatorConfig config;
    // Port 0 lets the system pick free ports, so the real numbers are known only after start() and
    // are read from simulator.ports().
    config.ports = {0, 0, 0};
    config.listenWildcard = false;
    const QHostAddress host = loopback(bridge ? 71 : 70);
    if (bridge) {
        sim::BridgeConfig flooder;
        flooder.ip = host;
        flooder.mac = u"06:51:00:00:00:00"_s;
        flooder.peer = sim::BridgePeer::Silent;
        flooder.flood = {answers, perSecond};
        config.bridges.append(flooder);
    } else {
        sim::InstrumentConfig flooder;
        flooder.ip = host;
        flooder.mac = u"02:51:00:00:00:00"_s;
        flooder.flood = {answers, perSecond};
        config.instruments.append(flooder);
    }
    sim::SimulatorThread simulator(config);
    QString error;
    QVERIFY2(simulator.start(&error), qPrintable(error));

    QUdpSocket asker;
    QVERIFY(asker.bind(QHostAddress(u"127.0.0.1"_s), 0));
    // Set before the question goes out, because UDP drops what the receive buffer cannot hold and
    // an unpaced flood may outrun the loop below. It comes after bind() since Qt needs an open
    // socket to apply the option.
    asker.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 8 * 1024 * 1024);
    const QByteArray question = bridge ? QByteArray::fromHex("000100f6") : "Quarnix Dev?"_ba;
    const quint16 port = bridge ? simulator.ports().bridge : simulator.ports().discovery;
    QElapsedTimer clock;
    clock.start();
    asker.writeDatagram(question, host, port);

    // The MAC starts at byte 24 of a bridge's answer and at byte 14 of an instrument's.
    const int macOffset = bridge ? 24 : 14;
    QSet<QByteArray> macs;
    int received = 0;
    while (received < answers && clock.elapsed() < eventWaitMs) {
        // Each wait gets only the time that is left, so the whole flood shares one deadline.
        // Running out of time just ends the loop, and the comparison of the counts then fails.
        if (!asker.hasPendingDatagrams() && !asker.waitForReadyRead(int(eventWaitMs - clock.elapsed())))
            break;
        // One wake-up can stand for many datagrams, so the queue is emptied before waiting again.
        while (asker.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = asker.receiveDatagram();
            QCOMPARE(datagram.senderAddress(), host);
            const QByteArray mac = datagram.data().mid(macOffset, 6);
            // Only the first two bytes are held to the configured MAC; the other four may differ
            // from answer to answer.
            QCOMPARE(mac.left(2), bridge ? "\x06\x51"_ba : "\x02\x51"_ba);
            macs.insert(mac);
            ++received;
        }
    }
    QCOMPARE(received, answers);
    QCOMPARE(macs.size(), answers);
    // A pace of 4,000 a second takes a tenth of a second for 400.
    if (perSecond > 0)
        QVERIFY2(clock.elapsed() >= 1000 * (answers - 1) / perSecond - 5, qPrintable(QString::number(clock.elapsed())));
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(simulator.logLines().cbegin(), simulator.logLines().cend(),
                                         [](const QString &line) { return line.contains(u"flood from"_s); }),
                             eventWaitMs);
}

void tst_Flood::floodInLabFile_data()
{
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<QString>("problem"); // empty: accepted
    QTest::addRow("instrument")
        << R"("instruments": [{"ip": "10.0.0.5", "flood": {"answers": 100000, "perSecond": 50000}}])"_ba << QString();
    // Without "perSecond" the flood is still accepted.
    QTest::addRow("bridge") << R"("bridges": [{"ip": "10.0.0.9", "peer": "silent", "flood": {"answers": 1000}}])"_ba
                            << QString();
    QTest::addRow("negative") << R"("instruments": [{"ip": "10.0.0.5", "flood": {"answers": -1}}])"_ba
                              << u"\"answers\" must be a whole number"_s;
    QTest::addRow("text count") << R"("instruments": [{"ip": "10.0.0.5", "flood": {"answers": "many"}}])"_ba
                                << u"\"answers\" must be a whole number"_s;
    // A misspelt key is refused rather than passed over, which would leave a lab file without the
    // flood it asks for.
    QTest::addRow("unknown key") << R"("instruments": [{"ip": "10.0.0.5", "flood": {"answer": 5}}])"_ba
                                 << u"must be an object with"_s;
    QTest::addRow("not an object") << R"("instruments": [{"ip": "10.0.0.5", "flood": 5}])"_ba << u"must be an object"_s;
    // The flood itself is well formed here; it is the text form beside it that gets the file
    // refused.
    QTest::addRow("text form") << R"("instruments": [{"ip": "10.0.0.5", "form": "text", "flood": {"answers": 5}}])"_ba
                               << u"a flood needs the binary form"_s;
}

void tst_Flood::floodInLabFile()
{
    QFETCH(QByteArray, device);
    QFETCH(QString, problem);
    QString error;
    // Each row holds only one member of the top-level object, so the braces are added here.
    const auto config = sim::configFromJson("{" + device + "}", &error);
    if (!problem.isEmpty()) {
        QVERIFY(!config);
        QVERIFY2(error.contains(problem), qPrintable(error));
        return;
    }
    QVERIFY2(config, qPrintable(error));
    // An accepted row fills just one of the two lists, so an empty instrument list means that the
    // device is the first bridge.
    const sim::Flood flood
        = config->instruments.isEmpty() ? config->bridges.first().flood : config->instruments.first().flood;
    QVERIFY(flood.active());
    // The lab descriptor tells the tests what floods.
    const QJsonObject described = config->instruments.isEmpty() ? sim::toJson(config->bridges.first(), *config)
                                                                : sim::toJson(config->instruments.first(), *config);
    // A missing "flood" or "answers" would read as 0 here, which differs from the count in each
    // accepted row.
    QCOMPARE(described.value(u"flood"_s).toObject().value(u"answers"_s).toInt(), flood.answers);
}

QTEST_GUILESS_MAIN(tst_Flood)
#include "tst_flood.moc"
