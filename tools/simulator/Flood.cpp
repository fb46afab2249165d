#include "simulator/Flood.h"

#include <QJsonValue>
#include <QStringList>
#include <QUdpSocket>

namespace sim {

namespace {

// Most answers a flood may send to one query, and most per second.
constexpr int maxFloodAnswers = 10'000'000;
constexpr int maxFloodRate = 10'000'000;
// Sends per tick when no pace is set: the socket's buffer fills long before.
constexpr int unpacedBurst = 1024;
constexpr int tickMs = 1;
// A flood that cannot get through in this long ends with what it sent.
constexpr qint64 giveUpMs = 60000;

bool readCount(const QJsonObject &object, const QString &key, int max, int &out, const QString &what, QString *error)
{
    if (!object.contains(key))
        return true;
    const double number = object.value(key).toDouble(-1.0);
    if (!object.value(key).isDouble() || number != double(qint64(number)) || number < 0 || number > max) {
        if (error)
            *error = QStringLiteral("%1: \"flood\" \"%2\" must be a whole number from 0 to %3").arg(what, key).arg(max);
        return false;
    }
    out = int(number);
    return true;
}

} // namespace

std::optional<Flood> floodFromJson(const QJsonValue &value, const QString &what, QString *error)
{
    const QJsonObject object = value.toObject();
    const QStringList keys = object.keys();
    if (!value.isObject() || !std::all_of(keys.cbegin(), keys.cend(), [](const QString &key) {
            return key == QLatin1String("answers") || key == QLatin1String("perSecond");
        })) {
        if (error)
            *error = what + QStringLiteral(": \"flood\" must be an object with \"answers\" and \"perSecond\"");
        return std::nullopt;
    }
    Flood flood;
    if (!readCount(object, QStringLiteral("answers"), maxFloodAnswers, flood.answers, what, error)
        || !readCount(object, QStringLiteral("perSecond"), maxFloodRate, flood.perSecond, what, error))
        return std::nullopt;
    return flood;
}

QJsonObject toJson(const Flood &flood)
{
    return {{QStringLiteral("answers"), flood.answers}, {QStringLiteral("perSecond"), flood.perSecond}};
}

QByteArray floodAnswer(const QByteArray &answer, int macOffset, quint32 n)
{
    QByteArray bytes = answer;
    if (bytes.size() < macOffset + 6)
        return bytes;
    for (int i = 0; i < 4; ++i)
        bytes[macOffset + 2 + i] = char((n >> (24 - 8 * i)) & 0xff);
    return bytes;
}

FloodSender::FloodSender(QUdpSocket *socket, QByteArray answer, int macOffset, const Flood &flood, QHostAddress to,
                         quint16 port, std::function<void(int, int, qint64)> finished)
    : QObject(socket), m_socket(socket), m_answer(std::move(answer)), m_macOffset(macOffset), m_flood(flood),
      m_to(std::move(to)), m_port(port), m_finished(std::move(finished))
{
    m_tick.setTimerType(Qt::PreciseTimer);
    connect(&m_tick, &QTimer::timeout, this, &FloodSender::send);
    m_clock.start();
    m_tick.start(tickMs);
    send();
}

void FloodSender::send()
{
    // Paced: as many as the elapsed time allows. Unpaced: a burst per tick; a full buffer ends
    // the tick and the answer is sent again at the next.
    const qint64 due = m_flood.perSecond > 0
        ? qMin<qint64>(m_flood.answers, 1 + m_clock.elapsed() * m_flood.perSecond / 1000)
        : qMin<qint64>(m_flood.answers, m_sent + unpacedBurst);
    bool failed = false;
    while (m_sent < due) {
        const QByteArray bytes = floodAnswer(m_answer, m_macOffset, quint32(m_sent));
        if (m_socket->writeDatagram(bytes, m_to, m_port) != bytes.size()) {
            const bool full = m_socket->error() == QAbstractSocket::TemporaryError
                || m_socket->error() == QAbstractSocket::SocketResourceError;
            ++m_retries;
            // Anything but a full buffer will not pass later either: the flood ends here.
            if (full && m_clock.elapsed() < giveUpMs)
                return;
            failed = true;
            break;
        }
        ++m_sent;
    }
    if (!failed && m_sent < m_flood.answers)
        return;
    m_tick.stop();
    m_finished(m_sent, m_retries, m_clock.elapsed());
    deleteLater();
}

} // namespace sim
