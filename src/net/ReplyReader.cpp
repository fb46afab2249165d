#include "net/ReplyReader.h"

#include <QDeadlineTimer>
#include <QTcpSocket>

#include <utility>

namespace {

// Rounds of "take what the system holds" in `discardPending`: enough for a burst that is
// already there, bounded for a peer that never stops.
constexpr int discardRounds = 16;

} // namespace

LineSplit splitFirstLine(const QByteArray &buffer, qsizetype maxLineBytes)
{
    LineSplit split;
    const qsizetype limit = qMax<qsizetype>(1, maxLineBytes);
    const qsizetype cr = buffer.indexOf('\r');
    if (cr < 0 || cr >= limit) {
        split.tooLong = cr >= limit || buffer.size() >= limit;
        split.rest = buffer;
        return split;
    }
    qsizetype end = cr + 1;
    if (end < buffer.size() && buffer.at(end) == '\n')
        ++end;
    split.line = buffer.left(end);
    split.rest = buffer.mid(end);
    return split;
}

ReplyReader::ReplyReader(QTcpSocket &socket) : m_socket(socket)
{
}

ReplyLine ReplyReader::readLine(const ReplyLimits &limits)
{
    const QDeadlineTimer total(qMax(0, limits.totalMs));
    // Room for the longest acceptable line and the LF after its CR: a streaming peer never makes
    // the buffer grow beyond it.
    const qsizetype room = qMax<qsizetype>(1, limits.maxLineBytes) + 1;
    QByteArray buffer = std::exchange(m_rest, QByteArray());

    const auto take = [&] {
        if (buffer.size() < room)
            buffer += m_socket.read(room - buffer.size());
        if (m_lfMayFollow && !buffer.isEmpty()) {
            if (buffer.front() == '\n')
                buffer.remove(0, 1);
            m_lfMayFollow = false;
        }
    };

    take();
    for (int waits = 0;;) {
        LineSplit split = splitFirstLine(buffer, limits.maxLineBytes);
        if (split.line) {
            QByteArray line = std::move(*split.line);
            m_rest = std::move(split.rest);
            if (!line.endsWith('\n') && m_rest.isEmpty()) {
                // The CR was the last byte in hand; its LF may be here already or come later.
                if (m_socket.bytesAvailable() > 0 && m_socket.peek(1) == "\n")
                    line += m_socket.read(1);
                else if (m_socket.bytesAvailable() == 0)
                    m_lfMayFollow = true;
            }
            return {line, ReplyStatus::Complete};
        }
        if (split.tooLong) {
            // A line this long is no reply; what followed it cannot be trusted as the next one.
            m_rest.clear();
            return {QByteArray(), ReplyStatus::TooLong};
        }
        if (m_socket.state() != QAbstractSocket::ConnectedState && m_socket.bytesAvailable() == 0)
            return {buffer, ReplyStatus::Closed};
        if (waits >= limits.maxWaits || total.hasExpired())
            return {buffer, ReplyStatus::TimedOut};

        ++waits;
        const int wait = int(qMin<qint64>(qMax(0, limits.waitMs), total.remainingTime()));
        const qsizetype before = buffer.size();
        const bool arrived = m_socket.waitForReadyRead(wait);
        take();
        if (!arrived && buffer.size() == before) {
            if (m_socket.state() != QAbstractSocket::ConnectedState)
                return {buffer, ReplyStatus::Closed};
            if (limits.stopOnQuiet)
                return {buffer, ReplyStatus::TimedOut};
        }
    }
}

void ReplyReader::discardPending()
{
    m_rest.clear();
    // A reply never begins with an LF: one that comes first is the end of a CR LF whose CR ended
    // an earlier reply.
    m_lfMayFollow = true;
    for (int round = 0; round < discardRounds; ++round) {
        m_socket.readAll();
        if (m_socket.state() != QAbstractSocket::ConnectedState || !m_socket.waitForReadyRead(0))
            break;
    }
    m_socket.readAll();
}
