#include "history/HistorySql.h"

#include "history/TextFigures.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>

namespace tessarly::history {

qint64 floorDiv(qint64 value, qint64 by)
{
    qint64 q = value / by;
    if ((value % by != 0) && ((value < 0) != (by < 0)))
        --q;
    return q;
}

qint64 windowOf(qint64 ms)
{
    if (ms < std::numeric_limits<qint64>::min() + blockSpanMs)
        return std::numeric_limits<qint64>::min();
    return floorDiv(ms, blockSpanMs) * blockSpanMs;
}

SqliteStatement prepared(sqlite3* db, const char* sql)
{
    SqliteStatement s;
    const int rc = s.prepare(db, QByteArray(sql));
    if (rc != SQLITE_OK)
        throw Failure{rc};
    return s;
}

bool stepRow(SqliteStatement& s)
{
    const int rc = s.step();
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    throw Failure{rc};
}

void runOnce(SqliteStatement& s)
{
    while (stepRow(s)) {
    }
    sqlite3_reset(s.get());
}

void execSql(sqlite3* db, const char* sql)
{
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throw Failure{rc};
}

void bindOptional(SqliteStatement& s, int index, qint64 value)
{
    if (value < 0)
        s.bindNull(index);
    else
        s.bindInt64(index, value);
}

qint64 columnOptional(const SqliteStatement& s, int column)
{
    return s.columnIsNull(column) ? -1 : s.columnInt64(column);
}

bool hasLegacyProbes(sqlite3* db)
{
    SqliteStatement s = prepared(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND "
                                     "name='probe'");
    return stepRow(s);
}

SqliteStatement failureTextStatement(sqlite3* db)
{
    try {
        return prepared(db, "SELECT text, form FROM failure_text WHERE id=?");
    } catch (const Failure&) {
        // A file of the first schema: every text kept whole.
        return prepared(db, "SELECT text, 0 FROM failure_text WHERE id=?");
    }
}

bool hasBlocks(sqlite3* db)
{
    SqliteStatement s = prepared(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND "
                                     "name='probe_block'");
    return stepRow(s);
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
    if (stepRow(last) && !last.columnIsNull(0))
        return last.columnInt64(0);
    return std::nullopt;
}

LinkBlocks::LinkBlocks(sqlite3* db, qint64 linkId, qint64 fromWindowMs, qint64 toMs)
    : m_link(linkId), m_at(fromWindowMs), m_to(toMs)
{
    SqliteStatement byMinute = prepared(db, "SELECT 1 FROM sqlite_master WHERE type='index' AND "
                                            "name='probe_block_by_minute'");
    if (!stepRow(byMinute)) {
        m_byLink = prepared(db, "SELECT window_ms, data FROM probe_block WHERE link_id=? AND "
                                "window_ms>=? AND window_ms<? ORDER BY window_ms");
        m_byLink.bindInt64(1, linkId);
        m_byLink.bindInt64(2, fromWindowMs);
        m_byLink.bindInt64(3, toMs);
        return;
    }
    m_nextMinute = prepared(db, "SELECT window_ms FROM probe_block WHERE window_ms>=? AND "
                                "window_ms<? ORDER BY window_ms LIMIT 1");
    m_block = prepared(db, "SELECT data FROM probe_block WHERE window_ms=? AND link_id=?");
}

bool LinkBlocks::next()
{
    if (m_done)
        return false;
    if (m_byLink) {
        if (!stepRow(m_byLink)) {
            m_done = true;
            return false;
        }
        m_window = m_byLink.columnInt64(0);
        m_data = m_byLink.columnBytes(1);
        return true;
    }
    constexpr qint64 last = std::numeric_limits<qint64>::max();
    const auto blockAt = [this](qint64 window) {
        m_block.reset();
        m_block.bindInt64(1, window);
        m_block.bindInt64(2, m_link);
        const bool found = stepRow(m_block);
        if (found)
            m_data = m_block.columnBytes(0);
        m_block.reset();
        if (!found)
            return false;
        m_window = window;
        m_at = window == last ? m_to : window + 1;
        // Most often the link's next block is of the very next minute: that one is looked up
        // first (no other block's minute lies between two whole minutes).
        m_guess = window % blockSpanMs == 0 && window <= last - blockSpanMs;
        return true;
    };
    if (m_guess) {
        m_guess = false;
        const qint64 guess = m_window + blockSpanMs;
        if (guess < m_to && blockAt(guess))
            return true;
    }
    while (m_at < m_to) {
        m_nextMinute.reset();
        m_nextMinute.bindInt64(1, m_at);
        m_nextMinute.bindInt64(2, m_to);
        if (!stepRow(m_nextMinute))
            break;
        const qint64 window = m_nextMinute.columnInt64(0);
        m_nextMinute.reset();
        if (blockAt(window))
            return true;
        m_at = window == last ? m_to : window + 1;
    }
    m_nextMinute.reset();
    m_done = true;
    return false;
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
    byId.reset();
    return figures.isEmpty() ? text : withFigures(text, figures);
}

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
    s.meanUs = (sum + n / 2) / n;
    // Nearest rank: the smallest time that at least 95 % of the probes do not exceed.
    const qint64 rank = (95 * n + 99) / 100;
    s.p95Us = totals[std::size_t(std::max<qint64>(rank, 1) - 1)];
    return s;
}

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
