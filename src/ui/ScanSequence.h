#pragma once

// The window's scans one after the other: a scan asked for while one runs or its table is still
// being filled follows once that one has ended, however often it was asked for. The send lock is
// held from the start of a scan to the end of its table's fill. What the engine had to say
// during a scan comes back once, at that end, for one box. The scan bar follows the engine's wait
// and then its bridge probes.

#include "model/Device.h"
#include "settings/InterfaceList.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class Client;
class QProgressBar;
class SendLock;

class ScanSequence
{
public:
    // Runs a scan with the window's engine (the engine's `scan` when empty).
    using Scan = std::function<QList<Device_t>(Client &engine, const QList<interfaces_t> &)>;

    ScanSequence(Client &engine, InterfaceList &interfaces, SendLock &lock, QProgressBar *bar, Scan scan);

    // True, with the lock taken, when a scan may start now; false while one runs, which then has
    // another follow it.
    bool begin();
    // The records of a scan on the chosen interfaces (the list read afresh).
    QList<Device_t> run();
    void addNotice(const QString &message) { m_notices.append(message); }

    struct End {
        QString notices; // the engine's notices, one paragraph each; empty when there were none
        bool again = false; // a scan was asked for meanwhile
    };
    // The scan's table is filled: the lock is given back.
    End end();

    // The engine's reports: 0 and 100 are positions of the bar, anything else a step of the wait.
    void waitProgress(int value);
    // The wait brings the bar to 80 and the end of the scan to 100; the probes move it between.
    void probeProgress(int finished, int total);

private:
    Client &m_engine;
    InterfaceList &m_interfaces;
    SendLock &m_lock;
    QProgressBar *m_bar;
    Scan m_scan;
    QStringList m_notices;
    bool m_requested = false;
};
