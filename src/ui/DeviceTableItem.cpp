#include "ui/DeviceTableItem.h"

#include <typeinfo>

DeviceTableItem::DeviceTableItem(const QString &text, int deviceIndex, bool centred)
    : m_text(text), m_deviceIndex(deviceIndex), m_centred(centred)
{
}

QVariant DeviceTableItem::data(int role) const
{
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return m_text;
    case Qt::UserRole:
        return m_deviceIndex >= 0 ? QVariant(m_deviceIndex) : QTableWidgetItem::data(role);
    case Qt::TextAlignmentRole:
        return m_centred ? QVariant(int(Qt::AlignCenter)) : QTableWidgetItem::data(role);
    default:
        return QTableWidgetItem::data(role);
    }
}

void DeviceTableItem::setData(int role, const QVariant &value)
{
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        m_text = value.toString();
        textChanged();
        break;
    case Qt::UserRole: {
        bool ok = false;
        const int index = value.toInt(&ok);
        m_deviceIndex = ok && index >= 0 ? index : -1;
        if (m_deviceIndex >= 0 || !value.isValid())
            break;
        // Anything but a device index is kept as given.
        QTableWidgetItem::setData(role, value);
        return;
    }
    case Qt::TextAlignmentRole:
        m_centred = value.toInt() == int(Qt::AlignCenter);
        if (m_centred || !value.isValid())
            break;
        QTableWidgetItem::setData(role, value);
        return;
    default:
        QTableWidgetItem::setData(role, value);
        return;
    }
    // The base class stores the value as well; what matters is that it tells the table.
    QTableWidgetItem::setData(role, value);
}

bool DeviceTableItem::operator<(const QTableWidgetItem &other) const
{
    // A sort of a large table compares a million times: the exact type is checked first, as it
    // is much cheaper than a cast through the hierarchy.
    if (typeid(other) == typeid(DeviceTableItem))
        return m_text < static_cast<const DeviceTableItem &>(other).m_text;
    if (const auto *item = dynamic_cast<const DeviceTableItem *>(&other))
        return m_text < item->m_text;
    return QTableWidgetItem::operator<(other);
}
