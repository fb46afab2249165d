// A CSV change of 100 instruments through the window, in the network lab: 30 of them ignore
// configuration messages. The file is loaded into the multi-device dialog and applied with the
// product's settle wait before the confirming scan. Prints "BENCH" lines: the time from Apply to
// the box that names the outcomes, that box's headline, and the rows of the results view by outcome.

#include "BenchSupport.h"
#include "WindowHarness.h"
#include "model/Csv.h"
#include "netconfig/NewNetwSettings.h"
#include "support/NetLab.h"

#include <QAction>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;

class bench_NetconfigLab : public QObject
{
    Q_OBJECT

private slots:
    void applyHundredWithThirtyIgnoring();
};

void bench_NetconfigLab::applyHundredWithThirtyIgnoring()
{
    DM_NETLAB_OR_SKIP(lab);
    const QList<LabInstrument> instruments = lab.instrumentsOn(u"a"_s);
    QCOMPARE(instruments.size(), 100);

    WindowHarness h;
    MainWindowSeams seams = h.seams();
    seams.scan = nullptr;
    seams.configurationTransport = nullptr;
    seams.settleMs = MainWindowSeams().settleMs;
    h.window = std::make_unique<MainWindow>(nullptr, seams);
    h.find<QPushButton>("scanBtn")->click();
    QTRY_COMPARE_WITH_TIMEOUT(h.table()->rowCount(), 100, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(h.find<QPushButton>("scanBtn")->isEnabled(), 30000);

    QByteArray csv = csvRecord({u"MAC"_s, u"IP"_s, u"NETMASK"_s, u"GATEWAY"_s});
    const quint32 base = lab.interfaceOf(u"a"_s)->ip.toIPv4Address() & 0xFFFFFF00u;
    for (int i = 0; i < instruments.size(); ++i)
        csv += csvRecord({instruments.at(i).mac, QHostAddress(base + 120 + quint32(i)).toString(), u"255.255.255.0"_s,
                          QHostAddress(base + 1).toString()});
    h.importPath = h.dir.filePath(u"hundred.csv"_s);
    QFile file(h.importPath);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(csv) == csv.size());
    file.close();

    h.window->findChild<QAction *>(u"actionAdvanced_network_config"_s)->trigger();
    auto *dialog = h.window->findChildren<NewNetwSettings *>().value(0);
    QVERIFY(dialog);
    emit dialog->findChild<QPushButton *>(u"loadCsvBtn"_s)->released();
    QCOMPARE(dialog->readNetworkTable().size(), 100);
    QCOMPARE(dialog->refusedCellCount(), 0);

    h.warnings.clear();
    h.informations.clear();
    QElapsedTimer clock;
    clock.start();
    emit dialog->findChild<QPushButton *>(u"applyBtn"_s)->released();
    const qint64 sentMs = clock.elapsed();
    QTRY_VERIFY_WITH_TIMEOUT(!h.warnings.isEmpty(), 60000);
    const qint64 confirmedMs = clock.elapsed();

    const QString box = h.warnings.constFirst();
    report(u"netconfig_apply_to_sent_ms %1"_s.arg(sentMs));
    report(u"netconfig_apply_to_confirmed_ms %1"_s.arg(confirmedMs));
    report(u"netconfig_apply_box %1"_s.arg(h.informations.value(0).section(u'\n', 0, 0)));
    report(u"netconfig_confirm_box %1"_s.arg(box.section(u'\n', 0, 0)));
    QVERIFY2(box.contains(u"30 of 100 changes did not take effect:"_s), qPrintable(box));
}

QTEST_MAIN(bench_NetconfigLab)
#include "bench_netconfig_lab.moc"
