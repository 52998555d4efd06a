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

private:
    struct Finalizer
    {
        void operator()(sqlite3_stmt* stmt) const;
    };
    std::unique_ptr<sqlite3_stmt, Finalizer> m_stmt;
};

} // namespace tessarly
