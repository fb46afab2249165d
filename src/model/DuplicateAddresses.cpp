#include "model/DuplicateAddresses.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>

namespace {

bool inUse(const QString &ip)
{
    return !ip.isEmpty() && ip != QLatin1String("0.0.0.0");
}

} // namespace

QHash<QString, QList<int>> duplicateAddresses(const QList<Device_t> &devices)
{
    QHash<QString, QList<int>> byAddress;
    for (int i = 0; i < devices.size(); ++i) {
        if (inUse(devices.at(i).ip))
            byAddress[devices.at(i).ip].append(i);
    }
    QHash<QString, QList<int>> duplicates;
    for (auto it = byAddress.cbegin(); it != byAddress.cend(); ++it) {
        const QList<int> &indexes = it.value();
        if (indexes.size() < 2)
            continue;
        // One device listed twice (the same MAC) is no conflict.
        const QString first = macKey(devices.at(indexes.front()).mac);
        const bool distinct = std::any_of(indexes.cbegin() + 1, indexes.cend(),
                                          [&](int i) { return macKey(devices.at(i).mac) != first; });
        if (distinct)
            duplicates.insert(it.key(), indexes);
    }
    return duplicates;
}

QList<int> devicesUsingAddress(const QList<Device_t> &devices, const QString &ip, int self)
{
    QList<int> others;
    if (!inUse(ip))
        return others;
    const QString selfMac = self >= 0 && self < devices.size() ? macKey(devices.at(self).mac) : QString();
    for (int i = 0; i < devices.size(); ++i) {
        if (i == self || devices.at(i).ip != ip)
            continue;
        if (!selfMac.isEmpty() && macKey(devices.at(i).mac) == selfMac)
            continue;
        others.append(i);
    }
    return others;
}

QString duplicateAddressText(const QList<Device_t> &devices, const QString &ip, const QList<int> &others)
{
    return duplicateAddressText(devices, ip, others, others.size());
}

QString duplicateAddressText(const QList<Device_t> &devices, const QString &ip, const QList<int> &named,
                             qsizetype total)
{
    QStringList names;
    for (const int i : named) {
        if (i < 0 || i >= devices.size())
            continue;
        const Device_t &d = devices.at(i);
        const QString name = d.moduleId.isEmpty() ? d.group : d.moduleId;
        names.append(QCoreApplication::translate("DuplicateAddresses", "%1 (SN %2, MAC %3)")
                         .arg(name.isEmpty() ? d.code : name, d.serialNumber, d.mac));
    }
    if (total > named.size()) {
        return QCoreApplication::translate("DuplicateAddresses", "%1 is also the address of %2 and %3 more devices.")
            .arg(ip, names.join(QLatin1String(", ")))
            .arg(total - named.size());
    }
    return QCoreApplication::translate("DuplicateAddresses", "%1 is also the address of %2.")
        .arg(ip, names.join(QLatin1String(", ")));
}
