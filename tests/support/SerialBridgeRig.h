#pragma once

// Test helpers for the serial-bridge stages: a simulated bridge with setup mode, pin control and
// DSPs on a loopback address of this process (all ports free), the stage timings cut to
// milliseconds, a firmware file writer, and a stand-in for the firmware worker that runs the
// stages on a thread of its own, wired the way the worker is to be wired.

#include "firmware/FirmwareTimings.h"
#include "firmware/serialbridge/SerialBridgeTimings.h"
#include "simulator/SimulatorThread.h"

#include <QHostAddress>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <cstdint>

// 127.A.B.host with A and B from the process id, so that test programs running at the same time
// never share an address.
QHostAddress processLoopback(int host);

// The product's pauses cut to a millisecond; quiet periods and reply waits long enough that a
// loaded machine (or a sanitizer build) still sees every prompt and answer within them.
SerialBridgeTimings fastTimings();

// Intel HEX text for `memory` (start word address -> bytes): type 04 records wherever the upper
// half of the address changes, data records of up to 32 bytes, an end-of-file record.
QByteArray hexFileText(const QMap<std::uint32_t, QByteArray> &memory);
// The same, written to `path`; false when it cannot be written.
bool writeHexFile(const QString &path, const QMap<std::uint32_t, QByteArray> &memory);

// A deterministic pseudo-random byte sequence.
QByteArray patternBytes(int count, std::uint32_t seed);

// One simulated serial bridge (its peer the KAPO-TANDEM), nothing else.
class BridgeRig
{
public:
    explicit BridgeRig(const sim::SerialBridgeConfig &serial = {}, int host = 9);

    bool start(QString *error = nullptr) { return m_simulator.start(error); }
    QString ip() const { return m_address.toString(); }
    sim::Ports ports() const { return m_simulator.ports(); }
    // The ports for the firmware worker (its serial tunnel is the command port).
    FirmwarePorts firmwarePorts() const;
    sim::SerialBridgeSnapshot snapshot() const;
    // Connections the command port accepted, those handed to a DSP included.
    int commandConnections() const { return m_simulator.stats().connections; }
    QStringList log() const { return m_simulator.logLines(); }

private:
    QHostAddress m_address;
    sim::SimulatorThread m_simulator;
};

// Stands in for the firmware worker object: lives in the thread that creates it, takes the
// stages' signals through its slots, keeps an atomic error flag and collects the log lines.
class WorkerStandIn : public QObject
{
    Q_OBJECT

public:
    std::atomic<bool> errorFlag = false;

    QStringList lines() const;
    int progressSteps() const { return m_progress; }
    void print(const QString &line);

public slots:
    void onIncreaseProgressBar() { ++m_progress; }
    void onErrorDetected(const QString &errorMessage);
    void onPrintMessage(const QString &message) { print(message); }

private:
    mutable QMutex m_mutex;
    QStringList m_lines;
    std::atomic<int> m_progress = 0;
};

// Programs one DSP as the firmware worker's serial-bridge path does, on a thread of its own:
// baud rate 38400, the wait for the bridge, pins to the DSP's programming mode, boot loader,
// flash, baud rate 921600, the wait, pins back to normal. Every stage signal goes to the
// stand-in by direct connection, so that the error flag is set before the next line tests it.
class BridgeProgrammingRun : public QThread
{
public:
    struct Settings {
        QString ip;
        sim::Ports ports;
        QString setupPassword = QStringLiteral("Pindrow\r");
        SerialBridgeTimings timings;
        QString firmwarePath;
        int dsp = 1;
    };

    BridgeProgrammingRun(Settings settings, WorkerStandIn *worker);

    // After the thread ended: whether the run completed without an error.
    bool completed() const { return m_completed; }

protected:
    void run() override;

private:
    bool setBaudrate(unsigned int baudrate);
    bool programDsp();
    bool resetDsps();

    Settings m_settings;
    WorkerStandIn *m_worker;
    std::atomic<bool> m_completed = false;
};
