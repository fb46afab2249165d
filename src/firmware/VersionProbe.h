#pragma once

// The worker's version probe on its own, for a caller that must know whether a device answers at
// an address before it starts an update there: a connection to the command port within the
// connection wait, the version command, and its answer read as every procedure of the worker reads one.
// Blocks the calling thread; every wait is bounded by the timings. Only a literal address is
// reached, never a name.

#include "firmware/FirmwareTimings.h"

#include <QString>

struct VersionProbeResult {
    bool connected = false;
    // The reply as received, or why there is none ("" when the device said nothing).
    QString reply;
    QString error;

    // A reply that is there and no refusal, as the worker takes it.
    bool answered() const;
};

VersionProbeResult probeVersionAt(const QString &ip, std::uint16_t port, const FirmwareTimings &timings);
