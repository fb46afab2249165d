#pragma once

// How the datagrams of a network configuration leave the host. The message layer decides what is
// sent, in which order and with which pauses; a transport carries it out. The product sends UDP
// datagrams (UdpConfigurationTransport); widget tests record them instead, so that nothing they do
// can reach a network.

#include <QByteArray>
#include <QHostAddress>

#include <cstdint>

class ConfigurationTransport
{
public:
    virtual ~ConfigurationTransport() = default;

    // Sends from a new, unbound socket that is discarded at once. True when the system took the
    // whole datagram.
    virtual bool sendUnbound(const QByteArray &datagram, const QHostAddress &to, std::uint16_t port) = 0;
    // Opens a socket bound to `local`:`port` that shares the address with the sockets already bound
    // there (the scan listener holds 0.0.0.0 on the same port). False when it cannot be bound.
    virtual bool open(const QHostAddress &local, std::uint16_t port) = 0;
    // Sends from the socket that `open` bound.
    virtual bool send(const QByteArray &datagram, const QHostAddress &to, std::uint16_t port) = 0;
    virtual void close() = 0;
    // The spacing between two datagrams.
    virtual void pause(int ms) = 0;
};
