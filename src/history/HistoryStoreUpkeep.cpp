// The history store's upkeep: the per-minute and per-hour summaries, pruning by age, and
// keeping the file within its size budget.
#include "history/HistoryStore.h"

#include "history/HistorySql.h"
#include "history/HistoryStoreStatements.h"
#include "history/RawProbes.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <tuple>

namespace tessarly::history {

namespace {

constexpr qint64 linkVisitIntervalMs = msPerMinute;

// The first instant of hour `hour`, clamped to what a qint64 holds.
qint64 hourStart(qint64 hour)
{
    constexpr qint64 least = std::numeric_limits<qint64>::min() / msPerHour;
    return hour <= least ? std::numeric_limits<qint64>::min() : hour * msPerHour;
}

} // namespace

qint64 HistoryStore::rawCutOfAll(qint64 cutMs) const
{
    // Raw probes of an hour not summed up yet stay until it is (a forgotten link's go anyway).
    for (const auto& [link, hour] : m_dirtyHours)
        if (!m_forgotten.contains(link))
            cutMs = std::min(cutMs, hourStart(hour));
    return cutMs;
}

int HistoryStore::pruneBlocks(qint64 cutMs, int budget)
{
    // A block goes once the whole of its minute is past the cut.
    if (budget <= 0 || cutMs < std::numeric_limits<qint64>::min() + blockSpanMs)
        return 0;
    SqliteStatement& s = m_st->pruneBlock;
    s.reset();
    s.bindInt64(1, cutMs - blockSpanMs);
    s.bindInt64(2, budget);
    runOnce(s);
    return sqlite3_changes(m_db.get());
}

HistoryStore::Samples HistoryStore::samplesOf(sqlite3* db, qint64 linkId, qint64 fromMs,
                                              qint64 toMs,
                                              const std::vector<PendingProbe>& queued) const
{
    Samples samples;
    // The blocks in memory are the store's whichever connection reads the file.
    const FileLayout layout = db && db != m_db.get() ? layoutOf(db) : m_layout;
    RawProbeReader reader(db, layout, linkId, fromMs, toMs, openBlocksOf(linkId), queued);
    RawProbe raw;
    while (reader.next(raw)) {
        ++samples.count;
        if (!raw.probe.ok)
            ++samples.failures;
        if (raw.probe.phases.totalUs >= 0)
            samples.totals.push_back(raw.probe.phases.totalUs);
    }
    return samples;
}

int HistoryStore::flushSummaries(qint64 nowMs, bool everything)
{
    int written = 0;
    const auto flush = [&](std::set<std::pair<qint64, qint64>>& dirty,
                           std::vector<std::pair<qint64, qint64>>& flushed, qint64 length,
                           qint64 delay, SqliteStatement& upsert, SqliteStatement& remove) {
        for (auto it = dirty.begin(); it != dirty.end() && written < summariesPerTransaction;) {
            const auto [link, index] = *it;
            const qint64 start = index * length;
            // A minute or hour is summed up once it is over (a minute once its block is written
            // too); a probe that started in it and ends later sums it up again.
            qint64 due = 0;
            if (!everything &&
                (__builtin_add_overflow(start, length + delay, &due) || due > nowMs)) {
                ++it;
                continue;
            }
            Samples s = samplesOf(m_db.get(), link, start, start + length, {});
            if (s.count == 0) {
                remove.reset();
                remove.bindInt64(1, link);
                remove.bindInt64(2, index);
                runOnce(remove);
                // Nor may one of the former layout come back with the move.
                if (length == msPerMinute ? m_layout.oldMinutes : m_layout.oldHours) {
                    SqliteStatement old =
                        prepared(m_db.get(),
                                 length == msPerMinute
                                     ? "DELETE FROM minute_summary_old WHERE link_id=? AND minute=?"
                                     : "DELETE FROM hour_summary_old WHERE link_id=? AND hour=?");
                    old.bindInt64(1, link);
                    old.bindInt64(2, index);
                    runOnce(old);
                }
            } else {
                const HistorySummary sum = summarize(start, s.count, s.failures, s.totals);
                upsert.reset();
                upsert.bindInt64(1, link);
                upsert.bindInt64(2, index);
                upsert.bindInt64(3, sum.count);
                upsert.bindInt64(4, sum.failures);
                upsert.bindInt64(5, sum.timed);
                if (sum.timed > 0) {
                    upsert.bindInt64(6, sum.minUs);
                    upsert.bindInt64(7, sum.meanUs);
                    upsert.bindInt64(8, sum.maxUs);
                    upsert.bindInt64(9, sum.p95Us);
                }
                runOnce(upsert);
            }
            ++written;
            flushed.push_back(*it);
            it = dirty.erase(it);
        }
    };
    flush(m_dirtyMinutes, m_flushedMinutes, msPerMinute, summaryDelayMs, m_st->upsertMinute,
          m_st->deleteMinute);
    flush(m_dirtyHours, m_flushedHours, msPerHour, 0, m_st->upsertHour, m_st->deleteHour);
    return written;
}

void HistoryStore::pruneStep(qint64 nowMs, int budget)
{
    // The raw probes of every link past their week, the oldest minute first.
    budget -= pruneBlocks(rawCutOfAll(nowMs - rawKeepMs), budget);
    // The summaries of every link past their month or year, the oldest first.
    budget -=
        pruneSummaries(m_st->pruneMinute, floorDiv(nowMs - minuteKeepMs, msPerMinute), budget);
    budget -= pruneSummaries(m_st->pruneHour, floorDiv(nowMs - hourKeepMs, msPerHour), budget);
    // Each link is looked at once a minute at most, a few per transaction, round the list:
    // no transaction deletes more than its budget.
    const std::size_t n = m_links.size();
    for (std::size_t visited = 0; visited < n && budget > 0; ++visited) {
        if (m_pruneCursor >= m_links.size())
            m_pruneCursor = 0;
        if (m_links.empty())
            break;
        const qint64 link = m_links[m_pruneCursor];
        const bool forgotten = m_forgotten.contains(link);
        LinkCache& cache = m_cache[link];
        if (!forgotten && cache.visited && nowMs - cache.lastVisitMs < linkVisitIntervalMs) {
            ++m_pruneCursor;
            continue;
        }
        const int used = pruneLink(link, forgotten, nowMs, budget);
        if (used >= budget)
            return; // more to delete here: the next transaction goes on with this link
        budget -= used;
        if (forgotten) {
            // Every row of the link is gone.
            m_st->dropLink.reset();
            m_st->dropLink.bindInt64(1, link);
            runOnce(m_st->dropLink);
            m_forgotten.remove(link);
            m_cache.remove(link);
            m_links.erase(m_links.begin() + qsizetype(m_pruneCursor));
            continue;
        }
        cache.visited = true;
        cache.lastVisitMs = nowMs;
        ++m_pruneCursor;
    }
}

int HistoryStore::pruneSummaries(SqliteStatement& prune, qint64 cut, int budget)
{
    if (budget <= 0)
        return 0;
    prune.reset();
    prune.bindInt64(1, cut);
    prune.bindInt64(2, budget);
    runOnce(prune);
    return sqlite3_changes(m_db.get());
}

int HistoryStore::pruneLink(qint64 link, bool forgotten, qint64 nowMs, int budget)
{
    constexpr qint64 least = std::numeric_limits<qint64>::min();
    constexpr qint64 all = std::numeric_limits<qint64>::max();
    int used = 0;
    const auto bulk = [&](const char* sql) {
        // A forgotten link's rows in a table keyed by link: its first ones, a budget's worth.
        if (used >= budget)
            return;
        SqliteStatement rows = prepared(m_db.get(), sql);
        rows.bindInt64(1, link);
        rows.bindInt64(2, budget - used);
        runOnce(rows);
        used += sqlite3_changes(m_db.get());
    };
    const auto eachRow = [&](const LinkRows::Table& table, SqliteStatement& remove, bool byTime) {
        // A forgotten link's rows in a table keyed by time: one after the other.
        LinkRows rows(m_db.get(), table, byTime, nullptr, link, least, all);
        while (used < budget && rows.next()) {
            const qint64 time = rows.time();
            remove.reset();
            remove.bindInt64(1, link);
            remove.bindInt64(2, time);
            runOnce(remove);
            used += sqlite3_changes(m_db.get());
        }
    };
    if (forgotten) {
        // Every block of the link, a minute after the other (the other links' stay).
        if (m_layout.oldBlocks)
            bulk("DELETE FROM probe_block_old WHERE id IN (SELECT id FROM probe_block_old "
                 "WHERE link_id=?1 LIMIT ?2)");
        eachRow(LinkRows::blocks, m_st->forgetBlock, true);
        if (m_layout.legacyProbes)
            bulk("DELETE FROM probe WHERE rowid IN (SELECT rowid FROM probe WHERE link_id=?1 "
                 "LIMIT ?2)");
        if (m_layout.oldMinutes)
            bulk("DELETE FROM minute_summary_old WHERE link_id=?1 AND minute IN (SELECT minute "
                 "FROM minute_summary_old WHERE link_id=?1 LIMIT ?2)");
        if (m_layout.oldHours)
            bulk("DELETE FROM hour_summary_old WHERE link_id=?1 AND hour IN (SELECT hour "
                 "FROM hour_summary_old WHERE link_id=?1 LIMIT ?2)");
        eachRow(LinkRows::minutes, m_st->deleteMinute, true);
        eachRow(LinkRows::hours, m_st->deleteHour, true);
    }
    if (used < budget) {
        SqliteStatement& s = m_st->pruneIncident;
        s.reset();
        s.bindInt64(1, link);
        s.bindInt64(2, forgotten ? 1 : 0);
        s.bindInt64(3, nowMs - incidentKeepMs);
        s.bindInt64(4, budget - used);
        runOnce(s);
        used += sqlite3_changes(m_db.get());
    }
    if (used < budget) {
        qint64 textCut = all;
        if (!forgotten) {
            // The oldest probe kept: no older than the file's first block's minute (or the
            // cut, without blocks), which may be of another link: a text kept a little longer.
            qint64 oldest = nowMs - rawKeepMs;
            SqliteStatement& first = m_st->firstBlock;
            first.reset();
            if (stepRow(first) && !first.columnIsNull(0))
                oldest = std::min(oldest, first.columnInt64(0));
            first.reset();
            if (m_layout.moving())
                oldest = least; // the rows not moved yet keep their texts
            SqliteStatement& keep = m_st->keepTextFrom;
            keep.reset();
            keep.bindInt64(1, link);
            keep.bindInt64(2, oldest);
            textCut = stepRow(keep) ? keep.columnInt64(0) : least;
            keep.reset();
        }
        SqliteStatement& s = m_st->pruneText;
        s.reset();
        s.bindInt64(1, link);
        s.bindInt64(2, textCut);
        s.bindInt64(3, budget - used);
        runOnce(s);
        used += sqlite3_changes(m_db.get());
    }
    return used;
}

int HistoryStore::budgetStep(int budget)
{
    if (m_budgetBytes <= 0)
        return 0;
    SqliteStatement size = prepared(m_db.get(), "SELECT (SELECT page_count FROM pragma_page_count)"
                                                "-(SELECT freelist_count FROM "
                                                "pragma_freelist_count), (SELECT page_size FROM "
                                                "pragma_page_size)");
    stepRow(size);
    const qint64 usedBytes = size.columnInt64(0) * size.columnInt64(1);
    size = {};
    if (usedBytes <= m_budgetBytes)
        return 0;
    // Over the budget: the oldest raw probes of the whole file go first, then the oldest
    // minutes, then the oldest hours; a step deletes what is within an hour of the oldest.
    // The raw probes: those within an hour of the oldest minute of the file, every link's.
    {
        SqliteStatement& first = m_st->firstBlock;
        first.reset();
        std::optional<qint64> oldest;
        if (stepRow(first) && !first.columnIsNull(0))
            oldest = first.columnInt64(0);
        first.reset();
        if (oldest) {
            constexpr qint64 latest = std::numeric_limits<qint64>::max() - msPerHour;
            return pruneBlocks(rawCutOfAll(*oldest > latest ? *oldest : *oldest + msPerHour),
                               budget);
        }
    }
    // Then the summaries within an hour of the oldest, every link's.
    for (const auto& [first, prune, perHour] :
         {std::tuple(&m_st->firstMinute, &m_st->pruneMinute, qint64(60)),
          std::tuple(&m_st->firstHour, &m_st->pruneHour, qint64(1))}) {
        first->reset();
        const bool any = stepRow(*first) && !first->columnIsNull(0);
        const qint64 oldest = any ? first->columnInt64(0) : 0;
        first->reset();
        if (any)
            return pruneSummaries(
                *prune,
                oldest > std::numeric_limits<qint64>::max() - perHour ? oldest : oldest + perHour,
                budget);
    }
    return 0;
}

} // namespace tessarly::history
