/*
 * Checks the device catalogue, which maps a code to family, group, picture and description. The
 * free functions are tested against the XML compiled in as a resource, including lookups from
 * several threads at once and the content of the shipped file itself. Catalogue objects built from
 * small XML texts are compared with lookupUncached(), which serves as the reference for the cached
 * lookup. Lookups go by a text and a position, where 0 is the id and 4 the description.
 */
#include "model/Catalogue.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Gives an empty array when the resource cannot be opened; the tests that parse it then fail at
// setContent().
QByteArray builtInXml()
{
    QFile file(QString::fromLatin1(catalogueResourcePath));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Catalogues with the awkward shapes the lookup must answer for exactly as the DOM walk does.
const char oddCatalogue[] = R"(<devices>
  <device><id>1100</id><family>Power Supply Systems</family><group>A</group><image>a.png</image><desc>first</desc></device>
  <device><id>1100</id><family>Power Supply Systems</family><group>B</group><image>b.png</image><desc>duplicate id</desc></device>
  <device><id>2100</id><family>Beamline</family><group><b>nested</b></group><image/><desc>nested group</desc></device>
  <device><id>21</id><family>00</family><group>X</group><image>x.png</image><desc>y</desc></device>
  <extra><deeper><id>7000</id><v>seven</v></deeper></extra>
</devices>)";
// QDomDocument keeps the XML declaration as a node of its own, so here the document's first child
// is not the root element. Code that starts from firstChild() behaves differently than with the
// other texts.
const char declaredCatalogue[] = R"(<?xml version="1.0"?>
<devices><device><id>1100</id><family>F</family><group>G</group><image>i</image><desc>d</desc></device></devices>)";
// Comments are child nodes in the DOM as well. The one after the id takes position 1 in the device
// and moves the family to position 2, and the cached lookup has to agree with the walk on that.
const char commentedCatalogue[]
    = R"(<devices><!-- note --><device><id>1100</id><!-- x --><family>F</family><group>G</group><image>i</image><desc>d</desc></device></devices>)";

} // namespace

class tst_Catalogue : public QObject
{
    Q_OBJECT

private slots:
    // Keep this slot first: Qt Test runs slots in declaration order, and after any other lookup
    // the catalogue would already be parsed and there would be no first use left to race for.
    void firstUseFromManyThreads();
    void lookups_data();
    void lookups();
    void familyTests_data();
    void familyTests();
    void codeTests();
    void shippedContent();
    void shippedPicturesExist();
    void cachedMatchesDomWalk_data();
    void cachedMatchesDomWalk();
    void unreadableCatalogue();
};

void tst_Catalogue::firstUseFromManyThreads()
{
    // The first lookup parses the resource; bridge probes make it from pool threads at once.
    // Plain threads: their start and join are visible to the thread sanitizer.
    std::atomic<int> wrong {0};
    // The threads only count mismatches, in an atomic, and the comparison is left to the main
    // thread. The joins also keep the captured reference valid for as long as it is used.
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&wrong] {
            for (int n = 0; n < 50; ++n) {
                if (groupOf(u"4200"_s) != u"Kapo-Tandem"_s || !isPowerSupply(u"4100"_s))
                    ++wrong;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    QCOMPARE(wrong.load(), 0);
}

void tst_Catalogue::lookups_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("image");

    QTest::addRow("1100") << u"1100"_s << u"Power Supply Systems"_s << u"Stratos"_s
                          << u":/images/resources/images/ps_compact.png"_s;
    QTest::addRow("6100") << u"6100"_s << u"Quarnix Tools"_s << u"Toolkit"_s
                          << u":/images/resources/images/tools_box.png"_s;
    QTest::addRow("5100") << u"5100"_s << u"MicroTCA"_s << u"Lattice AMC"_s
                          << u":/images/resources/images/mtca_board.png"_s;
    QTest::addRow("1F80") << u"1F80"_s << u"Power Supply Systems"_s << u"Recovery Mode"_s
                          << u":/images/resources/images/ps_recovery.png"_s;
    // Codes are compared exactly: a lower-case letter or a trailing blank is enough to miss. A
    // miss gives empty strings, not an error.
    QTest::addRow("lower-case letter") << u"1f80"_s << QString() << QString() << QString();
    QTest::addRow("empty code") << QString() << QString() << QString() << QString();
    QTest::addRow("unknown") << u"2199"_s << QString() << QString() << QString();
    QTest::addRow("with blank") << u"1100 "_s << QString() << QString() << QString();
    // A key that is the text of another element finds the device holding it.
    QTest::addRow("family name as key") << u"Beamline"_s << u"Beamline"_s << u"Lumen"_s
                                        << u":/images/resources/images/bl_picoammeter.png"_s;
}

void tst_Catalogue::lookups()
{
    QFETCH(QString, code);
    QTEST(familyOf(code), "family");
    QTEST(groupOf(code), "group");
    QTEST(imageOf(code), "image");
    QFETCH(QString, family);
    // The table has no description column, so this checks only that a description is there exactly
    // when the code is known.
    QCOMPARE(descriptionOf(code).isEmpty(), family.isEmpty());
    // A device has five columns, 0 to 4. The positions just outside that range must give an empty
    // string for known codes too.
    QCOMPARE(catalogueLookup(code, 5), QString());
    QCOMPARE(catalogueLookup(code, -1), QString());
}

void tst_Catalogue::familyTests_data()
{
    // At most one flag is true per row. The 4100 and 4200 rows count as power supplies through
    // their family, although their first digit differs from that of the 1xxx types, while MicroTCA
    // and the tools belong to none of the three.
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("powerSupply");
    QTest::addColumn<bool>("beamline");
    QTest::addColumn<bool>("currentTransducer");
    QTest::addRow("1100") << u"1100"_s << true << false << false;
    QTest::addRow("4100 bridge") << u"4100"_s << true << false << false;
    QTest::addRow("4200 bipolar") << u"4200"_s << true << false << false;
    QTest::addRow("1600") << u"1600"_s << true << false << false;
    QTest::addRow("2180") << u"2180"_s << false << true << false;
    QTest::addRow("3100") << u"3100"_s << false << false << true;
    QTest::addRow("5100 MicroTCA") << u"5100"_s << false << false << false;
    QTest::addRow("6100 tools") << u"6100"_s << false << false << false;
    QTest::addRow("unknown") << u"9999"_s << false << false << false;
    QTest::addRow("lower case") << u"1f80"_s << false << false << false;
}

void tst_Catalogue::familyTests()
{
    QFETCH(QString, code);
    QTEST(isPowerSupply(code), "powerSupply");
    QTEST(isBeamline(code), "beamline");
    QTEST(isCurrentTransducer(code), "currentTransducer");
}

void tst_Catalogue::codeTests()
{
    QVERIFY(isSerialBridgeDevice(u"4100"_s) && isSerialBridgeDevice(u"4200"_s) && !isSerialBridgeDevice(u"4300"_s));
    // Both codes are serial bridge devices, but only 4100 is the bare module. This is the
    // difference a probe makes when it changes 4100 to 4200.
    QVERIFY(isBridgeModule(u"4100"_s) && !isBridgeModule(u"4200"_s));
    QVERIFY(isRecoveryModePowerSupply(u"1F80"_s) && !isRecoveryModePowerSupply(u"1f80"_s));
    QVERIFY(isDcLinkPowerSupply(u"1400"_s));
    QVERIFY(isFlashPowerSupply(u"1600"_s));
    QVERIFY(isRecoveryModeBeamline(u"2180"_s));
    QVERIFY(isToolsModule(u"6100"_s));
    // The longer code guards against a prefix comparison, which would accept 19000 as well.
    QVERIFY(hasBrandIcons(u"1900"_s) && !hasBrandIcons(u"19000"_s));
}

void tst_Catalogue::shippedContent()
{
    QDomDocument doc;
    QVERIFY(doc.setContent(builtInXml()));
    // Requires the root element to be the very first node, so a declaration or comment put at the
    // top of the shipped file fails here.
    const QDomElement root = doc.firstChild().toElement();
    QCOMPARE(root.tagName(), u"devices"_s);

    QMap<QString, int> perFamily;
    QSet<QString> codes;
    // Each value is a set of permitted first digits, so "14" means 1 or 4. A family missing from
    // this map yields an empty string, which contains no digit, and the check below fails for it.
    const QMap<QString, QString> firstDigits = {{u"Power Supply Systems"_s, u"14"_s},
                                                {u"Beamline"_s, u"2"_s},
                                                {u"Current Transducers"_s, u"3"_s},
                                                {u"MicroTCA"_s, u"5"_s},
                                                {u"Quarnix Tools"_s, u"6"_s}};
    // The order matters, because lookups address the columns by position. An element inserted or
    // swapped in the shipped file would make a lookup return the wrong field.
    const QStringList columns = {u"id"_s, u"family"_s, u"group"_s, u"image"_s, u"desc"_s};
    const QDomNodeList devices = root.childNodes();
    for (int i = 0; i < devices.size(); ++i) {
        const QDomElement device = devices.at(i).toElement();
        QCOMPARE(device.tagName(), u"device"_s);
        const QDomNodeList children = device.childNodes();
        QCOMPARE(children.size(), 5);
        for (int c = 0; c < 5; ++c)
            QCOMPARE(children.at(c).toElement().tagName(), columns.at(c));
        const QString code = children.at(0).toElement().text();
        const QString family = children.at(1).toElement().text();
        QVERIFY2(QRegularExpression(u"^[0-9A-F]{4}$"_s).match(code).hasMatch(), qPrintable(code));
        // A second device with the same id could not be reached by its code, because the first
        // match wins.
        QVERIFY2(!codes.contains(code), qPrintable(code));
        codes.insert(code);
        QVERIFY2(firstDigits.value(family).contains(code.at(0)), qPrintable(code + u' ' + family));
        ++perFamily[family];
    }
    // The family counts below add up to this total: 17 + 30 + 1 + 2 + 1 = 51. Adding a device
    // means changing both the total and its family's count.
    QCOMPARE(devices.size(), 51);
    QCOMPARE(perFamily.value(u"Power Supply Systems"_s), 17);
    QCOMPARE(perFamily.value(u"Beamline"_s), 30);
    QCOMPARE(perFamily.value(u"Current Transducers"_s), 1);
    QCOMPARE(perFamily.value(u"MicroTCA"_s), 2);
    QCOMPARE(perFamily.value(u"Quarnix Tools"_s), 1);
    for (const char *code : {"1100", "1400", "1600", "1900", "1F80", "4100", "4200"})
        QCOMPARE(familyOf(QString::fromLatin1(code)), u"Power Supply Systems"_s);
    QCOMPARE(familyOf(u"2100"_s), u"Beamline"_s);
    QCOMPARE(familyOf(u"2180"_s), u"Beamline"_s);
    QCOMPARE(familyOf(u"3100"_s), u"Current Transducers"_s);
    QCOMPARE(familyOf(u"6100"_s), u"Quarnix Tools"_s);
}

void tst_Catalogue::shippedPicturesExist()
{
    // Every picture the catalogue names, and the brand variants of the branded type, ship with
    // the sources (the UI resource file compiles them in).
    const QString prefix = u":/images/"_s;
    QStringList paths;
    QDomDocument doc;
    QVERIFY(doc.setContent(builtInXml()));
    const QDomNodeList images = doc.elementsByTagName(u"image"_s);
    for (int i = 0; i < images.size(); ++i)
        paths.append(images.at(i).toElement().text());
    const QString branded = imageOf(u"1900"_s);
    // The plain picture of 1900 is already in the list from the loop above. section() cuts the
    // path at its first dot, so a suffix has to bring its file extension along, and a dot in a
    // directory name would cut too early.
    for (int b = 1; b < brandIconSuffixes.size(); ++b)
        paths.append(branded.section(u'.', 0, 0) + brandIconSuffixes[b]);
    for (const QString &path : std::as_const(paths)) {
        QVERIFY2(path.startsWith(prefix), qPrintable(path));
        // Dropping the prefix turns the resource path into one relative to the source tree:
        // ":/images/resources/images/ps_compact.png" becomes "resources/images/ps_compact.png".
        const QString onDisk = QDir(QStringLiteral(DM_SOURCE_DIR)).filePath(path.mid(prefix.size()));
        QVERIFY2(QFileInfo::exists(onDisk), qPrintable(onDisk));
    }
}

void tst_Catalogue::cachedMatchesDomWalk_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QStringList>("keys");
    // Hits and misses are mixed on purpose. "21" and "00" are the id and family of one odd device,
    // which joined together read like the id 2100 of another, so a cache that merged texts would
    // show up. The empty key, a duplicated id and text inside a nested element are covered too.
    const QStringList common = {u"1100"_s, u"2100"_s, u"21"_s,    u"00"_s,   u"7000"_s, u"nested"_s,
                                u"A"_s,    u"B"_s,    u"first"_s, QString(), u"x"_s,    u"Beamline"_s};
    QStringList builtInKeys = common;
    for (const char *code : {"1F80", "1f80", "4100", "4200", "5100", "6100", "2199", "Power Supply Systems", "Lumen",
                             ":/images/resources/images/ps_compact.png"})
        builtInKeys.append(QString::fromLatin1(code));
    QTest::addRow("built-in") << builtInXml() << builtInKeys;
    QTest::addRow("duplicates and nesting") << QByteArray(oddCatalogue) << common;
    QTest::addRow("declaration first") << QByteArray(declaredCatalogue) << common;
    QTest::addRow("comments") << QByteArray(commentedCatalogue) << common;
    // For text that does not parse, the cached and the uncached lookup still have to agree on each
    // key.
    QTest::addRow("not XML") << "<devices><device>"_ba << common;
}

void tst_Catalogue::cachedMatchesDomWalk()
{
    QFETCH(QByteArray, xml);
    QFETCH(QStringList, keys);
    const Catalogue catalogue(xml);
    for (const QString &key : std::as_const(keys)) {
        // Runs past both ends of the valid positions 0 to 4, so the handling of a bad position is
        // compared as well.
        for (int position = -1; position <= 6; ++position) {
            QCOMPARE(catalogue.lookup(key, position), Catalogue::lookupUncached(xml, key, position));
        }
    }
}

void tst_Catalogue::unreadableCatalogue()
{
    // The id element is complete, but the document is cut off after it. Nothing is salvaged from
    // such a text: the whole catalogue counts as empty.
    const Catalogue broken("<devices><device><id>1100</id>"_ba);
    QVERIFY(broken.isEmpty());
    QCOMPARE(broken.lookup(u"1100"_s, 1), QString());
    // The odd catalogue's first 1100 wins over the duplicate; a nested group reads empty.
    const Catalogue odd {QByteArray(oddCatalogue)};
    QCOMPARE(odd.lookup(u"1100"_s, 2), u"A"_s);
    QCOMPARE(odd.lookup(u"2100"_s, 2), QString());
    // This id sits one level deeper than the devices and under another tag name. It is still
    // found, and position 1 counts within the element that holds it.
    QCOMPARE(odd.lookup(u"7000"_s, 1), u"seven"_s);
}

// Runs with a QCoreApplication, so no display is needed. The moc include has to follow because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_Catalogue)
#include "tst_catalogue.moc"
