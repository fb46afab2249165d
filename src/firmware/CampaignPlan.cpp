#include "firmware/CampaignPlan.h"

#include "netconfig/CsvRows.h"

#include <QCoreApplication>

#include <algorithm>

namespace {

struct StateName {
    CampaignDeviceState state;
    const char *key;
};

constexpr StateName stateNames[] = {
    {CampaignDeviceState::Pending, "pending"}, {CampaignDeviceState::Running, "running"},
    {CampaignDeviceState::Updated, "updated"}, {CampaignDeviceState::Failed, "failed"},
    {CampaignDeviceState::Skipped, "skipped"}, {CampaignDeviceState::Interrupted, "interrupted"},
};

// What a device may not share with a running one: its MAC and its address, each normalised.
QStringList exclusiveKeys(const Device_t &device)
{
    QStringList keys;
    const QString mac = normalizedMac(device.mac);
    if (!mac.isEmpty())
        keys.append(QStringLiteral("mac ") + mac);
    const QString ip = device.ip.trimmed();
    if (!ip.isEmpty())
        keys.append(QStringLiteral("ip ") + ip);
    return keys;
}

CampaignLimits bounded(CampaignLimits limits)
{
    limits.parallel = std::clamp(limits.parallel, 1, maxParallelUpdates);
    limits.maxFailures = std::max(limits.maxFailures, noFailureLimit);
    return limits;
}

} // namespace

QString campaignStateKey(CampaignDeviceState state)
{
    for (const StateName &name : stateNames) {
        if (name.state == state)
            return QLatin1String(name.key);
    }
    return QString();
}

std::optional<CampaignDeviceState> campaignStateFromKey(const QString &key)
{
    for (const StateName &name : stateNames) {
        if (key == QLatin1String(name.key))
            return name.state;
    }
    return std::nullopt;
}

QString campaignStateText(CampaignDeviceState state)
{
    switch (state) {
    case CampaignDeviceState::Pending:
        return QCoreApplication::translate("CampaignPlan", "pending");
    case CampaignDeviceState::Running:
        return QCoreApplication::translate("CampaignPlan", "running");
    case CampaignDeviceState::Updated:
        return QCoreApplication::translate("CampaignPlan", "updated");
    case CampaignDeviceState::Failed:
        return QCoreApplication::translate("CampaignPlan", "failed");
    case CampaignDeviceState::Skipped:
        return QCoreApplication::translate("CampaignPlan", "skipped");
    case CampaignDeviceState::Interrupted:
        return QCoreApplication::translate("CampaignPlan", "interrupted: check it");
    }
    return QString();
}

CampaignPlan::CampaignPlan(const QList<Device_t> &devices, CampaignLimits limits)
    : CampaignPlan(devices, QList<CampaignDeviceState>(devices.size(), CampaignDeviceState::Pending), limits)
{
}

CampaignPlan::CampaignPlan(const QList<Device_t> &devices, const QList<CampaignDeviceState> &states,
                           CampaignLimits limits)
    : m_states(states), m_limits(bounded(limits))
{
    Q_ASSERT(states.size() == devices.size());
    m_states.resize(devices.size(), CampaignDeviceState::Pending);
    m_keys.reserve(devices.size());
    for (const Device_t &device : devices)
        m_keys.append(exclusiveKeys(device));
    for (CampaignDeviceState &state : m_states) {
        if (state == CampaignDeviceState::Running)
            state = CampaignDeviceState::Interrupted;
        if (state == CampaignDeviceState::Failed)
            ++m_failures;
    }
    if (budgetSpent())
        skipWaiting();
}

bool CampaignPlan::budgetSpent() const
{
    return m_limits.maxFailures != noFailureLimit && m_failures >= m_limits.maxFailures;
}

bool CampaignPlan::done() const
{
    return m_running == 0
        && (m_stopped || budgetSpent()
            || std::none_of(m_states.cbegin(), m_states.cend(),
                            [](CampaignDeviceState state) { return state == CampaignDeviceState::Pending; }));
}

bool CampaignPlan::sharesWithRunning(int index) const
{
    const QStringList &keys = m_keys.at(index);
    return std::any_of(keys.cbegin(), keys.cend(), [this](const QString &key) { return m_busy.contains(key); });
}

void CampaignPlan::setRunning(int index, bool running)
{
    for (const QString &key : m_keys.at(index)) {
        if (running)
            ++m_busy[key];
        else if (--m_busy[key] <= 0)
            m_busy.remove(key);
    }
    m_running += running ? 1 : -1;
}

std::optional<int> CampaignPlan::next()
{
    if (m_stopped || budgetSpent() || m_running >= m_limits.parallel)
        return std::nullopt;
    for (int index = 0; index < m_states.size(); ++index) {
        if (m_states.at(index) != CampaignDeviceState::Pending || sharesWithRunning(index))
            continue;
        m_states[index] = CampaignDeviceState::Running;
        setRunning(index, true);
        return index;
    }
    return std::nullopt;
}

QList<int> CampaignPlan::finish(int index, bool updated)
{
    if (index < 0 || index >= m_states.size() || m_states.at(index) != CampaignDeviceState::Running)
        return {};
    m_states[index] = updated ? CampaignDeviceState::Updated : CampaignDeviceState::Failed;
    setRunning(index, false);
    if (updated)
        return {};
    ++m_failures;
    return budgetSpent() ? skipWaiting() : QList<int>();
}

QList<int> CampaignPlan::stopStarting()
{
    m_stopped = true;
    return skipWaiting();
}

QList<int> CampaignPlan::skipWaiting()
{
    QList<int> skipped;
    for (int index = 0; index < m_states.size(); ++index) {
        if (m_states.at(index) == CampaignDeviceState::Pending) {
            m_states[index] = CampaignDeviceState::Skipped;
            skipped.append(index);
        }
    }
    return skipped;
}
