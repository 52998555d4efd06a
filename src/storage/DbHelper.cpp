#include "DbHelper.h"

#include "ApiException.h"
#include "Database.h"
#include "DbWorker.h"
#include "DocumentsFolder.h"
#include "SqlBuilder.h"
#include "SqliteLibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPromise>
#include <QSet>

#include <optional>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace tessarly {

namespace {

constexpr int DatabaseVersion = 5;
constexpr int AllStatuses = 99;

const QString CreateTableSql = u"CREATE TABLE IF NOT EXISTS api_link(\n"
                               u"      id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
                               u"      url TEXT,\n"
                               u"      nama TEXT,\n"
                               u"      time numeric,\n"
                               u"      status INTEGER DEFAULT 1,\n"
                               u"      error_duration numeric default 30,\n"
                               u"      execution_time numeric NULLABLE,\n"
                               u"      created_at datetime default current_timestamp,\n"
                               u"      update_at datetime default current_timestamp\n"
                               u"    )"_s;
const QString DropStatusSql = u"ALTER TABLE api_link\n"
                              u"            DROP status\n"
                              u"            "_s;
const QString AddStatusSql = u"ALTER TABLE api_link\n"
                             u"            ADD status INTEGER DEFAULT 1\n"
                             u"            "_s;
const QString NotFound = u"Data tidak ditemukan"_s;

/// getApi and createApi report every failure after the open as a FetchDataException carrying
/// the failure's text; a failed open passes unchanged.
template <typename Fn> auto wrapAsFetchFailure(Fn fn) -> decltype(fn())
{
    try {
        return fn();
    } catch (...) {
        throw FetchDataException(exceptionText(std::current_exception()), QString());
    }
}

} // namespace

/// Runs `work(connection)` on the database worker, after every job issued before it, and
/// completes the returned future on the user-interface thread. Each completion is posted as its
/// job ends, and jobs end in the order they were issued, so callers see results in issue order
/// (never inside the issuing call, even when the worker is quicker than the caller). A failed
/// open reaches the caller unchanged; what `work` throws is the operation's own failure.
template <typename T, typename Work> QFuture<T> DbHelper::submit(Work work)
{
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    QFuture<T> future = promise->future();
    m_worker->post([this, promise, connection = db(), work = std::move(work)]() mutable {
        std::optional<T> value;
        std::exception_ptr error;
        try {
            // The open was queued before this job, so it has finished by now.
            value = work(*connection.result());
        } catch (...) {
            error = std::current_exception();
        }
        QMetaObject::invokeMethod(
            this,
            [promise, value = std::move(value), error] {
                if (error)
                    promise->setException(error);
                else
                    promise->addResult(*value);
                promise->finish();
            },
            Qt::QueuedConnection);
    });
    return future;
}

DbHelper::DbHelper(QObject* parent) : QObject(parent), m_worker(std::make_unique<DbWorker>()) {}

DbHelper::~DbHelper()
{
    // The worker posts its answers to this object, so it stops first: the jobs not yet started
    // are dropped, the running one ends and the thread is joined. (It stays in place, so a
    // late request would simply be dropped too; its connection closes with it below.)
    m_worker->stop();
    // Answers posted but not yet delivered are dropped here, while this object, the context of
    // the callers' continuations, is still whole: their futures are cancelled, so nothing runs.
    QCoreApplication::removePostedEvents(this);
}

QFuture<Database*> DbHelper::db()
{
    if (Database* cached = m_database.load())
        return QtFuture::makeReadyFuture(cached);
    return initDb().then(QtFuture::Launch::Sync, [this](Database* opened) {
        m_database.store(opened);
        return opened;
    });
}

QString DbHelper::databasePath() const
{
    const QString path =
        QDir(QDir(documentsFolder()).filePath(u"databases"_s)).filePath(u"data.db"_s);
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QFuture<Database*> DbHelper::initDb()
{
    QString path;
    try {
        checkSqliteLibrary();
        path = databasePath();
    } catch (...) {
        return QtFuture::makeExceptionalFuture<Database*>(std::current_exception());
    }
    return m_worker->open(path, DatabaseVersion, &DbHelper::_onCreate, &DbHelper::_onUpgrade);
}

void DbHelper::_onCreate(Database& db, int /*version*/)
{
    db.run(CreateTableSql);
    writeConsoleLine(u"Database created"_s);
}

void DbHelper::_onUpgrade(Database& db, int oldVersion, int newVersion)
{
    if (oldVersion < newVersion) {
        // Dropping and adding the column back is what turns every stored link active again.
        db.run(DropStatusSql);
        db.run(AddStatusSql);
        writeConsoleLine(u"Database update"_s);
    }
}

QFuture<QList<ApiData>> DbHelper::getApi(const QString& order, int status)
{
    const SqlStatement statement = status == AllStatuses
                                       ? SqlBuilder::query({}, {}, order)
                                       : SqlBuilder::query(u"status = ?"_s, {status}, order);
    DbRequest request{DbOperation::Query, statement.sql, statement.arguments};
    return submit<QList<ApiData>>([request = std::move(request)](Database& db) mutable {
        return wrapAsFetchFailure([&] {
            // Rows become records while the statement steps, so a long list is held once.
            QList<ApiData> list;
            request.onRow = [&list](const DbRowView& row) { list.append(ApiData::fromDb(row)); };
            db.execute(request).value();
            if (list.isEmpty())
                throw FetchDataException(NotFound, QString());
            return list;
        });
    });
}

QFuture<ApiData> DbHelper::createApi(const ApiData& record)
{
    const SqlStatement statement = SqlBuilder::insert(record.toMapForDb());
    DbRequest insert{DbOperation::Insert, statement.sql, statement.arguments};
    // Runs on the worker, which this object joins before it goes: `this` outlives the call.
    return submit<ApiData>([this, insert = std::move(insert)](Database& db) {
        return wrapAsFetchFailure([&] {
            const qint64 id = db.execute(insert).value().lastInsertRowId;
            if (id == 0)
                throw FetchDataException(NotFound, QString());
            // A separate statement, as no operation here takes a transaction.
            const DbRequest readBack{
                DbOperation::Query, u"SELECT * FROM api_link WHERE id = ?"_s, {qlonglong(id)}};
            const DbReply read = db.execute(readBack);
            if (read.value().rowCount() == 0)
                throw std::runtime_error("The inserted link " + std::to_string(id) +
                                         " could not be read back");
            ApiData created = ApiData::fromDb(read.result.row(0));
            QMetaObject::invokeMethod(
                this, [this, created] { Q_EMIT apiSaved(created); }, Qt::QueuedConnection);
            return created;
        });
    });
}

namespace {

/// The number of rows a write changed; its failure passes unchanged.
int changesOf(Database& db, const DbRequest& request)
{
    return db.execute(request).value().changes;
}

Q_LOGGING_CATEGORY(lcStorage, "tessarly.storage")

} // namespace

void DbHelper::announceSaved(Database& db, qint64 id)
{
    // The write is committed and its own future reports it as done whatever happens here: a
    // failed read only means the change is not announced, so it is logged rather than thrown.
    try {
        const DbRequest readBack{
            DbOperation::Query, u"SELECT * FROM api_link WHERE id = ?"_s, {qlonglong(id)}};
        const DbReply read = db.execute(readBack);
        if (read.value().rowCount() == 0)
            return;
        ApiData saved = ApiData::fromDb(read.result.row(0));
        QMetaObject::invokeMethod(
            this, [this, saved] { Q_EMIT apiSaved(saved); }, Qt::QueuedConnection);
    } catch (...) {
        qCWarning(lcStorage, "The changed link %lld could not be read back: %s",
                  static_cast<long long>(id),
                  qUtf8Printable(exceptionText(std::current_exception())));
    }
}

QFuture<int> DbHelper::updateApi(const ApiData& record, qint64 id)
{
    return submitUpdate(SqlBuilder::update(record.toMapForDb(), id), id);
}

QFuture<int> DbHelper::updateStatusApi(int status, qint64 id)
{
    return submitUpdate(SqlBuilder::update({{u"status"_s, QVariant(status)}}, id), id);
}

QFuture<int> DbHelper::submitUpdate(const SqlStatement& statement, qint64 id)
{
    DbRequest request{DbOperation::Update, statement.sql, statement.arguments};
    // Runs on the worker, which this object joins before it goes: `this` outlives the call.
    return submit<int>([this, id, request = std::move(request)](Database& db) {
        const int changes = changesOf(db, request);
        if (changes > 0)
            announceSaved(db, id);
        return changes;
    });
}

QFuture<int> DbHelper::removeApi(qint64 id)
{
    const SqlStatement statement = SqlBuilder::remove(id);
    DbRequest request{DbOperation::Delete, statement.sql, statement.arguments};
    // Runs on the worker, which this object joins before it goes: `this` outlives the call.
    return submit<int>([this, id, request = std::move(request)](Database& db) {
        const int changes = changesOf(db, request);
        if (changes > 0)
            QMetaObject::invokeMethod(
                this, [this, id] { Q_EMIT apiRemoved(id); }, Qt::QueuedConnection);
        return changes;
    });
}

QFuture<QList<ApiData>> DbHelper::createApis(const QList<ApiData>& records)
{
    QList<DbRequest> inserts;
    inserts.reserve(records.size());
    for (const ApiData& record : records) {
        const SqlStatement statement = SqlBuilder::insert(record.toMapForDb());
        inserts.append({DbOperation::Insert, statement.sql, statement.arguments});
    }
    // Runs on the worker, which this object joins before it goes: `this` outlives the call.
    return submit<QList<ApiData>>([this, inserts = std::move(inserts)](Database& db) {
        return wrapAsFetchFailure([&] {
            QList<ApiData> stored;
            if (inserts.isEmpty())
                return stored;
            // IMMEDIATE takes the write lock at once, so another program writing the file
            // makes this wait (the busy time-out) rather than fail half-way.
            db.run(u"BEGIN IMMEDIATE"_s);
            try {
                qint64 first = 0;
                qint64 last = 0;
                for (const DbRequest& insert : inserts) {
                    last = db.execute(insert).value().lastInsertRowId;
                    if (last == 0)
                        throw FetchDataException(NotFound, QString());
                    if (first == 0)
                        first = last;
                }
                // Inside the transaction no one else inserts, so the new rows are exactly
                // first..last.
                const DbRequest readBack{
                    DbOperation::Query,
                    u"SELECT * FROM api_link WHERE id BETWEEN ? AND ? "
                    u"ORDER BY id"_s,
                    {qlonglong(first), qlonglong(last)},
                    [&stored](const DbRowView& row) { stored.append(ApiData::fromDb(row)); }};
                db.execute(readBack).value();
                if (stored.size() != inserts.size())
                    throw std::runtime_error("The imported links could not be read back");
                db.run(u"COMMIT"_s);
            } catch (...) {
                try {
                    db.run(u"ROLLBACK"_s);
                } catch (...) {
                    // SQLite may have rolled back on its own (a full disk, an I/O error).
                }
                throw;
            }
            QMetaObject::invokeMethod(
                this, [this, stored] { Q_EMIT apisCreated(stored); }, Qt::QueuedConnection);
            return stored;
        });
    });
}

namespace {

/// Runs `work` inside one IMMEDIATE transaction: committed when it returns, rolled back when it
/// throws (and the failure passed on).
template <typename Work> auto inTransaction(Database& db, Work work)
{
    // IMMEDIATE takes the write lock at once, so another program writing the file makes this
    // wait (the busy time-out) rather than fail half-way.
    db.run(u"BEGIN IMMEDIATE"_s);
    try {
        auto result = work();
        db.run(u"COMMIT"_s);
        return result;
    } catch (...) {
        try {
            db.run(u"ROLLBACK"_s);
        } catch (...) {
            // SQLite may have rolled back on its own (a full disk, an I/O error).
        }
        throw;
    }
}

/// The ids once each, in the order first given: a selection handed over twice changes a row
/// once and announces it once.
QList<qint64> distinctIds(const QList<qint64>& ids)
{
    QList<qint64> distinct;
    QSet<qint64> seen;
    for (const qint64 id : ids) {
        if (!seen.contains(id)) {
            seen.insert(id);
            distinct.append(id);
        }
    }
    return distinct;
}

} // namespace

QFuture<int> DbHelper::updateStatusApis(int status, const QList<qint64>& ids)
{
    QList<DbRequest> updates;
    const QList<qint64> distinct = distinctIds(ids);
    updates.reserve(distinct.size());
    for (const qint64 id : distinct) {
        const SqlStatement statement = SqlBuilder::update({{u"status"_s, QVariant(status)}}, id);
        updates.append({DbOperation::Update, statement.sql, statement.arguments});
    }
    // Runs on the worker, which this object joins before it goes: `this` outlives the call.
    return submit<int>([this, distinct, updates = std::move(updates)](Database& db) {
        if (updates.isEmpty())
            return 0;
        QList<ApiData> saved;
        const int changed = inTransaction(db, [&] {
            int changes = 0;
            QList<qint64> changedIds;
            for (qsizetype i = 0; i < updates.size(); ++i) {
                if (changesOf(db, updates.at(i)) > 0) {
                    ++changes;
                    changedIds.append(distinct.at(i));
                }
            }
            // Read back inside the transaction, so what is announced is what was committed.
            for (const qint64 id : std::as_const(changedIds)) {
                const DbRequest readBack{
                    DbOperation::Query,
                    u"SELECT * FROM api_link WHERE id = ?"_s,
                    {qlonglong(id)},
                    [&saved](const DbRowView& row) { saved.append(ApiData::fromDb(row)); }};
                db.execute(readBack).value();
            }
            return changes;
        });
        if (!saved.isEmpty())
            QMetaObject::invokeMethod(
                this,
                [this, saved] {
                    for (const ApiData& link : saved)
                        Q_EMIT apiSaved(link);
                },
                Qt::QueuedConnection);
        return changed;
    });
}

QFuture<int> DbHelper::removeApis(const QList<qint64>& ids)
{
    QList<DbRequest> removals;
    const QList<qint64> distinct = distinctIds(ids);
    removals.reserve(distinct.size());
    for (const qint64 id : distinct) {
        const SqlStatement statement = SqlBuilder::remove(id);
        removals.append({DbOperation::Delete, statement.sql, statement.arguments});
    }
    // Runs on the worker, which this object joins before it goes: `this` outlives the call.
    return submit<int>([this, distinct, removals = std::move(removals)](Database& db) {
        if (removals.isEmpty())
            return 0;
        QList<qint64> removed;
        inTransaction(db, [&] {
            for (qsizetype i = 0; i < removals.size(); ++i) {
                if (changesOf(db, removals.at(i)) > 0)
                    removed.append(distinct.at(i));
            }
            return 0;
        });
        if (!removed.isEmpty())
            QMetaObject::invokeMethod(
                this,
                [this, removed] {
                    for (const qint64 id : removed)
                        Q_EMIT apiRemoved(id);
                },
                Qt::QueuedConnection);
        return int(removed.size());
    });
}

} // namespace tessarly
