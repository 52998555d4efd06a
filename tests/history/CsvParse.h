#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace tessarly::test {

/// A small RFC 4180 reader: the records of `csv` (CRLF line ends), or an empty list when the
/// text is not well-formed.
inline QList<QStringList> parseCsv(const QString& csv)
{
    QList<QStringList> records;
    QStringList record;
    QString field;
    qsizetype i = 0;
    bool quoted = false;
    while (i < csv.size()) {
        const QChar c = csv.at(i);
        if (quoted) {
            if (c == u'"') {
                if (i + 1 < csv.size() && csv.at(i + 1) == u'"') {
                    field += u'"';
                    i += 2;
                    continue;
                }
                quoted = false;
                ++i;
                continue;
            }
            field += c;
            ++i;
            continue;
        }
        if (c == u'"' && field.isEmpty()) {
            quoted = true;
            ++i;
        } else if (c == u',') {
            record.append(field);
            field.clear();
            ++i;
        } else if (c == u'\r' && i + 1 < csv.size() && csv.at(i + 1) == u'\n') {
            record.append(field);
            field.clear();
            records.append(record);
            record.clear();
            i += 2;
        } else if (c == u'"' || c == u'\r' || c == u'\n') {
            return {}; // a quote inside an unquoted field, or a bare line end
        } else {
            field += c;
            ++i;
        }
    }
    if (quoted || !field.isEmpty() || !record.isEmpty())
        return {}; // unterminated
    return records;
}

} // namespace tessarly::test
