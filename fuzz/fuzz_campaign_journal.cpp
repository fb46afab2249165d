// A campaign journal read back from the user's data folder: written by us, but a crash, a full disk
// or an editor may have left anything there.

#include "firmware/CampaignJournal.h"

#include <QByteArray>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const CampaignRead read = campaignFromJson(bytes);
    if (!read.error.isEmpty())
        return 0;
    const Campaign_t &campaign = read.campaign;
    if (campaign.images.isEmpty() || campaign.images.size() > maxCampaignImages || campaign.devices.isEmpty()
        || campaign.devices.size() > maxCampaignDevices)
        __builtin_trap();
    for (const CampaignDevice_t &device : campaign.devices) {
        // Nothing read is still running.
        if (device.state == CampaignDeviceState::Running || device.error.size() > maxCampaignErrorLength)
            __builtin_trap();
    }
    // What was read writes back as the same campaign.
    const CampaignRead again = campaignFromJson(campaignToJson(campaign));
    if (!again.error.isEmpty() || !(again.campaign == campaign))
        __builtin_trap();
    // A resume never starts what was updated, failed or interrupted without a word.
    const QList<CampaignDeviceState> states = resumeStates(campaign);
    CampaignPlan plan(devicesOf(campaign), states, campaign.limits);
    while (const std::optional<int> index = plan.next()) {
        const CampaignDeviceState before = campaign.devices.at(*index).state;
        if (before != CampaignDeviceState::Pending && before != CampaignDeviceState::Skipped)
            __builtin_trap();
        plan.finish(*index, *index % 2 == 0);
    }
    return 0;
}
