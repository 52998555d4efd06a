#pragma once

#include "DbValue.h"
#include "Sqlite.h"

#include <QString>
#include <QVariantList>

#include <exception>
#include <functional>

namespace tessarly {

/// What a request does; only an insert is answered differently (see Database::execute).
enum class DbOperation
{
    Query,
    Insert,
    Update,
    Delete
};

/// One statement for the database worker: what it does, its text and its arguments. A query
/// may read its rows as they come (see Database::run); the reader may throw, which fails the
/// request with that failure.
struct DbRequest
{
    DbOperation operation = DbOperation::Query;
    QString sql;
    QVariantList arguments;
    std::function<void(const DbRowView& row)> onRow = {};
};

/// The worker's answer to one request: the result, or the one failure that stopped it
/// (a DatabaseException for SQLite's error or a refused argument, or whatever a row reader
/// threw), carried across the thread boundary as data.
struct DbReply
{
    DbResult result;
    std::exception_ptr failure;

    /// The result; throws the failure instead when there is one.
    const DbResult& value() const;
};

/// One open SQLite connection, owned by the database worker (DbWorker) under its file's
/// absolute path. Its statement methods run only on the worker thread (inside a worker job or
/// an open callback); everyone else reaches the database through DbHelper. Failures are
/// thrown as DatabaseException (execute() hands them back in its reply instead).
class Database final
{
    Q_DISABLE_COPY_MOVE(Database)

public:
    Database(QString path, SqliteConnection connection);
    ~Database();

    const QString& path() const { return m_path; }

    /// Hands each row of a streamed query to its reader while the statement steps.
    using RowSink = std::function<void(const DbRowView& row)>;

    /// Prepares, binds and steps one statement; collects every row, the number of rows changed
    /// and the last inserted row id. With a sink, rows are handed over one at a time and not
    /// kept (the result then reports only their count), so a long list is never held twice.
    DbResult run(const QString& sql, const QVariantList& arguments = {}, const RowSink& sink = {});
    /// "PRAGMA user_version"; an absent value counts as 0.
    int userVersion();

    /// Runs one request and never throws: arguments of a kind bindableKind() refuses fail it
    /// before anything is executed, and an insert that inserted nothing reports row id 0
    /// rather than the id of some earlier insert on this connection.
    DbReply execute(const DbRequest& request) noexcept;

private:
    [[noreturn]] void fail(int rc, const QString& sql, const QVariantList& arguments) const;

    QString m_path;
    SqliteConnection m_connection;
};

/// Runs inside the open transaction of a version-0 file, with the wanted version.
using OnCreate = std::function<void(Database& db, int version)>;
/// Runs inside the open transaction of a file whose version is below the wanted one.
using OnUpgrade = std::function<void(Database& db, int oldVersion, int newVersion)>;

/// Writes one line to standard output and flushes it (the program's only console output).
void writeConsoleLine(const QString& line);

} // namespace tessarly
