#pragma once

// The host's IPv4 address entries that scans and configuration broadcasts may use, one record
// per address of an interface, and the rule that rebuilds the list from the operating system
// while keeping the user's choice per interface name.

#include <QHostAddress>
#include <QList>
#include <QMetaType>
#include <QString>

struct interfaces_t {
    QString name; // human-readable interface name as the system reports it
    QString ipAddress; // IPv4, dotted decimal
    QString mask; // netmask of this address entry, dotted decimal
    bool selected = true;

    friend bool operator==(const interfaces_t &, const interfaces_t &) = default;
};
Q_DECLARE_METATYPE(interfaces_t)

// One address entry as the operating system reports it.
struct SystemAddressEntry {
    QString interfaceName;
    QHostAddress ip;
    QHostAddress netmask;
};

// Every address entry of every interface, up or down, in the order the system reports them.
QList<SystemAddressEntry> systemAddressEntries();

// The new list: one record per IPv4 entry of `system` except 0.0.0.0 and exactly 127.0.0.1; each
// takes the choice of the first record of `previous` with the same name, or is selected when
// there is none.
QList<interfaces_t> buildInterfaceList(const QList<SystemAddressEntry> &system, const QList<interfaces_t> &previous);

// Registers interfaces_t and QList<interfaces_t> for queued signals (idempotent).
void registerInterfaceMetaTypes();
