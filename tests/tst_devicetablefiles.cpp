// The device table's files without a window: which file and format an export writes for the
// name and filter given, and where each file dialog starts.

#include "WindowHarness.h"
#include "netconfig/NewNetwSettings.h"
#include "ui/DeviceTableFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;

namespace {

// The boxes and file dialogs of the files, recorded; the dialogs answer with the paths set.
struct Files {
    // First member, so it is destroyed last and the folder outlives everything below that may
    // still hold a path in it.
    QTemporaryDir dir;
    QWidget window;
    QString exportPath;
    QString importPath;
    QStringList exportFolders;
    QStringList importFolders;
    QStringList boxes; // "title|text"
    MainWindowSeams seams;
    // Built from window and seams, so it must stay below both. The constructor body fills seams
    // only afterwards; the tests count on files seeing seams as they are when a call is made.
    DeviceTableFiles files {&window, seams};

    Files()
    {
        seams.homeFolder = dir.filePath(u"home"_s);
        const auto box
            = [this](QWidget *, const QString &title, const QString &text) { boxes.append(title + u'|' + text); };
        seams.information = box;
        seams.critical = box;
        seams.warning = box;
        // Answers without recording, so a question leaves no trace in boxes.
        seams.question = [](QWidget *, const QString &, const QString &) { return QMessageBox::Yes; };
        // The export dialog is offered a whole path, so only its folder is kept for the
        // comparison. The last argument, where a dialog would report the filter picked, is left as
        // the caller set it. An empty exportPath stands for a cancelled dialog.
        seams.exportFileName = [this](QWidget *, const QString &, const QString &path, const QString &, QString *) {
            exportFolders.append(QFileInfo(path).absolutePath());
            return exportPath;
        };
        seams.importFileName = [this](QWidget *, const QString &, const QString &folder, const QString &) {
            importFolders.append(folder);
            return importPath;
        };
    }

    // Makes the folder under dir and returns its path. mkpath also succeeds for a folder that
    // exists, so a test can ask for the same name twice.
    QString folder(const QString &name) const
    {
        const QString path = dir.filePath(name);
        QDir().mkpath(path);
        return path;
    }
};

} // namespace

class tst_DeviceTableFiles : public QObject
{
    Q_OBJECT

private slots:
    void exportTargets_data();
    void exportTargets();
    void startFolders();
    void loadSizeBound();
};

// A csv or json suffix in the name decides the format over the filter; with no suffix the filter
// decides and its suffix is added. /t/a with the json filter becomes /t/a.json with suffixAdded
// true.
void tst_DeviceTableFiles::exportTargets_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<bool>("jsonFilter");
    QTest::addColumn<ExportTarget>("target");
    QTest::addRow("csv name") << u"/t/a.csv"_s << true << ExportTarget {u"/t/a.csv"_s, false, false};
    QTest::addRow("json name, any case") << u"/t/a.JSON"_s << false << ExportTarget {u"/t/a.JSON"_s, true, false};
    QTest::addRow("no extension, json filter") << u"/t/a"_s << true << ExportTarget {u"/t/a.json"_s, true, true};
    QTest::addRow("no extension, csv filter") << u"/t/a"_s << false << ExportTarget {u"/t/a.csv"_s, false, true};
    // A trailing dot counts as no suffix and is not doubled: the result is a.csv, not a..csv.
    QTest::addRow("a trailing dot") << u"/t/a."_s << false << ExportTarget {u"/t/a.csv"_s, false, true};
    QTest::addRow("other extension kept") << u"/t/a.txt"_s << true << ExportTarget {u"/t/a.txt"_s, true, false};
    QTest::addRow("dot in a folder's name") << u"/t.d/a"_s << false << ExportTarget {u"/t.d/a.csv"_s, false, true};
}

void tst_DeviceTableFiles::exportTargets()
{
    QFETCH(QString, chosen);
    QFETCH(bool, jsonFilter);
    QFETCH(ExportTarget, target);
    const ExportTarget got = exportTarget(chosen, jsonFilter);
    QCOMPARE(got.path, target.path);
    QCOMPARE(got.json, target.json);
    QCOMPARE(got.suffixAdded, target.suffixAdded);
}

// The export starts at home, then where it last wrote; the load starts where the export wrote
// until it has read a file itself. A file that could not be read moves neither.
void tst_DeviceTableFiles::startFolders()
{
    Files f;
    const QList<Device_t> devices = {makeDevice(u"1100"_s, u"PS-01"_s, u"10.0.0.5"_s)};
    const QDateTime when = QDateTime::currentDateTimeUtc();
    NewNetwSettings dialog;

    // importPath is still empty, so this load is cancelled and just records its start: home, as
    // nothing was written yet.
    f.files.loadNetworkCsv(&dialog, devices);
    f.exportPath = f.folder(u"out"_s) + u"/table"_s;
    f.files.exportDevices(devices, when);
    QVERIFY(QFile::exists(f.exportPath + u".csv"_s));
    f.exportPath.clear();
    f.files.exportDevices(devices, when);

    // The folder exists but the file does not, so the load fails and the next one must start in
    // out again.
    f.importPath = f.folder(u"in"_s) + u"/missing.csv"_s;
    f.files.loadNetworkCsv(&dialog, devices);
    f.importPath = f.folder(u"in"_s) + u"/rows.csv"_s;
    QFile rows(f.importPath);
    QVERIFY(rows.open(QIODevice::WriteOnly));
    rows.write("MAC,IP,NETMASK,GATEWAY\r\n00:11:22:33:44:01,10.0.0.9,255.255.255.0,10.0.0.1\r\n");
    rows.close();
    f.files.loadNetworkCsv(&dialog, devices);
    f.importPath.clear();
    f.files.loadNetworkCsv(&dialog, devices);

    QCOMPARE(f.exportFolders, (QStringList {f.seams.homeFolder, f.dir.filePath(u"out"_s)}));
    QCOMPARE(f.importFolders,
             (QStringList {f.seams.homeFolder, f.dir.filePath(u"out"_s), f.dir.filePath(u"out"_s),
                           f.dir.filePath(u"in"_s)}));
}

// A table of the largest scan loads; a file larger than that is refused with its size, and the
// dialog keeps its rows.
void tst_DeviceTableFiles::loadSizeBound()
{
    Files f;
    const QList<Device_t> devices = {makeDevice(u"1100"_s, u"PS-01"_s, u"10.0.0.5"_s)};
    NewNetwSettings dialog;
    dialog.fillNetworkTable(
        {{u"G"_s, u"S"_s, u"00:11:22:33:44:01"_s, u"10.0.0.5"_s, u"255.255.255.0"_s, u"10.0.0.1"_s}});
    const QByteArray head = "MAC,IP,NETMASK,GATEWAY,NOTE\r\n00:11:22:33:44:01,10.0.0.9,255.255.255.0,10.0.0.1,";
    constexpr qsizetype bound = 8 * 1024 * 1024;
    // head is 79 bytes and the line end 2, so the note takes 8,388,608 - 79 - 2 = 8,388,527 filler
    // bytes and the file is exactly 8 MiB.
    const QByteArray atBound = head + QByteArray(bound - head.size() - 2, 'x') + "\r\n";
    QCOMPARE(atBound.size(), bound);
    f.importPath = f.folder(u"in"_s) + u"/big.csv"_s;
    // Writes the file anew and loads it. The boxes are cleared first so that each check sees those
    // of one load.
    const auto load = [&](const QByteArray &bytes) {
        QFile file(f.importPath);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        f.boxes.clear();
        f.files.loadNetworkCsv(&dialog, devices);
    };

    // One byte over, 8,388,609 in all: still shown as 8.0 MiB, yet refused.
    load(atBound + "0");
    QCOMPARE(f.boxes,
             QStringList {u"Upload csv-file|%1 holds 8.0 MiB, more than the 8 MiB of a device table of the largest "
                          u"scan (65,536 devices).\n\nNothing was loaded; the table is as it was."_s.arg(
                              QDir::toNativeSeparators(f.importPath))});
    QCOMPARE(dialog.readNetworkTable().value(0).value(3), u"10.0.0.5"_s);

    // The bound itself is allowed; the new address shows that the row was really read.
    load(atBound);
    QVERIFY2(f.boxes.isEmpty(), qPrintable(f.boxes.join(u'\n')));
    QCOMPARE(dialog.readNetworkTable().value(0).value(3), u"10.0.0.9"_s);
    QVERIFY(dialog.isEnabled());
}

QTEST_MAIN(tst_DeviceTableFiles)
#include "tst_devicetablefiles.moc"
