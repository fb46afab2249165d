#pragma once

// Emulates the instruments and serial-bridge modules of a configuration on the addresses of the
// namespace it runs in: every instrument answers "Quarnix Dev?" on the discovery port from its own
// address, every bridge answers the bridge query on the bridge port and offers the instrument
// behind it on its command port. Devices take the network-configuration datagrams that name them
// and answer from their new address afterwards. A socket bound to 0.0.0.0 hears the broadcasts (a socket bound
// to a unicast address does not on Linux); the answers still leave from the device's own socket so
// that their source address is the device's. Runs on the thread that starts it; see
// SimulatorThread to run it beside blocking code.

#include "simulator/InstrumentServices.h"
#include "simulator/SimulatorConfig.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class QIODevice;
class QNetworkDatagram;
class QRandomGenerator;
class QTcpServer;
class QUdpSocket;

namespace sim {

class SerialBridgeModel;

struct SimulatorStats {
    int deviceQueries = 0; // "Quarnix Dev?" datagrams received
    int deviceAnswers = 0; // answer datagrams sent, copies included
    int bridgeQueries = 0;
    int bridgeAnswers = 0;
    int dropped = 0; // queries left unanswered by fault injection
    int connections = 0; // TCP connections accepted
    int commands = 0; // TCP command lines received
    int otherDatagrams = 0; // anything else that arrived
    int configurationDatagrams = 0; // "Quarnix Set:" messages and IP-SETUP packets received
};

class Simulator : public QObject
{
    Q_OBJECT

public:
    explicit Simulator(SimulatorConfig config, QObject *parent = nullptr);
    ~Simulator() override;

    // Binds every socket; on failure nothing stays bound and `error` says which address failed.
    bool start(QString *error = nullptr);
    void stop();
    bool isRunning() const { return m_running; }

    // The ports in use: those of the configuration, with 0 replaced by the port picked.
    Ports ports() const { return m_ports; }
    const SimulatorConfig &config() const { return m_config; }

    // Log lines also go to `device` (not owned), one per line; may be null.
    void setLogDevice(QIODevice *device) { m_logDevice = device; }
    // Keeps the last lines in memory for `logLines` (on by default).
    void setKeepLog(bool keep) { m_keepLog = keep; }
    // Thread-safe.
    QStringList logLines() const;
    SimulatorStats stats() const;
    // The state of the bridges with serial-bridge services, by address; they stay readable after
    // stop() until the next start(). Thread-safe, and so are the models.
    QHash<quint32, std::shared_ptr<SerialBridgeModel>> serialBridges() const;
    // What an instrument with services has received; nothing for other addresses. Thread-safe
    // while the simulator runs.
    std::optional<InstrumentRecord> instrumentRecord(const QHostAddress &address) const;
    // Those of every instrument with services, by address.
    QHash<QString, InstrumentRecord> instrumentRecords() const;

signals:
    void logged(const QString &line);

private:
    struct Instrument;
    struct Bridge;

    bool bindUdp(QUdpSocket *socket, const QHostAddress &address, std::uint16_t &port, QString *error);
    void readInstrumentSocket(Instrument *instrument);
    void readBridgeSocket(Bridge *bridge);
    void readWildcardDiscovery();
    void readWildcardBridge();
    void handleDeviceQuery(const QNetworkDatagram &datagram, const QList<Instrument *> &targets, const char *how);
    void handleBridgeQuery(const QNetworkDatagram &datagram, const QList<Bridge *> &targets, const char *how);
    // The copies sent, or -1 when fault injection drops the query.
    int answer(QUdpSocket *socket, const QByteArray &bytes, const Faults &faults, int queryNumber,
               QRandomGenerator &random, const QNetworkDatagram &query);
    // Answers one query with a flood of answers of distinct MACs (see Flood.h).
    void startFlood(QUdpSocket *socket, const QByteArray &answer, int macOffset, const Flood &flood,
                    const QNetworkDatagram &query, const QHostAddress &from, bool bridge);
    bool onInterface(const QHostAddress &address, int interfaceIndex);
    // A "Quarnix Set:" message (on the discovery port) or an IP-SETUP packet (on the bridge port):
    // logged byte for byte and taken by the device it names. False for any other datagram.
    bool handleConfigurationDatagram(const QNetworkDatagram &datagram, std::uint16_t port);
    // Rebinds `socket` from `from` to `to`, adding the address to the namespace when configured.
    bool moveSocket(QUdpSocket *socket, const QHostAddress &from, const QHostAddress &to, std::uint16_t port,
                    int prefix, QString *error);
    void acceptConnections(Bridge *bridge);
    bool startServices(Instrument *instrument, QString *error);
    void log(const QString &line);

    SimulatorConfig m_config;
    Ports m_ports;
    bool m_running = false;
    std::vector<std::unique_ptr<Instrument>> m_instruments;
    std::vector<std::unique_ptr<Bridge>> m_bridges;
    QUdpSocket *m_wildcardDiscovery = nullptr;
    QUdpSocket *m_wildcardBridge = nullptr;
    QHash<int, QList<QPair<quint32, quint32>>> m_interfaceSubnets; // index: (subnet, mask)
    QElapsedTimer m_clock;
    QIODevice *m_logDevice = nullptr;
    bool m_keepLog = true;
    mutable QMutex m_logMutex;
    QStringList m_log;
    mutable QMutex m_statsMutex;
    SimulatorStats m_stats;
    mutable QMutex m_serialMutex;
    QHash<quint32, std::shared_ptr<SerialBridgeModel>> m_serialBridges;
};

} // namespace sim
