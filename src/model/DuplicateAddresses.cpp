/*
 * Finds devices that share an IP address and words the warning for each. Records are grouped by
 * address as indexes into the device list, and MAC keys then tell real conflicts from one device
 * listed twice. One device can be checked with `devicesUsingAddress` and `duplicateAddressText`,
 * or the whole list at once with `duplicateAddressTexts`. Indexes and maps hold only for the list
 * they were made from, so they must be rebuilt when it changes.
 */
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
    const QHash<QString, QList<int>> byAddress = devicesByAddress(devices);
    QHash<QString, QList<int>> duplicates;
    for (auto it = byAddress.cbegin(); it != byAddress.cend(); ++it) {
        const QList<int> &indexes = it.value();
        if (indexes.size() < 2)
            continue;
        // One device listed twice (the same MAC) is no conflict.
        const QString first = macKey(devices.at(indexes.front()).mac);
        // Comparing with the first key is enough: if none differs from it, all are equal. For keys
        // A, A, B the address is a duplicate and all three indexes are kept.
        const bool distinct = std::any_of(indexes.cbegin() + 1, indexes.cend(),
                                          [&](int i) { return macKey(devices.at(i).mac) != first; });
        if (distinct)
            duplicates.insert(it.key(), indexes);
    }
    return duplicates;
}

namespace {

// The devices at `candidates` (all of them using `ip`) other than `self` and other than a second
// listing of the device at `self`.
QList<int> othersUsing(const QList<Device_t> &devices, const QList<int> &candidates, int self)
{
    QList<int> others;
    // A `self` outside the list, such as -1, leaves this empty, and then no candidate is left out.
    const QString selfMac = self >= 0 && self < devices.size() ? macKey(devices.at(self).mac) : QString();
    for (const int i : candidates) {
        if (i == self)
            continue;
        // An empty key must not count as a match, or devices without a MAC would pass for one
        // device.
        if (!selfMac.isEmpty() && macKey(devices.at(i).mac) == selfMac)
            continue;
        others.append(i);
    }
    return others;
}

} // namespace

QList<int> devicesUsingAddress(const QList<Device_t> &devices, const QString &ip, int self)
{
    if (!inUse(ip))
        return {};
    QList<int> candidates;
    for (int i = 0; i < devices.size(); ++i) {
        if (devices.at(i).ip == ip)
            candidates.append(i);
    }
    return othersUsing(devices, candidates, self);
}

// Indexes are appended in rising order, so devices are later named in list order.
QHash<QString, QList<int>> devicesByAddress(const QList<Device_t> &devices)
{
    QHash<QString, QList<int>> byAddress;
    for (int i = 0; i < devices.size(); ++i) {
        if (inUse(devices.at(i).ip))
            byAddress[devices.at(i).ip].append(i);
    }
    return byAddress;
}

// Gives the same answer as the scan above, without walking the list for each query, provided
// `byAddress` was built from these `devices`.
QList<int> devicesUsingAddress(const QList<Device_t> &devices, const QHash<QString, QList<int>> &byAddress,
                               const QString &ip, int self)
{
    if (!inUse(ip))
        return {};
    return othersUsing(devices, byAddress.value(ip), self);
}

namespace {

// The line for the devices at `named` (indexes of `devices`) and `unnamed` more.
QString addressLine(const QList<Device_t> &devices, const QString &ip, const QList<int> &named, int unnamed)
{
    QStringList names;
    for (const int i : named) {
        const Device_t &d = devices.at(i);
        // Falls back from module ID to group, and below to the code, so that a sparse record can
        // still be recognised.
        const QString name = d.moduleId.isEmpty() ? d.group : d.moduleId;
        names.append(QCoreApplication::translate("DuplicateAddresses", "%1 (SN %2, MAC %3)")
                         .arg(name.isEmpty() ? d.code : name, d.serialNumber, d.mac));
    }
    if (unnamed > 0) {
        return QCoreApplication::translate("DuplicateAddresses", "%1 is also the address of %2 and %3 more devices.")
            .arg(ip, names.join(QLatin1String(", ")))
            .arg(unnamed);
    }
    return QCoreApplication::translate("DuplicateAddresses", "%1 is also the address of %2.")
        .arg(ip, names.join(QLatin1String(", ")));
}

} // namespace

// Indexes outside the list are neither named nor counted. Valid ones beyond the first
// `namedDuplicates` only raise the number at the end of the sentence.
QString duplicateAddressText(const QList<Device_t> &devices, const QString &ip, const QList<int> &others)
{
    QList<int> named;
    int unnamed = 0;
    for (const int i : others) {
        if (i < 0 || i >= devices.size())
            continue;
        if (named.size() < namedDuplicates)
            named.append(i);
        else
            ++unnamed;
    }
    return addressLine(devices, ip, named, unnamed);
}

QHash<int, QString> duplicateAddressTexts(const QList<Device_t> &devices)
{
    return duplicateAddressTexts(devices, duplicateAddresses(devices));
}

// The indexes in `duplicates` are used unchecked, so the map must come from this same list.
QHash<int, QString> duplicateAddressTexts(const QList<Device_t> &devices, const QHash<QString, QList<int>> &duplicates)
{
    QHash<int, QString> texts;
    for (auto it = duplicates.cbegin(); it != duplicates.cend(); ++it) {
        const QList<int> &indexes = it.value();
        QStringList keys;
        keys.reserve(indexes.size());
        QHash<QString, int> listings; // how often each MAC of this address is listed
        for (const int i : indexes) {
            keys.append(macKey(devices.at(i).mac));
            ++listings[keys.constLast()];
        }
        QList<int> previousNamed;
        int previousCount = -1;
        QString previousText;
        for (qsizetype p = 0; p < indexes.size(); ++p) {
            // With keys A, A, B, each A has 3 - 2 = 1 other and B has 3 - 1 = 2. A device without
            // a MAC leaves out only itself.
            const QString &self = keys.at(p);
            // As devicesUsingAddress: the device itself and its other listings are not "others".
            const int count = int(indexes.size()) - (self.isEmpty() ? 1 : listings.value(self));
            // Cannot happen with a map from `duplicateAddresses`, where at least two keys differ;
            // it covers maps whose listings all belong to one device.
            if (count <= 0)
                continue;
            QList<int> named;
            for (qsizetype q = 0; q < indexes.size() && named.size() < namedDuplicates; ++q) {
                if (q == p || (!self.isEmpty() && keys.at(q) == self))
                    continue;
                named.append(indexes.at(q));
            }
            // Devices past the first few usually name the same others with the same count, so the
            // sentence is reused. For distinct MACs it is built at most `namedDuplicates` + 1
            // times per address. The remembered values start afresh for each address, as the text
            // contains it.
            if (named != previousNamed || count != previousCount) {
                previousText = addressLine(devices, it.key(), named, count - int(named.size()));
                previousNamed = named;
                previousCount = count;
            }
            texts.insert(indexes.at(p), previousText);
        }
    }
    return texts;
}
