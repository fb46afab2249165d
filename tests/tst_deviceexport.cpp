/*
 * Checks the text forms of the device table: CSV cells and records, whole exports to CSV and JSON
 * and back, and the CSV files from which network settings are loaded. The cell and parser cases
 * pin down the format that the later tests build on. awkwardDevices() supplies the three devices
 * that go through both exports, and it stands for the last scan when the MACs of a settings file
 * are looked up. The tests compare values in memory, without a window, a file on disk or a
 * network.
 */
#include "model/Csv.h"
#include "model/DeviceExport.h"
#include "model/VisibleText.h"
#include "netconfig/CsvRows.h"
#include "support/TestSupport.h"

#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// The serial number is derived from the module ID, so FPS1 gets SN-FPS1. Brand and additional info
// stay unset unless the caller fills them.
Device_t device(const QString &mac, const QString &ip, const QString &moduleId)
{
    Device_t d;
    d.code = u"1100"_s;
    d.moduleId = moduleId;
    d.group = u"FPS"_s;
    d.description = u"Four-quadrant supply"_s;
    d.serialNumber = u"SN-"_s + moduleId;
    d.firmware = u"2.0.1"_s;
    d.mac = mac;
    d.ip = ip;
    d.netmask = u"255.255.255.0"_s;
    d.gateway = u"10.0.0.1"_s;
    d.dhcp = u"0"_s;
    return d;
}

// Texts a hostile or careless device can send, each a trap for a CSV writer or a spreadsheet.
QList<Device_t> awkwardDevices()
{
    Device_t commas = device(u"02:51:0A:00:00:05"_s, u"10.0.0.5"_s, u"A,B"_s);
    commas.description = u"says \"hi\"\r\nand more"_s;
    commas.additionalInfo = {{{u"LOC"_s, u"rack 3, shelf \"2\""_s}}, {{u"ZONE"_s, u"µA / Ω"_s}}};
    // Covers the guarded first characters: = in the ID, - in the serial number and @ in LOC. The
    // firmware starts with the guard character itself, so reading back must tell a real apostrophe
    // from an added one.
    Device_t formula = device(u"02:51:0A:00:00:06"_s, u"10.0.0.6"_s, u"=HYPERLINK(\"x\")"_s);
    formula.serialNumber = u"-5"_s;
    formula.firmware = u"'quoted"_s;
    formula.additionalInfo = {{{u"LOC"_s, u"@home"_s}}};
    Device_t plain = device(u"02:51:0A:00:00:07"_s, u"10.0.0.7"_s, u"FPS1"_s);
    return {commas, formula, plain};
}

} // namespace

// Qt Test runs a slot ending in _data first and then calls the slot of the same name once per row,
// so the two names must stay paired.
class tst_DeviceExport : public QObject
{
    Q_OBJECT

private slots:
    void cells_data();
    void cells();
    void parsing_data();
    void parsing();
    void roundTrip();
    void jsonRoundTrip();
    void controlCharacters();
    void networkRows();
    void networkRowProblems_data();
    void networkRowProblems();
};

void tst_DeviceExport::cells_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("cell");
    QTest::addRow("plain") << u"FPS1"_s << "FPS1"_ba;
    QTest::addRow("comma") << u"a,b"_s << "\"a,b\""_ba;
    QTest::addRow("quotes doubled") << u"say \"x\""_s << "\"say \"\"x\"\"\""_ba;
    QTest::addRow("line break") << u"a\r\nb"_s << "\"a\r\nb\""_ba;
    // The literal is split because a hex escape takes in every hex digit that follows: written in
    // one piece, the A would become part of \xB5.
    QTest::addRow("UTF-8") << u"µA"_s
                           << "\xC2\xB5"
                              "A"_ba;
    QTest::addRow("formula guarded") << u"=1+1"_s << "'=1+1"_ba;
    QTest::addRow("minus guarded") << u"-5"_s << "'-5"_ba;
    QTest::addRow("at guarded") << u"@x"_s << "'@x"_ba;
    // Reading takes one leading apostrophe off, so a value that has its own needs a second: ''x
    // comes back as 'x, while a single one would be lost.
    QTest::addRow("leading apostrophe doubled") << u"'x"_s << "''x"_ba;
    QTest::addRow("empty") << QString() << ""_ba;
}

void tst_DeviceExport::cells()
{
    QFETCH(QString, value);
    QFETCH(QByteArray, cell);
    QCOMPARE(csvCell(value), cell);
    // value(0) rather than at(0) matters for the empty row: its text is only a line break, the
    // parser skips blank lines, and the defaults then yield the expected empty string.
    QCOMPARE(csvValue(parseCsv(cell + "\r\n").records.value(0).value(0)), value);
}

void tst_DeviceExport::parsing_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QList<QStringList>>("records");
    // Lines count from 1; 0 means that the text parsed without an error.
    QTest::addColumn<int>("errorLine");

    using Records = QList<QStringList>;
    QTest::addRow("CR LF records") << "a,b\r\nc,d\r\n"_ba << Records {{u"a"_s, u"b"_s}, {u"c"_s, u"d"_s}} << 0;
    QTest::addRow("LF records, no final break") << "a,b\nc,d"_ba << Records {{u"a"_s, u"b"_s}, {u"c"_s, u"d"_s}} << 0;
    // The mark has to be dropped, or the first column would not be named MAC and a lookup by name
    // would miss it.
    QTest::addRow("byte order mark") << "\xEF\xBB\xBFMAC,IP\r\n"_ba << Records {{u"MAC"_s, u"IP"_s}} << 0;
    QTest::addRow("quoted line break") << "\"a\r\nb\",c\r\n"_ba << Records {{u"a\r\nb"_s, u"c"_s}} << 0;
    QTest::addRow("empty fields") << ",,\r\n"_ba << Records {{QString(), QString(), QString()}} << 0;
    QTest::addRow("blank lines skipped") << "a\r\n\r\nb\r\n"_ba << Records {{u"a"_s}, {u"b"_s}} << 0;
    // Unlike a blank line, a quoted empty field is a record, with one empty value.
    QTest::addRow("quoted empty field") << "\"\"\r\n"_ba << Records {{QString()}} << 0;
    QTest::addRow("unclosed quote") << "a\r\n\"b,c\r\n"_ba << Records {} << 2;
    QTest::addRow("quote inside a field") << "ab\"c\r\n"_ba << Records {} << 1;
    QTest::addRow("text after closing quote") << "x\n\"ab\"c\r\n"_ba << Records {} << 2;
}

void tst_DeviceExport::parsing()
{
    QFETCH(QByteArray, text);
    QFETCH(QList<QStringList>, records);
    QFETCH(int, errorLine);

    const CsvTable table = parseCsv(text);
    QCOMPARE(table.errorLine, errorLine);
    // Error text and error line must agree: both set or both unset. After an error the records are
    // not compared, so the empty lists in those rows are only placeholders.
    QCOMPARE(table.error.isEmpty(), errorLine == 0);
    if (errorLine == 0)
        QCOMPARE(table.records, records);
}

void tst_DeviceExport::roundTrip()
{
    const QList<Device_t> devices = awkwardDevices();
    const QDateTime time(QDate(2026, 12, 18), QTime(9, 30, 5), Qt::UTC);
    const QByteArray csv = devicesToCsv(devices, time);

    // Additional-info keys become columns between DHCP and SCAN_TIME. Two devices have a LOC, yet
    // it gets one column.
    QVERIFY(csv.startsWith("CODE,ID,FAMILY,DEVICE,BRAND,SN,FW,MAC,IP,NETMASK,GATEWAY,DHCP,LOC,ZONE,SCAN_TIME\r\n"));
    // No cell of the file starts a formula.
    for (const QStringList &record : parseCsv(csv).records) {
        // The fields are checked as parseCsv() returns them, with the guard apostrophe still on,
        // which is what a spreadsheet sees. Passed through csvValue(), the HYPERLINK cell would
        // start with = again.
        for (const QString &field : record)
            QVERIFY2(!field.startsWith(u'=') && !field.startsWith(u'-') && !field.startsWith(u'@'), qPrintable(field));
    }

    const DeviceImport back = devicesFromCsv(csv);
    QVERIFY2(back.error.isEmpty(), qPrintable(back.error));
    // Line breaks inside a value come back as the table shows them.
    QList<Device_t> shown = devices;
    // The CR LF comes back as eight visible characters, \x0d\x0a, so CSV does not restore control
    // characters; the quotes do survive.
    shown[0].description = u"says \"hi\"\\x0d\\x0aand more"_s;
    QCOMPARE(back.devices, shown);
    QCOMPARE(back.scanTime, time);
}

void tst_DeviceExport::jsonRoundTrip()
{
    const QList<Device_t> devices = awkwardDevices();
    const QDateTime time(QDate(2026, 12, 18), QTime(9, 30, 5), Qt::UTC);
    const DeviceImport back = devicesFromJson(devicesToJson(devices, time));
    QVERIFY2(back.error.isEmpty(), qPrintable(back.error));
    QCOMPARE(back.devices, devices);
    QCOMPARE(back.scanTime, time);
    // Text cut off in the middle and valid JSON of the wrong shape must both be reported, not read
    // as an empty table.
    QVERIFY(!devicesFromJson("[1,2"_ba).error.isEmpty());
    QVERIFY(!devicesFromJson("{\"x\":1}"_ba).error.isEmpty());
}

// A device's texts with terminal sequences, C1 controls and direction overrides: neither file
// carries one of them raw, header keys included; JSON reads back to the very texts.
void tst_DeviceExport::controlCharacters()
{
    Device_t hostile = device(u"02:51:0A:00:00:08"_s, u"\x1b[41mEVILIP\x1b[0m"_s, u"\x1b]2;PWNED\x07"_s);
    hostile.serialNumber = u"12\u202E34"_s;
    hostile.firmware = u"1.0\u0085\u2028\x7f"_s;
    // The key is hostile as well as the value, because in CSV a key ends up in the header record.
    hostile.additionalInfo = {{{u"X\x1b[2Jkey"_s, u"\u2066v\u2069"_s}}};
    const QDateTime time(QDate(2026, 12, 18), QTime(9, 30, 5), Qt::UTC);
    const auto raw = [](const QString &text) {
        return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return needsVisibleEscape(c.unicode()); });
    };

    const CsvTable table = parseCsv(devicesToCsv({hostile}, time));
    // One header and one device: a control character that broke a record in two would change this
    // count.
    QCOMPARE(table.records.size(), 2);
    for (const QStringList &record : table.records) {
        for (const QString &field : record)
            QVERIFY2(!raw(field), qPrintable(field));
    }
    const DeviceImport csv = devicesFromCsv(devicesToCsv({hostile}, time));
    QCOMPARE(csv.devices.front().moduleId, u"\\x1b]2;PWNED\\x07"_s);
    QCOMPARE(csv.devices.front().serialNumber, u"12\\u202e34"_s);
    QCOMPARE(csv.devices.front().firmware, u"1.0\\x85\\u2028\\x7f"_s);
    QCOMPARE(csv.devices.front().additionalInfo,
             (QList<QMap<QString, QString>> {{{u"X\\x1b[2Jkey"_s, u"\\u2066v\\u2069"_s}}}));

    const QByteArray json = devicesToJson({hostile}, time);
    // The line feeds that lay out the JSON are not device text, so they are removed before the
    // check.
    QVERIFY2(!raw(QString::fromUtf8(json).remove(u'\n')), json.constData());
    QVERIFY(json.contains(R"("12\u202e34")"));
    QVERIFY(json.contains(R"("1.0\u0085\u2028\u007f")"));
    QCOMPARE(devicesFromJson(json).devices, QList<Device_t> {hostile});
}

void tst_DeviceExport::networkRows()
{
    QList<Device_t> scan = awkwardDevices();
    // The user's spreadsheet: new addresses, MACs written in another style, columns reordered.
    const QByteArray csv = "IP,mac,Netmask,GATEWAY,LOC\r\n"
                           "10.1.0.7,02-51-0a-00-00-07,255.255.0.0,10.1.0.1,x\r\n"
                           "10.1.0.5,02:51:0A:00:00:05,255.255.255.0,10.1.0.1,y\r\n"_ba;
    const CsvRowsImport import = networkRowsFromCsv(csv, scan);
    QVERIFY2(import.problems.isEmpty(), qPrintable(import.problems.join(u'\n')));
    // Rows follow the order of the file, not of the scan, and scan[1], which the file does not
    // list, gets none. Group, serial number and the spelling of the MAC come from the scan; only
    // the three addresses come from the file.
    const QList<QStringList> expected {
        {scan[2].group, scan[2].serialNumber, scan[2].mac, u"10.1.0.7"_s, u"255.255.0.0"_s, u"10.1.0.1"_s},
        {scan[0].group, scan[0].serialNumber, scan[0].mac, u"10.1.0.5"_s, u"255.255.255.0"_s, u"10.1.0.1"_s},
    };
    QCOMPARE(import.rows, expected);

    // The device table's own export loads as it is: every device, its own addresses.
    const CsvRowsImport own = networkRowsFromCsv(devicesToCsv(scan, QDateTime()), scan);
    // An export without a scan time loads too. Row 1 must show the serial number -5 as scanned,
    // without the apostrophe that guards it in the file.
    QVERIFY(own.problems.isEmpty());
    QCOMPARE(own.rows.size(), scan.size());
    QCOMPARE(
        own.rows[1],
        (QStringList {scan[1].group, scan[1].serialNumber, scan[1].mac, scan[1].ip, scan[1].netmask, scan[1].gateway}));
}

void tst_DeviceExport::networkRowProblems_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("problem");

    const QByteArray header = "MAC,IP,NETMASK,GATEWAY\r\n"_ba;
    QTest::addRow("unknown MAC") << header + "02:51:0A:00:00:99,10.0.0.9,255.255.255.0,10.0.0.1\r\n"
                                 << 0 << u"Line 2: MAC 02:51:0A:00:00:99 is not a device of the last scan."_s;
    QTest::addRow("not a MAC") << header + "02:51:0A:00:00,10.0.0.9,255.255.255.0,10.0.0.1\r\n"
                               << 0 << u"Line 2: \"02:51:0A:00:00\" is not a MAC address."_s;
    QTest::addRow("bad IP") << header + "02:51:0A:00:00:07,10.0.0,255.255.255.0,10.0.0.1\r\n"
                            << 0
                            << u"Line 2 (MAC 02:51:0A:00:00:07): the IP address \"10.0.0\" is not an IPv4 address."_s;
    // Some parsers read a leading zero as octal, so 010 could mean 8 or 10; the address is refused
    // rather than guessed.
    QTest::addRow("leading zeros")
        << header + "02:51:0A:00:00:07,010.0.0.7,255.255.255.0,10.0.0.1\r\n"
        << 0 << u"Line 2 (MAC 02:51:0A:00:00:07): the IP address \"010.0.0.7\" is not an IPv4 address."_s;
    QTest::addRow("broadcast IP")
        << header + "02:51:0A:00:00:07,255.255.255.255,255.255.255.0,10.0.0.1\r\n"
        << 0 << u"Line 2 (MAC 02:51:0A:00:00:07): the IP address 255.255.255.255 cannot be given to a device."_s;
    // The one bits of a mask must be contiguous from the left; here a zero byte lies between two
    // bytes of ones.
    QTest::addRow("holey mask")
        << header + "02:51:0A:00:00:07,10.0.0.7,255.0.255.0,10.0.0.1\r\n"
        << 0 << u"Line 2 (MAC 02:51:0A:00:00:07): the subnet mask 255.0.255.0 is not a subnet mask."_s;
    QTest::addRow("short record") << header + "02:51:0A:00:00:07,10.0.0.7\r\n"
                                  << 0 << u"Line 2: missing column (2 of 4 values)."_s;
    // A missing column rejects the whole file, even though the values present in its record are
    // valid.
    QTest::addRow("missing column")
        << "MAC,IP,NETMASK\r\n02:51:0A:00:00:07,10.0.0.7,255.255.255.0\r\n"_ba << 0
        << u"The file has no column GATEWAY (line 1 names the columns). Nothing was loaded."_s;
    QTest::addRow("listed twice, first used") << header
            + "02:51:0A:00:00:07,10.0.0.7,255.255.255.0,10.0.0.1\r\n02:51:0A:00:00:07,10.0.0.8,255.255.255.0,10.0.0."
              "1\r\n" << 1 << u"Line 3: MAC 02:51:0A:00:00:07 is listed again; only its first line is used."_s;
    QTest::addRow("not CSV")
        << header + "\"02:51" << 0
        << u"Line 2: A quoted field is not closed before the end of the file. Nothing was loaded."_s;
    QTest::addRow("good rows around a bad one") << header
            + "02:51:0A:00:00:05,10.0.0.5,255.255.255.0,10.0.0.1\r\nzz\r\n02:51:0A:00:00:07,10.0.0.7,255.255.255.0,10."
              "0.0.1\r\n" << 2 << u"Line 3: missing column (1 of 4 values)."_s;
}

void tst_DeviceExport::networkRowProblems()
{
    QFETCH(QByteArray, csv);
    QFETCH(int, rows);
    QFETCH(QString, problem);
    const CsvRowsImport import = networkRowsFromCsv(csv, awkwardDevices());
    QCOMPARE(import.rows.size(), rows);
    // Comparing the whole list also catches a second message about the same mistake.
    QCOMPARE(import.problems, QStringList {problem});
}

QTEST_GUILESS_MAIN(tst_DeviceExport)
#include "tst_deviceexport.moc"
