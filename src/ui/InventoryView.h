#pragma once

// The device table held against an inventory: a device table exported earlier (CSV or JSON) that
// says what the lab should hold. Once a scan's rows are in, every row is marked as expected and
// unchanged, new (not in the inventory) or changed (the cell of each field that differs is marked,
// the inventory's value in its tool tip; the mask, gateway and DHCP state, which have no column,
// mark the address cell), and every inventory device the scan lacks gets a row of its own at the
// end: greyed, with its last known values, and disabled, so that it can never be selected, made
// current, configured or updated (it carries no device index). A filter shows only the rows that
// differ. The chosen file is a setting, so it stays chosen across scans and restarts until it is
// cleared; it is read again after every scan, so edits to it count.

#include "model/Device.h"
#include "model/Inventory.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QAction;
class QMenu;
class QTableWidget;
class QWidget;

// The tool tip of a marked cell and the status of a row: plain text, for the table to show as it
// is (tool tips are escaped where they are set).
QString inventoryChangeText(const QList<FieldChange> &changes);

class InventoryView : public QObject
{
    Q_OBJECT

public:
    // Set on the icon item of every row once marked: the row's InventoryStatus as an int.
    static constexpr int statusRole = Qt::UserRole + 17;
    // The tool tip a cell had before it was marked, restored when the marks go.
    static constexpr int savedToolTipRole = Qt::UserRole + 18;

    struct Host {
        // The open-file dialog: parent, title, start folder, filters; "" when cancelled.
        std::function<QString(QWidget *, const QString &, const QString &, const QString &)> openFileName;
        std::function<void(QWidget *, const QString &, const QString &)> warning;
        // The stored choice, and storing one ("" clears it).
        std::function<QString()> storedPath;
        std::function<void(const QString &)> storePath;
        // The table holds a whole scan now (no scan or fill is running).
        std::function<bool()> tableComplete;
        // Runs the window's own row filter again; it calls applyFilter() at its end.
        std::function<void()> refilter;
    };

    // Adds "Compare with Inventory...", "Clear Inventory" and "Show Differences Only" to `menu`
    // before `before` (at its end when null).
    InventoryView(QWidget *window, QTableWidget *table, const QList<Device_t> &deviceList, QMenu *menu, QAction *before,
                  Host host);
    ~InventoryView() override;

    // The menu commands.
    void onCompareWithInventory();
    void onClearInventory();
    void onShowDifferencesOnly(bool on);

    // After each scan's fill: reads the chosen file again and marks the table.
    void scanFilled();
    // Hides the unchanged rows while the filter is on; the window's filter shows rows, this only
    // hides more of them.
    void applyFilter();

    bool hasInventory() const { return !m_path.isEmpty(); }
    QString inventoryPath() const { return m_path; }
    const std::optional<InventoryComparison> &comparison() const { return m_comparison; }

    QAction *compareAction() const { return m_compare; }
    QAction *clearAction() const { return m_clear; }
    QAction *differencesAction() const { return m_differences; }

private:
    // Reads the file at `path`; the inventory, or nothing after a warning box.
    std::optional<Inventory> readChosen(const QString &path, bool chosenNow);
    void mark();
    void unmark();
    void markScannedRow(int row, const InventoryMatch &match);
    void addMissingRow(const Device_t &device, const InventoryMatch &match);
    void refreshActions();

    QWidget *m_window;
    QTableWidget *m_table;
    const QList<Device_t> &m_deviceList;
    Host m_host;
    QAction *m_compare;
    QAction *m_clear;
    QAction *m_differences;

    QString m_path;
    std::optional<Inventory> m_inventory;
    std::optional<InventoryComparison> m_comparison;
    QString m_lastProblem; // the warning last shown for the stored file, not shown again
};
