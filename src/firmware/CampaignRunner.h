#pragma once

// A firmware campaign carried out: the campaign plan decides which device starts when, each device
// runs as an update run of its own (its own worker, procedure, pauses and log), and the journal,
// when there is one, is written as each device starts and ends. The runner passes every run's log
// lines and progress on with the device's index and says when each device ends, which devices the
// failure budget (or a stop) skipped, and when the campaign is over: nothing runs and nothing will
// start. A journal is marked finished only when no device is left that a resume would start. The
// runner lives in the thread that creates it, which must turn an event loop.

#include "firmware/CampaignPlan.h"
#include "firmware/UpdateRun.h"
#include "model/Device.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class CampaignJournal;

class CampaignRunner : public QObject
{
    Q_OBJECT

public:
    // One task per device of `devices`, in the campaign's order; `states` as the plan takes them
    // (every device pending for a new campaign, resumeStates for a resumed one).
    CampaignRunner(const QList<Device_t> &devices, QList<UpdateTask> tasks, const QList<CampaignDeviceState> &states,
                   CampaignLimits limits, QObject *parent = nullptr);
    ~CampaignRunner() override;

    // Before start(): the journal to write (not owned; it must outlive the runner's campaign),
    // and what every run gets before it starts (timings, ports, password, update timeout).
    void setJournal(CampaignJournal *journal) { m_journal = journal; }
    void setRunSetup(std::function<void(UpdateRun &)> setup) { m_setup = std::move(setup); }

    // Starts as many devices as the plan allows. A campaign with nothing to start ends at once
    // (signalCampaignEnded is queued).
    void start();
    // No further device starts; the devices that run are asked to stop.
    void stop();
    // No further device starts; the devices that run are finished.
    void stopStarting();
    // No further device starts; the devices that run finish their updates (none is stopped in the
    // middle of writing its flash).
    void stopAfterRunning();

    const CampaignPlan &plan() const { return m_plan; }
    bool isRunning() const { return m_started && !m_ended; }
    bool hasEnded() const { return m_ended; }
    // The devices whose runs are alive now, ascending.
    QList<int> runningDevices() const;
    // The run of a device that runs now, or null.
    UpdateRun *runOf(int index) const { return m_runs.value(index); }

signals:
    void signalDeviceStarted(int index);
    void signalDeviceMessage(int index, const QString &message);
    void signalDeviceProgress(int index, int value);
    void signalDeviceTimeoutPassed(int index);
    void signalDeviceEnded(int index, UpdateRun::Result result);
    void signalDevicesSkipped(const QList<int> &indexes);
    // The journal could not be written; the campaign goes on, but may not be resumable as it is.
    void signalJournalProblem(const QString &message);
    void signalCampaignEnded();

private:
    void startWhatMay();
    void startDevice(int index);
    void deviceEnded(int index, UpdateRun *run, UpdateRun::Result result);
    void skipped(const QList<int> &indexes);
    void endIfDone();
    void record(int index, CampaignDeviceState state, const QString &error = QString());

    CampaignPlan m_plan;
    QList<UpdateTask> m_tasks;
    CampaignJournal *m_journal = nullptr;
    std::function<void(UpdateRun &)> m_setup;
    QHash<int, UpdateRun *> m_runs;
    QHash<int, QString> m_lastError; // per device: its last "ERROR:" or "CRITICAL:" line
    bool m_started = false;
    bool m_ended = false;
};
