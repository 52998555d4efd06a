#pragma once

// What the parts of the history store share: the file's marks, the SQL helpers that turn a
// failed call into a Failure, the summing up of samples, and reading a failure text back.
// Internal to the history library.

#include "history/HistoryStore.h"
#include "history/HistoryTypes.h"
#include "storage/Sqlite.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

struct sqlite3;

namespace tessarly::history {

// "TsHy": marks the file as ours, so a database of another program put in its place is never
// written to.
inline constexpr int applicationId = 0x54734879;
/// 1: a row per probe. 2: the probes of a link's minute in one compact block (ProbeBlock).
/// 3: the blocks found by minute then link (probe_block_by_minute), so that a minute's writes
/// and the pruning of the oldest minute each touch a few pages side by side rather than a page
/// of every link; each link notes its newest block (link.last_block_ms).
/// 4: the summaries keyed by minute (or hour) then link, for the same reason: a minute's
/// summaries of every link go side by side, and the oldest minute goes from the start.
inline constexpr int schemaVersion = 4;
inline constexpr int busyTimeoutMs = 250;
/// The span of time one block of raw probes covers, aligned to the epoch.
inline constexpr qint64 blockSpanMs = 60'000;

// A failed SQLite call inside the store: its result code, and SQLite's words for it as they
// stood when the call failed (the statements unwound before the catch reset them to "not an
// error"); empty where the store itself found the fault.
struct Failure
{
    int code;
    QString detail = {};
};
/// A Failure of `rc` with `db`'s message of this moment.
Failure failureOf(sqlite3* db, int rc);

qint64 floorDiv(qint64 value, qint64 by);
/// The first instant of the block `ms` falls in (the earliest instant's lies beyond a qint64:
/// it is clamped).
qint64 windowOf(qint64 ms);

SqliteStatement prepared(sqlite3* db, const char* sql);
/// True while there is a row; throws a Failure on an error.
bool stepRow(SqliteStatement& s);
/// Steps to the end and resets the statement (its bindings stay for the caller to clear).
void runOnce(SqliteStatement& s);
void execSql(sqlite3* db, const char* sql);
/// -1 (not measured) is kept as NULL.
void bindOptional(SqliteStatement& s, int index, qint64 value);
qint64 columnOptional(const SqliteStatement& s, int column);
/// The layout of `db`'s tables (FileLayout).
FileLayout layoutOf(sqlite3* db);

/// The minute of the newest block `linkId` had (it may have been pruned since), if any.
std::optional<qint64> lastBlockOf(sqlite3* db, qint64 linkId);

/// One link's rows of a table keyed by a time and then the link (probe_block by window_ms,
/// minute_summary by minute, hour_summary by hour), in order of their time within [from, to):
/// the next time the table holds any row at, then the link's row of it (the time right after
/// the link's last row is looked up first). Where the table is keyed by link (a file of an
/// older schema, read but not upgraded) it is a range of it; where rows of the former layout
/// still wait to be moved (`oldTable`, keyed by link), they are merged in, the newer table's
/// row first where both have one of the same time (the other is skipped).
class LinkRows final
{
public:
    struct Table
    {
        const char* name;
        const char* time;    ///< its time column
        const char* columns; ///< the columns read after the time, comma separated
        qint64 step;         ///< from one time to the next when they follow each other
    };
    inline static constexpr Table blocks{"probe_block", "window_ms", "data", 60'000};
    inline static constexpr Table minutes{
        "minute_summary", "minute", "count, failures, timed, min_us, mean_us, max_us, p95_us", 1};
    inline static constexpr Table hours{
        "hour_summary", "hour", "count, failures, timed, min_us, mean_us, max_us, p95_us", 1};

    LinkRows(sqlite3* db, const Table& table, bool byTime, const char* oldTable, qint64 linkId,
             qint64 from, qint64 to);
    /// Moves to the next row; false when there is none.
    bool next();
    qint64 time() const { return m_time; }
    /// The row: column 0 its time, then the table's `columns`.
    const SqliteStatement& row() const { return *m_row; }

private:
    bool advanceWalk();
    bool advanceRange(SqliteStatement& s, bool& has, qint64& time);

    // The table keyed by time: the next time of any row, and the link's row of a time.
    SqliteStatement m_nextTime;
    SqliteStatement m_point;
    // A table keyed by link (this file's main one, or the rows waiting to be moved).
    SqliteStatement m_range;
    SqliteStatement m_old;
    qint64 m_link;
    qint64 m_step;
    qint64 m_at;
    qint64 m_to;
    bool m_walk = false;
    bool m_guess = false; ///< look at the time right after m_mainTime first
    bool m_started = false;
    bool m_mainHas = false;
    qint64 m_mainTime = 0;
    bool m_oldHas = false;
    qint64 m_oldTime = 0;
    int m_last = 0; ///< which stream gave the current row: 1 the main one, 2 the old one
    qint64 m_time = 0;
    const SqliteStatement* m_row = nullptr;
};

/// One link's blocks of a time range, in order of their minute (LinkRows over probe_block).
class LinkBlocks final
{
public:
    /// The blocks of `linkId` whose minute starts in [fromWindowMs, toMs).
    LinkBlocks(sqlite3* db, const FileLayout& layout, qint64 linkId, qint64 fromWindowMs,
               qint64 toMs);
    /// Moves to the next block; false when there is none.
    bool next();
    qint64 windowMs() const { return m_rows.time(); }
    QByteArray data() const { return m_rows.row().columnBytes(1); }

private:
    LinkRows m_rows;
};

/// How a failure text is kept in its row (failure_text.form).
enum class TextForm
{
    Plain = 0,    ///< the UTF-8 itself
    Deflated = 1, ///< qCompress() of it
};

/// The UTF-8 of failure text `id` with `figures` (of a probe's block) put in; empty when the
/// row is gone.
QByteArray readFailureText(SqliteStatement& byId, qint64 id, const QByteArray& figures = {});
/// The statement readFailureText() takes, prepared on `db`.
SqliteStatement failureTextStatement(sqlite3* db);

HistorySummary summarize(qint64 startMs, int count, int failures, std::vector<qint64>& totals);
/// A row of minute_summary or hour_summary: index, count, failures, timed, min, mean, max, p95.
HistorySummary summaryFromRow(const SqliteStatement& s, qint64 length);

} // namespace tessarly::history
