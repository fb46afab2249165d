#pragma once

// The item of the device table's IP column: sorts IPv4 addresses by their numeric value, so
// 10.0.0.9 comes before 10.0.0.10.

#include <QTableWidgetItem>

class IpTableWidgetItem : public QTableWidgetItem
{
public:
    explicit IpTableWidgetItem(const QString &text) : QTableWidgetItem(text) { }

    // IPv4 addresses in numeric order; texts that are not IPv4 addresses after all addresses, in
    // text order among themselves. Comparing an address and a non-address by text instead would
    // make the order depend on where the rows stood before sorting.
    bool operator<(const QTableWidgetItem &other) const override;
};
