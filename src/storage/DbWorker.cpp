#include "DbWorker.h"

#include "ApiException.h"
#include "DatabaseException.h"

#include <QDir>
#include <QFileInfo>
#include <QPromise>

#include <sqlite3.h>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace tessarly {

namespace {

// A locked file must not lose a write: the connection waits this long for another process's
// lock before a statement fails with SQLITE_BUSY (and the failure is reported, never dropped).
constexpr int BusyTimeoutMs = 5000;

} // namespace

DbWorker::DbWorker() = default;

DbWorker::~DbWorker()
{
    stop();
    // m_connections closes every connection as it goes, after the thread that used them.
}

void DbWorker::stop()
{
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(m_queueLock);
        m_stopping = true;
        dropped.swap(m_queue);
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    // Their promises cancel their futures as they go, here on the owner's thread.
    dropped.clear();
}

void DbWorker::post(std::function<void()> job)
{
    {
        std::lock_guard lock(m_queueLock);
        if (m_stopping)
            return;
        // Concurrent first requests start exactly one thread.
        if (!m_thread.joinable())
            m_thread = std::thread([this] { loop(); });
        m_queue.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void DbWorker::loop()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_queueLock);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_stopping)
                return;
            job = std::move(m_queue.front());
            m_queue.pop_front();
        }
        try {
            job();
        } catch (const std::exception& e) {
            // Jobs hand their failures to their callers themselves; anything reaching here is
            // a fault in a job, and the worker must keep serving the others.
            std::fprintf(stderr, "database worker: job failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "database worker: job failed\n");
        }
    }
}

Database* DbWorker::openOnWorker(const QString& path, int version, const OnCreate& onCreate,
                                 const OnUpgrade& onUpgrade)
{
    if (const auto open = m_connections.constFind(path); open != m_connections.cend())
        return open->get();

    if (!QFileInfo::exists(path)) {
        // A folder that cannot be made is not reported here: the open below fails with
        // SQLite's own error for it.
        QDir().mkpath(QFileInfo(path).absolutePath());
    }

    sqlite3* handle = nullptr;
    // SQLite takes file names as UTF-8 on every platform. QFile::encodeName would give the
    // ANSI code page on Windows, where a Documents folder with other characters would then
    // name a file that does not exist.
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &handle,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    SqliteConnection connection(handle); // closes the handle on every early exit
    if (rc != SQLITE_OK) {
        DbError error;
        error.resultCode = rc & 0xff;
        error.extendedCode = handle ? sqlite3_extended_errcode(handle) : rc;
        error.message = QString::fromUtf8(handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc));
        error.path = path;
        throw DatabaseException(std::move(error));
    }
    sqlite3_extended_result_codes(handle, 1);
    sqlite3_busy_timeout(handle, BusyTimeoutMs);

    auto registered = std::make_shared<Database>(path, std::move(connection));
    Database* db = registered.get();
    m_connections.insert(path, std::move(registered));
    try {
        if (db->userVersion() == version)
            return db;

        db->run(u"BEGIN EXCLUSIVE"_s);
        try {
            const int current = db->userVersion();
            if (current == 0) {
                if (onCreate)
                    onCreate(*db, version);
            } else if (current < version) {
                if (onUpgrade)
                    onUpgrade(*db, current, version);
            }
            if (current != version)
                db->run(u"PRAGMA user_version = "_s + QString::number(version));
            db->run(u"COMMIT"_s);
        } catch (...) {
            try {
                db->run(u"ROLLBACK"_s);
            } catch (const DatabaseException&) {
                // SQLite may already have rolled back on its own (a full disk, an I/O error);
                // then there is no transaction left and nothing more to undo.
            }
            writeConsoleLine(u"error "_s + exceptionText(std::current_exception()) +
                             u" during open, closing..."_s);
            throw;
        }
    } catch (...) {
        m_connections.remove(path); // closes the connection
        throw;
    }
    return db;
}

QFuture<Database*> DbWorker::open(const QString& path, int version, OnCreate onCreate,
                                  OnUpgrade onUpgrade)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    auto promise = std::make_shared<QPromise<Database*>>();
    promise->start();
    QFuture<Database*> future = promise->future();
    post([this, promise, absolute, version, onCreate = std::move(onCreate),
          onUpgrade = std::move(onUpgrade)] {
        try {
            promise->addResult(openOnWorker(absolute, version, onCreate, onUpgrade));
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

} // namespace tessarly
