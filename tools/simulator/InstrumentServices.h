#pragma once

// The TCP services of one simulated instrument: the command port, which answers the version,
// status, DC-link and reboot commands of a power supply and the flash commands of a beamline
// instrument, and the update port, which takes a power supply's raw image and answers with an
// install report. What the instrument received is recorded, so that a test can compare it with
// what it meant to send. Lives on the simulator's thread; `record` may be called from any thread.

#include "simulator/ServiceConfig.h"
#include "simulator/SimulatorConfig.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QStringList>

#include <cstdint>
#include <functional>

class QTcpServer;

namespace sim {

// The firmware version that an image names: the first number of three or four dotted parts in its
// first 64 KiB, read as text ("Quarnix firmware 2.1.0" names 2.1.0); empty when there is none.
QString firmwareVersionIn(QByteArrayView image);

struct InstrumentRecord {
    QStringList commands; // command-port lines without their line end; image lines not included
    // Lines the instrument refused for their line end (as received, line end included): it acted
    // on none of them and answered none.
    QList<QByteArray> refusedLines;
    // Commands that came while the reply to the one before was still on its way out: a host that
    // sends on before the device has answered.
    int commandsDuringReply = 0;
    int commandConnections = 0;
    int uploadConnections = 0;
    int uploads = 0; // images completed on the update port
    QByteArray upload; // the bytes of the last image (when kept)
    qint64 uploadBytes = 0; // the size of the last image
    QByteArray uploadSha256; // hex, of the last image (when hashed)
    QList<int> erasedSectors; // "EPCSER:" numbers, in the order received
    int writeCommands = 0; // "EPCSWR" received
    QList<QByteArray> writtenLines; // image lines after "EPCSWR", without their line end
    QByteArray writtenBytes; // the same lines as received, line ends included
    int endCommands = 0; // "E" received
    int reboots = 0; // "MREBOOT" received
};

class InstrumentServices : public QObject
{
    Q_OBJECT

public:
    struct Hooks {
        std::function<void(const QString &)> log;
        std::function<void()> countConnection;
        std::function<void()> countCommand;
        // A new image was installed that names its firmware version: the instrument runs it now.
        std::function<void(const QString &)> installed;
    };

    InstrumentServices(const InstrumentConfig &instrument, const ServiceConfig &services, int idleTimeoutMs,
                       Hooks hooks, QObject *parent = nullptr);
    ~InstrumentServices() override;

    // Listens on the instrument's address; a port of 0 picks a free one and is written back.
    bool listen(std::uint16_t &commandPort, std::uint16_t &uploadPort, QString *error);

    QHostAddress address() const { return m_instrument.ip; }
    const InstrumentConfig &instrument() const { return m_instrument; }
    const ServiceConfig &services() const { return m_services; }
    int idleTimeoutMs() const { return m_idleTimeoutMs; }
    const Hooks &hooks() const { return m_hooks; }

    // Thread-safe.
    InstrumentRecord record() const;
    // Changes the record under its lock (the sessions' way in).
    void change(const std::function<void(InstrumentRecord &)> &edit);
    // Counts the commands of all connections: the first is 1.
    int nextCommandNumber() { return ++m_commandNumber; }
    // The instrument installed `image` (a power supply's upload, a beamline header's data): it
    // runs the version that the image names from now on, in its answers and its version reply
    // (with ".0" parts added up to as many parts as its version had).
    void install(QByteArrayView image);

private:
    void acceptCommand();
    void acceptUpload();

    InstrumentConfig m_instrument;
    ServiceConfig m_services;
    int m_idleTimeoutMs;
    Hooks m_hooks;
    QTcpServer *m_commandServer = nullptr;
    QTcpServer *m_uploadServer = nullptr;
    int m_commandAccepted = 0;
    int m_commandNumber = 0;
    mutable QMutex m_mutex;
    InstrumentRecord m_record;
};

} // namespace sim
