#include "Database.h"

#include "ApiException.h"
#include "DatabaseException.h"
#include "DbWorker.h"

#include <QDir>
#include <QFileInfo>
#include <QPromise>

#include <sqlite3.h>

#include <cstdio>
#include <cstring>

using namespace Qt::StringLiterals;

namespace tessarly {

namespace {

// A locked file must not lose a write: the connection waits this long for another process's
// lock before a statement fails with SQLITE_BUSY (and the failure is reported, never dropped).
constexpr int BusyTimeoutMs = 5000;

} // namespace

void writeConsoleLine(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

Database::Database(QString path, SqliteConnection connection)
    : m_path(std::move(path)), m_connection(std::move(connection))
{}

Database::~Database() = default;

void Database::fail(int rc, const QString& sql, const QVariantList& arguments) const
{
    sqlite3* db = m_connection.get();
    DbError error;
    error.extendedCode = db ? sqlite3_extended_errcode(db) : rc;
    if (error.extendedCode == SQLITE_OK || (error.extendedCode & 0xff) != (rc & 0xff))
        error.extendedCode = rc; // the connection's last error belongs to another call
    error.resultCode = rc & 0xff;
    error.message = db && (sqlite3_errcode(db) & 0xff) == (rc & 0xff)
                        ? QString::fromUtf8(sqlite3_errmsg(db))
                        : QString::fromUtf8(sqlite3_errstr(rc));
    error.sql = sql;
    error.arguments = arguments;
    throw DatabaseException(std::move(error));
}

namespace {

/// Reads one column of the current row into `value`, reusing its byte buffer.
void readColumn(sqlite3_stmt* stmt, int column, DbValue& value)
{
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
        value.kind = DbValue::Kind::Integer;
        value.integer = sqlite3_column_int64(stmt, column);
        return;
    case SQLITE_FLOAT:
        value.kind = DbValue::Kind::Real;
        value.real = sqlite3_column_double(stmt, column);
        return;
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
        const bool text = sqlite3_column_type(stmt, column) == SQLITE_TEXT;
        value.kind = text ? DbValue::Kind::Text : DbValue::Kind::Blob;
        // Ask for the pointer before the size, as SQLite's documentation advises.
        const void* data = text ? static_cast<const void*>(sqlite3_column_text(stmt, column))
                                : sqlite3_column_blob(stmt, column);
        const int size = sqlite3_column_bytes(stmt, column);
        value.bytes.resize(size);
        if (size > 0)
            std::memcpy(value.bytes.data(), data, size_t(size));
        return;
    }
    default:
        value.kind = DbValue::Kind::Null;
        value.bytes.clear();
        return;
    }
}

} // namespace

DbResult Database::run(const QString& sql, const QVariantList& arguments, const RowSink& sink)
{
    sqlite3* db = m_connection.get();
    SqliteStatement statement;
    int rc = statement.prepare(db, sql.toUtf8());
    if (rc != SQLITE_OK)
        fail(rc, sql, arguments);
    // SQLite counts bound parameters from 1.
    for (int i = 0; i < arguments.size(); ++i) {
        rc = statement.bind(i + 1, arguments[i]);
        if (rc != SQLITE_OK)
            fail(rc, sql, arguments);
    }

    DbResult result;
    sqlite3_stmt* stmt = statement.get();
    const int columnCount = sqlite3_column_count(stmt);
    result.columns.reserve(columnCount);
    for (int c = 0; c < columnCount; ++c)
        result.columns.append(QByteArray(sqlite3_column_name(stmt, c)));

    // A streamed query overwrites one row of values in place, so their text buffers are
    // reused from row to row instead of being allocated for every value.
    if (sink)
        result.values.resize(size_t(columnCount));
    while ((rc = statement.step()) == SQLITE_ROW) {
        if (sink) {
            for (int c = 0; c < columnCount; ++c)
                readColumn(stmt, c, result.values[size_t(c)]);
            sink(result.row(0));
            ++result.streamedRows;
            continue;
        }
        for (int c = 0; c < columnCount; ++c) {
            DbValue value;
            readColumn(stmt, c, value);
            result.values.push_back(std::move(value));
        }
    }
    if (sink)
        result.values.clear();
    if (rc != SQLITE_DONE)
        fail(rc, sql, arguments);
    result.changes = sqlite3_changes(db);
    result.lastInsertRowId = sqlite3_last_insert_rowid(db);
    return result;
}

int Database::userVersion()
{
    const DbResult result = run(u"PRAGMA user_version"_s);
    if (result.rowCount() == 0 || result.values.front().kind != DbValue::Kind::Integer)
        return 0;
    return int(result.values.front().integer);
}

namespace {

Database* openOnWorker(const QString& path, int version, const OnCreate& onCreate,
                       const OnUpgrade& onUpgrade)
{
    DbWorker& worker = DbWorker::instance();
    std::lock_guard lock(worker.openLock(path));
    if (Database* open = worker.connectionFor(path))
        return open;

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

    Database* db =
        worker.registerConnection(std::make_unique<Database>(path, std::move(connection)));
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
        worker.closeConnection(path);
        throw;
    }
    return db;
}

} // namespace

QFuture<Database*> openDatabase(const QString& path, int version, OnCreate onCreate,
                                OnUpgrade onUpgrade)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    auto promise = std::make_shared<QPromise<Database*>>();
    promise->start();
    QFuture<Database*> future = promise->future();
    DbWorker::instance().post([promise, absolute, version, onCreate = std::move(onCreate),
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
