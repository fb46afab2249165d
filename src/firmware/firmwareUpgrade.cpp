#include "firmware/firmwareUpgrade.h"

#include "firmware/DeviceExchange.h"

#include "firmware/DeviceReplies.h"
#include "firmware/FlashPlan.h"
#include "firmware/Pause.h"
#include "firmware/serialbridge/BootProgram.h"
#include "firmware/serialbridge/DspImage.h"
#include "firmware/serialbridge/SendFirmware.h"
#include "firmware/serialbridge/dspProgMode.h"
#include "firmware/serialbridge/xPortConfiguration.h"
#include "model/Catalogue.h"
#include "model/PeerServices.h"
#include "net/ReplyReader.h"
#include "settings/SettingsDefaults.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>

#include <limits>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The image goes out in pieces of this size.
constexpr qint64 uploadChunkBytes = 16384;
// One progress step per this many chunks.
constexpr int chunksPerProgressStep = 200;
// Chunks read from the file and written to the socket at a time (256 KiB).
constexpr qint64 chunksPerRead = 16;
// The install phase's progress goes up to at least this position before the device reports more.
constexpr int installProgressTarget = 50;

const QString banner = u" ===  U P D A T E   T H E   D E V I C E  ==="_s;

// The serial-bridge DSPs, by the tag that a firmware file's path carries (case-sensitive,
// anywhere in the path); the first tag found wins.
struct DspTag {
    QLatin1StringView tag;
    int dsp;
    QLatin1StringView line;
};
constexpr DspTag dspTags[] = {
    {"Kapo_Tandem_Communication_DSP"_L1, 1, "The 'Communication DSP' will be programmed..."_L1},
    {"Kapo_Tandem_Control_DSP"_L1, 2, "The 'Control DSP' will be programmed..."_L1},
};

// The serial channel's rate while a DSP's boot loader and boot program talk on it, and the
// instrument's rate in normal operation.
constexpr unsigned int bootBaudrate = 38400;
constexpr unsigned int normalBaudrate = 921600;
constexpr int dspStateNormal = 0;

// The procedures a device can get after its version probe.
enum class Procedure { Flash, SerialBridge, PowerSupplyWithDcLink, PowerSupply, NotSupported, Unknown };

// First match wins: the catalogue puts "1600" among the power supplies, and it is flashed like a
// beamline instrument.
Procedure procedureAfterProbe(const QString &code)
{
    if (isFlashPowerSupply(code))
        return Procedure::Flash;
    if (isSerialBridgeDevice(code))
        return Procedure::SerialBridge;
    if (isDcLinkPowerSupply(code))
        return Procedure::PowerSupplyWithDcLink;
    if (isPowerSupply(code))
        return Procedure::PowerSupply;
    if (isBeamline(code))
        return Procedure::Flash;
    if (isCurrentTransducer(code))
        return Procedure::NotSupported;
    return Procedure::Unknown;
}

} // namespace

firmwareUpgrade::firmwareUpgrade(QObject *parent, const QString &firmwarePath, int deviceCount,
                                 const QList<bool> &selectedDevices, const QList<Device_t> &devices,
                                 const QString &manualIp)
    : QThread(parent), firmwarePath(firmwarePath), deviceCount(deviceCount), selectedDevices(selectedDevices),
      devices(devices), manualIp(manualIp), m_setupPassword(QString::fromLatin1(settingsDefaults::setupPassword)),
      m_acceptStandIn(standInBootProgramAccepted())
{
    // Every terminal report counts, however a procedure emits it: the thread body then adds none.
    connect(
        this, &firmwareUpgrade::signalErrorDetected, this, [this] { m_terminalSent = true; }, Qt::DirectConnection);
    connect(
        this, &firmwareUpgrade::signalProcedureCompleted, this, [this] { m_terminalSent = true; },
        Qt::DirectConnection);
}

firmwareUpgrade::~firmwareUpgrade()
{
    // Pairs with the end of run(): the thread's last touches of this object come before its
    // destruction in a way that the thread sanitizer can see (QThread::wait cannot be seen).
    (void)hasEnded();
}

// ---- Slots of the serial-bridge stages ----------------------------------------------------------

void firmwareUpgrade::onIncreaseProgressBar()
{
    emit signalProgressBarUpdate(1);
}

void firmwareUpgrade::onErrorDetected(const QString &errorMessage)
{
    errorFlag = true;
    emit signalPrintMessage(errorMessage);
}

void firmwareUpgrade::onPrintMessage(const QString &message)
{
    emit signalPrintMessage(message);
}

void firmwareUpgrade::onLantronixTimeout()
{
    print(u"Lantronix Ready!"_s);
    const QString address = bridgeAddress();
    if (address.isEmpty()) {
        fail();
        return;
    }
    programDsp(address, firmwarePath, dspIndex);
}

void firmwareUpgrade::onLantronixTimeoutReset()
{
    {
        dspProgMode progMode;
        prepareStage(progMode);
        print(u"Lantronix Ready!"_s);
        print(u"Reset DSP..."_s);
        const QString address = bridgeAddress();
        if (!address.isEmpty())
            progMode.setState(dspStateNormal, address);
    }
    if (errorFlag) {
        fail();
        return;
    }
    progress(100);
    print(u"Process completed! wait for restart..."_s);
    succeed();
}

// ---- Thread body ------------------------------------------------------------------------------

void firmwareUpgrade::run()
{
    m_terminalSent = false;
    // The page never gives both; a device already handled keeps its one terminal signal.
    const bool handled = updateFirstSelected() || updateManualAddress();
    if (!handled) {
        print(u"ERROR: no device selected and no IP address given: nothing to update!"_s);
        fail();
    } else if (!m_terminalSent) {
        // Every way out of the procedures reports; this only guards against one that does not.
        print(u"ERROR: the update ended without a result!"_s);
        fail();
    }
    m_ended.store(true, std::memory_order_release);
}

bool firmwareUpgrade::updateFirstSelected()
{
    // The snapshot's lists may be shorter than the count the page gave.
    const int count = int(qMin<qsizetype>(deviceCount, qMin(selectedDevices.size(), devices.size())));
    for (int i = 0; i < count; ++i) {
        deviceCode = devices.at(i).code;
        if (!selectedDevices.at(i))
            continue;
        deviceIp = devices.at(i).ip;
        printBanner(deviceIp);
        emit signalRemoveSelectedDevice(i);
        if (isBridgeModule(deviceCode))
            updateSerialBridge();
        else if (isRecoveryModePowerSupply(deviceCode))
            updatePowerSupply(false);
        else
            probeVersion();
        return true;
    }
    return false;
}

bool firmwareUpgrade::updateManualAddress()
{
    if (manualIp.isEmpty())
        return false;
    printBanner(manualIp);
    deviceIp = manualIp;
    updatePowerSupply(false);
    return true;
}

void firmwareUpgrade::printBanner(const QString &ip)
{
    print(banner);
    print(u"Device IP: "_s + ip);
    print(u"Firmware : "_s + firmwarePath);
}

void firmwareUpgrade::fail()
{
    if (!m_terminalSent)
        emit signalErrorDetected();
}

void firmwareUpgrade::succeed()
{
    if (!m_terminalSent)
        emit signalProcedureCompleted();
}

bool firmwareUpgrade::connectToDevice(QTcpSocket &socket, quint16 port, int waitMs, QString *error)
{
    return connectDevice(socket, deviceIp, port, waitMs, error);
}

// ---- Version probe and dispatch ----------------------------------------------------------------

void firmwareUpgrade::probeVersion()
{
    print(u"Try to connect..."_s);
    QTcpSocket socket;
    if (!connectToDevice(socket, m_ports.command, m_timings.connectMs)) {
        print(u"Device Unconnected! exit..."_s);
        fail();
        return;
    }
    print(u"Device Connected!"_s);
    print(u"Check version..."_s);

    QString command;
    if (isPowerSupply(deviceCode)) {
        command
            = isSerialBridgeDevice(deviceCode) ? QString(wire::bridgedVersionCommand) : QString(wire::versionCommand);
    } else if (isBeamline(deviceCode)) {
        command = wire::versionCommand;
    } else {
        print(isCurrentTransducer(deviceCode) ? u"ERROR: Current Transdurers are not supported!"_s
                                              : u"ERROR: Unrecognized device family!"_s);
        socket.abort();
        fail();
        return;
    }

    const QString reply = sendCommand(socket, command);
    socket.close();
    print(socket.state() != QAbstractSocket::UnconnectedState ? u"ERROR: Device still connected"_s
                                                              : u"Socket closed, continue..."_s);
    socket.abort();

    if (!reply.isEmpty() && !reply.contains(wire::negativeReply)) {
        print(u"Device name: "_s + reply);
        dispatchByFamily();
        return;
    }
    print(u"No response from device"_s);
    fail();
}

void firmwareUpgrade::dispatchByFamily()
{
    switch (procedureAfterProbe(deviceCode)) {
    case Procedure::Flash:
        updateBeamline();
        return;
    case Procedure::SerialBridge:
        updateSerialBridge();
        return;
    case Procedure::PowerSupplyWithDcLink:
        updatePowerSupply(true);
        return;
    case Procedure::PowerSupply:
        updatePowerSupply(false);
        return;
    case Procedure::NotSupported:
        print(u"ERROR: Current Transdurers are not supported!"_s);
        fail();
        return;
    case Procedure::Unknown:
        print(u"ERROR: Unrecognized device family!"_s);
        fail();
        return;
    }
}

QString firmwareUpgrade::sendCommand(QTcpSocket &socket, const QString &command)
{
    bool withoutCr = false;
    const ReplyLine reply = sendDeviceCommand(socket, command.toLatin1(), m_timings, &withoutCr);
    warnIfWithoutCr(withoutCr, m_timings.commandTotalMs);
    return QString::fromUtf8(reply.line);
}

// ---- Serial-bridge path -----------------------------------------------------------------------

void firmwareUpgrade::updateSerialBridge()
{
    progress(0);
    print(u"Update Kapo-Tandem Firmware:"_s);
    const DspTag *chosen = nullptr;
    for (const DspTag &tag : dspTags) {
        if (firmwarePath.contains(tag.tag)) {
            chosen = &tag;
            break;
        }
    }
    if (!chosen) {
        print(u"ERROR: wrong Firmware!"_s);
        fail();
        return;
    }
    print(chosen->line);
    const QString address = bridgeAddress();
    if (address.isEmpty()) {
        fail();
        return;
    }
    // The run changes the bridge's rate, the DSP's mode and its flash before it writes a word:
    // an image that cannot be written whole is refused while nothing has changed yet, and the
    // text checked here is the text programmed.
    QString imageError;
    m_dspImage = checkedDspImageFile(firmwarePath, &imageError);
    if (!m_dspImage) {
        onErrorDetected(imageError);
        fail();
        return;
    }
    // Nor without a boot program that a DSP can run: without one the DSP would stay in
    // programming mode and the bridge at the boot rate.
    if (!loadBootImage()) {
        fail();
        return;
    }

    {
        xPortConfiguration xport(m_setupPassword);
        prepareStage(xport);
        print(u"Set Baudrate to 38400..."_s);
        // A setup that did not reach the save leaves the channel at the instrument's rate, where
        // the boot loader cannot be reached: nothing has changed yet, so the run ends here.
        if (!xport.setBaudrate(address, bootBaudrate)) {
            onErrorDetected(xport.errorString());
            fail();
            return;
        }
    }
    dspIndex = chosen->dsp;
    // The bridge restarts its serial channel with the new rate.
    const SerialBridgeTimings &timings = m_timings.serialBridge;
    firmwareWait(timings.restartRounds, timings.restartEventsMs, timings.restartSleepMs);
    print(u"Done!"_s);
    programDsp(address, firmwarePath, chosen->dsp);
}

bool firmwareUpgrade::loadBootImage()
{
    const BootProgram program = loadBootProgram(m_bootProgramPath, m_acceptStandIn);
    if (!program.ok()) {
        print(program.error);
        return false;
    }
    if (program.standIn)
        print(u"WARNING: sending the simulated lab's stand-in boot program, which only a simulated DSP can run"_s);
    m_bootImage = program.image;
    return true;
}

void firmwareUpgrade::programDsp(const QString &address, const QString &path, int dsp)
{
    auto progMode = std::make_unique<dspProgMode>();
    auto sender = std::make_unique<SendFirmware>();
    prepareStage(*progMode);
    progMode->setBootImage(m_bootImage);
    prepareStage(*sender);
    errorFlag = false;
    const auto failure = [&] {
        fail();
        progMode.reset();
        sender.reset();
    };

    print(u"Set GPIO..."_s);
    progMode->setState(dsp, address);
    if (errorFlag)
        return failure();
    print(u"Done!"_s);
    print(u"Load Bootloader..."_s);
    progMode->loadBootloader();
    if (errorFlag)
        return failure();
    print(u"Done!"_s);
    print(u"Program..."_s);
    if (m_dspImage && path == firmwarePath)
        sender->programImage(*m_dspImage, address);
    else
        sender->programFirmware(path, address);
    if (errorFlag)
        return failure();
    print(u"Done!"_s);
    progMode.reset();
    sender.reset();
    progress(70);

    {
        xPortConfiguration xport(m_setupPassword);
        prepareStage(xport);
        print(u"Set Baudrate to 921600..."_s);
        if (!xport.setBaudrate(address, normalBaudrate))
            onErrorDetected(xport.errorString());
    }
    if (errorFlag) {
        fail();
        return;
    }
    print(u"Done!"_s);
    const SerialBridgeTimings &timings = m_timings.serialBridge;
    firmwareWait(timings.restartRounds, timings.restartEventsMs, timings.restartSleepMs);
    onLantronixTimeoutReset();
}

// The stages run in this thread and this object lives in the window's: their signals reach the
// slots by direct connection, so that a step's error is in `errorFlag` when the path tests it
// right after the step, and their log lines come in order with the path's own.
void firmwareUpgrade::prepareStage(xPortConfiguration &stage)
{
    stage.setTimings(m_timings.serialBridge);
    stage.setPort(m_ports.bridgeSetup);
    connect(&stage, &xPortConfiguration::signalIncreaseProgressBar, this, &firmwareUpgrade::onIncreaseProgressBar,
            Qt::DirectConnection);
}

void firmwareUpgrade::prepareStage(dspProgMode &stage)
{
    stage.setTimings(m_timings.serialBridge);
    stage.setPorts(m_ports.pinControl, m_ports.command);
    connect(&stage, &dspProgMode::signalIncreaseProgressBar, this, &firmwareUpgrade::onIncreaseProgressBar,
            Qt::DirectConnection);
    connect(&stage, &dspProgMode::signalError, this, &firmwareUpgrade::onErrorDetected, Qt::DirectConnection);
}

void firmwareUpgrade::prepareStage(SendFirmware &stage)
{
    stage.setTimings(m_timings.serialBridge);
    stage.setPort(m_ports.command);
    connect(&stage, &SendFirmware::signalIncreaseProgressBar, this, &firmwareUpgrade::onIncreaseProgressBar,
            Qt::DirectConnection);
    connect(&stage, &SendFirmware::signalErrorDetected, this, &firmwareUpgrade::onErrorDetected, Qt::DirectConnection);
    connect(&stage, &SendFirmware::signalPrintMessage, this, &firmwareUpgrade::onPrintMessage, Qt::DirectConnection);
}

QString firmwareUpgrade::bridgeAddress()
{
    QString error;
    const QHostAddress address = literalDeviceAddress(deviceIp, &error);
    if (address.isNull()) {
        onErrorDetected(QStringLiteral("ERROR: %1!").arg(error));
        return QString();
    }
    return address.toString();
}

// ---- Power supply -----------------------------------------------------------------------------

void firmwareUpgrade::updatePowerSupply(bool checkDcLink)
{
    if (!checkStatus(checkDcLink))
        return;
    QTcpSocket update;
    const std::optional<Upload> upload = uploadImage(update);
    if (!upload)
        return;
    const std::optional<QString> answer = awaitInstall(update, *upload);
    if (!answer)
        return;
    if (!answer->contains(wire::uploadAck)) {
        print(u"CRITICAL: update error: "_s + refusalReason(*answer));
        print(u"\nERROR: Unexpected Error"_s);
        fail();
        return;
    }
    reboot();
}

bool firmwareUpgrade::checkStatus(bool checkDcLink)
{
    // A port that does not connect lets the exchanges come back empty: the status check then
    // passes, and only the DC-link check fails.
    QTcpSocket command;
    connectToDevice(command, m_ports.command, m_timings.connectMs);
    const std::optional<quint32> status = statusWord(sendCommand(command, wire::statusCommand));
    bool mayUpdate = true;
    if (status && moduleIsOn(*status)) {
        print(u"CRITICAL: module is in ON mode! PLEASE PUT IT IN OFF BEFORE TO PERFORM A FIRMWARE UPDATE"_s);
        mayUpdate = false;
    } else if (checkDcLink) {
        mayUpdate = dcLinkBelowLimit(command);
    }
    command.abort();
    if (!mayUpdate)
        fail();
    return mayUpdate;
}

bool firmwareUpgrade::dcLinkBelowLimit(QTcpSocket &command)
{
    const QString voltageText = replyField(sendCommand(command, wire::readingsCommand), 1).value_or(QString());
    const std::optional<QString> limitField = replyField(sendCommand(command, wire::dcLinkLimitCommand), 2);
    const QString limitText = limitField.value_or(QString());
    const std::optional<float> voltage = readVolts(voltageText);
    const std::optional<float> limit = limitField ? readVolts(limitText) : std::nullopt;
    if (voltage && limit && *voltage > *limit) {
        print(u"CRITICAL: the DC link voltage "_s + formatVolts(*voltage) + u"V should be less than "_s
              + formatVolts(*limit) + u"V"_s);
        return false;
    }
    if (!voltage || !limit) {
        print(u"WARNING: there are some errors reading DC link voltage. "_s + voltageText + u", "_s + limitText);
        return false;
    }
    return true;
}

bool firmwareUpgrade::openFirmwareFile()
{
    firmwareFile.setFileName(firmwarePath);
    if (firmwareFile.open(QIODevice::ReadOnly))
        return true;
    firmwareFile.close();
    print(u"CRITICAL: error in file opening, "_s + firmwareFile.errorString());
    return false;
}

std::optional<firmwareUpgrade::Upload> firmwareUpgrade::uploadImage(QTcpSocket &update)
{
    print(u"\nFIRMWARE UPDATE..."_s);
    print(u"Selected Firmware File:"_s);
    print(firmwarePath);
    progress(0);
    print(u"\nFirmware File Opening..."_s);
    if (!openFirmwareFile()) {
        fail();
        return std::nullopt;
    }
    print(u"Firmware Opened!"_s);
    progress(1);
    print(u"\nCreate socket to update firmware..."_s);

    QString connectError;
    if (!connectToDevice(update, m_ports.upload, m_timings.connectMs, &connectError)) {
        print(u"CRITICAL: socket error, "_s + connectError);
        print(u"Please check that your device is connected and try again..."_s);
        update.abort();
        firmwareFile.close();
        fail();
        return std::nullopt;
    }
    print(u"Socket Connection to "_s + deviceIp);
    print(u"Socket Opened!"_s);
    progress(2);
    print(u"\nFirmware upload in progress..."_s);
    update.readAll();

    Upload upload;
    if (!streamImage(update, upload))
        return std::nullopt;
    print(u"Fiwmware uploaded!"_s);
    firmwareFile.close();
    return upload;
}

bool firmwareUpgrade::streamImage(QTcpSocket &update, Upload &upload)
{
    // The file is read and handed to the socket a block of chunks at a time, so that a block
    // costs one send rather than one per chunk; the chunks still count one by one.
    int chunksSent = 0;
    for (;;) {
        const bool interrupted = isInterruptionRequested();
        const QByteArray block = firmwareFile.read(uploadChunkBytes * chunksPerRead);
        if (block.isEmpty()) {
            if (firmwareFile.error() == QFileDevice::NoError && firmwareFile.atEnd())
                break;
            // A short image must not look like a whole one to the device.
            print(u"CRITICAL: error in file reading, "_s + firmwareFile.errorString());
            update.abort();
            firmwareFile.close();
            fail();
            return false;
        }
        if (update.state() != QAbstractSocket::ConnectedState || update.write(block) != block.size())
            return uploadWriteFailed(update);
        for (qsizetype sent = 0; sent < block.size(); sent += uploadChunkBytes) {
            if (++chunksSent % chunksPerProgressStep == 0) {
                progress(1);
                ++upload.progressCount;
            }
        }
        // The wait for the bytes to be written sends one piece of the queue; the flush after it
        // hands the kernel all it will take without waiting.
        update.waitForBytesWritten(m_timings.chunkWrittenMs);
        update.flush();
        // A device that takes the image slower than it is read keeps the queue short: the rest
        // stays in the file.
        if (!drainUploadQueue(update, m_timings.uploadQueueBytes))
            return uploadWriteFailed(update);
        if (interrupted) {
            // The chunk read in this pass has been sent; the install phase is skipped.
            upload.interrupted = true;
            return true;
        }
    }
    if (!drainUploadQueue(update, 0))
        return uploadWriteFailed(update);
    return true;
}

bool firmwareUpgrade::drainUploadQueue(QTcpSocket &update, qint64 limit)
{
    QDeadlineTimer stall(m_timings.uploadStallMs);
    qint64 queued = update.bytesToWrite();
    while (queued > limit && !isInterruptionRequested()) {
        if (update.state() != QAbstractSocket::ConnectedState || stall.hasExpired())
            return false;
        update.waitForBytesWritten(m_timings.chunkWrittenMs);
        update.flush();
        if (update.bytesToWrite() < queued) {
            queued = update.bytesToWrite();
            stall.setRemainingTime(m_timings.uploadStallMs);
        }
    }
    return true;
}

bool firmwareUpgrade::uploadWriteFailed(QTcpSocket &update)
{
    print(u"CRITICAL: Packet transmitted with erros"_s);
    update.abort();
    firmwareFile.close();
    fail();
    return false;
}

std::optional<QString> firmwareUpgrade::awaitInstall(QTcpSocket &update, const Upload &upload)
{
    print(u"\nInstall new firmware:"_s);
    QString answer;
    // An interruption during the upload leaves the install report unread.
    const InstallEnd end
        = upload.interrupted ? InstallEnd::Interrupted : followInstallReport(update, upload.progressCount, answer);
    if (end == InstallEnd::Failed)
        return std::nullopt;
    update.close();
    update.abort();
    print(u"Update Socket Closed!"_s);
    if (end == InstallEnd::Interrupted) {
        print(u"CRITICAL: update error: Timeout Error!"_s);
        print(u"\nERROR: Unexpected Error"_s);
        fail();
        return std::nullopt;
    }
    return answer;
}

firmwareUpgrade::InstallEnd firmwareUpgrade::followInstallReport(QTcpSocket &update, int progressCount, QString &answer)
{
    int progressTarget = installProgressTarget;
    qint64 reportBytes = 0;
    for (;;) {
        const bool interrupted = isInterruptionRequested();
        QString chunk;
        if (update.waitForReadyRead(m_timings.installWaitMs)) {
            QByteArray bytes = update.readAll();
            if (bytes.contains('#')) {
                bool late = interrupted;
                answer = finalInstallLine(update, std::move(bytes), late);
                return late ? InstallEnd::Interrupted : InstallEnd::Answered;
            }
            reportBytes += bytes.size();
            chunk = QString::fromUtf8(bytes);
        }
        const QAbstractSocket::SocketError error = update.error();
        if (error != QAbstractSocket::SocketTimeoutError && error != QAbstractSocket::UnknownSocketError) {
            print(u"CRITICAL: socket error, "_s + update.errorString());
            update.abort();
            fail();
            return InstallEnd::Failed;
        }
        if (reportBytes > m_timings.installReportMaxBytes) {
            print(QStringLiteral("CRITICAL: update error: %1 bytes of install report without a final answer")
                      .arg(reportBytes));
            print(u"\nERROR: Unexpected Error"_s);
            update.abort();
            fail();
            return InstallEnd::Failed;
        }
        if (hasProgressToken(chunk))
            progressTarget = raiseProgressTarget(chunk, progressTarget);
        if (!chunk.isEmpty())
            print(withoutProgressTokens(chunk));
        if (progressCount < progressTarget) {
            progress(1);
            ++progressCount;
        }
        if (interrupted)
            return InstallEnd::Interrupted;
    }
}

QString firmwareUpgrade::finalInstallLine(QTcpSocket &update, QByteArray bytes, bool &interrupted)
{
    // The final answer is one line, complete at its line end however late that comes: a pause in
    // the middle is no end. Only the install phase's own bounds end it without one: the watchdog,
    // the device closing the connection, or more text than a report may hold.
    const auto lineEnded = [&bytes] {
        const qsizetype hash = bytes.lastIndexOf('#');
        return bytes.indexOf('\n', hash) >= 0 || bytes.indexOf('\r', hash) >= 0;
    };
    while (!lineEnded() && !interrupted && bytes.size() <= m_timings.installReportMaxBytes
           && update.state() == QAbstractSocket::ConnectedState) {
        interrupted = isInterruptionRequested();
        if (update.waitForReadyRead(m_timings.installWaitMs))
            bytes += update.readAll();
    }
    bytes += update.readAll();
    // Report lines that came in the same read as the final answer are report lines still; the
    // answer (and a refusal's reason) is the final line on. The bar moves no more after them.
    const qsizetype finalLine = bytes.lastIndexOf('\n', bytes.indexOf('#')) + 1;
    const QString before = QString::fromUtf8(bytes.left(finalLine));
    if (!before.isEmpty())
        print(withoutProgressTokens(before));
    return QString::fromUtf8(bytes.mid(finalLine));
}

void firmwareUpgrade::reboot()
{
    print(u"Firmware Updated!"_s);
    progress(100);
    QTcpSocket command;
    connectToDevice(command, m_ports.command, m_timings.connectMs);
    const QString reply = sendCommand(command, wire::rebootCommand);
    print(u"\nFIRMWARE SUCCESSFULLY UPDATED!"_s);
    command.close();
    command.abort();
    // The image is in: a device that does not confirm the reboot is still updated. The reply is
    // complete at its CR, so the LF of the confirmation's CR LF may still be on its way: "#AK" and
    // the CR confirm.
    if (!reply.contains(wire::rebootAck.chopped(1)))
        print(u"\nWARNING: CANNOT REBOOT! PLEASE REBOOT MANUALLY"_s);
    succeed();
}

// ---- Beamline ---------------------------------------------------------------------------------

ReplyLine firmwareUpgrade::readAnswer(QTcpSocket &socket, ReplyReader &reader, int waitMs, int maxWaits, int totalMs,
                                      int warnedBoundMs)
{
    bool withoutCr = false;
    ReplyLine reply = readDeviceAnswer(socket, reader, m_timings, waitMs, maxWaits, totalMs, &withoutCr);
    warnIfWithoutCr(withoutCr, warnedBoundMs);
    return reply;
}

void firmwareUpgrade::warnIfWithoutCr(bool withoutCr, int boundMs)
{
    if (!withoutCr || m_warnedNoCr)
        return;
    m_warnedNoCr = true;
    print(QStringLiteral("WARNING: the device answers without a line end; each answer is taken as it stands when its "
                         "wait of %1 ms ends")
              .arg(boundMs));
}

namespace {

QString seconds(qint64 ms)
{
    return QString::number(double(ms) / 1000.0, 'g', 6);
}

} // namespace

// The beamline procedure's one connection, from the first attempt to the finish, the reader of
// its replies and the bound of the whole procedure. A connection that never opened reads and
// writes nothing.
struct firmwareUpgrade::FlashLink {
    QTcpSocket socket;
    ReplyReader reader {socket};
    QElapsedTimer clock;
    // Known once the image has been read; until then only the waits of each step bound it.
    std::optional<qint64> boundMs;
    QString boundText;

    bool open() const { return socket.state() == QAbstractSocket::ConnectedState; }
    void discard()
    {
        if (open())
            reader.discardPending();
    }
    void send(const QByteArray &bytes)
    {
        if (open()) {
            socket.write(bytes);
            socket.flush();
        }
    }
    void setBound(const FirmwareTimings &timings, const FlashPlan &plan)
    {
        const qint64 forSectors = qint64(timings.flashSectorAllowanceMs) * plan.sectors.size();
        const qint64 forLines = qint64(timings.flashLineAllowanceMs) * plan.lines;
        boundMs = qint64(timings.flashBaseAllowanceMs) + forSectors + forLines;
        boundText = QStringLiteral("%1 s (%2 s, %3 s for each of %4 sectors, %5 ms for each of %6 image lines)")
                        .arg(seconds(*boundMs), seconds(timings.flashBaseAllowanceMs),
                             seconds(timings.flashSectorAllowanceMs))
                        .arg(plan.sectors.size())
                        .arg(timings.flashLineAllowanceMs)
                        .arg(plan.lines);
    }
    qint64 remainingMs() const
    {
        return boundMs ? qMax<qint64>(0, *boundMs - clock.elapsed()) : std::numeric_limits<qint64>::max();
    }
    bool boundPassed() const { return boundMs && clock.elapsed() >= *boundMs; }
};

void firmwareUpgrade::updateBeamline()
{
    FlashLink link;
    link.clock.start();
    connectFlash(link.socket);
    const std::optional<FlashPlan> plan = planErase();
    if (!plan) {
        link.socket.abort();
        fail();
        return;
    }
    link.setBound(m_timings, *plan);
    if (eraseSectors(link, plan->sectors) && writeImage(link))
        finishFlash(link);
}

void firmwareUpgrade::connectFlash(QTcpSocket &socket)
{
    bool connected = false;
    for (int attempt = 0; attempt < m_timings.connectAttempts && !connected; ++attempt) {
        QCoreApplication::processEvents();
        socket.abort();
        connected = connectToDevice(socket, m_ports.command, m_timings.connectMs);
        firmwarePause(m_timings.connectPauseMs);
    }
    // Without a connection the first command gets no reply, which ends the update there.
    print(connected ? u"Device connected, continue..."_s : u"ERROR: Device unconnected"_s);
}

std::optional<FlashPlan> firmwareUpgrade::planErase()
{
    if (!openFirmwareFile())
        return std::nullopt;
    print(u"Reading file..."_s);
    progress(1);
    // Read once: the write phase sends these bytes, every line of which is checked here before
    // anything is erased, whatever becomes of the file in the meantime.
    m_flashImage = firmwareFile.read(flashMaxImageBytes + 1);
    firmwareFile.close();
    QBuffer image(&m_flashImage);
    image.open(QIODevice::ReadOnly);
    const FlashPlan plan = planFlash(image);
    progressStep = plan.progressStep();
    if (!plan.ok()) {
        print(flashPlanProblemText(plan));
        return std::nullopt;
    }
    print(u"Done!\n"_s);
    print(u"Erasing Kelvane memory..."_s);
    if (plan.sectors.isEmpty())
        return std::nullopt;
    return plan;
}

bool firmwareUpgrade::eraseSectors(FlashLink &link, const QList<int> &sectors)
{
    for (const int sector : sectors) {
        firmwarePause(m_timings.erasePauseMs);
        progress(1);
        const QByteArray command = QByteArray(wire::flashEraseCommand.data(), wire::flashEraseCommand.size())
            + QByteArray::number(sector) + '\r';
        if (!flashCommand(link, command, QStringLiteral("the erase of sector %1").arg(sector)))
            return false;
    }
    print(u"Erased!\n"_s);
    return true;
}

bool firmwareUpgrade::writeImage(FlashLink &link)
{
    // The image is sent from its start: the bytes that the plan checked.
    QBuffer image(&m_flashImage);
    image.open(QIODevice::ReadOnly);
    if (!flashCommand(link, QByteArray(wire::flashWriteCommand.data(), wire::flashWriteCommand.size()),
                      u"the start of the write"_s))
        return false;
    int linesSent = 0;
    while (!image.atEnd()) {
        firmwarePause(m_timings.linePauseMs);
        if (linesSent == 0)
            print(u"Programming Device memory..."_s);
        const QByteArray line = image.readLine(flashMaxLineBytes + 1);
        if (line.isEmpty())
            break;
        if (link.boundPassed())
            return flashBoundPassed(link);
        link.discard();
        link.send(line);
        if (++linesSent % progressStep == 0)
            progress(1);
        if (!awaitFlashReply(link, QStringLiteral("line %1 of the image").arg(linesSent)))
            return false;
    }
    progress(100);
    print(u"Device succesfuly updated!\n"_s);
    return true;
}

void firmwareUpgrade::finishFlash(FlashLink &link)
{
    print(u"Wait restart..."_s);
    firmwareFile.close();
    // The device restarts after the end command; its reply still has to come.
    if (!flashCommand(link, QByteArray(wire::flashEndCommand.data(), wire::flashEndCommand.size()),
                      u"the end command"_s))
        return;
    link.socket.close();
    link.socket.abort();
    print(u"Remote update succesful!"_s);
    print(u"Device manager has finished to update the device with success."_s);
    succeed();
}

bool firmwareUpgrade::flashCommand(FlashLink &link, const QByteArray &command, const QString &what)
{
    if (link.boundPassed())
        return flashBoundPassed(link);
    link.discard();
    link.send(command);
    return awaitFlashReply(link, what);
}

bool firmwareUpgrade::awaitFlashReply(FlashLink &link, const QString &what)
{
    // A reply is whole within the waits of one command, and within what is left of the bound.
    const int commandMs = m_timings.replyWaits * m_timings.replyWaitMs;
    const int totalMs = int(qMin<qint64>(commandMs, link.remainingMs()));
    const ReplyLine reply
        = readAnswer(link.socket, link.reader, m_timings.replyWaitMs, m_timings.replyWaits, totalMs, commandMs);
    // Any other answer lets the update go on, even one too long to be a line.
    if (reply.status == ReplyStatus::TooLong)
        return true;
    if (!reply.line.isEmpty()) {
        const QByteArray answer = reply.line.trimmed();
        if (!answer.startsWith(QByteArrayView(wire::flashRefusal.data(), wire::flashRefusal.size())))
            return true;
        QByteArray reason = answer.mid(wire::flashRefusal.size());
        if (reason.startsWith(':'))
            reason.remove(0, 1);
        reason = reason.trimmed();
        print(QStringLiteral("ERROR: the device refused %1: %2")
                  .arg(what, reason.isEmpty() ? u"no reason given"_s : QString::fromUtf8(reason)));
        return abandonFlash(link);
    }
    if (link.boundPassed())
        return flashBoundPassed(link);
    print(u"ERROR: No response from the device!"_s);
    return abandonFlash(link);
}

bool firmwareUpgrade::flashBoundPassed(FlashLink &link)
{
    print(QStringLiteral("ERROR: the update has run past its bound of %1: the device answers too slowly, update "
                         "stopped!")
              .arg(link.boundText));
    return abandonFlash(link);
}

bool firmwareUpgrade::abandonFlash(FlashLink &link)
{
    firmwareFile.close();
    link.socket.abort();
    fail();
    return false;
}
