// The window's own scan, inside the network lab: Scan finds the simulated instruments of the
// broadcast segments on the interfaces the system reports, and the table and pages follow.

#include "WindowHarness.h"
#include "support/NetLab.h"

#include <QFrame>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;

class tst_MainWindowLab : public QObject
{
    Q_OBJECT

private slots:
    void scanFillsTheTable();
};

void tst_MainWindowLab::scanFillsTheTable()
{
    DM_NETLAB_OR_SKIP(lab);
    WindowHarness h;
    MainWindowSeams seams = h.seams();
    seams.scan = nullptr; // the real engine
    h.window = std::make_unique<MainWindow>(nullptr, seams);

    auto *bar = h.find<QProgressBar>("progressBar");
    QList<int> values;
    connect(bar, &QProgressBar::valueChanged, bar, [&values](int value) { values.append(value); });
    h.find<QPushButton>("scanBtn")->click();
    QVERIFY(h.warnings.isEmpty());
    QCOMPARE(bar->value(), 100);
    // The bar climbs through the wait to 80, moves on while the bridges are probed, ends at 100.
    QVERIFY(values.contains(80));
    QVERIFY2(std::any_of(values.cbegin(), values.cend(), [](int v) { return v > 80 && v < 100; }),
             qPrintable(QString::number(values.size())));
    QVERIFY(std::is_sorted(values.cbegin() + 1, values.cend()));

    const QStringList shown = h.columnTexts(4);
    for (const LabInstrument &instrument : lab.instruments) {
        const LabSegment *segment = lab.segment(instrument.segment);
        QVERIFY(segment);
        const bool reachable
            = !segment->routed && !segment->interfaceName.startsWith(u"docker"_s) && !instrument.faulty;
        if (!reachable)
            QVERIFY2(!shown.contains(instrument.ip.toString()), qPrintable(instrument.ip.toString()));
        else
            QVERIFY2(shown.contains(instrument.ip.toString()), qPrintable(instrument.ip.toString()));
    }

    // Every row leads to its record: the information page shows the row's address.
    for (int row = 0; row < h.table()->rowCount(); ++row) {
        h.table()->setCurrentCell(row, 3);
        QCOMPARE(h.find<QTableWidget>("tableInfo")->item(6, 1)->text(), h.table()->item(row, 4)->text());
    }
}

QTEST_MAIN(tst_MainWindowLab)
#include "tst_mainwindow_lab.moc"
