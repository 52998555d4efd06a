/*
 * Renders a database failure as text. The constructor takes over the DbError and formats it once
 * through toString(), which joins the result code's name, the message and the extended code, then
 * adds the statement with its arguments, or the file path, when these are set. argumentsText()
 * sorts values with bindableKind(), the same test Database::execute() uses to refuse arguments, so
 * it can show refused ones too.
 */
#include "DatabaseException.h"

#include "DbValue.h"

#include <QLocale>
#include <QStringList>

#include <sqlite3.h>

using namespace Qt::StringLiterals;

namespace tessarly {

DatabaseException::DatabaseException(DbError error) : m_error(std::move(error))
{
    // toString() reads m_error, which the initialiser list has already filled; what() later
    // returns a pointer into this buffer.
    m_what = toString().toUtf8();
}

QString DatabaseException::toString() const
{
    QString text = u"DatabaseException("_s + resultCodeName(m_error.resultCode) + u" ("_s +
                   QString::number(m_error.resultCode) + u"): "_s + m_error.message +
                   u", extended code "_s + QString::number(m_error.extendedCode) + u')';
    // Both parts are optional: a failed open carries a path and no statement, so its text ends
    // with the opening part instead.
    if (!m_error.sql.isEmpty())
        text += u" sql '"_s + m_error.sql + u"' args "_s + argumentsText(m_error.arguments);
    if (!m_error.path.isEmpty())
        text += u" opening '"_s + m_error.path + u'\'';
    return text;
}

QString DatabaseException::resultCodeName(int code)
{
    // The low byte of an extended code is its primary code: 1555 is 6 * 256 + 19, so it is named
    // SQLITE_CONSTRAINT.
    switch (code & 0xff) {
    case SQLITE_OK:
        return u"SQLITE_OK"_s;
    case SQLITE_ERROR:
        return u"SQLITE_ERROR"_s;
    case SQLITE_INTERNAL:
        return u"SQLITE_INTERNAL"_s;
    case SQLITE_PERM:
        return u"SQLITE_PERM"_s;
    case SQLITE_ABORT:
        return u"SQLITE_ABORT"_s;
    case SQLITE_BUSY:
        return u"SQLITE_BUSY"_s;
    case SQLITE_LOCKED:
        return u"SQLITE_LOCKED"_s;
    case SQLITE_NOMEM:
        return u"SQLITE_NOMEM"_s;
    case SQLITE_READONLY:
        return u"SQLITE_READONLY"_s;
    case SQLITE_INTERRUPT:
        return u"SQLITE_INTERRUPT"_s;
    case SQLITE_IOERR:
        return u"SQLITE_IOERR"_s;
    case SQLITE_CORRUPT:
        return u"SQLITE_CORRUPT"_s;
    case SQLITE_NOTFOUND:
        return u"SQLITE_NOTFOUND"_s;
    case SQLITE_FULL:
        return u"SQLITE_FULL"_s;
    case SQLITE_CANTOPEN:
        return u"SQLITE_CANTOPEN"_s;
    case SQLITE_PROTOCOL:
        return u"SQLITE_PROTOCOL"_s;
    case SQLITE_EMPTY:
        return u"SQLITE_EMPTY"_s;
    case SQLITE_SCHEMA:
        return u"SQLITE_SCHEMA"_s;
    case SQLITE_TOOBIG:
        return u"SQLITE_TOOBIG"_s;
    case SQLITE_CONSTRAINT:
        return u"SQLITE_CONSTRAINT"_s;
    case SQLITE_MISMATCH:
        return u"SQLITE_MISMATCH"_s;
    case SQLITE_MISUSE:
        return u"SQLITE_MISUSE"_s;
    case SQLITE_NOLFS:
        return u"SQLITE_NOLFS"_s;
    case SQLITE_AUTH:
        return u"SQLITE_AUTH"_s;
    case SQLITE_FORMAT:
        return u"SQLITE_FORMAT"_s;
    case SQLITE_RANGE:
        return u"SQLITE_RANGE"_s;
    case SQLITE_NOTADB:
        return u"SQLITE_NOTADB"_s;
    case SQLITE_NOTICE:
        return u"SQLITE_NOTICE"_s;
    case SQLITE_WARNING:
        return u"SQLITE_WARNING"_s;
    case SQLITE_ROW:
        return u"SQLITE_ROW"_s;
    case SQLITE_DONE:
        return u"SQLITE_DONE"_s;
    }
    // A low byte without a case above, such as 200, still gets a name, so the error text is never
    // left without one.
    return u"SQLITE_UNKNOWN"_s;
}

QString DatabaseException::argumentsText(const QVariantList& arguments)
{
    QStringList parts;
    parts.reserve(arguments.size());
    for (const QVariant& value : arguments) {
        const std::optional<DbValue::Kind> kind = bindableKind(value);
        // A refused value has no kind, so this branch must come before the switch dereferences it.
        if (!kind) {
            // A kind the worker refuses; name it so the refusal is clear.
            parts << value.toString() + u" ("_s + QString::fromLatin1(value.typeName()) + u')';
            continue;
        }
        switch (*kind) {
        case DbValue::Kind::Null:
            parts << u"NULL"_s;
            break;
        case DbValue::Kind::Text:
            parts << u'\'' + value.toString() + u'\'';
            break;
        case DbValue::Kind::Blob:
            // At most 32 bytes are shown, as 64 hex digits: a 40-byte value is cut there and
            // marked with "...", while one of exactly 32 bytes appears whole and unmarked.
            parts << u"x'"_s + QString::fromLatin1(value.toByteArray().left(32).toHex()) +
                         (value.toByteArray().size() > 32 ? u"..."_s : QString()) + u'\'';
            break;
        case DbValue::Kind::Real:
            // The shortest digits that read back as the same double are used, so 0.1 shows as 0.1;
            // a whole number such as 3.0 shows as 3, just like an integer.
            parts << QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
            break;
        case DbValue::Kind::Integer:
            parts << value.toString();
            break;
        }
    }
    // A statement without arguments shows as [].
    return u'[' + parts.join(u", "_s) + u']';
}

} // namespace tessarly
