#pragma once

// Comma-separated values as RFC 4180 writes them: records end in CR LF, a field that holds a
// comma, a double quote or a line break is quoted and its quotes doubled, text is UTF-8. The
// reader takes what spreadsheets write as well (LF or CR LF record ends, a UTF-8 byte order mark)
// and reports the first place where the text is not CSV instead of guessing.
//
// Device texts come from the network, and a cell that begins with "=", "+", "-" or "@" is read as
// a formula by spreadsheets. `csvCell` therefore writes such a value behind an apostrophe (and
// doubles a leading apostrophe), and `csvValue` undoes exactly that, so a file exported and read
// back gives the same texts.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// One field, quoted when needed and guarded against formulas.
QByteArray csvCell(const QString &value);
// One record with its CR LF.
QByteArray csvRecord(const QStringList &values);
// The text of a field as read, without the formula guard.
QString csvValue(const QString &field);

struct CsvTable {
    QList<QStringList> records; // fields as read (guard still on: pass them through csvValue)
    QList<int> lines; // the line on which each record starts, from 1
    QString error; // empty when the whole text was read
    int errorLine = 0;
};

// At most this many bytes are read: a device table of the largest scan is far smaller.
inline constexpr qsizetype maxCsvBytes = 64 * 1024 * 1024;

CsvTable parseCsv(const QByteArray &text);
