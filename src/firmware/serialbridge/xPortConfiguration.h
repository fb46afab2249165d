#pragma once

// Sets the serial channel's baud rate of a serial-bridge module through the bridge's text setup
// mode (TCP 9999): it logs in with the setup password, enters setup mode, opens the channel 1
// menu, answers the baud-rate question, accepts the channel's remaining questions with Enter
// until the main menu's "Your choice ?" returns, and saves with "9". It works by prompts: each
// step collects the bridge's text until the line has been quiet for a while and looks for the
// prompt it expects. Without the password prompt nothing is sent and the setup fails. The menu steps press Enter until
// their prompt shows, a bounded number of times. The password is taken as a value (the caller reads it from the
// settings store) and is never logged or put into a message. Blocks the calling thread (the firmware worker's).

#include "firmware/serialbridge/SerialBridgeTimings.h"
#include "model/PeerServices.h"

#include <QByteArray>
#include <QLatin1StringView>
#include <QObject>
#include <QString>
#include <QTcpSocket>

#include <cstdint>

class xPortConfiguration : public QObject
{
    Q_OBJECT

public:
    explicit xPortConfiguration(const QString &setupPassword, QObject *parent = nullptr);
    ~xPortConfiguration() override;

    void setTimings(const SerialBridgeTimings &timings) { m_timings = timings; }
    void setPort(std::uint16_t port) { m_port = port; }

    // Runs the whole setup. True when the dialogue reached the save; false when the setup port
    // did not connect, the bridge refused the password, the connection was lost or a prompt did
    // not show after the Enter presses: then errorString() says why, as a line for the firmware
    // log. A true result does not prove that the bridge took the new rate; the stages after it
    // show that.
    bool setBaudrate(const QString &ipAddress, unsigned int baudrate);
    QString errorString() const { return m_error; }

signals:
    // One step per answer line, also for an empty answer that sends nothing.
    void signalIncreaseProgressBar();

private:
    bool runSetupDialogue();
    bool exchange(const QString &answer, QLatin1StringView prompt);
    bool sendLine(const QString &answer);
    void collectReply();
    bool expectPrompt(QLatin1StringView prompt);
    bool fail(const QString &message);

    QTcpSocket socket;
    bool sendAnswerText = true;
    bool answerFirst = false;
    // Clear at the start: the password goes out only after its prompt was seen, and the login
    // steps after it look for their prompts once and go on. The menu steps clear it and press
    // Enter until their prompt shows.
    bool promptSeen = false;
    QByteArray received;
    QString baudText;

    QString m_password;
    SerialBridgeTimings m_timings;
    std::uint16_t m_port = wire::bridgeSetupPort;
    int m_enterPresses = 0; // of the current step
    QString m_error;
};
