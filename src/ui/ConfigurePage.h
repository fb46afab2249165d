#pragma once

// The configure page's table: the new IP address, subnet mask, gateway and DHCP box of the device
// that is current in the device table, filled by the rules of its device type. The window keeps
// the slots; this class holds the table and does what they ask of it.

#include "model/Device.h"
#include "netconfig/ConfigurationRules.h"

#include <QObject>
#include <QString>

#include <functional>

class QCheckBox;
class QTableWidget;

class ConfigurePage : public QObject
{
public:
    // `connectDhcpBox` connects a freshly offered DHCP box's state changes to the window.
    ConfigurePage(QTableWidget *table, std::function<void(QCheckBox *)> connectDhcpBox, QObject *parent = nullptr);

    // The empty state: labels, "unknown" greyed, a disabled "N.A." box.
    void reset();
    // The labels and the value cells of the address rows become read-only.
    void lockCells();
    // A new value item in `row`: greyed and read-only, or editable in the default colour.
    void setValue(ConfigureRow row, const QString &text, bool greyed);

    // Fills the table for `device` (after `reset`).
    void showDevice(const Device_t &device);
    // The DHCP box changed: the stored addresses again, read-only while DHCP is ticked.
    void refill(const Device_t &device);

    // The box in the DHCP row (replaced by every `reset`).
    QCheckBox *dhcpBox() const;
    // What the table holds; an edit still open in a cell is taken first.
    ConfigureEntries entries();

private:
    QTableWidget *m_table;
    std::function<void(QCheckBox *)> m_connectDhcpBox;
};
