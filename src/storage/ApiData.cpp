/*
 * Turns a database result row into an ApiData and an ApiData back into a list of column values. On
 * the way in, id, nama, url and status must hold their own kind or NULL, and a wrong kind ends the
 * conversion with std::invalid_argument. The three durations take a value of whatever kind and
 * keep its text form. The two stamps are checked but not kept; on the way out they are written
 * from the current local time.
 */
#include "ApiData.h"

#include "DbValue.h"

#include <QDateTime>
#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace tessarly {

namespace {

// A stored text as a failure text quotes it. Another program may have written anything there:
// control characters are escaped (a NUL would end the message where it stands) and a long text
// is cut, so that a multi-megabyte value never becomes a multi-megabyte message.
QString quoted(const QString& text)
{
    constexpr qsizetype shownChars = 100;
    qsizetype end = std::min(text.size(), shownChars);
    // A cut between the halves of a surrogate pair would leave a broken character: if index 99
    // holds a high half, its partner at index 100 is lost, so the cut moves to 99.
    if (end < text.size() && text[end - 1].isHighSurrogate())
        --end;
    QString out = u"\""_s;
    for (qsizetype i = 0; i < end; ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x20 || c == 0x7f)
            out += u"\\u%1"_s.arg(int(c), 4, 16, QChar(u'0'));
        else
            out += QChar(c);
    }
    out += u'"';
    if (end < text.size())
        out += u" (cut, %1 characters in all)"_s.arg(text.size());
    return out;
}

// Never returns, so callers may read the value as the expected kind right after the check.
[[noreturn]] void wrongKind(QLatin1StringView column, const DbValue& value, const char* expected)
{
    QString shown;
    switch (value.kind) {
    case DbValue::Kind::Integer:
        shown = QString::number(value.integer);
        break;
    case DbValue::Kind::Real:
        shown = QString::number(value.real, 'g', QLocale::FloatingPointShortest);
        break;
    case DbValue::Kind::Text:
        shown = quoted(value.text());
        break;
    // A blob is shown by the name of its kind alone, which keeps its bytes out of the message.
    default:
        shown = DbValue::kindName(value.kind);
        break;
    }
    const QString text = u"Column '"_s + column + u"' holds the "_s +
                         DbValue::kindName(value.kind) + u' ' + shown + u" where "_s +
                         QLatin1StringView(expected) + u" is expected"_s;
    throw std::invalid_argument(text.toStdString());
}

// A column missing from the row counts as NULL. Nothing is converted: a real 3.0 or a text "3" is
// refused.
std::optional<qint64> integerOrAbsent(const DbRowView& row, QLatin1StringView column)
{
    const DbValue* value = row.value(column);
    if (!value || value->isNull())
        return std::nullopt;
    if (value->kind != DbValue::Kind::Integer)
        wrongKind(column, *value, "an integer or NULL");
    return value->integer;
}

std::optional<QString> textOrAbsent(const DbRowView& row, QLatin1StringView column)
{
    const DbValue* value = row.value(column);
    if (!value || value->isNull())
        return std::nullopt;
    if (value->kind != DbValue::Kind::Text)
        wrongKind(column, *value, "a text or NULL");
    return value->text();
}

// The text form of any stored value: integers as their digits, reals as the shortest text that
// reads back as the same number, text unchanged, NULL as "null".
QString textForm(const DbValue& value)
{
    switch (value.kind) {
    case DbValue::Kind::Null:
        return u"null"_s;
    case DbValue::Kind::Integer:
        return QString::number(value.integer);
    case DbValue::Kind::Real:
        // A real 60.0 gives "60", the same text as the integer 60.
        return QString::number(value.real, 'g', QLocale::FloatingPointShortest);
    case DbValue::Kind::Text:
        return value.text();
    case DbValue::Kind::Blob: {
        QStringList bytes;
        // Through quint8 the byte 0xFF reads 255 even where char is signed; the bytes 01 FF give
        // "[1, 255]", an empty blob "[]".
        for (const char byte : value.bytes)
            bytes << QString::number(quint8(byte));
        return u'[' + bytes.join(u", "_s) + u']';
    }
    }
    return {};
}

// Unlike textForm() alone, keeps NULL as absent instead of the text "null".
std::optional<QString> textFormOrAbsent(const DbRowView& row, QLatin1StringView column)
{
    const DbValue* value = row.value(column);
    if (!value || value->isNull())
        return std::nullopt;
    return textForm(*value);
}

void checkTextOrNull(const DbRowView& row, QLatin1StringView column)
{
    const DbValue* value = row.value(column);
    if (value && !value->isNull() && value->kind != DbValue::Kind::Text)
        wrongKind(column, *value, "a text or NULL");
}

// Absent becomes a null QVariant, while an empty text stays a text.
QVariant optionalValue(const std::optional<QString>& v)
{
    return v ? QVariant(*v) : QVariant();
}

QVariant optionalValue(const std::optional<qint64>& v)
{
    return v ? QVariant(qlonglong(*v)) : QVariant();
}

// Whole seconds without a zone offset, so the hour repeated when clocks go back is ambiguous.
QString localNow()
{
    return QDateTime::currentDateTime().toString(u"yyyy-MM-dd HH:mm:ss"_s);
}

} // namespace

ApiData ApiData::fromDb(const DbRowView& row)
{
    ApiData data;
    data.id = integerOrAbsent(row, "id"_L1);
    data.nama = textOrAbsent(row, "nama"_L1);
    data.url = textOrAbsent(row, "url"_L1);
    const DbValue* time = row.value("time"_L1);
    // This field cannot be absent: a missing column and NULL both become the text "null", and
    // toMapForDb() hands that on as text.
    data.time = time ? textForm(*time) : u"null"_s;
    data.status = integerOrAbsent(row, "status"_L1);
    data.errorDuration = textFormOrAbsent(row, "error_duration"_L1);
    data.executionTime = textFormOrAbsent(row, "execution_time"_L1);
    checkTextOrNull(row, "created_at"_L1);
    checkTextOrNull(row, "update_at"_L1);
    return data;
}

QList<QPair<QString, QVariant>> ApiData::toMapForDb() const
{
    QList<QPair<QString, QVariant>> map;
    map.reserve(9);
    map.append({u"id"_s, optionalValue(id)});
    map.append({u"nama"_s, optionalValue(nama)});
    map.append({u"url"_s, optionalValue(url)});
    map.append({u"time"_s, QVariant(time)});
    map.append({u"status"_s, optionalValue(status)});
    map.append({u"error_duration"_s, optionalValue(errorDuration)});
    map.append({u"execution_time"_s, optionalValue(executionTime)});
    // The two stamps read the clock separately, each when its own value is built.
    map.append({u"created_at"_s, QVariant(localNow())});
    // If the second turns between the two calls, this stamp is one later than created_at.
    map.append({u"update_at"_s, QVariant(localNow())});
    return map;
}

} // namespace tessarly
