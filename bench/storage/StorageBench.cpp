// getApi over 10,000 and 100,000 links against the same SELECT stepped with the raw SQLite C
// API in the same process. getApi's time runs from the call to its result on the UI thread,
// so it includes the worker hop, building every ApiData and the delivery; the raw loop reads
// every column of every row into plain structs.
//
//   bench_storage            (uses a temporary Documents folder, never ~/Documents)

#include "storage/DbHelper.h"
#include "TempDocuments.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;
using namespace tessarly;

namespace {

// An odd number of runs has a true middle sample, which median() relies on.
constexpr int Runs = 7;

// One row as the raw loop keeps it: text stays as the bytes SQLite returns, with no conversion to
// Qt strings. A NULL text becomes an empty string and a NULL integer becomes 0.
struct RawLink
{
    qint64 id = 0;
    std::string nama, url, time, errorDuration, executionTime, createdAt, updateAt;
    qint64 status = 0;
};

std::string columnText(sqlite3_stmt* stmt, int c)
{
    // The text is fetched before its byte count, so the count refers to the UTF-8 form just
    // produced. SQLite owns the buffer and may reuse it at the next step, hence the copy. A NULL
    // column gives a null pointer.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
    return text ? std::string(text, size_t(sqlite3_column_bytes(stmt, c))) : std::string();
}

size_t rawSelect(sqlite3* db)
{
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM api_link ORDER BY id DESC", -1, &stmt, nullptr);
    std::vector<RawLink> links;
    const int columns = sqlite3_column_count(stmt);
    std::vector<std::string> names;
    // Names are copied once, before stepping. Matching on them makes the loop independent of the
    // table's column order, and a column with no matching field is passed over.
    for (int c = 0; c < columns; ++c)
        names.emplace_back(sqlite3_column_name(stmt, c));
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        RawLink link;
        for (int c = 0; c < columns; ++c) {
            const std::string& name = names[size_t(c)];
            if (name == "id")
                link.id = sqlite3_column_int64(stmt, c);
            else if (name == "nama")
                link.nama = columnText(stmt, c);
            else if (name == "url")
                link.url = columnText(stmt, c);
            else if (name == "time")
                link.time = columnText(stmt, c);
            else if (name == "status")
                link.status = sqlite3_column_int64(stmt, c);
            else if (name == "error_duration")
                link.errorDuration = columnText(stmt, c);
            else if (name == "execution_time")
                link.executionTime = columnText(stmt, c);
            else if (name == "created_at")
                link.createdAt = columnText(stmt, c);
            else if (name == "update_at")
                link.updateAt = columnText(stmt, c);
        }
        links.push_back(std::move(link));
    }
    sqlite3_finalize(stmt);
    return links.size();
}

// Keeps the calling thread's event loop turning until the future finishes, sleeping between events
// instead of spinning. A future that is already finished returns without processing events.
// result() rethrows an exception stored in the future, which the first getApi call in main()
// depends on.
template <typename T> T await(const QFuture<T>& future)
{
    while (!future.isFinished())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return future.result();
}

// Takes a copy, so sorting leaves the caller's run order alone. The list must not be empty. With 7
// values the index is 7 / 2 = 3, the fourth smallest.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    // Never the user's own folders: HOME, its configuration and data in a throw-away one.
    test::TempDocuments home;
    QCoreApplication app(argc, argv);
    DbHelper storage;

    // The first call opens (creates) the file; the table is empty, so it fails as expected.
    try {
        await(storage.getApi(u"id DESC"_s, 99));
    } catch (const std::exception&) {
    }
    const QString path = QDir(home.homePath()).filePath(u"Documents/databases/data.db"_s);
    sqlite3* raw = nullptr;
    // Without SQLITE_OPEN_CREATE a wrong path fails here, instead of producing a new database that
    // has no api_link table.
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &raw, SQLITE_OPEN_READWRITE,
                        nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
        return 1;
    }

    // Carried across both sizes: the first pass adds links 0 to 9,999, the second only the 90,000
    // from 10,000 to 99,999, so the table then holds exactly `count` rows.
    int stored = 0;
    for (const int count : {10000, 100000}) {
        // A single transaction spares a commit for each row. It must be committed before getApi
        // can see the rows through its own connection.
        sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(raw,
                           "INSERT INTO api_link (nama, url, time, status, error_duration, "
                           "execution_time, created_at, update_at) VALUES (?, ?, ?, ?, ?, ?, "
                           "'2024-03-07 09:05:00', '2024-03-07 09:05:00')",
                           -1, &insert, nullptr);
        for (; stored < count; ++stored) {
            const std::string name = "link " + std::to_string(stored);
            const std::string url =
                "https://service-" + std::to_string(stored) + ".example.test/api/health?verbose=1";
            // SQLITE_TRANSIENT makes SQLite copy the bytes of these per-iteration strings; the
            // literals below outlive the statement and can be bound as SQLITE_STATIC.
            sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, url.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 3, stored % 10 == 0 ? "2.5" : "10", -1, SQLITE_STATIC);
            sqlite3_bind_int64(insert, 4, stored % 3 == 0 ? 0 : 1);
            sqlite3_bind_text(insert, 5, "30", -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 6, "5000", -1, SQLITE_STATIC);
            sqlite3_step(insert);
            // A stepped statement must be reset before it can take new bindings.
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);

        // Warm both paths (page cache, allocator) once before timing.
        (void)rawSelect(raw);
        (void)await(storage.getApi(u"id DESC"_s, 99));

        std::vector<double> rawMs, apiMs;
        size_t rawRows = 0;
        qsizetype apiRows = 0;
        // The two paths alternate within each run, so a slow change in machine load touches both
        // sets of samples.
        for (int run = 0; run < Runs; ++run) {
            QElapsedTimer timer;
            timer.start();
            rawRows = rawSelect(raw);
            rawMs.push_back(double(timer.nsecsElapsed()) / 1e6);

            timer.restart();
            // The temporary result is destroyed before the timer is read, just as rawSelect()
            // frees its vector before returning.
            apiRows = await(storage.getApi(u"id DESC"_s, 99)).size();
            apiMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        const double rawMedian = median(rawMs);
        const double apiMedian = median(apiMs);
        // A ratio above 1 means getApi is slower: medians of 10 ms raw and 25 ms for getApi print
        // 2.50.
        std::printf("%6d links: raw sqlite3 %8.2f ms (%zu rows) | getApi %8.2f ms (%lld rows) | "
                    "ratio %.2f  [median of %d; best raw %.2f, best getApi %.2f]\n",
                    count, rawMedian, rawRows, apiMedian, static_cast<long long>(apiRows),
                    apiMedian / rawMedian, Runs, *std::min_element(rawMs.begin(), rawMs.end()),
                    *std::min_element(apiMs.begin(), apiMs.end()));
        std::fflush(stdout);
    }
    sqlite3_close_v2(raw);
    return 0;
}
