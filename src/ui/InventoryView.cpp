/*
 * Compares the device table with a chosen inventory file and writes the result into the table's
 * items. A file comes in through onCompareWithInventory() or, after a scan, scanFilled(); both
 * read it with readChosen() and go on to mark(), which undoes earlier marks, marks the scanned
 * rows, adds the missing devices and applies the filter. The marks live in item data: statusRole
 * tells applyFilter() and unmark() what a row is, and savedToolTipRole holds what unmark() puts
 * back. The chosen path, not the parsed inventory, decides whether the menu actions are enabled.
 */
#include "ui/InventoryView.h"

#include "model/DeviceRules.h"
#include "model/VisibleText.h"
#include "ui/DeviceTableItem.h"
#include "ui/IpTableWidgetItem.h"
#include "ui/PlainToolTip.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QPalette>
#include <QTableWidget>

namespace {

// The rows of problems a warning names; the rest are counted.
constexpr int problemsNamed = 10;

// The cell that shows `field`: the mask, gateway and DHCP state have no column of their own and
// belong to the address.
int columnOf(DeviceField field)
{
    switch (field) {
    case DeviceField::ModuleId:
        return DeviceColumn::ModuleId;
    case DeviceField::Firmware:
        return DeviceColumn::Firmware;
    default:
        return DeviceColumn::Ip;
    }
}

// An empty value is shown as a pair of quotes, so that a sentence such as "1.2 in the inventory,
// "" now" does not end up with a gap.
QString shown(const QString &value)
{
    return value.isEmpty() ? QStringLiteral("\"\"") : value;
}

// Lines of text from a file or a device, control characters made visible, as a tool tip that
// shows them as they stand.
QString toolTipOf(const QStringList &lines)
{
    QStringList shownLines;
    for (const QString &line : lines)
        shownLines.append(visibleText(line));
    return plainToolTip(shownLines.join(u'\n'));
}

// Gives -1 when the row has no icon item or its data is not a number; mark() leaves such rows
// alone.
int deviceIndexOf(const QTableWidget *table, int row)
{
    const QTableWidgetItem *item = table->item(row, DeviceColumn::Icon);
    bool ok = false;
    const int index = item ? item->data(Qt::UserRole).toInt(&ok) : -1;
    return ok ? index : -1;
}

} // namespace

QString inventoryChangeText(const QList<FieldChange> &changes)
{
    // One line per change; markScannedRow() splits the text at the line breaks again. The three
    // texts go into a single arg() call, which replaces all markers in one pass, so a "%2" inside
    // a value is not taken for a marker.
    QStringList lines;
    for (const FieldChange &change : changes)
        lines.append(QObject::tr("%1: %2 in the inventory, %3 now")
                         .arg(fieldLabels[change.field], shown(change.expected), shown(change.found)));
    return lines.join(u'\n');
}

InventoryView::InventoryView(QWidget *window, QTableWidget *table, const QList<Device_t> &deviceList, QMenu *menu,
                             QAction *before, Host host)
    : m_window(window), m_table(table), m_deviceList(deviceList), m_host(std::move(host))
{
    m_compare = new QAction(tr("Compare with Inventory..."), window);
    m_compare->setObjectName(QStringLiteral("actionCompare_with_Inventory"));
    m_compare->setToolTip(tr("Mark what the scan finds against a device table exported earlier"));
    m_clear = new QAction(tr("Clear Inventory"), window);
    m_clear->setObjectName(QStringLiteral("actionClear_Inventory"));
    m_differences = new QAction(tr("Show Differences Only"), window);
    m_differences->setObjectName(QStringLiteral("actionShow_Differences_Only"));
    m_differences->setCheckable(true);
    menu->insertActions(before, {m_compare, m_differences, m_clear});
    menu->insertSeparator(before);
    connect(m_compare, &QAction::triggered, this, &InventoryView::onCompareWithInventory);
    connect(m_clear, &QAction::triggered, this, &InventoryView::onClearInventory);
    connect(m_differences, &QAction::toggled, this, &InventoryView::onShowDifferencesOnly);

    // Only the path is restored here. The file is first read by scanFilled(), so until then
    // hasInventory() is true while m_inventory is empty.
    m_path = m_host.storedPath ? m_host.storedPath() : QString();
    refreshActions();
}

InventoryView::~InventoryView() = default;

void InventoryView::refreshActions()
{
    m_clear->setEnabled(hasInventory());
    m_differences->setEnabled(hasInventory());
    // Unchecking a checked action emits toggled, which runs onShowDifferencesOnly(false) and with
    // it the window's filter.
    if (!hasInventory())
        m_differences->setChecked(false);
}

std::optional<Inventory> InventoryView::readChosen(const QString &path, bool chosenNow)
{
    // An invalid file gives a warning and no inventory. A file with some unusable rows gives a
    // warning too, but is still returned and compared without them.
    Inventory inventory = readInventoryFile(path);
    QString problem;
    if (!inventory.isValid()) {
        problem = tr("The inventory %1 cannot be used: %2").arg(path, inventory.error);
    } else if (!inventory.unusable.isEmpty()) {
        QStringList lines {tr("%n row(s) of the inventory %1 cannot be used and take no part in the comparison:",
                              nullptr, int(inventory.unusable.size()))
                               .arg(path)};
        // With 13 unusable rows, ten are named and the last line counts 3 more; with exactly ten
        // there is no such line.
        for (qsizetype i = 0; i < qMin<qsizetype>(problemsNamed, inventory.unusable.size()); ++i)
            lines.append(inventory.unusable.at(i).text);
        if (inventory.unusable.size() > problemsNamed)
            lines.append(tr("... and %n more.", nullptr, int(inventory.unusable.size() - problemsNamed)));
        problem = lines.join(u'\n');
    }
    // The stored file is read after every scan: the same trouble is told once.
    if (!problem.isEmpty() && (chosenNow || problem != m_lastProblem) && m_host.warning)
        m_host.warning(m_window, tr("Compare with Inventory"), visibleText(problem));
    // Also stored when there was no problem, so a trouble that goes away and later comes back is
    // told again.
    m_lastProblem = problem;
    if (!inventory.isValid())
        return std::nullopt;
    return inventory;
}

void InventoryView::onCompareWithInventory()
{
    const QString folder = m_path.isEmpty() ? QDir::homePath() : QFileInfo(m_path).absolutePath();
    // Called without a test, so the host must set openFileName; the other callbacks may be left
    // empty.
    const QString path = m_host.openFileName(m_window, tr("Compare with Inventory"), folder,
                                             tr("Device tables (*.csv *.json);;All files (*)"));
    if (path.isEmpty())
        return;
    std::optional<Inventory> inventory = readChosen(path, true);
    if (!inventory)
        return; // the earlier choice, if any, stays
    m_path = path;
    if (m_host.storePath)
        m_host.storePath(path);
    m_inventory = std::move(inventory);
    refreshActions();
    mark();
}

void InventoryView::onClearInventory()
{
    unmark();
    // The path goes before refreshActions(), which reads it to disable the actions, and the
    // comparison goes before refilter(), so that the applyFilter() at its end hides nothing.
    m_path.clear();
    m_inventory.reset();
    m_comparison.reset();
    m_lastProblem.clear();
    if (m_host.storePath)
        m_host.storePath(QString());
    refreshActions();
    if (m_host.refilter)
        m_host.refilter();
}

void InventoryView::onShowDifferencesOnly(bool on)
{
    // applyFilter() can only hide rows, so switching the filter off needs the window's own filter
    // to show them again.
    if (on)
        applyFilter();
    else if (m_host.refilter)
        m_host.refilter();
}

void InventoryView::scanFilled()
{
    // The old comparison belongs to the previous device list, so it is dropped even when no
    // inventory is chosen. The window calls this after it has ended the scan, because mark() does
    // nothing while tableComplete() says no.
    m_comparison.reset();
    if (m_path.isEmpty())
        return;
    // Read again: the file may have been edited since. When it cannot be read now, the last
    // inventory read stays in use.
    if (std::optional<Inventory> inventory = readChosen(m_path, false))
        m_inventory = std::move(inventory);
    mark();
}

void InventoryView::applyFilter()
{
    if (!m_differences->isChecked() || !m_comparison)
        return;
    for (int row = 0; row < m_table->rowCount(); ++row) {
        // An unmarked row has no status, and an invalid QVariant reads as 0 too, so the number
        // alone could not tell it from a status whose value is 0.
        const QTableWidgetItem *item = m_table->item(row, DeviceColumn::Icon);
        if (item && item->data(statusRole).toInt() == int(InventoryStatus::Unchanged)
            && item->data(statusRole).isValid())
            m_table->setRowHidden(row, true);
    }
}

void InventoryView::mark()
{
    if (!m_inventory || (m_host.tableComplete && !m_host.tableComplete()))
        return;
    // Must come before new marks: it removes the old missing rows and restores the cells.
    // Otherwise markScannedRow() would save a marked tool tip as the original one.
    unmark();
    m_comparison = compareWithInventory(*m_inventory, m_deviceList);
    const bool sorting = m_table->isSortingEnabled();
    // With sorting on, a changed or inserted item could move its row while the loops below still
    // count on row numbers.
    m_table->setSortingEnabled(false);
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const int index = deviceIndexOf(m_table, row);
        // The scanned matches are looked up by the device's index in the device list, not by its
        // row, which a sort may have changed.
        if (index >= 0 && index < m_comparison->scanned.size())
            markScannedRow(row, m_comparison->scanned.at(index));
    }
    for (const InventoryMatch &match : std::as_const(m_comparison->missing))
        addMissingRow(m_inventory->devices.at(match.inventoryIndex), match);
    m_table->setSortingEnabled(sorting);
    applyFilter();
}

void InventoryView::markScannedRow(int row, const InventoryMatch &match)
{
    QTableWidgetItem *icon = m_table->item(row, DeviceColumn::Icon);
    if (!icon)
        return;
    icon->setData(statusRole, int(match.status));
    QColor tint = m_table->palette().color(QPalette::Highlight);
    // 70 of 255 is an opacity of about 27 percent, so the cell's text stays readable through the
    // highlight colour.
    tint.setAlpha(70);
    const auto markCell = [&](int column, const QStringList &lines) {
        QTableWidgetItem *item = m_table->item(row, column);
        if (!item)
            return;
        // A duplicate-address mark on the cell stays, before the inventory's lines.
        const QString note = item->data(Qt::AccessibleDescriptionRole).toString();
        // Saved before both are overwritten, in the order unmark() reads them: tool tip first,
        // description second.
        item->setData(savedToolTipRole, QStringList {item->toolTip(), note});
        item->setBackground(tint);
        QString tip = toolTipOf(lines);
        QString description = lines.join(u'\n');
        if (!note.isEmpty()) {
            tip = plainToolTip(note + u'\n' + visibleText(description));
            description = note + u'\n' + description;
        }
        item->setToolTip(tip);
        item->setData(Qt::AccessibleDescriptionRole, description);
    };
    switch (match.status) {
    case InventoryStatus::Unchanged:
    case InventoryStatus::Missing:
        icon->setToolTip(toolTipOf({tr("In the inventory, unchanged")}));
        break;
    case InventoryStatus::New:
        markCell(DeviceColumn::Icon, {tr("New: not in the inventory")});
        break;
    case InventoryStatus::Changed: {
        icon->setToolTip(toolTipOf({tr("Changed since the inventory")}));
        // Grouped so that markCell() runs once per cell; a second run would save the first run's
        // marks as the original. A changed mask and gateway both fall to the address cell and
        // become two lines of one tool tip.
        QHash<int, QList<FieldChange>> byColumn;
        for (const FieldChange &change : match.changes)
            byColumn[columnOf(change.field)].append(change);
        for (auto it = byColumn.cbegin(); it != byColumn.cend(); ++it)
            markCell(it.key(), inventoryChangeText(it.value()).split(u'\n'));
        break;
    }
    }
}

void InventoryView::addMissingRow(const Device_t &device, const InventoryMatch &match)
{
    const int row = m_table->rowCount();
    m_table->insertRow(row);
    // No device index: nothing that acts on the scan's devices can reach this row.
    QList<QTableWidgetItem *> items {
        new DeviceTableItem(QString()),
        new DeviceTableItem(QString()),
        new DeviceTableItem(visibleText(device.group), -1, true),
        new DeviceTableItem(visibleText(device.moduleId), -1, true),
        new IpTableWidgetItem(visibleText(device.ip), -1, true),
        new DeviceTableItem(visibleText(device.firmware), -1, true),
    };
    // value() gives 0 instead of failing when no line is recorded for the device.
    const int line = m_inventory->lines.value(match.inventoryIndex);
    const QString tip
        = toolTipOf({tr("Missing: in the inventory (line %1) but not found by the scan; its last known values "
                        "are shown. MAC address: %2")
                         .arg(line)
                         .arg(device.mac)});
    // The position in the list is the column number, so the items above must keep the order of the
    // table's columns. setItem() hands each one to the table, which then owns it.
    for (int column = 0; column < items.size(); ++column) {
        QTableWidgetItem *item = items.at(column);
        // Greyed and out of reach: it cannot be selected, made current or checked.
        item->setFlags(Qt::NoItemFlags);
        item->setForeground(QColor(128, 128, 128));
        item->setToolTip(tip);
        m_table->setItem(row, column, item);
    }
    // unmark() recognises the rows it has to remove by this status.
    items.at(DeviceColumn::Icon)->setData(statusRole, int(InventoryStatus::Missing));
}

void InventoryView::unmark()
{
    const bool sorting = m_table->isSortingEnabled();
    m_table->setSortingEnabled(false);
    // From the bottom up, because removing a row renumbers the ones below it. With missing rows at
    // 4 and 5, removing 5 and then 4 leaves rows 0 to 3 where they were.
    for (int row = m_table->rowCount() - 1; row >= 0; --row) {
        QTableWidgetItem *icon = m_table->item(row, DeviceColumn::Icon);
        if (!icon || !icon->data(statusRole).isValid())
            continue;
        if (icon->data(statusRole).toInt() == int(InventoryStatus::Missing)) {
            m_table->removeRow(row);
            continue;
        }
        icon->setData(statusRole, QVariant());
        for (int column = 0; column < m_table->columnCount(); ++column) {
            QTableWidgetItem *item = m_table->item(row, column);
            if (!item)
                continue;
            if (item->data(savedToolTipRole).isValid()) {
                const QStringList before = item->data(savedToolTipRole).toStringList();
                item->setToolTip(before.value(0));
                // An empty description goes back as no data at all rather than as an empty string.
                item->setData(Qt::AccessibleDescriptionRole,
                              before.value(1).isEmpty() ? QVariant() : QVariant(before.value(1)));
                item->setData(savedToolTipRole, QVariant());
                item->setData(Qt::BackgroundRole, QVariant());
            } else if (column == DeviceColumn::Icon) {
                // An icon without a saved tool tip got its text straight from markScannedRow(), so
                // there is nothing to restore and it is emptied.
                item->setToolTip(QString());
            }
        }
    }
    m_table->setSortingEnabled(sorting);
}
