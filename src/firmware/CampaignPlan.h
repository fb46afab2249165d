#pragma once

// Which devices of a firmware campaign start, and when: the rules shared by the firmware page and
// the command line, which run the updates themselves. Up to `parallel` devices run at once; when a
// slot frees, the lowest-index device still waiting starts that shares nothing with a device that
// runs, so with one at a time the order is the queue's (lowest index first). Two devices share
// something when they answer at one address or carry one MAC address: every device behind a
// serial bridge, and the bridge module itself, answers at the bridge's address, and the bridge
// carries one serial line, so they never run together; two devices on one address would take
// each other's commands. After `maxFailures` failures no further device starts (the devices that
// run end on their own) and the ones still waiting are skipped.

#include "model/Device.h"

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>

// Where a device of a campaign stands. A device that was running when its campaign's program
// ended is interrupted: its update may have stopped at any step, so it is not started again
// without the user's word.
enum class CampaignDeviceState { Pending, Running, Updated, Failed, Skipped, Interrupted };
Q_DECLARE_METATYPE(CampaignDeviceState)

// How a state reads in the journal file and on the command line ("interrupted: check it" for
// the user, "interrupted" in the file).
QString campaignStateText(CampaignDeviceState state);
QString campaignStateKey(CampaignDeviceState state);
std::optional<CampaignDeviceState> campaignStateFromKey(const QString &key);

inline constexpr int maxParallelUpdates = 16;
// A failure budget of 0: failures never stop the campaign.
inline constexpr int noFailureLimit = 0;

struct CampaignLimits {
    int parallel = 1; // 1 to maxParallelUpdates
    int maxFailures = 1; // failures after which no device starts; noFailureLimit for none

    friend bool operator==(const CampaignLimits &, const CampaignLimits &) = default;
};

class CampaignPlan
{
public:
    // Every device pending. Limits outside their range are brought into it.
    CampaignPlan(const QList<Device_t> &devices, CampaignLimits limits);
    // `states` (one per device) as a journal left them: only pending devices start, and the
    // failures among them count against the budget. A device listed as running is taken as
    // interrupted.
    CampaignPlan(const QList<Device_t> &devices, const QList<CampaignDeviceState> &states, CampaignLimits limits);

    // The device to start now, marked as running; none while every slot is taken, the budget is
    // spent or every waiting device shares something with one that runs. Call it until it gives
    // none after every start and every end.
    std::optional<int> next();
    // The end of a running device. Returns the devices that this end leaves skipped (the failure
    // that spends the budget skips every device still waiting), ascending.
    QList<int> finish(int index, bool updated);
    // No further device starts: the waiting ones are skipped and returned, ascending.
    QList<int> stopStarting();

    CampaignDeviceState state(int index) const { return m_states.at(index); }
    const QList<CampaignDeviceState> &states() const { return m_states; }
    CampaignLimits limits() const { return m_limits; }
    int running() const { return m_running; }
    int failures() const { return m_failures; }
    bool budgetSpent() const;
    // Nothing runs and nothing will start.
    bool done() const;

private:
    bool sharesWithRunning(int index) const;
    void setRunning(int index, bool running);
    QList<int> skipWaiting();

    QList<QStringList> m_keys; // per device: what it may not share with a running device
    QHash<QString, int> m_busy; // the keys of the running devices, with how many hold each
    QList<CampaignDeviceState> m_states;
    CampaignLimits m_limits;
    int m_running = 0;
    int m_failures = 0;
    bool m_stopped = false;
};
