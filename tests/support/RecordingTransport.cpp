/*
 * Logs transport calls as text in `trace`, keeps the datagrams themselves in `datagrams`, and can
 * read a recorded message back into fields. send() needs a successful open() first and is refused
 * again after close(), while sendUnbound() needs neither and records a null source with port 0. A
 * test can hand recorded bytes to decodeSetMessage() and check `valid` before the other fields.
 */
#include "support/RecordingTransport.h"

namespace {

QString endpoint(const QHostAddress &address, std::uint16_t port)
{
    return address.toString() + QLatin1Char(':') + QString::number(port);
}

QString dotted(const QByteArray &bytes, int at)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(uchar(bytes.at(at)))
        .arg(uchar(bytes.at(at + 1)))
        .arg(uchar(bytes.at(at + 2)))
        .arg(uchar(bytes.at(at + 3)));
}

} // namespace

bool RecordingTransport::sendUnbound(const QByteArray &datagram, const QHostAddress &to, std::uint16_t port)
{
    trace.append(QStringLiteral("unicast ") + endpoint(to, port));
    datagrams.append({QHostAddress(), 0, to, port, datagram});
    return true;
}

bool RecordingTransport::open(const QHostAddress &local, std::uint16_t port)
{
    if (unbindable.contains(local)) {
        trace.append(QStringLiteral("bind failed ") + endpoint(local, port));
        return false;
    }
    trace.append(QStringLiteral("open ") + endpoint(local, port));
    m_bound = local;
    m_boundPort = port;
    m_open = true;
    return true;
}

bool RecordingTransport::send(const QByteArray &datagram, const QHostAddress &to, std::uint16_t port)
{
    if (!m_open) {
        trace.append(QStringLiteral("send without a socket"));
        return false;
    }
    trace.append(QStringLiteral("send ") + endpoint(to, port));
    datagrams.append({m_bound, m_boundPort, to, port, datagram});
    return true;
}

void RecordingTransport::close()
{
    trace.append(QStringLiteral("close"));
    m_open = false;
}

void RecordingTransport::pause(int ms)
{
    trace.append(QStringLiteral("pause ") + QString::number(ms));
    if (onPause)
        onPause(ms);
}

DecodedSetMessage decodeSetMessage(const QByteArray &bytes)
{
    DecodedSetMessage message;
    // 12 bytes of prefix, 6 of MAC, 2 of port, three 4-byte addresses and a 4-byte flag make 36.
    if (bytes.size() != 36 || !bytes.startsWith("Quarnix Set:"))
        return message;
    message.mac = bytes.mid(12, 6);
    // High byte first: 03 E8 gives 3 * 256 + 232 = 1000. The uchar casts keep bytes from 0x80 up
    // from being sign-extended.
    message.port = std::uint16_t(uchar(bytes.at(18)) << 8 | uchar(bytes.at(19)));
    message.ip = dotted(bytes, 20);
    message.mask = dotted(bytes, 24);
    message.gateway = dotted(bytes, 28);
    const QByteArray flag = bytes.mid(32, 4);
    message.dhcp = flag == QByteArray::fromHex("01000000");
    // A flag that is neither 01 00 00 00 nor four zeros leaves `valid` false, with the other
    // fields already filled.
    message.valid = message.dhcp || flag == QByteArray(4, '\0');
    return message;
}
