#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QStringList>

QByteArray fixture(const QString &name)
{
    QFile file(QDir(QStringLiteral(DM_FIXTURE_DIR)).filePath(name));
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("fixture %s cannot be read", qPrintable(file.fileName()));
        return QByteArray();
    }
    return file.readAll();
}

QByteArray hexBytes(const char *hex)
{
    QByteArray digits(hex);
    digits.replace(' ', QByteArray()).replace('\n', QByteArray());
    return QByteArray::fromHex(digits);
}

QString describe(const Device_t &device)
{
    QStringList parts;
    for (int k = 0; k < deviceFieldCount; ++k) {
        const auto field = static_cast<DeviceField>(k);
        parts.append(fieldKeys[field] + QLatin1Char('=') + QLatin1Char('"') + device.field(field) + QLatin1Char('"'));
    }
    for (const auto &entry : device.additionalInfo) {
        for (auto it = entry.cbegin(); it != entry.cend(); ++it)
            parts.append(QLatin1Char('+') + it.key() + QLatin1Char('=') + QLatin1Char('"') + it.value()
                         + QLatin1Char('"'));
    }
    return parts.join(QLatin1Char(' '));
}
