#pragma once

// Runs a Simulator on a thread of its own, so that code under test may block its own thread in
// socket waits (as the bridge probes do) while the simulated peers keep answering.
//
// The simulator is created, started, stopped and destroyed inside its thread; the two threads
// share only what is guarded by `m_mutex`, so no hand-over passes through Qt's event queue (which
// the thread sanitizer cannot see into).

#include "simulator/Simulator.h"

#include <QThread>

#include <condition_variable>
#include <mutex>
#include <optional>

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

    Ports ports() const;
    // Thread-safe; after stop() those of the run that ended.
    QStringList logLines() const;
    SimulatorStats stats() const;
    // A bridge with serial-bridge services (none for other addresses); also after stop().
    std::optional<SerialBridgeSnapshot> serialBridge(const QHostAddress &address) const;
    // What an instrument with services has received (see Simulator::instrumentRecord); after
    // stop() that of the run that ended.
    std::optional<InstrumentRecord> instrumentRecord(const QHostAddress &address) const;

private:
    class Runner;
    enum class State { Idle, Starting, Running, Failed, Stopped };

    void run(Runner &runner);

    SimulatorConfig m_config;
    Runner *m_thread = nullptr;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    State m_state = State::Idle;
    QString m_error;
    Simulator *m_simulator = nullptr; // lives in the runner thread; read under m_mutex
    Ports m_ports;
    QStringList m_finalLog;
    SimulatorStats m_finalStats;
    QHash<quint32, std::shared_ptr<SerialBridgeModel>> m_serialBridges;
    QHash<QString, InstrumentRecord> m_finalRecords;
};

} // namespace sim
