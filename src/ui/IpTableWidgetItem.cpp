#include "ui/IpTableWidgetItem.h"

#include <QHostAddress>

#include <optional>

namespace {

std::optional<quint32> ipv4Value(const QString &text)
{
    const QHostAddress address(text);
    if (address.protocol() != QAbstractSocket::IPv4Protocol)
        return std::nullopt;
    return address.toIPv4Address();
}

} // namespace

bool IpTableWidgetItem::operator<(const QTableWidgetItem &other) const
{
    const QString mine = text();
    const QString theirs = other.text();
    const std::optional<quint32> a = ipv4Value(mine);
    const std::optional<quint32> b = ipv4Value(theirs);
    if (a && b)
        return *a < *b;
    if (a != b)
        return a.has_value();
    return mine < theirs;
}
