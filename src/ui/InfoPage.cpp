/*
 * Fills a two-column table with the labels and values of one device. show() rebuilds the rows from
 * scratch through append(), which escapes both texts, and calls markConflict() once the other rows
 * are in. That step looks the address up in the whole scan, so it needs the device's place in the
 * list to leave the device itself out.
 */
#include "ui/InfoPage.h"

#include "model/Catalogue.h"
#include "model/DuplicateAddresses.h"
#include "model/VisibleText.h"
#include "ui/PlainToolTip.h"

#include <QStyle>
#include <QTableWidget>

namespace {

QString dhcpText(const Device_t &device)
{
    switch (device.dhcpState()) {
    case DhcpState::On:
        return QStringLiteral("ON");
    case DhcpState::Off:
        return QStringLiteral("OFF");
    case DhcpState::NotAvailable:
        break;
    }
    return QStringLiteral("Not Available");
}

} // namespace

// Values come from the network: shown with their control characters escaped, kept raw in the
// record.
void InfoPage::append(const QString &label, const QString &value)
{
    const int row = m_table->rowCount();
    m_table->insertRow(row);
    m_table->setItem(row, 0, new QTableWidgetItem(visibleText(label)));
    m_table->setItem(row, 1, new QTableWidgetItem(visibleText(value)));
}

void InfoPage::show(const QList<Device_t> &devices, const Device_t *device)
{
    m_table->setRowCount(0);
    if (!device)
        return;
    append(fieldLabels[DeviceField::ModuleId], device->moduleId);
    append(fieldLabels[DeviceField::Group], device->group);
    append(fieldLabels[DeviceField::Description], device->description);
    append(fieldLabels[DeviceField::SerialNumber], device->serialNumber);
    append(fieldLabels[DeviceField::Firmware], device->firmware);
    append(fieldLabels[DeviceField::Mac], device->mac);
    // Taken before the address is appended, so it is the number that row is about to get: six rows
    // stand above it, which makes it 6. markConflict() finds the cell by this number.
    const int ipRow = m_table->rowCount();
    append(fieldLabels[DeviceField::Ip], device->ip);
    append(fieldLabels[DeviceField::Netmask], device->netmask);
    append(fieldLabels[DeviceField::Gateway], device->gateway);
    append(fieldLabels[DeviceField::Dhcp], dhcpText(*device));
    // The maps come in list order, and the rows of one map in key order, because a QMap iterates
    // sorted by key.
    for (const QMap<QString, QString> &extra : device->additionalInfo) {
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            append(it.key(), it.value());
    }
    markConflict(devices, *device, ipRow);
}

// Another device of the scan answers with the same address: said on the address row and in a row
// of its own below the device's answer.
void InfoPage::markConflict(const QList<Device_t> &devices, const Device_t &device, int ipRow)
{
    // The subtraction gives an index only when the device is an element of this very list, so
    // callers must pass a reference into it and not a copy. For the third element it gives 2.
    const int self = int(&device - devices.constData());
    const QList<int> others = devicesUsingAddress(devices, device.ip, self);
    if (others.isEmpty())
        return;
    const QString conflict = visibleText(duplicateAddressText(devices, device.ip, others));
    const QIcon warningIcon = m_table->style()->standardIcon(QStyle::SP_MessageBoxWarning);
    if (QTableWidgetItem *ipItem = m_table->item(ipRow, 1)) {
        ipItem->setIcon(warningIcon);
        ipItem->setToolTip(plainToolTip(conflict));
    }
    append(tr("IP Address Conflict:"), conflict);
    const int row = m_table->rowCount() - 1;
    m_table->item(row, 0)->setIcon(warningIcon);
    // The cell elides a long list of devices.
    m_table->item(row, 1)->setToolTip(plainToolTip(conflict));
}
