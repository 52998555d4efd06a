#include "DbWorker.h"

#include "Database.h"

#include <sqlite3.h>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace tessarly {

void DbReply::throwIfFailed() const
{
    if (openFailure)
        std::rethrow_exception(openFailure);
    if (error)
        throw DatabaseException(*error);
    if (failure)
        std::rethrow_exception(failure);
}

DbWorker& DbWorker::instance()
{
    static DbWorker worker;
    return worker;
}

DbWorker::DbWorker() = default;

DbWorker::~DbWorker()
{
    {
        std::lock_guard lock(m_queueLock);
        m_stopping = true;
        m_queue.clear(); // their promises cancel their futures as they go
    }
    m_wake.notify_all();
    std::lock_guard start(m_startLock);
    if (m_thread.joinable())
        m_thread.join();
}

void DbWorker::post(std::function<void()> job)
{
    {
        // Concurrent first requests start exactly one thread.
        std::lock_guard start(m_startLock);
        if (!m_thread.joinable())
            m_thread = std::thread([this] { loop(); });
    }
    {
        std::lock_guard lock(m_queueLock);
        if (m_stopping)
            return;
        m_queue.push_back(std::move(job));
    }
    m_wake.notify_one();
}

bool DbWorker::isWorkerThread() const
{
    return std::this_thread::get_id() == m_thread.get_id();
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

std::optional<DbError> DbWorker::refuseArguments(const QString& sql, const QVariantList& arguments)
{
    for (int i = 0; i < arguments.size(); ++i) {
        switch (arguments[i].typeId()) {
        case QMetaType::UnknownType:
        case QMetaType::Nullptr:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::Double:
        case QMetaType::QString:
        case QMetaType::QByteArray:
            continue;
        default:
            break;
        }
        DbError error;
        error.resultCode = SQLITE_MISUSE;
        error.extendedCode = SQLITE_MISUSE;
        error.message = u"argument "_s + QString::number(i + 1) + u" is a "_s +
                        QString::fromLatin1(arguments[i].typeName()) +
                        u"; only integers, reals, text, byte strings and NULL can be bound"_s;
        error.sql = sql;
        error.arguments = arguments;
        return error;
    }
    return std::nullopt;
}

DbReply DbWorker::execute(const DbRequest& request)
{
    DbReply reply;
    Database* db = nullptr;
    try {
        db = request.connection.result();
    } catch (...) {
        reply.openFailure = std::current_exception();
        return reply;
    }
    if (auto refused = refuseArguments(request.sql, request.arguments)) {
        reply.error = std::move(refused);
        return reply;
    }
    try {
        reply.result = db->run(request.sql, request.arguments, request.onRow);
        // An ignored insert changes nothing; it reports row id 0 rather than the id of some
        // earlier insert on this connection.
        if (request.operation == u"insert"_s && reply.result.changes == 0)
            reply.result.lastInsertRowId = 0;
    } catch (const DatabaseException& e) {
        reply.error = e.error();
    } catch (...) {
        reply.failure = std::current_exception();
    }
    return reply;
}

std::recursive_mutex& DbWorker::openLock(const QString& path)
{
    std::lock_guard lock(m_registryLock);
    auto& entry = m_openLocks[path];
    if (!entry)
        entry = std::make_shared<std::recursive_mutex>();
    return *entry;
}

Database* DbWorker::connectionFor(const QString& path) const
{
    std::lock_guard lock(m_registryLock);
    const auto it = m_connections.constFind(path);
    return it == m_connections.cend() ? nullptr : it->get();
}

Database* DbWorker::registerConnection(std::unique_ptr<Database> db)
{
    std::lock_guard lock(m_registryLock);
    std::shared_ptr<Database> shared(std::move(db));
    m_connections.insert(shared->path(), shared);
    return shared.get();
}

void DbWorker::closeConnection(const QString& path)
{
    std::shared_ptr<Database> db;
    {
        std::lock_guard lock(m_registryLock);
        db = m_connections.take(path);
    }
    // db goes out of scope here and closes the connection.
}

} // namespace tessarly
