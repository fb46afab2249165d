#include "ui/DeviceSelectionColumn.h"

#include "model/DeviceRules.h"
#include "model/VisibleText.h"

#include <QCheckBox>
#include <QEvent>
#include <QHeaderView>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTableWidget>

DeviceSelectionColumn::DeviceSelectionColumn(QTableWidget *table, const QList<Device_t> &devices, QList<bool> &selected,
                                             QObject *parent)
    : QObject(parent), m_table(table), m_devices(devices), m_selected(selected)
{
    connect(table->verticalScrollBar(), &QScrollBar::valueChanged, this, &DeviceSelectionColumn::refreshBoxes);
    table->viewport()->installEventFilter(this);
}

DeviceSelectionColumn::~DeviceSelectionColumn()
{
    if (m_table && m_table->viewport())
        m_table->viewport()->removeEventFilter(this);
}

bool DeviceSelectionColumn::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_table->viewport() && event->type() == QEvent::Resize)
        refreshBoxes();
    return QObject::eventFilter(watched, event);
}

void DeviceSelectionColumn::setSelectable(std::function<bool(int)> selectable)
{
    m_selectable = std::move(selectable);
}

bool DeviceSelectionColumn::isSelectable(int index) const
{
    return !m_selectable || m_selectable(index);
}

bool DeviceSelectionColumn::isChecked(int index) const
{
    return index >= 0 && index < m_selected.size() && m_selected.at(index);
}

void DeviceSelectionColumn::setChecked(int index, bool checked)
{
    if (index < 0 || index >= m_selected.size())
        return;
    m_selected[index] = checked;
    if (QCheckBox *widget = box(index)) {
        const QSignalBlocker quiet(widget);
        widget->setChecked(checked);
    }
}

bool DeviceSelectionColumn::clearChecks()
{
    bool any = false;
    for (bool &flag : m_selected)
        any = std::exchange(flag, false) || any;
    for (const Box &entry : std::as_const(m_boxes)) {
        if (entry.widget) {
            const QSignalBlocker quiet(entry.widget.data());
            entry.widget->setChecked(false);
        }
    }
    return any;
}

QCheckBox *DeviceSelectionColumn::box(int index) const
{
    const auto it = m_boxes.constFind(index);
    return it == m_boxes.cend() ? nullptr : it->widget.data();
}

void DeviceSelectionColumn::refreshEnabled()
{
    for (auto it = m_boxes.cbegin(); it != m_boxes.cend(); ++it) {
        if (it->widget)
            it->widget->setEnabled(isSelectable(it.key()));
    }
}

int DeviceSelectionColumn::deviceIndexOfRow(int row) const
{
    const QTableWidgetItem *item = m_table->item(row, DeviceColumn::Selection);
    if (!item)
        return -1;
    bool ok = false;
    const int index = item->data(Qt::UserRole).toInt(&ok);
    return ok && index >= 0 && index < m_devices.size() ? index : -1;
}

QCheckBox *DeviceSelectionColumn::makeBox(int index)
{
    auto *widget = new QCheckBox;
    // A size of its own spares the box the size-hint pass of its first show; the view gives it
    // its cell's geometry whenever the column shows. Its padding is a rule of the application's
    // style sheet: a sheet per box would give every box a style of its own.
    widget->resize(m_table->horizontalHeader()->defaultSectionSize(), m_table->verticalHeader()->defaultSectionSize());
    widget->setProperty("deviceIndex", index);
    widget->setAccessibleName(tr("Select %1").arg(visibleText(m_devices.at(index).moduleId)));
    widget->setChecked(isChecked(index));
    widget->setEnabled(isSelectable(index));
    connect(widget, &QCheckBox::toggled, this, [this, index](bool checked) {
        if (index < m_selected.size())
            m_selected[index] = checked;
        emit boxToggled(index);
    });
    return widget;
}

void DeviceSelectionColumn::refreshBoxes()
{
    if (m_refreshing)
        return;
    const QScopedValueRollback guard(m_refreshing, true);
    const int rows = m_table->rowCount();
    if (rows == 0) {
        reset();
        return;
    }

    // The rows in view: from the one at the top of the viewport to the one at its bottom, or to
    // the last row when the rows end above it.
    const int height = m_table->viewport()->height();
    int top = m_table->rowAt(0);
    if (top < 0)
        top = 0;
    int bottom = m_table->rowAt(qMax(0, height - 1));
    if (bottom < 0) {
        const QHeaderView *header = m_table->verticalHeader();
        bottom = header->length() - header->offset() <= height ? rows - 1 : top;
    }

    QList<int> wantedRows;
    for (int row = qMax(0, top - marginRows); row < top; ++row)
        wantedRows.append(row);
    // Rows the filter hides between them keep boxes too, up to a margin's worth: a filter that
    // shows one row in a thousand must not bring a box for each of the others.
    int inView = 0;
    int hiddenInView = 0;
    for (int row = top; row <= bottom && inView < maxViewRows; ++row) {
        if (m_table->isRowHidden(row) && ++hiddenInView > marginRows)
            continue;
        wantedRows.append(row);
        ++inView;
    }
    const int afterView = wantedRows.isEmpty() ? top : qMax(bottom, wantedRows.constLast()) + 1;
    for (int row = afterView; row < qMin(rows, afterView + marginRows); ++row)
        wantedRows.append(row);

    QHash<int, int> wanted; // device index, row
    for (const int row : std::as_const(wantedRows)) {
        const int index = deviceIndexOfRow(row);
        if (index >= 0)
            wanted.insert(index, row);
    }

    // Boxes of rows that went out of reach go, except the one with the keyboard focus: the user
    // is working with it.
    for (auto it = m_boxes.begin(); it != m_boxes.end();) {
        const bool keep = it->widget && it->cell.isValid() && wanted.value(it.key(), -1) == it->cell.row();
        if (keep || (it->widget && it->widget->hasFocus() && it->cell.isValid())) {
            ++it;
            continue;
        }
        if (it->widget && it->cell.isValid())
            m_table->setIndexWidget(it->cell, nullptr);
        it = m_boxes.erase(it);
    }

    QList<QPair<int, int>> missing; // row, device index
    for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
        if (!m_boxes.contains(it.key()))
            missing.append({it.value(), it.key()});
    }
    if (missing.isEmpty())
        return;
    // Many boxes at once (a new table, a jump) are added while the viewport is hidden and laid out
    // before it shows again: the boxes of the hidden column and of filtered rows are then never
    // shown, and a shown widget costs a repaint of its siblings and, with assistive technology
    // on, an event on the accessibility bus.
    QWidget *viewport = m_table->viewport();
    const bool batch = missing.size() > 16;
    const bool viewportHidden = viewport->isHidden();
    if (batch)
        viewport->hide();
    for (const auto &[row, index] : std::as_const(missing)) {
        const QModelIndex cell = m_table->model()->index(row, DeviceColumn::Selection);
        QCheckBox *widget = makeBox(index);
        m_table->setIndexWidget(cell, widget);
        m_boxes.insert(index, {QPersistentModelIndex(cell), widget});
    }
    if (batch) {
        m_table->doItemsLayout();
        viewport->setHidden(viewportHidden);
    }
}

void DeviceSelectionColumn::reset()
{
    for (const Box &entry : std::as_const(m_boxes)) {
        if (entry.widget && entry.cell.isValid())
            m_table->setIndexWidget(entry.cell, nullptr);
    }
    m_boxes.clear();
}
