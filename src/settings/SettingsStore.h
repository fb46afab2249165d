#pragma once

// The application's options in the per-user INI file "deviceManagerConfig.ini": one read and one
// write function per key over a QSettings object that the main window owns, all driven by one
// table of the keys (name, type, default, inclusive range). Reads never fail: a missing key or a
// value that does not read as the key's type gives the key's default, and an integer outside its
// range reads as the nearest bound, so a hand-edited file cannot turn a wait into "no time-out"
// or an overflow. Writes refuse values outside the range and leave the file alone when the value
// is already stored. The file holds the bridge setup password: the store keeps it owner-only,
// never creates it through a symbolic link, creates its folder owner-only, and keeps a copy of a
// damaged file before it writes; a file too large to be one is moved aside unread.
// A file that cannot be read or written leaves the defaults in force and the program running;
// the settings object then keeps the values in memory.

#include "settings/ScanOptions.h"
#include "settings/SettingsDefaults.h"

#include <QHostAddress>
#include <QSettings>
#include <QString>

#include <array>
#include <cstddef>
#include <memory>

inline constexpr char settingsFileName[] = "deviceManagerConfig.ini";
// Where a damaged file is kept before the store rewrites it: the file's path followed by this.
inline constexpr char damagedCopySuffix[] = ".corrupt";
// The file holds a few short keys; one larger than this is no settings file of this program. It
// is not read but moved aside to its path followed by `oversizedSuffix`, and the defaults apply.
inline constexpr qint64 maxSettingsFileBytes = 1024 * 1024;
inline constexpr char oversizedSuffix[] = ".oversized";

// Every key of the file, in the order `initSettings` fills in the missing ones.
enum class SettingKey {
    ScanTime,
    UpdateTimeout,
    ManualIp,
    SendUnicast,
    StartIp,
    EndIp,
    FwDefaultDir,
    NThreads,
    WaitWritten,
    WaitRead,
    WaitConnected,
    SetupPassword,
    UpdateParallel,
    UpdateMaxFailures,
    InventoryFile,
    BootProgram,
};

enum class SettingType { Integer, Boolean, Address, Folder, Password, File };

struct SettingEntry {
    SettingKey key;
    const char *name; // "group/name" in the file
    SettingType type;
    int defaultValue; // integers; booleans as 0 or 1
    const char *defaultText; // addresses and the password; the folder's default is the home folder, a
                             // file's none
    int min; // integers: the accepted range, inclusive; the password: its length
    int max;
};

inline constexpr std::array<SettingEntry, 16> settingsTable {{
    {SettingKey::ScanTime, "scan/scanTime", SettingType::Integer, settingsDefaults::scanTime, nullptr,
     settingsRanges::scanTimeMin, settingsRanges::scanTimeMax},
    {SettingKey::UpdateTimeout, "update/timeout", SettingType::Integer, settingsDefaults::updateTimeout, nullptr,
     settingsRanges::updateTimeoutMin, settingsRanges::updateTimeoutMax},
    {SettingKey::ManualIp, "update/manualIp", SettingType::Boolean, settingsDefaults::manualIp, nullptr, 0, 1},
    {SettingKey::SendUnicast, "scan/sendUnicast", SettingType::Boolean, settingsDefaults::sendUnicast, nullptr, 0, 1},
    {SettingKey::StartIp, "scan/startIp", SettingType::Address, 0, settingsDefaults::startIp, 0, 0},
    {SettingKey::EndIp, "scan/endIp", SettingType::Address, 0, settingsDefaults::endIp, 0, 0},
    {SettingKey::FwDefaultDir, "update/fwDefaultDir", SettingType::Folder, 0, nullptr, 0, 0},
    {SettingKey::NThreads, "tcp/nThreads", SettingType::Integer, settingsDefaults::nThreads, nullptr,
     settingsRanges::nThreadsMin, settingsRanges::nThreadsMax},
    {SettingKey::WaitWritten, "tcp/waitWritten", SettingType::Integer, settingsDefaults::waitWritten, nullptr,
     settingsRanges::waitMin, settingsRanges::waitMax},
    {SettingKey::WaitRead, "tcp/waitRead", SettingType::Integer, settingsDefaults::waitRead, nullptr,
     settingsRanges::waitMin, settingsRanges::waitMax},
    {SettingKey::WaitConnected, "tcp/waitConnected", SettingType::Integer, settingsDefaults::waitConnected, nullptr,
     settingsRanges::waitMin, settingsRanges::waitMax},
    {SettingKey::SetupPassword, "tcp/setupPassword", SettingType::Password, 0, settingsDefaults::setupPassword, 1,
     settingsRanges::setupPasswordMaxLength},
    {SettingKey::UpdateParallel, "update/parallel", SettingType::Integer, settingsDefaults::updateParallel, nullptr,
     settingsRanges::updateParallelMin, settingsRanges::updateParallelMax},
    {SettingKey::UpdateMaxFailures, "update/maxFailures", SettingType::Integer, settingsDefaults::updateMaxFailures,
     nullptr, settingsRanges::updateMaxFailuresMin, settingsRanges::updateMaxFailuresMax},
    {SettingKey::InventoryFile, "scan/inventory", SettingType::File, 0, nullptr, 0, 0},
    // The maker's DSP boot program for the serial-bridge path; none until the user chooses it.
    {SettingKey::BootProgram, "update/bootProgram", SettingType::File, 0, nullptr, 0, 0},
}};

constexpr const SettingEntry &settingEntry(SettingKey key)
{
    return settingsTable[static_cast<std::size_t>(key)];
}

// Whether the write function of integer key `key` stores `value`.
constexpr bool settingAccepts(SettingKey key, long long value)
{
    return value >= settingEntry(key).min && value <= settingEntry(key).max;
}

// `value` held to the range of integer key `key`: the nearest bound when outside.
constexpr int boundedSetting(SettingKey key, long long value)
{
    const SettingEntry &entry = settingEntry(key);
    return value < entry.min ? entry.min : value > entry.max ? entry.max : static_cast<int>(value);
}

// The per-user application configuration folder (derived from the organisation and application
// names) followed by "/deviceManagerConfig.ini".
QString defaultSettingsFilePath();

// Creates `settings` on `filePath` (the per-user file when empty) in INI format, creating the
// folder first, and writes the default of every key the file lacks. The file is created owner-only
// and an existing one is made owner-only. A symbolic link at the path that leads to no file is not
// followed: the settings then stay in memory. A file that is not clean INI text is copied to
// `filePath` + ".corrupt" first (or, when that name holds another copy, ".corrupt.1" to
// ".corrupt.9"); when no copy can be kept, or the file cannot be read, it is not written at all.
void initSettings(std::unique_ptr<QSettings> &settings, const QString &filePath = QString());

// The stored value of integer key `key`, held to its range; the default when missing or not a
// whole number.
int readIntegerSetting(const QSettings &settings, SettingKey key);
// Stores `value` for integer key `key` when it lies in the key's range and differs from the
// value read now.
void writeIntegerSetting(QSettings &settings, SettingKey key, int value);

int readScanTime(const QSettings &settings);
bool readSendUnicast(const QSettings &settings);
QHostAddress readStartIp(const QSettings &settings);
QHostAddress readEndIp(const QSettings &settings);
int readUpdateTimeout(const QSettings &settings);
bool readManualIp(const QSettings &settings);
QString readFwDefaultDir(const QSettings &settings);
int readNThreads(const QSettings &settings);
int readWaitWritten(const QSettings &settings);
int readWaitRead(const QSettings &settings);
int readWaitConnected(const QSettings &settings);
QString readSetupPassword(const QSettings &settings);
// How many devices a firmware campaign of the window updates at once, and after how many failures
// it starts no further device (0: failures never stop it).
int readUpdateParallel(const QSettings &settings);
int readUpdateMaxFailures(const QSettings &settings);
// The inventory the window compares each scan with; empty when none is chosen.
QString readInventoryFile(const QSettings &settings);
// The DSP boot program file as stored; empty when none is chosen. Whether it is one is checked
// where it is used.
QString readBootProgramFile(const QSettings &settings);
// The scan engine's options, each through its read function above.
ScanOptions readScanOptions(const QSettings &settings);

void writeScanTime(QSettings &settings, int ms);
void writeSendUnicast(QSettings &settings, bool on);
void writeStartIp(QSettings &settings, const QHostAddress &address);
void writeEndIp(QSettings &settings, const QHostAddress &address);
void writeUpdateTimeout(QSettings &settings, int ms);
void writeManualIp(QSettings &settings, bool on);
void writeFwDefaultDir(QSettings &settings, const QString &folder);
void writeNThreads(QSettings &settings, int count);
void writeWaitWritten(QSettings &settings, int ms);
void writeWaitRead(QSettings &settings, int ms);
void writeWaitConnected(QSettings &settings, int ms);
void writeUpdateParallel(QSettings &settings, int count);
void writeUpdateMaxFailures(QSettings &settings, int count);
// An empty path clears the choice.
void writeInventoryFile(QSettings &settings, const QString &path);
// Refuses an empty text, one longer than the maximum and one with characters that are not 8-bit
// or that would end the line early on the wire (NUL, line feed).
void writeSetupPassword(QSettings &settings, const QString &password);
// Stores the path, or clears it with an empty text; a line break in it is refused.
void writeBootProgramFile(QSettings &settings, const QString &path);
