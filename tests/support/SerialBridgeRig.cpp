/*
 * Builds a simulated serial bridge for tests and drives the product's serial-bridge stages against
 * it on a separate thread. BridgeRig turns a loopback address into a simulator configuration and
 * gives back the ports that the stages are to use. BridgeProgrammingRun then changes the baud
 * rate, programs one DSP, restores the rate and resets the pins, creating new stage objects for
 * each step. It shares one WorkerStandIn with the test: log lines go there under a mutex, and an
 * atomic error flag decides whether the DSP steps go on. The hex file helpers make firmware input
 * for such a run.
 */
#include "support/SerialBridgeRig.h"

#include "firmware/Pause.h"
#include "firmware/serialbridge/SendFirmware.h"
#include "firmware/serialbridge/dspProgMode.h"
#include "firmware/serialbridge/xPortConfiguration.h"
#include "support/TestSupport.h"

#include <QFile>

#include <unistd.h>

QHostAddress processLoopback(int host)
{
    const int pid = int(::getpid());
    return QHostAddress(QStringLiteral("127.%1.%2.%3").arg(20 + pid % 200).arg((pid / 200) % 250).arg(host));
}

// Fields that are not assigned here keep the defaults of SerialBridgeTimings.
SerialBridgeTimings fastTimings()
{
    SerialBridgeTimings t;
    t.setupConnectMs = 2000;
    t.setupLoginPauseMs = 1;
    t.setupAnswerPauseMs = 1;
    // The simulated bridge answers each line at once with one write: a tenth of a second of quiet
    // still ends a collection only after its text, even on a loaded machine.
    t.setupQuietMs = 100;
    t.setupSavePauseMs = 1;
    // Far above the quiet period, so that a collection normally ends because the bridge went quiet
    // and not because this limit ran out.
    t.setupCollectLimitMs = 5000;
    t.pinConnectMs = 2000;
    t.pinCommandPauseMs = 1;
    t.pinReplyMs = 1000;
    t.bootConnectMs = 2000;
    t.bootSettlePauseMs = 1;
    t.autobaudReplyMs = 1000;
    t.bootFirstOutputMs = 200;
    t.drainSecondMs = 60;
    t.drainLimitMs = 5000;
    t.flashConnectMs = 2000;
    t.flashSettlePauseMs = 1;
    t.replyFirstMs = 200;
    t.replyStepMs = 2; // the erase's quiet period: 400 ms
    t.replyLimitMs = 5000;
    t.segmentPauseMs = 1;
    t.writtenMs = 5000;
    t.closeMs = 500;
    t.restartRounds = 1;
    t.restartEventsMs = 1;
    t.restartSleepMs = 1;
    return t;
}

// Keys are word addresses while the values are bytes, two to a word, so a full 32-byte record
// moves the address on by 16. QMap hands out the blocks in ascending order of address.
QByteArray hexFileText(const QMap<std::uint32_t, QByteArray> &memory)
{
    const auto record = [](int type, std::uint16_t address, const QByteArray &data) {
        QByteArray bytes;
        bytes.append(char(data.size()));
        bytes.append(char(address >> 8));
        bytes.append(char(address & 0xff));
        bytes.append(char(type));
        bytes.append(data);
        int sum = 0;
        for (const char c : std::as_const(bytes))
            sum += quint8(c);
        // The checksum makes all bytes of a record add up to 0 modulo 256. The end-of-file record
        // has the bytes 00 00 00 01, so the checksum is FF and the line reads ":00000001FF".
        bytes.append(char(-sum & 0xff));
        return ':' + bytes.toHex().toUpper() + "\r\n";
    };
    QByteArray text;
    // A reader starts with an upper half of 0, so data below word address 0x10000 needs no type 04
    // record in front.
    std::uint32_t upper = 0;
    for (auto it = memory.cbegin(); it != memory.cend(); ++it) {
        for (qsizetype at = 0; at < it.value().size(); at += 32) {
            const std::uint32_t address = it.key() + std::uint32_t(at / 2);
            // A 64-byte block at 0xFFF0 gives a record at FFF0, and its second half starts at
            // 0x10000: a type 04 record with 0001 goes out first, then the data at 0000.
            if ((address >> 16) != upper) {
                upper = address >> 16;
                QByteArray upperBytes;
                upperBytes.append(char(upper >> 8));
                upperBytes.append(char(upper & 0xff));
                text += record(4, 0, upperBytes);
            }
            text += record(0, std::uint16_t(address & 0xffff), it.value().mid(at, 32));
        }
    }
    return text + record(1, 0, {});
}

// The size comparison makes a short write count as a failure, as well as a file that does not
// open.
bool writeHexFile(const QString &path, const QMap<std::uint32_t, QByteArray> &memory)
{
    QFile file(path);
    const QByteArray text = hexFileText(memory);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// A linear congruential generator that relies on the 32-bit unsigned wrap-around. The same count
// and seed give the same bytes, so a test can build its expected data again instead of storing it.
QByteArray patternBytes(int count, std::uint32_t seed)
{
    QByteArray bytes(count, Qt::Uninitialized);
    // Forces an odd start value, so seeds 2 and 3 yield the same sequence.
    std::uint32_t state = seed | 1;
    for (int i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        // Takes the top byte because the low bits of such a generator repeat after short periods.
        bytes[i] = char(state >> 24);
    }
    return bytes;
}

namespace {

// Zero ports ask for free ones, so the numbers in use must be taken from the simulator through
// BridgeRig::ports(). With the wildcard off, the simulator is tied to the given address.
sim::SimulatorConfig bridgeConfig(const QHostAddress &address, const sim::SerialBridgeConfig &serial)
{
    sim::SimulatorConfig config;
    config.ports = {0, 0, 0, 0, 0};
    config.listenWildcard = false;
    sim::BridgeConfig bridge;
    bridge.ip = address;
    bridge.mac = QStringLiteral("00:20:4A:00:00:09");
    bridge.peer = sim::BridgePeer::KapoTandem;
    bridge.serialNumber = QStringLiteral("KT-0042");
    bridge.serial = serial;
    config.bridges.append(bridge);
    return config;
}

} // namespace

// The simulator's configuration is built from m_address, so m_address must stay declared before
// m_simulator in the class: members are initialised in order of declaration.
BridgeRig::BridgeRig(const sim::SerialBridgeConfig &serial, int host)
    : m_address(processLoopback(host)), m_simulator(bridgeConfig(m_address, serial))
{
}

// Filled by position: the order here has to follow that of FirmwarePorts.
FirmwarePorts BridgeRig::firmwarePorts() const
{
    const sim::Ports p = ports();
    return {p.command, p.upload, p.setup, p.pinControl};
}

// When the simulator has no snapshot for this address, the caller gets a default-constructed one.
sim::SerialBridgeSnapshot BridgeRig::snapshot() const
{
    return m_simulator.serialBridge(m_address).value_or(sim::SerialBridgeSnapshot());
}

// Returns a copy made under the lock, so a test can read it while the run's thread goes on adding
// lines.
QStringList WorkerStandIn::lines() const
{
    QMutexLocker locker(&m_mutex);
    return m_lines;
}

void WorkerStandIn::print(const QString &line)
{
    QMutexLocker locker(&m_mutex);
    m_lines.append(line);
}

// Runs in the emitting thread when connected directly. The flag is set before the line is added,
// so whoever finds the error text in lines() also finds the flag raised.
void WorkerStandIn::onErrorDetected(const QString &errorMessage)
{
    errorFlag = true;
    print(errorMessage);
}

// The worker is borrowed, not owned, and must outlive the thread.
BridgeProgrammingRun::BridgeProgrammingRun(Settings settings, WorkerStandIn *worker)
    : m_settings(std::move(settings)), m_worker(worker)
{
}

// A failure to set 38400 or to program the DSP ends the run at once, with m_completed still false.
// A failure to restore 921600 does not: the pins are reset first and the run then counts as not
// completed.
void BridgeProgrammingRun::run()
{
    m_completed = false;
    if (!setBaudrate(38400))
        return;
    firmwareWait(m_settings.timings.restartRounds, m_settings.timings.restartEventsMs,
                 m_settings.timings.restartSleepMs);
    m_worker->print(QStringLiteral("Done!"));
    if (!programDsp())
        return;
    // The pins go back to normal even when the baud rate could not be restored.
    const bool restored = setBaudrate(921600);
    if (restored)
        m_worker->print(QStringLiteral("Done!"));
    firmwareWait(m_settings.timings.restartRounds, m_settings.timings.restartEventsMs,
                 m_settings.timings.restartSleepMs);
    // resetDsps() stands on the left so that it runs even when `restored` is false; the other way
    // round, && would skip it.
    m_completed = resetDsps() && restored;
}

// This stage reports failure by its return value, so the error text is passed to the worker by
// hand, which raises the error flag too.
bool BridgeProgrammingRun::setBaudrate(unsigned int baudrate)
{
    xPortConfiguration xport(m_settings.setupPassword);
    xport.setTimings(m_settings.timings);
    xport.setPort(m_settings.ports.setup);
    QObject::connect(&xport, &xPortConfiguration::signalIncreaseProgressBar, m_worker,
                     &WorkerStandIn::onIncreaseProgressBar, Qt::DirectConnection);
    m_worker->print(QStringLiteral("Set Baudrate to %1...").arg(baudrate));
    if (xport.setBaudrate(m_settings.ip, baudrate))
        return true;
    m_worker->onErrorDetected(xport.errorString());
    return false;
}

// The results of these stages arrive through their error signals, so the flag is tested after each
// call, and the next stage starts only when it is still clear.
bool BridgeProgrammingRun::programDsp()
{
    dspProgMode progMode;
    progMode.setTimings(m_settings.timings);
    progMode.setPorts(m_settings.ports.pinControl, m_settings.ports.command);
    progMode.setBootImage(standInBootProgram());
    SendFirmware sender;
    sender.setTimings(m_settings.timings);
    sender.setPort(m_settings.ports.command);
    // Direct: the stage objects live in this thread, the worker in another; the flag must be
    // set before the lines below test it.
    QObject::connect(&progMode, &dspProgMode::signalIncreaseProgressBar, m_worker,
                     &WorkerStandIn::onIncreaseProgressBar, Qt::DirectConnection);
    QObject::connect(&progMode, &dspProgMode::signalError, m_worker, &WorkerStandIn::onErrorDetected,
                     Qt::DirectConnection);
    QObject::connect(&sender, &SendFirmware::signalIncreaseProgressBar, m_worker, &WorkerStandIn::onIncreaseProgressBar,
                     Qt::DirectConnection);
    QObject::connect(&sender, &SendFirmware::signalErrorDetected, m_worker, &WorkerStandIn::onErrorDetected,
                     Qt::DirectConnection);
    QObject::connect(&sender, &SendFirmware::signalPrintMessage, m_worker, &WorkerStandIn::onPrintMessage,
                     Qt::DirectConnection);
    // A flag left over from an earlier run with the same worker would otherwise stop this one
    // after its first stage.
    m_worker->errorFlag = false;

    m_worker->print(QStringLiteral("Set GPIO..."));
    progMode.setState(m_settings.dsp, m_settings.ip);
    if (m_worker->errorFlag)
        return false;
    m_worker->print(QStringLiteral("Done!"));
    m_worker->print(QStringLiteral("Load Bootloader..."));
    progMode.loadBootloader();
    if (m_worker->errorFlag)
        return false;
    m_worker->print(QStringLiteral("Done!"));
    m_worker->print(QStringLiteral("Program..."));
    sender.programFirmware(m_settings.firmwarePath, m_settings.ip);
    if (m_worker->errorFlag)
        return false;
    m_worker->print(QStringLiteral("Done!"));
    return true;
}

// Needs no boot image, since it only sets the pins. The flag is not cleared here: an error raised
// since programDsp() cleared it, such as a failed restore of the baud rate, also makes the result
// false.
bool BridgeProgrammingRun::resetDsps()
{
    dspProgMode progMode;
    progMode.setTimings(m_settings.timings);
    progMode.setPorts(m_settings.ports.pinControl, m_settings.ports.command);
    QObject::connect(&progMode, &dspProgMode::signalIncreaseProgressBar, m_worker,
                     &WorkerStandIn::onIncreaseProgressBar, Qt::DirectConnection);
    QObject::connect(&progMode, &dspProgMode::signalError, m_worker, &WorkerStandIn::onErrorDetected,
                     Qt::DirectConnection);
    m_worker->print(QStringLiteral("Reset DSP..."));
    progMode.setState(0, m_settings.ip);
    return !m_worker->errorFlag;
}
