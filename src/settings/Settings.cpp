#include "settings/Settings.h"

#include "discovery/Client.h"
#include "firmware/serialbridge/BootProgram.h"
#include "ui/ButtonKeys.h"
#include "ui/Theme.h"
#include "ui_Settings.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace {

// The address in a range field, or a null address when the text is not an IPv4 address written
// as four plain decimal numbers. The address parser also takes shortened, octal and hex forms:
// "192.168.1", typed on the way to "192.168.1.20", would mean 192.168.0.1, and "010.0.0.1" 8.0.0.1.
QHostAddress ipv4Address(const QString &text)
{
    QHostAddress address;
    if (!address.setAddress(text) || address.protocol() != QAbstractSocket::IPv4Protocol
        || address.toString() != text.trimmed())
        return QHostAddress();
    return address;
}

} // namespace

Settings::Settings(QWidget *parent) : QDialog(parent), ui(std::make_unique<Ui::Settings>())
{
    ui->setupUi(this);
    tintButtonIcons(this);

    const auto buttons = findChildren<QPushButton *>();
    for (QPushButton *button : buttons)
        button->installEventFilter(this);

    setWarning({});
    setOpenFileName({});

    connect(ui->doubleSpinBoxBroadcastTime, &QDoubleSpinBox::textChanged, this, &Settings::onChangeBroadcastTime);
    connect(ui->doubleSpinBoxTimeout, &QDoubleSpinBox::textChanged, this, &Settings::onChangeTimeout);
    connect(ui->checkBoxEnable, &QCheckBox::stateChanged, this, &Settings::onChangeChangeFlagManualIP);
    connect(ui->checkBoxEnableUnicast, &QCheckBox::stateChanged, this, &Settings::onChangeChangeFlagUnicast);
    connect(ui->applyBtn, &QPushButton::released, this, &Settings::onApply);
    connect(ui->closeBtn, &QPushButton::released, this, &Settings::onClose);
    connect(ui->doubleSpinBoxThreadsNumber, &QDoubleSpinBox::textChanged, this, &Settings::onChangeNumbeOfThreads);
    connect(ui->doubleSpinBoxWaitForBytesWritten, &QDoubleSpinBox::textChanged, this,
            &Settings::onChangeWaitForBytesWritten);
    connect(ui->doubleSpinBoxWaitForReadyRead, &QDoubleSpinBox::textChanged, this, &Settings::onChangeWaitForReadyRead);
    connect(ui->doubleSpinBoxWaitForConnected, &QDoubleSpinBox::textChanged, this, &Settings::onChangeWaitForConnected);
    connect(ui->lineEditStart, &QLineEdit::textChanged, this, &Settings::onIpLineEditTextChanged);
    connect(ui->lineEditStop, &QLineEdit::textChanged, this, &Settings::onIpLineEditTextChanged);
    connect(ui->chooseBootProgramBtn, &QPushButton::released, this, &Settings::onChooseBootProgram);
}

Settings::~Settings() = default;

void Settings::setWarning(Warning warning)
{
    if (!warning) {
        warning = [](QWidget *parent, const QString &title, const QString &text) {
            QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
            box.setTextFormat(Qt::PlainText);
            box.exec();
        };
    }
    m_warning = std::move(warning);
}

void Settings::setOpenFileName(OpenFileName openFileName)
{
    if (!openFileName)
        openFileName = [](QWidget *parent, const QString &title, const QString &folder, const QString &filter) {
            return QFileDialog::getOpenFileName(parent, title, folder, filter);
        };
    m_openFileName = std::move(openFileName);
}

void Settings::setBootProgram(const QString &path)
{
    initialBootProgram = path;
    ui->lineEditBootProgram->setText(path);
}

void Settings::onChooseBootProgram()
{
    const QString current = ui->lineEditBootProgram->text().trimmed();
    const QString folder = current.isEmpty() ? QString() : QFileInfo(current).absolutePath();
    const QString path = m_openFileName(this, tr("DSP Boot Program"), folder, tr("All files (*)"));
    if (!path.isEmpty())
        ui->lineEditBootProgram->setText(path);
}

// Setting a box fires its change notification only when the shown text changes, so a value the
// box shows as it already was leaves the working value at its start.

void Settings::setBroadcastTime(int ms)
{
    initialBroadcastTime = float(ms);
    ui->doubleSpinBoxBroadcastTime->setValue(ms / 1000.0);
}

void Settings::setParallelUpdates(int count)
{
    initialParallelUpdates = count;
    ui->spinBoxParallelUpdates->setValue(count);
}

void Settings::setMaxFailures(int count)
{
    initialMaxFailures = count;
    ui->spinBoxMaxFailures->setValue(count);
}

void Settings::setTimeout(int ms)
{
    initialTimeout = float(ms);
    ui->doubleSpinBoxTimeout->setValue(ms / 1000.0);
}

void Settings::setFlagManualIP(bool flag)
{
    initialFlagManualIP = flag;
    ui->checkBoxEnable->setChecked(flag);
}

void Settings::setFlagUnicast(bool flag)
{
    ui->checkBoxEnableUnicast->setChecked(flag);
    ui->lineEditStart->setEnabled(flag);
    ui->lineEditStop->setEnabled(flag);
}

void Settings::setStartIp(const QHostAddress &address)
{
    ui->lineEditStart->setText(address.toString());
}

void Settings::setEndIp(const QHostAddress &address)
{
    ui->lineEditStop->setText(address.toString());
}

void Settings::setNumberOfThreads(int count)
{
    initialNumberOfThreads = count;
    ui->doubleSpinBoxThreadsNumber->setValue(count);
}

void Settings::setWaitForBytesWritten(int ms)
{
    initialWaitForBytesWritten = ms;
    ui->doubleSpinBoxWaitForBytesWritten->setValue(ms);
}

void Settings::setWaitForReadyRead(int ms)
{
    initialWaitForReadyRead = ms;
    ui->doubleSpinBoxWaitForReadyRead->setValue(ms);
}

void Settings::setWaitForConnected(int ms)
{
    initialWaitForConnected = ms;
    ui->doubleSpinBoxWaitForConnected->setValue(ms);
}

// The float keeps the product of a two-decimal box value and 1000 whole: 4.35 s in a double gives
// 4349.999..., which would truncate to 4349 ms.
void Settings::onChangeBroadcastTime()
{
    broadcastTime = float(ui->doubleSpinBoxBroadcastTime->value() * 1000.0);
}

void Settings::onChangeTimeout()
{
    timeout = float(ui->doubleSpinBoxTimeout->value() * 1000.0);
}

void Settings::onChangeChangeFlagManualIP()
{
    flagManualIP = ui->checkBoxEnable->isChecked();
}

void Settings::onChangeChangeFlagUnicast()
{
    const bool on = ui->checkBoxEnableUnicast->isChecked();
    ui->lineEditStart->setEnabled(on);
    ui->lineEditStop->setEnabled(on);
    // Without unicast the addresses are not sent, so their check no longer holds Apply back.
    if (!on)
        ui->applyBtn->setEnabled(true);
}

void Settings::onChangeNumbeOfThreads()
{
    numberOfThreads = int(ui->doubleSpinBoxThreadsNumber->value());
}

void Settings::onChangeWaitForBytesWritten()
{
    waitForBytesWritten = int(ui->doubleSpinBoxWaitForBytesWritten->value());
}

void Settings::onChangeWaitForReadyRead()
{
    waitForReadyRead = int(ui->doubleSpinBoxWaitForReadyRead->value());
}

void Settings::onChangeWaitForConnected()
{
    waitForConnected = int(ui->doubleSpinBoxWaitForConnected->value());
}

void Settings::onIpLineEditTextChanged(const QString &ip)
{
    if (!qobject_cast<QLineEdit *>(sender()))
        return;
    // Without unicast the addresses are not sent: the window filling in a range that is no
    // address must not hold Apply back.
    if (!ui->checkBoxEnableUnicast->isChecked())
        return;
    ui->applyBtn->setEnabled(!ipv4Address(ip).isNull());
}

QString Settings::unicastRangeProblem() const
{
    const QHostAddress start = ipv4Address(ui->lineEditStart->text());
    const QHostAddress end = ipv4Address(ui->lineEditStop->text());
    // A field that is not IPv4 goes out as a null address, as the field check allows.
    if (start.isNull() || end.isNull())
        return QString();
    if (start.toIPv4Address() > end.toIPv4Address()) {
        return tr("The unicast scan range is reversed: the start address %1 lies above the end address %2. "
                  "Correct the range or untick \"Enable Unicast Scan\".")
            .arg(start.toString(), end.toString());
    }
    const std::uint64_t count = unicastAddressCount(start, end);
    if (count > maxUnicastAddresses) {
        return tr("The unicast scan range %1 to %2 holds %3 addresses, more than the %4 that one scan may query. "
                  "Choose a smaller range.")
            .arg(start.toString(), end.toString())
            .arg(count)
            .arg(maxUnicastAddresses);
    }
    if (count == 0) {
        return tr("The unicast scan range %1 to %2 holds no address to query: the addresses ending in .0 and .255 "
                  "of the start address's network are left out. Choose a wider range.")
            .arg(start.toString(), end.toString());
    }
    return QString();
}

void Settings::onApply()
{
    // A range that the scan would not sweep is not taken: the dialog stays open with everything
    // the user entered, so that the range can be corrected.
    if (ui->checkBoxEnableUnicast->isChecked()) {
        const QString problem = unicastRangeProblem();
        if (!problem.isEmpty()) {
            m_warning(this, tr("Settings"), problem);
            return;
        }
    }

    // A boot program that the serial-bridge update would refuse is not taken either.
    const QString bootProgram = ui->lineEditBootProgram->text().trimmed();
    if (bootProgram != initialBootProgram && !bootProgram.isEmpty()) {
        const BootProgram program = loadBootProgram(bootProgram, standInBootProgramAccepted());
        if (!program.ok()) {
            m_warning(this, tr("Settings"), program.error);
            return;
        }
    }

    if (broadcastTime != initialBroadcastTime)
        emit signalChangeBroadcastTime(int(broadcastTime));
    if (timeout != initialTimeout)
        emit signalChangeTimeout(int(timeout));
    if (flagManualIP != initialFlagManualIP)
        emit signalChangeFlagManualIP(flagManualIP);
    if (numberOfThreads != initialNumberOfThreads)
        emit signalChangeNumbeOfThreads(numberOfThreads);
    if (waitForBytesWritten != initialWaitForBytesWritten)
        emit signalChangeWaitForBytesWritten(waitForBytesWritten);
    if (waitForReadyRead != initialWaitForReadyRead)
        emit signalChangeWaitForReadyRead(waitForReadyRead);
    if (waitForConnected != initialWaitForConnected)
        emit signalChangeWaitForConnected(waitForConnected);
    if (bootProgram != initialBootProgram)
        emit signalChangeBootProgram(bootProgram);
    if (ui->spinBoxParallelUpdates->value() != initialParallelUpdates)
        emit signalChangeParallelUpdates(ui->spinBoxParallelUpdates->value());
    if (ui->spinBoxMaxFailures->value() != initialMaxFailures)
        emit signalChangeMaxFailures(ui->spinBoxMaxFailures->value());

    const bool unicast = ui->checkBoxEnableUnicast->isChecked();
    emit signalChangeFlagUnicast(unicast);
    if (unicast) {
        emit signalChangeStartIp(ipv4Address(ui->lineEditStart->text()));
        emit signalChangeEndIp(ipv4Address(ui->lineEditStop->text()));
    }
    emit signalClose();
}

void Settings::onClose()
{
    emit signalClose();
}

bool Settings::eventFilter(QObject *watched, QEvent *event)
{
    return handleButtonKey(watched, event) || QDialog::eventFilter(watched, event);
}
