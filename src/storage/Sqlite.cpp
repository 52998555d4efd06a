/*
 * Wraps SQLite's C handles in owners that free them, and returns the result codes of prepare, bind
 * and step unchanged. A statement is prepared, given arguments by 1-based index, stepped, and read
 * by 0-based column while a row is current; reset readies it for another run. SQLite copies bound
 * bytes, so callers may drop their buffers at once.
 */
#include "Sqlite.h"

#include "DbValue.h"

#include <sqlite3.h>

namespace tessarly {

// The _v2 form accepts statements that are still alive: SQLite then frees the connection once the
// last of them is finalized, so either wrapper may go first.
void SqliteConnection::Closer::operator()(sqlite3* handle) const
{
    sqlite3_close_v2(handle);
}

void SqliteStatement::Finalizer::operator()(sqlite3_stmt* stmt) const
{
    sqlite3_finalize(stmt);
}

int SqliteStatement::prepare(sqlite3* db, const QByteArray& sql)
{
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &stmt, nullptr);
    // A failed prepare leaves stmt null, so this also drops a statement held from before and
    // leaves the wrapper empty.
    m_stmt.reset(stmt);
    if (rc == SQLITE_OK && !stmt)
        return SQLITE_MISUSE; // only white space or a comment: there is nothing to run
    return rc;
}

int SqliteStatement::bind(int index, const QVariant& value)
{
    sqlite3_stmt* stmt = m_stmt.get();
    const std::optional<DbValue::Kind> kind = bindableKind(value);
    if (!kind)
        return SQLITE_MISMATCH;
    switch (*kind) {
    case DbValue::Kind::Null:
        return sqlite3_bind_null(stmt, index);
    case DbValue::Kind::Integer:
        return sqlite3_bind_int64(stmt, index, value.toLongLong());
    case DbValue::Kind::Real:
        return sqlite3_bind_double(stmt, index, value.toDouble());
    case DbValue::Kind::Text: {
        // An empty QString is still text, not NULL: SQLite binds NULL for a null pointer, so
        // hand it a pointer to an empty string.
        const QByteArray utf8 = value.toString().toUtf8();
        // SQLITE_TRANSIENT makes SQLite take its own copy, because utf8 is gone when this returns.
        return sqlite3_bind_text64(stmt, index, utf8.isNull() ? "" : utf8.constData(),
                                   sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    case DbValue::Kind::Blob: {
        const QByteArray bytes = value.toByteArray();
        return sqlite3_bind_blob64(stmt, index, bytes.isNull() ? "" : bytes.constData(),
                                   sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT);
    }
    }
    return SQLITE_MISMATCH;
}

int SqliteStatement::step()
{
    return sqlite3_step(m_stmt.get());
}

int SqliteStatement::bindInt64(int index, qint64 value)
{
    return sqlite3_bind_int64(m_stmt.get(), index, value);
}

int SqliteStatement::bindNull(int index)
{
    return sqlite3_bind_null(m_stmt.get(), index);
}

int SqliteStatement::bindText(int index, const QByteArray& utf8)
{
    return sqlite3_bind_text64(m_stmt.get(), index, utf8.isNull() ? "" : utf8.constData(),
                               sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
}

int SqliteStatement::bindBlob(int index, const QByteArray& bytes)
{
    return sqlite3_bind_blob64(m_stmt.get(), index, bytes.isNull() ? "" : bytes.constData(),
                               sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT);
}

void SqliteStatement::reset()
{
    sqlite3_reset(m_stmt.get());
    // sqlite3_reset keeps the bound values; without this, an argument not bound for the next run
    // would reuse the old value instead of being NULL.
    sqlite3_clear_bindings(m_stmt.get());
}

qint64 SqliteStatement::columnInt64(int column) const
{
    return sqlite3_column_int64(m_stmt.get(), column);
}

bool SqliteStatement::columnIsNull(int column) const
{
    return sqlite3_column_type(m_stmt.get(), column) == SQLITE_NULL;
}

QByteArray SqliteStatement::columnBytes(int column) const
{
    // The pointer first, then the size: SQLite documents that order (the size of a converted
    // value is only known after the conversion).
    const auto* data = static_cast<const char*>(sqlite3_column_blob(m_stmt.get(), column));
    // A NULL column gives a null pointer and size 0, so the result is empty like that of an empty
    // text; columnIsNull tells them apart.
    return QByteArray(data, sqlite3_column_bytes(m_stmt.get(), column));
}

} // namespace tessarly
