#include "settings/NetworkInterfaces.h"

NetworkInterfaces::NetworkInterfaces(QWidget *parent) : QDialog(parent), m_systemSource(&systemAddressEntries)
{
    registerInterfaceMetaTypes();
}

NetworkInterfaces::~NetworkInterfaces() = default;

void NetworkInterfaces::refreshInterfaces()
{
    interfaceList = buildInterfaceList(m_systemSource ? m_systemSource() : QList<SystemAddressEntry>(), interfaceList);
}

void NetworkInterfaces::setSystemSource(SystemSource source)
{
    m_systemSource = std::move(source);
}
