/*
 * Feeds recorded and hand-written datagrams to the answer parser and compares the resulting device
 * records. Table-driven tests cover the binary layouts, the recognition of answer forms and the
 * rejected JSON texts, while single tests cover addresses, size limits and the bridge record. Text
 * answers are checked on both the broadcast and the unicast path, because the two cut the prefix
 * and decode characters differently. The binary samples come from hex fixtures, and an unreadable
 * one yields an empty array.
 */
#include "discovery/AnswerParser.h"
#include "support/TestSupport.h"

#include <QtTest>

using namespace Qt::StringLiterals;

// Qt Test calls the private slots in declaration order and pairs a test with the slot of the same
// name plus _data. Renaming one of such a pair cuts the test off from its rows.
class tst_AnswerParser : public QObject
{
    Q_OBJECT

private slots:
    void binaryLayouts_data();
    void binaryLayouts();
    void binaryAddresses();
    void binaryPrefixOnly();
    void binaryIgnoresBytesBeyondLimit();
    void answerForms_data();
    void answerForms();

    void textAnswer();
    void textAnswerRejects_data();
    void textAnswerRejects();
    void textAnswerTopLevelArray();
    void broadcastTextPath();
    void unicastTextPath();
    void textPathsDifferOnNonAscii();
    void textCutAt2048();

    void bridgeRecord();
    void bridgeRecordTooShort();
    void parseAnswerDispatch();
};

// Each row streams its values in the order of the columns, and their types must match exactly,
// hence the _s strings. The column names are looked up as text in binaryLayouts(), so both places
// have to change together.
void tst_AnswerParser::binaryLayouts_data()
{
    QTest::addColumn<QString>("fixtureName");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("moduleId");
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("dhcp");

    QTest::addRow("power supply, full text block")
        << u"ps-1100.hex"_s << u"1100"_s << u"Stratos"_s << u"FPS1"_s << u"2.0.1"_s << u"123"_s << u"1"_s;
    // Parts missing from the text block are expected as "Unknown", not as an empty string. The
    // rows with QString() expect a field that is empty.
    QTest::addRow("power supply, three parts") << u"ps-1100-short.hex"_s << u"1100"_s << u"Stratos"_s << u"Unknown"_s
                                               << u"Unknown"_s << u"Unknown"_s << u"Unknown"_s;
    // An eight-digit serial is expected with a Y after the second digit and a W after the fourth:
    // 21, 45 and 0123 become 21Y45W0123.
    QTest::addRow("beamline, 8 digits") << u"bl-2100.hex"_s << u"2100"_s << u"Lumen"_s << u"BL-4"_s << u"1.2.34"_s
                                        << u"21Y45W0123"_s << QString();
    // The variant is reported under code 2100, with that code's group. Its five-digit serial stays
    // as it is, without Y and W.
    QTest::addRow("beamline variant unknown to the catalogue, 5 digits")
        << u"bl-2199.hex"_s << u"2100"_s << u"Lumen"_s << u"QX21"_s << u"10.0.0255"_s << u"12345"_s << QString();
    QTest::addRow("beamline, negative serial")
        << u"bl-negative.hex"_s << u"2110"_s << u"Lumen HS"_s << u"AB"_s << u"0.0.00"_s << u"-1"_s << QString();
    QTest::addRow("current transducer, year serial")
        << u"ct-3100.hex"_s << u"3100"_s << u"Velum"_s << u"CT-200"_s << u"5.0.27"_s << u"21Y50W4387"_s << QString();
    QTest::addRow("current transducer, no year") << u"ct-3100-noyear.hex"_s << u"3100"_s << u"Velum"_s << QString()
                                                 << u"0.0.01"_s << u"10A23X456"_s << QString();
    QTest::addRow("current transducer, letter at index 2") << u"ct-3100-hexletter.hex"_s << u"3100"_s << u"Velum"_s
                                                           << QString() << u"0.0.00"_s << u"10A24X567"_s << QString();
    QTest::addRow("tools") << u"tools-6100.hex"_s << u"6100"_s << u"Toolkit"_s << u"TK"_s << u"3.1.41"_s
                           << u"1aYb2Wc3d4"_s << QString();
    // Without a layout the module id and serial are "Unknown", yet the firmware is still read and
    // the group still comes from the catalogue.
    QTest::addRow("MicroTCA: no layout") << u"none-5100.hex"_s << u"5100"_s << u"Lattice AMC"_s << u"Unknown"_s
                                         << u"7.8.910"_s << u"Unknown"_s << QString();
    // Code 1f80 also expects an empty group, and with it an empty description, which
    // binaryLayouts() checks together.
    QTest::addRow("letter digit comes out lower case: no layout")
        << u"none-1f80.hex"_s << u"1f80"_s << QString() << u"Unknown"_s << u"50.46.4846"_s << u"Unknown"_s << QString();
    // Mixes two styles: the serial has the Y and W form of the beamline rows, while DHCP is filled
    // as in the full power supply row.
    QTest::addRow("1600: beamline bytes, DHCP from the text block")
        << u"mix-1600.hex"_s << u"1600"_s << u"Tessel"_s << u"TSL1"_s << u"50.46.4846"_s << u"82Y29W38161"_s << u"1"_s;
}

void tst_AnswerParser::binaryLayouts()
{
    QFETCH(QString, fixtureName);
    const QByteArray answer = hexFixture(fixtureName);
    // Stops at a fixture that could not be read or parsed, before its empty result can show up as
    // a confusing field mismatch.
    QVERIFY(!answer.isEmpty());
    QCOMPARE(answerForm(answer), AnswerForm::Binary);

    const Device_t device = parseBinaryAnswer(answer);
    // QTEST compares with the named column of the current row, so these values need no QFETCH.
    QTEST(device.code, "code");
    QTEST(device.group, "group");
    QTEST(device.moduleId, "moduleId");
    QTEST(device.firmware, "firmware");
    QTEST(device.serialNumber, "serial");
    QTEST(device.dhcp, "dhcp");
    QVERIFY(device.brand.isEmpty());
    QVERIFY(device.additionalInfo.isEmpty());
    // The description comes from the catalogue exactly when the group does.
    QCOMPARE(device.description.isEmpty(), device.group.isEmpty());
}

// Covers the address fields and the description text, which the layout table has no columns for.
void tst_AnswerParser::binaryAddresses()
{
    const Device_t device = parseBinaryAnswer(hexFixture(u"bl-2100.hex"_s));
    QCOMPARE(device.mac, u"02:00:00:00:00:07"_s);
    QCOMPARE(device.ip, u"10.0.0.5"_s);
    QCOMPARE(device.netmask, u"255.255.0.0"_s);
    QCOMPARE(device.gateway, u"10.0.0.254"_s);
    QCOMPARE(device.description, u"Lumen four-channel picoammeter"_s);

    const Device_t supply = parseBinaryAnswer(hexFixture(u"ps-1100.hex"_s));
    QCOMPARE(supply.mac, u"00:1A:2B:3C:4D:5E"_s); // upper case
    QCOMPARE(supply.ip, u"192.168.0.10"_s);
}

void tst_AnswerParser::binaryPrefixOnly()
{
    // A prefix alone reads as zero-padded: every field is present, nothing crashes.
    const Device_t device = parseBinaryAnswer("Quarnix Dev:"_ba);
    QCOMPARE(device.code, u"0000"_s);
    QCOMPARE(device.mac, u"00:00:00:00:00:00"_s);
    QCOMPARE(device.ip, u"0.0.0.0"_s);
    QCOMPARE(device.firmware, u"0.0.00"_s);
    QCOMPARE(device.moduleId, u"Unknown"_s);
}

void tst_AnswerParser::binaryIgnoresBytesBeyondLimit()
{
    const QByteArray answer = hexFixture(u"ps-1100.hex"_s);
    // Filled up to 2048 bytes first, so that the 0xff bytes appended below all lie beyond the
    // limit. Appended directly to the short answer, they would fall inside the range that is read.
    QByteArray padded = answer + QByteArray(2048 - answer.size(), '\0');
    const Device_t reference = parseBinaryAnswer(padded);
    padded.append(QByteArray(5000, '\xff'));
    QCOMPARE(parseBinaryAnswer(padded), reference);
    // A short answer must give the same record as one padded with zeros, so missing bytes count as
    // zero.
    QCOMPARE(parseBinaryAnswer(answer), reference);
}

void tst_AnswerParser::answerForms_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<AnswerForm>("form");
    QTest::addRow("binary") << "Quarnix Dev:\x11"_ba << AnswerForm::Binary;
    QTest::addRow("text") << "Quarnix MS2:{}"_ba << AnswerForm::Text;
    // Differs from the binary prefix in its last character alone, so all 12 characters have to be
    // compared.
    QTest::addRow("our own query") << "Quarnix Dev?"_ba << AnswerForm::Other;
    QTest::addRow("lower case") << "quarnix dev:"_ba << AnswerForm::Other;
    // One character short of the prefix.
    QTest::addRow("short") << "Quarnix Dev"_ba << AnswerForm::Other;
    QTest::addRow("empty") << QByteArray() << AnswerForm::Other;
    QTest::addRow("set message") << "Quarnix Set:"_ba << AnswerForm::Other;
}

void tst_AnswerParser::answerForms()
{
    QFETCH(QByteArray, datagram);
    QTEST(answerForm(datagram), "form");
}

void tst_AnswerParser::textAnswer()
{
    const auto device = parseTextAnswer(
        uR"({"IP":"10.0.0.5","LOC":"lab 3","CODE":"2100","DHCP":1,"ZONE":"B","SN":"S-1","BRAND":"DORVEN"})"_s);
    QVERIFY(device);
    QCOMPARE(device->code, u"2100"_s);
    QCOMPARE(device->ip, u"10.0.0.5"_s);
    QCOMPARE(device->serialNumber, u"S-1"_s);
    QCOMPARE(device->brand, u"DORVEN"_s);
    QCOMPARE(device->dhcp, QString()); // a number, not a string
    QVERIFY(device->group.isEmpty()); // text answers are not completed from the catalogue
    // Keys without a field of their own are kept, each in a map of its own, with LOC before ZONE.
    const QList<QMap<QString, QString>> extra = {{{u"LOC"_s, u"lab 3"_s}}, {{u"ZONE"_s, u"B"_s}}};
    QCOMPARE(device->additionalInfo, extra);
}

// None of these texts is a complete JSON document, so no record at all may come back. A valid
// document of the wrong kind is a different case, see textAnswerTopLevelArray().
void tst_AnswerParser::textAnswerRejects_data()
{
    QTest::addColumn<QString>("json");
    QTest::addRow("not JSON") << u"hello"_s;
    QTest::addRow("truncated object") << u"{\"CODE\":\"2100\""_s;
    QTest::addRow("trailing garbage") << u"{\"CODE\":\"2100\"} x"_s;
    QTest::addRow("empty") << QString();
}

void tst_AnswerParser::textAnswerRejects()
{
    QFETCH(QString, json);
    QVERIFY(!parseTextAnswer(json));
}

void tst_AnswerParser::textAnswerTopLevelArray()
{
    // An array is valid JSON but holds no named values, so the result is a default record instead
    // of a rejection.
    const auto device = parseTextAnswer(u"[1, 2]"_s);
    QVERIFY(device);
    QCOMPARE(*device, Device_t());
}

void tst_AnswerParser::broadcastTextPath()
{
    // Every occurrence of the prefix goes, and the text ends at the first zero byte.
    const QByteArray datagram = "Quarnix MS2:{\"CODE\":\"2100\",\"LOC\":\"Quarnix MS2:hall\"}\0{\"IP\":\"1\"}"_ba;
    QCOMPARE(broadcastAnswerText(datagram), u"{\"CODE\":\"2100\",\"LOC\":\"hall\"}"_s);
    const auto device = parseAnswer(datagram, AnswerPath::Broadcast);
    QVERIFY(device);
    QCOMPARE(device->code, u"2100"_s);
    // The IP stands behind the zero byte and must not be read. The _ba literal keeps its full
    // length, so that byte and the text after it really are in the datagram.
    QCOMPARE(device->ip, QString());
}

void tst_AnswerParser::unicastTextPath()
{
    // Only the leading prefix is cut; the zero padding of the receive buffer does not spoil the
    // JSON text.
    const QByteArray datagram = "Quarnix MS2:{\"CODE\":\"2100\",\"LOC\":\"Quarnix MS2:hall\"}"_ba;
    const auto device = parseAnswer(answerBuffer(datagram), AnswerPath::Unicast);
    QVERIFY(device);
    QCOMPARE(device->code, u"2100"_s);
    QCOMPARE(device->additionalInfo.value(0).value(u"LOC"_s), u"Quarnix MS2:hall"_s);
}

void tst_AnswerParser::textPathsDifferOnNonAscii()
{
    // Broadcast answers are UTF-8, unicast answers are read byte for byte as Latin-1.
    const QByteArray datagram = "Quarnix MS2:{\"LOC\":\"Z\xc3\xbcrich\"}"_ba;
    const auto broadcast = parseAnswer(datagram, AnswerPath::Broadcast);
    const auto unicast = parseAnswer(datagram, AnswerPath::Unicast);
    QVERIFY(broadcast && unicast);
    // The character U+00FC is the two bytes C3 BC in UTF-8. Read as Latin-1, each byte becomes a
    // character of its own. In the literal above, the escape \xbc ends because r is not a hex
    // digit; a letter from a to f there would be taken into it.
    QCOMPARE(broadcast->additionalInfo.value(0).value(u"LOC"_s), u"Z\u00fcrich"_s);
    QCOMPARE(unicast->additionalInfo.value(0).value(u"LOC"_s), u"Z\u00c3\u00bcrich"_s);
}

void tst_AnswerParser::textCutAt2048()
{
    const QByteArray head = "Quarnix MS2:{\"CODE\":\"2100\",\"PAD\":\""_ba;
    const QByteArray tail = "\"}"_ba;
    // The head has 34 bytes and the tail 2, so 2012 fill bytes make exactly 2048.
    const QByteArray fits = head + QByteArray(2048 - head.size() - tail.size(), 'p') + tail;
    QCOMPARE(fits.size(), 2048);
    QVERIFY(parseAnswer(fits, AnswerPath::Broadcast));
    QVERIFY(parseAnswer(fits, AnswerPath::Unicast));

    // One more fill byte pushes the closing brace to offset 2048, the first one past the limit.
    // The text that remains is an unfinished object, so both paths must reject it.
    const QByteArray tooLong = head + QByteArray(2049 - head.size() - tail.size(), 'p') + tail;
    QVERIFY(!parseAnswer(tooLong, AnswerPath::Broadcast));
    QVERIFY(!parseAnswer(tooLong, AnswerPath::Unicast));
}

void tst_AnswerParser::bridgeRecord()
{
    // The MAC is expected at offset 24. The filler is not zero, so a MAC taken from the wrong
    // place would show 42 in the comparison.
    QByteArray answer(24, '\x42');
    answer += hexBytes("00 20 4a ab cd ef");
    // The address comes from the sender and not from the datagram, and bytes after the MAC must
    // not matter.
    const auto device = bridgeRecordFromAnswer(answer + "trailing"_ba, QHostAddress(u"10.1.2.3"_s));
    QVERIFY(device);
    // Comparing whole records also proves that the fields not set here stay at their defaults.
    Device_t expected;
    expected.code = u"4100"_s;
    expected.mac = u"00:20:4A:AB:CD:EF"_s;
    expected.ip = u"10.1.2.3"_s;
    QCOMPARE(*device, expected);

    // An IPv4 sender seen through an IPv6 socket is still written in dotted decimal.
    const auto mapped = bridgeRecordFromAnswer(answer, QHostAddress(u"::ffff:10.1.2.3"_s));
    QVERIFY(mapped);
    QCOMPARE(mapped->ip, u"10.1.2.3"_s);
}

void tst_AnswerParser::bridgeRecordTooShort()
{
    // The last MAC byte is at offset 29, so 30 bytes are the least that will do. The third call
    // passes 30 zero bytes and is accepted, which shows that the contents are not checked.
    QVERIFY(!bridgeRecordFromAnswer(QByteArray(29, '\0'), QHostAddress(u"10.1.2.3"_s)));
    QVERIFY(!bridgeRecordFromAnswer(QByteArray(), QHostAddress(u"10.1.2.3"_s)));
    QVERIFY(bridgeRecordFromAnswer(QByteArray(30, '\0'), QHostAddress(u"10.1.2.3"_s)));
}

// Checks the choice by prefix: an unknown form and a text answer with broken JSON give no record,
// while a binary answer reaches the binary parser on the unicast path too.
void tst_AnswerParser::parseAnswerDispatch()
{
    QVERIFY(!parseAnswer("Quarnix Dev?"_ba, AnswerPath::Broadcast));
    QVERIFY(!parseAnswer("Quarnix MS2:not json"_ba, AnswerPath::Unicast));
    const auto binary = parseAnswer(hexFixture(u"bl-2100.hex"_s), AnswerPath::Unicast);
    QVERIFY(binary);
    QCOMPARE(binary->serialNumber, u"21Y45W0123"_s);
}

// Runs with a QCoreApplication, so no display is needed. The .moc include has to follow the class,
// because a Q_OBJECT class in a .cpp file gets its generated code that way.
QTEST_GUILESS_MAIN(tst_AnswerParser)
#include "tst_answerparser.moc"
