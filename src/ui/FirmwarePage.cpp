#include "ui/FirmwarePage.h"

#include "firmware/FirmwareRules.h"
#include "firmware/UpdateRun.h"
#include "model/Catalogue.h"
#include "ui/DeviceRules.h"
#include "ui/DeviceSelectionColumn.h"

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

} // namespace

FirmwarePage::FirmwarePage(QWidget *window, const Widgets &widgets, Host host, QList<Device_t> &deviceList,
                           QList<bool> &selectedDevices, QString &firmwareDir, const int &updateTimeout)
    : m_window(window), m_ui(widgets), m_host(std::move(host)), m_deviceList(deviceList),
      m_selectedDevices(selectedDevices), m_firmwareDir(firmwareDir), m_updateTimeout(updateTimeout),
      m_firmwareFileFilter(QString::fromLatin1(defaultFileFilter))
{
}

FirmwarePage::~FirmwarePage()
{
    if (!m_run)
        return;
    // The window closes during an update: the run reports to nobody from now on. Its worker stops
    // at its next look at the interruption request or when its current wait ends, or is left to
    // end on its own.
    disconnect(m_run, nullptr, m_window, nullptr);
    disconnect(m_run, nullptr, this, nullptr);
    delete m_run;
}

// ---- Current device and rows --------------------------------------------------------------------

int FirmwarePage::deviceIndexOfRow(int row) const
{
    const QTableWidgetItem *item = m_ui.deviceTable->item(row, DeviceColumn::Group);
    if (!item)
        return -1;
    bool ok = false;
    const int index = item->data(Qt::UserRole).toInt(&ok);
    return ok ? index : -1;
}

const Device_t *FirmwarePage::currentDevice() const
{
    const int row = m_ui.deviceTable->currentRow();
    if (row < 0)
        return nullptr;
    const int index = deviceIndexOfRow(row);
    return index >= 0 && index < m_deviceList.size() ? &m_deviceList.at(index) : nullptr;
}

// ---- Page, selectors, filter ---------------------------------------------------------------------

void FirmwarePage::clearProgress()
{
    m_ui.progressBarFirmware->setValue(0);
    m_ui.plainTextEditFirmware->clear();
}

void FirmwarePage::refreshFirmwareSelectors()
{
    m_ui.widgetFirmware2->hide();
    m_ui.selectFirmwareLabel_4->setText(tr("Select Firmware"));
    const Device_t *device = currentDevice();
    if (device && isSerialBridgeDevice(device->code)) {
        m_ui.widgetFirmware2->show();
        m_ui.selectFirmwareLabel_4->setText(tr("Communication Firmware"));
        m_ui.labelSelectFirmware2->setText(tr("Control Firmware"));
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
    m_host.storeFirmwareDir(m_firmwareDir);
    clearProgress();
}

void FirmwarePage::onChooseFirmware(const QObject *sender)
{
    QLineEdit *field = nullptr;
    if (sender == m_ui.chooseFirmwareBtn)
        field = m_ui.lineEditFirmware1;
    else if (sender == m_ui.chooseFirmware2Btn)
        field = m_ui.lineEditFirmware2;
    if (!field)
        return;
    const QString path = m_host.openFileName(nullptr, tr("Open Firmware File"), m_firmwareDir,
                                             tr(m_firmwareFileFilter.toUtf8().constData()));
    if (path.isEmpty())
        return;
    fileChosen(field, path);
}

void FirmwarePage::onCheckFirmwarePath(const QObject *sender)
{
    QLineEdit *field = nullptr;
    if (sender == m_ui.lineEditFirmware1)
        field = m_ui.lineEditFirmware1;
    else if (sender == m_ui.lineEditFirmware2)
        field = m_ui.lineEditFirmware2;
    if (!field)
        return;
    // A file dropped onto the field arrives as its URL; anything typed stays as it is.
    const QUrl url(field->text());
    if (!url.isLocalFile())
        return;
    fileChosen(field, url.toLocalFile().trimmed());
}

// ---- Selection ----------------------------------------------------------------------------------

void FirmwarePage::onEnableManualIP()
{
    if (!m_ui.checkBoxManualIP->isChecked()) {
        m_ui.frameDevIP->hide();
        m_ui.deviceTable->setEnabled(true);
        return;
    }
    m_ui.frameDevIP->show();
    m_ui.deviceTable->setEnabled(false);
    // Every box unchecked at once; the selection is then looked at once, not once per box.
    if (m_ui.selection->clearChecks())
        onSelectedtoUpdate();
}

void FirmwarePage::onSelectedtoUpdate()
{
    // The boxes keep `selectedDevices` up to date themselves: a row far from the view has no box.
    refreshSelectableDevices();
}

void FirmwarePage::refreshSelectableDevices()
{
    QTableWidget *table = m_ui.deviceTable;
    const auto codeOf = [this](int index) {
        return index >= 0 && index < m_deviceList.size() ? m_deviceList.at(index).code : QString();
    };
    std::optional<QString> leading;
    for (int row = 0; row < table->rowCount() && !leading; ++row) {
        const int index = deviceIndexOfRow(row);
        if (index >= 0 && index < m_selectedDevices.size() && m_selectedDevices.at(index))
            leading = codeOf(index);
    }
    // The rule decides each box's state from the leading code, for the boxes there are now and
    // for those made later as their rows come into view.
    m_ui.selection->setSelectable([this, leading, codeOf](int index) {
        const QString code = codeOf(index);
        const bool checked = index >= 0 && index < m_selectedDevices.size() && m_selectedDevices.at(index);
        return canJoinSelection(leading, code, checked);
    });
    m_ui.selection->refreshEnabled();
}

void FirmwarePage::onRemoveSelectedDev(int index)
{
    // Unchecking the device's box is a change of the selection like any other.
    if (m_ui.selection->isChecked(index)) {
        m_ui.selection->setChecked(index, false);
        onSelectedtoUpdate();
    }
    if (index >= 0 && index < m_selectedDevices.size())
        m_selectedDevices[index] = false;
}

// ---- Starting an update -------------------------------------------------------------------------

void FirmwarePage::startFromField(QLineEdit *field)
{
    const QString path = field->text();
    if (path.isEmpty() || path == QLatin1String("/...")) {
        m_host.critical(m_window, tr("Firmware"), tr("ERROR: Please select a valid firmware!"));
        return;
    }
    startFirmwareUpdate(path);
}

void FirmwarePage::onButtonUpFwPressed()
{
    startFromField(m_ui.lineEditFirmware1);
}

void FirmwarePage::onButtonUpFwPressed2()
{
    startFromField(m_ui.lineEditFirmware2);
}

void FirmwarePage::startFirmwareUpdate(const QString &path)
{
    // One worker at a time: the controls are locked while one runs, and the next is started
    // only once the previous one has ended.
    if (m_run)
        return;
    const int count = m_ui.deviceTable->rowCount();
    QString manualIp;
    if (m_ui.checkBoxManualIP->isChecked()) {
        manualIp = m_ui.lineEditSetManualIP->text().trimmed();
        // Without an address the worker would find nothing to update.
        if (QHostAddress(manualIp).isNull()) {
            m_host.critical(m_window, tr("Devices to Update"),
                            tr("ERROR: Enter the IP address of the device to update!"));
            return;
        }
    } else {
        bool any = false;
        for (int i = 0; i < qMin<qsizetype>(count, m_selectedDevices.size()) && !any; ++i)
            any = m_selectedDevices.at(i);
        if (count == 0 || !any) {
            m_host.critical(m_window, tr("Devices to Update"), tr("ERROR: Select the devices to update!"));
            return;
        }
    }

    m_host.setUpdateControlsEnabled(false);
    m_run = new UpdateRun({path, m_deviceList, m_selectedDevices, count, manualIp}, m_window);
    m_run->setTimings(m_timings);
    m_run->setPorts(m_ports);
    if (m_host.setupPassword)
        m_run->setSetupPassword(m_host.setupPassword());
    m_run->setUpdateTimeout(m_updateTimeout);
    m_host.connectRun(m_run);
    m_run->start();
}

// ---- The worker's reports -----------------------------------------------------------------------

void FirmwarePage::processPendingEvents()
{
    if (m_pumping)
        return;
    QScopedValueRollback pumping(m_pumping, true);
    QCoreApplication::processEvents();
}

void FirmwarePage::onWriteFwUpLog(const QString &message)
{
    m_ui.plainTextEditFirmware->appendPlainText(message);
    processPendingEvents();
}

void FirmwarePage::onChangeFwProgressBar(int value)
{
    QProgressBar *bar = m_ui.progressBarFirmware;
    bar->setValue(nextFirmwareProgress(bar->value(), value));
    processPendingEvents();
}

void FirmwarePage::onStopUpdateProcedure(const QObject *sender)
{
    workerReported(sender, false);
}

void FirmwarePage::onUpdateNextDevice(const QObject *sender)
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

void FirmwarePage::actOnResult(bool success)
{
    if (!success) {
        m_host.setUpdateControlsEnabled(true);
        m_host.critical(m_window, tr("Firmware Upgrade"), tr("ERROR: Updating failed!"));
        return;
    }
    const int rows = m_ui.deviceTable->rowCount();
    for (int i = 0; i < qMin<qsizetype>(rows, m_selectedDevices.size()); ++i) {
        if (m_selectedDevices.at(i)) {
            onButtonUpFwPressed();
            // A next device that could not start (its box already said why) leaves the window
            // usable rather than locked.
            if (!m_run)
                m_host.setUpdateControlsEnabled(true);
            return;
        }
    }
    m_host.information(m_window, tr("Firmware Upgrade"), tr("Device succesfuly updated!"));
    m_host.startScan();
    m_ui.checkBoxManualIP->setChecked(false);
    m_host.setUpdateControlsEnabled(true);
}

// ---- Saving the log -----------------------------------------------------------------------------

QString FirmwarePage::proposedLogFile(const QDateTime &when) const
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty()) {
        const QString home = m_host.homeFolder.isEmpty() ? QDir::homePath() : m_host.homeFolder;
        folder = QDir(home).filePath(QStringLiteral("Downloads"));
    }
    const QString name = QStringLiteral("update_log_%1.txt").arg(when.toString(QStringLiteral("yyyy_MM_dd_HH_mm")));
    return QDir(folder).filePath(name);
}

void FirmwarePage::onDownloadLog()
{
    const QString text = m_ui.plainTextEditFirmware->toPlainText();
    if (text.isEmpty())
        return;
    const QString name = m_host.saveFileName(m_window, tr("Save File"), proposedLogFile(QDateTime::currentDateTime()),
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
        m_host.warning(
            m_window, tr("Save File"),
            tr("Unable to save the log to:\n%1\n\n%2").arg(QDir::toNativeSeparators(name), file.errorString()));
}
