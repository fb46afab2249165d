/*
 * Lets one thread own a live simulator while others start it, query it and end it. start()
 * launches a Runner, whose thread enters SimulatorThread::run(); that builds the simulator,
 * publishes the outcome under the mutex, wakes start() and then sits in an event loop until stop()
 * quits it. Readers take the same mutex and ask the live simulator while its pointer is set,
 * otherwise the copies run() saved on its way out.
 */
#include "simulator/SimulatorThread.h"

#include "simulator/SerialBridgeModel.h"

#include <chrono>

namespace sim {

namespace {
// How long start() waits for the sockets to be bound, and stop() for the thread to end.
constexpr auto startTimeout = std::chrono::seconds(10);
constexpr int joinTimeoutMs = 10000;
} // namespace

class SimulatorThread::Runner : public QThread
{
public:
    explicit Runner(SimulatorThread *owner) : m_owner(owner) { setObjectName(QStringLiteral("simulator")); }
    // exec() is protected in QThread; this public wrapper lets SimulatorThread::run() enter the
    // loop.
    int loop() { return exec(); }

protected:
    void run() override { m_owner->run(*this); }

private:
    SimulatorThread *m_owner;
};

SimulatorThread::SimulatorThread(SimulatorConfig config) : m_config(std::move(config)), m_ports(m_config.ports)
{
}

SimulatorThread::~SimulatorThread()
{
    stop();
}

void SimulatorThread::run(Runner &runner)
{
    // A local, so it is built and destroyed on the thread whose event loop serves it.
    Simulator simulator(m_config);
    QString problem;
    const bool ok = simulator.start(&problem);
    {
        std::lock_guard lock(m_mutex);
        m_state = ok ? State::Running : State::Failed;
        m_error = problem;
        if (ok) {
            m_simulator = &simulator;
            m_ports = simulator.ports();
            m_serialBridges = simulator.serialBridges();
        }
    }
    // Notified after the lock is released, so the woken start() can take the mutex at once.
    m_changed.notify_all();
    if (!ok)
        return;

    runner.loop();

    {
        // The instruments' records go with their services: keep them, and let no reader reach
        // the simulator while it stops.
        std::lock_guard lock(m_mutex);
        m_finalRecords = simulator.instrumentRecords();
        m_simulator = nullptr;
    }
    simulator.stop();
    std::lock_guard lock(m_mutex);
    m_finalLog = simulator.logLines();
    m_finalStats = simulator.stats();
    m_state = State::Stopped;
}

bool SimulatorThread::start(QString *error)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_state == State::Running)
            return true;
        m_state = State::Starting;
    }
    delete m_thread;
    m_thread = new Runner(this);
    m_thread->start();

    std::unique_lock lock(m_mutex);
    // The predicate covers both a thread that finished starting before this wait began and a
    // spurious wake-up.
    if (!m_changed.wait_for(lock, startTimeout, [this] { return m_state != State::Starting; })) {
        lock.unlock();
        if (error)
            *error = QStringLiteral("the simulator did not start within %1 s").arg(startTimeout.count());
        stop();
        return false;
    }
    if (m_state == State::Failed) {
        const QString problem = m_error;
        // Released first because stop() locks the same non-recursive mutex; holding it here would
        // deadlock.
        lock.unlock();
        stop();
        if (error)
            *error = problem;
        return false;
    }
    return true;
}

void SimulatorThread::stop()
{
    // Makes a repeated stop harmless, such as the destructor's after an explicit one.
    if (!m_thread)
        return;
    m_thread->quit();
    m_thread->wait(joinTimeoutMs);
    delete m_thread;
    m_thread = nullptr;
    // The thread's last writes were made under the lock; taking it orders them before ours.
    std::lock_guard lock(m_mutex);
}

Ports SimulatorThread::ports() const
{
    std::lock_guard lock(m_mutex);
    return m_ports;
}

QStringList SimulatorThread::logLines() const
{
    std::lock_guard lock(m_mutex);
    return m_simulator ? m_simulator->logLines() : m_finalLog;
}

std::optional<InstrumentRecord> SimulatorThread::instrumentRecord(const QHostAddress &address) const
{
    std::lock_guard lock(m_mutex);
    if (m_simulator)
        return m_simulator->instrumentRecord(address);
    const auto it = m_finalRecords.constFind(address.toString());
    if (it == m_finalRecords.cend())
        return std::nullopt;
    return *it;
}

SimulatorStats SimulatorThread::stats() const
{
    std::lock_guard lock(m_mutex);
    return m_simulator ? m_simulator->stats() : m_finalStats;
}

std::optional<SerialBridgeSnapshot> SimulatorThread::serialBridge(const QHostAddress &address) const
{
    std::lock_guard lock(m_mutex);
    // An unknown address yields a null pointer. The map shares ownership of the models, so
    // snapshots still work once the simulator is gone.
    const auto model = m_serialBridges.value(address.toIPv4Address());
    if (!model)
        return std::nullopt;
    return model->snapshot();
}

} // namespace sim
