#pragma once

// The probe of what sits behind each serial bridge that answered a scan. Through the bridge's
// serial tunnel (TCP) "MVER" asks the instrument for its product and firmware, and a bipolar
// supply is then asked "MRG:22" for its serial number. Every bridge yields exactly one record: a
// code-4100 placeholder when nothing usable answers. A prober runs the probes of one call on a
// thread pool of its own, at most the given number at a time, and hands each record over as its
// probe finishes, in that order; the calling thread waits and hears of the progress meanwhile.
// Every connection, write and read is bounded, a peer that streams without a CR included.

#include "model/Device.h"
#include "model/PeerServices.h"
#include "net/ReplyReader.h"
#include "settings/SettingsDefaults.h"

#include <QList>
#include <QString>
#include <QThreadPool>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

// The most bridges one scan probes over TCP. Further bridges are listed as they answered
// (code 4100, placeholders), without the device behind them.
inline constexpr int maxBridgeProbes = 256;

// The longest stretch that a wait of the scan goes without a word to the thread that waits, so
// that a receiver that repaints never freezes.
inline constexpr int scanWaitingSignalMs = 20;

// The waits of one probe, in milliseconds, and the port of the bridges' serial tunnel.
struct ProbeSettings {
    int waitConnected = settingsDefaults::waitConnected;
    int waitWritten = settingsDefaults::waitWritten;
    int waitRead = settingsDefaults::waitRead;
    std::uint16_t port = wire::commandPort;
};

// How the probe reads one reply line of the instrument behind a bridge: waits of `waitReadMs`,
// a read ends when one brings nothing, and no read lasts longer than two of them.
ReplyLimits bridgeReplyLimits(int waitReadMs);

// The record of the bridge at `ip` with `mac` before (or without) its probe: code 4100, the MAC
// upper-cased, placeholders for the network settings that are not read, DHCP not available.
Device_t bridgePlaceholder(const QString &ip, const QString &mac);

// One probe on the calling thread: the record of the bridge at `ip` with `mac`.
Device_t probeBridge(const QString &ip, const QString &mac, const ProbeSettings &settings);

class BridgeProber
{
public:
    // Gets each record on the pool thread whose probe made it.
    using Take = std::function<void(const Device_t &record)>;
    // Called on the waiting thread: `progress`(finished, total) first with 0 and then at every
    // change; `waiting`() when nothing changed for `scanWaitingSignalMs`.
    struct Observer {
        std::function<void(int finished, int total)> progress;
        std::function<void()> waiting;
    };

    // Probes every bridge of `bridges` (records with `ip` and `mac`) with `settings`, at most
    // `threads` at once (fewer than one count as one), and returns when all have finished.
    void probeAll(const QList<Device_t> &bridges, const ProbeSettings &settings, int threads, const Take &take,
                  const Observer &observer = {});
    // From any thread (an observer, a take callback): the probes that have not begun yield their
    // bridges' placeholders at once; those under way end within their bounds.
    void cancel();

private:
    void runNextJob();

    // The jobs of the running call, handed over through a standard mutex, which the thread
    // sanitizer sees; one prober's tasks never take another's jobs.
    std::mutex m_mutex;
    std::condition_variable m_finished;
    QList<Device_t> m_jobs;
    ProbeSettings m_settings;
    Take m_take;
    int m_done = 0;
    bool m_cancelled = false;
    // Last, so that it is destroyed (and its threads joined) before what the probes use.
    QThreadPool m_pool;
};
