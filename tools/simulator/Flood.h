#pragma once

// Answer floods: a simulated host that answers one query with a great many answers, each with
// another MAC address, as a misbehaving or hostile host on the instruments' LAN may. An
// instrument floods with binary device answers, a bridge module with bridge answers; the
// answers leave from the device's own socket at a set pace, so that a test or benchmark can
// tell what reached the scan from what the host sent.

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonObject>
#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>

class QJsonValue;
class QUdpSocket;

namespace sim {

// Where the MAC sits in a binary device answer (bytes 14 to 19).
inline constexpr int binaryAnswerMacOffset = 14;

struct Flood {
    int answers = 0; // answers to each query, each with another MAC; 0: no flood
    int perSecond = 0; // their pace; 0: as fast as the socket takes them

    bool active() const { return answers > 0; }
    friend bool operator==(const Flood &, const Flood &) = default;
};

// `{"answers": N, "perSecond": R}`; `what` names the device in the error.
std::optional<Flood> floodFromJson(const QJsonValue &value, const QString &what, QString *error);
QJsonObject toJson(const Flood &flood);

// `answer` with the last four bytes of the MAC at `macOffset` replaced by `n`, most significant
// first: answer n of a flood. The first two MAC bytes stay the device's.
QByteArray floodAnswer(const QByteArray &answer, int macOffset, quint32 n);

// Sends one flood from `socket` (not owned; the sender is its child and goes with it) and then
// deletes itself, reporting how many answers it sent and how many sends it had to repeat
// because the socket's buffer was full.
class FloodSender : public QObject
{
public:
    FloodSender(QUdpSocket *socket, QByteArray answer, int macOffset, const Flood &flood, QHostAddress to, quint16 port,
                std::function<void(int sent, int retries, qint64 ms)> finished);

private:
    void send();

    QUdpSocket *m_socket;
    QByteArray m_answer;
    int m_macOffset;
    Flood m_flood;
    QHostAddress m_to;
    quint16 m_port;
    std::function<void(int, int, qint64)> m_finished;
    QTimer m_tick;
    QElapsedTimer m_clock;
    int m_sent = 0;
    int m_retries = 0;
};

} // namespace sim
