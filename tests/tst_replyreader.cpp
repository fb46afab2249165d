/*
 * Checks how a byte stream is cut into replies that end at a CR, with an LF directly behind it
 * taken along. The splitting rule is tested alone on fixed buffers through splitFirstLine; the
 * reading tests run over a real loopback connection. Those open a Connection, put a ReplyReader on
 * its client end and write from the far end, either at once or spaced out by a Trickle thread
 * while readLine waits. A Trickle only borrows the connection's descriptor, so it has to end
 * before the Connection does. Slots named with _data fill the table whose rows the slot of the
 * same name then runs through.
 */
#include "net/ReplyReader.h"

#include "support/TestSupport.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(ReplyStatus)

namespace {

// A connected pair on loopback. The far end is written through its own descriptor from a plain
// thread, so bytes can arrive while the reader blocks in its waits.
struct Connection {
    QTcpServer server;
    QTcpSocket client;
    // Declared after `server`, so it is destroyed first: the server is the Qt parent of its
    // accepted sockets and would otherwise delete this one a second time.
    std::unique_ptr<QTcpSocket> peer;
    int peerFd = -1;

    bool open()
    {
        // Port 0 lets the system pick a free port, so parallel test runs do not collide.
        if (!server.listen(QHostAddress(u"127.0.0.1"_s), 0))
            return false;
        client.connectToHost(server.serverAddress(), server.serverPort());
        // No event loop is running here, so both ends are driven by blocking waits. The client can
        // connect before the server accepts, because the system queues the connection for the
        // listening socket.
        if (!client.waitForConnected(eventWaitMs) || !server.waitForNewConnection(eventWaitMs))
            return false;
        peer.reset(server.nextPendingConnection());
        // The duplicate refers to the same socket but is closed separately. Other threads write
        // through it and so never touch the QTcpSocket, which belongs to the thread that made it.
        peerFd = peer ? ::dup(int(peer->socketDescriptor())) : -1;
        return peerFd >= 0;
    }
    ~Connection()
    {
        if (peerFd >= 0)
            ::close(peerFd);
    }
    void send(const QByteArray &bytes) const
    {
        // A short write counts as a failure too. QVERIFY returns only from this helper: the test
        // is marked as failed, but its body runs on.
        QVERIFY(::send(peerFd, bytes.constData(), bytes.size(), 0) == bytes.size());
    }
    // Shuts down the socket itself, not one descriptor. A close of `peerFd` would not reach the
    // client, since `peer` still holds the socket open.
    void closeFarEnd() const { ::shutdown(peerFd, SHUT_RDWR); }
};

// Writes `parts` with a pause before each, while the reader waits.
class Trickle
{
public:
    // The thread starts inside the initializer list and works on its own copy of the parts. With
    // `repeat` the list must not be empty, or the loop would spin without a pause.
    Trickle(int fd, QList<QByteArray> parts, int pauseMs, bool repeat = false)
        : m_thread([this, fd, parts = std::move(parts), pauseMs, repeat] {
              do {
                  for (const QByteArray &part : parts) {
                      // The pause is slept in slices of 5 ms, so the destructor waits for about
                      // one slice and not for the whole pause.
                      for (int slept = 0; slept < pauseMs && !m_stop; slept += 5)
                          std::this_thread::sleep_for(std::chrono::milliseconds(5));
                      // MSG_NOSIGNAL turns a write to a closed connection into an error return;
                      // without it SIGPIPE would end the test process.
                      if (m_stop || ::send(fd, part.constData(), part.size(), MSG_NOSIGNAL) != part.size())
                          return;
                  }
              } while (repeat && !m_stop);
          })
    {
    }
    ~Trickle()
    {
        // The flag has to be set before the join, or a repeating thread would never end. Parts not
        // yet sent by then are dropped.
        m_stop = true;
        m_thread.join();
    }

private:
    // Must stay above `m_thread`: members are initialized in order of declaration, and the thread
    // reads this flag as soon as it starts.
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
};

ReplyLimits limits(int waitMs, int maxWaits, bool stopOnQuiet, int totalMs, qsizetype maxLineBytes = 64 * 1024)
{
    return {waitMs, maxWaits, stopOnQuiet, totalMs, maxLineBytes};
}

} // namespace

class tst_ReplyReader : public QObject
{
    Q_OBJECT

private slots:
    void split_data();
    void split();
    void twoRepliesInOneSegment();
    void lineFeedArrivingLater();
    void endOfRead_data();
    void endOfRead();
    void tricklingPeerIsBoundedByTotalTime();
    void discardPendingForgetsOldReplies();
    void lineFeedOfAnEarlierReplyAfterDiscard();
};

void tst_ReplyReader::split_data()
{
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<int>("maxLineBytes");
    QTest::addColumn<bool>("hasLine");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("rest");
    QTest::addColumn<bool>("tooLong");

    QTest::addRow("CR LF, then more") << "1.0\r\nfw1.0"_ba << 100 << true << "1.0\r\n"_ba
                                      << "fw1.0"_ba << false;
    QTest::addRow("bare CR") << "KT-77\rMRG"_ba << 100 << true << "KT-77\r"_ba
                             << "MRG"_ba << false;
    QTest::addRow("LF before CR stays in the line") << "a\nb\r\n"_ba << 100 << true << "a\nb\r\n"_ba
                                                    << ""_ba << false;
    QTest::addRow("lone CR") << "\r"_ba << 100 << true << "\r"_ba
                             << ""_ba << false;
    QTest::addRow("no CR yet") << "abc"_ba << 100 << false << ""_ba
                               << "abc"_ba << false;
    QTest::addRow("empty") << ""_ba << 100 << false << ""_ba
                           << ""_ba << false;
    // The CR is byte 10 of 10 and still counts. The LF behind it may exceed the limit, so the line
    // comes out 11 bytes long.
    QTest::addRow("CR as the last allowed byte") << "123456789\r\n"_ba << 10 << true << "123456789\r\n"_ba
                                                 << ""_ba << false;
    // Here the CR is byte 11. The line is refused and the buffer stays whole in `rest`.
    QTest::addRow("CR one byte too late") << "1234567890\r\n"_ba << 10 << false << ""_ba
                                          << "1234567890\r\n"_ba << true;
    // Ten bytes without a CR are already too long, since a CR could at best follow as byte 11.
    // "abc" with a limit of 100 is merely unfinished.
    QTest::addRow("full buffer without a CR") << "1234567890"_ba << 10 << false << ""_ba
                                              << "1234567890"_ba << true;
    // The _ba literal takes its length from the compiler, so the NUL does not cut the test data
    // short.
    QTest::addRow("NUL bytes are data") << "a\0b\r"_ba << 100 << true << "a\0b\r"_ba
                                        << ""_ba << false;
}

void tst_ReplyReader::split()
{
    QFETCH(QByteArray, buffer);
    QFETCH(int, maxLineBytes);
    QFETCH(bool, hasLine);
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, rest);
    QFETCH(bool, tooLong);

    const LineSplit split = splitFirstLine(buffer, maxLineBytes);
    QCOMPARE(split.line.has_value(), hasLine);
    if (hasLine)
        QCOMPARE(*split.line, line);
    QCOMPARE(split.rest, rest);
    QCOMPARE(split.tooLong, tooLong);
}

void tst_ReplyReader::twoRepliesInOneSegment()
{
    Connection connection;
    QVERIFY(connection.open());
    // Both replies leave in one write and nothing follows, so the second readLine depends on the
    // first one keeping what came after its own line.
    connection.send("#MVER:KAPO-TANDEM:x:1.0\r\nKT-77\r\n"_ba);

    ReplyReader reader(connection.client);
    const ReplyLine version = reader.readLine(limits(2000, 5, true, 4000));
    QCOMPARE(version.status, ReplyStatus::Complete);
    QCOMPARE(version.line, "#MVER:KAPO-TANDEM:x:1.0\r\n"_ba);
    const ReplyLine serial = reader.readLine(limits(2000, 5, true, 4000));
    QCOMPARE(serial.status, ReplyStatus::Complete);
    QCOMPARE(serial.line, "KT-77\r\n"_ba);
}

void tst_ReplyReader::lineFeedArrivingLater()
{
    Connection connection;
    QVERIFY(connection.open());
    ReplyReader reader(connection.client);

    connection.send("#AK\r"_ba);
    const ReplyLine first = reader.readLine(limits(2000, 5, true, 4000));
    // The line is complete at its CR; the reader does not hold it back to see whether an LF
    // follows.
    QCOMPARE(first.line, "#AK\r"_ba);

    // The LF of the first line must not read as an empty second line.
    connection.send("\nNEXT\r\n"_ba);
    const ReplyLine second = reader.readLine(limits(2000, 5, true, 4000));
    QCOMPARE(second.status, ReplyStatus::Complete);
    QCOMPARE(second.line, "NEXT\r\n"_ba);
}

void tst_ReplyReader::endOfRead_data()
{
    QTest::addColumn<QList<QByteArray>>("parts");
    QTest::addColumn<bool>("closeAfter");
    QTest::addColumn<int>("maxWaits");
    QTest::addColumn<bool>("stopOnQuiet");
    QTest::addColumn<int>("maxLineBytes");
    QTest::addColumn<ReplyStatus>("status");
    QTest::addColumn<QByteArray>("line");

    using Parts = QList<QByteArray>;
    QTest::addRow("trickled line") << Parts {"ab"_ba, "c"_ba, "\r\n"_ba} << false << 10 << true << 1000
                                   << ReplyStatus::Complete << "abc\r\n"_ba;
    QTest::addRow("silent peer, first quiet wait ends it")
        << Parts {} << false << 10 << true << 1000 << ReplyStatus::TimedOut << ""_ba;
    // Waits of 150 ms, three at most, come to 450 ms. That is well below the 5000 ms total, so the
    // number of waits ends this read, and the two bytes are still handed over.
    QTest::addRow("partial reply kept on time-out")
        << Parts {"OK"_ba} << false << 3 << false << 1000 << ReplyStatus::TimedOut << "OK"_ba;
    QTest::addRow("peer closes mid-line")
        << Parts {"part"_ba} << true << 10 << false << 1000 << ReplyStatus::Closed << "part"_ba;
    // 3000 bytes against a limit of 1000: the read ends as too long and returns none of them.
    QTest::addRow("stream without a CR") << Parts {QByteArray(3000, 'x')} << false << 10 << true << 1000
                                         << ReplyStatus::TooLong << ""_ba;
}

void tst_ReplyReader::endOfRead()
{
    QFETCH(QList<QByteArray>, parts);
    QFETCH(bool, closeAfter);
    QFETCH(int, maxWaits);
    QFETCH(bool, stopOnQuiet);
    QFETCH(int, maxLineBytes);
    QFETCH(ReplyStatus, status);
    QFETCH(QByteArray, line);

    Connection connection;
    QVERIFY(connection.open());
    ReplyReader reader(connection.client);
    ReplyLine reply;
    {
        // The inner scope ends the writer thread before the final checks, and also when the
        // comparison inside it fails and returns early.
        Trickle trickle(connection.peerFd, parts, 20);
        if (closeAfter) {
            // The reader sees the partial line first, then the close.
            reply = reader.readLine(limits(2000, 1, false, 4000, maxLineBytes));
            QCOMPARE(reply.line, line);
            // Closing only after "part" has been read keeps the order fixed; an earlier shutdown
            // could make the writer's send fail.
            connection.closeFarEnd();
        }
        reply = reader.readLine(limits(150, maxWaits, stopOnQuiet, 5000, maxLineBytes));
    }
    QCOMPARE(reply.status, status);
    // After a close only the status is compared here, because the partial line was already checked
    // on the first read.
    if (!closeAfter)
        QCOMPARE(reply.line, line);
}

void tst_ReplyReader::tricklingPeerIsBoundedByTotalTime()
{
    Connection connection;
    QVERIFY(connection.open());
    ReplyReader reader(connection.client);
    // One byte every 20 ms, never a CR: each wait brings data, so only the total bound ends it.
    Trickle trickle(connection.peerFd, {"z"_ba}, 20, true);
    // The gaps of 20 ms stay far below the 1000 ms wait, and a million waits cannot run out in 300
    // ms. About 15 bytes arrive by then, and they must be returned despite the time-out.
    const ReplyLine reply = reader.readLine(limits(1000, 1000000, true, 300));
    QCOMPARE(reply.status, ReplyStatus::TimedOut);
    QVERIFY(!reply.line.isEmpty());
}

void tst_ReplyReader::discardPendingForgetsOldReplies()
{
    Connection connection;
    QVERIFY(connection.open());
    ReplyReader reader(connection.client);
    connection.send("old1\r\nold2\r\nold3"_ba);
    QCOMPARE(reader.readLine(limits(2000, 5, true, 4000)).line, "old1\r\n"_ba);
    // Makes sure there is something to discard, or the test would prove nothing. Without the
    // discard the next line would be "old2", and the one after it "old3new".
    QVERIFY(!reader.pending().isEmpty());

    reader.discardPending();
    QVERIFY(reader.pending().isEmpty());
    connection.send("new\r\n"_ba);
    QCOMPARE(reader.readLine(limits(2000, 5, true, 4000)).line, "new\r\n"_ba);
}

// The LF of a reply that ended at its CR may come after the next command has gone out: it is
// not the start of the next reply.
void tst_ReplyReader::lineFeedOfAnEarlierReplyAfterDiscard()
{
    Connection connection;
    QVERIFY(connection.open());
    ReplyReader reader(connection.client);
    // This reader has not returned any line, so the LF must be dropped without the reader having
    // seen the CR it belongs to.
    reader.discardPending();
    connection.send("\n#MST:00000001\r\n"_ba);
    const ReplyLine reply = reader.readLine(limits(2000, 5, true, 4000));
    QCOMPARE(reply.status, ReplyStatus::Complete);
    QCOMPARE(reply.line, "#MST:00000001\r\n"_ba);
}

QTEST_GUILESS_MAIN(tst_ReplyReader)
#include "tst_replyreader.moc"
