/*
 * Runs SQL statements on one SQLite connection and turns failures into exceptions or data. run()
 * prepares, binds and steps a statement and passes SQLite error codes to fail(), which throws.
 * execute() wraps run() for requests: it checks the arguments first and stores whatever is thrown
 * in the reply, where DbReply::value() throws it again for the reader. Rows are either collected
 * into one flat list of values or handed to a sink one by one.
 */
#include "Database.h"

#include "DatabaseException.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstring>

using namespace Qt::StringLiterals;

namespace tessarly {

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
    // With rc 19 and a connection reporting 2067, the low bytes agree (2067 & 0xff is 19), so 2067
    // is kept; a 0 or another primary code gives way to rc.
    error.extendedCode = db ? sqlite3_extended_errcode(db) : rc;
    if (error.extendedCode == SQLITE_OK || (error.extendedCode & 0xff) != (rc & 0xff))
        error.extendedCode = rc; // the connection's last error belongs to another call
    error.resultCode = rc & 0xff;
    // sqlite3_errmsg() describes the connection's latest error, so it is used only when the
    // primary code matches rc; otherwise the generic text for rc stands in.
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
    // The numeric kinds leave old bytes in place, so a reused value must be read by its kind.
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
        // An empty blob comes back as a null pointer, which memcpy must not receive even for zero
        // bytes.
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
            // The next row overwrites these values, so a sink must copy what it wants to keep.
            sink(result.row(0));
            ++result.streamedRows;
            continue;
        }
        // Values are appended row by row: with two columns, row 2, column 1 (counted from 0) lands
        // at index 2 * 2 + 1 = 5.
        for (int c = 0; c < columnCount; ++c) {
            DbValue value;
            readColumn(stmt, c, value);
            result.values.push_back(std::move(value));
        }
    }
    if (sink)
        result.values.clear();
    // The loop also ends on an error; rows collected so far are then discarded, though a sink has
    // already seen its own.
    if (rc != SQLITE_DONE)
        fail(rc, sql, arguments);
    // SQLite keeps both numbers from earlier writes on the connection, so after a plain query they
    // do not describe that query.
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

const DbResult& DbReply::value() const
{
    if (failure)
        std::rethrow_exception(failure);
    // The reference points into this reply, so the reply must outlive its use.
    return result;
}

DbReply Database::execute(const DbRequest& request) noexcept
{
    DbReply reply;
    try {
        for (int i = 0; i < request.arguments.size(); ++i) {
            const QVariant& argument = request.arguments[i];
            if (bindableKind(argument))
                continue;
            DbError error;
            error.resultCode = SQLITE_MISUSE;
            error.extendedCode = SQLITE_MISUSE;
            error.message = u"argument "_s + QString::number(i + 1) + u" is a "_s +
                            QString::fromLatin1(argument.typeName()) +
                            u"; only integers, reals, text, byte strings and NULL can be bound"_s;
            error.sql = request.sql;
            error.arguments = request.arguments;
            throw DatabaseException(std::move(error));
        }
        reply.result = run(request.sql, request.arguments, request.onRow);
        // An INSERT OR IGNORE that skips a duplicate changes 0 rows while SQLite still reports an
        // earlier id; createApi() and createApis() take 0 to mean that nothing was stored.
        if (request.operation == DbOperation::Insert && reply.result.changes == 0)
            reply.result.lastInsertRowId = 0;
    } catch (...) {
        // The result is assigned only once run() returns, so it is still in its default state
        // here.
        reply.failure = std::current_exception();
    }
    return reply;
}

} // namespace tessarly
