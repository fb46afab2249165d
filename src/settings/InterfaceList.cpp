/*
 * Rebuilds the list of usable IPv4 addresses whenever a refresh is asked for. The entries come
 * from a replaceable source, pass through a filter and are matched by name against the list being
 * replaced, which is the only record of earlier choices.
 */
#include "settings/InterfaceList.h"

#include <QNetworkAddressEntry>
#include <QNetworkInterface>

QList<SystemAddressEntry> systemAddressEntries()
{
    QList<SystemAddressEntry> entries;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        const QList<QNetworkAddressEntry> addresses = interface.addressEntries();
        for (const QNetworkAddressEntry &entry : addresses)
            entries.append({interface.humanReadableName(), entry.ip(), entry.netmask()});
    }
    return entries;
}

QList<interfaces_t> buildInterfaceList(const QList<SystemAddressEntry> &system, const QList<interfaces_t> &previous)
{
    static const QHostAddress localHost(QHostAddress::LocalHost);
    QList<interfaces_t> list;
    for (const SystemAddressEntry &entry : system) {
        if (entry.ip.toIPv4Address() == 0 || entry.ip.isEqual(localHost, QHostAddress::StrictConversion))
            continue;
        interfaces_t record;
        record.name = entry.interfaceName;
        record.ipAddress = QHostAddress(entry.ip.toIPv4Address()).toString();
        record.mask = QHostAddress(entry.netmask.toIPv4Address()).toString();
        record.selected = true;
        // Addresses of one interface share its name, so the first match decides for all: earlier
        // records ticked and unticked under one name both come back ticked.
        for (const interfaces_t &before : previous) {
            if (before.name == record.name) {
                record.selected = before.selected;
                break;
            }
        }
        list.append(record);
    }
    return list;
}

void registerInterfaceMetaTypes()
{
    qRegisterMetaType<interfaces_t>("interfaces_t");
    qRegisterMetaType<QList<interfaces_t>>("QList<interfaces_t>");
}

InterfaceList::InterfaceList(SystemSource source)
{
    registerInterfaceMetaTypes();
    setSystemSource(std::move(source));
}

void InterfaceList::refreshInterfaces()
{
    interfaceList = buildInterfaceList(m_systemSource(), interfaceList);
}

void InterfaceList::setSystemSource(SystemSource source)
{
    // Calling an empty std::function throws; this fallback lets refreshInterfaces call the source
    // unchecked.
    m_systemSource = source ? std::move(source) : SystemSource(&systemAddressEntries);
}
