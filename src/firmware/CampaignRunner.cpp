#include "firmware/CampaignRunner.h"

#include "firmware/CampaignJournal.h"

#include <QMetaObject>

#include <algorithm>

namespace {

bool isErrorLine(const QString &line)
{
    return line.startsWith(QLatin1String("CRITICAL: ")) || line.startsWith(QLatin1String("ERROR: "));
}

} // namespace

CampaignRunner::CampaignRunner(const QList<Device_t> &devices, QList<UpdateTask> tasks,
                               const QList<CampaignDeviceState> &states, CampaignLimits limits, QObject *parent)
    : QObject(parent), m_plan(devices, states, limits), m_tasks(std::move(tasks))
{
    Q_ASSERT(m_tasks.size() == devices.size());
}

CampaignRunner::~CampaignRunner() = default;

QList<int> CampaignRunner::runningDevices() const
{
    QList<int> indexes = m_runs.keys();
    std::sort(indexes.begin(), indexes.end());
    return indexes;
}

void CampaignRunner::start()
{
    if (m_started)
        return;
    m_started = true;
    startWhatMay();
    if (m_runs.isEmpty())
        QMetaObject::invokeMethod(this, &CampaignRunner::endIfDone, Qt::QueuedConnection);
}

void CampaignRunner::stop()
{
    if (!isRunning())
        return;
    skipped(m_plan.stopStarting());
    for (UpdateRun *run : std::as_const(m_runs))
        run->stop();
    if (m_runs.isEmpty())
        QMetaObject::invokeMethod(this, &CampaignRunner::endIfDone, Qt::QueuedConnection);
}

void CampaignRunner::stopAfterRunning()
{
    if (!isRunning())
        return;
    skipped(m_plan.stopStarting());
    if (m_runs.isEmpty())
        QMetaObject::invokeMethod(this, &CampaignRunner::endIfDone, Qt::QueuedConnection);
}

void CampaignRunner::stopStarting()
{
    if (!isRunning())
        return;
    skipped(m_plan.stopStarting());
    if (m_runs.isEmpty())
        QMetaObject::invokeMethod(this, &CampaignRunner::endIfDone, Qt::QueuedConnection);
}

void CampaignRunner::startWhatMay()
{
    while (const std::optional<int> index = m_plan.next())
        startDevice(*index);
}

void CampaignRunner::startDevice(int index)
{
    // The start is on disk before anything is sent: a campaign killed now lists the device as
    // interrupted, never as one still to do.
    record(index, CampaignDeviceState::Running);
    auto *run = new UpdateRun(m_tasks.at(index), this);
    if (m_setup)
        m_setup(*run);
    m_runs.insert(index, run);
    connect(run, &UpdateRun::signalPrintMessage, this, [this, index](const QString &message) {
        for (const QString &line : message.split(QLatin1Char('\n'))) {
            if (isErrorLine(line.trimmed()))
                m_lastError.insert(index, line.trimmed());
        }
        emit signalDeviceMessage(index, message);
    });
    connect(run, &UpdateRun::signalProgressBarUpdate, this,
            [this, index](int value) { emit signalDeviceProgress(index, value); });
    connect(run, &UpdateRun::signalUpdateTimeoutPassed, this, [this, index] { emit signalDeviceTimeoutPassed(index); });
    connect(run, &UpdateRun::signalRunEnded, this,
            [this, index, run](UpdateRun::Result result) { deviceEnded(index, run, result); });
    emit signalDeviceStarted(index);
    run->start();
}

void CampaignRunner::deviceEnded(int index, UpdateRun *run, UpdateRun::Result result)
{
    m_runs.remove(index);
    run->deleteLater();
    const bool updated = result == UpdateRun::Result::Succeeded;
    const QList<int> skippedNow = m_plan.finish(index, updated);
    QString error;
    if (!updated) {
        error = m_lastError.value(index);
        if (result == UpdateRun::Result::TimedOut)
            error = tr("The update timeout passed. %1").arg(error).trimmed();
        else if (result == UpdateRun::Result::Abandoned)
            error = tr("The update did not stop after the update timeout. %1").arg(error).trimmed();
    }
    record(index, updated ? CampaignDeviceState::Updated : CampaignDeviceState::Failed, error);
    emit signalDeviceEnded(index, result);
    skipped(skippedNow);
    startWhatMay();
    endIfDone();
}

void CampaignRunner::skipped(const QList<int> &indexes)
{
    if (indexes.isEmpty())
        return;
    if (m_journal && !m_journal->record(indexes, CampaignDeviceState::Skipped))
        emit signalJournalProblem(m_journal->lastError());
    emit signalDevicesSkipped(indexes);
}

void CampaignRunner::endIfDone()
{
    if (m_ended || !m_runs.isEmpty() || !m_plan.done())
        return;
    m_ended = true;
    const QList<CampaignDeviceState> &states = m_plan.states();
    const bool nothingLeft = std::none_of(states.cbegin(), states.cend(), [](CampaignDeviceState state) {
        return state == CampaignDeviceState::Pending || state == CampaignDeviceState::Skipped
            || state == CampaignDeviceState::Interrupted;
    });
    if (m_journal && nothingLeft && !m_journal->finish())
        emit signalJournalProblem(m_journal->lastError());
    emit signalCampaignEnded();
}

void CampaignRunner::record(int index, CampaignDeviceState state, const QString &error)
{
    if (m_journal && !m_journal->record(index, state, error))
        emit signalJournalProblem(m_journal->lastError());
}
