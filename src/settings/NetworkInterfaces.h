#pragma once

// Holder of the interface list that scans and configuration messages use. The main window keeps
// one instance that is never shown; the same class is the dialog in which the user ticks the
// interfaces to use.

#include "settings/InterfaceList.h"

#include <QDialog>
#include <QList>

#include <functional>

class NetworkInterfaces : public QDialog
{
    Q_OBJECT

public:
    using SystemSource = std::function<QList<SystemAddressEntry>()>;

    explicit NetworkInterfaces(QWidget *parent = nullptr);
    ~NetworkInterfaces() override;

    // Rebuilds `interfaceList` from the system, keeping the choice per interface name.
    void refreshInterfaces();

    // Where `refreshInterfaces` reads the system's address entries; tests set a fixed list.
    void setSystemSource(SystemSource source);

    QList<interfaces_t> interfaceList;

signals:
    void signalUpdateNetworkList(QList<interfaces_t> list);
    void signalClose();

private:
    SystemSource m_systemSource;
};
