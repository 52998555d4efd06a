/*
 * Turns a failed prepare, step or exec into a thrown Failure and builds the reading of a link's
 * rows on top of that. The flags layoutOf() finds in a file decide how LinkRows goes through it:
 * hopping from time to time, or as one range by link, with rows of a former layout merged in.
 * LinkBlocks is that same reading applied to raw probe blocks. Summaries come out in one shape
 * whether summarize() makes them from samples or summaryFromRow() reads them back. No transaction
 * is begun here, so a caller whose reads must agree with each other begins its own.
 */
#include "history/HistorySql.h"

#include "history/TextFigures.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>

namespace tessarly::history {

// Rounds towards minus infinity, where C++ division rounds towards zero, so that times before 1970
// land in the right period: for -1 by 60000 the division gives 0 and the correction makes it -1.
// `by` must not be 0.
qint64 floorDiv(qint64 value, qint64 by)
{
    qint64 q = value / by;
    if ((value % by != 0) && ((value < 0) != (by < 0)))
        --q;
    return q;
}

qint64 windowOf(qint64 ms)
{
    // Rounding down this close to the minimum could multiply back to a value below what a qint64
    // holds.
    if (ms < std::numeric_limits<qint64>::min() + blockSpanMs)
        return std::numeric_limits<qint64>::min();
    return floorDiv(ms, blockSpanMs) * blockSpanMs;
}

Failure failureOf(sqlite3* db, int rc)
{
    return {rc, db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc))};
}

SqliteStatement prepared(sqlite3* db, const char* sql)
{
    SqliteStatement s;
    const int rc = s.prepare(db, QByteArray(sql));
    if (rc != SQLITE_OK)
        throw failureOf(db, rc);
    return s;
}

bool stepRow(SqliteStatement& s)
{
    const int rc = s.step();
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    throw failureOf(sqlite3_db_handle(s.get()), rc);
}

void runOnce(SqliteStatement& s)
{
    while (stepRow(s)) {
    }
    sqlite3_reset(s.get());
}

// Runs SQL without parameters and drops any rows it yields; no message is asked of sqlite3_exec,
// as failureOf() takes it from the connection.
void execSql(sqlite3* db, const char* sql)
{
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throw failureOf(db, rc);
}

void bindOptional(SqliteStatement& s, int index, qint64 value)
{
    if (value < 0)
        s.bindNull(index);
    else
        s.bindInt64(index, value);
}

// SQLite reads a NULL as the integer 0, which would pass for a measured zero, so NULL is asked
// about first.
qint64 columnOptional(const SqliteStatement& s, int column)
{
    return s.columnIsNull(column) ? -1 : s.columnInt64(column);
}

FileLayout layoutOf(sqlite3* db)
{
    FileLayout layout;
    SqliteStatement version = prepared(db, "PRAGMA user_version");
    if (stepRow(version))
        layout.version = int(version.columnInt64(0));
    version = {};
    SqliteStatement names =
        prepared(db, "SELECT name FROM sqlite_master WHERE type IN ('table', 'index')");
    while (stepRow(names)) {
        const QByteArray name = names.columnBytes(0);
        layout.legacyProbes |= name == "probe";
        layout.blocks |= name == "probe_block";
        layout.blocksByMinute |= name == "probe_block_by_minute";
        layout.oldBlocks |= name == "probe_block_old";
        layout.oldMinutes |= name == "minute_summary_old";
        layout.oldHours |= name == "hour_summary_old";
    }
    // The summary tables keep their names when their key changes, so only the version tells which
    // way they are keyed.
    layout.summariesByMinute = layout.version >= 4;
    return layout;
}

// Preparing fails where the column `form` does not exist; the second statement then supplies 0,
// TextForm::Plain, so readFailureText() finds the same two columns either way. If that fails too,
// its Failure reaches the caller.
SqliteStatement failureTextStatement(sqlite3* db)
{
    try {
        return prepared(db, "SELECT text, form FROM failure_text WHERE id=?");
    } catch (const Failure&) {
        // A file of the first schema: every text kept whole.
        return prepared(db, "SELECT text, 0 FROM failure_text WHERE id=?");
    }
}

std::optional<qint64> lastBlockOf(sqlite3* db, qint64 linkId)
{
    SqliteStatement last;
    try {
        last = prepared(db, "SELECT last_block_ms FROM link WHERE link_id=?");
    } catch (const Failure&) {
        // A file of the second schema (read, not upgraded): its blocks are found by link.
        last = prepared(db, "SELECT max(window_ms) FROM probe_block WHERE link_id=?");
    }
    last.bindInt64(1, linkId);
    // max() over no rows still yields one row, holding NULL, while an unknown link yields no row
    // from the first query: both mean no block.
    if (stepRow(last) && !last.columnIsNull(0))
        return last.columnInt64(0);
    return std::nullopt;
}

// Table and column names cannot be bound as parameters, so they are spliced into the SQL and only
// values are bound. Each statement that yields a row puts the time in column 0 and the table's
// columns after it, so row() reads alike whichever one it came from.
LinkRows::LinkRows(sqlite3* db, const Table& table, bool byTime, const char* oldTable,
                   qint64 linkId, qint64 from, qint64 to)
    : m_link(linkId), m_step(table.step), m_at(from), m_to(to), m_walk(byTime)
{
    const QByteArray name(table.name);
    const QByteArray time(table.time);
    const QByteArray columns(table.columns);
    const auto range = [&](const QByteArray& of) {
        SqliteStatement s = prepared(db, QByteArray("SELECT " + time + ", " + columns + " FROM " +
                                                    of + " WHERE link_id=? AND " + time +
                                                    ">=? AND " + time + "<? " + "ORDER BY " + time)
                                             .constData());
        s.bindInt64(1, linkId);
        s.bindInt64(2, from);
        s.bindInt64(3, to);
        return s;
    };
    if (byTime) {
        m_nextTime = prepared(db, QByteArray("SELECT " + time + " FROM " + name + " WHERE " + time +
                                             ">=? AND " + time + "<? ORDER BY " + time + " LIMIT 1")
                                      .constData());
        m_point = prepared(db, QByteArray("SELECT " + time + ", " + columns + " FROM " + name +
                                          " WHERE " + time + "=? AND link_id=?")
                                   .constData());
    } else {
        m_range = range(name);
    }
    if (oldTable)
        m_old = range(QByteArray(oldTable));
}

bool LinkRows::advanceRange(SqliteStatement& s, bool& has, qint64& time)
{
    // Without an old table its statement is empty and counts as having no row.
    has = s && stepRow(s);
    if (has)
        time = s.columnInt64(0);
    return has;
}

// Finds the link's next row in a table keyed by time. Say link 1 has minutes 10 and 13 and link 2
// has 10 and 11: after 10 the guess 11 misses, the walk finds time 11 without a row of link 1,
// goes on from 12, and stops at 13.
bool LinkRows::advanceWalk()
{
    constexpr qint64 last = std::numeric_limits<qint64>::max();
    const auto at = [this](qint64 time) {
        // SQLite refuses new bindings on a statement that still stands on a row.
        m_point.reset();
        m_point.bindInt64(1, time);
        m_point.bindInt64(2, m_link);
        if (!stepRow(m_point)) {
            m_point.reset();
            return false;
        }
        // The statement stays on the row until the next move.
        m_mainTime = time;
        m_at = time == last ? m_to : time + 1;
        // Most often the link's next row is of the very next time: that one is looked up first
        // (no other row's time lies between two that follow each other).
        m_guess = time % m_step == 0 && time <= last - m_step;
        return true;
    };
    // The guess is made only from a time that is a multiple of the step; from any other, jumping a
    // whole step could pass over a row in between.
    if (m_guess) {
        m_guess = false;
        const qint64 guess = m_mainTime + m_step;
        if (guess < m_to && at(guess))
            return true;
    }
    while (m_at < m_to) {
        m_nextTime.reset();
        m_nextTime.bindInt64(1, m_at);
        m_nextTime.bindInt64(2, m_to);
        if (!stepRow(m_nextTime))
            break;
        const qint64 time = m_nextTime.columnInt64(0);
        m_nextTime.reset();
        if (at(time))
            return true;
        m_at = time == last ? m_to : time + 1;
    }
    m_nextTime.reset();
    m_point.reset();
    m_at = m_to;
    return false;
}

// Merges two ordered streams, moving only the one that gave the last row. With main times 5 and 7
// and old times 5 and 6 it gives 5 from the main table, drops the old 5, then gives 6 and 7. row()
// may be used only after this returned true, and its row lasts until the next call.
bool LinkRows::next()
{
    const auto advanceMain = [this] {
        m_mainHas = m_walk ? advanceWalk() : advanceRange(m_range, m_mainHas, m_mainTime);
    };
    if (!m_started) {
        m_started = true;
        if (m_at < m_to) {
            advanceMain();
            advanceRange(m_old, m_oldHas, m_oldTime);
        }
    } else if (m_last == 1) {
        advanceMain();
    } else if (m_last == 2) {
        advanceRange(m_old, m_oldHas, m_oldTime);
    }
    // A row of the old layout of the same time as one of the newer is older: skipped.
    while (m_mainHas && m_oldHas && m_oldTime == m_mainTime)
        advanceRange(m_old, m_oldHas, m_oldTime);
    if (m_mainHas && (!m_oldHas || m_mainTime < m_oldTime)) {
        m_last = 1;
        m_time = m_mainTime;
        m_row = m_walk ? &m_point : &m_range;
        return true;
    }
    if (m_oldHas) {
        m_last = 2;
        m_time = m_oldTime;
        m_row = &m_old;
        return true;
    }
    // With 0 here a further call steps neither stream; SQLite would start a finished statement
    // over.
    m_last = 0;
    m_row = nullptr;
    return false;
}

// Selects by the start of a block, so a caller wanting probes from 90000 ms on must pass
// windowOf() of it, 60000, or lose the block they begin in. Throws where the file has no
// probe_block.
LinkBlocks::LinkBlocks(sqlite3* db, const FileLayout& layout, qint64 linkId, qint64 fromWindowMs,
                       qint64 toMs)
    : m_rows(db, LinkRows::blocks, layout.blocksByMinute,
             layout.oldBlocks ? "probe_block_old" : nullptr, linkId, fromWindowMs, toMs)
{}

bool LinkBlocks::next()
{
    return m_rows.next();
}

QByteArray readFailureText(SqliteStatement& byId, qint64 id, const QByteArray& figures)
{
    if (id <= 0)
        return {};
    byId.reset();
    byId.bindInt64(1, id);
    if (!stepRow(byId)) {
        byId.reset();
        return {};
    }
    QByteArray text = byId.columnBytes(0);
    if (TextForm(byId.columnInt64(1)) == TextForm::Deflated)
        text = inflateText(text);
    // Comes after both columns are read, since a reset gives up the row.
    byId.reset();
    return figures.isEmpty() ? text : withFigures(text, figures);
}

// Sorts the caller's `totals` in place. `count` covers all the probes, `timed` only those with a
// total time; without any, the time figures keep their defaults.
HistorySummary summarize(qint64 startMs, int count, int failures, std::vector<qint64>& totals)
{
    HistorySummary s;
    s.startUtc = QDateTime::fromMSecsSinceEpoch(startMs, Qt::UTC);
    s.count = count;
    s.failures = failures;
    s.timed = int(totals.size());
    if (totals.empty())
        return s;
    std::sort(totals.begin(), totals.end());
    qint64 sum = 0;
    for (const qint64 t : totals)
        sum += t;
    const auto n = qint64(totals.size());
    s.minUs = totals.front();
    s.maxUs = totals.back();
    // Adding half the divisor rounds to the nearest microsecond: 10 and 13 give (23 + 1) / 2 = 12.
    s.meanUs = (sum + n / 2) / n;
    // Nearest rank: the smallest time that at least 95 % of the probes do not exceed.
    const qint64 rank = (95 * n + 99) / 100;
    // The rank counts from 1 and is rounded up: 20 times give rank 19, index 18; a single time
    // gives rank 1, index 0.
    s.p95Us = totals[std::size_t(std::max<qint64>(rank, 1) - 1)];
    return s;
}

// The columns must keep the order of LinkRows::minutes and LinkRows::hours. Column 0 is an index
// and `length` its unit in milliseconds: minute 2 with 60000 starts at 120000.
HistorySummary summaryFromRow(const SqliteStatement& s, qint64 length)
{
    HistorySummary sum;
    sum.startUtc = QDateTime::fromMSecsSinceEpoch(s.columnInt64(0) * length, Qt::UTC);
    sum.count = int(s.columnInt64(1));
    sum.failures = int(s.columnInt64(2));
    sum.timed = int(s.columnInt64(3));
    sum.minUs = s.columnInt64(4);
    sum.meanUs = s.columnInt64(5);
    sum.maxUs = s.columnInt64(6);
    sum.p95Us = s.columnInt64(7);
    return sum;
}

} // namespace tessarly::history
