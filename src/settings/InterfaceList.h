#pragma once

// The host's IPv4 address entries that scans and configuration broadcasts may use, one record
// per address of an interface, and the rule that rebuilds the list from the operating system
// while keeping the user's choice per interface name. `InterfaceList` holds the list the window
// hands to the scan engine and the configuration sender; the selection dialog only shows and
// edits copies of it. The choice lives in memory only: every start selects every entry again.

#include <QHostAddress>
#include <QList>
#include <QMetaType>
#include <QString>

#include <functional>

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

// The holder of the list in use. Rebuilding reads the system through a replaceable source, so
// tests can give a fixed set of interfaces.
class InterfaceList
{
public:
    using SystemSource = std::function<QList<SystemAddressEntry>()>;

    // An empty source reads the operating system (`systemAddressEntries`).
    explicit InterfaceList(SystemSource source = {});

    // Rebuilds `interfaceList` from the system, keeping the choice per interface name.
    void refreshInterfaces();

    void setSystemSource(SystemSource source);

    QList<interfaces_t> interfaceList;

private:
    SystemSource m_systemSource;
};
