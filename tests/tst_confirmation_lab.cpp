// The window inside the network lab with its real scan engine and sockets: the device table is
// exported, two addresses are edited in the file, the file is loaded into the multi-device dialog
// and applied; the rescan confirms the device that took its address and names the one that
// ignores configuration messages. A configure-page save that turns DHCP off is confirmed too.

#include "WindowHarness.h"
#include "model/Csv.h"
#include "netconfig/NewNetwSettings.h"
#include "support/NetLab.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QPointer>
#include <QPushButton>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;

namespace {

// Runs one configuration round trip against the simulated instruments. `labWindow()` builds a
// window that really scans and sends while the harness still records its boxes and supplies file
// paths. `editedExport()` turns the exported table into a change list for two devices, which goes
// through the dialog, and the row helpers then read the rescanned table. The steps build on each
// other: the scan must fill the table before the export, and the configure-page part relies on the
// rescan made by the apply.
const LabInstrument *instrumentNamed(const NetLab &lab, const QString &moduleId)
{
    for (const LabInstrument &instrument : lab.instruments) {
        if (instrument.moduleId == moduleId)
            return &instrument;
    }
    return nullptr;
}

std::unique_ptr<WindowHarness> labWindow(const NetLab &lab)
{
    auto h = std::make_unique<WindowHarness>();
    // While the box after a save is up, the devices take their new settings.
    h->onMessage = [&lab] { QVERIFY(lab.waitForConfigurationHandled()); };
    MainWindowSeams seams = h->seams();
    seams.scan = nullptr;
    seams.configurationTransport = nullptr;
    h->window = std::make_unique<MainWindow>(nullptr, seams);
    return h;
}

// The exported table with only the records of `newIps` (MAC -> IP), their IP replaced.
QByteArray editedExport(const QByteArray &exported, const QHash<QString, QString> &newIps)
{
    // A parse error or an empty table yields an empty result, and the dialog then cannot show the
    // two expected rows.
    const CsvTable table = parseCsv(exported);
    if (!table.error.isEmpty() || table.records.isEmpty())
        return QByteArray();
    const QStringList header = table.records.constFirst();
    // Columns are found by their header names, so the export may reorder them.
    const int mac = int(header.indexOf(u"MAC"_s));
    const int ip = int(header.indexOf(u"IP"_s));
    QByteArray edited = csvRecord(header);
    for (qsizetype r = 1; r < table.records.size(); ++r) {
        QStringList record;
        for (const QString &field : table.records.at(r))
            record.append(csvValue(field));
        // The lookup is in upper case, so callers must pass upper-case MACs as keys; a lower-case
        // key would silently drop its record.
        const QString key = record.value(mac).toUpper();
        if (!newIps.contains(key))
            continue;
        record[ip] = newIps.value(key);
        edited += csvRecord(record);
    }
    return edited;
}

} // namespace

class tst_ConfirmationLab : public QObject
{
    Q_OBJECT

private slots:
    void exportLoadApplyAndConfirm();
};

void tst_ConfirmationLab::exportLoadApplyAndConfirm()
{
    DM_NETLAB_OR_SKIP(lab);
    const LabInstrument *page = instrumentNamed(lab, u"PAGE"_s);
    const LabInstrument *deaf = instrumentNamed(lab, u"DEAF"_s);
    const LabInstrument *core = instrumentNamed(lab, u"CORE"_s);
    QVERIFY(page && deaf && core);
    auto h = labWindow(lab);
    h->find<QPushButton>("scanBtn")->click();
    QVERIFY(h->rowOfModule(u"DEAF"_s) >= 0);

    h->exportPath = h->dir.filePath(u"devices.csv"_s);
    h->window->findChild<QAction *>(u"actionExport_Device_Table"_s)->trigger();
    QFile exported(h->exportPath);
    QVERIFY(exported.open(QIODevice::ReadOnly));
    const QByteArray edited = editedExport(
        exported.readAll(), {{page->mac.toUpper(), u"10.63.1.121"_s}, {deaf->mac.toUpper(), u"10.63.1.123"_s}});
    h->importPath = h->dir.filePath(u"edited.csv"_s);
    QFile file(h->importPath);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(edited) == edited.size());
    file.close();

    h->window->findChild<QAction *>(u"actionAdvanced_network_config"_s)->trigger();
    QPointer<NewNetwSettings> dialog = h->window->findChildren<NewNetwSettings *>().value(0);
    QVERIFY(dialog);
    emit dialog->findChild<QPushButton *>(u"loadCsvBtn"_s)->released();
    QVERIFY2(h->warnings.isEmpty() && h->criticals.isEmpty(), qPrintable((h->warnings + h->criticals).join(u'\n')));
    QCOMPARE(dialog->readNetworkTable().size(), 2);

    h->informations.clear();
    emit dialog->findChild<QPushButton *>(u"applyBtn"_s)->released();
    QCOMPARE(h->informations, QStringList {u"Upload csv-file|upload completed!"_s});
    QCOMPARE(h->shownIp(u"PAGE"_s), u"10.63.1.121"_s);
    QCOMPARE(h->shownIp(u"DEAF"_s), deaf->ip.toString());
    QCOMPARE(h->warnings.size(), 1);
    const QString summary = h->warnings.constFirst();
    const QString expected = u"Device(s) Network Configuration|1 of 2 changes did not take effect:\n"
                             u"DEAF (MAC %1): not applied, it answers with IP address %2 instead of 10.63.1.123\n\n"
                             u"Took effect:\nPAGE (MAC %3): took effect\n\n"_s.arg(
                                 deaf->mac.toUpper(), deaf->ip.toString(), page->mac.toUpper());
    QVERIFY2(summary.startsWith(expected), qPrintable(summary));

    // The configure page: CORE leaves DHCP for a fixed address, and the rescan confirms both.
    h->find<QPushButton>("configBtn")->click();
    h->table()->setCurrentCell(h->rowOfModule(u"CORE"_s), DeviceColumn::ModuleId);
    auto *config = h->find<QTableWidget>("tableDeviceConfig");
    auto *dhcp = qobject_cast<QCheckBox *>(config->cellWidget(3, 1));
    QVERIFY(dhcp && dhcp->isChecked());
    dhcp->setChecked(false);
    config->item(0, 1)->setText(u"10.63.1.110"_s);
    h->informations.clear();
    emit h->find<QPushButton>("saveConfBtn")->released();
    QCOMPARE(h->informations,
             (QStringList {u"Save Network Configuration|Wait for the configuration to be applied"_s,
                           u"Save Network Configuration|The scan after the change confirms it:\nCORE (MAC %1): took "
                           u"effect"_s.arg(core->mac.toUpper())}));
    QCOMPARE(h->warnings.size(), 1);
}

QTEST_MAIN(tst_ConfirmationLab)
#include "tst_confirmation_lab.moc"
