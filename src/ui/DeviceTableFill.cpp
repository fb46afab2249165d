#include "ui/DeviceTableFill.h"

#include "model/DeviceRules.h"
#include "model/DuplicateAddresses.h"
#include "model/VisibleText.h"
#include "ui/DeviceTableItem.h"
#include "ui/IpTableWidgetItem.h"
#include "ui/PlainToolTip.h"

#include <QElapsedTimer>
#include <QHeaderView>
#include <QImage>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>

namespace {

constexpr int picturePixels = 90;
// Rows are added in small groups, so that the clock is read often enough.
constexpr int rowGroup = 64;
// Marks put on the rows in one turn of a large table.
constexpr qsizetype marksPerTurn = 4096;

} // namespace

DeviceTableFill::DeviceTableFill(QTableWidget *table, QObject *parent) : QObject(parent), m_table(table)
{
}

void DeviceTableFill::setUpColumns(QTableWidget *table)
{
    QHeaderView *header = table->horizontalHeader();
    header->setSectionResizeMode(DeviceColumn::Selection, QHeaderView::Fixed);
    header->resizeSection(DeviceColumn::Selection, 80);
    header->setSectionResizeMode(DeviceColumn::Icon, QHeaderView::Fixed);
    header->resizeSection(DeviceColumn::Icon, 96);
    for (int column : {DeviceColumn::Group, DeviceColumn::ModuleId, DeviceColumn::Ip})
        header->setSectionResizeMode(column, QHeaderView::Stretch);
    table->hideColumn(DeviceColumn::Selection);
}

void DeviceTableFill::setSliceLimits(int minimumRows, int budgetMs)
{
    m_minimumRows = minimumRows;
    m_budgetMs = budgetMs;
}

void DeviceTableFill::start(const QList<Device_t> &devices, int count)
{
    m_table->setSortingEnabled(false);
    m_table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    m_devices = devices;
    m_next = 0;
    m_count = qBound(0, count, int(m_devices.size()));
    m_slices = 0;
    m_step = Step::Rows;
    m_duplicateGroups.clear();
    m_duplicateMarks.clear();
    m_marksApplied = 0;
    m_running = true;
    nextSlice();
}

void DeviceTableFill::scheduleNextSlice()
{
    QTimer::singleShot(0, this, &DeviceTableFill::nextSlice);
}

// One slice, then a turn of the event loop before the next. The rows already in can be looked
// at, selected and filtered meanwhile; sorting is off until the end. After the rows, a large
// table gets its duplicate-address marks and its sorting back in turns of their own: each walks
// all rows. A table that took one slice is done at once.
void DeviceTableFill::nextSlice()
{
    if (!m_running)
        return;
    const bool rowsDone = addRows();
    const bool oneSlice = m_slices == 0 && rowsDone;
    ++m_slices;
    if (m_next < m_count) {
        scheduleNextSlice();
        return;
    }
    if (m_step == Step::Rows) {
        m_duplicateGroups = duplicateAddresses(m_devices.mid(0, m_count));
        m_step = Step::Marks;
        if (!oneSlice && !m_duplicateGroups.isEmpty()) {
            scheduleNextSlice();
            return;
        }
    }
    if (m_step == Step::Marks) {
        m_duplicateMarks = duplicateAddressMarks(std::exchange(m_duplicateGroups, {}));
        m_step = Step::Apply;
        m_marksApplied = 0;
        if (!oneSlice) {
            scheduleNextSlice();
            return;
        }
    }
    while (m_marksApplied < m_duplicateMarks.size()) {
        const qsizetype next = oneSlice ? m_duplicateMarks.size() : m_marksApplied + marksPerTurn;
        applyDuplicateAddressMarks(m_marksApplied, next);
        m_marksApplied = qMin(next, m_duplicateMarks.size());
        if (!oneSlice && m_marksApplied < m_duplicateMarks.size()) {
            scheduleNextSlice();
            return;
        }
    }
    m_duplicateMarks.clear();
    m_devices.clear();
    m_running = false;
    m_table->setSortingEnabled(true);
    emit finished();
}

bool DeviceTableFill::addRows()
{
    QElapsedTimer clock;
    clock.start();
    const int first = m_table->rowCount();
    const int minimum = qMax(1, m_minimumRows);
    int end = m_next;
    while (end < m_count && (end - m_next < minimum || clock.elapsed() < m_budgetMs)) {
        int groupEnd = qMin(m_count, end + rowGroup);
        if (end - m_next < minimum)
            groupEnd = qMin(groupEnd, m_next + minimum);
        m_table->setRowCount(first + (groupEnd - m_next));
        for (int i = end; i < groupEnd; ++i)
            addRow(first + (i - m_next), i);
        end = groupEnd;
    }
    const bool added = end > m_next;
    m_next = end;
    if (added)
        emit rowsAdded(first);
    return m_next >= m_count;
}

void DeviceTableFill::addRow(int row, int index)
{
    const Device_t &d = m_devices.at(index);
    auto *icon = new DeviceTableItem(QString(), index);
    const QPixmap &picture = devicePicture(deviceIconPath(d.code, d.brand));
    if (!picture.isNull())
        icon->setData(Qt::DecorationRole, picture);
    // Texts from the network are shown escaped; the record keeps them as received. The check box
    // of column 0 is made by the selection column when the row comes into view.
    m_table->setItem(row, DeviceColumn::Selection, new DeviceTableItem(QString(), index));
    m_table->setItem(row, DeviceColumn::Icon, icon);
    m_table->setItem(row, DeviceColumn::Group, new DeviceTableItem(visibleText(d.group), index, true));
    m_table->setItem(row, DeviceColumn::ModuleId, new DeviceTableItem(visibleText(d.moduleId), index, true));
    m_table->setItem(row, DeviceColumn::Ip, new IpTableWidgetItem(visibleText(d.ip), index, true));
    m_table->setItem(row, DeviceColumn::Firmware, new DeviceTableItem(visibleText(d.firmware), index, true));
}

QList<QPair<int, QString>> DeviceTableFill::duplicateAddressMarks(const QHash<QString, QList<int>> &duplicates) const
{
    QList<QPair<int, QString>> marks;
    if (duplicates.isEmpty())
        return marks;
    // One address may be shared by thousands of answers (one host answering for many MACs): the
    // lines name only the first few others, and devices whose lines read the same share one text,
    // escaped once for the rows that follow each other.
    const QHash<int, QString> texts = duplicateAddressTexts(m_devices, duplicates);
    QString lastLine;
    QString lastShown;
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const QTableWidgetItem *item = m_table->item(row, DeviceColumn::Ip);
        const int index = item ? item->data(Qt::UserRole).toInt() : -1;
        const auto text = texts.constFind(index);
        if (text == texts.cend())
            continue;
        if (text.value() != lastLine) {
            lastLine = text.value();
            lastShown = visibleText(lastLine);
        }
        marks.append({row, lastShown});
    }
    return marks;
}

void DeviceTableFill::applyDuplicateAddressMarks(qsizetype from, qsizetype to)
{
    if (m_warningPicture.isNull()) {
        // A picture of its own size: an icon would be drawn at the size of the device pictures.
        QStyle *style = m_table->style();
        const int side = style->pixelMetric(QStyle::PM_SmallIconSize, nullptr, m_table);
        m_warningPicture = style->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(side, side);
    }
    for (qsizetype k = from; k < qMin(to, m_duplicateMarks.size()); ++k) {
        const auto &[row, text] = m_duplicateMarks.at(k);
        QTableWidgetItem *item = m_table->item(row, DeviceColumn::Ip);
        if (!item)
            continue;
        item->setData(Qt::DecorationRole, m_warningPicture);
        item->setToolTip(plainToolTip(text));
        item->setData(Qt::AccessibleDescriptionRole, text);
    }
}

const QPixmap &DeviceTableFill::devicePicture(const QString &path)
{
    auto it = m_pictures.find(path);
    if (it == m_pictures.end()) {
        QPixmap picture;
        const QImage image = path.isEmpty() ? QImage() : QImage(path);
        if (!image.isNull())
            picture = QPixmap::fromImage(
                image.scaled(picturePixels, picturePixels, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        it = m_pictures.insert(path, picture);
    }
    return it.value();
}
