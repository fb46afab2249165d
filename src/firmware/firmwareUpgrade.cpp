#include "firmware/firmwareUpgrade.h"

#include "firmware/DeviceExchange.h"

#include "firmware/DeviceReplies.h"
#include "firmware/FlashPlan.h"
#include "firmware/Pause.h"
#include "firmware/serialbridge/SendFirmware.h"
#include "firmware/serialbridge/dspProgMode.h"
#include "firmware/serialbridge/xPortConfiguration.h"
#include "model/Catalogue.h"
#include "model/PeerServices.h"
#include "net/ReplyReader.h"
#include "settings/SettingsStore.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpSocket>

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

} // namespace

firmwareUpgrade::firmwareUpgrade(QObject *parent, const QString &firmwarePath, int deviceCount,
                                 const QList<bool> &selectedDevices, const QList<Device_t> &devices,
                                 const QString &manualIp)
    : QThread(parent), firmwarePath(firmwarePath), deviceCount(deviceCount), selectedDevices(selectedDevices),
      devices(devices), manualIp(manualIp), m_setupPassword(QString::fromLatin1(settingsDefaults::setupPassword))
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
    bool handled = false;
    // The snapshot's lists may be shorter than the count the page gave.
    const int count = int(qMin<qsizetype>(deviceCount, qMin(selectedDevices.size(), devices.size())));
    for (int i = 0; i < count; ++i) {
        deviceCode = devices.at(i).code;
        if (!selectedDevices.at(i))
            continue;
        deviceIp = devices.at(i).ip;
        print(banner);
        print(u"Device IP: "_s + deviceIp);
        print(u"Firmware : "_s + firmwarePath);
        emit signalRemoveSelectedDevice(i);
        if (isBridgeModule(deviceCode))
            updateSerialBridge();
        else if (isRecoveryModePowerSupply(deviceCode))
            updatePowerSupply(false);
        else
            probeVersion();
        handled = true;
        break;
    }

    // The page never gives both; a device already handled keeps its one terminal signal.
    if (!handled && !manualIp.isEmpty()) {
        print(banner);
        print(u"Device IP: "_s + manualIp);
        print(u"Firmware : "_s + firmwarePath);
        deviceIp = manualIp;
        updatePowerSupply(false);
        handled = true;
    }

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
    if (isFlashPowerSupply(deviceCode)) {
        updateBeamline();
    } else if (isSerialBridgeDevice(deviceCode)) {
        updateSerialBridge();
    } else if (isDcLinkPowerSupply(deviceCode)) {
        updatePowerSupply(true);
    } else if (isPowerSupply(deviceCode)) {
        updatePowerSupply(false);
    } else if (isBeamline(deviceCode)) {
        updateBeamline();
    } else if (isCurrentTransducer(deviceCode)) {
        print(u"ERROR: Current Transdurers are not supported!"_s);
        fail();
    } else {
        print(u"ERROR: Unrecognized device family!"_s);
        fail();
    }
}

QString firmwareUpgrade::sendCommand(QTcpSocket &socket, const QString &command)
{
    bool withoutCr = false;
    const ReplyLine reply = sendDeviceCommand(socket, command.toLatin1(), m_timings, &withoutCr);
    warnIfWithoutCr(withoutCr);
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

void firmwareUpgrade::programDsp(const QString &address, const QString &path, int dsp)
{
    auto progMode = std::make_unique<dspProgMode>();
    auto sender = std::make_unique<SendFirmware>();
    prepareStage(*progMode);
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
    // Status check (and DC-link check) on the command port. A port that does not connect lets
    // the exchanges come back empty: the status check then passes.
    {
        QTcpSocket command;
        connectToDevice(command, m_ports.command, m_timings.connectMs);
        const std::optional<quint32> status = statusWord(sendCommand(command, wire::statusCommand));
        if (status && moduleIsOn(*status)) {
            print(u"CRITICAL: module is in ON mode! PLEASE PUT IT IN OFF BEFORE TO PERFORM A FIRMWARE UPDATE"_s);
            command.abort();
            fail();
            return;
        }
        if (checkDcLink) {
            const QString voltageText = replyField(sendCommand(command, wire::readingsCommand), 1).value_or(QString());
            const std::optional<QString> limitField = replyField(sendCommand(command, wire::dcLinkLimitCommand), 2);
            const QString limitText = limitField.value_or(QString());
            const std::optional<float> voltage = readVolts(voltageText);
            const std::optional<float> limit = limitField ? readVolts(limitText) : std::nullopt;
            if (voltage && limit && *voltage > *limit) {
                print(u"CRITICAL: the DC link voltage "_s + formatVolts(*voltage) + u"V should be less than "_s
                      + formatVolts(*limit) + u"V"_s);
                command.abort();
                fail();
                return;
            }
            if (!voltage || !limit) {
                print(u"WARNING: there are some errors reading DC link voltage. "_s + voltageText + u", "_s
                      + limitText);
                command.abort();
                fail();
                return;
            }
        }
        command.abort();
    }

    // Upload.
    print(u"\nFIRMWARE UPDATE..."_s);
    print(u"Selected Firmware File:"_s);
    print(firmwarePath);
    progress(0);
    firmwareFile.setFileName(firmwarePath);
    print(u"\nFirmware File Opening..."_s);
    if (!firmwareFile.open(QIODevice::ReadOnly)) {
        firmwareFile.close();
        print(u"CRITICAL: error in file opening, "_s + firmwareFile.errorString());
        fail();
        return;
    }
    print(u"Firmware Opened!"_s);
    progress(1);
    print(u"\nCreate socket to update firmware..."_s);

    QTcpSocket update;
    QString connectError;
    if (!connectToDevice(update, m_ports.upload, m_timings.connectMs, &connectError)) {
        print(u"CRITICAL: socket error, "_s + connectError);
        print(u"Please check that your device is connected and try again..."_s);
        update.abort();
        firmwareFile.close();
        fail();
        return;
    }
    print(u"Socket Connection to "_s + deviceIp);
    print(u"Socket Opened!"_s);
    progress(2);
    print(u"\nFirmware upload in progress..."_s);
    update.readAll();
    int progressCount = 3;
    int chunksSent = 0;
    bool interruptedInUpload = false;

    const auto writeFailed = [&] {
        print(u"CRITICAL: Packet transmitted with erros"_s);
        update.abort();
        firmwareFile.close();
        fail();
    };
    // Waits until no more than `limit` bytes are queued for the device; false when the device
    // took none of them for the stall bound or the connection ended. An interruption ends the
    // wait: the upload then stops after its chunk.
    const auto drainTo = [&](qint64 limit) {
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
    };
    // The file is read and handed to the socket a block of chunks at a time, so that a block
    // costs one send rather than one per chunk; the chunks still count one by one.
    for (;;) {
        const bool interrupted = isInterruptionRequested();
        const QByteArray block = firmwareFile.read(uploadChunkBytes * chunksPerRead);
        if (block.isEmpty()) {
            if (firmwareFile.error() != QFileDevice::NoError || !firmwareFile.atEnd()) {
                // A short image must not look like a whole one to the device.
                print(u"CRITICAL: error in file reading, "_s + firmwareFile.errorString());
                update.abort();
                firmwareFile.close();
                fail();
                return;
            }
            break;
        }
        if (update.state() != QAbstractSocket::ConnectedState || update.write(block) != block.size()) {
            writeFailed();
            return;
        }
        for (qsizetype sent = 0; sent < block.size(); sent += uploadChunkBytes) {
            ++chunksSent;
            if (chunksSent % chunksPerProgressStep == 0) {
                progress(1);
                ++progressCount;
            }
        }
        // The wait for the bytes to be written sends one piece of the queue; the flush after it
        // hands the kernel all it will take without waiting.
        update.waitForBytesWritten(m_timings.chunkWrittenMs);
        update.flush();
        // A device that takes the image slower than it is read keeps the queue short: the rest
        // stays in the file.
        if (!drainTo(m_timings.uploadQueueBytes)) {
            writeFailed();
            return;
        }
        if (interrupted) {
            interruptedInUpload = true;
            break;
        }
    }
    if (!interruptedInUpload && !drainTo(0)) {
        writeFailed();
        return;
    }
    print(u"Fiwmware uploaded!"_s);
    firmwareFile.close();

    // Install.
    print(u"\nInstall new firmware:"_s);
    int progressTarget = installProgressTarget;
    bool timedOut = true;
    QString chunk;
    if (!interruptedInUpload) {
        qint64 reportBytes = 0;
        for (;;) {
            const bool interrupted = isInterruptionRequested();
            chunk.clear();
            if (update.waitForReadyRead(m_timings.installWaitMs)) {
                QByteArray bytes = update.readAll();
                if (bytes.contains('#')) {
                    // The final answer is one line: wait briefly for its end if it came in pieces.
                    const QDeadlineTimer tail(m_timings.replyTailMs);
                    const auto lineEnded = [&bytes] {
                        const qsizetype hash = bytes.lastIndexOf('#');
                        return bytes.indexOf('\n', hash) >= 0 || bytes.indexOf('\r', hash) >= 0;
                    };
                    while (!lineEnded() && !tail.hasExpired()
                           && update.waitForReadyRead(int(qMax<qint64>(0, tail.remainingTime()))))
                        bytes += update.readAll();
                    // Report lines that came in the same read as the final answer are report
                    // lines still; the answer (and a refusal's reason) is the final line on.
                    const qsizetype finalLine = bytes.lastIndexOf('\n', bytes.indexOf('#')) + 1;
                    const QString before = QString::fromUtf8(bytes.left(finalLine));
                    if (!before.isEmpty()) {
                        progressTarget = raiseProgressTarget(before, progressTarget);
                        print(withoutProgressTokens(before));
                    }
                    chunk = QString::fromUtf8(bytes.mid(finalLine));
                    timedOut = interrupted;
                    break;
                }
                reportBytes += bytes.size();
                chunk = QString::fromUtf8(bytes);
            }
            const QAbstractSocket::SocketError error = update.error();
            if (error != QAbstractSocket::SocketTimeoutError && error != QAbstractSocket::UnknownSocketError) {
                print(u"CRITICAL: socket error, "_s + update.errorString());
                update.abort();
                fail();
                return;
            }
            if (reportBytes > m_timings.installReportMaxBytes) {
                print(QStringLiteral("CRITICAL: update error: %1 bytes of install report without a final answer")
                          .arg(reportBytes));
                print(u"\nERROR: Unexpected Error"_s);
                update.abort();
                fail();
                return;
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
                break;
        }
    }
    update.close();
    update.abort();
    print(u"Update Socket Closed!"_s);

    if (timedOut) {
        print(u"CRITICAL: update error: Timeout Error!"_s);
        print(u"\nERROR: Unexpected Error"_s);
        fail();
        return;
    }
    if (chunk.contains(wire::uploadAck)) {
        print(u"Firmware Updated!"_s);
        progress(100);
        QTcpSocket command;
        connectToDevice(command, m_ports.command, m_timings.connectMs);
        const QString reply = sendCommand(command, wire::rebootCommand);
        print(u"\nFIRMWARE SUCCESSFULLY UPDATED!"_s);
        command.close();
        command.abort();
        if (!reply.contains(wire::rebootAck))
            print(u"\nWARNING: CANNOT REBOOT! PLEASE REBOOT MANUALLY"_s);
        succeed();
        return;
    }
    print(u"CRITICAL: update error: "_s + refusalReason(chunk));
    print(u"\nERROR: Unexpected Error"_s);
    fail();
}

// ---- Beamline ---------------------------------------------------------------------------------

ReplyLine firmwareUpgrade::readAnswer(QTcpSocket &socket, ReplyReader &reader, int waitMs, int maxWaits, int totalMs)
{
    bool withoutCr = false;
    const ReplyLine reply = readDeviceAnswer(socket, reader, m_timings, waitMs, maxWaits, totalMs, &withoutCr);
    warnIfWithoutCr(withoutCr);
    return reply;
}

void firmwareUpgrade::warnIfWithoutCr(bool withoutCr)
{
    if (!withoutCr || m_warnedNoCr)
        return;
    m_warnedNoCr = true;
    print(QStringLiteral("WARNING: the device answers without a line end; each answer is taken as complete %1 ms after "
                         "it stops")
              .arg(m_timings.replyTailMs));
}

void firmwareUpgrade::updateBeamline()
{
    QTcpSocket socket;
    bool connected = false;
    for (int attempt = 0; attempt < m_timings.connectAttempts && !connected; ++attempt) {
        QCoreApplication::processEvents();
        socket.abort();
        connected = connectToDevice(socket, m_ports.command, m_timings.connectMs);
        firmwarePause(m_timings.connectPauseMs);
    }
    print(connected ? u"Device connected, continue..."_s : u"ERROR: Device unconnected"_s);
    ReplyReader reader(socket);

    firmwareFile.setFileName(firmwarePath);
    if (!firmwareFile.open(QIODevice::ReadOnly)) {
        firmwareFile.close();
        print(u"CRITICAL: error in file opening, "_s + firmwareFile.errorString());
        socket.abort();
        fail();
        return;
    }
    print(u"Reading file..."_s);
    progress(1);
    const FlashPlan plan = planFlash(firmwareFile);
    progressStep = plan.progressStep();
    if (!plan.ok()) {
        firmwareFile.close();
        print(flashPlanProblemText(plan));
        socket.abort();
        fail();
        return;
    }
    print(u"Done!\n"_s);
    print(u"Erasing Kelvane memory..."_s);
    if (plan.sectors.isEmpty()) {
        firmwareFile.close();
        socket.abort();
        fail();
        return;
    }

    // A connection that never opened reads and writes nothing.
    const auto discard = [&socket, &reader] {
        if (socket.state() == QAbstractSocket::ConnectedState)
            reader.discardPending();
    };
    const auto send = [&socket](const QByteArray &bytes) {
        if (socket.state() == QAbstractSocket::ConnectedState) {
            socket.write(bytes);
            socket.flush();
        }
    };
    // Any answer lets the update go on, even one too long to be a line.
    const auto answered = [&] {
        const ReplyLine reply = readAnswer(socket, reader, m_timings.replyWaitMs, m_timings.replyWaits,
                                           m_timings.replyWaits * m_timings.replyWaitMs);
        return reply.status == ReplyStatus::TooLong || !reply.line.isEmpty();
    };
    const auto noReply = [&] {
        print(u"ERROR: No response from the device!"_s);
        firmwareFile.close();
        socket.abort();
        fail();
    };

    for (const int sector : plan.sectors) {
        firmwarePause(m_timings.erasePauseMs);
        progress(1);
        discard();
        send(QByteArray(wire::flashEraseCommand.data(), wire::flashEraseCommand.size()) + QByteArray::number(sector)
             + '\r');
        if (!answered()) {
            noReply();
            return;
        }
    }
    print(u"Erased!\n"_s);
    firmwareFile.close();
    if (!firmwareFile.open(QIODevice::ReadOnly)) {
        print(u"CRITICAL: error in file opening, "_s + firmwareFile.errorString());
        socket.abort();
        fail();
        return;
    }
    discard();
    send(QByteArray(wire::flashWriteCommand.data(), wire::flashWriteCommand.size()));
    if (!answered()) {
        noReply();
        return;
    }

    int linesSent = 0;
    while (!firmwareFile.atEnd()) {
        firmwarePause(m_timings.linePauseMs);
        if (linesSent == 0)
            print(u"Programming Device memory..."_s);
        discard();
        const QByteArray line = firmwareFile.readLine(flashMaxLineBytes + 1);
        if (line.isEmpty())
            break;
        send(line);
        ++linesSent;
        if (linesSent % progressStep == 0)
            progress(1);
        if (!answered()) {
            noReply();
            return;
        }
    }
    progress(100);
    print(u"Device succesfuly updated!\n"_s);
    print(u"Wait restart..."_s);
    firmwareFile.close();
    discard();
    send(QByteArray(wire::flashEndCommand.data(), wire::flashEndCommand.size()));
    if (!answered()) {
        noReply();
        return;
    }
    socket.close();
    socket.abort();
    print(u"Remote update succesful!"_s);
    print(u"Device manager has finished to update the device with success."_s);
    succeed();
}
