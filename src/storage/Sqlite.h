#pragma once

#include <QByteArray>
#include <QVariant>

#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace tessarly {

/// Owns one sqlite3 connection handle and closes it in its destructor.
class SqliteConnection
{
public:
    SqliteConnection() = default;
    explicit SqliteConnection(sqlite3* handle) : m_handle(handle) {}

    sqlite3* get() const { return m_handle.get(); }
    explicit operator bool() const { return m_handle != nullptr; }

private:
    struct Closer
    {
        void operator()(sqlite3* handle) const;
    };
    std::unique_ptr<sqlite3, Closer> m_handle;
};

/// One prepared statement that finalizes in its destructor. Errors are returned as SQLite
/// result codes; the caller turns them into a DatabaseException with the connection's message.
class SqliteStatement
{
public:
    SqliteStatement() = default;

    /// Prepares the first statement of `sql`; returns SQLite's result code.
    int prepare(sqlite3* db, const QByteArray& sql);
    /// Binds one argument (1-based, as SQLite counts) as its bindableKind() (DbValue.h); the
    /// worker refuses every other kind before executing, so SQLITE_MISMATCH is a fault here.
    int bind(int index, const QVariant& value);
    int step();
    sqlite3_stmt* get() const { return m_stmt.get(); }
    explicit operator bool() const { return m_stmt != nullptr; }

    // Typed binding and reading, for code that knows its columns (the history): no QVariant
    // on the way, which costs an allocation per value on paths run thousands of times a second.
    int bindInt64(int index, qint64 value);
    int bindNull(int index);
    /// `utf8` as TEXT; an empty array is the empty text, never NULL.
    int bindText(int index, const QByteArray& utf8);
    /// `bytes` as a BLOB; an empty array is the empty blob, never NULL.
    int bindBlob(int index, const QByteArray& bytes);
    /// Makes the statement ready to run again and clears its arguments.
    void reset();
    qint64 columnInt64(int column) const;
    bool columnIsNull(int column) const;
    /// A TEXT or BLOB column's bytes, copied.
    QByteArray columnBytes(int column) const;

private:
    struct Finalizer
    {
        void operator()(sqlite3_stmt* stmt) const;
    };
    std::unique_ptr<sqlite3_stmt, Finalizer> m_stmt;
};

} // namespace tessarly
