#include "model/DeviceRules.h"

#include "model/Catalogue.h"
#include "model/Device.h"

#include <QStringList>

QString deviceIconPath(const QString &code, const QString &brand)
{
    QString path = imageOf(code);
    if (hasBrandIcons(code)) {
        for (int k = 1; k <= 4; ++k) {
            if (brand == brandNames[k])
                return path.section(QLatin1Char('.'), 0, 0) + brandIconSuffixes[k];
        }
    }
    return path;
}

int filterFamilyIndex(const QString &code)
{
    int family = 0;
    if (!code.isEmpty() && code.at(0) >= QLatin1Char('0') && code.at(0) <= QLatin1Char('9'))
        family = code.at(0).unicode() - '0';
    if (family == 4)
        family = 1;
    return family - 1;
}

bool hasWebPage(const QString &code)
{
    return isPowerSupply(code) && !isSerialBridgeDevice(code) && !isFlashPowerSupply(code);
}

std::optional<QUrl> webInterfaceUrl(const QString &ip)
{
    const QStringList parts = ip.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    for (const QString &part : parts) {
        if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part.startsWith(QLatin1Char('0'))))
            return std::nullopt;
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
        }
        if (part.toInt() > 255)
            return std::nullopt;
    }
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(ip);
    url.setPath(QStringLiteral("/"));
    return url;
}

std::optional<QUrl> deviceWebPage(const Device_t &device)
{
    if (!hasWebPage(device.code))
        return std::nullopt;
    return webInterfaceUrl(device.ip);
}
