#pragma once

// The state of one emulated serial bridge that its services share: the serial channel's baud rate
// (set by the setup mode), the three pins that drive the DSPs' reset and boot-mode lines (set by
// the pin control) and the two DSPs on the serial line (reached through the tunnel). Pin 2 high
// releases both DSPs from reset; at that moment a DSP whose boot-mode line is low (pin 1 for the
// communication DSP, pin 0 for the control DSP) starts its ROM boot loader, the other runs its
// firmware. Pins that are not outputs read high. Thread-safe: the simulator's thread changes it,
// tests read snapshots from theirs.

#include "simulator/DspEmulator.h"
#include "simulator/SerialBridgeConfig.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QMutex>

#include <array>
#include <cstdint>

namespace sim {

class SerialBridgeModel
{
public:
    explicit SerialBridgeModel(const SerialBridgeConfig &config);

    // Each returns the number of the new connection (1 for the first).
    int setupConnected();
    void setupReceived(QByteArrayView bytes);
    void saveBaudRate(std::uint32_t baudRate);
    std::uint32_t baudRate() const;

    int pinConnected();
    // Applies a 9-byte command and returns the bridge's answer (empty for an unknown command).
    QByteArray pinCommand(QByteArrayView command);

    // True when the serial line does not lead to the instrument's firmware now: a DSP is in reset
    // or in its boot loader, or the channel runs at another rate than the instrument's.
    bool routesTunnel() const;
    void tunnelConnected();
    // Bytes from the tunnel onto the serial line; `note` gets a line for the log, if any.
    QList<DspEmulator::Output> serialBytes(QByteArrayView bytes, QString *note);

    SerialBridgeSnapshot snapshot() const;

private:
    std::uint32_t pinLevels() const;

    mutable QMutex m_mutex;
    SerialBridgeSnapshot m_state; // all but the DSPs, which snapshot() adds
    std::array<DspEmulator, 2> m_dsps;
};

} // namespace sim
