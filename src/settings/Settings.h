#pragma once

// The settings dialog: scan, firmware-update and TCP options. It works on the values the window
// hands it when it opens; Apply emits one signal per changed value (the unicast switch always,
// and the two range addresses whenever unicast is on) and then `signalClose`, Cancel only
// `signalClose`. The time-out boxes show seconds; the signals carry milliseconds. Non-modal;
// several can be open at once, each with the values of its own opening.

#include <QDialog>
#include <QHostAddress>
#include <QString>

#include <functional>
#include <memory>

namespace Ui {
class Settings;
}

class Settings : public QDialog
{
    Q_OBJECT

public:
    // A warning box with an OK button (QMessageBox::warning by default).
    using Warning = std::function<void(QWidget *parent, const QString &title, const QString &text)>;
    // An open-file dialog: parent, title, start folder, filter; the file chosen or ""
    // (QFileDialog::getOpenFileName by default).
    using OpenFileName
        = std::function<QString(QWidget *parent, const QString &title, const QString &folder, const QString &filter)>;

    explicit Settings(QWidget *parent = nullptr);
    ~Settings() override;

    void setBroadcastTime(int ms);
    void setTimeout(int ms);
    void setFlagManualIP(bool flag);
    void setFlagUnicast(bool flag);
    void setStartIp(const QHostAddress &address);
    void setEndIp(const QHostAddress &address);
    void setNumberOfThreads(int count);
    void setWaitForBytesWritten(int ms);
    void setWaitForReadyRead(int ms);
    void setWaitForConnected(int ms);
    // The DSP boot program file ("" when none is chosen).
    void setBootProgram(const QString &path);
    // Firmware campaigns: devices updated at once, and the failures after which no further device
    // starts (0: none stop it).
    void setParallelUpdates(int count);
    void setMaxFailures(int count);

    // How Apply tells the user that the unicast range cannot be swept.
    void setWarning(Warning warning);
    // How the boot program's file is chosen.
    void setOpenFileName(OpenFileName openFileName);

signals:
    void signalChangeBroadcastTime(int time);
    void signalChangeTimeout(int time);
    void signalChangeParallelUpdates(int count);
    void signalChangeMaxFailures(int count);
    void signalChangeFlagManualIP(bool flag);
    void signalChangeFlagUnicast(bool flag);
    void signalChangeStartIp(QHostAddress ip);
    void signalChangeEndIp(QHostAddress ip);
    void signalChangeNumbeOfThreads(int number);
    void signalChangeWaitForBytesWritten(int time);
    void signalChangeWaitForReadyRead(int time);
    void signalChangeWaitForConnected(int time);
    // The boot program's file changed; "" when it was cleared.
    void signalChangeBootProgram(const QString &path);
    void signalClose();

public slots:
    void onChangeBroadcastTime();
    void onChangeTimeout();
    void onChangeChangeFlagManualIP();
    void onChangeChangeFlagUnicast();
    void onApply();
    void onClose();
    void onChangeNumbeOfThreads();
    void onChangeWaitForBytesWritten();
    void onChangeWaitForReadyRead();
    void onChangeWaitForConnected();
    void onIpLineEditTextChanged(const QString &ip);
    void onChooseBootProgram();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Why the range in the address fields would not be swept, or empty when it would.
    QString unicastRangeProblem() const;

    std::unique_ptr<Ui::Settings> ui;
    float initialBroadcastTime = 200;
    float initialTimeout = 20000;
    int initialParallelUpdates = 1;
    int initialMaxFailures = 1;
    bool initialFlagManualIP = false;
    float broadcastTime = 200;
    float timeout = 20000;
    bool flagManualIP = false;
    int initialNumberOfThreads = 10;
    int initialWaitForBytesWritten = 1000;
    int initialWaitForReadyRead = 1000;
    int initialWaitForConnected = 1000;
    int numberOfThreads = 10;
    int waitForBytesWritten = 1000;
    int waitForReadyRead = 1000;
    int waitForConnected = 1000;

    QString initialBootProgram;

    Warning m_warning;
    OpenFileName m_openFileName;
};
