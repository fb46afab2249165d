#pragma once

// Runs a Simulator on a thread of its own, so that code under test may block its own thread in
// socket waits (as the bridge probes do) while the simulated peers keep answering.

#include "simulator/Simulator.h"

#include <QThread>

namespace sim {

class SimulatorThread
{
public:
    explicit SimulatorThread(SimulatorConfig config);
    ~SimulatorThread();
    SimulatorThread(const SimulatorThread &) = delete;
    SimulatorThread &operator=(const SimulatorThread &) = delete;

    // Returns once every socket is bound, or on the first failure.
    bool start(QString *error = nullptr);
    void stop();

    Ports ports() const { return m_ports; }
    // Thread-safe; after stop() those of the run that ended.
    QStringList logLines() const;
    SimulatorStats stats() const;

private:
    SimulatorConfig m_config;
    QThread m_thread;
    Simulator *m_simulator = nullptr;
    Ports m_ports;
    QStringList m_finalLog;
    SimulatorStats m_finalStats;
};

} // namespace sim
