#pragma once

// The options of a scan as one value: the answer wait, the unicast sweep, and the bridge probe's
// thread count and waits. The defaults are those of a fresh settings file. The window and the
// command line read the stored options once (readScanOptions in the settings store) and give them
// to the scan engine, which takes them at the start of each scan.

#include "settings/SettingsDefaults.h"

#include <QHostAddress>
#include <QMetaType>
#include <QString>

struct ScanOptions {
    int scanTime = settingsDefaults::scanTime; // ms: the whole wait for answers
    bool sendUnicast = settingsDefaults::sendUnicast; // also query every address from startIp to endIp
    QHostAddress startIp {QString::fromLatin1(settingsDefaults::startIp)};
    QHostAddress endIp {QString::fromLatin1(settingsDefaults::endIp)};
    int nThreads = settingsDefaults::nThreads; // bridge probes at once
    int waitWritten = settingsDefaults::waitWritten; // ms: bridge probe, a command written
    int waitRead = settingsDefaults::waitRead; // ms: bridge probe, each wait for an answer
    int waitConnected = settingsDefaults::waitConnected; // ms: bridge probe, the connection

    bool operator==(const ScanOptions &) const = default;
};

Q_DECLARE_METATYPE(ScanOptions)
