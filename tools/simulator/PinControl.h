#pragma once

// A serial bridge's pin-control port. Each 9-byte command (the command byte, then pin mask and
// value as 32-bit little-endian words) is applied to the bridge's pins and answered with 5 bytes:
// the command byte and the resulting 32-bit value of the register it set (0x19 directions, 0x1A
// active levels, 0x1B states). Faults: answers replaced per command byte, a port that refuses
// connections, and a port whose connection attempts go unanswered (they time out, as with a
// bridge that is still restarting) until some time after the start.

#include "simulator/SerialBridgeConfig.h"

#include <QHostAddress>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>

class QTcpServer;
class QTcpSocket;

namespace sim {

class SerialBridgeModel;

class PinControlService : public QObject
{
public:
    PinControlService(const QHostAddress &address, PinControlConfig config, std::shared_ptr<SerialBridgeModel> model,
                      int idleTimeoutMs, std::function<void(const QString &)> log, QObject *parent);
    ~PinControlService() override;

    // Binds the port (0: a free one, written back); nothing when the port is not to listen.
    bool start(std::uint16_t &port, QString *error);

private:
    bool listenNormally(QString *error);
    void accept();
    void becomeReachable();

    QHostAddress m_address;
    PinControlConfig m_config;
    std::shared_ptr<SerialBridgeModel> m_model;
    int m_idleTimeoutMs;
    std::function<void(const QString &)> m_log;
    std::uint16_t m_port = 0;
    QTcpServer *m_server = nullptr;
    // While unreachable: the one connection that fills the listen queue, so that the kernel drops
    // every further connection attempt instead of refusing it.
    QTcpSocket *m_plug = nullptr;
    QTimer m_reachable;
};

} // namespace sim
