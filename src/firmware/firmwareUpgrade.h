#pragma once

// The firmware update worker: a thread that updates one device. It gets a snapshot of the
// window's device list, the selection flags, the firmware file and an optional manual address,
// takes the first selected device, tells the window to clear that device's flag, picks the
// procedure from the device's code and catalogue family and runs it: the power-supply upload
// (status word, optional DC-link check, raw image on the update port, install report, reboot),
// the beamline flash update (sector erase and line-by-line S-record write) or the serial-bridge
// path. Log lines, progress and the end reach the window by queued signals; every run ends with
// exactly one of `signalErrorDetected` and `signalProcedureCompleted`, emitted last. The window's
// watchdog requests interruption, which the upload and install loops honour. Every wait on the
// device is bounded by the timings (see FirmwareTimings); devices are reached only at literal IP
// addresses, never through a name lookup.

#include "firmware/FirmwareTimings.h"
#include "model/Device.h"
#include "net/ReplyReader.h"

#include <QFile>
#include <QList>
#include <QString>
#include <QThread>

#include <atomic>
#include <optional>

class QTcpSocket;
class SendFirmware;
class dspProgMode;
class xPortConfiguration;

class firmwareUpgrade : public QThread
{
    Q_OBJECT

public:
    firmwareUpgrade(QObject *parent, const QString &firmwarePath, int deviceCount, const QList<bool> &selectedDevices,
                    const QList<Device_t> &devices, const QString &manualIp);
    ~firmwareUpgrade() override;

    // Before start(): the pauses and waits, and the device's ports.
    void setTimings(const FirmwareTimings &timings) { m_timings = timings; }
    void setPorts(const FirmwarePorts &ports) { m_ports = ports; }
    // The serial bridge's setup password (from the settings store); never logged.
    void setSetupPassword(const QString &password) { m_setupPassword = password; }
    const FirmwareTimings &timings() const { return m_timings; }
    // True once the thread body has made its last report. Unlike isFinished(), a true answer
    // also orders the thread's last touches of this object before what the caller does next in
    // a way the thread sanitizer sees.
    bool hasEnded() const { return m_ended.load(std::memory_order_acquire); }

signals:
    void signalPrintMessage(const QString &message);
    void signalProgressBarUpdate(int value);
    void signalErrorDetected();
    void signalProcedureCompleted();
    void signalRemoveSelectedDevice(int index);

public slots:
    void onIncreaseProgressBar();
    void onErrorDetected(const QString &errorMessage);
    void onPrintMessage(const QString &message);
    void onLantronixTimeout();
    void onLantronixTimeoutReset();

protected:
    void run() override;

private:
    void probeVersion();
    void dispatchByFamily();
    // Sends `command` and returns the reply up to its CR, or what came before the exchange's
    // bound; empty on a connection that is not open. Each command is a fresh exchange: bytes that
    // were waiting before it, or follow its CR, belong to no reply and are dropped.
    QString sendCommand(QTcpSocket &socket, const QString &command);
    void updatePowerSupply(bool checkDcLink);
    void updateBeamline();
    // The serial-bridge path (codes "4100" and "4200"): programs the DSP that the firmware file's
    // name chooses, through the bridge at `deviceIp`.
    void updateSerialBridge();
    // Pins to the DSP's programming mode, boot loader, flash, 921600 baud, the wait for the
    // bridge, then the reset stage.
    void programDsp(const QString &address, const QString &path, int dsp);
    // The stage objects, set up with this worker's timings and ports and wired to its slots.
    void prepareStage(xPortConfiguration &stage);
    void prepareStage(dspProgMode &stage);
    void prepareStage(SendFirmware &stage);
    // `deviceIp` as a literal address for the stages (they would look a name up); empty after
    // logging the error when it is none.
    QString bridgeAddress();

    // Connects `socket` to `deviceIp` on `port` within the connection wait. `deviceIp` must be a
    // literal address; `error` gets the reason of a failure.
    bool connectToDevice(QTcpSocket &socket, quint16 port, int waitMs, QString *error = nullptr);
    // The device's answer to a command just sent: up to `maxWaits` waits of `waitMs` (and no more
    // than `totalMs` in all) for it to begin, then its rest up to the CR, or until the line has
    // been quiet for the tail pause when the device does not end its answers.
    ReplyLine readAnswer(QTcpSocket &socket, ReplyReader &reader, int waitMs, int maxWaits, int totalMs);
    // Says once per run that the device ends its answers without a CR.
    void warnIfWithoutCr(bool withoutCr);

    void print(const QString &message) { emit signalPrintMessage(message); }
    void progress(int value) { emit signalProgressBarUpdate(value); }
    // The two ends of a procedure: each emits its terminal signal unless one has gone out in
    // this run already.
    void fail();
    void succeed();

    QString firmwarePath;
    int deviceCount = 0;
    QList<bool> selectedDevices;
    QList<Device_t> devices;
    QString manualIp;
    QFile firmwareFile;
    QString deviceIp;
    QString deviceCode;
    // Written by the slots in the window's thread, read by the serial-bridge path in this one.
    std::atomic<bool> errorFlag {false};
    int dspIndex = 0;
    int progressStep = 0;

    FirmwareTimings m_timings;
    FirmwarePorts m_ports;
    QString m_setupPassword;
    // Set by the emission of either terminal signal (in the emitting thread).
    std::atomic<bool> m_terminalSent {false};
    std::atomic<bool> m_ended {false};
    bool m_warnedNoCr = false;
};
