#pragma once

#include "DbValue.h"
#include "Sqlite.h"

#include <QFuture>
#include <QString>
#include <QVariantList>

#include <functional>

namespace tessarly {

/// One open SQLite connection, owned by the database worker and registered under its file's
/// absolute path. Its statement methods run only on the worker thread (inside a worker job or
/// an open callback); everyone else reaches the database through DbHelper or DbWorker
/// requests. Failures are thrown as DatabaseException.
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

private:
    [[noreturn]] void fail(int rc, const QString& sql, const QVariantList& arguments) const;

    QString m_path;
    SqliteConnection m_connection;
};

/// Runs inside the open transaction of a version-0 file, with the wanted version.
using OnCreate = std::function<void(Database& db, int version)>;
/// Runs inside the open transaction of a file whose version is below the wanted one.
using OnUpgrade = std::function<void(Database& db, int oldVersion, int newVersion)>;

/// Opens the file at `path` on the database worker, one connection per path:
/// - a path that already has an open connection in this process gets that same connection;
/// - otherwise the folder is created when the file is missing, the file is opened read-write
///   with creation, and the version is read;
/// - a version other than `version` runs one exclusive transaction: version 0 runs onCreate,
///   a lower version (negative ones too) runs onUpgrade, a higher one runs nothing, and then
///   the version is set to `version`. A failure rolls back, writes the console line
///   "error <text> during open, closing...", closes the connection and fails the future.
/// Failed opens leave nothing registered, so the next open starts afresh.
QFuture<Database*> openDatabase(const QString& path, int version, OnCreate onCreate,
                                OnUpgrade onUpgrade);

/// Writes one line to standard output and flushes it (the program's only console output).
void writeConsoleLine(const QString& line);

} // namespace tessarly
