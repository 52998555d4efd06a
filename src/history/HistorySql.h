#pragma once

// What the parts of the history store share: the file's marks, the SQL helpers that turn a
// failed call into a Failure, the summing up of samples, and reading a failure text back.
// Internal to the history library.

#include "history/HistoryTypes.h"
#include "storage/Sqlite.h"

#include <QByteArray>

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
inline constexpr int schemaVersion = 3;
inline constexpr int busyTimeoutMs = 250;
/// The span of time one block of raw probes covers, aligned to the epoch.
inline constexpr qint64 blockSpanMs = 60'000;

// A failed SQLite call inside the store: its result code.
struct Failure
{
    int code;
};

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
/// Whether `db` still holds rows of the first schema's probe table (a migration under way).
bool hasLegacyProbes(sqlite3* db);
/// Whether `db` has the blocks' table (a file of the first schema has not).
bool hasBlocks(sqlite3* db);

/// The minute of the newest block `linkId` had (it may have been pruned since), if any.
std::optional<qint64> lastBlockOf(sqlite3* db, qint64 linkId);

/// One link's blocks of a time range, in order of their minute, on the index by minute: the
/// next minute the file holds any block of, then the link's block of it (a file of the second
/// schema, read but not upgraded, is read on its index by link).
class LinkBlocks final
{
public:
    /// The blocks of `linkId` whose minute starts in [fromWindowMs, toMs).
    LinkBlocks(sqlite3* db, qint64 linkId, qint64 fromWindowMs, qint64 toMs);
    /// Moves to the next block; false when there is none.
    bool next();
    qint64 windowMs() const { return m_window; }
    QByteArray data() const { return m_data; }

private:
    SqliteStatement m_byLink;     // a file of the second schema
    SqliteStatement m_nextMinute; // the first minute of the file at or after ?1, before ?2
    SqliteStatement m_block;      // the link's block of a minute
    qint64 m_link;
    qint64 m_at;
    qint64 m_to;
    qint64 m_window = 0;
    QByteArray m_data;
    bool m_guess = false; ///< look at the minute after m_window first
    bool m_done = false;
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
