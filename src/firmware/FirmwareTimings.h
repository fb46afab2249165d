#pragma once

// Every fixed pause, wait and bound of the firmware procedures, and the device ports they use, in
// one place. The defaults are the product's values; tests shorten them through the worker's
// setter (and the window's seam) so that the suite does not sit through seconds-long pauses.
// The serial-bridge stages keep their own timings in a member of their own here.

#include "firmware/serialbridge/SerialBridgeTimings.h"
#include "model/PeerServices.h"

#include <QtGlobal>

#include <cstdint>

struct FirmwareTimings {
    // ---- Connections ----------------------------------------------------------------------
    // Wait for a TCP connection to the command or the update port.
    int connectMs = 500;

    // ---- Command exchange (version probe, status, DC link, reboot) --------------------------
    // One wait for the reply to begin; it normally arrives well inside it.
    int commandWaitMs = 10000;
    // Waits that may pass without data before the exchange gives up.
    int commandMaxWaits = 10240;
    // Bound of one whole exchange: three of the waits above. The count of waits alone would let
    // a device that accepts and never answers hold the update for 28 hours. A reply is read up to
    // its CR within it, however it is cut into pieces; only this bound ends one without a CR.
    int commandTotalMs = 30000;
    // A reply longer than this without its CR is garbage, not a reply.
    qsizetype replyMaxBytes = 4096;

    // ---- Power-supply upload and install -------------------------------------------------
    // Wait for the bytes to be written, after each block of chunks handed to the socket.
    int chunkWrittenMs = 500;
    // Bytes the upload may have queued on the socket before it waits for the device to take
    // them: the image is streamed, never held in memory as a whole.
    qint64 uploadQueueBytes = 1024 * 1024;
    // A device that takes none of the queued image for this long has failed the write.
    int uploadStallMs = 60000;
    // One wait for the device's install report.
    int installWaitMs = 4000;
    // Install report text without the final "#" line beyond which the device is talking
    // nonsense; progress tokens are a few bytes each.
    qint64 installReportMaxBytes = 1024 * 1024;

    // ---- Beamline flash ------------------------------------------------------------------
    int connectAttempts = 10;
    // After every connection attempt.
    int connectPauseMs = 200;
    // Before every sector erase command.
    int erasePauseMs = 200;
    // Before every image line.
    int linePauseMs = 1;
    // A reply may take up to this many waits of `replyWaitMs` to begin, and must be whole (up to
    // its CR) within all of them: a reply is never cut at a pause. A device that ends its replies
    // without a CR therefore costs the whole bound per command.
    int replyWaits = 3;
    int replyWaitMs = 10000;
    // Bound of the whole flash update, from the image: this much for connecting and the end
    // command, plus this much per sector erased and per image line. A device that answers each
    // command just inside its own wait would otherwise hold a 258-line image for over half an
    // hour; with these figures that image has about four minutes.
    int flashBaseAllowanceMs = 60000;
    int flashSectorAllowanceMs = 10000;
    int flashLineAllowanceMs = 500;

    // ---- Window ---------------------------------------------------------------------------
    // How long closing the window waits for a running worker before leaving it to finish alone.
    int shutdownWaitMs = 5000;

    // ---- Serial-bridge path ----------------------------------------------------------------
    // The stages' pauses and waits, and the two waits for the bridge after a baud-rate change.
    SerialBridgeTimings serialBridge;
};

// The instrument's two TCP services, and the serial bridge's setup and pin-control services (its
// serial tunnel is the command port).
struct FirmwarePorts {
    std::uint16_t command = wire::commandPort;
    std::uint16_t upload = wire::uploadPort;
    std::uint16_t bridgeSetup = wire::bridgeSetupPort;
    std::uint16_t pinControl = wire::pinControlPort;
};
