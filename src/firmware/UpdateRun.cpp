#include "firmware/UpdateRun.h"

#include "firmware/FirmwareRules.h"
#include "firmware/firmwareUpgrade.h"
#include "settings/SettingsStore.h"

#include <QCoreApplication>

#include <limits>

UpdateTask UpdateTask::forDevice(const QString &firmwarePath, const Device_t &device)
{
    return {firmwarePath, {device}, {true}, 1, QString()};
}

UpdateTask UpdateTask::forAddress(const QString &firmwarePath, const QString &ip)
{
    return {firmwarePath, {}, {}, 0, ip};
}

bool watchesUpdateTimeout(const UpdateTask &task)
{
    // The device the worker takes, by its rule.
    const qsizetype count = qMin<qsizetype>(task.deviceCount, qMin(task.devices.size(), task.selectedDevices.size()));
    for (qsizetype i = 0; i < count; ++i) {
        if (task.selectedDevices.at(i))
            return firmwareImageFor(task.devices.at(i).code) == FirmwareImage::PowerSupply;
    }
    return !task.manualIp.isEmpty() && manualAddressImage == FirmwareImage::PowerSupply;
}

namespace {

// How often an abandoned worker is looked at, and a finished run's thread after its report.
constexpr int reaperIntervalMs = 100;
constexpr int endPollIntervalMs = 1;

// Leaves `worker` to end on its own and deletes it once its thread has ended. The end is watched
// for rather than taken from `finished`: a queued `finished` has the ending thread read the
// object's meta-object after its last report, unordered (for the thread sanitizer) with the
// deletion here.
void leaveToEnd(firmwareUpgrade *worker)
{
    worker->setParent(nullptr);
    auto *reaper = new QTimer(worker);
    QObject::connect(reaper, &QTimer::timeout, worker, [worker, reaper] {
        if (!worker->hasEnded() || !worker->wait(0))
            return;
        reaper->stop();
        worker->deleteLater();
    });
    reaper->start(reaperIntervalMs);
}

} // namespace

UpdateRun::UpdateRun(UpdateTask task, QObject *parent)
    : QObject(parent), m_task(std::move(task)), m_updateTimeoutMs(settingsDefaults::updateTimeout)
{
    for (QTimer *timer : {&m_watchdog, &m_stopBound, &m_endBound})
        timer->setSingleShot(true);
    m_endPoll.setInterval(endPollIntervalMs);
    connect(&m_watchdog, &QTimer::timeout, this, &UpdateRun::onUpdateTimeout);
    connect(&m_stopBound, &QTimer::timeout, this, &UpdateRun::giveUp);
    connect(&m_endPoll, &QTimer::timeout, this, &UpdateRun::checkEnded);
    connect(&m_endBound, &QTimer::timeout, this, &UpdateRun::giveUp);
}

UpdateRun::~UpdateRun()
{
    if (!m_worker)
        return;
    disconnect(m_worker, nullptr, this, nullptr);
    if (m_threadEnded)
        return; // deleted with its parent
    // It stops at its next look at the interruption request or when its current wait ends.
    m_worker->requestInterruption();
    if (!m_worker->wait(m_timings.shutdownWaitMs)) {
        // Still blocked on the device: let it end on its own rather than destroy a running thread.
        leaveToEnd(m_worker);
        return;
    }
    (void)m_worker->hasEnded();
}

void UpdateRun::start()
{
    Q_ASSERT(!m_worker && !m_result);
    if (m_worker || m_result)
        return;
    m_worker = new firmwareUpgrade(this, m_task.firmwarePath, m_task.deviceCount, m_task.selectedDevices,
                                   m_task.devices, m_task.manualIp);
    m_worker->setTimings(m_timings);
    m_worker->setPorts(m_ports);
    if (m_setupPassword)
        m_worker->setSetupPassword(*m_setupPassword);
    m_worker->setBootProgram(m_bootProgram);
    if (m_acceptStandIn)
        m_worker->setStandInBootProgramAccepted(*m_acceptStandIn);
    // The worker's signals come from its thread and are queued here, in the order emitted.
    connect(m_worker, &firmwareUpgrade::signalPrintMessage, this, &UpdateRun::signalPrintMessage);
    connect(m_worker, &firmwareUpgrade::signalProgressBarUpdate, this, &UpdateRun::signalProgressBarUpdate);
    connect(m_worker, &firmwareUpgrade::signalRemoveSelectedDevice, this, &UpdateRun::signalRemoveSelectedDevice);
    connect(m_worker, &firmwareUpgrade::signalErrorDetected, this, [this] { onReported(false); });
    connect(m_worker, &firmwareUpgrade::signalProcedureCompleted, this, [this] { onReported(true); });

    m_worker->start();
    if (!watchesUpdateTimeout(m_task))
        return;
    m_watchdog.start(m_updateTimeoutMs);
    if (m_stopGraceMs)
        m_stopBound.start(
            int(qMin<qint64>(std::numeric_limits<int>::max(), qint64(qMax(0, m_updateTimeoutMs)) + *m_stopGraceMs)));
}

void UpdateRun::stop()
{
    if (!isRunning())
        return;
    m_worker->requestInterruption();
    awaitEnd();
}

void UpdateRun::onReported(bool success)
{
    // A worker reports once; the report is its last act and its thread ends right after.
    if (m_reported || !isRunning())
        return;
    m_reported = success;
    m_watchdog.stop();
    m_stopBound.stop();
    awaitEnd();
}

void UpdateRun::onUpdateTimeout()
{
    if (!isRunning() || !m_worker->isRunning())
        return;
    m_timeoutPassed = true;
    emit signalUpdateTimeoutPassed();
    m_worker->requestInterruption();
}

void UpdateRun::awaitEnd()
{
    if (m_threadEnded)
        return;
    if (!m_endBound.isActive())
        m_endBound.start(m_timings.shutdownWaitMs);
    if (!m_endPoll.isActive())
        m_endPoll.start();
    checkEnded();
}

void UpdateRun::checkEnded()
{
    if (!isRunning() || m_threadEnded || !m_worker->isFinished())
        return;
    // Finished may still be finishing; this wait is at most an instant.
    if (!m_worker->wait(m_timings.shutdownWaitMs)) {
        giveUp();
        return;
    }
    // Orders the thread's last touches of the worker before what follows here, in a way the
    // thread sanitizer sees.
    (void)m_worker->hasEnded();
    m_threadEnded = true;
    // After a stop the report may still wait in the queue, behind the last log lines.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    disconnect(m_worker, nullptr, this, nullptr);
    if (!m_reported)
        end(Result::Failed);
    else if (*m_reported)
        end(Result::Succeeded);
    else
        end(m_timeoutPassed ? Result::TimedOut : Result::Failed);
}

void UpdateRun::giveUp()
{
    if (!isRunning() || m_threadEnded)
        return;
    firmwareUpgrade *worker = std::exchange(m_worker, nullptr);
    disconnect(worker, nullptr, this, nullptr);
    leaveToEnd(worker);
    end(Result::Abandoned);
}

void UpdateRun::end(Result result)
{
    m_watchdog.stop();
    m_stopBound.stop();
    m_endPoll.stop();
    m_endBound.stop();
    m_result = result;
    emit signalRunEnded(result);
}
