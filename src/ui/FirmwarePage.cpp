#include "ui/FirmwarePage.h"

#include "firmware/CampaignJournal.h"
#include "firmware/CampaignRunner.h"
#include "firmware/FirmwareRules.h"
#include "firmware/UpdateRun.h"
#include "firmware/serialbridge/BootProgram.h"
#include "model/Catalogue.h"
#include "model/DeviceRules.h"
#include "netconfig/CsvRows.h"
#include "settings/SettingsStore.h"
#include "ui/DeviceSelectionColumn.h"
#include "ui/MainWindowSeams.h"
#include "ui/PageHost.h"
#include "ui/SendLock.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTextStream>
#include <QUrl>

namespace {

const char *const defaultFileFilter = QT_TRANSLATE_NOOP("FirmwarePage", "Firmware files (*.updt);;All files (*.*)");

// The page's widgets by their object names in the window's form.
template<typename T> T *pageChild(const QWidget *page, const char *name)
{
    T *child = page->findChild<T *>(QLatin1String(name));
    Q_ASSERT_X(child, "FirmwarePage", name);
    return child;
}

} // namespace

FirmwarePage::FirmwarePage(QWidget *page, DeviceSelectionColumn &selection, PageHost &host, QSettings &settings,
                           const MainWindowSeams &seams)
    : m_window(page->window()), m_host(host), m_settings(settings), m_selection(selection),
      m_deviceTable(selection.table()), m_manualIpBox(pageChild<QCheckBox>(page, "checkBoxManualIP")),
      m_manualIpFrame(pageChild<QFrame>(page, "frameDevIP")),
      m_manualIpField(pageChild<QLineEdit>(page, "lineEditSetManualIP")),
      m_secondFirmware(pageChild<QWidget>(page, "widgetFirmware2")),
      m_firstLabel(pageChild<QLabel>(page, "selectFirmwareLabel_4")),
      m_secondLabel(pageChild<QLabel>(page, "labelSelectFirmware2")),
      m_firstField(pageChild<QLineEdit>(page, "lineEditFirmware1")),
      m_secondField(pageChild<QLineEdit>(page, "lineEditFirmware2")),
      m_firstChooseButton(pageChild<QPushButton>(page, "chooseFirmwareBtn")),
      m_secondChooseButton(pageChild<QPushButton>(page, "chooseFirmware2Btn")),
      m_progressBar(pageChild<QProgressBar>(page, "progressBarFirmware")),
      m_log(pageChild<QPlainTextEdit>(page, "plainTextEditFirmware")),
      m_stopButton(pageChild<QPushButton>(page, "stopUpdateBtn")), m_openFileName(seams.openFileName),
      m_saveFileName(seams.saveFileName), m_critical(seams.critical), m_information(seams.information),
      m_warning(seams.warning),
      m_question([question = seams.question](QWidget *parent, const QString &title, const QString &text) {
          return int(question(parent, title, text));
      }),
      m_questionOrDiscard(
          [question = seams.questionOrDiscard](QWidget *parent, const QString &title, const QString &text) {
              return int(question(parent, title, text));
          }),
      m_homeFolder(seams.homeFolder), m_timings(seams.firmwareTimings), m_ports(seams.firmwarePorts),
      m_firmwareDir(readFwDefaultDir(settings)), m_updateTimeout(readUpdateTimeout(settings)),
      m_firmwareFileFilter(QString::fromLatin1(defaultFileFilter))
{
    m_journalFolder = seams.campaignFolder;
    m_stopButton->setEnabled(false);
    connect(m_stopButton, &QPushButton::released, this, &FirmwarePage::stopAfterCurrentDevice);
}

FirmwarePage::~FirmwarePage()
{
    if (m_campaign) {
        // The window closes during a campaign: its journal is left as it stands, the devices being
        // updated listed as running, which the next reading takes as interrupted.
        disconnect(m_campaign, nullptr, this, nullptr);
        delete m_campaign;
    }
    if (!m_run)
        return;
    // The window closes during an update: the run reports to nobody from now on. Its worker stops
    // at its next look at the interruption request or when its current wait ends, or is left to
    // end on its own.
    disconnect(m_run, nullptr, this, nullptr);
    delete m_run;
}

// ---- Current device and rows --------------------------------------------------------------------

int FirmwarePage::deviceIndexOfRow(int row) const
{
    const QTableWidgetItem *item = m_deviceTable->item(row, DeviceColumn::Group);
    if (!item)
        return -1;
    bool ok = false;
    const int index = item->data(Qt::UserRole).toInt(&ok);
    return ok ? index : -1;
}

const Device_t *FirmwarePage::currentDevice() const
{
    const int row = m_deviceTable->currentRow();
    if (row < 0)
        return nullptr;
    const int index = deviceIndexOfRow(row);
    return index >= 0 && index < m_host.devices().size() ? &m_host.devices().at(index) : nullptr;
}

// ---- Page, selectors, filter ---------------------------------------------------------------------

void FirmwarePage::clearProgress()
{
    m_progressBar->setValue(0);
    m_log->clear();
}

void FirmwarePage::refreshFirmwareSelectors()
{
    m_secondFirmware->hide();
    m_firstLabel->setText(tr("Select Firmware"));
    const Device_t *device = currentDevice();
    if (device && isSerialBridgeDevice(device->code)) {
        m_secondFirmware->show();
        m_firstLabel->setText(tr("Communication Firmware"));
        m_secondLabel->setText(tr("Control Firmware"));
    }
}

void FirmwarePage::refreshFirmwareFileFilter()
{
    if (const Device_t *device = currentDevice())
        m_firmwareFileFilter = ::firmwareFileFilter(device->code);
}

// ---- Files --------------------------------------------------------------------------------------

void FirmwarePage::fileChosen(QLineEdit *field, const QString &path)
{
    if (field->text() != path)
        field->setText(path);
    m_firmwareDir = QFileInfo(path).absolutePath();
    writeFwDefaultDir(m_settings, m_firmwareDir);
    clearProgress();
}

void FirmwarePage::chooseFirmwareFile(const QObject *button)
{
    QLineEdit *field = nullptr;
    if (button == m_firstChooseButton)
        field = m_firstField;
    else if (button == m_secondChooseButton)
        field = m_secondField;
    if (!field)
        return;
    const QString path = m_openFileName(nullptr, tr("Open Firmware File"), m_firmwareDir,
                                        tr(m_firmwareFileFilter.toUtf8().constData()));
    if (path.isEmpty())
        return;
    fileChosen(field, path);
}

void FirmwarePage::takeDroppedFile(const QObject *changed)
{
    QLineEdit *field = nullptr;
    if (changed == m_firstField)
        field = m_firstField;
    else if (changed == m_secondField)
        field = m_secondField;
    if (!field)
        return;
    // A file dropped onto the field arrives as its URL; anything typed stays as it is.
    const QUrl url(field->text());
    if (!url.isLocalFile())
        return;
    fileChosen(field, url.toLocalFile().trimmed());
}

// ---- Selection ----------------------------------------------------------------------------------

void FirmwarePage::manualAddressToggled()
{
    if (!m_manualIpBox->isChecked()) {
        m_manualIpFrame->hide();
        m_deviceTable->setEnabled(true);
        return;
    }
    m_manualIpFrame->show();
    m_deviceTable->setEnabled(false);
    // Every box unchecked at once; the selection is then looked at once, not once per box.
    if (m_selection.clearChecks())
        selectionChanged();
}

void FirmwarePage::selectionChanged()
{
    // The boxes keep `selectedDevices` up to date themselves: a row far from the view has no box.
    refreshSelectableDevices();
}

void FirmwarePage::refreshSelectableDevices()
{
    QTableWidget *table = m_deviceTable;
    const auto codeOf = [this](int index) {
        return index >= 0 && index < m_host.devices().size() ? m_host.devices().at(index).code : QString();
    };
    std::optional<QString> leading;
    for (int row = 0; row < table->rowCount() && !leading; ++row) {
        const int index = deviceIndexOfRow(row);
        if (m_selection.isChecked(index))
            leading = codeOf(index);
    }
    // The rule decides each box's state from the leading code, for the boxes there are now and
    // for those made later as their rows come into view.
    m_selection.setSelectable([this, leading, codeOf](int index) {
        const QString code = codeOf(index);
        return canJoinSelection(leading, code, m_selection.isChecked(index));
    });
    m_selection.refreshEnabled();
}

void FirmwarePage::removeFromSelection(int index)
{
    // Unchecking the device's box is a change of the selection like any other.
    if (m_selection.isChecked(index)) {
        m_selection.setChecked(index, false);
        selectionChanged();
    }
}

// ---- Starting an update -------------------------------------------------------------------------

void FirmwarePage::startFromField(QLineEdit *field)
{
    const QString path = field->text();
    if (path.isEmpty() || path == QLatin1String("/...")) {
        m_critical(m_window, tr("Firmware"), tr("ERROR: Please select a valid firmware!"));
        return;
    }
    startFirmwareUpdate(path);
}

void FirmwarePage::updateWithFirstFirmware()
{
    startFromField(m_firstField);
}

void FirmwarePage::updateWithSecondFirmware()
{
    startFromField(m_secondField);
}

void FirmwarePage::startFirmwareUpdate(const QString &path)
{
    // One worker at a time: the controls are locked while one runs, and the next is started
    // only once the previous one has ended.
    if (m_run || m_campaign)
        return;
    if (!m_host.sendLock().maySend()) {
        m_critical(m_window, tr("Firmware Upgrade"), m_host.sendLock().refusal());
        return;
    }
    const int count = m_deviceTable->rowCount();
    QString manualIp;
    if (m_manualIpBox->isChecked()) {
        manualIp = m_manualIpField->text().trimmed();
        // Without an address the worker would find nothing to update.
        if (QHostAddress(manualIp).isNull()) {
            m_critical(m_window, tr("Devices to Update"), tr("ERROR: Enter the IP address of the device to update!"));
            return;
        }
    } else {
        bool any = false;
        for (int i = 0; i < count && !any; ++i)
            any = m_selection.isChecked(i);
        if (count == 0 || !any) {
            m_critical(m_window, tr("Devices to Update"), tr("ERROR: Select the devices to update!"));
            return;
        }
    }

    if (manualIp.isEmpty()) {
        QList<Device_t> selected;
        const QList<Device_t> &all = m_host.devices();
        for (int i = 0; i < count && i < all.size(); ++i) {
            if (m_selection.isChecked(i))
                selected.append(all.at(i));
        }
        if (!bootProgramUsable(selected))
            return;
    }

    const CampaignLimits limits {readUpdateParallel(m_settings), readUpdateMaxFailures(m_settings)};
    if (manualIp.isEmpty() && limits != CampaignLimits {1, 1}) {
        startCampaign(path, limits);
        return;
    }

    if (manualIp.isEmpty())
        recordQueueStart(path, count);
    m_host.setUpdateControlsEnabled(false);
    m_run = new UpdateRun({path, m_host.devices(), m_selection.flags(), count, manualIp}, m_window);
    m_run->setTimings(m_timings);
    m_run->setPorts(m_ports);
    m_run->setSetupPassword(readSetupPassword(m_settings));
    m_run->setBootProgram(readBootProgramFile(m_settings));
    m_run->setUpdateTimeout(m_updateTimeout);
    connectRun(m_run);
    m_host.sendLock().setBusy(SendLock::Activity::Firmware, true);
    m_run->start();
    // Until the queue ends, unless a stop is already pending for it.
    m_stopButton->setEnabled(!m_stopRequested);
}

bool FirmwarePage::bootProgramUsable(const QList<Device_t> &devices)
{
    for (const Device_t &device : devices) {
        if (!isSerialBridgeDevice(device.code))
            continue;
        // The worker's own check, made before any device starts rather than at this one's turn.
        const BootProgram program = loadBootProgram(readBootProgramFile(m_settings), standInBootProgramAccepted());
        if (program.ok())
            return true;
        m_critical(m_window, tr("Firmware Upgrade"), program.error + u'\n' + tr("Nothing was sent."));
        return false;
    }
    return true;
}

void FirmwarePage::connectRun(UpdateRun *run)
{
    connect(run, &UpdateRun::signalPrintMessage, this, &FirmwarePage::appendLog);
    connect(run, &UpdateRun::signalProgressBarUpdate, this, &FirmwarePage::showProgress);
    connect(run, &UpdateRun::signalRemoveSelectedDevice, this, &FirmwarePage::removeFromSelection);
    connect(run, &UpdateRun::signalRunEnded, this, [this, run](UpdateRun::Result result) {
        if (result == UpdateRun::Result::Succeeded)
            runSucceeded(run);
        else
            runFailed(run);
    });
}

// ---- The worker's reports -----------------------------------------------------------------------

void FirmwarePage::processPendingEvents()
{
    if (m_pumping)
        return;
    QScopedValueRollback pumping(m_pumping, true);
    QCoreApplication::processEvents();
}

void FirmwarePage::appendLog(const QString &message)
{
    m_log->appendPlainText(message);
    processPendingEvents();
}

void FirmwarePage::showProgress(int value)
{
    QProgressBar *bar = m_progressBar;
    bar->setValue(nextFirmwareProgress(bar->value(), value));
    processPendingEvents();
}

void FirmwarePage::runFailed(const QObject *sender)
{
    workerReported(sender, false);
}

void FirmwarePage::runSucceeded(const QObject *sender)
{
    workerReported(sender, true);
}

firmwareUpgrade *FirmwarePage::currentWorker() const
{
    if (m_campaign) {
        const QList<int> running = m_campaign->runningDevices();
        return running.isEmpty() ? nullptr : m_campaign->runOf(running.constFirst())->worker();
    }
    return m_run ? m_run->worker() : nullptr;
}

void FirmwarePage::workerReported(const QObject *sender, bool success)
{
    if (!m_run) {
        // Called by the window itself, with no update running.
        if (!sender)
            actOnResult(success);
        return;
    }
    // The run reports once its worker's thread has ended, so that the next worker never starts
    // beside the one that is still ending; anything else while it runs is ignored.
    if (sender != m_run)
        return;
    std::exchange(m_run, nullptr)->deleteLater();
    // A next device of the queue takes the lock again as it starts.
    m_host.sendLock().setBusy(SendLock::Activity::Firmware, false);
    actOnResult(success);
}

void FirmwarePage::stopAfterCurrentDevice()
{
    if ((!m_run && !m_campaign) || m_stopRequested)
        return;
    m_stopRequested = true;
    m_stopButton->setEnabled(false);
    if (m_campaign) {
        appendLog(tr("Stop requested: no further device starts; the devices being updated are finished."));
        m_campaign->stopStarting();
        return;
    }
    appendLog(tr("Stop requested: the queue ends once this device is done."));
}

void FirmwarePage::queueEnded()
{
    m_stopRequested = false;
    m_stopButton->setEnabled(false);
}

void FirmwarePage::actOnResult(bool success)
{
    recordQueueDevice(success ? CampaignDeviceState::Updated : CampaignDeviceState::Failed);
    const bool stopRequested = m_stopRequested;
    queueEnded();
    if (!success) {
        endQueueJournal();
        m_host.setUpdateControlsEnabled(true);
        m_critical(m_window, tr("Firmware Upgrade"), tr("ERROR: Updating failed!"));
        return;
    }
    const int rows = m_deviceTable->rowCount();
    for (int i = 0; i < rows; ++i) {
        if (!m_selection.isChecked(i))
            continue;
        if (stopRequested) {
            // The devices not reached keep their boxes: an update button goes on with them.
            endQueueJournal();
            m_host.setUpdateControlsEnabled(true);
            m_information(m_window, tr("Firmware Upgrade"),
                          tr("Update queue stopped: the devices still selected were not updated."));
            return;
        }
        {
            QScopedValueRollback continuing(m_continuingQueue, true);
            updateWithFirstFirmware();
        }
        // A next device that could not start (its box already said why) leaves the window
        // usable rather than locked.
        if (!m_run) {
            endQueueJournal();
            m_host.setUpdateControlsEnabled(true);
        }
        return;
    }
    endQueueJournal();
    m_information(m_window, tr("Firmware Upgrade"), tr("Device succesfuly updated!"));
    m_host.startScan();
    m_manualIpBox->setChecked(false);
    m_host.setUpdateControlsEnabled(true);
}

// ---- The queue's journal -----------------------------------------------------------------------

void FirmwarePage::recordQueueStart(const QString &path, int count)
{
    // A queue begun anew closes the journal of one that ended without a further device.
    if (!m_continuingQueue)
        endQueueJournal();
    const QList<Device_t> &all = m_host.devices();
    if (!m_queueJournal) {
        QList<Device_t> devices;
        m_queueIndexes.clear();
        for (int i = 0; i < count && i < all.size(); ++i) {
            if (m_selection.isChecked(i)) {
                devices.append(all.at(i));
                m_queueIndexes.append(i);
            }
        }
        CampaignJournal::Opened opened = CampaignJournal::create(journalFolder(), {path}, devices, {1, 1});
        if (!opened.journal)
            appendLog(
                tr("WARNING: %1 The update cannot be resumed if the window closes before it ends.").arg(opened.error));
        m_queueJournal = std::move(opened.journal);
    }
    // The worker takes the lowest selected device.
    m_queueCurrent = -1;
    for (int i = 0; i < count && m_queueCurrent < 0; ++i) {
        if (m_selection.isChecked(i))
            m_queueCurrent = int(m_queueIndexes.indexOf(i));
    }
    if (m_queueJournal && m_queueCurrent >= 0 && !m_queueJournal->record(m_queueCurrent, CampaignDeviceState::Running))
        appendLog(tr("WARNING: %1").arg(m_queueJournal->lastError()));
}

void FirmwarePage::recordQueueDevice(CampaignDeviceState state)
{
    if (m_queueJournal && m_queueCurrent >= 0 && !m_queueJournal->record(m_queueCurrent, state))
        appendLog(tr("WARNING: %1").arg(m_queueJournal->lastError()));
    m_queueCurrent = -1;
}

void FirmwarePage::endQueueJournal()
{
    // Ended in the window, whatever its outcome: the boxes show what is left.
    if (m_queueJournal && !m_queueJournal->finish())
        appendLog(tr("WARNING: %1").arg(m_queueJournal->lastError()));
    m_queueJournal.reset();
}

// ---- Campaigns -----------------------------------------------------------------------------------

QString FirmwarePage::journalFolder() const
{
    return m_journalFolder.isEmpty() ? CampaignJournal::defaultFolder() : m_journalFolder;
}

void FirmwarePage::startCampaign(const QString &path, CampaignLimits limits)
{
    QList<Device_t> devices;
    QList<int> indexes;
    const QList<Device_t> &all = m_host.devices();
    for (int i = 0; i < m_deviceTable->rowCount() && i < all.size(); ++i) {
        if (m_selection.isChecked(i)) {
            devices.append(all.at(i));
            indexes.append(i);
        }
    }
    CampaignJournal::Opened opened = CampaignJournal::create(journalFolder(), {path}, devices, limits);
    if (!opened.journal)
        appendLog(
            tr("WARNING: %1 The update cannot be resumed if the window closes before it ends.").arg(opened.error));
    runCampaign(devices, indexes, QList<CampaignDeviceState>(devices.size(), CampaignDeviceState::Pending), limits,
                std::move(opened.journal), path);
}

void FirmwarePage::runCampaign(const QList<Device_t> &devices, const QList<int> &tableIndexes,
                               const QList<CampaignDeviceState> &states, CampaignLimits limits,
                               std::unique_ptr<CampaignJournal> journal, const QString &path)
{
    m_journal = std::move(journal);
    m_campaignTableIndexes = tableIndexes;
    m_campaignLabels.clear();
    QList<UpdateTask> tasks;
    for (const Device_t &device : devices) {
        tasks.append(UpdateTask::forDevice(path, device));
        m_campaignLabels.append((device.mac.isEmpty() ? QStringLiteral("-") : device.mac) + u' ' + device.ip);
    }
    m_campaignDeviceProgress = QList<int>(devices.size(), 0);
    for (int i = 0; i < states.size(); ++i) {
        if (states.at(i) != CampaignDeviceState::Pending)
            m_campaignDeviceProgress[i] = 100;
    }
    m_host.setUpdateControlsEnabled(false);
    clearProgress();
    m_campaign = new CampaignRunner(devices, tasks, states, limits, m_window);
    m_campaign->setJournal(m_journal.get());
    const QString password = readSetupPassword(m_settings);
    const QString bootProgram = readBootProgramFile(m_settings);
    m_campaign->setRunSetup([this, password, bootProgram](UpdateRun &run) {
        run.setTimings(m_timings);
        run.setPorts(m_ports);
        run.setSetupPassword(password);
        run.setBootProgram(bootProgram);
        run.setUpdateTimeout(m_updateTimeout);
    });
    connect(m_campaign, &CampaignRunner::signalDeviceStarted, this, [this](int index) {
        // Its box is unchecked as it starts, as the queue's worker does it.
        if (const int device = m_campaignTableIndexes.value(index, -1); device >= 0)
            removeFromSelection(device);
    });
    connect(m_campaign, &CampaignRunner::signalDeviceMessage, this, [this](int index, const QString &message) {
        // Several devices write at once: every line names its device.
        QStringList lines;
        for (const QString &line : message.split(u'\n'))
            lines.append(u'[' + m_campaignLabels.value(index) + QStringLiteral("] ") + line);
        appendLog(lines.join(u'\n'));
    });
    connect(m_campaign, &CampaignRunner::signalDeviceProgress, this, &FirmwarePage::campaignProgress);
    connect(m_campaign, &CampaignRunner::signalDeviceEnded, this,
            [this](int index, UpdateRun::Result) { campaignProgress(index, 100); });
    connect(m_campaign, &CampaignRunner::signalJournalProblem, this,
            [this](const QString &problem) { appendLog(tr("WARNING: %1").arg(problem)); });
    connect(m_campaign, &CampaignRunner::signalCampaignEnded, this, &FirmwarePage::campaignEnded);
    m_host.sendLock().setBusy(SendLock::Activity::Firmware, true);
    m_campaign->start();
    m_stopButton->setEnabled(!m_stopRequested);
}

void FirmwarePage::campaignProgress(int index, int value)
{
    if (index < 0 || index >= m_campaignDeviceProgress.size())
        return;
    m_campaignDeviceProgress[index] = nextFirmwareProgress(m_campaignDeviceProgress.at(index), value);
    qint64 sum = 0;
    for (const int progress : std::as_const(m_campaignDeviceProgress))
        sum += progress;
    // The bar shows the campaign as a whole: each device's share of it.
    m_progressBar->setValue(int(sum / qMax<qsizetype>(1, m_campaignDeviceProgress.size())));
    processPendingEvents();
}

void FirmwarePage::campaignEnded()
{
    const QList<CampaignDeviceState> states = m_campaign->plan().states();
    m_campaign->deleteLater();
    m_campaign = nullptr;
    m_host.sendLock().setBusy(SendLock::Activity::Firmware, false);
    // Ended here, whatever its outcome: the devices still selected show what is left, and the
    // journal is offered again only after a crash or a closed window.
    if (m_journal && !m_journal->finish())
        appendLog(tr("WARNING: %1").arg(m_journal->lastError()));
    m_journal.reset();
    queueEnded();
    m_host.setUpdateControlsEnabled(true);
    QStringList left;
    bool failed = false;
    for (int i = 0; i < states.size(); ++i) {
        failed = failed || states.at(i) == CampaignDeviceState::Failed;
        if (states.at(i) != CampaignDeviceState::Updated && states.at(i) != CampaignDeviceState::Failed)
            left.append(m_campaignLabels.value(i) + QStringLiteral(": ") + campaignStateText(states.at(i)));
    }
    if (failed) {
        m_critical(m_window, tr("Firmware Upgrade"), tr("ERROR: Updating failed!"));
    } else if (!left.isEmpty()) {
        m_information(m_window, tr("Firmware Upgrade"),
                      tr("Update queue stopped: these devices were not updated:\n%1").arg(left.join(u'\n')));
    } else {
        m_information(m_window, tr("Firmware Upgrade"), tr("Device succesfuly updated!"));
        m_host.startScan();
        m_manualIpBox->setChecked(false);
    }
}

void FirmwarePage::offerResume()
{
    // Not while a scan or its fill runs: nothing is sent then.
    if (m_resumeOffered || m_run || m_campaign || !m_questionOrDiscard || !m_host.sendLock().maySend())
        return;
    m_resumeOffered = true;
    std::optional<CampaignListing> found;
    for (const CampaignListing &listing : unfinishedCampaigns(journalFolder())) {
        if (listing.error.isEmpty() && !listing.inUse && listing.campaign.images.size() == 1) {
            found = listing;
            break;
        }
    }
    if (!found)
        return;
    const Campaign_t &campaign = found->campaign;
    QStringList waiting;
    QStringList interrupted;
    for (const CampaignDevice_t &device : campaign.devices) {
        const QString label = (device.mac.isEmpty() ? QStringLiteral("-") : device.mac) + u' ' + device.ip;
        if (device.state == CampaignDeviceState::Interrupted || device.state == CampaignDeviceState::Running)
            interrupted.append(label + QStringLiteral(": ") + campaignStateText(CampaignDeviceState::Interrupted));
        else if (device.state == CampaignDeviceState::Pending || device.state == CampaignDeviceState::Skipped)
            waiting.append(label);
    }
    if (waiting.isEmpty() && interrupted.isEmpty())
        return;
    const QString image = campaign.images.constFirst().path;
    QString text = tr("A firmware update begun %1 did not end. %n device(s) are not yet updated with %2.", nullptr,
                      int(waiting.size()))
                       .arg(QLocale().toString(campaign.created.toLocalTime(), QLocale::ShortFormat), image);
    if (!interrupted.isEmpty())
        text += u'\n' + tr("Being updated when it stopped:") + u'\n' + interrupted.join(u'\n');
    text += u'\n' + tr("Resume the update?") + u'\n'
        + tr("No asks again at the next start; Discard gives the update up for good.");
    const int answer = m_questionOrDiscard(m_window, tr("Resume Firmware Update"), text);
    if (answer != QMessageBox::Yes && answer != QMessageBox::Discard)
        return;

    CampaignJournal::Opened opened = CampaignJournal::open(found->path);
    if (!opened.journal) {
        m_critical(m_window, tr("Resume Firmware Update"), opened.error);
        return;
    }
    if (answer == QMessageBox::Discard) {
        // Kept on disk as a record of what was done, marked so that neither the window nor the
        // command line offers it again.
        if (!opened.journal->discard())
            m_critical(m_window, tr("Resume Firmware Update"), opened.journal->lastError());
        return;
    }
    if (const QString changed = campaignImageProblem(opened.journal->campaign().images.constFirst());
        !changed.isEmpty()) {
        m_critical(m_window, tr("Resume Firmware Update"), changed + u'\n' + tr("Nothing was sent."));
        return;
    }
    QList<int> confirmed;
    if (!interrupted.isEmpty()
        && m_question(m_window, tr("Resume Firmware Update"),
                      tr("Update the devices that were being updated again too? Check them first:\n%1")
                          .arg(interrupted.join(u'\n')))
            == QMessageBox::Yes) {
        for (int i = 0; i < opened.journal->campaign().devices.size(); ++i) {
            if (opened.journal->campaign().devices.at(i).state == CampaignDeviceState::Interrupted)
                confirmed.append(i);
        }
    }
    const Campaign_t resumed = opened.journal->campaign();
    // A device the last scan found again by its MAC is reached at the address it has now.
    QList<Device_t> devices = devicesOf(resumed);
    const QList<CampaignDeviceState> states = resumeStates(resumed, confirmed);
    QList<Device_t> left;
    for (int i = 0; i < devices.size(); ++i) {
        if (states.at(i) == CampaignDeviceState::Pending)
            left.append(devices.at(i));
    }
    if (!bootProgramUsable(left))
        return;
    QList<int> indexes(devices.size(), -1);
    const QList<Device_t> &scanned = m_host.devices();
    for (int i = 0; i < devices.size(); ++i) {
        const QString mac = normalizedMac(devices.at(i).mac);
        for (int j = 0; j < scanned.size() && !mac.isEmpty(); ++j) {
            if (normalizedMac(scanned.at(j).mac) == mac && scanned.at(j).code == devices.at(i).code) {
                devices[i] = scanned.at(j);
                indexes[i] = j;
                break;
            }
        }
    }
    runCampaign(devices, indexes, states, resumed.limits, std::move(opened.journal), resumed.images.constFirst().path);
}

// ---- Saving the log -----------------------------------------------------------------------------

QString FirmwarePage::proposedLogFile(const QDateTime &when) const
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty()) {
        const QString home = m_homeFolder.isEmpty() ? QDir::homePath() : m_homeFolder;
        folder = QDir(home).filePath(QStringLiteral("Downloads"));
    }
    const QString name = QStringLiteral("update_log_%1.txt").arg(when.toString(QStringLiteral("yyyy_MM_dd_HH_mm")));
    return QDir(folder).filePath(name);
}

void FirmwarePage::saveLog()
{
    const QString text = m_log->toPlainText();
    if (text.isEmpty())
        return;
    const QString name = m_saveFileName(m_window, tr("Save File"), proposedLogFile(QDateTime::currentDateTime()),
                                        tr("Text files (*.txt)"));
    if (name.isEmpty())
        return;
    QFile file(name);
    bool saved = file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text);
    if (saved) {
        QTextStream stream(&file);
        stream << text;
        stream.flush();
        saved = stream.status() == QTextStream::Ok && file.error() == QFileDevice::NoError;
    }
    // The user believes the log saved unless told otherwise.
    if (!saved)
        m_warning(m_window, tr("Save File"),
                  tr("Unable to save the log to:\n%1\n\n%2").arg(QDir::toNativeSeparators(name), file.errorString()));
}
