#pragma once

// One firmware update run: one `firmwareUpgrade` worker on its thread, with the watchdog of the
// update timeout for the procedures that watch it. The run passes the worker's log lines,
// progress values and selection reports on, and turns its two terminal signals into one result,
// reported once the worker's thread has ended or the run has given up on it. A run never deletes
// a running thread: a worker that does not end within its bound is left to end on its own and
// deletes itself then. Runs share nothing, so several may be alive, and running, at once. A run
// lives in the thread that creates it, which must turn an event loop for the reports to arrive.

#include "firmware/FirmwareTimings.h"
#include "model/Device.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>

class firmwareUpgrade;

// What one run updates: the worker's snapshot. The worker takes the first selected device among
// the first `deviceCount`, or else the manual address (see firmwareUpgrade).
struct UpdateTask {
    QString firmwarePath;
    QList<Device_t> devices;
    QList<bool> selectedDevices;
    int deviceCount = 0;
    QString manualIp;

    static UpdateTask forDevice(const QString &firmwarePath, const Device_t &device);
    // Updated as a power supply, like the firmware page's manual address.
    static UpdateTask forAddress(const QString &firmwarePath, const QString &ip);
};

// Whether the procedure that `task` runs looks at the update timeout. Only the power-supply
// upload and install loops do; every other wait of the worker has its own bound, and a beamline or
// serial-bridge update may rightly take longer (a DSP takes minutes).
bool watchesUpdateTimeout(const UpdateTask &task);

class UpdateRun : public QObject
{
    Q_OBJECT

public:
    enum class Result {
        Succeeded, // the device reported success
        Failed, // it reported failure, or the worker ended without a report
        TimedOut, // the update timeout asked it to stop, and it then reported failure
        Abandoned, // the worker did not end within its bound and was left to end on its own
    };
    Q_ENUM(Result)

    explicit UpdateRun(UpdateTask task, QObject *parent = nullptr);
    // A run still going ends without a report: its worker is asked to stop and waited for up to
    // the shutdown wait, then left to end on its own.
    ~UpdateRun() override;

    // Before start(): the worker's pauses, waits and ports, and the serial bridge's setup password
    // (the worker's default when not set).
    void setTimings(const FirmwareTimings &timings) { m_timings = timings; }
    void setPorts(const FirmwarePorts &ports) { m_ports = ports; }
    void setSetupPassword(const QString &password) { m_setupPassword = password; }
    // The DSP boot program file of the serial-bridge path; whether the simulated lab's stand-in is
    // accepted (not set: as the environment says).
    void setBootProgram(const QString &path) { m_bootProgram = path; }
    void setStandInBootProgramAccepted(bool accepted) { m_acceptStandIn = accepted; }
    // The watchdog ("update/timeout"): a watched procedure still running after this long is asked
    // to stop.
    void setUpdateTimeout(int ms) { m_updateTimeoutMs = ms; }
    // How long after the update timeout a watched procedure that has not stopped is waited for
    // before the run gives up on it. Not set: the run waits for it as long as its own waits take.
    void setStopGrace(int ms) { m_stopGraceMs = qMax(0, ms); }

    // Starts the worker; a run starts once.
    void start();
    // Asks the worker to stop. The result follows as it reports, or Abandoned when its thread has
    // not ended within the shutdown wait.
    void stop();

    bool isRunning() const { return m_worker && !m_result; }
    std::optional<Result> result() const { return m_result; }
    // The worker while the run holds it: from start() until the run gives up on it.
    firmwareUpgrade *worker() const { return m_worker; }

signals:
    void signalPrintMessage(const QString &message);
    void signalProgressBarUpdate(int value);
    void signalRemoveSelectedDevice(int index);
    // The update timeout has passed with the worker still running; it is being asked to stop.
    void signalUpdateTimeoutPassed();
    // Once per started run, after the worker's thread has ended or been given up.
    void signalRunEnded(UpdateRun::Result result);

private:
    void onReported(bool success);
    void onUpdateTimeout();
    // Watches for the worker's thread to end (after its report or a stop), within the shutdown
    // wait.
    void awaitEnd();
    void checkEnded();
    void giveUp();
    void end(Result result);

    UpdateTask m_task;
    FirmwareTimings m_timings;
    FirmwarePorts m_ports;
    std::optional<QString> m_setupPassword;
    QString m_bootProgram;
    std::optional<bool> m_acceptStandIn;
    int m_updateTimeoutMs;
    std::optional<int> m_stopGraceMs;

    firmwareUpgrade *m_worker = nullptr;
    QTimer m_watchdog;
    // After the timeout and the grace: the run gives up on a watched procedure.
    QTimer m_stopBound;
    // After the report or a stop: a look for the thread's end, and the bound of that wait.
    QTimer m_endPoll;
    QTimer m_endBound;
    std::optional<bool> m_reported;
    bool m_timeoutPassed = false;
    bool m_threadEnded = false;
    std::optional<Result> m_result;
};
