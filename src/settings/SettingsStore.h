#pragma once

// The application's options in the per-user INI file "deviceManagerConfig.ini": one read and one
// write function per key over a QSettings object that the main window owns. Reads never fail:
// a missing key or a value that does not read as the key's type gives the key's default. Writes
// refuse values outside the key's range and leave the file alone when the value is already
// stored. A file that cannot be read or written leaves the defaults in force and the program
// running; the settings object then keeps the values in memory.

#include <QHostAddress>
#include <QSettings>
#include <QString>

#include <memory>

namespace settingsDefaults {
inline constexpr int scanTime = 200;
inline constexpr bool sendUnicast = false;
inline constexpr char startIp[] = "192.168.0.1";
inline constexpr char endIp[] = "192.168.0.254";
inline constexpr int updateTimeout = 120000;
inline constexpr bool manualIp = false;
inline constexpr int nThreads = 10;
inline constexpr int waitWritten = 1000;
inline constexpr int waitRead = 1000;
inline constexpr int waitConnected = 1000;
// The serial bridge's factory setup password; the bridge expects the CR as part of it.
inline constexpr char setupPassword[] = "Pindrow\r";
} // namespace settingsDefaults

// Accepted ranges of the integer keys, inclusive.
namespace settingsRanges {
inline constexpr int scanTimeMax = 99000;
inline constexpr int updateTimeoutMax = 999000;
inline constexpr int nThreadsMax = 50;
inline constexpr int waitMax = 999000;
// The setup password goes to the bridge as 8-bit text; longer ones no bridge accepts.
inline constexpr int setupPasswordMaxLength = 64;
} // namespace settingsRanges

inline constexpr char settingsFileName[] = "deviceManagerConfig.ini";

// The per-user application configuration folder (derived from the organisation and application
// names) followed by "/deviceManagerConfig.ini".
QString defaultSettingsFilePath();

// Creates `settings` on `filePath` (the per-user file when empty) in INI format, creating the
// folder first, and writes the default of every key the file lacks. A new file is created
// readable and writable by its owner only, because it holds the bridge setup password.
void initSettings(std::unique_ptr<QSettings> &settings, const QString &filePath = QString());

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
// Refuses an empty text, one longer than the maximum and one with characters that are not 8-bit
// or that would end the line early on the wire (NUL, line feed).
void writeSetupPassword(QSettings &settings, const QString &password);
