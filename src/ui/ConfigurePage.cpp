/*
 * Builds, fills and reads back the table in which new network settings are entered. reset lays
 * down the empty state with a fresh DHCP box, showDevice then puts the device's values over it as
 * far as its profile allows, and entries collects the result. Typed values live only in the
 * table's cells and box, so reset and refill discard typed addresses. showDevice uses the box
 * without a null check and therefore needs a reset before it.
 */
#include "ui/ConfigurePage.h"

#include "model/VisibleText.h"
#include "netconfig/ConfigurationRules.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QTableWidget>

namespace {

const QColor greyedText(128, 128, 128);
constexpr int labelColumn = 0;
constexpr int valueColumn = 1;

// The order must follow the values of ConfigureRow, because reset indexes this array by row
// number. The macro only marks the texts; they are translated at each reset.
const char *const labels[configureRowCount] = {
    QT_TRANSLATE_NOOP("MainWindow", "New IP Address:"),
    QT_TRANSLATE_NOOP("MainWindow", "New Subnet Mask:"),
    QT_TRANSLATE_NOOP("MainWindow", "New Gateway:"),
    QT_TRANSLATE_NOOP("MainWindow", "DHCP:"),
};

int rowNumber(ConfigureRow row)
{
    return static_cast<int>(row);
}

QString valueText(const QTableWidget *table, ConfigureRow row)
{
    // A cell without an item reads as empty text.
    const QTableWidgetItem *item = table->item(rowNumber(row), valueColumn);
    return item ? item->text() : QString();
}

} // namespace

ConfigurePage::ConfigurePage(QTableWidget *table, std::function<void(QCheckBox *)> connectDhcpBox, QObject *parent)
    : QObject(parent), m_table(table), m_connectDhcpBox(std::move(connectDhcpBox))
{
}

void ConfigurePage::reset()
{
    // Going through zero rows drops the old items and the old box; setting an unchanged row count
    // would leave them in place.
    m_table->setRowCount(0);
    m_table->setRowCount(configureRowCount);
    for (int row = 0; row < configureRowCount; ++row)
        m_table->setItem(row, labelColumn,
                         new QTableWidgetItem(QCoreApplication::translate("MainWindow", labels[row])));
    for (int row = 0; row < configureAddressRowCount; ++row) {
        auto *item = new QTableWidgetItem(QStringLiteral("unknown"));
        item->setForeground(greyedText);
        m_table->setItem(row, valueColumn, item);
    }
    m_table->setItem(rowNumber(ConfigureRow::Dhcp), valueColumn, new QTableWidgetItem(QStringLiteral(" ")));

    // The table owns the box; it replaces the box of the previous fill and its connections.
    auto *dhcp = new QCheckBox(QStringLiteral("N.A."));
    dhcp->setAccessibleName(QCoreApplication::translate("MainWindow", "DHCP"));
    dhcp->setChecked(false);
    dhcp->setEnabled(false);
    m_table->setCellWidget(rowNumber(ConfigureRow::Dhcp), valueColumn, dhcp);

    // New items are editable by default, so locking has to wait until all of them are in the
    // table.
    lockCells();
    QCoreApplication::processEvents();
}

void ConfigurePage::lockCells()
{
    for (int row = 0; row < configureRowCount; ++row) {
        for (int column : {labelColumn, valueColumn}) {
            // This cell is covered by the check box, whose enabled state decides whether the user
            // can change it.
            if (column == valueColumn && row == rowNumber(ConfigureRow::Dhcp))
                continue;
            if (QTableWidgetItem *item = m_table->item(row, column))
                item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        }
    }
}

void ConfigurePage::setValue(ConfigureRow row, const QString &text, bool greyed)
{
    // The addresses are a device's answer: control characters in it are shown, not obeyed (a
    // real address reads the same either way).
    auto *item = new QTableWidgetItem(visibleText(text));
    // The normal look keeps the palette's text colour, so that it stays readable in a dark theme.
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    // The table takes ownership and deletes the item it replaces, so no pointer to a cell's item
    // may be kept across this call.
    m_table->setItem(rowNumber(row), valueColumn, item);
    if (greyed) {
        item->setForeground(greyedText);
        // This locks every address cell, not just this row; a later call with greyed false makes
        // only its own row editable again.
        lockCells();
    }
}

void ConfigurePage::showDevice(const Device_t &device)
{
    const ConfigureProfile profile = configureProfile(device.code);
    setValue(ConfigureRow::Ip, device.ip, false);
    // Netmask and gateway keep the read-only "unknown" from reset.
    if (profile == ConfigureProfile::IpOnly)
        return;
    setValue(ConfigureRow::Netmask, device.netmask, false);
    setValue(ConfigureRow::Gateway, device.gateway, false);
    if (profile == ConfigureProfile::DhcpCapable) {
        QCheckBox *box = dhcpBox();
        box->setEnabled(true);
        box->setText(QString());
        if (m_connectDhcpBox)
            m_connectDhcpBox(box);
        // Ticking it runs the window's DHCP slot once, which greys the stored addresses.
        if (device.dhcp == QLatin1String("1"))
            box->setChecked(true);
    }
    // The values stay visible but read-only, and the box remains disabled as reset left it.
    if (profile == ConfigureProfile::Recovery) {
        setValue(ConfigureRow::Ip, device.ip, true);
        setValue(ConfigureRow::Netmask, device.netmask, true);
        setValue(ConfigureRow::Gateway, device.gateway, true);
    }
}

void ConfigurePage::refill(const Device_t &device)
{
    // Without a box DHCP counts as off, and the addresses become editable.
    const bool ticked = dhcpBox() && dhcpBox()->isChecked();
    setValue(ConfigureRow::Ip, device.ip, ticked);
    setValue(ConfigureRow::Netmask, device.netmask, ticked);
    setValue(ConfigureRow::Gateway, device.gateway, ticked);
}

QCheckBox *ConfigurePage::dhcpBox() const
{
    return qobject_cast<QCheckBox *>(m_table->cellWidget(rowNumber(ConfigureRow::Dhcp), valueColumn));
}

ConfigureEntries ConfigurePage::entries()
{
    // Moving the current cell away commits an editor that is still open in it.
    m_table->setCurrentItem(nullptr);
    ConfigureEntries entries;
    // Texts are returned unchecked: for an IP-only device, netmask and gateway come back as the
    // word "unknown".
    entries.ip = valueText(m_table, ConfigureRow::Ip);
    entries.netmask = valueText(m_table, ConfigureRow::Netmask);
    entries.gateway = valueText(m_table, ConfigureRow::Gateway);
    const QCheckBox *box = dhcpBox();
    entries.dhcp = box && box->isChecked();
    return entries;
}
