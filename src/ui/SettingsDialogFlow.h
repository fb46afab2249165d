#pragma once

// The settings dialog of the main window and what its changes reach: the scan engine's options,
// the firmware page's update timeout, the manual-address row of the firmware page, the DSP boot
// program, and the settings store. Each change the dialog signals goes live first, so that it holds even when the
// store refuses the value, and into the store after.

#include <QObject>
#include <QString>

#include <functional>

class Client;
class FirmwarePage;
class QSettings;
class QWidget;
class Settings;

class SettingsDialogFlow : public QObject
{
    Q_OBJECT

public:
    using Warning = std::function<void(QWidget *parent, const QString &title, const QString &text)>;

    using OpenFileName
        = std::function<QString(QWidget *parent, const QString &title, const QString &folder, const QString &filter)>;

    SettingsDialogFlow(QWidget *window, Client &engine, FirmwarePage &firmwarePage, QWidget *manualIpFrame,
                       QSettings &settings, Warning warning, OpenFileName openFileName = {});

    // Gives the engine and the manual-address row the values of the store.
    void applyStored();
    // Opens a dialog on the live values; it deletes itself when it closes.
    Settings *openDialog();

private:
    void setManualIp(bool on);
    void connectChanges(Settings *dialog);

    QWidget *m_window;
    Client &m_engine;
    FirmwarePage &m_firmwarePage;
    QWidget *m_manualIpFrame;
    QSettings &m_settings;
    Warning m_warning;
    OpenFileName m_openFileName;
    bool m_manualIp = false;
};
