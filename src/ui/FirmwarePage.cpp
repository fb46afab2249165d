#include "ui/FirmwarePage.h"

#include "firmware/FirmwareRules.h"
#include "firmware/UpdateRun.h"
#include "model/Catalogue.h"
#include "model/DeviceRules.h"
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
      m_warning(seams.warning), m_homeFolder(seams.homeFolder), m_timings(seams.firmwareTimings),
      m_ports(seams.firmwarePorts), m_firmwareDir(readFwDefaultDir(settings)),
      m_updateTimeout(readUpdateTimeout(settings)), m_firmwareFileFilter(QString::fromLatin1(defaultFileFilter))
{
    m_stopButton->setEnabled(false);
    connect(m_stopButton, &QPushButton::released, this, &FirmwarePage::stopAfterCurrentDevice);
}

FirmwarePage::~FirmwarePage()
{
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
    if (m_run)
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

    m_host.setUpdateControlsEnabled(false);
    m_run = new UpdateRun({path, m_host.devices(), m_selection.flags(), count, manualIp}, m_window);
    m_run->setTimings(m_timings);
    m_run->setPorts(m_ports);
    m_run->setSetupPassword(readSetupPassword(m_settings));
    m_run->setBootProgram(readBootProgramFile(m_settings));
    m_run->setUpdateTimeout(m_updateTimeout);
    connectRun(m_run);
    m_run->start();
    // Until the queue ends, unless a stop is already pending for it.
    m_stopButton->setEnabled(!m_stopRequested);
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
    actOnResult(success);
}

void FirmwarePage::stopAfterCurrentDevice()
{
    if (!m_run || m_stopRequested)
        return;
    m_stopRequested = true;
    m_stopButton->setEnabled(false);
    appendLog(tr("Stop requested: the queue ends once this device is done."));
}

void FirmwarePage::queueEnded()
{
    m_stopRequested = false;
    m_stopButton->setEnabled(false);
}

void FirmwarePage::actOnResult(bool success)
{
    const bool stopRequested = m_stopRequested;
    queueEnded();
    if (!success) {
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
            m_host.setUpdateControlsEnabled(true);
            m_information(m_window, tr("Firmware Upgrade"),
                          tr("Update queue stopped: the devices still selected were not updated."));
            return;
        }
        updateWithFirstFirmware();
        // A next device that could not start (its box already said why) leaves the window
        // usable rather than locked.
        if (!m_run)
            m_host.setUpdateControlsEnabled(true);
        return;
    }
    m_information(m_window, tr("Firmware Upgrade"), tr("Device succesfuly updated!"));
    m_host.startScan();
    m_manualIpBox->setChecked(false);
    m_host.setUpdateControlsEnabled(true);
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
