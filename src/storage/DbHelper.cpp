#include "DbHelper.h"

#include "ApiException.h"
#include "Database.h"
#include "DbWorker.h"
#include "DocumentsFolder.h"
#include "SqlBuilder.h"
#include "SqliteLibrary.h"

#include <QDir>
#include <QFileInfo>
#include <QPromise>

#include <atomic>
#include <optional>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace tessarly {

namespace {

constexpr int DatabaseVersion = 5;
constexpr int AllStatuses = 99;

// The class-level connection cache: empty until the first successful open, then kept for the
// life of the process.
std::atomic<Database*> s_database{nullptr};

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

/// Runs `work` on the database worker, after every job issued before it, and completes the
/// returned future on the user-interface thread. Each completion is posted as its job ends,
/// and jobs end in the order they were issued, so callers see results in issue order (never
/// inside the issuing call, even when the worker is quicker than the caller).
template <typename T, typename Work> QFuture<T> submit(Work work)
{
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    QFuture<T> future = promise->future();
    QObject* deliverTo = &DbHelper::instance();
    DbWorker::instance().post([promise, deliverTo, work = std::move(work)]() mutable {
        std::optional<T> value;
        std::exception_ptr error;
        try {
            value = work();
        } catch (...) {
            error = std::current_exception();
        }
        QMetaObject::invokeMethod(
            deliverTo,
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

DbHelper::DbHelper() = default;
DbHelper::~DbHelper() = default;

DbHelper& DbHelper::instance()
{
    // Lives for the whole process and is never destroyed: results may still be on their way
    // to it while the program ends.
    static DbHelper* const helper = new DbHelper;
    return *helper;
}

QFuture<Database*> DbHelper::db()
{
    if (Database* cached = s_database.load())
        return QtFuture::makeReadyFuture(cached);
    return initDb().then(QtFuture::Launch::Sync, [](Database* opened) {
        s_database.store(opened);
        return opened;
    });
}

QString DbHelper::databasePath()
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
    return openDatabase(path, DatabaseVersion, &DbHelper::_onCreate, &DbHelper::_onUpgrade);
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
    DbRequest request{u"query"_s, statement.sql, statement.arguments, db()};
    return submit<QList<ApiData>>([request = std::move(request)]() mutable {
        // Rows become records while the statement steps, so a long list is held once.
        QList<ApiData> list;
        request.onRow = [&list](const DbRowView& row) { list.append(ApiData::fromDb(row)); };
        const DbReply reply = DbWorker::execute(request);
        if (reply.openFailure)
            std::rethrow_exception(reply.openFailure);
        return wrapAsFetchFailure([&] {
            reply.throwIfFailed();
            if (list.isEmpty())
                throw FetchDataException(NotFound, QString());
            return list;
        });
    });
}

QFuture<ApiData> DbHelper::createApi(const ApiData& record)
{
    const SqlStatement statement = SqlBuilder::insert(record.toMapForDb());
    DbRequest insert{u"insert"_s, statement.sql, statement.arguments, db()};
    return submit<ApiData>([insert = std::move(insert)] {
        const DbReply inserted = DbWorker::execute(insert);
        if (inserted.openFailure)
            std::rethrow_exception(inserted.openFailure);
        return wrapAsFetchFailure([&] {
            inserted.throwIfFailed();
            const qint64 id = inserted.result.lastInsertRowId;
            if (id == 0)
                throw FetchDataException(NotFound, QString());
            // A separate statement, as no operation here takes a transaction.
            const DbRequest readBack{u"query"_s,
                                     u"SELECT * FROM api_link WHERE id = ?"_s,
                                     {qlonglong(id)},
                                     insert.connection};
            const DbReply read = DbWorker::execute(readBack);
            read.throwIfFailed();
            if (read.result.rowCount() == 0)
                throw std::runtime_error("The inserted link " + std::to_string(id) +
                                         " could not be read back");
            return ApiData::fromDb(read.result.row(0));
        });
    });
}

QFuture<int> DbHelper::updateApi(const ApiData& record, qint64 id)
{
    const SqlStatement statement = SqlBuilder::update(record.toMapForDb(), id);
    DbRequest request{u"update"_s, statement.sql, statement.arguments, db()};
    return submit<int>([request = std::move(request)] {
        const DbReply reply = DbWorker::execute(request);
        reply.throwIfFailed();
        return reply.result.changes;
    });
}

QFuture<int> DbHelper::updateStatusApi(int status, qint64 id)
{
    const SqlStatement statement = SqlBuilder::update({{u"status"_s, QVariant(status)}}, id);
    DbRequest request{u"update"_s, statement.sql, statement.arguments, db()};
    return submit<int>([request = std::move(request)] {
        const DbReply reply = DbWorker::execute(request);
        reply.throwIfFailed();
        return reply.result.changes;
    });
}

QFuture<int> DbHelper::removeApi(qint64 id)
{
    const SqlStatement statement = SqlBuilder::remove(id);
    DbRequest request{u"delete"_s, statement.sql, statement.arguments, db()};
    return submit<int>([request = std::move(request), id] {
        const DbReply reply = DbWorker::execute(request);
        reply.throwIfFailed();
        if (reply.result.changes > 0) {
            QMetaObject::invokeMethod(
                &DbHelper::instance(), [id] { Q_EMIT DbHelper::instance().apiRemoved(id); },
                Qt::QueuedConnection);
        }
        return reply.result.changes;
    });
}

} // namespace tessarly
