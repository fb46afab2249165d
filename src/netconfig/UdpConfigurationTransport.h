#pragma once

// The transport of the product: UDP sockets on the host's interfaces, and pauses during which the
// calling thread's event loop keeps turning, so that a window repaints and shows progress while a
// long list of devices is sent with its fixed spacings.

#include "netconfig/ConfigurationTransport.h"

#include <memory>

class QUdpSocket;

// Waits at least `ms` milliseconds. With an event dispatcher on the calling thread its events are
// processed meanwhile (a window stays responsive); without one the thread sleeps.
void pauseTurningEventLoop(int ms);

class UdpConfigurationTransport : public ConfigurationTransport
{
public:
    UdpConfigurationTransport();
    ~UdpConfigurationTransport() override;

    bool sendUnbound(const QByteArray &datagram, const QHostAddress &to, std::uint16_t port) override;
    bool open(const QHostAddress &local, std::uint16_t port) override;
    bool send(const QByteArray &datagram, const QHostAddress &to, std::uint16_t port) override;
    void close() override;
    void pause(int ms) override;

private:
    std::unique_ptr<QUdpSocket> m_socket;
};
