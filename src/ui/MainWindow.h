#pragma once

// The application's one window: the device table of the last scan on the left, the pages for the
// selected device on the right (firmware, information, configuration), the header with the scan
// and page buttons, the family filter and the web button, and the menus.

#include "model/Device.h"
#include "netconfig/ChangeConfirmation.h"
#include "settings/InterfaceList.h"
#include "settings/SettingsStore.h"
#include "ui/MainWindowSeams.h"
#include "ui/PageHost.h"

#include <QDateTime>
#include <QList>
#include <QMainWindow>
#include <QPair>
#include <QPointer>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class ButtonMarks;
class Client;
class ConfigurePage;
class DeviceRowFilter;
class DeviceSelectionColumn;
class DeviceTableFiles;
class DeviceTableFill;
class DeviceTableSort;
class FirmwarePage;
class InfoPage;
class InventoryView;
class NetworkConfigurationFlow;
class NetworkInterfaces;
class NewNetwSettings;
class SendLock;
class ScanSequence;
class SettingsDialogFlow;
class QTimer;
class changeNetworkConfiguration;

struct MainWindowForm;

class MainWindow : public QMainWindow, private PageHost
{
    Q_OBJECT

public:
    // The pages of the right-hand stack, by their place in it.
    enum class Page { Firmware = 0, Info = 1, Configure = 2 };

    explicit MainWindow(QWidget *parent = nullptr, MainWindowSeams seams = {});
    ~MainWindow() override;

    // Brings a page of the right-hand stack forward, with its page button and the device table's
    // selection column and filter as that page wants them.
    void showPage(Page page);

    // Locks (false) or unlocks (true) the controls while a device is reconfigured or updated.
    void setUpdateControlsEnabled(bool enabled) override;

    // Sends the rows of the multi-device dialog, reports which devices were sent and which not,
    // and rescans. `progress` hears after every row how many are done. False, with nothing sent,
    // while another configuration is still being sent.
    bool applyNetworkRows(const QList<QStringList> &rows,
                          const std::function<void(int handled, int total)> &progress = {});

    // Firmware page: checks the selection and starts one worker for the lowest selected device
    // (or the manual address); the selection rule of the check boxes; the firmware selectors and
    // the file filter for the current device.
    void startFirmwareUpdate(const QString &path);
    void refreshSelectableDevices();
    void refreshFirmwareSelectors();
    void refreshFirmwareFileFilter();

public slots:
    void timeout();
    void onScanDevices();
    void onUpdateScanProgressBar(int value);
    // During a scan's bridge probes: the bar moves from 80 towards 100 as the probes finish.
    void onUpdateProbeProgress(int finished, int total);
    // While a scan waits: lets the window repaint.
    void onScanWaiting();
    void onHideFilterComboBox();
    void onHideDevice();
    void onChangeFilterLabel();
    void onShowAdditionalInfoPage();
    void onWriteAddInfo();
    void onShowWebInterface();
    void onOpenWebInterface();
    void onShowChangelog();
    void onShowAbout();
    void onShowSupportedDev();
    void onFullScreen();
    void onShowConfigureDevicePage();
    void onShowDeviceNetwSet();
    void onEnableSave();
    void onSaveNewConfiguration();
    void onChangeTableNetwSetState();
    void onShowAdvancedNetwConf();
    void onShowPageFwUpgrade();
    void onChooseFirmware();
    void onButtonUpFwPressed();
    void onButtonUpFwPressed2();
    void onDownloadLog();
    void onEnableManualIP();
    void onCheckFirmwarePath();
    void onSelectedtoUpdate();
    void onWriteFwUpLog(const QString &message);
    void onChangeFwProgressBar(int value);
    void onRemoveSelectedDev(int index);
    void onStopUpdateProcedure();
    void onUpdateNextDevice();
    void onShowSettings();
    void onShowNetworksTable();
    void onSaveNetworkList(QList<interfaces_t> list);
    void onCheckForUpdates();
    void onQuit();
    // Writes the devices of the last scan to a CSV or JSON file that the user chooses.
    void onExportDeviceTable();

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // Starts filling the device table with the first `count` records of `deviceList`; the rest of
    // the scan's end follows once the last slice is in.
    void fillDeviceTable(int count);
    void createTableFill();
    void createInventoryView();
    void deviceTableFilled();
    void applyFilterState();
    void refreshTheme();
    // The lock on what may send to devices, with the controls that a scan turns off.
    void createSendLock();
    void makeConnections();
    // The device page's form and the construction steps that work on it.
    void buildDevicePage();
    void completeDevicePage();
    void createFirmwarePage();
    // What the pages ask of the window.
    const QList<Device_t> &devices() const override;
    const Device_t *currentDevice() const final;
    SendLock &sendLock() override;
    void startScan() override;

    // What follows every scan once its table is filled: the scan's time for an export, and the
    // box that says which of the settings sent before the scan took effect.
    void scanFinished();

    std::unique_ptr<MainWindowForm> ui;
    // The device page waits for the first frame (see the constructor).
    bool m_devicePagePending = false;
    bool m_devicePageQueued = false;
    QList<Device_t> deviceList;
    QList<bool> selectedDevices;
    std::unique_ptr<Client> client;
    std::unique_ptr<InterfaceList> networkInterfaces;
    std::unique_ptr<QSettings> settings;
    bool filterHidden = false;
    bool selectionPending = true;
    QTimer *splashTimer = nullptr;

    bool themeRefreshing = false;

    MainWindowSeams m_seams;
    std::unique_ptr<ConfigurePage> m_configurePage;
    std::unique_ptr<SendLock> m_sendLock;
    std::unique_ptr<ScanSequence> m_scans;
    std::unique_ptr<DeviceSelectionColumn> m_selectionColumn;
    std::unique_ptr<DeviceTableFill> m_tableFill;
    std::unique_ptr<DeviceTableSort> m_tableSort;
    std::unique_ptr<InventoryView> m_inventory;

    // When the devices of `deviceList` were found (invalid before the first scan).
    QDateTime m_lastScanTime;
    std::unique_ptr<DeviceTableFiles> m_files;
    std::unique_ptr<NetworkConfigurationFlow> m_configuration;
    std::unique_ptr<SettingsDialogFlow> m_settingsDialog;
    std::unique_ptr<InfoPage> m_infoPage;
    std::unique_ptr<ButtonMarks> m_buttonMarks;
    std::unique_ptr<DeviceRowFilter> m_rowFilter;
    // Last, so that it goes first: it may still have to stop a running worker.
    std::unique_ptr<FirmwarePage> m_firmwarePage;
};
