/*
 * Turns texts into CSV bytes and back. When writing, `csvRecord` joins the results of `csvCell`,
 * which adds the formula guard first and the quoting second. When reading, `parseCsv` undoes the
 * quoting but leaves the guard on, so its caller passes each field through `csvValue`. Records
 * completed ahead of an error stay in the table, so the error text has to be tested before the
 * records are used.
 */
#include "model/Csv.h"

#include <QCoreApplication>

namespace {

// The apostrophe is in this set so that the guard can be undone: the value "'=x" is written as
// "''=x" and read back whole. Unguarded, it would come back as "=x".
bool startsLikeFormula(const QString &value)
{
    if (value.isEmpty())
        return false;
    const QChar first = value.front();
    return first == u'=' || first == u'+' || first == u'-' || first == u'@' || first == u'\t' || first == u'\r'
        || first == u'\'';
}

QString tr(const char *text)
{
    return QCoreApplication::translate("Csv", text);
}

} // namespace

QByteArray csvCell(const QString &value)
{
    const QString guarded = startsLikeFormula(value) ? u'\'' + value : value;
    QByteArray bytes = guarded.toUtf8();
    const bool quote = bytes.contains(',') || bytes.contains('"') || bytes.contains('\r') || bytes.contains('\n');
    if (!quote)
        return bytes;
    bytes.replace("\"", "\"\"");
    return '"' + bytes + '"';
}

QByteArray csvRecord(const QStringList &values)
{
    QByteArray record;
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (i > 0)
            record += ',';
        record += csvCell(values.at(i));
    }
    return record + "\r\n";
}

QString csvValue(const QString &field)
{
    // Strips an apostrophe only where the guard could have put it: "'-5" gives "-5", while "'abc"
    // stays as it is.
    if (field.size() >= 2 && field.front() == u'\'' && startsLikeFormula(field.mid(1)))
        return field.mid(1);
    return field;
}

CsvTable parseCsv(const QByteArray &input)
{
    CsvTable table;
    if (input.size() > maxCsvBytes) {
        table.error = tr("The file is larger than %1 MiB.").arg(maxCsvBytes / (1024 * 1024));
        table.errorLine = 1;
        return table;
    }
    QByteArray text = input;
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);

    QStringList record;
    QByteArray field;
    bool quoted = false; // inside a quoted field
    bool wasQuoted = false; // the current field was quoted and its closing quote seen
    int line = 1;
    int recordLine = 1;
    const auto endField = [&] {
        record.append(QString::fromUtf8(field));
        field.clear();
        wasQuoted = false;
    };
    const auto endRecord = [&] {
        // A blank line is no record; a line of one quoted empty field is.
        const bool blank = record.isEmpty() && field.isEmpty() && !wasQuoted;
        endField();
        if (!blank) {
            table.records.append(record);
            table.lines.append(recordLine);
        }
        record.clear();
    };

    const qsizetype n = text.size();
    // Splitting by bytes works because in UTF-8 a comma, quote, CR or LF byte never occurs inside
    // a longer character; `endField` decodes whole fields.
    for (qsizetype i = 0; i < n; ++i) {
        const char c = text.at(i);
        if (quoted) {
            if (c == '"') {
                if (i + 1 < n && text.at(i + 1) == '"') {
                    field += '"';
                    ++i;
                } else {
                    quoted = false;
                    wasQuoted = true;
                }
            } else {
                if (c == '\n')
                    ++line;
                field += c;
            }
            continue;
        }
        if (c == ',') {
            endField();
        } else if (c == '\r' || c == '\n') {
            // CR LF is one break; counted as two, it would shift the line number of every later
            // record and error.
            if (c == '\r' && i + 1 < n && text.at(i + 1) == '\n')
                ++i;
            endRecord();
            ++line;
            recordLine = line;
        } else if (c == '"') {
            if (!field.isEmpty() || wasQuoted) {
                table.error = tr("A double quote inside a field that does not begin with one.");
                table.errorLine = line;
                return table;
            }
            quoted = true;
        } else {
            if (wasQuoted) {
                table.error = tr("Text after the closing quote of a field.");
                table.errorLine = line;
                return table;
            }
            field += c;
        }
    }
    if (quoted) {
        table.error = tr("A quoted field is not closed before the end of the file.");
        // Names the line where the unfinished record starts, as the scan has by now run to the end
        // of the text.
        table.errorLine = recordLine;
        return table;
    }
    // Keeps a last record that has no line break. After a final break all three tests fail, so no
    // extra record appears.
    if (!field.isEmpty() || wasQuoted || !record.isEmpty())
        endRecord();
    return table;
}
