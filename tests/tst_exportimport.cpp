// The device table as a file and back: the File menu's export (format by extension or filter, the
// scan's devices and time, a file written whole or not at all, the messages) and the multi-device
// dialog's CSV load (the preview, a message per record left out, nothing sent before Apply).

#include "WindowHarness.h"
#include "model/DeviceExport.h"
#include "netconfig/NewNetwSettings.h"
#include "ui/PlainToolTip.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;

namespace {

Device_t networked(const QString &moduleId, int host)
{
    Device_t d = makeDevice(u"1100"_s, moduleId, u"10.0.0.%1"_s.arg(host), u"FPS"_s);
    d.serialNumber = u"SN-%1"_s.arg(host);
    d.mac = u"02:51:0A:00:00:%1"_s.arg(host, 2, 16, QLatin1Char('0')).toUpper();
    d.netmask = u"255.255.255.0"_s;
    d.gateway = u"10.0.0.1"_s;
    d.dhcp = u"0"_s;
    return d;
}

// Returns a fresh but equal list on each call, so a test can scan one and compare the result with
// another. BL-C differs from the other two in code, type, serial number pattern, mask and gateway,
// so values mixed up between devices would show.
QList<Device_t> threeDevices()
{
    Device_t a = networked(u"PS-A"_s, 11);
    // Texts that a CSV writer must quote, and an extra answer key.
    a.description = u"rack 3, \"left\""_s;
    a.additionalInfo = {{{u"LOC"_s, u"hall B"_s}}};
    Device_t b = networked(u"PS-B"_s, 12);
    Device_t c = makeDevice(u"2100"_s, u"BL-C"_s, u"10.0.0.13"_s, u"BPM"_s);
    c.serialNumber = u"21Y45W0013"_s;
    c.mac = u"02:51:0A:00:00:0D"_s;
    c.netmask = u"255.255.0.0"_s;
    c.gateway = u"10.0.0.254"_s;
    return {a, b, c};
}

// A file that cannot be opened and an empty file both give an empty array. Tests that must tell
// them apart check the file's existence themselves.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces any content the file had. The result is true when all bytes were accepted, and the file
// is closed on return, so the program under test can open it at once.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Runs the File menu's action. The harness answers the file dialog from exportPath and
// exportFilter, so set both before the call.
void exportTable(WindowHarness &h)
{
    h.window->findChild<QAction *>(u"actionExport_Device_Table"_s)->trigger();
}

// A window after a scan of `devices`, with its multi-device dialog open.
struct Opened {
    WindowHarness h;
    QPointer<NewNetwSettings> dialog;

    explicit Opened(const QList<Device_t> &devices)
    {
        h.systemInterfaces
            = QList<SystemAddressEntry> {{u"lab0"_s, QHostAddress(u"10.0.0.1"_s), QHostAddress(u"255.255.255.0"_s)}};
        h.open();
        h.scan(devices);
        h.window->findChild<QAction *>(u"actionAdvanced_network_config"_s)->trigger();
        const auto dialogs = h.window->findChildren<NewNetwSettings *>();
        // constLast() must not be called on an empty list, hence the test before it. A dialog that
        // did not open leaves a null pointer for the caller to check.
        dialog = dialogs.isEmpty() ? nullptr : dialogs.constLast();
    }

    QTableWidget *table() const { return dialog->findChild<QTableWidget *>(u"tableNetwSet"_s); }
    QPushButton *button(const char *name) const { return dialog->findChild<QPushButton *>(QString::fromLatin1(name)); }

    // Loads `csv` as the file the dialog's file dialog answers with.
    void load(const QByteArray &csv)
    {
        h.importPath = h.dir.filePath(u"addresses.csv"_s);
        // If this fails, QVERIFY leaves load() before the button's signal, but the calling test
        // goes on to its own checks.
        QVERIFY(writeFile(h.importPath, csv));
        emit button("loadCsvBtn")->released();
    }

    // MAC, IP, mask and gateway of every row shown, sorted.
    QStringList shownRows() const
    {
        QStringList rows;
        for (int row = 0; row < table()->rowCount(); ++row) {
            QStringList texts;
            for (int column = 2; column < 6; ++column)
                texts.append(table()->item(row, column)->text());
            rows.append(texts.join(u' '));
        }
        rows.sort();
        return rows;
    }

    // The MAC and IP of every broadcast message, in sending order.
    QStringList sentPairs() const
    {
        QStringList pairs;
        // This method being const does not make the list behind the transport pointer const;
        // as_const keeps the loop from detaching a shared Qt list.
        for (const RecordedDatagram &datagram : std::as_const(h.transport->datagrams)) {
            // Lets through just the 36-byte messages with a sender address; other recorded traffic
            // would not decode as a set message.
            if (datagram.from.isNull() || datagram.bytes.size() != 36)
                continue;
            const DecodedSetMessage message = decodeSetMessage(datagram.bytes);
            // toHex() writes lower case, so the MAC is raised to upper case to match the form used
            // in the table and in the expected lists.
            pairs.append(QString::fromLatin1(message.mac.toHex(':')).toUpper() + u' ' + message.ip);
        }
        return pairs;
    }
};

} // namespace

// The first group of tests covers the export, the second the CSV load. Each test or data row has a
// window or dialog and a set of files of its own, so no order among them is needed.
class tst_ExportImport : public QObject
{
    Q_OBJECT

private slots:
    void exportFormats_data();
    void exportFormats();
    void exportNeedsDevices();
    void exportFailureWritesNothing_data();
    void exportFailureWritesNothing();
    void addedExtensionAsksBeforeReplacing();
    void exportRemembersFolderAndFormat();

    void loadButton();
    void loadPreviewsAndNamesEveryRecordLeftOut();
    void loadWithNothingUsableKeepsTheTable_data();
    void loadWithNothingUsableKeepsTheTable();
};

// In these rows a known extension decides the format and beats the filter; the filter counts when
// the name has no extension or an unknown one.
void tst_ExportImport::exportFormats_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("filter"); // chosen in the dialog
    QTest::addColumn<QString>("written");
    QTest::addColumn<bool>("json");

    const QString csv = u"CSV files (*.csv)"_s;
    const QString json = u"JSON files (*.json)"_s;
    QTest::addRow("csv by name and filter") << u"table.csv"_s << csv << u"table.csv"_s << false;
    QTest::addRow("json name, csv filter") << u"table.json"_s << csv << u"table.json"_s << true;
    // The extension is recognised whatever its case, and the file keeps the name exactly as typed.
    QTest::addRow("csv name, json filter") << u"Table.CSV"_s << json << u"Table.CSV"_s << false;
    // With no extension the filter supplies both the format and the ending, so "table" becomes
    // "table.json".
    QTest::addRow("no extension, json filter") << u"table"_s << json << u"table.json"_s << true;
    QTest::addRow("no extension, csv filter") << u"table"_s << csv << u"table.csv"_s << false;
    // The unknown ending .txt leaves the choice of format to the filter, but nothing is appended:
    // the JSON text goes into "table.txt".
    QTest::addRow("other extension keeps its name") << u"table.txt"_s << json << u"table.txt"_s << true;
}

// Every field, the extra keys and the time of the scan reach the file in the format chosen.
void tst_ExportImport::exportFormats()
{
    QFETCH(QString, typed);
    QFETCH(QString, filter);
    QFETCH(QString, written);
    QFETCH(bool, json);

    WindowHarness h;
    h.open();
    // One second of slack on both sides allows for a scan time stored in whole seconds. A scan at
    // 0.7 s past the second, stored without the fraction, would otherwise read as earlier than the
    // moment before it.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    h.scan(threeDevices());
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);
    h.exportPath = h.dir.filePath(typed);
    h.exportFilter = filter;
    exportTable(h);

    const QString path = h.dir.filePath(written);
    // The message must name the file really written, with any extension that was added, not the
    // name typed.
    QCOMPARE(h.informations, QStringList {u"Export Device Table|3 devices were written to %1."_s.arg(path)});
    QVERIFY(h.criticals.isEmpty() && h.questions.isEmpty());
    const QByteArray bytes = readFile(path);
    // Looks at the first bytes themselves, so a file in the wrong format fails here before a
    // reader is chosen for it.
    QCOMPARE(bytes.startsWith("{"), json);
    QCOMPARE(bytes.startsWith("CODE,"), !json);
    // Reads the file back with the program's own importer. Comparing with a new threeDevices()
    // checks order and values together, including the commas and quotes in the first description.
    const DeviceImport back = json ? devicesFromJson(bytes) : devicesFromCsv(bytes);
    QVERIFY2(back.error.isEmpty(), qPrintable(back.error));
    QCOMPARE(back.devices, threeDevices());
    QVERIFY2(back.scanTime >= before && back.scanTime <= after, qPrintable(back.scanTime.toString(Qt::ISODate)));
}

// Exports once before any scan and once after a scan that found nothing. Both end with the same
// message, before a file dialog opens.
void tst_ExportImport::exportNeedsDevices()
{
    WindowHarness h;
    h.open();
    h.exportPath = h.dir.filePath(u"table.csv"_s);
    exportTable(h);
    h.scan({});
    exportTable(h);
    const QString empty = u"Export Device Table|The device table is empty: there is nothing to export. Press Scan to "
                          u"find the devices first."_s;
    QCOMPARE(h.informations, (QStringList {empty, empty}));
    QVERIFY(h.exportDialogs.isEmpty());
    QVERIFY(!QFile::exists(h.exportPath));
}

void tst_ExportImport::exportFailureWritesNothing_data()
{
    QTest::addColumn<QString>("target"); // in the temporary folder
    QTest::addColumn<bool>("folder"); // the target is a folder

    // The missing folder makes the target impossible to create; in the other row a folder already
    // has the target's name.
    QTest::addRow("folder that does not exist") << u"gone/table.csv"_s << false;
    QTest::addRow("a folder's name") << u"table.csv"_s << true;
}

void tst_ExportImport::exportFailureWritesNothing()
{
    QFETCH(QString, target);
    QFETCH(bool, folder);
    WindowHarness h;
    h.open();
    h.scan(threeDevices());
    h.exportPath = h.dir.filePath(target);
    if (folder)
        QVERIFY(QDir().mkpath(h.exportPath));
    exportTable(h);

    QVERIFY(h.informations.isEmpty());
    QCOMPARE(h.criticals.size(), 1);
    const QString box = h.criticals.constFirst();
    // Just the fixed start and end of the message are checked. The reason between them comes from
    // the failed write and may differ between systems.
    QVERIFY2(box.startsWith(u"Export Device Table|The device table could not be written to %1: "_s.arg(h.exportPath))
                 && box.endsWith(u".\n\nNothing was written."_s),
             qPrintable(box));
    // In the folder case this proves that the folder was not replaced by a file. In the other case
    // it proves that no folder was made at the target.
    QCOMPARE(QFileInfo(h.exportPath).isDir(), folder);
    // QFile::exists() is also true for a folder, so the check is limited to the case without one.
    QVERIFY(folder || !QFile::exists(h.exportPath));
    // No temporary file is left beside the target either.
    const QStringList left = QDir(QFileInfo(h.exportPath).absolutePath()).entryList(QDir::Files | QDir::Hidden);
    QVERIFY2(left.filter(u"table"_s).isEmpty(), qPrintable(left.join(u' ')));
}

// The dialog asked about the name as typed; the name with the added extension is asked about here.
void tst_ExportImport::addedExtensionAsksBeforeReplacing()
{
    WindowHarness h;
    h.open();
    h.scan(threeDevices());
    const QString existing = h.dir.filePath(u"table.csv"_s);
    QVERIFY(writeFile(existing, "keep me"));
    // Typed without an extension: no file "table" exists, but the export will write to
    // "table.csv", which does.
    h.exportPath = h.dir.filePath(u"table"_s);
    h.exportFilter = u"CSV files (*.csv)"_s;

    h.answer = QMessageBox::No;
    exportTable(h);
    QCOMPARE(h.questions,
             QStringList {u"Export Device Table|%1 already exists.\n\nDo you want to replace it?"_s.arg(existing)});
    QCOMPARE(readFile(existing), QByteArray("keep me"));
    QVERIFY(h.informations.isEmpty());

    h.answer = QMessageBox::Yes;
    exportTable(h);
    // The harness keeps adding to its list of questions, so the second export brings the count to
    // two: consent given or refused once is not remembered.
    QCOMPARE(h.questions.size(), 2);
    QVERIFY(readFile(existing).startsWith("CODE,"));
}

// The first dialog offers a name with the scan's time in the home folder; the next one the folder
// and the format of the last export.
void tst_ExportImport::exportRemembersFolderAndFormat()
{
    WindowHarness h;
    h.open();
    h.scan(threeDevices());
    QVERIFY(QDir().mkpath(h.dir.filePath(u"out"_s)));
    h.exportPath = h.dir.filePath(u"out/table.json"_s);
    exportTable(h);
    // The second export is there for what its dialog offers. The harness records that in
    // exportDialogs, not in the written file.
    exportTable(h);

    QCOMPARE(h.exportDialogs.size(), 2);
    const QString filters = u"CSV files (*.csv);;JSON files (*.json)"_s;
    // An entry holds the offered path, the filter list and the selected filter, separated by bars.
    // value() gives an empty string for a missing part, so a malformed entry fails the comparison
    // instead of stopping the program.
    const QStringList first = h.exportDialogs.at(0).split(u'|');
    QCOMPARE(first.value(1), filters);
    QCOMPARE(first.value(2), u"CSV files (*.csv)"_s);
    // The home path is escaped because a dot or a backslash in it would otherwise act as part of
    // the pattern.
    QVERIFY2(QRegularExpression(u"^%1/devices-\\d{8}-\\d{6}\\.csv$"_s.arg(QRegularExpression::escape(h.home())))
                 .match(first.value(0))
                 .hasMatch(),
             qPrintable(first.value(0)));
    const QStringList second = h.exportDialogs.at(1).split(u'|');
    // The folder and the ending are carried over but not the name: the offer starts with
    // "devices-" again, although the last file was called table.json.
    QVERIFY2(second.value(0).startsWith(h.dir.filePath(u"out/devices-"_s)) && second.value(0).endsWith(u".json"_s),
             qPrintable(second.value(0)));
    QCOMPARE(second.value(2), u"JSON files (*.json)"_s);
}

void tst_ExportImport::loadButton()
{
    NewNetwSettings dialog;
    auto *button = dialog.findChild<QPushButton *>(u"loadCsvBtn"_s);
    QVERIFY(button);
    QCOMPARE(button->text(), u"Load CSV..."_s);
    QVERIFY(!button->accessibleName().isEmpty());
    // In a dialog, an auto-default button can be pressed by Return while the focus is in another
    // field, which would open the file dialog in the middle of an edit.
    QVERIFY(!button->autoDefault());
    QSignalSpy load(&dialog, &NewNetwSettings::signalLoadCsv);
    // Sends key presses without releases. A push button acts on Space when the key is released, so
    // the two signals counted below belong to Return and Enter.
    for (const int key : {int(Qt::Key_Space), int(Qt::Key_Return), int(Qt::Key_Enter)}) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_Space ? u" "_s : QString());
        QCoreApplication::sendEvent(button, &event);
    }
    QCOMPARE(load.count(), 2);
    // Apply locks it with the other buttons.
    dialog.onApply();
    QVERIFY(!button->isEnabled());
    // cancelApply() undoes the lock that onApply() sets; without it the button would stay disabled
    // after an Apply that was not carried through.
    dialog.cancelApply();
    QVERIFY(button->isEnabled());
}

// The file's rows take the place of the scan's; changed addresses are bold with the scan's value
// in the tool tip; every record that cannot be used is named; Apply sends the loaded rows only.
void tst_ExportImport::loadPreviewsAndNamesEveryRecordLeftOut()
{
    Opened o(threeDevices());
    QVERIFY(o.dialog);
    o.load("ip,mac,netmask,gateway,note\r\n"
           "10.0.0.112,02:51:0a:00:00:0c,255.255.255.0,10.0.0.1,moved\r\n"
           "10.0.0.99,02:51:0A:00:00:63,255.255.255.0,10.0.0.1,unknown\r\n"
           "10.0.0.13,02-51-0A-00-00-0D,255.255.0.0,10.0.0.254,as scanned\r\n"
           "10.0.0.300,02:51:0A:00:00:0B,255.255.255.0,10.0.0.1,bad address\r\n"
           "10.0.0.114,02:51:0A:00:00:0B\r\n");

    QCOMPARE(o.h.importDialogs, QStringList {o.h.home() + u"|CSV files (*.csv);;All files (*)"_s});
    // PS-A, MAC ending in 0B, appears just in the two faulty records, so its row is gone and not
    // kept with the scanned values.
    QCOMPARE(o.shownRows(),
             (QStringList {u"02:51:0A:00:00:0C 10.0.0.112 255.255.255.0 10.0.0.1"_s,
                           u"02:51:0A:00:00:0D 10.0.0.13 255.255.0.0 10.0.0.254"_s}));
    for (int row = 0; row < o.table()->rowCount(); ++row) {
        const bool moved = o.table()->item(row, 2)->text() == u"02:51:0A:00:00:0C"_s;
        // The file has no column for the type, so these texts must come from the scanned device
        // with the same MAC.
        QCOMPARE(o.table()->item(row, 0)->text(), moved ? u"FPS"_s : u"BPM"_s);
        // Bold marks a difference from the scan, not the fact of being loaded: BL-C was loaded
        // with the values it already had and stays plain.
        QCOMPARE(o.table()->item(row, 3)->font().bold(), moved);
        QCOMPARE(o.table()->item(row, 3)->toolTip(),
                 moved ? plainToolTip(u"Changed: the scan shows 10.0.0.12"_s) : QString());
        QVERIFY(!o.table()->item(row, 4)->font().bold());
        QVERIFY(!o.table()->item(row, 5)->font().bold());
    }
    QCOMPARE(o.dialog->findChild<QLabel *>(u"labelWait"_s)->text(),
             u"2 devices loaded from addresses.csv; changed values in bold. Apply sends these rows only."_s);
    QCOMPARE(o.h.warnings.size(), 1);
    QCOMPARE(o.h.warnings.constFirst(),
             u"Upload csv-file|2 of 5 records of %1 were loaded. These were left out:\n"
             u"Line 3: MAC 02:51:0A:00:00:63 is not a device of the last scan.\n"
             u"Line 5 (MAC 02:51:0A:00:00:0B): the IP address \"10.0.0.300\" is not an IPv4 address.\n"
             u"Line 6: missing column (2 of 4 values)."_s.arg(o.h.importPath));
    QVERIFY(o.h.transport->datagrams.isEmpty());
    QCOMPARE(o.h.scans, 1);

    emit o.button("applyBtn")->released();
    // BL-C is sent too, although nothing changed in it, and PS-A is not. Sorting removes the
    // dependence on the sending order.
    QStringList sent = o.sentPairs();
    sent.sort();
    QCOMPARE(sent, (QStringList {u"02:51:0A:00:00:0C 10.0.0.112"_s, u"02:51:0A:00:00:0D 10.0.0.13"_s}));
    QCOMPARE(o.h.informations.value(0), u"Upload csv-file|upload completed!"_s);
}

void tst_ExportImport::loadWithNothingUsableKeepsTheTable_data()
{
    QTest::addColumn<QByteArray>("csv"); // empty: no file at the path
    QTest::addColumn<QString>("reason");

    QTest::addRow("no such file") << QByteArray() << u"could not be read: "_s;
    // The %1 in this reason is filled in by the test with the path, which is not known until the
    // harness exists.
    QTest::addRow("empty file") << QByteArray("\r\n") << u"Nothing was loaded from %1; the table is as it was:\n"_s;
    QTest::addRow("no mask column") << QByteArray("MAC,IP,GATEWAY\r\n02:51:0A:00:00:0C,10.0.0.112,10.0.0.1\r\n")
                                    << u"The file has no column NETMASK (line 1 names the columns)."_s;
    // The header is in order and the record is well formed, but its MAC is not among the scanned
    // ones, so no row is left to show.
    QTest::addRow("unknown devices only")
        << QByteArray("MAC,IP,NETMASK,GATEWAY\r\n02:51:0A:00:00:63,10.0.0.99,255.255.255.0,10.0.0.1\r\n")
        << u"Line 2: MAC 02:51:0A:00:00:63 is not a device of the last scan."_s;
    // The quote opened before the MAC is never closed, so the rest of the file belongs to one
    // unfinished value.
    QTest::addRow("broken quoting") << QByteArray("MAC,IP,NETMASK,GATEWAY\r\n\"02:51:0A:00:00:0C,10.0.0.1")
                                    << u"Nothing was loaded."_s;
}

void tst_ExportImport::loadWithNothingUsableKeepsTheTable()
{
    QFETCH(QByteArray, csv);
    QFETCH(QString, reason);
    Opened o(threeDevices());
    const QStringList before = o.shownRows();
    if (csv.isEmpty()) {
        // Sets the path without writing a file there; load() cannot be used because it creates the
        // file first.
        o.h.importPath = o.h.dir.filePath(u"missing.csv"_s);
        emit o.button("loadCsvBtn")->released();
    } else {
        o.load(csv);
    }
    QCOMPARE(o.shownRows(), before);
    // With nothing loaded, the reasons come in one error box and no warning, unlike a load that
    // keeps some of its records.
    QVERIFY(o.h.warnings.isEmpty());
    QCOMPARE(o.h.criticals.size(), 1);
    // arg() is called just for reasons with a place marker, because Qt prints a warning when it is
    // missing.
    QVERIFY2(o.h.criticals.constFirst().startsWith(u"Upload csv-file|"_s)
                 && o.h.criticals.constFirst().contains(reason.contains(u"%1"_s) ? reason.arg(o.h.importPath) : reason),
             qPrintable(o.h.criticals.constFirst()));
    // The line about loaded devices must not appear after a failed load, since the rows shown are
    // still those of the scan.
    QVERIFY(o.dialog->findChild<QLabel *>(u"labelWait"_s)->text().isEmpty());

    // A cancelled file dialog changes nothing either.
    o.h.importPath.clear();
    // An empty path is how the harness stands for a cancelled dialog. The count below stays at
    // one, from the failed load before.
    emit o.button("loadCsvBtn")->released();
    QCOMPARE(o.h.criticals.size(), 1);
    QCOMPARE(o.shownRows(), before);
}

QTEST_MAIN(tst_ExportImport)
#include "tst_exportimport.moc"
