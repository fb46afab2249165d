#pragma once

// The command line of the device manager, `devicemanager-cli`: the window's scan, network
// configuration and firmware update for scripts and terminals, on the same core library and the
// same settings file, without a display. Every command answers --help, reports errors in its own
// words on standard error and ends with a documented exit code.

#include "firmware/FirmwareTimings.h"
#include "model/Device.h"
#include "netconfig/ChangeNetworkConfiguration.h"
#include "settings/InterfaceList.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class Client;
class QTextStream;

// What the command line reaches outside itself; empty members mean the real thing.
struct CliEnvironment {
    // The settings file; empty: the window's per-user file.
    QString settingsFile;
    // The system's address entries (the interface list is built from them).
    std::function<QList<SystemAddressEntry>()> systemSource;
    // Runs a scan with the engine on the given interfaces (the engine's `scan`).
    std::function<QList<Device_t>(Client &engine, const QList<interfaces_t> &)> scan;
    // How configuration datagrams leave (null: UDP) and where they go.
    std::shared_ptr<ConfigurationTransport> configurationTransport;
    ConfigurationTargets configurationTargets;
    // Waits between a change and the scan that confirms it (`config --wait`); the product sleeps.
    std::function<void(int ms)> settle;
    // The firmware worker's pauses and waits, and the devices' ports (`update`).
    FirmwareTimings firmwareTimings;
    FirmwarePorts firmwarePorts;
    // How long a power-supply update that has not stopped at the update timeout is waited for
    // before the device counts as failed and the command goes on without it.
    int stopGraceMs = 60000;
    // The folder of the firmware campaigns' journals (`update`, `update --resume`); empty: the
    // user's, which the window's firmware page reads as well.
    QString journalFolder;
    // The folder of the journal of network changes (`config`, `config --undo`); empty: the
    // user's data folder, which the window writes as well.
    QString networkJournalFolder;
};

namespace cliExit {
inline constexpr int success = 0; // done; a scan found devices
inline constexpr int nothing = 1; // a scan found no device; a change or update failed, a device is missing
inline constexpr int usage = 2; // the command line is wrong
inline constexpr int interrupted = 130; // Ctrl+C: the devices being updated finished, no further one started
} // namespace cliExit

// Runs the command `arguments` (without the program name).
int runCommandLine(const QStringList &arguments, QTextStream &out, QTextStream &err,
                   const CliEnvironment &environment = {});

// Device texts for a terminal: control characters and direction overrides as visible escapes, so
// a device cannot move the cursor or recolour the terminal.
QString terminalText(const QString &text);

// An aligned table of the devices, sorted by IP address, one line per device.
QString deviceTableText(const QList<Device_t> &devices);
