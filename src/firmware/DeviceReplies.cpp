#include "firmware/DeviceReplies.h"

#include "model/PeerServices.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

const QString crLf = QStringLiteral("\r\n");

// "$:", one or more characters other than LF (the decimal target), a LF.
const QRegularExpression &progressToken()
{
    static const QRegularExpression pattern(QStringLiteral("\\$\\:([^\\n]+)\\n"));
    return pattern;
}

// A progress position is a percentage.
constexpr int maxProgressTarget = 100;

} // namespace

std::optional<quint32> statusWord(const QString &reply)
{
    QString text = reply;
    text.remove(wire::statusReplyPrefix);
    text.remove(crLf);
    bool ok = false;
    const quint32 value = text.toUInt(&ok, 16);
    if (!ok)
        return std::nullopt;
    return value;
}

std::optional<QString> replyField(const QString &reply, int index)
{
    const QStringList fields = reply.split(QLatin1Char(':'));
    if (index < 0 || index >= fields.size())
        return std::nullopt;
    QString field = fields.at(index);
    field.remove(crLf);
    return field;
}

std::optional<float> readVolts(const QString &text)
{
    bool ok = false;
    const float value = text.toFloat(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

QString formatVolts(float volts)
{
    return QString::number(double(volts), 'g', 6);
}

int raiseProgressTarget(const QString &chunk, int target)
{
    // Each token on its own: tokens that arrive together in one read are separate targets, not
    // the digits of one number.
    auto it = progressToken().globalMatch(chunk);
    while (it.hasNext()) {
        bool ok = false;
        int value = it.next().captured(1).toInt(&ok);
        if (!ok)
            value = 0;
        value = qMin(value, maxProgressTarget);
        if (value > target)
            target = value;
    }
    return target;
}

bool hasProgressToken(const QString &chunk)
{
    return progressToken().match(chunk).hasMatch();
}

QString withoutProgressTokens(const QString &chunk)
{
    QString text = chunk;
    text.remove(progressToken());
    return text;
}

QString refusalReason(const QString &finalChunk)
{
    QString reason = finalChunk;
    reason.remove(wire::uploadNak);
    return reason;
}
