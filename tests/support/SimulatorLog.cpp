/*
 * Picks the configuration datagrams out of simulator log lines with one regular expression,
 * keeping log order and skipping lines that do not match.
 */
#include "support/SimulatorLog.h"

#include <QRegularExpression>

QList<LoggedDatagram> loggedConfigurationDatagrams(const QStringList &logLines)
{
    // The interface part is optional and not captured, so the groups stay 1 to 5. Empty hex gives
    // empty bytes.
    static const QRegularExpression line(
        QStringLiteral(R"(config datagram udp (\d+) ([0-9.]+):(\d+) -> ([0-9.]+)(?: \(if \d+\))?: ([0-9a-f]*)$)"));
    QList<LoggedDatagram> datagrams;
    for (const QString &text : logLines) {
        const QRegularExpressionMatch match = line.match(text);
        if (!match.hasMatch())
            continue;
        datagrams.append({match.captured(1).toInt(), QHostAddress(match.captured(2)), match.captured(3).toInt(),
                          QHostAddress(match.captured(4)), QByteArray::fromHex(match.captured(5).toLatin1())});
    }
    return datagrams;
}
