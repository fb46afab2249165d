#include "ui/ScanSequence.h"

#include "discovery/Client.h"
#include "ui/SendLock.h"

#include <QProgressBar>

ScanSequence::ScanSequence(Client &engine, InterfaceList &interfaces, SendLock &lock, QProgressBar *bar, Scan scan)
    : m_engine(engine), m_interfaces(interfaces), m_lock(lock), m_bar(bar), m_scan(std::move(scan))
{
}

bool ScanSequence::begin()
{
    // The engine runs one scan at a time and the table holds one scan, so a scan asked for again
    // (a configuration sent from a dialog that was open, say) follows the running one.
    if (m_lock.isBusy(SendLock::Activity::Scan)) {
        m_requested = true;
        return false;
    }
    m_lock.setBusy(SendLock::Activity::Scan, true);
    return true;
}

QList<Device_t> ScanSequence::run()
{
    m_interfaces.refreshInterfaces();
    m_notices.clear();
    const QList<interfaces_t> interfaces = m_interfaces.interfaceList;
    QList<Device_t> devices = m_scan ? m_scan(m_engine, interfaces) : m_engine.scan(interfaces);
    m_engine.clearDevices();
    return devices;
}

ScanSequence::End ScanSequence::end()
{
    m_lock.setBusy(SendLock::Activity::Scan, false);
    End result;
    result.notices = std::exchange(m_notices, QStringList()).join(QStringLiteral("\n\n"));
    result.again = std::exchange(m_requested, false);
    return result;
}

void ScanSequence::waitProgress(int value)
{
    if (value == 0 || value == 100)
        m_bar->setValue(value);
    else
        m_bar->setValue(m_bar->value() + value);
}

void ScanSequence::probeProgress(int finished, int total)
{
    if (total > 0)
        m_bar->setValue(80 + int(qint64(19) * qBound(0, finished, total) / total));
}
