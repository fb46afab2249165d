#pragma once

// Puts one DSP of a serial-bridge device into programming mode, or both back to normal operation,
// by driving the bridge's configurable pins over its pin-control port (TCP 30704), and starts the
// DSP's ROM boot loader through the serial tunnel (TCP 10001): the autobaud byte "a" must come
// back as it is, then the boot image goes out in one piece and whatever the boot program prints
// is read and thrown away. Every pin change sends the same four commands: all three pins
// outputs, active high, all low (reset), then the target state. Each operation opens its own
// connection and closes it at its end. Failures go out as `signalError` with the log line and
// make the operation return false, so a caller on the same thread can stop before its next
// step whatever way the signal is connected. Blocks the calling thread (the firmware worker's).

#include "firmware/serialbridge/SerialBridgeTimings.h"
#include "model/PeerServices.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpSocket>

#include <cstdint>

// The 9 bytes of a pin command: the command byte, then mask and value, 32-bit little-endian.
QByteArray pinCommand(std::uint8_t command, std::uint32_t mask, std::uint32_t value);
// The 5 bytes of the answer to it: the command byte and the resulting value.
QByteArray pinReply(std::uint8_t command, std::uint32_t value);

class dspProgMode : public QObject
{
    Q_OBJECT

public:
    explicit dspProgMode(QObject *parent = nullptr);
    ~dspProgMode() override;

    void setTimings(const SerialBridgeTimings &timings) { m_timings = timings; }
    void setPorts(std::uint16_t pinControlPort, std::uint16_t tunnelPort);
    // The boot program to send (see BootProgram.h); none: loadBootloader fails before sending it.
    void setBootImage(const QByteArray &image) { m_bootImage = image; }

    // 0 normal operation, 1 communication DSP in programming mode, 2 control DSP in programming
    // mode. True when the pin port connected and every command got its expected answer; the
    // commands after a wrong answer are still sent.
    bool setState(int state, const QString &ipAddress);
    // Starts the boot program of the DSP that the last setState put into programming mode.
    bool loadBootloader();

signals:
    void signalIncreaseProgressBar();
    void signalError(const QString &message);

private:
    bool runPinSequence(std::uint32_t target);
    void drainReplies(int seconds);
    void disconnectSocket();

    QTcpSocket socket;
    QString ipAddress = QStringLiteral("192.168.10.10");

    SerialBridgeTimings m_timings;
    std::uint16_t m_pinControlPort = wire::pinControlPort;
    std::uint16_t m_tunnelPort = wire::commandPort;
    QByteArray m_bootImage;
};
