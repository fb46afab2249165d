#pragma once

// The network-configuration datagrams as the simulated devices read them, written from the
// devices' side independently of the host's encoder: the 36-byte "Quarnix Set:" message that an
// instrument takes when it names the instrument's MAC, and the 20-byte IP-SETUP packet that a
// bridge module takes when its MAC ends in the packet's two MAC bytes. Also what a device needs to
// move to a new address inside a lab namespace.

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <cstdint>
#include <optional>

namespace sim {

inline constexpr int setMessageSize = 36;
inline constexpr int ipSetupPacketSize = 20;

struct SetMessage {
    QByteArray mac; // 6 bytes
    std::uint16_t port = 0;
    QHostAddress ip;
    QHostAddress netmask;
    QHostAddress gateway;
    bool dhcp = false; // the word at 32 is little-endian: 1 on, 0 off
    std::uint32_t dhcpWord = 0;
};

struct IpSetupPacket {
    QByteArray macTail; // the last two bytes of the bridge's MAC
    QHostAddress ip;
};

// Anything that starts like one of the two (so that it is logged as a configuration datagram).
bool looksLikeConfiguration(const QByteArray &datagram);
// Exactly 36 bytes with the prefix; nothing otherwise.
std::optional<SetMessage> parseSetMessage(const QByteArray &datagram);
// Exactly 20 bytes with the fixed header; nothing otherwise.
std::optional<IpSetupPacket> parseIpSetupPacket(const QByteArray &datagram);

// The prefix length of a contiguous mask; nothing for a mask with holes.
std::optional<int> prefixLength(const QHostAddress &mask);

// True when this process runs in one of the lab's named network namespaces: only there may the
// simulator change addresses.
bool inLabNamespace();

// Adds `address`/`prefix` to the interface that holds `current`, unless an interface already
// holds it. Refuses outside a lab namespace. `error` says why it failed.
bool addNamespaceAddress(const QHostAddress &current, const QHostAddress &address, int prefix, QString *error);

} // namespace sim
