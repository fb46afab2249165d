#pragma once

// The item of the device table's IP column: sorts IPv4 addresses by their numeric value, so
// 10.0.0.9 comes before 10.0.0.10.

#include "ui/DeviceTableItem.h"

#include <optional>

class IpTableWidgetItem : public DeviceTableItem
{
public:
    explicit IpTableWidgetItem(const QString &text, int deviceIndex = -1, bool centred = false);

    // IPv4 addresses in numeric order; texts that are not IPv4 addresses after all addresses, in
    // text order among themselves. Comparing an address and a non-address by text instead would
    // make the order depend on where the rows stood before sorting.
    bool operator<(const QTableWidgetItem &other) const override;

    // What the order compares of a text: its IPv4 address, none for any other text.
    static std::optional<quint32> addressOf(const QString &text);

protected:
    // The address is read once per text, not at every comparison of a sort.
    void textChanged() override;

private:
    std::optional<quint32> m_address;
};
