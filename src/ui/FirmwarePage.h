#pragma once

// The firmware page of the main window and its update queue: which devices may be selected
// together, the firmware selectors and file filter for the current device, choosing and dropping
// firmware files, the manual address, starting one update run (a worker with its watchdog) per
// device, the log and progress bar the worker feeds, and saving the log. The window keeps the
// slots of the page and forwards them here; the page holds the form's widgets by pointer and the
// window's device list and selection flags by reference. One run goes at a time; each reports
// once its worker's thread has ended and is deleted once its result has been acted on. The window
// owns the page and destroys it before its own children, so that a worker still running then is
// stopped or left to end on its own rather than destroyed while it runs.

#include "firmware/FirmwareTimings.h"
#include "model/Device.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class DeviceSelectionColumn;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QWidget;
class UpdateRun;
class firmwareUpgrade;

class FirmwarePage : public QObject
{
    Q_OBJECT

public:
    struct Widgets {
        QTableWidget *deviceTable = nullptr;
        // The selection flags of the device table's rows and their check boxes.
        DeviceSelectionColumn *selection = nullptr;
        QCheckBox *checkBoxManualIP = nullptr;
        QFrame *frameDevIP = nullptr;
        QLineEdit *lineEditSetManualIP = nullptr;
        QWidget *widgetFirmware2 = nullptr;
        QLabel *selectFirmwareLabel_4 = nullptr;
        QLabel *labelSelectFirmware2 = nullptr;
        QLineEdit *lineEditFirmware1 = nullptr;
        QLineEdit *lineEditFirmware2 = nullptr;
        QPushButton *chooseFirmwareBtn = nullptr;
        QPushButton *chooseFirmware2Btn = nullptr;
        QProgressBar *progressBarFirmware = nullptr;
        QPlainTextEdit *plainTextEditFirmware = nullptr;
    };

    // What the page asks of the window and of the world outside it.
    struct Host {
        std::function<void(bool)> setUpdateControlsEnabled;
        std::function<void()> startScan;
        // Stores the firmware start folder (the settings store refuses what it must).
        std::function<void(const QString &)> storeFirmwareDir;
        // The serial bridge's setup password, read from the settings store for each worker.
        std::function<QString()> setupPassword;
        // Connects a new run's reports and result to the window's slots.
        std::function<void(UpdateRun *)> connectRun;
        std::function<QString(QWidget *, const QString &, const QString &, const QString &)> openFileName;
        std::function<QString(QWidget *, const QString &, const QString &, const QString &)> saveFileName;
        std::function<void(QWidget *, const QString &, const QString &)> critical;
        std::function<void(QWidget *, const QString &, const QString &)> information;
        std::function<void(QWidget *, const QString &, const QString &)> warning;
        QString homeFolder;
    };

    FirmwarePage(QWidget *window, const Widgets &widgets, Host host, QList<Device_t> &deviceList,
                 QList<bool> &selectedDevices, QString &firmwareDir, const int &updateTimeout);
    ~FirmwarePage() override;

    void setTimings(const FirmwareTimings &timings) { m_timings = timings; }
    void setPorts(const FirmwarePorts &ports) { m_ports = ports; }

    // The page is shown: the bar at 0 and the log empty.
    void clearProgress();
    void onChooseFirmware(const QObject *sender);
    void onCheckFirmwarePath(const QObject *sender);
    void onButtonUpFwPressed();
    void onButtonUpFwPressed2();
    void onEnableManualIP();
    void onSelectedtoUpdate();
    void onWriteFwUpLog(const QString &message);
    void onChangeFwProgressBar(int value);
    void onRemoveSelectedDev(int index);
    // `sender` is the worker that reported, or null for a call of the window's own.
    void onStopUpdateProcedure(const QObject *sender);
    void onUpdateNextDevice(const QObject *sender);
    void onDownloadLog();

    void startFirmwareUpdate(const QString &path);
    void refreshSelectableDevices();
    void refreshFirmwareSelectors();
    void refreshFirmwareFileFilter();

    QString firmwareFileFilter() const { return m_firmwareFileFilter; }
    // The worker of the device being updated, if any.
    firmwareUpgrade *currentWorker() const;
    // The file name proposed for a saved log, at `when` (local time).
    QString proposedLogFile(const QDateTime &when) const;

private:
    // The device of the table's current row, or null.
    const Device_t *currentDevice() const;
    int deviceIndexOfRow(int row) const;
    // After a file was chosen or dropped: the start folder, the bar and the log.
    void fileChosen(QLineEdit *field, const QString &path);
    void startFromField(QLineEdit *field);
    // The run's result, which comes once the worker's thread has ended.
    void workerReported(const QObject *sender, bool success);
    void actOnResult(bool success);
    // Lets the window repaint while a long procedure runs, without nesting one such turn in
    // another: the outer turn delivers what arrives meanwhile.
    void processPendingEvents();

    QWidget *m_window;
    Widgets m_ui;
    Host m_host;
    QList<Device_t> &m_deviceList;
    QList<bool> &m_selectedDevices;
    QString &m_firmwareDir;
    const int &m_updateTimeout;
    QString m_firmwareFileFilter;
    FirmwareTimings m_timings;
    FirmwarePorts m_ports;

    UpdateRun *m_run = nullptr;
    bool m_pumping = false;
};
