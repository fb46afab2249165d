#include "ui/DeviceTableFiles.h"

#include "model/Csv.h"
#include "model/DeviceExport.h"
#include "model/VisibleText.h"
#include "netconfig/CsvRows.h"
#include "netconfig/NewNetwSettings.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QPointer>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// Lists of records left out of a load stop after this many lines.
constexpr int listedProblems = 10;

// What the multi-device dialog loads at most: a table of the largest scan (65,536 devices) with
// the dialog's six columns, or with every field of an export, is some 6 to 8 MiB. A larger file
// is no table of a scan, and reading it would hold the window for seconds.
constexpr qint64 maxNetworkCsvBytes = 8 * 1024 * 1024;
constexpr qint64 mebibyte = 1024 * 1024;

QString mebibytes(qint64 bytes)
{
    return QString::number(double(bytes) / double(mebibyte), 'f', 1);
}

} // namespace

ExportTarget exportTarget(const QString &chosenPath, bool jsonFilterChosen)
{
    ExportTarget target {chosenPath, jsonFilterChosen, false};
    const QString suffix = QFileInfo(chosenPath).suffix().toLower();
    if (suffix == QLatin1String("json") || suffix == QLatin1String("csv")) {
        target.json = suffix == QLatin1String("json");
    } else if (suffix.isEmpty()) {
        if (target.path.endsWith(QLatin1Char('.')))
            target.path.chop(1);
        target.path += target.json ? QStringLiteral(".json") : QStringLiteral(".csv");
        target.suffixAdded = true;
    }
    return target;
}

DeviceTableFiles::DeviceTableFiles(QWidget *window, const MainWindowSeams &seams, QObject *parent)
    : QObject(parent), m_window(window), m_seams(seams)
{
}

QString DeviceTableFiles::startFolder(const QString &lastUsed) const
{
    if (!lastUsed.isEmpty())
        return lastUsed;
    return m_seams.homeFolder.isEmpty() ? QDir::homePath() : m_seams.homeFolder;
}

// By value: the file dialog turns the event loop, and a scan meanwhile must not change what is
// written.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void DeviceTableFiles::exportDevices(QList<Device_t> devices, QDateTime scanTime)
{
    const QString title = tr("Export Device Table");
    if (devices.isEmpty()) {
        m_seams.information(m_window, title,
                            tr("The device table is empty: there is nothing to export. Press Scan to find the "
                               "devices first."));
        return;
    }

    const QString csvFilter = tr("CSV files (*.csv)");
    const QString jsonFilter = tr("JSON files (*.json)");
    QString selectedFilter = m_exportJson ? jsonFilter : csvFilter;
    const QString suggested = QDir(startFolder(m_exportFolder))
                                  .filePath(QStringLiteral("devices-%1.%2")
                                                .arg(scanTime.toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss")),
                                                     m_exportJson ? QStringLiteral("json") : QStringLiteral("csv")));
    const QString chosen = m_seams.exportFileName(m_window, title, suggested,
                                                  csvFilter + QStringLiteral(";;") + jsonFilter, &selectedFilter);
    if (chosen.isEmpty())
        return;

    const ExportTarget target = exportTarget(chosen, selectedFilter == jsonFilter);
    const QString shownPath = QDir::toNativeSeparators(target.path);
    // The file dialog asked about replacing only the name as typed.
    if (target.suffixAdded && QFileInfo::exists(target.path)
        && m_seams.question(m_window, title, tr("%1 already exists.\n\nDo you want to replace it?").arg(shownPath))
            != QMessageBox::Yes)
        return;

    const QByteArray bytes = target.json ? devicesToJson(devices, scanTime) : devicesToCsv(devices, scanTime);
    // Written to a temporary file and renamed over the target: a full disk or a lost mount leaves the
    // old file, never half a table.
    QSaveFile file(target.path);
    bool written = false;
    if (file.open(QIODevice::WriteOnly)) {
        file.write(bytes);
        written = file.commit();
    }
    if (!written) {
        m_seams.critical(m_window, title,
                         tr("The device table could not be written to %1: %2.\n\nNothing was written.")
                             .arg(shownPath, file.errorString()));
        return;
    }
    m_exportFolder = QFileInfo(target.path).absolutePath();
    m_exportJson = target.json;
    m_seams.information(m_window, title,
                        devices.size() == 1 ? tr("1 device was written to %1.").arg(shownPath)
                                            : tr("%1 devices were written to %2.").arg(devices.size()).arg(shownPath));
}

std::optional<CsvRowsImport> DeviceTableFiles::parseAway(NewNetwSettings *dialog, QByteArray bytes,
                                                         const QList<Device_t> &scan)
{
    // A table of the largest scan takes longer than a frame to read: it is read on the thread
    // pool while the event loop turns, with the dialog held still meanwhile.
    const QPointer<DeviceTableFiles> self(this);
    const QPointer<NewNetwSettings> alive(dialog);
    dialog->setEnabled(false);
    QFutureWatcher<CsvRowsImport> watcher;
    QEventLoop loop;
    connect(&watcher, &QFutureWatcher<CsvRowsImport>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(QtConcurrent::run([bytes = std::move(bytes), scan] { return networkRowsFromCsv(bytes, scan); }));
    if (!watcher.isFinished())
        loop.exec();
    if (alive)
        alive->setEnabled(true);
    if (!self || !alive)
        return std::nullopt;
    return watcher.result();
}

void DeviceTableFiles::loadNetworkCsv(NewNetwSettings *dialog, const QList<Device_t> &scan)
{
    const QPointer<NewNetwSettings> alive(dialog);
    const QString title = tr("Upload csv-file");
    const QString path = m_seams.importFileName(dialog, tr("Load CSV file"),
                                                startFolder(m_importFolder.isEmpty() ? m_exportFolder : m_importFolder),
                                                tr("CSV files (*.csv);;All files (*)"));
    if (path.isEmpty() || !alive)
        return;
    const QString shownPath = QDir::toNativeSeparators(path);
    const QString name = visibleText(QFileInfo(path).fileName());

    QFile file(path);
    QByteArray bytes;
    bool read = file.open(QIODevice::ReadOnly);
    if (read) {
        // One byte beyond the limit, so that a file that grew since its size was taken is seen.
        bytes = file.read(maxNetworkCsvBytes + 1);
        read = file.error() == QFileDevice::NoError;
    }
    if (!read) {
        m_seams.critical(dialog, title,
                         tr("%1 could not be read: %2.\n\nNothing was loaded; the table is as it was.")
                             .arg(shownPath, file.errorString()));
        return;
    }
    m_importFolder = QFileInfo(path).absolutePath();
    const qint64 size = qMax(file.size(), qint64(bytes.size()));
    if (size > maxNetworkCsvBytes) {
        m_seams.critical(dialog, title,
                         tr("%1 holds %2 MiB, more than the %3 MiB of a device table of the largest scan "
                            "(65,536 devices).\n\nNothing was loaded; the table is as it was.")
                             .arg(shownPath, mebibytes(size), QString::number(maxNetworkCsvBytes / mebibyte)));
        return;
    }
    file.close();

    const std::optional<CsvRowsImport> parsed = parseAway(dialog, std::move(bytes), scan);
    if (!parsed || !alive)
        return;
    const CsvRowsImport &loaded = *parsed;
    QStringList problems = loaded.problems.mid(0, listedProblems);
    if (loaded.problems.size() > listedProblems)
        problems.append(tr("... and %1 more.").arg(loaded.problems.size() - listedProblems));
    // Record numbers and texts from the file are shown as they are, with control characters escaped.
    for (QString &problem : problems)
        problem = visibleText(problem);
    if (loaded.rows.isEmpty()) {
        m_seams.critical(
            dialog, title,
            tr("Nothing was loaded from %1; the table is as it was:\n%2")
                .arg(shownPath,
                     problems.isEmpty() ? tr("The file holds no devices.") : problems.join(QLatin1Char('\n'))));
        return;
    }
    alive->showLoadedRows(
        loaded.rows,
        loaded.rows.size() == 1
            ? tr("1 device loaded from %1; changed values in bold. Apply sends this row only.").arg(name)
            : tr("%1 devices loaded from %2; changed values in bold. Apply sends these rows only.")
                  .arg(loaded.rows.size())
                  .arg(name));
    if (!loaded.problems.isEmpty()) {
        m_seams.warning(dialog, title,
                        tr("%1 of %2 records of %3 were loaded. These were left out:\n%4")
                            .arg(loaded.rows.size())
                            .arg(loaded.rows.size() + loaded.problems.size())
                            .arg(shownPath, problems.join(QLatin1Char('\n'))));
    }
}
