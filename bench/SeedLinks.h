#pragma once

// The links' file a benchmark starts the app (or its pages) with: `count` active links in one
// transaction, in the schema the app makes itself (version 5), so it opens the file without
// upgrading it. Adding them one by one through the app's storage would take a synced
// transaction each: minutes for thousands of links.

#include <sqlite3.h>

#include <functional>
#include <string>

namespace tessarly::bench {

struct SeedLink
{
    std::string url;
    std::string name;
};

/// Writes `count` links to the file `dataDb` (its folder must exist); every link is probed
/// every `seconds` (and waits as long after a failure) with a 5 s receive time-out.
inline bool seedLinks(const std::string& dataDb, int count, int seconds,
                      const std::function<SeedLink(int)>& linkAt)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(dataDb.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    const char* schema = "CREATE TABLE IF NOT EXISTS api_link(\n"
                         "      id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
                         "      url TEXT,\n"
                         "      nama TEXT,\n"
                         "      time numeric,\n"
                         "      status INTEGER DEFAULT 1,\n"
                         "      error_duration numeric default 30,\n"
                         "      execution_time numeric NULLABLE,\n"
                         "      created_at datetime default current_timestamp,\n"
                         "      update_at datetime default current_timestamp\n"
                         "    );\n"
                         "PRAGMA user_version = 5;\nBEGIN;";
    bool ok = sqlite3_exec(db, schema, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* insert = nullptr;
    ok = ok && sqlite3_prepare_v2(db,
                                  "INSERT INTO api_link (url, nama, time, status, error_duration,"
                                  " execution_time, created_at, update_at) VALUES (?, ?, ?, 1,"
                                  " ?, '5000', datetime('now'), datetime('now'))",
                                  -1, &insert, nullptr) == SQLITE_OK;
    const std::string interval = std::to_string(seconds);
    for (int i = 0; ok && i < count; ++i) {
        const SeedLink link = linkAt(i);
        sqlite3_bind_text(insert, 1, link.url.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, link.name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, interval.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 4, interval.c_str(), -1, SQLITE_TRANSIENT);
        ok = sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

} // namespace tessarly::bench
