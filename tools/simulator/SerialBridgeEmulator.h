#pragma once

// The serial-bridge services of one simulated bridge module: its setup mode on the setup port,
// its pin control on the pin-control port, and its serial tunnel whenever the line leads to a
// DSP's boot loader or boot program instead of the instrument (the Simulator hands such
// connections of the command port over). All of it shares one SerialBridgeModel, which tests
// read through snapshots. Lives in the simulator's thread.

#include "simulator/SerialBridgeConfig.h"

#include <QHostAddress>
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>

class QTcpServer;
class QTcpSocket;

namespace sim {

class PinControlService;
class SerialBridgeModel;

class SerialBridgeEmulator : public QObject
{
public:
    SerialBridgeEmulator(const QHostAddress &address, SerialBridgeConfig config, int idleTimeoutMs,
                         std::function<void(const QString &)> log, QObject *parent = nullptr);
    ~SerialBridgeEmulator() override;

    // Binds the setup and pin-control ports (0: a free one, written back).
    bool start(std::uint16_t &setupPort, std::uint16_t &pinControlPort, QString *error);
    // Takes a new connection of the command port when the serial line does not lead to the
    // instrument now; false leaves it to the instrument.
    bool takeTunnel(QTcpSocket *socket);

    std::shared_ptr<SerialBridgeModel> model() const { return m_model; }

private:
    void acceptSetup();

    QHostAddress m_address;
    SerialBridgeConfig m_config;
    int m_idleTimeoutMs;
    std::function<void(const QString &)> m_log;
    std::shared_ptr<SerialBridgeModel> m_model;
    QTcpServer *m_setupServer = nullptr;
    PinControlService *m_pins = nullptr;
};

} // namespace sim
