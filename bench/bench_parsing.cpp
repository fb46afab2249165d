// Discovery answer parsing and catalogue lookups, the work a large scan does on the GUI thread.

#include "discovery/AnswerParser.h"
#include "model/Catalogue.h"
#include "support/TestSupport.h"

#include <QDomDocument>
#include <QFile>
#include <QtTest>

using namespace Qt::StringLiterals;

// Times answer parsing and catalogue lookups over inputs that initTestCase prepares once, so file
// reading and fixture decoding stay outside the measured loops. Both benchmarks only read those
// shared members, and each checks a count afterwards, so a parser or catalogue that starts failing
// cannot pass as a faster one.
class bench_Parsing : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void mixedAnswers();
    void catalogueLookup_data();
    void catalogueLookup();

private:
    QList<QByteArray> m_answers;
    QByteArray m_catalogueXml;
    QStringList m_codes;
};

void bench_Parsing::initTestCase()
{
    const QStringList binaries = {u"ps-1100"_s, u"ps-1100-short"_s, u"bl-2100"_s,   u"bl-2199"_s,
                                  u"ct-3100"_s, u"tools-6100"_s,    u"none-5100"_s, u"mix-1600"_s};
    QList<QByteArray> kinds;
    for (const QString &name : binaries)
        kinds.append(hexFixture(name + u".hex"_s));
    kinds.append("Quarnix MS2:{\"CODE\":\"2100\",\"ID\":\"BL-4\",\"SN\":\"21Y45W0123\",\"FW\":\"1.2.3.4\","
                 "\"MAC\":\"02:00:00:00:00:01\",\"IP\":\"10.0.0.5\",\"NETMASK\":\"255.255.255.0\","
                 "\"GATEWAY\":\"10.0.0.1\",\"DHCP\":\"1\",\"LOC\":\"hall 3\",\"RACK\":\"B7\"}"_ba);
    kinds.append("Quarnix MS2:{\"CODE\":\"1100\",\"ID\":\"FPS1\",\"FW\":\"2.0.1\",\"IP\":\"10.0.0.6\"}"_ba);
    // Ten kinds taken in turn give 1,000 answers of each; one kind that stops parsing would lower
    // the count in mixedAnswers to 9,000.
    for (int i = 0; i < 10000; ++i)
        m_answers.append(kinds.at(i % kinds.size()));

    QFile file(QString::fromLatin1(catalogueResourcePath));
    QVERIFY(file.open(QIODevice::ReadOnly));
    m_catalogueXml = file.readAll();
    QDomDocument doc;
    QVERIFY(doc.setContent(m_catalogueXml));
    const QDomNodeList ids = doc.elementsByTagName(u"id"_s);
    for (int i = 0; i < ids.size(); ++i)
        m_codes.append(ids.at(i).toElement().text());
    m_codes.append(u"2199"_s); // a miss walks the whole catalogue
}

void bench_Parsing::mixedAnswers()
{
    int parsed = 0;
    QBENCHMARK
    {
        parsed = 0;
        for (const QByteArray &answer : std::as_const(m_answers)) {
            if (parseAnswer(answer, AnswerPath::Broadcast))
                ++parsed;
        }
    }
    QCOMPARE(parsed, 10000);
}

void bench_Parsing::catalogueLookup_data()
{
    QTest::addColumn<bool>("cached");
    QTest::addRow("parsed once") << true;
    QTest::addRow("parsed per lookup") << false;
}

void bench_Parsing::catalogueLookup()
{
    // One lookup per code and column: 52 codes x 4 columns.
    QFETCH(bool, cached);
    int found = 0;
    QBENCHMARK
    {
        found = 0;
        for (const QString &code : std::as_const(m_codes)) {
            for (int column = 1; column <= 4; ++column) {
                // The leading :: is needed: inside this class the bare name means the benchmark
                // slot, which takes no arguments.
                const QString value = cached ? ::catalogueLookup(code, column)
                                             : Catalogue::lookupUncached(m_catalogueXml, code, column);
                found += value.isEmpty() ? 0 : 1;
            }
        }
    }
    // The 51 catalogue codes must each give a non-empty text in all four columns, and the added
    // 2199 in none: 204 of 208 lookups. Adding a device to the catalogue changes this number.
    QCOMPARE(found, 51 * 4);
}

QTEST_GUILESS_MAIN(bench_Parsing)
#include "bench_parsing.moc"
