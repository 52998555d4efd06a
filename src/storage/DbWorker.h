#pragma once

#include "Database.h"

#include <QFuture>
#include <QHash>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace tessarly {

/// The background thread that owns the SQLite connections of one storage and runs its jobs
/// one at a time, in the order they were posted. The thread starts with the first job; stop()
/// (or the destructor) drops the jobs not yet started (their futures are cancelled) and joins
/// the thread, and the destructor then closes the connections. Jobs catch their own failures:
/// exceptions cross back to the caller as data (DbReply, QPromise::setException).
///
/// Because every open and every statement is one of these jobs, nothing here needs a lock
/// beyond the queue's own: a second open of a path simply waits behind the first in the
/// queue and finds its connection registered.
class DbWorker final
{
    Q_DISABLE_COPY_MOVE(DbWorker)

public:
    DbWorker();
    ~DbWorker();

    /// Queues a job; after stop() the job is dropped at once.
    void post(std::function<void()> job);
    /// Drops the jobs not yet started, lets the running one end and joins the thread. The
    /// dropped jobs are destroyed on the calling thread. Safe to call more than once.
    void stop();

    /// Opens the file at `path` on the worker, one connection per path:
    /// - a path that already has an open connection on this worker gets that same connection;
    /// - otherwise the folder is created when the file is missing, the file is opened read-write
    ///   with creation, and the version is read;
    /// - a version other than `version` runs one exclusive transaction: version 0 runs onCreate,
    ///   a lower version (negative ones too) runs onUpgrade, a higher one runs nothing, and then
    ///   the version is set to `version`. A failure rolls back, writes the console line
    ///   "error <text> during open, closing...", closes the connection and fails the future.
    /// Failed opens leave nothing registered, so the next open starts afresh. The future
    /// finishes on the worker thread.
    QFuture<Database*> open(const QString& path, int version, OnCreate onCreate,
                            OnUpgrade onUpgrade);

private:
    void loop();
    Database* openOnWorker(const QString& path, int version, const OnCreate& onCreate,
                           const OnUpgrade& onUpgrade);

    std::mutex m_queueLock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    bool m_stopping = false;
    std::thread m_thread; // started by the first post, under m_queueLock

    // Touched only by jobs, so only on the worker thread (and by the destructor once the
    // thread has ended).
    QHash<QString, std::shared_ptr<Database>> m_connections;
};

} // namespace tessarly
