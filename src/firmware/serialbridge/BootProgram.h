#pragma once

// The boot program that the serial-bridge path sends to a DSP's ROM boot loader before it
// programs the flash. It is the maker's file, which the user supplies (the setting
// "update/bootProgram", or --boot-program on the command line); nothing of it is compiled in. The
// file is read and checked before anything is sent to the bridge: a DSP that gets no working boot
// program leaves the bridge at the boot rate and the DSP in programming mode. It must be a boot
// table (the key word 0x08AA, eight reserved words, the entry point, blocks of a size N, a
// destination and N data words, and a block size of 0 as its last word; 16-bit words, least
// significant byte first). The simulated lab's stand-in has that shape and carries a marker text;
// it is refused unless the stand-in is accepted explicitly (tests, the demo).

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The text that every stand-in boot program carries, readable in its bytes.
inline constexpr char standInBootProgramMarker[] = "DM-STAND-IN-BOOT-PROGRAM";
// Set to 1, the stand-in is accepted: for the simulated lab only.
inline constexpr char standInBootProgramVariable[] = "DM_ACCEPT_STAND_IN_BOOT_PROGRAM";
// Far more than a DSP's boot program needs; a larger file is no boot program.
inline constexpr qint64 bootProgramMaxBytes = 1024 * 1024;
// Where the user sets it, for the messages.
inline constexpr char bootProgramSettingText[]
    = "Settings > Firmware Update Options > \"DSP Boot Program\" (update/bootProgram)";

struct BootProgram {
    QByteArray image; // the file's bytes; empty when refused
    QString error; // the log line of a refusal
    bool standIn = false; // the simulated lab's stand-in, accepted

    bool ok() const { return error.isEmpty(); }
};

// Reads and checks the boot program at `path`.
BootProgram loadBootProgram(const QString &path, bool acceptStandIn);

// Whether `bytes` is a boot table of the shape above, ending with its last block.
bool isBootTable(QByteArrayView bytes);
bool isStandInBootProgram(QByteArrayView bytes);

// Whether the environment accepts the stand-in (the variable above set to 1).
bool standInBootProgramAccepted();
