#pragma once

// The files of the device table: the export of the last scan to a CSV or JSON file, and the CSV
// load of the multi-device dialog, whose records are matched to the scan the dialog shows. Each
// file dialog starts in the folder last used (the load, before its first use, in the export's),
// else in the home folder; the export offers the format last written.

#include "netconfig/CsvRows.h"
#include "ui/MainWindowSeams.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class NewNetwSettings;
class QWidget;

// Where an export goes and in which format, from the name given in the file dialog and the filter
// chosen there: the name's extension chooses the format; without one the filter does, and the
// extension is added (`suffixAdded`: the dialog did not ask about replacing that file).
struct ExportTarget {
    QString path;
    bool json = false;
    bool suffixAdded = false;

    bool operator==(const ExportTarget &) const = default;
};
ExportTarget exportTarget(const QString &chosenPath, bool jsonFilterChosen);

class DeviceTableFiles : public QObject
{
    Q_OBJECT

public:
    // `seams` (the window's) gives the boxes, the file dialogs and the home folder; it outlives
    // this object.
    DeviceTableFiles(QWidget *window, const MainWindowSeams &seams, QObject *parent = nullptr);

    // Writes `devices`, found at `scanTime`, to the file the user chooses; says what was written.
    // Copies: a scan started while the file dialog is open empties the window's list.
    void exportDevices(QList<Device_t> devices, QDateTime scanTime);
    // "Load CSV..." of a multi-device dialog opened on `scan`: the rows of the file the user
    // chooses go into the dialog, with what was left out and why.
    void loadNetworkCsv(NewNetwSettings *dialog, const QList<Device_t> &scan);

private:
    // The rows of `bytes` for `scan`, read off the GUI thread; nothing when the dialog or this
    // object went away meanwhile.
    std::optional<CsvRowsImport> parseAway(NewNetwSettings *dialog, QByteArray bytes, const QList<Device_t> &scan);
    // The folder a file dialog starts in: the last one used, else the home folder.
    QString startFolder(const QString &lastUsed) const;

    QWidget *m_window;
    const MainWindowSeams &m_seams;
    QString m_exportFolder;
    bool m_exportJson = false;
    QString m_importFolder;
};
