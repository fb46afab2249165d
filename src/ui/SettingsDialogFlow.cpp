#include "ui/SettingsDialogFlow.h"

#include "discovery/Client.h"
#include "settings/Settings.h"
#include "settings/SettingsStore.h"
#include "ui/FirmwarePage.h"

#include <QWidget>

SettingsDialogFlow::SettingsDialogFlow(QWidget *window, Client &engine, FirmwarePage &firmwarePage,
                                       QWidget *manualIpFrame, QSettings &settings, Warning warning,
                                       OpenFileName openFileName)
    : m_window(window), m_engine(engine), m_firmwarePage(firmwarePage), m_manualIpFrame(manualIpFrame),
      m_settings(settings), m_warning(std::move(warning)), m_openFileName(std::move(openFileName))
{
}

void SettingsDialogFlow::applyStored()
{
    m_engine.setOptions(readScanOptions(m_settings));
    m_manualIp = readManualIp(m_settings);
    m_manualIpFrame->setVisible(m_manualIp);
}

void SettingsDialogFlow::setManualIp(bool on)
{
    m_manualIp = on;
    m_manualIpFrame->setVisible(on);
}

Settings *SettingsDialogFlow::openDialog()
{
    auto *dialog = new Settings(m_window);
    dialog->setWarning(m_warning);
    dialog->setOpenFileName(m_openFileName);
    dialog->setBroadcastTime(m_engine.getScanTime());
    dialog->setTimeout(m_firmwarePage.updateTimeout());
    dialog->setFlagManualIP(m_manualIp);
    dialog->setFlagUnicast(m_engine.getSendUnicast());
    dialog->setStartIp(m_engine.getStartIp());
    dialog->setEndIp(m_engine.getEndIp());
    dialog->setNumberOfThreads(m_engine.getNThreads());
    dialog->setWaitForBytesWritten(m_engine.getWaitWritten());
    dialog->setWaitForReadyRead(m_engine.getWaitRead());
    dialog->setWaitForConnected(m_engine.getWaitConnected());
    // The page reads it from the store for every run.
    dialog->setBootProgram(readBootProgramFile(m_settings));
    // The firmware page reads them from the store for every campaign.
    dialog->setParallelUpdates(readUpdateParallel(m_settings));
    dialog->setMaxFailures(readUpdateMaxFailures(m_settings));
    connectChanges(dialog);
    connect(dialog, &Settings::signalClose, dialog, &QObject::deleteLater);
    dialog->show();
    return dialog;
}

void SettingsDialogFlow::connectChanges(Settings *dialog)
{
    connect(dialog, &Settings::signalChangeBroadcastTime, this, [this](int ms) {
        m_engine.setScanTime(ms);
        writeScanTime(m_settings, ms);
    });
    connect(dialog, &Settings::signalChangeTimeout, this, [this](int ms) {
        m_firmwarePage.setUpdateTimeout(ms);
        writeUpdateTimeout(m_settings, ms);
    });
    connect(dialog, &Settings::signalChangeFlagManualIP, this, [this](bool on) {
        setManualIp(on);
        writeManualIp(m_settings, on);
    });
    connect(dialog, &Settings::signalChangeFlagUnicast, this, [this](bool on) {
        m_engine.setSendUnicast(on);
        writeSendUnicast(m_settings, on);
    });
    connect(dialog, &Settings::signalChangeStartIp, this, [this](const QHostAddress &address) {
        m_engine.setStartIp(address);
        writeStartIp(m_settings, address);
    });
    connect(dialog, &Settings::signalChangeEndIp, this, [this](const QHostAddress &address) {
        m_engine.setEndIp(address);
        writeEndIp(m_settings, address);
    });
    connect(dialog, &Settings::signalChangeNumbeOfThreads, this, [this](int count) {
        m_engine.setNThreads(count);
        writeNThreads(m_settings, count);
    });
    connect(dialog, &Settings::signalChangeWaitForBytesWritten, this, [this](int ms) {
        m_engine.setWaitWritten(ms);
        writeWaitWritten(m_settings, ms);
    });
    connect(dialog, &Settings::signalChangeWaitForReadyRead, this, [this](int ms) {
        m_engine.setWaitRead(ms);
        writeWaitRead(m_settings, ms);
    });
    connect(dialog, &Settings::signalChangeParallelUpdates, this,
            [this](int count) { writeUpdateParallel(m_settings, count); });
    connect(dialog, &Settings::signalChangeMaxFailures, this,
            [this](int count) { writeUpdateMaxFailures(m_settings, count); });
    connect(dialog, &Settings::signalChangeBootProgram, this,
            [this](const QString &path) { writeBootProgramFile(m_settings, path); });
    connect(dialog, &Settings::signalChangeWaitForConnected, this, [this](int ms) {
        m_engine.setWaitConnected(ms);
        writeWaitConnected(m_settings, ms);
    });
}
