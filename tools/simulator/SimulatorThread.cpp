#include "simulator/SimulatorThread.h"

namespace sim {

namespace {
// How long stop() waits for the thread to finish its event loop.
constexpr int joinTimeoutMs = 10000;
} // namespace

SimulatorThread::SimulatorThread(SimulatorConfig config) : m_config(std::move(config)), m_ports(m_config.ports)
{
    m_thread.setObjectName(QStringLiteral("simulator"));
}

SimulatorThread::~SimulatorThread()
{
    stop();
}

bool SimulatorThread::start(QString *error)
{
    if (m_simulator)
        return true;
    m_simulator = new Simulator(m_config);
    m_simulator->moveToThread(&m_thread);
    m_thread.start();
    bool ok = false;
    QString problem;
    Simulator *simulator = m_simulator;
    QMetaObject::invokeMethod(
        simulator, [&] { ok = simulator->start(&problem); }, Qt::BlockingQueuedConnection);
    if (!ok) {
        stop();
        if (error)
            *error = problem;
        return false;
    }
    m_ports = simulator->ports();
    return true;
}

void SimulatorThread::stop()
{
    if (!m_simulator)
        return;
    Simulator *simulator = m_simulator;
    QMetaObject::invokeMethod(
        simulator,
        [this, simulator] {
            simulator->stop();
            m_finalLog = simulator->logLines();
            m_finalStats = simulator->stats();
            delete simulator;
        },
        Qt::BlockingQueuedConnection);
    m_simulator = nullptr;
    m_thread.quit();
    m_thread.wait(joinTimeoutMs);
}

QStringList SimulatorThread::logLines() const
{
    return m_simulator ? m_simulator->logLines() : m_finalLog;
}

SimulatorStats SimulatorThread::stats() const
{
    return m_simulator ? m_simulator->stats() : m_finalStats;
}

} // namespace sim
