// The journal of network changes read back from the user's data folder: written by us, but a
// crash, a full disk, a second program or an editor may have left anything there.

#include "netconfig/NetworkChangeJournal.h"

#include <QByteArray>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const JournalRead read = parseNetworkJournal(bytes);
    if (read.changes.size() > maxJournalledChanges)
        __builtin_trap();
    QByteArray written;
    for (const JournalChange &change : read.changes) {
        if (change.id.isEmpty() || change.devices.isEmpty() || change.devices.size() > maxJournalledDevices)
            __builtin_trap();
        written += journalChangeLine(change);
    }
    // What was read writes back as the same changes, without a problem.
    const JournalRead again = parseNetworkJournal(written);
    if (!again.problems.isEmpty() || again.changes != read.changes)
        __builtin_trap();
    return 0;
}
