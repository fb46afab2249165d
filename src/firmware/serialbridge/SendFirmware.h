#pragma once

// Programs the flash of the DSP whose boot program runs behind a serial-bridge device: parses the
// firmware file (ParseHex), connects to the bridge's serial tunnel (TCP 10001), erases the flash
// (the boot program answers "ACK\n"; its answer is complete after a quiet period), then writes
// every memory block in segments of 256 words: an address packet, data packets of up to 32
// bytes, a program packet and a pause while the DSP writes. An image that cannot be written
// whole (see DspImage.h) is refused before the connection, so the flash is never erased for it;
// the writer still refuses a segment start outside the programmable range on its own. A
// connection lost while writing ends the run with an error. Reports through its three signals
// and returns false after any error, so a caller on the same thread can stop before its next
// step whatever way the signals are connected. Blocks the calling thread (the firmware
// worker's).

#include "firmware/serialbridge/ParseHex.h"
#include "firmware/serialbridge/SerialBridgeTimings.h"
#include "model/PeerServices.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

class QTcpSocket;

// A frame of the flash protocol: 0C 0E, command, payload length, payload as it is, 0E.
QByteArray flashPacket(std::uint8_t command, QByteArrayView payload);
// The address packet for a word address (most significant byte first).
QByteArray flashAddressPacket(std::uint32_t wordAddress);

class SendFirmware : public QObject
{
    Q_OBJECT

public:
    explicit SendFirmware(QObject *parent = nullptr);
    ~SendFirmware() override;

    void setTimings(const SerialBridgeTimings &timings) { m_timings = timings; }
    void setPort(std::uint16_t tunnelPort) { m_tunnelPort = tunnelPort; }

    // The whole run; true when it ended without an error.
    bool programFirmware(const QString &fileName, const QString &ipAddress);
    // The same with the file's text read and checked before (the serial-bridge path checks the
    // image before it changes anything on the bridge, and programs exactly what it checked).
    bool programImage(const QByteArray &hexText, const QString &ipAddress);
    // Sends the erase packet and returns the boot program's reply.
    QString eraseFlash(std::uint8_t selector, QTcpSocket &connection);
    // Writes every block of the loaded file, then closes the connection. False after a range
    // error or when the connection was lost (then the blocks after it are not tried).
    bool writeMemory(QTcpSocket &connection);
    bool writeBlock(std::uint32_t startAddress, const QByteArray &data, QTcpSocket &connection);
    // Waits for a first answer, then collects until `factor` steps of quiet.
    QString readReply(int factor, QTcpSocket &connection);

signals:
    void signalIncreaseProgressBar();
    void signalErrorDetected(const QString &errorMessage);
    void signalPrintMessage(const QString &errorMessage);

private:
    bool programText(const QByteArray &hexText, const QString &ipAddress);
    bool sendPacket(const QByteArray &packet, QTcpSocket &connection);
    bool fail(const QString &message);
    bool connectionLost();

    std::unique_ptr<ParseHex> hexParser;

    SerialBridgeTimings m_timings;
    std::uint16_t m_tunnelPort = wire::commandPort;
    bool m_failed = false;
    bool m_connectionLost = false;
};
