/*
 * Tests how SendFirmware frames firmware data and how it carries out a whole programming run. The
 * framing tests hand writeBlock a socket whose far end only collects bytes and compare them with
 * hand-written frames. The run tests call programFirmware against a simulated bridge and then look
 * at the emitted messages, the return value and the simulated flash. Runs that are to reach the
 * flash protocol need bootDsp first, because programFirmware expects a DSP that is already in its
 * boot program. Failure cases also check how far the run got, so an error reported too late fails
 * the test as well.
 */
#include "firmware/serialbridge/SendFirmware.h"
#include "firmware/serialbridge/dspProgMode.h"
#include "support/SerialBridgeRig.h"
#include "support/TestSupport.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

// Lets the enum travel through a QVariant as a test data column, which eraseReply needs. The macro
// specialises a Qt template, so it has to stand at global scope and not in the anonymous namespace
// below.
Q_DECLARE_METATYPE(sim::EraseReply)

namespace {

// A connection whose far end only records: for the packets of writeBlock, which reads nothing.
// Both ends live in this thread; the kernel holds the bytes until they are read.
struct Recorder {
    // Holds one loopback connection; open() must succeed before received() is called, and
    // received() ends the connection, so a Recorder serves one write sequence.
    QTcpServer server;
    QTcpSocket connection;
    // Owned by the server, as its child object; null until open() has accepted the connection.
    QTcpSocket *peer = nullptr;

    bool open()
    {
        // Port 0 lets the system pick a free port, which is why the connect below asks the server
        // for its address and port.
        if (!server.listen(processLoopback(7), 0))
            return false;
        connection.connectToHost(server.serverAddress(), server.serverPort());
        // Connecting and accepting can run one after the other in a single thread, since the
        // kernel completes the handshake for a listening socket before the server accepts it.
        if (!connection.waitForConnected(eventWaitMs) || !server.waitForNewConnection(eventWaitMs))
            return false;
        peer = server.nextPendingConnection();
        return peer != nullptr;
    }

    // Everything the sender wrote: its end of the connection closes after the last byte, and the
    // peer reads up to the close.
    QByteArray received()
    {
        connection.disconnectFromHost();
        // disconnectFromHost may already have finished when nothing was left to send; waiting on
        // an unconnected socket would only fail with a warning.
        if (connection.state() != QAbstractSocket::UnconnectedState)
            connection.waitForDisconnected(eventWaitMs);
        QByteArray bytes = peer->readAll();
        // The wait returns false at the close or after the timeout, and the last readAll below
        // picks up what arrived together with the close.
        while (peer->state() == QAbstractSocket::ConnectedState && peer->waitForReadyRead(eventWaitMs))
            bytes += peer->readAll();
        return bytes + peer->readAll();
    }
};

// The frames a segment must give: its address packet (literal hex), then the data in packets of
// the given lengths, then the program packet.
QByteArray segmentFrames(const char *addressPacket, const QByteArray &data, qsizetype &at, const QList<int> &lengths)
{
    // `at` is the read position in `data` and is moved past the bytes used, so consecutive calls
    // for the same block continue where the last one stopped. A caller that starts a new block
    // must set it back to 0.
    QByteArray frames = hexBytes(addressPacket);
    for (const int length : lengths) {
        // A data packet is 0c 0e, the command 0c, one length byte, the payload and a closing 0e.
        // For 32 bytes it starts 0c 0e 0c 20. The length has to fit in that single byte.
        frames += hexBytes("0c0e0c") + char(length) + data.mid(at, length) + hexBytes("0e");
        at += length;
    }
    // The program packet carries no payload, so its length byte is 00 and the closing 0e follows
    // directly.
    return frames + hexBytes("0c0e0b000e");
}

QList<int> sixteenOf32()
{
    // The parentheses matter: this is sixteen entries of 32, a full segment of 512 bytes, whereas
    // braces would make a list of the two numbers 16 and 32.
    return QList<int>(16, 32);
}

QStringList messages(const QSignalSpy &spy)
{
    QStringList list;
    // Each spy entry is the argument list of one emission; only the first argument is taken, so
    // the signal must have at least one.
    for (const QList<QVariant> &arguments : spy)
        list.append(arguments.at(0).toString());
    return list;
}

// A bridge whose communication DSP runs its boot program, ready for the flash protocol.
bool bootDsp(BridgeRig &rig)
{
    // The rig has to run first, since its address and ports are used below.
    if (!rig.start())
        return false;
    dspProgMode progMode;
    progMode.setTimings(fastTimings());
    progMode.setPorts(rig.ports().pinControl, rig.ports().command);
    progMode.setBootImage(standInBootProgram());
    // The pins must select the boot mode before the boot program can be loaded; if setState fails,
    // the load is not attempted.
    return progMode.setState(1, rig.ip()) && progMode.loadBootloader();
}

sim::SerialBridgeConfig atBootRate()
{
    sim::SerialBridgeConfig serial;
    // The tests here skip the stage that switches the channel to 38400 baud, so the simulated
    // bridge has to start at that rate.
    serial.baudRate = 38400;
    return serial;
}

} // namespace

// Qt Test runs the private slots as tests, and calls each slot ending in _data first to fill the
// table that its namesake runs through row by row.
class tst_SendFirmware : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void packets_data();
    void packets();
    void segments_data();
    void segments();
    void segmentStartRange_data();
    void segmentStartRange();
    void progressCadence_data();
    void progressCadence();
    void eraseReply_data();
    void eraseReply();
    void refusedBeforeTheConnection_data();
    void refusedBeforeTheConnection();
    void connectionFails();
    void connectionLostWhileWriting();

private:
    QString hexFile(const QString &name, const QMap<std::uint32_t, QByteArray> &memory)
    {
        const QString path = m_dir.filePath(name);
        // An empty path tells the caller that the file could not be written.
        return writeHexFile(path, memory) ? path : QString();
    }

    // Shared by the tests that need a file; the directory and its contents go when the test object
    // is destroyed.
    QTemporaryDir m_dir;
};

void tst_SendFirmware::packets_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<QByteArray>("expected");

    // The address goes out as four bytes, highest first: 0x3E8000 becomes 00 3e 80 00 behind the
    // length byte 04.
    QTest::addRow("address 0x3E8000") << flashAddressPacket(0x3E8000) << hexBytes("0c0e0a04003e80000e");
    QTest::addRow("address 0x3F8F00") << flashAddressPacket(0x3F8F00) << hexBytes("0c0e0a04003f8f000e");
    QTest::addRow("erase") << flashPacket(0x0E, hexBytes("0b")) << hexBytes("0c0e0e010b0e");
    QTest::addRow("program") << flashPacket(0x0B, {}) << hexBytes("0c0e0b000e");
    // Payload bytes that look like frame marks are sent as they are.
    QTest::addRow("data, not escaped") << flashPacket(0x0C, hexBytes("0c0e0e")) << hexBytes("0c0e0c030c0e0e0e");
}

void tst_SendFirmware::packets()
{
    QFETCH(QByteArray, packet);
    QTEST(packet, "expected");
}

void tst_SendFirmware::segments_data()
{
    QTest::addColumn<std::uint32_t>("start");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("expected");

    qsizetype at = 0;
    const QByteArray block600 = patternBytes(600, 1);
    // Addresses count 16-bit words while the data is counted in bytes, so a full segment of 512
    // bytes moves the address by 0x100. The 600 bytes split into 512 at 0x3E8000 and 88 at
    // 0x3E8100, the latter as 32 + 32 + 24.
    QByteArray frames = segmentFrames("0c0e0a04003e80000e", block600, at, sixteenOf32());
    frames += segmentFrames("0c0e0a04003e81000e", block600, at, {32, 32, 24});
    QTest::addRow("600 bytes at 0x3E8000") << std::uint32_t(0x3E8000) << block600 << frames;

    // The second segment starts at the last allowed address and is written whole.
    at = 0;
    const QByteArray block1024 = patternBytes(1024, 2);
    frames = segmentFrames("0c0e0a04003f8e000e", block1024, at, sixteenOf32());
    frames += segmentFrames("0c0e0a04003f8f000e", block1024, at, sixteenOf32());
    QTest::addRow("1024 bytes at 0x3F8E00") << std::uint32_t(0x3F8E00) << block1024 << frames;

    at = 0;
    const QByteArray block33 = patternBytes(33, 3);
    QTest::addRow("33 bytes") << std::uint32_t(0x3E9000) << block33
                              << segmentFrames("0c0e0a04003e90000e", block33, at, {32, 1});
    // An empty block counts as written, yet not even an address packet is sent for it.
    QTest::addRow("empty block") << std::uint32_t(0x3E8000) << QByteArray() << QByteArray();
}

void tst_SendFirmware::segments()
{
    QFETCH(std::uint32_t, start);
    QFETCH(QByteArray, data);
    Recorder recorder;
    QVERIFY(recorder.open());

    SendFirmware sender;
    sender.setTimings(fastTimings());
    QSignalSpy errors(&sender, &SendFirmware::signalErrorDetected);
    QVERIFY(sender.writeBlock(start, data, recorder.connection));
    QCOMPARE(messages(errors), QStringList());
    // Must come after writeBlock, since received() closes the connection to find the end of the
    // data.
    QTEST(recorder.received(), "expected");
}

void tst_SendFirmware::segmentStartRange_data()
{
    QTest::addColumn<std::uint32_t>("start");
    QTest::addColumn<bool>("written");

    QTest::addRow("first allowed") << std::uint32_t(0x3E8000) << true;
    // The limit applies to the start of a segment, not to its end: the 64 bytes written here run
    // on beyond 0x3F8F00.
    QTest::addRow("last allowed") << std::uint32_t(0x3F8F00) << true;
    QTest::addRow("one below") << std::uint32_t(0x3E7FFF) << false;
    QTest::addRow("one above") << std::uint32_t(0x3F8F01) << false;
    QTest::addRow("zero") << std::uint32_t(0) << false;
}

void tst_SendFirmware::segmentStartRange()
{
    QFETCH(std::uint32_t, start);
    QFETCH(bool, written);
    Recorder recorder;
    QVERIFY(recorder.open());

    SendFirmware sender;
    sender.setTimings(fastTimings());
    QSignalSpy errors(&sender, &SendFirmware::signalErrorDetected);
    QCOMPARE(sender.writeBlock(start, patternBytes(64, 4), recorder.connection), written);
    QCOMPARE(messages(errors),
             written ? QStringList() : QStringList({u"ERROR: address are outside the programmable address range"_s}));
    // A refused start must leave the line untouched, with no address packet sent ahead of the
    // error.
    QCOMPARE(recorder.received().isEmpty(), !written);
}

void tst_SendFirmware::progressCadence_data()
{
    QTest::addColumn<int>("packets");
    QTest::addColumn<int>("steps");

    // A step is due when a packet follows 51 others, so n packets give (n - 1) / 51 steps, rounded
    // down: 51 gives 0, 52 gives 1, 102 gives 1 and 103 gives 2.
    QTest::addRow("51 packets") << 51 << 0;
    QTest::addRow("52 packets") << 52 << 1;
    QTest::addRow("102 packets") << 102 << 1;
    QTest::addRow("103 packets") << 103 << 2;
}

void tst_SendFirmware::progressCadence()
{
    QFETCH(int, packets);
    Recorder recorder;
    QVERIFY(recorder.open());

    SendFirmware sender;
    sender.setTimings(fastTimings());
    QSignalSpy progress(&sender, &SendFirmware::signalIncreaseProgressBar);
    // With 32 bytes a packet and 16 packets a segment, the rows span several segments, so the
    // count has to carry on across segment borders. 103 packets are 3296 bytes, or six full
    // segments and one of 224 bytes.
    QVERIFY(sender.writeBlock(0x3E8000, patternBytes(packets * 32, 5), recorder.connection));
    QTEST(int(progress.count()), "steps");
}

void tst_SendFirmware::eraseReply_data()
{
    QTest::addColumn<sim::EraseReply>("reply");
    QTest::addColumn<int>("eraseMs");
    QTest::addColumn<bool>("erased");

    QTest::addRow("ACK after the first wait") << sim::EraseReply::Ack << 300 << true;
    // Within the first wait: the answer, not an empty reply.
    QTest::addRow("ACK at once") << sim::EraseReply::Ack << 0 << true;
    QTest::addRow("NAK") << sim::EraseReply::Nak << 0 << false;
    // The ACK alone is not enough: more bytes arriving shortly after it turn the erase into a
    // failure.
    QTest::addRow("ACK, then CMD? within the quiet period") << sim::EraseReply::AckThenCmd << 0 << false;
    QTest::addRow("no answer") << sim::EraseReply::Silent << 0 << false;
    QTest::addRow("connection dropped") << sim::EraseReply::Drop << 0 << false;
}

void tst_SendFirmware::eraseReply()
{
    QFETCH(sim::EraseReply, reply);
    QFETCH(int, eraseMs);
    QFETCH(bool, erased);
    sim::SerialBridgeConfig serial = atBootRate();
    serial.dsp.eraseReply = reply;
    serial.dsp.eraseMs = eraseMs;
    BridgeRig rig(serial);
    QVERIFY(bootDsp(rig));
    // 700 bytes make two segments, 512 and 188 bytes, which is the count awaited below.
    const QByteArray firmware = patternBytes(700, 6);
    const QString file = hexFile(u"erase.hex"_s, {{0x3E8000, firmware}});

    SendFirmware sender;
    sender.setTimings(fastTimings());
    sender.setPort(rig.ports().command);
    QSignalSpy lines(&sender, &SendFirmware::signalPrintMessage);
    QSignalSpy errors(&sender, &SendFirmware::signalErrorDetected);
    QCOMPARE(sender.programFirmware(file, rig.ip()), erased);

    if (erased) {
        QCOMPARE(messages(lines),
                 QStringList({u"Send Erase Packet..."_s, u"Erase Timeout 20s"_s, u"Memory erased!"_s,
                              u"Write memory..."_s, u"Writing completed!"_s}));
        QCOMPARE(messages(errors), QStringList());
        // programFirmware can return while its last bytes are still on their way to the simulated
        // DSP, so the snapshot is polled until both segments are in before the flash is compared.
        QTRY_COMPARE_WITH_TIMEOUT(rig.snapshot().dsps[0].segments, 2, eventWaitMs);
        const sim::DspSnapshot dsp = rig.snapshot().dsps[0];
        QCOMPARE(dsp.flash, (QMap<std::uint32_t, QByteArray>({{0x3E8000, firmware}})));
        QCOMPARE(dsp.protocolErrors, QStringList());
    } else {
        QCOMPARE(messages(lines), QStringList({u"Send Erase Packet..."_s, u"Erase Timeout 20s"_s}));
        QCOMPARE(messages(errors), QStringList({u"ERROR: Flash Erase failed!"_s}));
        // After a failed erase nothing may be written.
        QCOMPARE(rig.snapshot().dsps[0].segments, 0);
    }
}

void tst_SendFirmware::refusedBeforeTheConnection_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");

    // The bytes before the checksum add up to 0x3BC, so the right checksum would be 44; the record
    // ends in 45.
    QTest::addRow("checksum failure") << QByteArray(":04800000DEADBEEF45\r\n:00000001FF\r\n")
                                      << u"ERROR: Parsing Failed!"_s;
    QTest::addRow("only an end-of-file record")
        << QByteArray(":00000001FF\r\n") << u"ERROR: Firmware file holds no data!"_s;
    // A block the writer cannot write: the flash is not erased for the blocks that it could.
    QTest::addRow("block below the range after a good one")
        << hexFileText({{0x3E8000, patternBytes(640, 8)}}) + hexFileText({{0x3E0000, patternBytes(64, 7)}})
        << u"ERROR: address are outside the programmable address range (a segment at word address 0x3E0000), "
           "the flash was not erased!"_s;
    // The first block's 64 bytes fill 32 words, 0x3E8000 to 0x3E801F, so the second one starts in
    // the middle of it.
    QTest::addRow("overlapping records")
        << hexFileText({{0x3E8000, patternBytes(64, 8)}}) + hexFileText({{0x3E8010, patternBytes(64, 7)}})
        << u"ERROR: records of the firmware file overlap at word address 0x3E8010, the flash was not erased!"_s;
}

void tst_SendFirmware::refusedBeforeTheConnection()
{
    QFETCH(QByteArray, text);
    BridgeRig rig(atBootRate());
    // No boot program is loaded here, because the sender has to give up before it contacts the DSP
    // at all.
    QVERIFY(rig.start());
    QFile file(m_dir.filePath(u"bad.hex"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
    // Closing flushes the text to disk before the sender opens the file by name.
    file.close();

    SendFirmware sender;
    sender.setTimings(fastTimings());
    sender.setPort(rig.ports().command);
    QSignalSpy errors(&sender, &SendFirmware::signalErrorDetected);
    QVERIFY(!sender.programFirmware(file.fileName(), rig.ip()));
    QFETCH(QString, error);
    QCOMPARE(messages(errors), QStringList({error}));
    // Shows that the whole file is checked first: not even a connection was opened, so no erase
    // can have been sent.
    QCOMPARE(rig.commandConnections(), 0);
}

void tst_SendFirmware::connectionFails()
{
    BridgeRig rig(atBootRate());
    QVERIFY(rig.start());
    SendFirmware sender;
    sender.setTimings(fastTimings());
    // Relies on nothing listening on port 1 of the rig's address; the file itself is good, so the
    // connection is the first thing that can fail.
    sender.setPort(1);
    QSignalSpy errors(&sender, &SendFirmware::signalErrorDetected);
    QVERIFY(!sender.programFirmware(hexFile(u"ok.hex"_s, {{0x3E8000, patternBytes(64, 9)}}), rig.ip()));
    QCOMPARE(messages(errors), QStringList({u"ERROR: Connection Failed!!"_s}));
}

void tst_SendFirmware::connectionLostWhileWriting()
{
    sim::SerialBridgeConfig serial = atBootRate();
    // 1536 bytes are three segments of 512, so the loss falls inside the first block, and neither
    // its third segment nor the second block may be reported as written.
    serial.dsp.dropAfterSegments = 2;
    BridgeRig rig(serial);
    QVERIFY(bootDsp(rig));
    // Two blocks of three segments each; the bridge goes after the second segment.
    const QString file
        = hexFile(u"lost.hex"_s, {{0x3E8000, patternBytes(1536, 10)}, {0x3F0000, patternBytes(1536, 11)}});

    SerialBridgeTimings timings = fastTimings();
    timings.segmentPauseMs = 50; // time for the drop to arrive before the next segment
    SendFirmware sender;
    sender.setTimings(timings);
    sender.setPort(rig.ports().command);
    QSignalSpy lines(&sender, &SendFirmware::signalPrintMessage);
    QSignalSpy errors(&sender, &SendFirmware::signalErrorDetected);
    QVERIFY(!sender.programFirmware(file, rig.ip()));

    QCOMPARE(messages(errors), QStringList({u"ERROR: Connection lost while writing the memory!"_s}));
    QVERIFY(!messages(lines).contains(u"Writing completed!"_s));
    // The count stays at the two segments taken before the drop, so the sender did not reconnect
    // to carry on.
    QCOMPARE(rig.snapshot().dsps[0].segments, 2);
}

// Supplies a main with a QCoreApplication, which the sockets need, but without a GUI. The moc
// output is included below because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(tst_SendFirmware)
#include "tst_sendfirmware.moc"
