#pragma once

// The firmware page of the main window and its update queue: which devices may be selected
// together, the firmware selectors and file filter for the current device, choosing and dropping
// firmware files, the manual address, starting one update run (a worker with its watchdog) per
// device, the log and progress bar the worker feeds, and saving the log. The page works on the
// widgets of the window's "pageUpdate" page, which it finds by their object names, and on the
// device table's selection column; it asks the window for the devices of the last scan, the
// control lock and a new scan. It keeps the firmware start folder and the update timeout itself.
// One run goes at a time; each reports once its worker's thread has ended and is deleted once its
// result has been acted on. The window owns the page and destroys it before its own children, so
// that a worker still running then is stopped or left to end on its own rather than destroyed
// while it runs.

#include "firmware/CampaignPlan.h"
#include "firmware/FirmwareTimings.h"
#include "model/Device.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class CampaignJournal;
class CampaignRunner;
class DeviceSelectionColumn;
class PageHost;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSettings;
class QTableWidget;
class QWidget;
class UpdateRun;
class firmwareUpgrade;
struct MainWindowSeams;

class FirmwarePage : public QObject
{
    Q_OBJECT

public:
    // `page` is the window's firmware page; `settings` is the store the start folder, the serial
    // bridge's setup password and the DSP boot program come from. The dialogs, boxes, timings and
    // ports are those of `seams`.
    FirmwarePage(QWidget *page, DeviceSelectionColumn &selection, PageHost &host, QSettings &settings,
                 const MainWindowSeams &seams);
    ~FirmwarePage() override;

    int updateTimeout() const { return m_updateTimeout; }
    void setUpdateTimeout(int ms) { m_updateTimeout = ms; }

    // The page is shown: the bar at 0 and the log empty.
    void clearProgress();
    // `button` is the choose button pressed; `field` the file field whose text changed.
    void chooseFirmwareFile(const QObject *button);
    void takeDroppedFile(const QObject *changed);
    void updateWithFirstFirmware();
    void updateWithSecondFirmware();
    void manualAddressToggled();
    void selectionChanged();
    void appendLog(const QString &message);
    void showProgress(int value);
    // The worker is done with a device: its box is unchecked.
    void removeFromSelection(int index);
    // `sender` is the run that reported, or null for a call of the window's own.
    void runFailed(const QObject *sender);
    void runSucceeded(const QObject *sender);
    void saveLog();
    // The queue ends once the device being updated is done: no further device starts, and none is
    // stopped in the middle of its update. The devices not reached stay selected.
    void stopAfterCurrentDevice();
    bool isStopRequested() const { return m_stopRequested; }

    void startFirmwareUpdate(const QString &path);
    // A campaign that a closed window, a crash or a reboot cut short (of this window or of the
    // command line) is offered for resuming, once per session: the devices not yet updated, with
    // the same image; the interrupted ones only when the user says so.
    void offerResume();
    bool isCampaignRunning() const { return m_campaign != nullptr; }
    // Where the journals of campaigns are kept; empty: the user's folder.
    void refreshSelectableDevices();
    void refreshFirmwareSelectors();
    void refreshFirmwareFileFilter();

    QString firmwareFileFilter() const { return m_firmwareFileFilter; }
    // The worker of the device being updated, if any.
    firmwareUpgrade *currentWorker() const;
    // The file name proposed for a saved log, at `when` (local time).
    QString proposedLogFile(const QDateTime &when) const;

private:
    using TextBox = std::function<void(QWidget *, const QString &, const QString &)>;
    using FileDialog = std::function<QString(QWidget *, const QString &, const QString &, const QString &)>;
    using Question = std::function<int(QWidget *, const QString &, const QString &)>;

    // The device of the table's current row, or null.
    const Device_t *currentDevice() const;
    int deviceIndexOfRow(int row) const;
    // After a file was chosen or dropped: the start folder, the bar and the log.
    void fileChosen(QLineEdit *field, const QString &path);
    void startFromField(QLineEdit *field);
    // When one of `devices` sits behind a serial bridge: whether the DSP boot program of the
    // settings is one the worker will send; if not, the box says why and names the setting.
    bool bootProgramUsable(const QList<Device_t> &devices);
    void connectRun(UpdateRun *run);
    // The run's result, which comes once the worker's thread has ended.
    void workerReported(const QObject *sender, bool success);
    void actOnResult(bool success);
    // The queue is idle again: the stop button off, no stop pending.
    void queueEnded();
    // With more than one device at once or another failure budget than the queue's, the selected
    // devices go as a campaign with its journal.
    void startCampaign(const QString &path, CampaignLimits limits);
    void runCampaign(const QList<Device_t> &devices, const QList<int> &tableIndexes,
                     const QList<CampaignDeviceState> &states, CampaignLimits limits,
                     std::unique_ptr<CampaignJournal> journal, const QString &path);
    // The queue's journal: made as the queue begins, each device recorded as it starts and ends,
    // finished when the queue ends.
    void recordQueueStart(const QString &path, int count);
    void recordQueueDevice(CampaignDeviceState state);
    void endQueueJournal();
    void campaignProgress(int index, int value);
    void campaignEnded();
    QString journalFolder() const;
    // Lets the window repaint while a long procedure runs, without nesting one such turn in
    // another: the outer turn delivers what arrives meanwhile.
    void processPendingEvents();

    QWidget *m_window;
    PageHost &m_host;
    QSettings &m_settings;
    DeviceSelectionColumn &m_selection;
    QTableWidget *m_deviceTable;
    QCheckBox *m_manualIpBox;
    QFrame *m_manualIpFrame;
    QLineEdit *m_manualIpField;
    QWidget *m_secondFirmware;
    QLabel *m_firstLabel;
    QLabel *m_secondLabel;
    QLineEdit *m_firstField;
    QLineEdit *m_secondField;
    QPushButton *m_firstChooseButton;
    QPushButton *m_secondChooseButton;
    QProgressBar *m_progressBar;
    QPlainTextEdit *m_log;
    QPushButton *m_stopButton;

    FileDialog m_openFileName;
    FileDialog m_saveFileName;
    TextBox m_critical;
    TextBox m_information;
    TextBox m_warning;
    Question m_question;
    Question m_questionOrDiscard;
    QString m_homeFolder;
    FirmwareTimings m_timings;
    FirmwarePorts m_ports;

    QString m_firmwareDir;
    int m_updateTimeout;
    QString m_firmwareFileFilter;
    UpdateRun *m_run = nullptr;
    bool m_pumping = false;
    bool m_stopRequested = false;

    CampaignRunner *m_campaign = nullptr;
    std::unique_ptr<CampaignJournal> m_journal;
    QList<int> m_campaignTableIndexes; // per device of the campaign: its device index, or -1
    QStringList m_campaignLabels;
    QList<int> m_campaignDeviceProgress;
    QString m_journalFolder;
    bool m_resumeOffered = false;
    std::unique_ptr<CampaignJournal> m_queueJournal;
    QList<int> m_queueIndexes; // per device of the queue's journal: its device index
    int m_queueCurrent = -1; // in the queue's journal: the device being updated
    bool m_continuingQueue = false;
};
