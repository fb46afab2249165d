#include "model/VisibleText.h"

#include <algorithm>

namespace {

// Unicode's Bidi_Control characters: they reorder the text around them without showing.
bool isBidiControl(char16_t c)
{
    return c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

} // namespace

bool needsVisibleEscape(char16_t c)
{
    // The line and paragraph separators break a cell's line as CR and LF do.
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 || isBidiControl(c);
}

QByteArray jsonWithVisibleEscapes(const QByteArray &json)
{
    // Every such character is at least two bytes in UTF-8 but DEL and the C0 controls, which the
    // writer escapes already; a text of plain ASCII needs no second look.
    if (std::all_of(json.cbegin(), json.cend(), [](char b) { return (b & 0x80) == 0 && b != 0x7f; }))
        return json;
    const QString text = QString::fromUtf8(json);
    QString escaped;
    escaped.reserve(text.size() + 16);
    for (const QChar c : text) {
        // C0 controls stand outside strings only as the writer's line breaks and indentation.
        if (c.unicode() >= 0x7f && needsVisibleEscape(c.unicode()))
            escaped.append(QStringLiteral("\\u%1").arg(int(c.unicode()), 4, 16, QLatin1Char('0')));
        else
            escaped.append(c);
    }
    return escaped.toUtf8();
}

QString visibleText(const QString &text)
{
    qsizetype first = 0;
    while (first < text.size() && !needsVisibleEscape(text.at(first).unicode()))
        ++first;
    if (first == text.size())
        return text;

    QString shown = text.left(first);
    shown.reserve(text.size() + 8);
    for (qsizetype i = first; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (!needsVisibleEscape(c))
            shown.append(QChar(c));
        else if (c <= 0xff)
            shown.append(QStringLiteral("\\x%1").arg(int(c), 2, 16, QLatin1Char('0')));
        else
            shown.append(QStringLiteral("\\u%1").arg(int(c), 4, 16, QLatin1Char('0')));
    }
    return shown;
}
