/*
 * Keeps the baud rate, pins, counters and two DSPs of one bridge behind a single mutex. Pin
 * commands change three registers, from which the electrical levels are derived; an edge on the
 * reset level stops or starts the DSPs. The baud rate and the DSP modes together decide whether a
 * connection goes to the tunnel, and tunnel bytes go to the one DSP that listens.
 */
#include "simulator/SerialBridgeModel.h"

using namespace Qt::StringLiterals;

namespace sim {

namespace {

constexpr std::uint32_t pinMask = 0x07; // the bridge has three configurable pins
constexpr std::uint32_t resetPin = 1u << 2;
constexpr std::uint32_t communicationBootPin = 1u << 1;
constexpr std::uint32_t controlBootPin = 1u << 0;
constexpr std::uint32_t instrumentBaudRate = 921600;
constexpr qsizetype maxSetupBytesKept = 1024 * 1024;

// Reads four bytes, lowest first: 04 00 00 00 gives 4. The caller guarantees that at + 3 is inside
// the view.
std::uint32_t wordAt(QByteArrayView bytes, qsizetype at)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | std::uint8_t(bytes.at(at + i));
    return value;
}

} // namespace

SerialBridgeModel::SerialBridgeModel(const SerialBridgeConfig &config)
    : m_dsps {DspEmulator(config.dsp), DspEmulator(config.dsp)}
{
    m_state.baudRate = config.baudRate;
}

int SerialBridgeModel::setupConnected()
{
    QMutexLocker locker(&m_mutex);
    return ++m_state.setupConnections;
}

void SerialBridgeModel::setupReceived(QByteArrayView bytes)
{
    QMutexLocker locker(&m_mutex);
    // The limit is tested before appending, so the last chunk may carry the size past it.
    if (m_state.setupReceived.size() < maxSetupBytesKept)
        m_state.setupReceived.append(bytes);
}

void SerialBridgeModel::saveBaudRate(std::uint32_t baudRate)
{
    QMutexLocker locker(&m_mutex);
    m_state.baudRate = baudRate;
    ++m_state.setupSaves;
}

std::uint32_t SerialBridgeModel::baudRate() const
{
    QMutexLocker locker(&m_mutex);
    return m_state.baudRate;
}

int SerialBridgeModel::pinConnected()
{
    QMutexLocker locker(&m_mutex);
    return ++m_state.pinConnections;
}

// Call with the mutex held. With directions 7, active levels 0 and states 4, only pin 2 is high;
// with directions 0 all three read high, whatever the states say.
std::uint32_t SerialBridgeModel::pinLevels() const
{
    const std::uint32_t driven = (m_state.pinStates ^ m_state.pinActiveLevels) & m_state.pinDirections;
    return (driven | ~m_state.pinDirections) & pinMask;
}

QByteArray SerialBridgeModel::pinCommand(QByteArrayView command)
{
    QMutexLocker locker(&m_mutex);
    // Unknown commands are recorded too, before the code is looked at.
    m_state.pinCommands.append(command.toByteArray());
    const std::uint8_t code = std::uint8_t(command.at(0));
    const std::uint32_t mask = wordAt(command, 1) & pinMask;
    const std::uint32_t value = wordAt(command, 5);
    std::uint32_t *target = nullptr;
    switch (code) {
    case 0x19:
        target = &m_state.pinDirections;
        break;
    case 0x1A:
        target = &m_state.pinActiveLevels;
        break;
    case 0x1B:
        target = &m_state.pinStates;
        break;
    default:
        return QByteArray();
    }
    // DSPs react to a change of the reset level, not to the command itself, so repeating a command
    // leaves them alone.
    const std::uint32_t before = pinLevels();
    *target = (*target & ~mask) | (value & mask);
    const std::uint32_t after = pinLevels();
    if ((before & resetPin) && !(after & resetPin)) {
        for (DspEmulator &dsp : m_dsps)
            dsp.holdInReset();
    } else if (!(before & resetPin) && (after & resetPin)) {
        // Levels 6 release both: pin 1 high starts the communication DSP's firmware, pin 0 low the
        // control DSP's boot loader.
        m_dsps[0].release(!(after & communicationBootPin));
        m_dsps[1].release(!(after & controlBootPin));
    }
    // The answer is the code and the register's new value, lowest byte first.
    QByteArray reply(1, char(code));
    for (int shift = 0; shift < 32; shift += 8)
        reply.append(char((*target >> shift) & 0xff));
    return reply;
}

bool SerialBridgeModel::routesTunnel() const
{
    QMutexLocker locker(&m_mutex);
    return m_state.baudRate != instrumentBaudRate || m_dsps[0].mode() != DspMode::Application
        || m_dsps[1].mode() != DspMode::Application;
}

void SerialBridgeModel::tunnelConnected()
{
    QMutexLocker locker(&m_mutex);
    ++m_state.tunnelConnections;
}

QList<DspEmulator::Output> SerialBridgeModel::serialBytes(QByteArrayView bytes, QString *note)
{
    QMutexLocker locker(&m_mutex);
    const bool first = m_dsps[0].listening();
    const bool second = m_dsps[1].listening();
    // Two listeners at once would collide on the line, so neither gets the bytes.
    if (first && second) {
        if (note)
            *note = u"both DSPs in their boot loaders drive the line: %1 bytes lost"_s.arg(bytes.size());
        return {};
    }
    if (!first && !second) {
        if (note)
            *note = u"%1 bytes on the serial line, nobody listens"_s.arg(bytes.size());
        return {};
    }
    return m_dsps[first ? 0 : 1].receive(bytes, m_state.baudRate, note);
}

SerialBridgeSnapshot SerialBridgeModel::snapshot() const
{
    QMutexLocker locker(&m_mutex);
    SerialBridgeSnapshot snapshot = m_state;
    snapshot.dsps = {m_dsps[0].snapshot(), m_dsps[1].snapshot()};
    return snapshot;
}

} // namespace sim
