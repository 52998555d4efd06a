#pragma once

#include "DatabaseException.h"
#include "DbValue.h"

#include <QFuture>
#include <QHash>
#include <QString>
#include <QVariantList>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace tessarly {

class Database;

/// One request to the database: an operation name ("query", "execute", "insert", "update"),
/// the statement and its arguments, and the connection it runs on (the future of the open,
/// already finished by the time the worker reaches the request, as the open was queued first).
struct DbRequest
{
    QString operation;
    QString sql;
    QVariantList arguments;
    QFuture<Database*> connection;
    /// For a query whose rows are read as they come (see Database::run); may throw, which
    /// fails the request with that failure.
    std::function<void(const DbRowView& row)> onRow = {};
};

/// The worker's answer: the result, or a description of the error. `openFailure` is the
/// failure of the connection's open, passed on as it was raised.
struct DbReply
{
    DbResult result;
    std::optional<DbError> error;
    std::exception_ptr openFailure;
    std::exception_ptr failure; // anything else that went wrong on the worker

    /// Throws the failure this reply carries: the open failure unchanged, a DatabaseException
    /// for an error description.
    void throwIfFailed() const;
};

/// The one background thread that owns every SQLite connection and runs jobs one at a time in
/// the order they were posted. It is started by the first job, under a lock; its destructor
/// drops the jobs not yet started and joins the thread. Jobs catch their own failures:
/// exceptions cross back to the caller as data (DbReply, QPromise::setException).
class DbWorker final
{
    Q_DISABLE_COPY_MOVE(DbWorker)

public:
    static DbWorker& instance();
    ~DbWorker();

    void post(std::function<void()> job);
    bool isWorkerThread() const;

    /// Runs one request on the calling (worker) thread. Arguments of any kind other than
    /// NULL, integer, real, text or byte string are refused before anything is executed.
    static DbReply execute(const DbRequest& request);
    static std::optional<DbError> refuseArguments(const QString& sql,
                                                  const QVariantList& arguments);

    // The connection registry and the per-path open locks (worker thread only).
    std::recursive_mutex& openLock(const QString& path);
    Database* connectionFor(const QString& path) const;
    Database* registerConnection(std::unique_ptr<Database> db);
    void closeConnection(const QString& path);

private:
    DbWorker();
    void loop();

    std::mutex m_startLock;
    std::thread m_thread;
    std::mutex m_queueLock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    bool m_stopping = false;

    mutable std::mutex m_registryLock;
    QHash<QString, std::shared_ptr<std::recursive_mutex>> m_openLocks;
    QHash<QString, std::shared_ptr<Database>> m_connections;
};

} // namespace tessarly
