#pragma once

// One connection to a serial bridge's setup mode. The bridge asks for the password ("Password  :"),
// then says "Press Enter for Setup Mode", then shows its main menu, which ends in
// "Your choice ?". Choice 1 opens the serial channel's questions: the configured number of
// questions before the baud rate, the baud rate ("Baudrate (...) ? "), the configured number
// after it; each takes a line, an empty one keeps the value. Then the main menu returns. Choice
// 9 saves (the channel runs at the new rate from then on) and closes the connection, choice 8
// closes without saving. A wrong password asks again, three times, then closes. Lines end at a CR;
// LFs are ignored. Typed-ahead lines wait their turn, as on a terminal.

#include "simulator/SerialBridgeConfig.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>

class QTcpSocket;

namespace sim {

class SerialBridgeModel;

class BridgeSetupSession : public QObject
{
public:
    BridgeSetupSession(QTcpSocket *socket, SetupModeConfig config, std::shared_ptr<SerialBridgeModel> model,
                       int idleTimeoutMs, std::function<void(const QString &)> log, QObject *parent);

private:
    enum class State { Password, PressEnter, MainMenu, Question, Closing };

    void onReadyRead();
    void handleLine(const QByteArray &line);
    void showMainMenu();
    void askQuestion();
    void say(const QByteArray &text);
    void closeSoon();

    QTcpSocket *m_socket;
    SetupModeConfig m_config;
    std::shared_ptr<SerialBridgeModel> m_model;
    std::function<void(const QString &)> m_log;
    QString m_peer;
    QByteArray m_buffer;
    QTimer m_idle;
    State m_state = State::Password;
    int m_passwordAttempts = 0;
    int m_question = 0; // of the channel's questions, the baud rate among them
    std::uint32_t m_pendingBaud = 0;
};

} // namespace sim
