#pragma once

#include "ApiData.h"

#include <QFuture>
#include <QList>
#include <QObject>

namespace tessarly {

class Database;

/// The process-wide storage object. Every operation is asynchronous: the SQLite work runs on
/// one database worker thread, in the order the operations were issued, and the QFuture
/// completes on the thread that called (the user-interface thread). Failures travel as
/// exceptions: FetchDataException from getApi/createApi, DatabaseException otherwise.
class DbHelper final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DbHelper)

public:
    static DbHelper& instance();

    /// Where the database file lives: Documents/databases/data.db, absolute and normalised.
    /// Throws when the Documents folder cannot be found.
    static QString databasePath();

    /// The open database, opening (creating or upgrading) it on first use. The connection is
    /// cached for the rest of the process once an open succeeded; a failed open leaves the
    /// cache empty, so the next operation tries again. Finishes on the database worker.
    QFuture<Database*> db();
    /// Checks that SQLite works, finds <Documents>/databases/data.db and opens it at version
    /// 5 with _onCreate and _onUpgrade (see openDatabase()).
    QFuture<Database*> initDb();

    /// The create step of a version-0 file: the api_link table, then "Database created".
    static void _onCreate(Database& db, int version);
    /// The upgrade step of an older file: every link becomes active (status 1), then
    /// "Database update".
    static void _onUpgrade(Database& db, int oldVersion, int newVersion);

    /// Links with the given status (99: all), ordered by `order` (an ORDER BY term).
    /// Never an empty list: no match fails with FetchDataException("Data tidak ditemukan").
    QFuture<QList<ApiData>> getApi(const QString& order, int status);
    /// Inserts the record and returns it as read back, with its new id.
    QFuture<ApiData> createApi(const ApiData& record);
    /// Rewrites every column of the row `id`; returns the number of rows changed.
    QFuture<int> updateApi(const ApiData& record, qint64 id);
    /// Sets only the status column; returns the number of rows changed.
    QFuture<int> updateStatusApi(int status, qint64 id);
    /// Deletes the row; returns the number of rows deleted.
    QFuture<int> removeApi(qint64 id);

Q_SIGNALS:
    /// A removeApi() deleted the row `id` (on the user-interface thread, before the
    /// operation's own future finishes): what is kept about the link elsewhere can go too.
    void apiRemoved(qint64 id);

private:
    DbHelper();
    ~DbHelper() override;
};

} // namespace tessarly
