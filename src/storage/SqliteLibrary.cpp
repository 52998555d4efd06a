/*
 * Opens an in-memory database as a trial, lets the connection wrapper close it, and turns a
 * failure into a DatabaseException.
 */
#include "SqliteLibrary.h"

#include "DatabaseException.h"
#include "Sqlite.h"

#include <sqlite3.h>

using namespace Qt::StringLiterals;

namespace tessarly {

void checkSqliteLibrary()
{
    sqlite3* handle = nullptr;
    const int rc = sqlite3_open_v2(":memory:", &handle, SQLITE_OPEN_READWRITE, nullptr);
    const SqliteConnection connection(handle); // closed at once, whatever happened
    if (rc != SQLITE_OK) {
        DbError error;
        error.resultCode = rc & 0xff;
        error.extendedCode = rc;
        // SQLite leaves the handle null when it cannot allocate one; the text then comes from the
        // code alone.
        error.message = QString::fromUtf8(handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc));
        error.path = u":memory:"_s;
        throw DatabaseException(std::move(error));
    }
}

} // namespace tessarly
