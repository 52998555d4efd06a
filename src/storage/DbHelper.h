#pragma once

#include "ApiData.h"

#include <QFuture>
#include <QList>
#include <QObject>

#include <atomic>
#include <memory>

namespace tessarly {

class Database;
class DbWorker;
struct SqlStatement;

/// The storage object: the application makes one and hands it (borrowed) to everything that
/// reads or writes links, and it outlives all of them. It owns the database worker thread and
/// its connection, and joins the thread in its destructor.
///
/// Every operation is asynchronous: the SQLite work runs on the worker, in the order the
/// operations were issued, and the QFuture completes on the thread that called (the
/// user-interface thread). Failures travel as exceptions: FetchDataException from
/// getApi/createApi, DatabaseException otherwise. Results still on their way when the storage
/// goes are dropped: their futures are cancelled, so no continuation runs.
class DbHelper final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DbHelper)

public:
    explicit DbHelper(QObject* parent = nullptr);
    ~DbHelper() override;

    /// Where the database file lives: Documents/databases/data.db, absolute and normalised.
    /// Throws when the Documents folder cannot be found.
    QString databasePath() const;

    /// The open database, opening (creating or upgrading) it on first use. The connection is
    /// cached for the rest of this storage's life once an open succeeded; a failed open leaves
    /// the cache empty, so the next operation tries again. Finishes on the database worker.
    QFuture<Database*> db();
    /// Checks that SQLite works, finds <Documents>/databases/data.db and opens it at version
    /// 5 with _onCreate and _onUpgrade (see DbWorker::open()).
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
    /// Inserts every record as createApi() does (the same statement, dates set the same way),
    /// all in one transaction: either every record is stored or, on any failure, none. Returns
    /// the stored links as read back, in the order given. Failures as createApi's.
    QFuture<QList<ApiData>> createApis(const QList<ApiData>& records);

    /// Sets the status column of every row in `ids`, all in one transaction: either every row
    /// changes or, on any failure, none. Announces each changed row (apiSaved) after the
    /// commit. Returns the number of rows changed; ids not stored are passed over.
    QFuture<int> updateStatusApis(int status, const QList<qint64>& ids);
    /// Deletes every row in `ids`, all in one transaction (every row or none); announces each
    /// deleted id (apiRemoved) after the commit. Returns the number of rows deleted.
    QFuture<int> removeApis(const QList<qint64>& ids);

Q_SIGNALS:
    /// A removeApi() or removeApis() deleted the row `id` (on the user-interface thread, before the
    /// operation's own future finishes): what is kept about the link elsewhere can go too.
    void apiRemoved(qint64 id);
    /// A createApi(), updateApi(), updateStatusApi() or updateStatusApis() changed the row
    /// `link.id`; `link` is the row as stored right after the change (on the user-interface thread,
    /// before the operation's own future finishes). Whoever watches the links follows them from
    /// here.
    void apiSaved(const tessarly::ApiData& link);
    /// A createApis() committed these links (as stored, with their ids; on the user-interface
    /// thread, before the operation's own future finishes).
    void apisCreated(const QList<tessarly::ApiData>& links);

private:
    template <typename T, typename Work> QFuture<T> submit(Work work);
    /// After a committed write of the row `id`: reads it back and announces it (apiSaved).
    void announceSaved(Database& db, qint64 id);
    /// Runs one row's UPDATE on the worker; a change is announced (apiSaved).
    QFuture<int> submitUpdate(const SqlStatement& statement, qint64 id);

    std::unique_ptr<DbWorker> m_worker;
    // The connection cache: empty until the first successful open, then kept for the life of
    // this storage. Written on the worker (the open's continuation), read on the caller's
    // thread.
    std::atomic<Database*> m_database{nullptr};
};

} // namespace tessarly
