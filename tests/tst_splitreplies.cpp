// Replies that come in two writes with a pause between them, against the firmware worker: a
// reply is one reply up to its CR, whatever the pause, and every check decides on the whole of it.

#include "FirmwareTestSupport.h"
#include "firmware/firmwareUpgrade.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

Device_t deviceAt(const QString &code, const QHostAddress &ip)
{
    Device_t device;
    device.code = code;
    device.ip = ip.toString();
    return device;
}

} // namespace

class tst_SplitReplies : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void splitReplies_data();
    void splitReplies();

private:
    QTemporaryDir m_dir;
    QString m_updt;
    QString m_flash;
    QByteArray m_flashBytes;
};

void tst_SplitReplies::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_updt = m_dir.filePath(u"image.updt"_s);
    QVERIFY(writeFile(m_updt, imageBytes(100000)));
    m_flashBytes = flashImage(5, 0x10000);
    m_flash = m_dir.filePath(u"image.flash"_s);
    QVERIFY(writeFile(m_flash, m_flashBytes));
}

// A reply that comes in two writes, the second one well after the first (a slow link, a busy
// device), is one reply: every check decides on the whole of it, and the worker does not send
// on before the device has answered. The pauses go from none to seconds, each longer than a
// quiet pause a reader might take for the end of a reply.
void tst_SplitReplies::splitReplies_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QJsonObject>("keys"); // the instrument's values
    QTest::addColumn<QString>("command"); // whose reply is split
    QTest::addColumn<int>("at"); // bytes in the first write; from the end when negative
    QTest::addColumn<int>("pauseMs");
    QTest::addColumn<bool>("completed");
    QTest::addColumn<QString>("line"); // the line that shows the decision

    const QString moduleOn
        = u"CRITICAL: module is in ON mode! PLEASE PUT IT IN OFF BEFORE TO PERFORM A FIRMWARE UPDATE"_s;
    const QString dcLinkHigh = u"CRITICAL: the DC link voltage 52.5V should be less than 52V"_s;
    const QJsonObject on {{u"status"_s, u"00000001"_s}};
    const QJsonObject high {{u"dcLinkVoltage"_s, u"52.5"_s}, {u"dcLinkLimit"_s, u"52"_s}};
    const QJsonObject nak {{u"commandFault"_s, u"nak"_s}};

    QTest::addRow("VER inside the prefix, 250 ms")
        << u"1100"_s << QJsonObject() << u"VER"_s << 3 << 250 << true << u"Device name: #VER:M-1100:1.2.3.4\r\n"_s;
    QTest::addRow("VER after the colon, 2 s")
        << u"1100"_s << QJsonObject() << u"VER"_s << 5 << 2000 << true << u"Device name: #VER:M-1100:1.2.3.4\r\n"_s;
    QTest::addRow("VER NAK inside the prefix, 250 ms")
        << u"1100"_s << nak << u"VER"_s << 3 << 250 << false << u"No response from device"_s;
    QTest::addRow("MVER NAK inside the prefix, 250 ms")
        << u"4200"_s << nak << u"MVER"_s << 2 << 250 << false << u"No response from device"_s;

    QTest::addRow("MST inside the prefix, 250 ms") << u"1F80"_s << on << u"MST"_s << 3 << 250 << false << moduleOn;
    QTest::addRow("MST after the colon, 250 ms") << u"1F80"_s << on << u"MST"_s << 5 << 250 << false << moduleOn;
    QTest::addRow("MST inside the value, no pause") << u"1F80"_s << on << u"MST"_s << 9 << 0 << false << moduleOn;
    QTest::addRow("MST inside the value, 150 ms") << u"1F80"_s << on << u"MST"_s << 9 << 150 << false << moduleOn;
    QTest::addRow("MST inside the value, 250 ms") << u"1F80"_s << on << u"MST"_s << 9 << 250 << false << moduleOn;
    QTest::addRow("MST inside the value, 2 s") << u"1F80"_s << on << u"MST"_s << 9 << 2000 << false << moduleOn;
    QTest::addRow("MST before the CR, 250 ms") << u"1F80"_s << on << u"MST"_s << -2 << 250 << false << moduleOn;
    QTest::addRow("MST between CR and LF, 250 ms") << u"1F80"_s << on << u"MST"_s << -1 << 250 << false << moduleOn;

    QTest::addRow("MRP inside the prefix, 250 ms") << u"1400"_s << high << u"MRP"_s << 3 << 250 << false << dcLinkHigh;
    QTest::addRow("MRP after the colon, 250 ms") << u"1400"_s << high << u"MRP"_s << 5 << 250 << false << dcLinkHigh;
    QTest::addRow("MRP inside the value, 250 ms") << u"1400"_s << high << u"MRP"_s << 7 << 250 << false << dcLinkHigh;
    QTest::addRow("MRP inside the value, 2 s") << u"1400"_s << high << u"MRP"_s << 7 << 2000 << false << dcLinkHigh;
    QTest::addRow("MRP before the CR, 250 ms") << u"1400"_s << high << u"MRP"_s << -2 << 250 << false << dcLinkHigh;
    QTest::addRow("MRP between CR and LF, 250 ms") << u"1400"_s << high << u"MRP"_s << -1 << 250 << false << dcLinkHigh;

    const QString ok = u"\nFIRMWARE SUCCESSFULLY UPDATED!"_s;
    QTest::addRow("MRG:83 inside the prefix, 250 ms")
        << u"1400"_s << QJsonObject() << u"MRG:83"_s << 4 << 250 << true << ok;
    QTest::addRow("MRG:83 after the colon, 250 ms")
        << u"1400"_s << QJsonObject() << u"MRG:83"_s << 8 << 250 << true << ok;
    QTest::addRow("MRG:83 inside the value, 250 ms")
        << u"1400"_s << QJsonObject() << u"MRG:83"_s << 9 << 250 << true << ok;
    QTest::addRow("MRG:83 before the CR, 250 ms")
        << u"1400"_s << QJsonObject() << u"MRG:83"_s << -2 << 250 << true << ok;
    QTest::addRow("MRG:83 between CR and LF, 250 ms")
        << u"1400"_s << QJsonObject() << u"MRG:83"_s << -1 << 250 << true << ok;

    // The reboot is confirmed by "#AK" and its CR LF: an LF that comes apart from its CR still
    // belongs to the reply.
    QTest::addRow("MREBOOT inside the prefix, 250 ms")
        << u"1F80"_s << QJsonObject() << u"MREBOOT"_s << 2 << 250 << true << ok;
    QTest::addRow("MREBOOT before the CR, 2 s")
        << u"1F80"_s << QJsonObject() << u"MREBOOT"_s << -2 << 2000 << true << ok;
    QTest::addRow("MREBOOT between CR and LF, 250 ms")
        << u"1F80"_s << QJsonObject() << u"MREBOOT"_s << -1 << 250 << true << ok;

    QTest::addRow("install answer inside, 250 ms")
        << u"1F80"_s << QJsonObject() << u"install"_s << 3 << 250 << true << u"Firmware Updated!"_s;
    QTest::addRow("install answer inside, 2 s")
        << u"1F80"_s << QJsonObject() << u"install"_s << 2 << 2000 << true << u"Firmware Updated!"_s;
    QTest::addRow("install refusal inside the reason, 250 ms")
        << u"1F80"_s << QJsonObject {{u"install"_s, u"nak"_s}} << u"install"_s << 6 << 250 << false
        << u"CRITICAL: update error: CRC\r\n"_s;

    const QString flashed = u"Remote update succesful!"_s;
    QTest::addRow("beamline replies inside, 150 ms")
        << u"2100"_s << QJsonObject() << QString() << 1 << 150 << true << flashed;
    QTest::addRow("beamline replies before the CR, 150 ms")
        << u"2100"_s << QJsonObject() << QString() << -2 << 150 << true << flashed;
    QTest::addRow("beamline replies between CR and LF, 150 ms")
        << u"2100"_s << QJsonObject() << QString() << -1 << 150 << true << flashed;
    QTest::addRow("beamline erase reply inside, 2 s")
        << u"2100"_s << QJsonObject() << u"EPCSER:"_s << 1 << 2000 << true << flashed;
}

void tst_SplitReplies::splitReplies()
{
    QFETCH(QString, code);
    QFETCH(QJsonObject, keys);
    QFETCH(QString, command);
    QFETCH(int, at);
    QFETCH(int, pauseMs);
    QFETCH(bool, completed);
    QFETCH(QString, line);

    keys.insert(u"expectBytes"_s, 100000);
    keys.insert(u"replySplitAt"_s, at);
    keys.insert(u"replySplitMs"_s, pauseMs);
    if (!command.isEmpty())
        keys.insert(u"replySplitCommands"_s, QJsonArray {command});
    const QHostAddress ip = loopbackAddress(10);
    sim::SimulatorThread simulator(serviceConfig({serviceInstrument(ip, code, services(keys))}));
    DM_START_SIMULATOR(simulator);
    // The exchanges' bounds well beyond the longest pause.
    FirmwareTimings timings = testTimings();
    timings.commandWaitMs = 2000;
    timings.commandTotalMs = 6000;
    timings.replyWaitMs = 2000;
    const bool flash = code == u"2100"_s;
    firmwareUpgrade worker(nullptr, flash ? m_flash : m_updt, 1, {true}, {deviceAt(code, ip)}, QString());
    worker.setTimings(timings);
    worker.setPorts(portsOf(simulator));
    const WorkerReport report = runWorker(worker);

    QCOMPARE(report.terminals(), 1);
    QCOMPARE(report.completions, completed ? 1 : 0);
    QVERIFY2(report.log.contains(line), qPrintable(report.log.join(u'|')));
    for (const QString &logged : report.log)
        QVERIFY2(!logged.startsWith(u"WARNING: the device answers without a line end"_s), qPrintable(logged));
    QVERIFY(!report.log.contains(u"\nWARNING: CANNOT REBOOT! PLEASE REBOOT MANUALLY"_s));
    const sim::InstrumentRecord record = *simulator.instrumentRecord(ip);
    QCOMPARE(record.commandsDuringReply, 0);
    QVERIFY(record.refusedLines.isEmpty());
    // A refused install has had the image all the same.
    QCOMPARE(record.uploads, !flash && (completed || command == u"install"_s) ? 1 : 0);
    if (flash)
        QCOMPARE(record.writtenLines, imageLines(m_flashBytes));
}

QTEST_GUILESS_MAIN(tst_SplitReplies)
#include "tst_splitreplies.moc"
