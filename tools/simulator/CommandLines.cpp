/*
 * Cuts the bytes gathered from a connection into lines, one per call of next(), under the line-end
 * rules of the mode in force at that call. A line, accepted or refused, leaves the front of the
 * buffer whole; while its end is still undecided the buffer stays as it is and the call returns
 * nothing. A caller therefore appends bytes and repeats next() until it gets nothing.
 */
#include "simulator/CommandLines.h"

using namespace Qt::StringLiterals;

namespace sim {

namespace {

// The image's end command, as the image mode takes it: "E" CR, up to the LF.
constexpr QByteArrayView imageEnd {"E\r"};

CommandLine refused(const QByteArray &raw, qsizetype textLength, const QString &why)
{
    return {raw.left(textLength), raw, false, why};
}

} // namespace

bool isFlashCommand(QByteArrayView command)
{
    return command.startsWith("EPCSER:") || command == "EPCSWR";
}

CommandLines::CommandLines(std::function<bool(QByteArrayView)> endsAtCr) : m_endsAtCr(std::move(endsAtCr))
{
}

std::optional<CommandLine> CommandLines::next()
{
    return m_imageMode ? nextImageLine() : nextCommand();
}

std::optional<CommandLine> CommandLines::nextCommand()
{
    qsizetype end = -1;
    for (qsizetype i = 0; i < m_buffer.size(); ++i) {
        if (m_buffer.at(i) == '\r' || m_buffer.at(i) == '\n') {
            end = i;
            break;
        }
    }
    if (end < 0)
        return std::nullopt;
    const auto take = [this](qsizetype length) {
        const QByteArray raw = m_buffer.left(length);
        m_buffer.remove(0, length);
        return raw;
    };
    if (m_buffer.at(end) == '\n')
        return refused(take(end + 1), end, u"LF without a CR before it"_s);

    // A view into m_buffer, valid until take() removes the line; the returned text is cut from raw
    // for that reason.
    const QByteArrayView text = QByteArrayView(m_buffer).first(end);
    const bool lfFollows = end + 1 < m_buffer.size() && m_buffer.at(end + 1) == '\n';
    if (m_endsAtCr && m_endsAtCr(text)) {
        // An LF that arrives after the command was already taken is met at the start of the next
        // line instead.
        if (lfFollows)
            return refused(take(end + 2), end, u"CR LF where the command ends at its CR"_s);
        const QByteArray raw = take(end + 1);
        return CommandLine {raw.left(end), raw, true, QString()};
    }
    if (end + 1 == m_buffer.size())
        return std::nullopt; // the LF may still come
    if (!lfFollows)
        return refused(take(end + 1), end, u"CR without the LF after it"_s);
    const QByteArray raw = take(end + 2);
    return CommandLine {raw.left(end), raw, true, QString()};
}

std::optional<CommandLine> CommandLines::nextImageLine()
{
    const qsizetype lf = m_buffer.indexOf('\n');
    if (lf < 0)
        return std::nullopt;
    const QByteArray raw = m_buffer.left(lf + 1);
    m_buffer.remove(0, lf + 1);
    const QByteArrayView line = QByteArrayView(raw).first(lf);
    if (line == imageEnd)
        return CommandLine {QByteArrayLiteral("E"), raw, true, QString()};
    // The caller gets no accepted "E" to act on here, so the image goes on until the full end
    // command comes.
    if (line == "E")
        return refused(raw, 1, u"LF without a CR before it"_s);
    QByteArray text = raw.left(lf);
    if (text.endsWith('\r'))
        text.chop(1);
    return CommandLine {text, raw, true, QString()};
}

} // namespace sim
