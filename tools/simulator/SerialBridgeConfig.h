#pragma once

// What a serial-bridge module emulates beyond its discovery answer and its instrument: the setup
// mode on the setup port, the pin control of the DSPs' reset and boot-mode lines, and behind the
// serial tunnel two DSPs whose ROM boot loader takes the autobaud byte and the boot table and
// whose boot program answers the flash protocol. With the faults to inject, and the snapshot a
// test reads back (the bytes the bridge received, its pins and baud rate, each DSP's flash).

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>

namespace sim {

struct SetupModeConfig {
    bool listen = true; // false: the setup port refuses connections
    QString password = QStringLiteral("Pindrow"); // the line the bridge takes, without its CR
    int questionsBeforeBaudrate = 0; // channel questions asked before the baud rate
    int questionsAfterBaudrate = 0; // ... and after it, before the main menu returns
    int promptDelayMs = 0; // every text of the bridge comes this late
    bool silent = false; // accepts and reads, never prints
    int silentFromConnection = 0; // ... the same from this connection on (1: the first); 0: never
};

struct PinControlConfig {
    bool listen = true; // false: the pin port refuses connections
    // Connection attempts go unanswered (they time out) for this long after the start; -1: always.
    int acceptAfterMs = 0;
    // Answer to a command byte instead of the right answer; an empty answer is none at all.
    QHash<std::uint8_t, QByteArray> replies;
    int repliesFromConnection = 1; // the answers above from this connection on (1: the first)
};

enum class EraseReply {
    Ack, // "ACK\n"
    Nak, // "NAK\n"
    AckThenCmd, // "ACK\n", then "CMD?\n" `lateReplyMs` after it
    Silent, // nothing
    Drop, // the connection is dropped
};

struct DspConfig {
    std::uint32_t baudRate = 38400; // the only rate at which the DSP understands the serial line
    QByteArray autobaudEcho = QByteArrayLiteral("a");
    QByteArray banner = QByteArrayLiteral("boot program ready\n"); // printed when the boot program starts
    int bannerRepeats = 0; // printed this many more times...
    int bannerIntervalMs = 100; // ... this far apart
    int eraseMs = 0; // the erase takes this long before its answer
    EraseReply eraseReply = EraseReply::Ack;
    int lateReplyMs = 100;
    int dropAfterSegments = 0; // drop the connection after this many program packets (0: never)
};

struct SerialBridgeConfig {
    std::uint32_t baudRate = 921600; // of the serial channel at the start
    SetupModeConfig setup;
    PinControlConfig pins;
    DspConfig dsp; // both DSPs
};

enum class DspMode {
    Application, // runs its firmware (the instrument answers on the tunnel)
    Reset,
    BootLoader, // waits for the autobaud byte
    BootTable, // takes the boot table
    BootProgram, // answers the flash protocol
    Halted, // the boot table was malformed
};

struct DspSnapshot {
    DspMode mode = DspMode::Application;
    int boots = 0; // times the ROM boot loader started
    bool autobaudSeen = false;
    qsizetype imageBytes = 0; // of the last boot table
    bool imageOk = false; // the last boot table arrived whole and well-formed
    QString imageError;
    int erases = 0;
    int segments = 0; // program packets taken
    // What was programmed since the last erase: runs of bytes by their start word address.
    QMap<std::uint32_t, QByteArray> flash;
    QStringList protocolErrors; // what a real boot program would choke on
    QByteArray received; // every byte the boot program was sent (flash protocol frames)
};

struct SerialBridgeSnapshot {
    std::uint32_t baudRate = 0;
    std::uint32_t pinDirections = 0;
    std::uint32_t pinActiveLevels = 0;
    std::uint32_t pinStates = 0;
    int setupConnections = 0;
    int setupSaves = 0;
    QByteArray setupReceived; // every byte of every setup connection
    int pinConnections = 0;
    QList<QByteArray> pinCommands; // every complete 9-byte command
    int tunnelConnections = 0; // command-port connections that reached a DSP instead of the instrument
    std::array<DspSnapshot, 2> dsps; // the communication DSP, then the control DSP
};

QString toString(EraseReply reply);
std::optional<EraseReply> eraseReplyFromString(const QString &text);
QString toString(DspMode mode);

// The "serial" object of a bridge in a lab file.
std::optional<SerialBridgeConfig> serialBridgeFromJson(const QJsonObject &object, const QString &what, QString *error);

} // namespace sim
