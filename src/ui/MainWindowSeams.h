#pragma once

// What the main window reaches outside itself, for tests to replace: the browser, the blocking
// message boxes, the file dialogs, the folders it looks at, the scan engine's network work and the
// sockets of the network configuration. Empty members mean the real thing.

#include "firmware/FirmwareTimings.h"
#include "model/Device.h"
#include "netconfig/ChangeNetworkConfiguration.h"
#include "netconfig/ConfigurationTransport.h"
#include "settings/InterfaceList.h"
#include "settings/Updates.h"

#include <QList>
#include <QMessageBox>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class Client;

struct MainWindowSeams {
    // The settings file; empty: "deviceManagerConfig.ini" in the per-user configuration folder.
    QString settingsFile;
    // The user's home folder, where an older installation may sit.
    QString homeFolder;
    // The folder of the running executable.
    QString applicationFolder;
    // How long the logo page stays before the device page shows.
    int splashMs = 2000;
    // The device table is filled in slices with a turn of the event loop between them: each slice
    // adds at least `fillSliceRows` rows and goes on while it has taken less than `fillSliceMs`.
    // A table that fits into one slice is filled before the scan returns.
    int fillSliceRows = 1024;
    int fillSliceMs = 25;

    // Opens a web address in the desktop's browser (QDesktopServices::openUrl).
    std::function<bool(const QUrl &)> openUrl;
    // The folder of the firmware campaigns' journals; empty: the user's (shared with the command
    // line).
    QString campaignFolder;
    // A question box with Yes and No; returns the button chosen.
    std::function<QMessageBox::StandardButton(QWidget *parent, const QString &title, const QString &text)> question;
    // A question box with Yes, No and Discard; returns the button chosen.
    std::function<QMessageBox::StandardButton(QWidget *parent, const QString &title, const QString &text)>
        questionOrDiscard;
    // A warning box with an OK button.
    std::function<void(QWidget *parent, const QString &title, const QString &text)> warning;
    // Runs a scan on the given interfaces with the window's engine and returns its records
    // (the engine's `scan`). A replacement may emit the engine's signals as a real scan would.
    std::function<QList<Device_t>(Client &engine, const QList<interfaces_t> &)> scan;

    // The operating system's network address entries that the interface list is built from
    // (systemAddressEntries).
    std::function<QList<SystemAddressEntry>()> systemInterfaces;
    // The update check: how long the maintenance tool (in `applicationFolder`) may run, its
    // message boxes (returning the button chosen) and the quit once the updater has started.
    int updateCheckTimeoutMs = maintenanceToolTimeoutMs;
    std::function<QMessageBox::StandardButton(QWidget *parent, const UpdatesMessage &message)> updatesMessage;
    std::function<void()> quitForUpdate;

    // An information box and a critical box, each with an OK button.
    std::function<void(QWidget *parent, const QString &title, const QString &text)> information;
    std::function<void(QWidget *parent, const QString &title, const QString &text)> critical;
    // A summary box of a change of many devices, with an OK button and one that opens the list of
    // every device; returns true when that one was pressed.
    std::function<bool(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text)> resultsBox;
    // The folder of the journal of network changes; empty: the user's data folder.
    QString journalFolder;
    // How long the devices are given to take new settings before the scan that confirms them.
    int settleMs = 2000;
    // How network-configuration datagrams leave (null: UDP sockets) and where they go.
    std::shared_ptr<ConfigurationTransport> configurationTransport;
    ConfigurationTargets configurationTargets;

    // The file dialog of the device table's export: the path to write, empty when cancelled.
    // `selectedFilter` starts as the filter offered first and comes back as the one chosen
    // (QFileDialog::getSaveFileName).
    std::function<QString(QWidget *parent, const QString &title, const QString &path, const QString &filters,
                          QString *selectedFilter)>
        exportFileName;
    // The file dialog of the multi-device dialog's CSV load: the file to read, empty when cancelled
    // (QFileDialog::getOpenFileName).
    std::function<QString(QWidget *parent, const QString &title, const QString &folder, const QString &filters)>
        importFileName;
    // Firmware page. The open-file dialog: parent, title, start folder, filter; returns the file
    // chosen or "" (QFileDialog::getOpenFileName).
    std::function<QString(QWidget *parent, const QString &title, const QString &folder, const QString &filter)>
        openFileName;
    // The save-file dialog: parent, title, proposed file, filter (QFileDialog::getSaveFileName).
    std::function<QString(QWidget *parent, const QString &title, const QString &proposal, const QString &filter)>
        saveFileName;
    // The firmware worker's pauses and waits (the serial-bridge stages' among them), and the ports
    // of the instruments and of the serial bridges.
    FirmwareTimings firmwareTimings;
    FirmwarePorts firmwarePorts;
};

// Gives every empty member of `seams` the real call.
void fillMissingSeams(MainWindowSeams &seams);
