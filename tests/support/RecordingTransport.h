#pragma once

// A configuration transport that sends nothing: it records every datagram with the address it
// would leave from, and every bind, close and pause in order. Widget tests use it so that a save
// can never reach a network; an address in `unbindable` fails to bind like an interface that is
// gone.

#include "netconfig/ConfigurationTransport.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QStringList>

#include <cstdint>
#include <functional>

struct RecordedDatagram {
    QHostAddress from; // null for the unbound socket
    std::uint16_t fromPort = 0;
    QHostAddress to;
    std::uint16_t port = 0;
    QByteArray bytes;
};

class RecordingTransport : public ConfigurationTransport
{
public:
    bool sendUnbound(const QByteArray &datagram, const QHostAddress &to, std::uint16_t port) override;
    bool open(const QHostAddress &local, std::uint16_t port) override;
    bool send(const QByteArray &datagram, const QHostAddress &to, std::uint16_t port) override;
    void close() override;
    void pause(int ms) override;

    // "unicast TO:PORT", "open FROM:PORT", "bind failed FROM:PORT", "send TO:PORT", "close",
    // "pause MS".
    QStringList trace;
    QList<RecordedDatagram> datagrams;
    QList<QHostAddress> unbindable;
    // Runs inside every pause (a test looks at the window while it is sending).
    std::function<void(int ms)> onPause;

private:
    QHostAddress m_bound;
    std::uint16_t m_boundPort = 0;
    bool m_open = false;
};

// The fields of a "Quarnix Set:" message, decoded here independently of the product's encoder.
struct DecodedSetMessage {
    QByteArray mac;
    std::uint16_t port = 0;
    QString ip;
    QString mask;
    QString gateway;
    bool dhcp = false;
    bool valid = false;
};
DecodedSetMessage decodeSetMessage(const QByteArray &bytes);
