#pragma once

// One DSP behind a serial bridge, as the serial line sees it. Released from reset with its
// boot-mode line low it runs its ROM boot loader: at its own baud rate it echoes the autobaud
// byte "a", then takes a boot table (16-bit words, least significant byte first: key 0x08AA,
// eight reserved words, the entry point, blocks of size, destination and data, a zero size at
// the end) and, when the table is whole and well-formed, starts the boot program. The boot
// program answers the flash protocol: frames 0C 0E, command, length, payload, 0E; erase (0E)
// answered "ACK\n", address (0A), data (0C) and program (0B) unanswered. Programmed words are
// kept so that a test can compare them with the firmware file; whatever a real boot program
// would choke on is recorded as a protocol error. Not thread-safe: SerialBridgeModel guards it.

#include "simulator/SerialBridgeConfig.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <cstdint>
#include <vector>

namespace sim {

class DspEmulator
{
public:
    // Something the DSP sends back: bytes `delayMs` after the input that caused them, or the
    // connection that carried the input dropped.
    struct Output {
        int delayMs = 0;
        QByteArray bytes;
        bool drop = false;
    };

    explicit DspEmulator(DspConfig config = {});

    void holdInReset();
    void release(bool bootMode);
    // True while the DSP's boot loader or boot program owns the serial line.
    bool listening() const;
    DspMode mode() const { return m_mode; }

    // Bytes from the serial line, which runs at `baudRate`. `note` (may be null) gets a line for
    // the log when something noteworthy happened.
    QList<Output> receive(QByteArrayView bytes, std::uint32_t baudRate, QString *note);

    DspSnapshot snapshot() const;

private:
    void takeBootTable(QByteArrayView bytes, QList<Output> &outputs, QString *note);
    void startBootProgram(QList<Output> &outputs);
    void takeFrames(QByteArrayView bytes, QList<Output> &outputs);
    void handleFrame(std::uint8_t command, QByteArrayView payload, QList<Output> &outputs);
    void halt(const QString &why, QString *note);
    void protocolError(const QString &what);

    DspConfig m_config;
    DspMode m_mode = DspMode::Application;
    DspSnapshot m_stats; // counters, errors and bytes; mode and flash are filled in by snapshot()

    QByteArray m_table;
    qsizetype m_tableCursor = 0; // where the next block header starts, once the header is in
    int m_tableBlocks = 0;

    QByteArray m_frames; // flash protocol bytes not yet parsed
    bool m_erased = false;
    bool m_haveAddress = false;
    std::uint32_t m_address = 0;
    QByteArray m_segment;
    QByteArray m_flash; // the programmable words, two bytes each in the order they arrived
    std::vector<bool> m_written; // per byte of m_flash
};

} // namespace sim
