// Rows of the multi-device table and the texts of a device's answer that the configuration
// messages are built from: lines of text, six to a row (group, serial number, MAC, IP, mask,
// gateway). Nothing is sent: a transport here checks every datagram the sender hands it.

#include "netconfig/ChangeNetworkConfiguration.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

namespace {

class CheckingTransport : public ConfigurationTransport
{
public:
    bool sendUnbound(const QByteArray &datagram, const QHostAddress &, std::uint16_t port) override
    {
        check(datagram, port);
        return true;
    }
    bool open(const QHostAddress &, std::uint16_t) override { return true; }
    bool send(const QByteArray &datagram, const QHostAddress &, std::uint16_t port) override
    {
        check(datagram, port);
        return true;
    }
    void close() override { }
    void pause(int) override { }

private:
    static void check(const QByteArray &datagram, std::uint16_t port)
    {
        const bool message
            = port == wire::discoveryPort && datagram.size() == 36 && datagram.startsWith("Quarnix Set:");
        const bool packet
            = port == wire::bridgePort && datagram.size() == 20 && datagram.startsWith(wire::ipSetupHeader);
        if (!message && !packet)
            __builtin_trap();
        // The address of either is never one the checks refuse.
        const int at = message ? 20 : 16;
        const quint32 ip = quint32(uchar(datagram.at(at))) << 24 | quint32(uchar(datagram.at(at + 1))) << 16
            | quint32(uchar(datagram.at(at + 2))) << 8 | quint32(uchar(datagram.at(at + 3)));
        if (ip == 0 || ip == 0xFFFFFFFFu)
            __builtin_trap();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QStringList lines = text.split(QLatin1Char('\n'));

    for (const QString &line : lines) {
        if (const auto number = ipv4FromText(line)) {
            // What the parser accepts reads back to the same number.
            if (ipv4FromText(QHostAddress(*number).toString()) != number)
                __builtin_trap();
        }
        if (const auto mac = macBytesFromText(line); mac && mac->size() != 6)
            __builtin_trap();
    }

    QList<QStringList> rows;
    for (qsizetype i = 0; i < lines.size(); i += 6)
        rows.append(lines.mid(i, 6));
    changeNetworkConfiguration sender;
    sender.setTransport(std::make_shared<CheckingTransport>());
    const bool all = sender.sendConfigurationRows(
        {{QStringLiteral("eth0"), QStringLiteral("10.0.0.1"), QStringLiteral("255.255.255.0"), true}}, rows);
    const QList<ConfigurationOutcome> outcomes = sender.rowOutcomes();
    if (outcomes.size() > rows.size() || (all && outcomes.size() != rows.size()))
        __builtin_trap();
    for (const ConfigurationOutcome &outcome : outcomes) {
        if (!outcome.refused() && outcome.broadcastInterfaces != 1)
            __builtin_trap();
    }
    return 0;
}
