#include "settings/NetworkInterfaces.h"

#include "ui/PlainToolTip.h"
#include "ui/Theme.h"
#include "ui_NetworkInterfaces.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QPushButton>
#include <QStyle>
#include <QTableWidgetItem>

namespace {

// The item has no owner until setItem hands it to the table.
QTableWidgetItem *centredItem(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignCenter);
    return item;
}

} // namespace

NetworkInterfaces::NetworkInterfaces(QWidget *parent) : QDialog(parent), ui(std::make_unique<Ui::NetworkInterfaces>())
{
    registerInterfaceMetaTypes();
    ui->setupUi(this);
    tintButtonIcons(this);
    setWindowIcon(style()->standardIcon(QStyle::SP_DriveNetIcon));

    ui->tableInterfaces->setColumnWidth(0, 10);
    ui->tableInterfaces->setColumnWidth(1, 100);
    ui->tableInterfaces->setColumnWidth(2, 200);

    connect(ui->saveNetworksBtn, &QPushButton::released, this, &NetworkInterfaces::onSave);
    connect(ui->cancelBtn, &QPushButton::released, this, &NetworkInterfaces::onClose);
}

NetworkInterfaces::~NetworkInterfaces() = default;

void NetworkInterfaces::fillInterfaceTable(const QList<interfaces_t> &list)
{
    QTableWidget *table = ui->tableInterfaces;
    table->setRowCount(0);
    for (const interfaces_t &entry : list) {
        const int row = table->rowCount();
        table->insertRow(row);
        auto *box = new QCheckBox;
        box->setChecked(entry.selected);
        box->setAccessibleName(tr("Use %1 (%2)").arg(entry.name, entry.ipAddress));
        table->setCellWidget(row, 0, box);
        // The name column is narrow; the full name shows on hover.
        QTableWidgetItem *name = centredItem(entry.name);
        name->setToolTip(plainToolTip(entry.name));
        table->setItem(row, 1, name);
        table->setItem(row, 2, centredItem(entry.ipAddress));
        table->setItem(row, 3, centredItem(entry.mask));
    }
    interfaceList = list;
}

void NetworkInterfaces::onSave()
{
    QTableWidget *table = ui->tableInterfaces;
    // The list is public and may have been changed since the table was filled; the smaller count
    // keeps both indexes in range.
    const int rows = qMin(table->rowCount(), int(interfaceList.size()));
    for (int row = 0; row < rows; ++row) {
        if (const auto *box = qobject_cast<const QCheckBox *>(table->cellWidget(row, 0)))
            interfaceList[row].selected = box->isChecked();
    }
    emit signalUpdateNetworkList(interfaceList);
}

void NetworkInterfaces::onClose()
{
    // The ticks are not copied into interfaceList here, so it keeps its earlier choices; the boxes
    // keep theirs until the next fill.
    emit signalClose();
}
