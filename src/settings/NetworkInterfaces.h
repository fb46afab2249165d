#pragma once

// The dialog in which the user ticks the network interfaces that scans and configuration
// broadcasts use. It works on a copy of the window's list: Apply hands the ticked copy back by
// `signalUpdateNetworkList`, Cancel by `signalClose` without a list. Non-modal; closing it from the
// title bar only hides it.

#include "settings/InterfaceList.h"

#include <QDialog>
#include <QList>

#include <memory>

namespace Ui {
class NetworkInterfaces;
}

class NetworkInterfaces : public QDialog
{
    Q_OBJECT

public:
    explicit NetworkInterfaces(QWidget *parent = nullptr);
    ~NetworkInterfaces() override;

    // Shows `list` in the table, one row per record, and makes it the dialog's working copy.
    void fillInterfaceTable(const QList<interfaces_t> &list);

    QList<interfaces_t> interfaceList;

signals:
    void signalUpdateNetworkList(QList<interfaces_t> list);
    void signalClose();

public slots:
    void onSave();
    void onClose();

private:
    std::unique_ptr<Ui::NetworkInterfaces> ui;
};
