#include "ui/MainWindow.h"

#include "discovery/Client.h"
#include "model/DeviceRules.h"
#include "settings/NetworkInterfaces.h"
#include "settings/SettingsStore.h"
#include "settings/Updates.h"
#include "ui/ButtonKeys.h"
#include "ui/ConfigurePage.h"
#include "ui/DeviceRowFilter.h"
#include "ui/DeviceSelectionColumn.h"
#include "ui/DeviceTableFiles.h"
#include "ui/DeviceTableFill.h"
#include "ui/DeviceTableSort.h"
#include "ui/Dialog.h"
#include "ui/FirmwarePage.h"
#include "ui/InfoPage.h"
#include "ui/InventoryView.h"
#include "ui/NetworkConfigurationFlow.h"
#include "ui/OlderInstallation.h"
#include "ui/ScanSequence.h"
#include "ui/SendLock.h"
#include "ui/SettingsDialogFlow.h"
#include "ui/StartUpPreload.h"
#include "ui/Theme.h"
#include "ui_DevicePage.h"
#include "ui_MainWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QIcon>
#include <QPushButton>
#include <QStyleHints>
#include <QTimer>

// The UI resources live in a static library: make sure their registration is linked in.
// Q_INIT_RESOURCE declares a function and may not stand inside a namespace.
static void initUiResources()
{
    Q_INIT_RESOURCE(ui);
}

static constexpr char logoPath[] = ":/images/resources/images/logo.png";
static constexpr char windowIconPath[] = ":/images/resources/images/icon.png";

// The window's frame with the logo page, and the device page, which is built into its place in
// the stack.
struct MainWindowForm : Ui::MainWindow, Ui::DevicePage {
};

MainWindow::MainWindow(QWidget *parent, MainWindowSeams seams)
    : QMainWindow(parent), ui(std::make_unique<MainWindowForm>()), m_seams(std::move(seams))
{
    initUiResources();
    fillMissingSeams(m_seams);
    // The fonts and the logo are read on other threads while the steps up to the frame run here.
    StartUpPreload preload(QString::fromLatin1(logoPath));

    initSettings(settings, m_seams.settingsFile);
    // A first start has just filled the defaults in: they are written now, while the fonts are
    // read, rather than on the event loop's turn that comes before the first frame.
    settings->sync();
    filterHidden = false;
    selectionPending = true;

    client = std::make_unique<Client>();
    networkInterfaces = std::make_unique<InterfaceList>(m_seams.systemInterfaces);
    networkInterfaces->refreshInterfaces();

    // Before the form, so that its widgets are polished once, with the sheet, as they are shown.
    qApp->setStyleSheet(readStyleSheet(QString::fromLatin1(appStyleSheetPath)));
    ui->Ui::MainWindow::setupUi(this);
    ui->labelHomeLogo->setPixmap(preload.logo());
    // The first frame shows the logo page alone: the device page and everything that works on it
    // are built once that frame is drawn, and at once when there is no logo time.
    const bool devicePageNow = m_seams.splashMs <= 0;
    if (devicePageNow)
        buildDevicePage();
    else
        m_devicePagePending = true;

#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    connect(QGuiApplication::styleHints(), &QStyleHints::colorSchemeChanged, this, &MainWindow::refreshTheme);
#endif

    offerOlderInstallationRemoval(this, m_seams);

    splashTimer = new QTimer(this);
    connect(splashTimer, &QTimer::timeout, this, &MainWindow::timeout);
    splashTimer->start(m_seams.splashMs);
    ui->stackedWidget->setCurrentIndex(1);
    QCoreApplication::processEvents();

    if (devicePageNow)
        makeConnections();
}

// Defined here, where the types held by the unique_ptr members are complete, as deleting them
// requires. Members are destroyed before the base class deletes the child widgets, so the firmware
// page still finds its widgets when it ends.
MainWindow::~MainWindow() = default;

void MainWindow::buildDevicePage()
{
    // The window icon is decoded here rather than with the frame, which does not draw it.
    setWindowIcon(QIcon(QString::fromLatin1(windowIconPath)));
    ui->Ui::DevicePage::setupUi(ui->devicePage);
    createSendLock();
    m_scans = std::make_unique<ScanSequence>(*client, *networkInterfaces, *m_sendLock, ui->progressBar, m_seams.scan);
    m_selectionColumn
        = std::make_unique<DeviceSelectionColumn>(ui->tableWidgetDeviceFirstTable, deviceList, selectedDevices);
    m_configurePage = std::make_unique<ConfigurePage>(ui->tableDeviceConfig, [this](QCheckBox *box) {
        connect(box, &QCheckBox::stateChanged, this, &MainWindow::onChangeTableNetwSetState);
    });
    createFirmwarePage();
    m_infoPage = std::make_unique<InfoPage>(ui->tableInfo);
    // In the order of the pages.
    m_buttonMarks = std::make_unique<ButtonMarks>(QList<QPushButton *> {ui->updateBtn, ui->infoBtn, ui->configBtn},
                                                  ui->filterBtn);
    m_rowFilter
        = std::make_unique<DeviceRowFilter>(ui->tableWidgetDeviceFirstTable, ui->comboBoxDeviceFilter, deviceList);
    createTableFill();
    createInventoryView();
    m_files = std::make_unique<DeviceTableFiles>(this, m_seams);
    PageHost &host = *this;
    m_configuration = std::make_unique<NetworkConfigurationFlow>(this, host, *m_configurePage, *networkInterfaces,
                                                                 *m_files, m_seams);
    m_configuration->addMenuActions(ui->menuTools);
    m_sendLock->manage(findChild<QAction *>(QStringLiteral("actionUndo_network_change")));

    tintButtonIcons(this);

    const auto buttons = findChildren<QPushButton *>();
    for (QPushButton *button : buttons)
        button->installEventFilter(this);

    m_settingsDialog = std::make_unique<SettingsDialogFlow>(this, *client, *m_firmwarePage, ui->frameManualIp,
                                                            *settings, m_seams.warning, m_seams.openFileName);
    m_settingsDialog->applyStored();

    onHideFilterComboBox();

    ui->progressBar->setValue(0);
    ui->progressBarFirmware->setValue(0);

    m_configurePage->lockCells();
    refreshFirmwareSelectors();
    m_buttonMarks->markPage(int(Page::Info));
    m_configurePage->reset();

    DeviceTableFill::setUpColumns(ui->tableWidgetDeviceFirstTable);
    ui->frameDevIP->hide();
    ui->frameWeb->hide();
    ui->tableInfo->setColumnWidth(0, 150);
    ui->tableInfo->setColumnWidth(1, 280);
}

bool MainWindow::event(QEvent *event)
{
    const bool handled = QMainWindow::event(event);
    // After the paint event the frame is flushed before the event loop turns again.
    if (event->type() == QEvent::Paint && m_devicePagePending && !m_devicePageQueued) {
        m_devicePageQueued = true;
        QTimer::singleShot(0, this, &MainWindow::completeDevicePage);
    }
    return handled;
}

void MainWindow::completeDevicePage()
{
    if (!std::exchange(m_devicePagePending, false))
        return;
    buildDevicePage();
    makeConnections();
}

void MainWindow::makeConnections()
{
    QTableWidget *table = ui->tableWidgetDeviceFirstTable;

    connect(ui->scanBtn, &QPushButton::released, this, &MainWindow::onScanDevices);
    connect(ui->cancelScanBtn, &QPushButton::released, this, [this] { client->cancelScan(); });
    connect(ui->infoBtn, &QPushButton::released, this, &MainWindow::onShowAdditionalInfoPage);
    connect(ui->updateBtn, &QPushButton::released, this, &MainWindow::onShowPageFwUpgrade);
    connect(ui->configBtn, &QPushButton::released, this, &MainWindow::onShowConfigureDevicePage);

    connect(client.get(), &Client::signalUpdateProgressBar, this, &MainWindow::onUpdateScanProgressBar);
    connect(client.get(), &Client::signalProbeProgress, this, &MainWindow::onUpdateProbeProgress);
    connect(client.get(), &Client::signalScanWaiting, this, &MainWindow::onScanWaiting);
    connect(client.get(), &Client::signalScanNotice, this,
            [this](const QString &message) { m_scans->addNotice(message); });

    connect(table, &QTableWidget::itemSelectionChanged, this, &MainWindow::onWriteAddInfo);
    connect(table, &QTableWidget::itemSelectionChanged, this, &MainWindow::onShowDeviceNetwSet);
    connect(table, &QTableWidget::itemSelectionChanged, this, &MainWindow::onEnableSave);

    connect(ui->saveConfBtn, &QPushButton::released, this, &MainWindow::onSaveNewConfiguration);
    connect(ui->chooseFirmwareBtn, &QPushButton::released, this, &MainWindow::onChooseFirmware);
    connect(ui->chooseFirmware2Btn, &QPushButton::released, this, &MainWindow::onChooseFirmware);
    connect(ui->updateFwBtn, &QPushButton::released, this, &MainWindow::onButtonUpFwPressed);
    connect(ui->updateFw2Btn, &QPushButton::released, this, &MainWindow::onButtonUpFwPressed2);
    connect(ui->dowloadLog, &QPushButton::released, this, &MainWindow::onDownloadLog);

    connect(ui->filterBtn, &QPushButton::released, this, &MainWindow::onHideFilterComboBox);
    connect(ui->comboBoxDeviceFilter, &QComboBox::currentTextChanged, this, &MainWindow::onHideDevice);

    connect(table, &QTableWidget::itemSelectionChanged, this, &MainWindow::onChangeFilterLabel);

    connect(ui->actionNew_Scan, &QAction::triggered, this, &MainWindow::onScanDevices);
    connect(ui->actionQuit, &QAction::triggered, this, &MainWindow::onQuit);
    connect(ui->actionToogle_Full_Screen, &QAction::triggered, this, &MainWindow::onFullScreen);
    connect(ui->actionCheck_for_updates, &QAction::triggered, this, &MainWindow::onCheckForUpdates);
    connect(ui->actionChangelog, &QAction::triggered, this, &MainWindow::onShowChangelog);
    connect(ui->actionShow_supported_devices, &QAction::triggered, this, &MainWindow::onShowSupportedDev);
    connect(ui->actionAbout, &QAction::triggered, this, &MainWindow::onShowAbout);
    connect(ui->actionSelect_network_interfaces, &QAction::triggered, this, &MainWindow::onShowNetworksTable);
    connect(ui->actionApply_Filter, &QAction::triggered, this, &MainWindow::onHideFilterComboBox);
    connect(ui->actionSettings, &QAction::triggered, this, &MainWindow::onShowSettings);
    connect(ui->actionAdvanced_network_config, &QAction::triggered, this, &MainWindow::onShowAdvancedNetwConf);
    connect(ui->actionExport_Device_Table, &QAction::triggered, this, &MainWindow::onExportDeviceTable);

    connect(ui->checkBoxManualIP, &QCheckBox::stateChanged, this, &MainWindow::onEnableManualIP);
    connect(ui->lineEditFirmware1, &QLineEdit::textChanged, this, &MainWindow::onCheckFirmwarePath);
    connect(ui->lineEditFirmware2, &QLineEdit::textChanged, this, &MainWindow::onCheckFirmwarePath);

    connect(ui->webBtn, &QPushButton::released, this, &MainWindow::onOpenWebInterface);

    connect(table, &QTableWidget::itemSelectionChanged, this, &MainWindow::onShowWebInterface);

    connect(m_selectionColumn.get(), &DeviceSelectionColumn::boxToggled, this, &MainWindow::onSelectedtoUpdate);
    // A sort moves every row; with rows hidden by the filter the row header would work out all
    // positions again for each of them (see DeviceRowFilter). Its updates are off from the
    // model's announcement to the end of the new order, and the boxes follow the rows in view.
    QAbstractItemModel *model = table->model();
    connect(model, &QAbstractItemModel::layoutAboutToBeChanged, this,
            [table] { table->verticalHeader()->setUpdatesEnabled(false); });
    connect(model, &QAbstractItemModel::layoutChanged, this, [this, table] {
        table->verticalHeader()->setUpdatesEnabled(true);
        table->viewport()->update();
        m_selectionColumn->refreshBoxes();
    });
}

void MainWindow::createTableFill()
{
    m_tableFill = std::make_unique<DeviceTableFill>(ui->tableWidgetDeviceFirstTable);
    m_tableFill->setSliceLimits(m_seams.fillSliceRows, m_seams.fillSliceMs);
    connect(m_tableFill.get(), &DeviceTableFill::rowsAdded, this, [this](int firstRow) {
        if (!filterHidden)
            m_rowFilter->showFamilyRows(firstRow);
        m_selectionColumn->refreshBoxes();
    });
    connect(m_tableFill.get(), &DeviceTableFill::finished, this, [this] {
        // Sorting is on again: header clicks come to the window's sort, not the view's.
        m_tableSort->takeOver();
        applyFilterState();
        m_selectionColumn->refreshBoxes();
        deviceTableFilled();
    });
    m_tableSort = std::make_unique<DeviceTableSort>(ui->tableWidgetDeviceFirstTable);
    connect(m_tableSort.get(), &DeviceTableSort::rowsMoved, m_selectionColumn.get(),
            &DeviceSelectionColumn::refreshBoxes);
}

void MainWindow::createInventoryView()
{
    InventoryView::Host host;
    host.openFileName = m_seams.importFileName;
    host.warning = m_seams.warning;
    host.storedPath = [this] { return readInventoryFile(*settings); };
    host.storePath = [this](const QString &path) { writeInventoryFile(*settings, path); };
    host.tableComplete = [this] { return !m_sendLock->isBusy(SendLock::Activity::Scan); };
    host.refilter = [this] { applyFilterState(); };
    m_inventory = std::make_unique<InventoryView>(this, ui->tableWidgetDeviceFirstTable, deviceList, ui->menuFile,
                                                  ui->actionQuit, std::move(host));
}

void MainWindow::timeout()
{
    splashTimer->stop();
    completeDevicePage();
    ui->stackedWidget->setCurrentIndex(0);
    QCoreApplication::processEvents();
}

void MainWindow::onQuit()
{
    QCoreApplication::quit();
}

void MainWindow::setUpdateControlsEnabled(bool enabled)
{
    // While a scan runs or its table is filled (a configuration applied from a dialog that was
    // open), the scan controls stay off until the scan ends, and the controls the lock manages
    // take their new state when the scan gives them back.
    const auto set = [this](QObject *control, bool on) { m_sendLock->setWanted(control, on); };
    if (!ui->checkBoxManualIP->isChecked())
        ui->tableWidgetDeviceFirstTable->setEnabled(enabled);
    if (!m_sendLock->isBusy(SendLock::Activity::Scan)) {
        ui->scanBtn->setEnabled(enabled);
        ui->actionNew_Scan->setEnabled(enabled);
    }
    ui->infoBtn->setEnabled(enabled);
    ui->configBtn->setEnabled(enabled);
    ui->updateBtn->setEnabled(enabled);
    set(ui->updateFwBtn, enabled);
    set(ui->updateFw2Btn, enabled);
    set(ui->chooseFirmwareBtn, enabled);
    set(ui->chooseFirmware2Btn, enabled);
    ui->lineEditFirmware1->setEnabled(enabled);
    ui->lineEditFirmware2->setEnabled(enabled);
    ui->tableDeviceConfig->setEnabled(enabled);
    set(ui->saveConfBtn, enabled);
    ui->checkBoxManualIP->setEnabled(enabled);
    ui->lineEditSetManualIP->setEnabled(enabled);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // A key that handleButtonKey has dealt with stops here and the button does not see it; other
    // events go on to the base class and then to the button.
    return handleButtonKey(watched, event) || QMainWindow::eventFilter(watched, event);
}

// The pages on the right: the button of the page shown is off and marked, the others on. The
// firmware page alone shows the selection column and keeps the filter; it starts with an empty log.
void MainWindow::showPage(Page page)
{
    ui->checkBoxManualIP->setChecked(false);
    ui->infoBtn->setEnabled(page != Page::Info);
    ui->updateBtn->setEnabled(page != Page::Firmware);
    ui->configBtn->setEnabled(page != Page::Configure);
    m_buttonMarks->markPage(int(page));
    if (page == Page::Firmware) {
        m_firmwarePage->clearProgress();
    } else {
        filterHidden = false;
        onHideFilterComboBox();
    }
    ui->stackedWidgetPageRight->setCurrentIndex(static_cast<int>(page));
    ui->tableWidgetDeviceFirstTable->setColumnHidden(DeviceColumn::Selection, page != Page::Firmware);
    if (page == Page::Firmware)
        m_firmwarePage->offerResume();
}

// Device table ---------------------------------------------------------------------------------

void MainWindow::onScanDevices()
{
    if (!m_scans->begin())
        return;
    ui->scanBtn->setEnabled(false);
    ui->actionNew_Scan->setEnabled(false);

    deviceList.clear();
    selectedDevices.clear();
    ui->tableInfo->setRowCount(0);
    m_configurePage->reset();
    m_selectionColumn->reset();
    ui->tableWidgetDeviceFirstTable->setRowCount(0);
    ui->frameWeb->hide();
    QCoreApplication::processEvents();

    // The scan turns the event loop while it waits: Cancel ends the wait, and the devices found
    // so far are listed.
    ui->cancelScanBtn->setEnabled(true);
    ui->cancelScanBtn->show();
    deviceList = m_scans->run();
    ui->cancelScanBtn->hide();

    // The flags are there before the rows, so that the boxes of the rows already in can be used
    // while the rest comes in; no box is checked yet, so the rule is the one without a selection.
    selectedDevices = QList<bool>(deviceList.size(), false);
    refreshSelectableDevices();
    fillDeviceTable(static_cast<int>(deviceList.size()));
}

// The end of a scan, once its last row is in the table. Its notices come after the controls are
// back: the user sees the result first, and the box cannot run an event loop inside the scan.
void MainWindow::deviceTableFilled()
{
    ui->scanBtn->setEnabled(true);
    ui->actionNew_Scan->setEnabled(true);
    const ScanSequence::End end = m_scans->end();
    m_inventory->scanFilled();
    if (!end.notices.isEmpty())
        m_seams.warning(this, tr("Scan"), end.notices);
    scanFinished();
    if (end.again)
        QTimer::singleShot(0, this, &MainWindow::onScanDevices);
}

// The window processes events while the engine waits, so the controls that would start a second
// scan, send to a device, open a modal dialog inside this one (which would stop the engine reading
// its sockets) or act on the device list while it is empty stay off until the table is filled,
// whatever a selection signal asks meanwhile. Each gets back the state last asked for; the scan
// controls themselves are enabled by the end of the scan.
void MainWindow::createSendLock()
{
    m_sendLock = std::make_unique<SendLock>();
    const QList<QObject *> controls = {
        ui->saveConfBtn,
        ui->updateFwBtn,
        ui->updateFw2Btn,
        ui->chooseFirmwareBtn,
        ui->chooseFirmware2Btn,
        ui->dowloadLog,
        ui->actionSettings,
        ui->actionSelect_network_interfaces,
        ui->actionAdvanced_network_config,
        ui->actionCheck_for_updates,
        ui->actionExport_Device_Table,
    };
    for (QObject *control : controls)
        m_sendLock->manage(control);
}

void MainWindow::onUpdateScanProgressBar(int value)
{
    m_scans->waitProgress(value);
    QCoreApplication::processEvents();
}

void MainWindow::onUpdateProbeProgress(int finished, int total)
{
    m_scans->probeProgress(finished, total);
    QCoreApplication::processEvents();
}

void MainWindow::onScanWaiting()
{
    QCoreApplication::processEvents();
}

void MainWindow::fillDeviceTable(int count)
{
    m_tableFill->start(deviceList, count);
}

void MainWindow::onHideFilterComboBox()
{
    if (filterHidden) {
        ui->comboBoxDeviceFilter->setMaximumWidth(QWIDGETSIZE_MAX);
        filterHidden = false;
        ui->actionApply_Filter->setText(tr("Remove Filter"));
        m_buttonMarks->markFilter(true);
    } else {
        ui->comboBoxDeviceFilter->setMaximumWidth(0);
        filterHidden = true;
        ui->actionApply_Filter->setText(tr("Apply Filter"));
        m_buttonMarks->markFilter(false);
    }
    applyFilterState();
}

void MainWindow::applyFilterState()
{
    if (!filterHidden) {
        onChangeFilterLabel();
        onHideDevice();
        if (m_inventory)
            m_inventory->applyFilter();
        return;
    }
    m_rowFilter->showAllRows();
    m_selectionColumn->refreshBoxes();
    if (m_inventory)
        m_inventory->applyFilter();
}

void MainWindow::onHideDevice()
{
    if (filterHidden)
        return;
    m_rowFilter->showFamilyRows(0);
    m_selectionColumn->refreshBoxes();
}

void MainWindow::onChangeFilterLabel()
{
    refreshFirmwareSelectors();
    // The filter follows the selected device. setCurrentIndex signals only a real change, so
    // moving to another device of the same family does not go over all rows again.
    if (!selectionPending && ui->tableWidgetDeviceFirstTable->currentRow() >= 0) {
        if (const Device_t *device = currentDevice())
            ui->comboBoxDeviceFilter->setCurrentIndex(filterFamilyIndex(device->code));
    }
    refreshFirmwareFileFilter();
}

const QList<Device_t> &MainWindow::devices() const
{
    return deviceList;
}

SendLock &MainWindow::sendLock()
{
    return *m_sendLock;
}

void MainWindow::startScan()
{
    onScanDevices();
}

// Gives the record behind the table's current item, or null. The range test matters while a scan
// has emptied deviceList and items of the old table are still there. The pointer leads into the
// list and is good only until the list changes, so a caller that processes events has to copy the
// record first.
const Device_t *MainWindow::currentDevice() const
{
    const QTableWidgetItem *item = ui->tableWidgetDeviceFirstTable->currentItem();
    if (!item)
        return nullptr;
    bool ok = false;
    const int index = item->data(Qt::UserRole).toInt(&ok);
    if (!ok || index < 0 || index >= deviceList.size())
        return nullptr;
    return &deviceList.at(index);
}

// Information page -----------------------------------------------------------------------------

void MainWindow::onShowAdditionalInfoPage()
{
    showPage(Page::Info);
}

void MainWindow::onWriteAddInfo()
{
    m_infoPage->show(deviceList, currentDevice());
    ui->progressBar->setValue(0);
}

// Text windows and web page --------------------------------------------------------------------

void MainWindow::onShowChangelog()
{
    Dialog::showResource(this, QStringLiteral(":/otherFiles/changelog_public.md"), tr("Changelog"));
}

void MainWindow::onShowAbout()
{
    Dialog::showResource(this, QStringLiteral(":/files/resources/about"), tr("About"));
}

void MainWindow::onShowSupportedDev()
{
    Dialog::showResource(this, QStringLiteral(":/files/resources/supported_devices"), tr("Supported Devices"));
}

// Shown only when pressing it would open something: the device has a web page and its address
// text gives a web address.
void MainWindow::onShowWebInterface()
{
    const Device_t *device = currentDevice();
    ui->frameWeb->setVisible(device && deviceWebPage(*device));
}

void MainWindow::onOpenWebInterface()
{
    const Device_t *device = currentDevice();
    if (!device)
        return;
    if (const std::optional<QUrl> url = deviceWebPage(*device))
        m_seams.openUrl(*url);
}

// Theme ----------------------------------------------------------------------------------------

void MainWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        refreshTheme();
}

void MainWindow::refreshTheme()
{
    if (themeRefreshing)
        return;
    themeRefreshing = true;
    qApp->setStyleSheet(readStyleSheet(QString::fromLatin1(appStyleSheetPath)));
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows)
        tintButtonIcons(window);
    if (m_buttonMarks)
        m_buttonMarks->reapply();
    themeRefreshing = false;
}

void MainWindow::onFullScreen()
{
    // Asks the window for its state instead of keeping a flag, because the window system can also
    // change it without this slot.
    if (isFullScreen()) {
        showNormal();
        ui->actionToogle_Full_Screen->setText(tr("Toogle Full Screen"));
    } else {
        showFullScreen();
        ui->actionToogle_Full_Screen->setText(tr("Show Normal"));
    }
}

// Configure page -------------------------------------------------------------------------------

void MainWindow::onEnableSave()
{
    // Through the lock: the selection also changes when a scan empties the table.
    m_sendLock->setWanted(ui->saveConfBtn, true);
    selectionPending = false;
}

void MainWindow::onSaveNetworkList(QList<interfaces_t> list)
{
    networkInterfaces->interfaceList = std::move(list);
}

void MainWindow::onShowConfigureDevicePage()
{
    showPage(Page::Configure);
}

void MainWindow::onShowDeviceNetwSet()
{
    const Device_t *device = currentDevice();
    if (!device)
        return;
    // A copy: the reset below processes events.
    const Device_t shown = *device;
    m_configurePage->reset();
    m_configurePage->showDevice(shown);
}

void MainWindow::onChangeTableNetwSetState()
{
    // Only the DHCP box of the page as it is now counts. The test for null is needed because a
    // direct call has no sender, and a null sender would equal a box that does not exist.
    if (!m_configurePage->dhcpBox() || sender() != m_configurePage->dhcpBox())
        return;
    if (const Device_t *device = currentDevice())
        m_configurePage->refill(*device);
}

void MainWindow::onSaveNewConfiguration()
{
    m_configuration->saveConfigurePage();
}

// Export and confirmation ---------------------------------------------------------------------------

void MainWindow::scanFinished()
{
    m_lastScanTime = QDateTime::currentDateTimeUtc();
    m_configuration->scanFinished(deviceList);
}

void MainWindow::onExportDeviceTable()
{
    m_files->exportDevices(deviceList, m_lastScanTime);
}

// Multi-device dialog ---------------------------------------------------------------------------

void MainWindow::onShowAdvancedNetwConf()
{
    m_configuration->openMultiDeviceDialog();
}

bool MainWindow::applyNetworkRows(const QList<QStringList> &rows,
                                  const std::function<void(int handled, int total)> &progress)
{
    return m_configuration->applyRows(rows, progress);
}

// Firmware page: the page's own class does the work ------------------------------------------------

void MainWindow::createFirmwarePage()
{
    PageHost &host = *this;
    m_firmwarePage = std::make_unique<FirmwarePage>(ui->pageUpdate, *m_selectionColumn, host, *settings, m_seams);
}

void MainWindow::onShowPageFwUpgrade()
{
    showPage(Page::Firmware);
}

void MainWindow::onChooseFirmware()
{
    m_firmwarePage->chooseFirmwareFile(sender());
}

void MainWindow::onCheckFirmwarePath()
{
    m_firmwarePage->takeDroppedFile(sender());
}

void MainWindow::onButtonUpFwPressed()
{
    m_firmwarePage->updateWithFirstFirmware();
}

void MainWindow::onButtonUpFwPressed2()
{
    m_firmwarePage->updateWithSecondFirmware();
}

void MainWindow::onEnableManualIP()
{
    m_firmwarePage->manualAddressToggled();
}

void MainWindow::onSelectedtoUpdate()
{
    m_firmwarePage->selectionChanged();
}

void MainWindow::onWriteFwUpLog(const QString &message)
{
    m_firmwarePage->appendLog(message);
}

void MainWindow::onChangeFwProgressBar(int value)
{
    m_firmwarePage->showProgress(value);
}

void MainWindow::onRemoveSelectedDev(int index)
{
    m_firmwarePage->removeFromSelection(index);
}

void MainWindow::onStopUpdateProcedure()
{
    m_firmwarePage->runFailed(sender());
}

void MainWindow::onUpdateNextDevice()
{
    m_firmwarePage->runSucceeded(sender());
}

void MainWindow::onDownloadLog()
{
    m_firmwarePage->saveLog();
}

void MainWindow::startFirmwareUpdate(const QString &path)
{
    m_firmwarePage->startFirmwareUpdate(path);
}

void MainWindow::refreshSelectableDevices()
{
    m_firmwarePage->refreshSelectableDevices();
}

void MainWindow::refreshFirmwareSelectors()
{
    m_firmwarePage->refreshFirmwareSelectors();
}

void MainWindow::refreshFirmwareFileFilter()
{
    m_firmwarePage->refreshFirmwareFileFilter();
}

void MainWindow::onShowSettings()
{
    m_settingsDialog->openDialog();
}

void MainWindow::onShowNetworksTable()
{
    auto *dialog = new NetworkInterfaces(this);
    // Connected ahead of the deletion, so the window takes over the chosen list first. deleteLater
    // waits for the event loop in any case, so the dialog still exists while its signal is being
    // handled.
    connect(dialog, &NetworkInterfaces::signalUpdateNetworkList, this, &MainWindow::onSaveNetworkList);
    connect(dialog, &NetworkInterfaces::signalUpdateNetworkList, dialog, &QObject::deleteLater);
    connect(dialog, &NetworkInterfaces::signalClose, dialog, &QObject::deleteLater);

    // Read again just before the table is filled, so that an adapter plugged in since the last
    // scan can be chosen.
    networkInterfaces->refreshInterfaces();
    dialog->fillInterfaceTable(networkInterfaces->interfaceList);
    dialog->show();
}

void MainWindow::onCheckForUpdates()
{
    // The values go on as they are: the constructor gives the message and quit seams no default,
    // so an unset one reaches Updates unset. The object is not remembered here, and each press
    // makes a new one.
    UpdatesSeams seams;
    seams.applicationFolder = m_seams.applicationFolder;
    seams.checkTimeoutMs = m_seams.updateCheckTimeoutMs;
    seams.showMessage = m_seams.updatesMessage;
    seams.quit = m_seams.quitForUpdate;
    auto *updates = new Updates(this, std::move(seams));
    updates->startCheck();
}
