/*
 * Sorts table cells by the IPv4 address in their text, which is parsed when the text is set and
 * kept for the comparisons.
 */
#include "ui/IpTableWidgetItem.h"

#include <QHostAddress>

#include <typeinfo>

std::optional<quint32> IpTableWidgetItem::addressOf(const QString &text)
{
    const QHostAddress address(text);
    if (address.protocol() != QAbstractSocket::IPv4Protocol)
        return std::nullopt;
    return address.toIPv4Address();
}

IpTableWidgetItem::IpTableWidgetItem(const QString &text, int deviceIndex, bool centred)
    : DeviceTableItem(text, deviceIndex, centred), m_address(addressOf(text))
{
}

void IpTableWidgetItem::textChanged()
{
    m_address = addressOf(keptText());
}

bool IpTableWidgetItem::operator<(const QTableWidgetItem &other) const
{
    const auto *ip = typeid(other) == typeid(IpTableWidgetItem) ? static_cast<const IpTableWidgetItem *>(&other)
                                                                : dynamic_cast<const IpTableWidgetItem *>(&other);
    const QString &mine = keptText();
    const QString theirs = ip ? ip->keptText() : other.text();
    const std::optional<quint32> a = m_address;
    // An item of another class has no kept address, so its text is parsed here.
    const std::optional<quint32> b = ip ? ip->m_address : addressOf(theirs);
    if (a && b)
        return *a < *b;
    // Two empty optionals are equal, so here exactly one side has an address, and that side comes
    // first.
    if (a != b)
        return a.has_value();
    return mine < theirs;
}
