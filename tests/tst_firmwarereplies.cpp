// Readings of a power supply's replies and install report, and the erase plan of a beamline
// flash image, on literal bytes.

#include "firmware/DeviceReplies.h"
#include "firmware/FlashPlan.h"

#include <QBuffer>
#include <QtTest>

using namespace Qt::StringLiterals;

// Feeds literal replies, progress tokens and S-record images to free functions, with no device and
// no network. QtTest runs a slot ending in _data first and then calls the slot of the same name
// once per row, where QFETCH takes the columns out by name and type. Names and types must
// therefore agree between the two, and the values of a row must follow the order of the addColumn
// calls. No state passes from one row to the next.
Q_DECLARE_METATYPE(FlashPlan::Problem)

class tst_FirmwareReplies : public QObject
{
    Q_OBJECT

private slots:
    void statusWord_data();
    void statusWord();
    void dcLinkFields();
    void voltsInTheLog_data();
    void voltsInTheLog();
    void progressTarget_data();
    void progressTarget();
    void reportText();
    void flashPlan_data();
    void flashPlan();
};

void tst_FirmwareReplies::statusWord_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("status"); // -1: does not read
    QTest::addColumn<bool>("on");

    QTest::addRow("module on") << u"#MST:00000001\r\n"_s << 1 << true;
    QTest::addRow("module off") << u"#MST:00000000\r\n"_s << 0 << false;
    // FFFFFFFE has every bit set but bit 0, so the module counts as off. As an int it is -2, which
    // quint32(status) turns back into 0xFFFFFFFE. FFFFFFFF could not be a row: as an int it is -1,
    // the mark for a reply that does not read.
    QTest::addRow("other bits only") << u"#MST:FFFFFFFE\r\n"_s << -2 << false;
    QTest::addRow("lower-case hex, bit 0") << u"#MST:0000ab01\r\n"_s << 0xab01 << true;
    QTest::addRow("no line end") << u"#MST:00000003"_s << 3 << true;
    QTest::addRow("empty") << QString() << -1 << false;
    QTest::addRow("not hexadecimal") << u"#MST:ON\r\n"_s << -1 << false;
    // Nine digits: 0x100000000 is one more than a quint32 holds, and it must be rejected rather
    // than cut down to 0.
    QTest::addRow("more than 32 bits") << u"#MST:100000000\r\n"_s << -1 << false;
}

void tst_FirmwareReplies::statusWord()
{
    QFETCH(QString, reply);
    QFETCH(int, status);
    QFETCH(bool, on);

    // The leading :: picks the free function; without it the name would find this test slot, which
    // takes no argument.
    const std::optional<quint32> word = ::statusWord(reply);
    QCOMPARE(word.has_value(), status != -1);
    if (word) {
        QCOMPARE(*word, quint32(status));
        QCOMPARE(moduleIsOn(*word), on);
    }
}

void tst_FirmwareReplies::dcLinkFields()
{
    QCOMPARE(replyField(u"#MRP:12.5:0.000:1.2\r\n"_s, 1), u"12.5"_s);
    // Fields are counted from 0 and parted by colons: 0 is #MRG, 1 is 83 and 2 is 50, without the
    // line end.
    QCOMPARE(replyField(u"#MRG:83:50\r\n"_s, 2), u"50"_s);
    QCOMPARE(replyField(u"#MRG:83\r\n"_s, 2), std::nullopt);
    QCOMPARE(replyField(QString(), 1), std::nullopt);
    // Empty text still has a field 0, which is empty; field 1 is absent, and absent is nullopt
    // rather than an empty string.
    QCOMPARE(replyField(QString(), 0), u""_s);
    QCOMPARE(readVolts(u"12.5"_s), 12.5f);
    QCOMPARE(readVolts(u"12,5"_s), std::nullopt);
    QCOMPARE(readVolts(QString()), std::nullopt);
}

void tst_FirmwareReplies::voltsInTheLog_data()
{
    QTest::addColumn<float>("volts");
    QTest::addColumn<QString>("text");
    QTest::addRow("one decimal") << 52.5f << u"52.5"_s;
    // Six significant digits, not six decimals: two before the point leave four after it, rounded
    // to 48.1235.
    QTest::addRow("six significant digits") << 48.123456789f << u"48.1235"_s;
    QTest::addRow("whole") << 400.0f << u"400"_s;
    QTest::addRow("large") << 12345678.0f << u"1.23457e+07"_s;
}

void tst_FirmwareReplies::voltsInTheLog()
{
    QFETCH(float, volts);
    QFETCH(QString, text);
    QCOMPARE(formatVolts(volts), text);
}

void tst_FirmwareReplies::progressTarget_data()
{
    QTest::addColumn<QString>("chunk");
    QTest::addColumn<int>("target"); // starting from 50

    QTest::addRow("raises") << u"$:75\n"_s << 75;
    QTest::addRow("never lowers") << u"$:40\n"_s << 50;
    // Two tokens in one read are two targets, not the digits 2 5 6 0.
    QTest::addRow("two tokens in one read") << u"$:25\n$:60\n"_s << 60;
    QTest::addRow("token among text") << u"Writing flash\r\n$:80\nVerifying"_s << 80;
    QTest::addRow("no line feed: no token") << u"$:75"_s << 50;
    QTest::addRow("not a number") << u"$:abc\n"_s << 50;
    // 99999999999 exceeds 2147483647, the largest 32-bit int, and is passed over like text that is
    // no number, while 150 in the next row is readable and is capped at 100.
    QTest::addRow("does not fit an int") << u"$:99999999999\n"_s << 50;
    QTest::addRow("beyond a percentage") << u"$:150\n"_s << 100;
}

void tst_FirmwareReplies::progressTarget()
{
    QFETCH(QString, chunk);
    QFETCH(int, target);
    QCOMPARE(raiseProgressTarget(chunk, 50), target);
}

void tst_FirmwareReplies::reportText()
{
    // The token goes together with its line feed, while the text before it keeps its own \r\n.
    QCOMPARE(withoutProgressTokens(u"Installing 25%\r\n$:25\n"_s), u"Installing 25%\r\n"_s);
    QCOMPARE(withoutProgressTokens(u"$:25\n$:50\nend"_s), u"end"_s);
    QVERIFY(hasProgressToken(u"x$:1\n"_s));
    QVERIFY(!hasProgressToken(u"$:\n"_s));
    QCOMPARE(refusalReason(u"#NAK:CRC\r\n"_s), u"CRC\r\n"_s);
    // A reply without #NAK: is given back whole; in both cases the line end stays.
    QCOMPARE(refusalReason(u"#BUSY\r\n"_s), u"#BUSY\r\n"_s);
}

void tst_FirmwareReplies::flashPlan_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QList<int>>("sectors");
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("step");
    QTest::addColumn<FlashPlan::Problem>("problem");
    QTest::addColumn<int>("problemLine");

    using P = FlashPlan::Problem;
    QTest::addRow("S1 below 64 KiB") << QByteArray("S1130000000102030405060708090A0B0C0D0E0F74\r\n"
                                                   "S113FFF0000102030405060708090A0B0C0D0E0F85\r\n")
                                     << QList<int> {0} << 2 << 1 << P::None << 0;
    QTest::addRow("S2 in order of first use") << QByteArray("S20A020000000102030405E4\n"
                                                            "S20A010000000102030405E5\n"
                                                            "S209020010AABBCCDDEEE8\n")
                                              << QList<int> {2, 1} << 3 << 1 << P::None << 0;
    QTest::addRow("S3, last sector") << QByteArray("S309007F0000010203046D\n") << QList<int> {127} << 1 << 1 << P::None
                                     << 0;
    QTest::addRow("lower-case digits") << QByteArray("S20a0a0000000102030405dc\n") << QList<int> {10} << 1 << 1
                                       << P::None << 0;
    QTest::addRow("records without address") << QByteArray("S00600004844521B\nS5030003F9\nS70500000000FA\n"
                                                           "S804000000FB\nS9030000FC\n")
                                             << QList<int>() << 5 << 1 << P::None << 0;
    // Its data runs on from 0x00FFF8 to 0x010007: both sectors are written.
    QTest::addRow("record running on into the next sector")
        << QByteArray("S21400FFF8000102030405060708090A0B0C0D0E0F7C\n") << QList<int> {0, 1} << 1 << 1 << P::None << 0;
    QTest::addRow("sector 128") << QByteArray("S00600004844521B\nS309008000007878787896\n") << QList<int>() << 2 << 1
                                << P::BeyondSectorLimit << 2;
    QTest::addRow("record running on into sector 128") << QByteArray("S315007FFFF8000102030405060708090A0B0C0D0E0FFC\n")
                                                       << QList<int>() << 1 << 1 << P::BeyondSectorLimit << 1;
    QTest::addRow("99 bytes is a record")
        << QByteArray("S32F00000000000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F2021222324252627"
                      "282973\n")
        << QList<int> {0} << 1 << 1 << P::None << 0;
    QTest::addRow("100 bytes is not") << (QByteArray("S1") + QByteArray(96, '0') + "\r\n") << QList<int>() << 1 << 1
                                      << P::LineTooLong << 1;
    QTest::addRow("address cut short") << QByteArray("S1\nS213\n") << QList<int>() << 1 << 1 << P::BadAddress << 1;
    QTest::addRow("address not hexadecimal")
        << QByteArray("S1130G00000102030405060708090A0B0C0D0E0F74\n") << QList<int>() << 1 << 1 << P::BadAddress << 1;
    QTest::addRow("empty") << QByteArray() << QList<int>() << 0 << 1 << P::None << 0;

    // Lines the device would be sent as they stand, after the erase.
    const QByteArray header = "S00600004844521B\n";
    QTest::addRow("blank line") << header + "\r\nS9030000FC\n" << QList<int>() << 2 << 1 << P::NotARecord << 2;
    QTest::addRow("end command among the lines") << header + "E\r\n" << QList<int>() << 2 << 1 << P::NotARecord << 2;
    QTest::addRow("S4 is no record type") << header + "S4030000FC\n" << QList<int>() << 2 << 1 << P::NotARecord << 2;
    QTest::addRow("data digit not hexadecimal") << header + "S1130000000102030405060708090A0B0C0D0E0G74\n"
                                                << QList<int>() << 2 << 1 << P::NotARecord << 2;
    QTest::addRow("count one short") << header + "S1120000000102030405060708090A0B0C0D0E0F75\n"
                                     << QList<int>() << 2 << 1 << P::NotARecord << 2;
    QTest::addRow("odd number of digits") << header + "S9030000FC0\n" << QList<int>() << 2 << 1 << P::NotARecord << 2;
    QTest::addRow("wrong checksum") << header + "S1130000000102030405060708090A0B0C0D0E0F75\n"
                                    << QList<int>() << 2 << 1 << P::BadChecksum << 2;
    QTest::addRow("last line without line end") << header + "S9030000FC" << QList<int>() << 2 << 1 << P::NoLineEnd << 2;

    QByteArray many;
    for (int i = 0; i < 7000; ++i)
        many += "S1130000000102030405060708090A0B0C0D0E0F74\n";
    QTest::addRow("7,000 lines") << many << QList<int> {0} << 7000 << 100 << P::None << 0;
    QByteArray few;
    for (int i = 0; i < 69; ++i)
        few += "S1130000000102030405060708090A0B0C0D0E0F74\n";
    QTest::addRow("69 lines: a step per line") << few << QList<int> {0} << 69 << 1 << P::None << 0;
}

void tst_FirmwareReplies::flashPlan()
{
    QFETCH(QByteArray, image);
    QFETCH(QList<int>, sectors);
    QFETCH(int, lines);
    QFETCH(int, step);
    QFETCH(FlashPlan::Problem, problem);
    QFETCH(int, problemLine);

    QBuffer buffer(&image);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    const FlashPlan plan = planFlash(buffer);
    QCOMPARE(plan.problem, problem);
    QCOMPARE(plan.problemLine, problemLine);
    // An image with a problem is judged by the problem and its line alone, so the sectors, lines
    // and step in such a row are fillers that are not compared.
    if (plan.ok()) {
        QCOMPARE(plan.sectors, sectors);
        QCOMPARE(plan.lines, lines);
        QCOMPARE(plan.progressStep(), step);
    }
}

QTEST_GUILESS_MAIN(tst_FirmwareReplies)
#include "tst_firmwarereplies.moc"
