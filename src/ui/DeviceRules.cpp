/*
 * Derives what is shown for a device from its code, brand, address and text. The functions keep no
 * state and report "no result" through their return value: -1 for no family, nullopt for no web
 * page. deviceWebPage joins two of them, testing the code before the address.
 */
#include "ui/DeviceRules.h"

#include "model/Catalogue.h"
#include "model/Device.h"

#include <QStringList>

QString deviceIconPath(const QString &code, const QString &brand)
{
    QString path = imageOf(code);
    if (hasBrandIcons(code)) {
        for (int k = 1; k <= 4; ++k) {
            // The name and suffix tables share the index k. The path is cut at its first dot, so
            // "x.png" becomes "x" plus the suffix; an unmatched brand keeps the plain image.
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
    // Codes starting with 4 share the entry of those starting with 1: both give 0, while a leading
    // 3 gives 2. An empty code, or one starting with 0 or a non-digit, gives -1.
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
        // Leading zeros are refused because some address parsers read "010" as octal 8. The
        // three-character limit also keeps toInt within range.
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

namespace {

// Unicode's Bidi_Control characters: they reorder the text around them without showing.
bool isBidiControl(char16_t c)
{
    return c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

bool needsEscape(char16_t c)
{
    // The line and paragraph separators break a cell's line as CR and LF do.
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 || isBidiControl(c);
}

} // namespace

QString visibleText(const QString &text)
{
    qsizetype first = 0;
    while (first < text.size() && !needsEscape(text.at(first).unicode()))
        ++first;
    if (first == text.size())
        return text;

    QString shown = text.left(first);
    shown.reserve(text.size() + 8);
    for (qsizetype i = first; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (!needsEscape(c))
            shown.append(QChar(c));
        else if (c <= 0xff)
            shown.append(QStringLiteral("\\x%1").arg(int(c), 2, 16, QLatin1Char('0')));
        else
            shown.append(QStringLiteral("\\u%1").arg(int(c), 4, 16, QLatin1Char('0')));
    }
    return shown;
}
