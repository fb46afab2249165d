// The results of a change of many devices: every row exported as CSV and copied as lines, the
// selected rows only when there is a selection, in the order shown after sorting by address.

#include "model/BulkResults.h"
#include "model/Csv.h"
#include "ui/BulkResultsView.h"

#include <QFile>
#include <QHeaderView>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;

class tst_BulkResults : public QObject
{
    Q_OBJECT

private slots:
    void copyAndExport();
};

void tst_BulkResults::copyAndExport()
{
    BulkResultsModel model;
    model.setResults({{u"PS-1"_s, u"02:51:0A:00:00:01"_s, u"10.0.0.9"_s, u"10.0.0.100"_s, BulkOutcome::TookEffect, {}},
                      {u"=PS-2"_s, u"02:51:0A:00:00:02"_s, u"10.0.0.10"_s, u"10.0.0.20"_s, BulkOutcome::NotTaken,
                       u"it answers with\tIP address 10.0.0.10"_s},
                      {u"PS-3"_s, u"02:51:0A:00:00:03"_s, u"10.0.0.11"_s, u"10.0.0"_s, BulkOutcome::NotSent, u"x"_s}});
    QVERIFY(model.setOutcome(u"02-51-0a-00-00-03"_s, BulkOutcome::Failed, u"ERROR: gone"_s));

    BulkResultsView view(model, u"Results"_s);
    auto *table = view.findChild<QTableView *>(u"tableBulkResults"_s);
    QVERIFY(table);
    // By new address as numbers: 10.0.0.20 before 10.0.0.100, the text that is none last.
    table->sortByColumn(BulkResultsModel::NewAddress, Qt::AscendingOrder);
    QCOMPARE(view.copyText(),
             u"=PS-2\t02:51:0A:00:00:02\t10.0.0.10\t10.0.0.20\tnot taken\tit answers with IP address "
             u"10.0.0.10\n"
             u"PS-1\t02:51:0A:00:00:01\t10.0.0.9\t10.0.0.100\ttook effect\t\n"
             u"PS-3\t02:51:0A:00:00:03\t10.0.0.11\t10.0.0\tfailed\tERROR: gone"_s);
    table->selectRow(1);
    QCOMPARE(view.copyText(), u"PS-1\t02:51:0A:00:00:01\t10.0.0.9\t10.0.0.100\ttook effect\t"_s);

    QTemporaryDir dir;
    const QString path = dir.filePath(u"results.csv"_s);
    view.setFileDialog([&](QWidget *, const QString &, const QString &, const QString &) { return path; }, {}, {});
    QVERIFY(view.exportCsv());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const CsvTable csv = parseCsv(file.readAll());
    QCOMPARE(csv.records.size(), 4);
    QCOMPARE(
        csv.records.at(0),
        (QStringList {u"Device"_s, u"MAC Address"_s, u"Old Address"_s, u"New Address"_s, u"Outcome"_s, u"Details"_s}));
    // A name from the network that a spreadsheet would take for a formula is guarded.
    QCOMPARE(csv.records.at(2).at(0), u"'=PS-2"_s);
    QCOMPARE(csvValue(csv.records.at(2).at(0)), u"=PS-2"_s);
    QCOMPARE(csv.records.at(3).at(4), u"failed"_s);
}

QTEST_MAIN(tst_BulkResults)
#include "tst_bulkresults.moc"
