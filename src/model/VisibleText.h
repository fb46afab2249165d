#pragma once

// Text from the network as the user sees it: in table cells, on the information page and on a
// terminal. Control characters (C0, DEL, C1), the line and paragraph separators and the
// characters that change the direction of the text around them (the bidirectional embeddings,
// overrides, isolates and marks) become visible escapes, "\x1b" or "\u202e", so that no device
// can make its row or its information read as something else, nor move a terminal's cursor.
// Every other character is kept.

#include <QString>

QString visibleText(const QString &text);

// Whether visibleText escapes the character.
bool needsVisibleEscape(char16_t c);

// JSON text (UTF-8, as QJsonDocument writes it) with every character that visibleText escapes
// written as a \uXXXX escape, so that a file of device texts is safe to print. Outside strings
// JSON holds none of them, so the file reads back to the same values.
QByteArray jsonWithVisibleEscapes(const QByteArray &json);
