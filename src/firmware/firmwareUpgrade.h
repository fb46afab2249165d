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
// device is bounded by the timings (see FirmwareTimings), and the flash update as a whole by a
// figure that follows from its image; a flash command answered "#NAK" is a failure. Devices are
// reached only at literal IP addresses, never through a name lookup.

#include "firmware/FirmwareTimings.h"
#include "firmware/FlashPlan.h"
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
    // The DSP boot program file for the serial-bridge path (see BootProgram.h), and whether the
    // simulated lab's stand-in is accepted (by default: as the environment says).
    void setBootProgram(const QString &path) { m_bootProgramPath = path; }
    void setStandInBootProgramAccepted(bool accepted) { m_acceptStandIn = accepted; }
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
    // The first selected device, by the procedure its code takes; false when none is selected.
    bool updateFirstSelected();
    // The manual address, always as a power supply; false when there is none.
    bool updateManualAddress();
    void printBanner(const QString &ip);
    void probeVersion();
    void dispatchByFamily();
    // Sends `command` and returns the reply up to its CR, or what came before the exchange's
    // bound; empty on a connection that is not open. Each command is a fresh exchange: bytes that
    // were waiting before it, or follow its CR, belong to no reply and are dropped.
    QString sendCommand(QTcpSocket &socket, const QString &command);
    // Opens `firmwarePath` for reading; false after logging why it does not open.
    bool openFirmwareFile();

    // The power-supply procedure: status (and DC-link) check, upload, install, reboot.
    void updatePowerSupply(bool checkDcLink);
    struct Upload {
        int progressCount = 3; // the bar's value, which the install phase goes on from
        bool interrupted = false; // the watchdog stopped the upload: no install report is read
    };
    enum class InstallEnd {
        Answered, // the device's final "#" line came
        Interrupted, // the watchdog came first
        Failed, // reported already
    };
    // False, after reporting, when the module is on or the DC link is not below its limit.
    bool checkStatus(bool checkDcLink);
    bool dcLinkBelowLimit(QTcpSocket &command);
    // Opens the file and the update port and streams the image; nothing after a reported failure.
    std::optional<Upload> uploadImage(QTcpSocket &update);
    bool streamImage(QTcpSocket &update, Upload &upload);
    // Waits until no more than `limit` bytes are queued for the device; false when the device
    // took none of them for the stall bound or the connection ended. An interruption ends the
    // wait: the upload then stops after its chunk.
    bool drainUploadQueue(QTcpSocket &update, qint64 limit);
    bool uploadWriteFailed(QTcpSocket &update);
    // The device's final line, from its "#" on, after the update port is closed; nothing after a
    // reported failure or the watchdog.
    std::optional<QString> awaitInstall(QTcpSocket &update, const Upload &upload);
    InstallEnd followInstallReport(QTcpSocket &update, int progressCount, QString &answer);
    // `interrupted` is set when the watchdog ends the wait for the line's end.
    QString finalInstallLine(QTcpSocket &update, QByteArray bytes, bool &interrupted);
    // After "#ACK": the reboot request on the command port, and the end of a successful update.
    void reboot();

    // The beamline procedure: connect, erase, write, finish.
    void updateBeamline();
    struct FlashLink;
    void connectFlash(QTcpSocket &socket);
    // The sectors the image touches, in order; nothing when the image cannot be flashed.
    std::optional<FlashPlan> planErase();
    bool eraseSectors(FlashLink &link, const QList<int> &sectors);
    bool writeImage(FlashLink &link);
    void finishFlash(FlashLink &link);
    // One command and its reply; false, after reporting, when the device does not answer, refuses
    // `what` ("#NAK"), or the procedure's bound has passed.
    bool flashCommand(FlashLink &link, const QByteArray &command, const QString &what);
    bool awaitFlashReply(FlashLink &link, const QString &what);
    bool flashBoundPassed(FlashLink &link);
    // Ends the procedure with a failure; always false.
    bool abandonFlash(FlashLink &link);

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
    // Reads and checks the boot program into `m_bootImage`; false after logging why not.
    bool loadBootImage();
    // `deviceIp` as a literal address for the stages (they would look a name up); empty after
    // logging the error when it is none.
    QString bridgeAddress();

    // Connects `socket` to `deviceIp` on `port` within the connection wait. `deviceIp` must be a
    // literal address; `error` gets the reason of a failure.
    bool connectToDevice(QTcpSocket &socket, quint16 port, int waitMs, QString *error = nullptr);
    // The device's answer to a command just sent: up to `maxWaits` waits of `waitMs` for it to
    // begin, then its rest up to the CR, all within `totalMs`, which alone ends an answer that
    // never gets its CR. The warning about answers without a CR names `warnedBoundMs`.
    ReplyLine readAnswer(QTcpSocket &socket, ReplyReader &reader, int waitMs, int maxWaits, int totalMs,
                         int warnedBoundMs);
    // Says once per run that the device ends its answers without a CR, and what that costs.
    void warnIfWithoutCr(bool withoutCr, int boundMs);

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
    // The beamline image, read and checked once before the erase, and sent from here.
    QByteArray m_flashImage;
    // The serial-bridge image, read and checked before the bridge is touched.
    std::optional<QByteArray> m_dspImage;

    FirmwareTimings m_timings;
    FirmwarePorts m_ports;
    QString m_setupPassword;
    QString m_bootProgramPath;
    bool m_acceptStandIn = false;
    // The boot program, read and checked before the path reaches the bridge.
    QByteArray m_bootImage;
    // Set by the emission of either terminal signal (in the emitting thread).
    std::atomic<bool> m_terminalSent {false};
    std::atomic<bool> m_ended {false};
    bool m_warnedNoCr = false;
};
