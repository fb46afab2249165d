#pragma once

// A main window for widget tests: settings, home and application folders in a temporary folder,
// no logo wait, a scan that returns a fixed list instead of touching the network, configuration
// messages that are recorded instead of sent, recorders for the browser and the message boxes, and
// file dialogs that answer with set paths.

#include "discovery/Client.h"
#include "model/Device.h"
#include "model/DeviceRules.h"
#include "support/RecordingTransport.h"
#include "support/TestSupport.h"
#include "ui/MainWindow.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QKeyEvent>
#include <QList>
#include <QStringList>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextDocumentFragment>
#include <QUrl>
#include <QtTest/QTest>

#include <functional>
#include <memory>
#include <optional>

// The text a tooltip shows: tooltips of device and file text are escaped rich text.
inline QString shownToolTip(const QString &toolTip)
{
    return QTextDocumentFragment::fromHtml(toolTip).toPlainText();
}

inline Device_t makeDevice(const QString &code, const QString &moduleId, const QString &ip,
                           const QString &group = QString(), const QString &brand = QString())
{
    Device_t d;
    d.code = code;
    d.moduleId = moduleId;
    d.ip = ip;
    d.group = group.isEmpty() ? QStringLiteral("G-") + code : group;
    d.brand = brand;
    d.firmware = QStringLiteral("1.2.") + code;
    d.mac = QStringLiteral("00:11:22:33:44:") + moduleId.right(2);
    return d;
}

// A key pressed and released on `target`, as the keyboard sends it.
inline void sendKey(QWidget *target, int key)
{
    const QString text = key == Qt::Key_Space ? QStringLiteral(" ") : QString();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(target, &press);
    QCoreApplication::sendEvent(target, &release);
}

struct WindowHarness {
    QTemporaryDir dir;
    QList<Device_t> devices; // what the next scan finds
    int scans = 0;
    QList<QUrl> opened;
    QStringList questions;
    QStringList warnings; // "title|text"
    QMessageBox::StandardButton answer = QMessageBox::No;
    // Runs inside the scan, with the window's engine (to emit its signals or read its settings).
    std::function<void(Client &)> duringScan;
    // Called for every warning box, before it is recorded.
    std::function<void()> onWarning;
    QStringList informations; // "title|text"
    QStringList criticals; // "title|text"
    // What a summary box of a change of many devices answers: true opens the results.
    bool openResults = false;
    // Called for every information or critical box, before it is recorded.
    std::function<void()> onMessage;
    // What configuration saves would have sent; nothing leaves the process.
    std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
    // The host's interfaces as the window sees them; unset: the real ones.
    std::optional<QList<SystemAddressEntry>> systemInterfaces;
    // What the export's file dialog answers (empty: cancelled) and the filter chosen in it (empty:
    // the one offered); every call as "suggested path|filters|offered filter".
    QString exportPath;
    QString exportFilter;
    QStringList exportDialogs;
    // What the CSV load's file dialog answers (empty: cancelled); every call as "folder|filters".
    QString importPath;
    QStringList importDialogs;
    std::unique_ptr<MainWindow> window;

    QString settingsFile() const { return dir.filePath(QStringLiteral("config/deviceManagerConfig.ini")); }
    QString home() const { return dir.filePath(QStringLiteral("home")); }

    MainWindowSeams seams()
    {
        QDir().mkpath(home());
        MainWindowSeams s;
        s.settingsFile = settingsFile();
        s.homeFolder = home();
        s.campaignFolder = dir.filePath(QStringLiteral("campaigns"));
        s.applicationFolder = dir.filePath(QStringLiteral("app"));
        s.splashMs = 0;
        s.openUrl = [this](const QUrl &url) {
            opened.append(url);
            return true;
        };
        s.question = [this](QWidget *, const QString &title, const QString &text) {
            questions.append(title + QLatin1Char('|') + text);
            return answer;
        };
        s.questionOrDiscard = s.question;
        s.warning = [this](QWidget *, const QString &title, const QString &text) {
            if (onWarning)
                onWarning();
            warnings.append(title + QLatin1Char('|') + text);
        };
        s.information = [this](QWidget *, const QString &title, const QString &text) {
            if (onMessage)
                onMessage();
            informations.append(title + QLatin1Char('|') + text);
        };
        s.critical = [this](QWidget *, const QString &title, const QString &text) {
            if (onMessage)
                onMessage();
            criticals.append(title + QLatin1Char('|') + text);
        };
        s.configurationTransport = transport;
        s.settleMs = 0;
        s.journalFolder = dir.filePath(QStringLiteral("data"));
        s.resultsBox = [this](QWidget *, QMessageBox::Icon icon, const QString &title, const QString &text) {
            if (onMessage)
                onMessage();
            QStringList &boxes = icon == QMessageBox::Critical ? criticals
                : icon == QMessageBox::Warning                 ? warnings
                                                               : informations;
            boxes.append(title + QLatin1Char('|') + text);
            return openResults;
        };
        if (systemInterfaces) {
            s.systemInterfaces = [this] { return systemInterfaces.value_or(QList<SystemAddressEntry>()); };
        }
        s.exportFileName
            = [this](QWidget *, const QString &, const QString &path, const QString &filters, QString *selected) {
                  exportDialogs.append(path + QLatin1Char('|') + filters + QLatin1Char('|') + *selected);
                  if (!exportFilter.isEmpty())
                      *selected = exportFilter;
                  return exportPath;
              };
        s.importFileName = [this](QWidget *, const QString &, const QString &folder, const QString &filters) {
            importDialogs.append(folder + QLatin1Char('|') + filters);
            return importPath;
        };
        s.scan = [this](Client &engine, const QList<interfaces_t> &) {
            ++scans;
            if (duringScan)
                duringScan(engine);
            return devices;
        };
        return s;
    }

    MainWindow &open()
    {
        window = std::make_unique<MainWindow>(nullptr, seams());
        return *window;
    }

    template<typename T = QWidget> T *find(const char *name) const
    {
        T *w = window->findChild<T *>(QString::fromLatin1(name));
        if (!w)
            qWarning("no widget %s", name);
        return w;
    }

    QTableWidget *table() const { return find<QTableWidget>("tableWidgetDeviceFirstTable"); }

    void scan(const QList<Device_t> &found)
    {
        devices = found;
        find<QAbstractButton>("scanBtn")->click();
    }

    // The table row that shows device index `index`.
    int rowOf(int index) const
    {
        for (int row = 0; row < table()->rowCount(); ++row) {
            if (table()->item(row, DeviceColumn::Group)->data(Qt::UserRole).toInt() == index)
                return row;
        }
        return -1;
    }

    void selectDevice(int index) { table()->setCurrentCell(rowOf(index), DeviceColumn::Group); }

    // The table row that shows `moduleId`, or -1.
    int rowOfModule(const QString &moduleId) const
    {
        for (int row = 0; row < table()->rowCount(); ++row) {
            if (table()->item(row, DeviceColumn::ModuleId)->text() == moduleId)
                return row;
        }
        return -1;
    }

    // The address the table shows for `moduleId`, or "" when no row shows it.
    QString shownIp(const QString &moduleId) const
    {
        const int row = rowOfModule(moduleId);
        return row < 0 ? QString() : table()->item(row, DeviceColumn::Ip)->text();
    }

    QStringList visibleModuleIds() const
    {
        QStringList ids;
        for (int row = 0; row < table()->rowCount(); ++row) {
            if (!table()->isRowHidden(row))
                ids.append(table()->item(row, DeviceColumn::ModuleId)->text());
        }
        return ids;
    }

    QStringList columnTexts(int column) const
    {
        QStringList texts;
        for (int row = 0; row < table()->rowCount(); ++row)
            texts.append(table()->item(row, column)->text());
        return texts;
    }
};
