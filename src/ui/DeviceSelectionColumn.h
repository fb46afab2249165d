#pragma once

// The firmware selection column of the device table. The selection is one flag per device index
// (the window's `selectedDevices`); a check box widget exists only for the rows in view and a
// bounded number of rows around them, and is made again from the flag when its row comes near
// the view. So a table of tens of thousands of devices holds a few hundred boxes, and every box
// there is behaves as a box of its own: mouse, keyboard, accessible name, style sheet.

#include "model/Device.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPersistentModelIndex>
#include <QPointer>

#include <functional>

class QCheckBox;
class QTableWidget;

class DeviceSelectionColumn : public QObject
{
    Q_OBJECT

public:
    // Rows before and after the view that keep their boxes, and the most rows in view that get
    // one (a view taller than any screen gets no more).
    static constexpr int marginRows = 64;
    static constexpr int maxViewRows = 512;

    DeviceSelectionColumn(QTableWidget *table, const QList<Device_t> &devices, QList<bool> &selected,
                          QObject *parent = nullptr);
    ~DeviceSelectionColumn() override;

    // Whether the box of a device index may be used; without a rule every box may.
    void setSelectable(std::function<bool(int index)> selectable);
    bool isSelectable(int index) const;

    QTableWidget *table() const { return m_table; }
    // One flag per device index.
    const QList<bool> &flags() const { return m_selected; }
    bool isChecked(int index) const;
    // Sets the flag and the box of a device index; the box does not signal.
    void setChecked(int index, bool checked);
    // Clears every flag and box; true when one was set.
    bool clearChecks();

    // The box of a device index, while its row has one.
    QCheckBox *box(int index) const;
    int boxCount() const { return int(m_boxes.size()); }

    // Gives the boxes there are the state the rule gives them now.
    void refreshEnabled();
    // Makes the boxes of the rows in and near the view and removes those of the rows further away.
    void refreshBoxes();
    // The table was emptied: its boxes are gone with its rows.
    void reset();

signals:
    // The user (or code, on the box itself) changed a box; the flag already holds the new state.
    void boxToggled(int index);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Box {
        QPersistentModelIndex cell;
        QPointer<QCheckBox> widget;
    };
    int deviceIndexOfRow(int row) const;
    QCheckBox *makeBox(int index);

    QTableWidget *m_table;
    const QList<Device_t> &m_devices;
    QList<bool> &m_selected;
    std::function<bool(int)> m_selectable;
    QHash<int, Box> m_boxes;
    bool m_refreshing = false;
};
