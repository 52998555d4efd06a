// The history store's reads for the history view, the tooltips and the alerts.
#include "history/HistoryStore.h"

#include "history/HistorySql.h"
#include "history/HistoryStoreStatements.h"
#include "history/RawProbes.h"

#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <limits>

namespace tessarly::history {

namespace {

// Limit on the incidents one read() returns. The query orders by start, newest first, so a link
// with 620 incidents shows its latest 500 and drops the 120 oldest.
constexpr int incidentsRead = 500;

// Leaves failureText empty: read() looks the text up for the newest probe alone, so an hour full
// of failures costs no text reads.
HistoryProbe historyProbe(const RawProbe& raw, qint64 linkId)
{
    HistoryProbe p;
    p.linkId = linkId;
    p.startedAtUtc = QDateTime::fromMSecsSinceEpoch(raw.probe.startMs, Qt::UTC);
    p.ok = raw.probe.ok;
    p.httpStatus = raw.probe.httpStatus;
    p.phases = raw.probe.phases;
    p.bodyBytes = raw.probe.bodyBytes;
    return p;
}

} // namespace

// Merges two sources in a map keyed by minute or hour number: the rows stored in the file, then
// fresh sums from raw probes, which replace a stored row of the same number. The range is fromMs
// up to but not including toMs, yet the minutes or hours at its two ends are taken whole. A null
// db is allowed; the result then comes from the blocks in memory and the queued probes.
std::vector<HistorySummary> HistoryStore::summaries(sqlite3* db, qint64 linkId, bool hours,
                                                    qint64 fromMs, qint64 toMs,
                                                    const std::vector<PendingProbe>& queued) const
{
    const qint64 length = hours ? msPerHour : msPerMinute;
    const qint64 first = floorDiv(fromMs, length);
    // toMs itself is excluded, hence the -1. With minutes and toMs = 120,000, 119,999 / 60,000
    // gives 1, so minute 2 is left out; read() passes nowMs + 1 to have the running minute
    // included.
    const qint64 last = floorDiv(toMs - 1, length); // inclusive
    std::map<qint64, HistorySummary> rows;
    if (db) {
        // m_layout describes the file as the store's own connection knows it. Another connection
        // may be looking at a file with older tables, so its layout is read from that file.
        const FileLayout layout = db == m_db.get() ? m_layout : layoutOf(db);
        // While rows are still being moved, the old table is named too, so a summary not yet moved
        // is found; nullptr means there is no such table to read. The end is passed as last + 1
        // because last is inclusive.
        LinkRows in(db, hours ? LinkRows::hours : LinkRows::minutes, layout.summariesByMinute,
                    hours ? (layout.oldHours ? "hour_summary_old" : nullptr)
                          : (layout.oldMinutes ? "minute_summary_old" : nullptr),
                    linkId, first, last + 1);
        while (in.next())
            rows.emplace_hint(rows.end(), in.time(), summaryFromRow(in.row(), length));
    }
    // Minutes and hours not summed up yet (still running, or with probes not written yet) are
    // summed up here from the raw probes.
    std::set<qint64> fresh;
    const auto& dirty = hours ? m_dirtyHours : m_dirtyMinutes;
    // The set is sorted by link, then by number, so starting at {linkId, first} walks just this
    // link's entries and stops at the first one of another link or past last.
    for (auto it = dirty.lower_bound({linkId, first});
         it != dirty.end() && it->first == linkId && it->second <= last; ++it)
        fresh.insert(it->second);
    // Queued probes have not been through insertProbe yet, so their minutes and hours need not be
    // in the dirty sets and are added here.
    for (const PendingProbe& q : queued) {
        const qint64 index = floorDiv(q.startMs, length);
        if (q.linkId == linkId && index >= first && index <= last)
            fresh.insert(index);
    }
    for (const qint64 index : fresh) {
        // samplesOf counts the whole minute or hour again from the file, the blocks in memory and
        // the queue. The result therefore replaces the stored row; adding it to the row would
        // count the written probes twice.
        Samples samples = samplesOf(db, linkId, index * length, (index + 1) * length, queued);
        // No raw probe is left for this number, so a stored row for it is out of date and must not
        // be shown.
        if (samples.count == 0)
            rows.erase(index);
        else
            rows[index] =
                summarize(index * length, samples.count, samples.failures, samples.totals);
    }
    std::vector<HistorySummary> list;
    list.reserve(rows.size());
    // The map iterates by ascending number, so the list comes out oldest first.
    for (auto& [index, sum] : rows)
        list.push_back(std::move(sum));
    return list;
}

// Gathers everything the history view shows of one link. A Failure on the way ends the gathering
// and sets unavailableReason, but what was collected before it stays in the result, and the
// uptimes are computed from that. The parts that need the file are skipped when db is null.
LinkHistory HistoryStore::read(qint64 linkId, qint64 nowMs, const std::vector<PendingProbe>& queued)
{
    LinkHistory h;
    h.linkId = linkId;
    h.nowUtc = QDateTime::fromMSecsSinceEpoch(nowMs, Qt::UTC);

    // While the store is closed (the file cannot be written), a read-only look still shows
    // what the file holds, if it is ours.
    SqliteConnection look;
    // db is borrowed, either from m_db or from look. look is declared outside the try blocks so
    // that it outlives the statements and readers made on its handle.
    sqlite3* db = m_db.get();
    if (!db) {
        sqlite3* handle = nullptr;
        if (QFileInfo::exists(m_path) &&
            sqlite3_open_v2(QFile::encodeName(m_path).constData(), &handle, SQLITE_OPEN_READONLY,
                            nullptr) == SQLITE_OK) {
            // Ownership is taken before the first call that can throw, so the handle is closed on
            // each way out.
            look = SqliteConnection(handle);
            sqlite3_busy_timeout(handle, busyTimeoutMs);
            try {
                // The file is read only if its application id is ours and its version lies between
                // 1 and schemaVersion; a file with a higher version is left alone. In that case,
                // or when the query fails, db stays null and the view falls back on the probes in
                // memory.
                SqliteStatement id = prepared(handle, "SELECT (SELECT application_id FROM "
                                                      "pragma_application_id), (SELECT "
                                                      "user_version FROM pragma_user_version)");
                // A file of the first schema (its upgrade could not be written) reads as well.
                if (stepRow(id) && id.columnInt64(0) == applicationId && id.columnInt64(1) >= 1 &&
                    id.columnInt64(1) <= schemaVersion)
                    db = handle;
            } catch (const Failure&) {
            }
        } else {
            // SQLite usually hands out a handle even when opening fails, and it must still be
            // closed. If the file does not exist, the handle is still null here.
            look = SqliteConnection(handle);
        }
    }

    std::vector<PendingProbe> mine;
    for (const PendingProbe& q : queued)
        if (q.linkId == linkId)
            mine.push_back(q);

    try {
        // Starting one minute after the full day keeps the running minute within the count: at
        // minute 5000 the range is 3561 to 5000, which is 1440 minutes. The hours below work the
        // same way and give at most 720.
        h.last24hByMinute =
            summaries(db, linkId, false, nowMs - msPerDay + msPerMinute, nowMs + 1, mine);
        h.last30dByHour =
            summaries(db, linkId, true, nowMs - 30 * msPerDay + msPerHour, nowMs + 1, mine);

        // The last hour, and the last probe of all with its failure text (the newest block
        // that holds one: the last hour's, or an older one found by going back a block at a
        // time through the file).
        const FileLayout layout = db && db != m_db.get() ? layoutOf(db) : m_layout;
        const std::vector<QByteArray> open = openBlocksOf(linkId);
        // The end is open rather than nowMs, so probes stamped later than the present, as after
        // the clock was set back, are listed and can be the newest.
        RawProbeReader lastHour(db, layout, linkId, nowMs - msPerHour,
                                std::numeric_limits<qint64>::max(), open, mine);
        RawProbe raw;
        std::optional<RawProbe> newest;
        while (lastHour.next(raw)) {
            h.lastHour.push_back(historyProbe(raw, linkId));
            newest = raw;
        }
        if (!newest && db) {
            // Nothing in the last hour: the newest probe before it.
            qint64 before = nowMs - msPerHour;
            // The lowest value stands for "nothing older found". Block and old row can each raise
            // it, and if neither does, no second read takes place.
            qint64 from = std::numeric_limits<qint64>::min();
            // The link's newest block: nothing of the last hour was found, so it lies before.
            if (layout.blocks) {
                if (const std::optional<qint64> last = lastBlockOf(db, linkId);
                    last && *last < before)
                    from = *last;
            }
            if (layout.legacyProbes) {
                SqliteStatement newestRow =
                    prepared(db, "SELECT max(start_ms) FROM probe WHERE link_id=? AND start_ms<?");
                newestRow.bindInt64(1, linkId);
                newestRow.bindInt64(2, before);
                // max() without a match still returns one row, holding NULL, so a successful step
                // alone does not prove that a probe exists.
                if (stepRow(newestRow) && !newestRow.columnIsNull(0))
                    from = std::max(from, newestRow.columnInt64(0));
            }
            if (from != std::numeric_limits<qint64>::min()) {
                // Ends at before, where the last hour's reader began, so the two ranges meet
                // without overlapping. The last probe read is the one kept.
                RawProbeReader older(db, layout, linkId, from, before, open, mine);
                while (older.next(raw))
                    newest = raw;
            }
        }
        if (newest) {
            HistoryProbe p = historyProbe(*newest, linkId);
            // A probe still queued carries its own text. It is capped just as the stored text will
            // be, so the view shows the same words before and after the write.
            if (newest->pending && !newest->pending->ok)
                p.failureText = QString::fromUtf8(capFailureText(newest->pending->failureText));
            else if (db && newest->probe.textId > 0) {
                // A text row may be shared by failures that differ in their figures alone; the
                // probe's own figures turn the shared row back into its exact text. A textId of 0
                // means that there is no text.
                SqliteStatement byId = failureTextStatement(db);
                p.failureText = QString::fromUtf8(
                    readFailureText(byId, newest->probe.textId, newest->probe.figures));
            }
            h.lastProbe = std::move(p);
        }

        if (db) {
            SqliteStatement incidents =
                prepared(db, "SELECT start_ms, end_ms, first_text FROM incident "
                             "WHERE link_id=? ORDER BY start_ms DESC LIMIT ?");
            incidents.bindInt64(1, linkId);
            incidents.bindInt64(2, incidentsRead);
            while (stepRow(incidents)) {
                HistoryIncident i;
                i.startUtc = QDateTime::fromMSecsSinceEpoch(incidents.columnInt64(0), Qt::UTC);
                // A NULL end marks an incident still going on; endUtc is then left unset.
                if (!incidents.columnIsNull(1))
                    i.endUtc = QDateTime::fromMSecsSinceEpoch(incidents.columnInt64(1), Qt::UTC);
                i.firstFailureText = QString::fromUtf8(incidents.columnBytes(2));
                h.incidents.push_back(std::move(i));
            }
        }
    } catch (const Failure& f) {
        h.unavailableReason = reasonFor(
            f.code, f.detail.isEmpty() ? QString::fromUtf8(sqlite3_errstr(f.code)) : f.detail);
    }

    // Adds up probes instead of averaging the ratios, so a sparsely probed hour weighs less. Hours
    // with 60 probes and 6 failures and with 20 probes and none give 74 / 80 = 0.925, where the
    // mean of the ratios would be 0.95. Without probes there is no value, which differs from an
    // uptime of 0.
    const auto uptime = [](const std::vector<HistorySummary>& list,
                           qint64 fromMs) -> std::optional<double> {
        qint64 count = 0;
        qint64 failures = 0;
        for (const HistorySummary& s : list) {
            if (s.startUtc.toMSecsSinceEpoch() < fromMs)
                continue;
            count += s.count;
            failures += s.failures;
        }
        if (count == 0)
            return std::nullopt;
        return double(count - failures) / double(count);
    };
    h.uptime24h = uptime(h.last24hByMinute, std::numeric_limits<qint64>::min());
    // Counts the running hour as one of the 168: in hour 1000 the sum starts at hour 833.
    h.uptime7d = uptime(h.last30dByHour, (floorDiv(nowMs, msPerHour) - 7 * 24 + 1) * msPerHour);
    h.uptime30d = uptime(h.last30dByHour, std::numeric_limits<qint64>::min());
    return h;
}

// Collects the last day's minutes and the latest response time for the links not forgotten. Unlike
// read(), it does not open the file itself when the store is closed, but returns an empty hash.
QHash<qint64, GlanceSeed> HistoryStore::glanceSeeds(qint64 nowMs)
{
    QHash<qint64, GlanceSeed> seeds;
    if (!m_db)
        return seeds;
    try {
        const qint64 fromMs = nowMs - msPerDay + msPerMinute;
        const qint64 first = floorDiv(fromMs, msPerMinute);
        const qint64 last = floorDiv(nowMs, msPerMinute);
        // The seeds are created first and decide which links count: rows of a forgotten link can
        // stay in the file until pruning reaches them, and the lookups below skip them for want of
        // a seed. A link without probes keeps an empty seed.
        for (const qint64 link : m_links)
            if (!m_forgotten.contains(link))
                seeds.insert(link, GlanceSeed{});
        if (m_layout.summariesByMinute && !m_layout.oldMinutes) {
            // Every link's day in one pass over the day's minutes, in order.
            SqliteStatement day = prepared(m_db.get(), "SELECT link_id, minute, count, failures "
                                                       "FROM minute_summary WHERE minute>=? AND "
                                                       "minute<=?");
            day.bindInt64(1, first);
            day.bindInt64(2, last);
            while (stepRow(day)) {
                const auto seed = seeds.find(day.columnInt64(0));
                if (seed != seeds.end())
                    seed->minutes.push_back(
                        {day.columnInt64(1), int(day.columnInt64(2)), int(day.columnInt64(3))});
            }
            // Ends the query before the raw probes are read through the same connection.
            day = {};
            // The minutes not summed up yet, from the raw probes.
            for (const auto& [link, minute] : m_dirtyMinutes) {
                const auto seed = seeds.find(link);
                // Dirty minutes can lie outside the day shown, for instance when older probes were
                // written late.
                if (seed == seeds.end() || minute < first || minute > last)
                    continue;
                const Samples samples = samplesOf(m_db.get(), link, minute * msPerMinute,
                                                  (minute + 1) * msPerMinute, {});
                auto& minutes = seed->minutes;
                // The binary search relies on the seed's minutes being in ascending order, and
                // inserting at the position found keeps them so. With minutes 10, 11 and 13, a
                // fresh sum for 11 replaces that entry, one for 12 goes in before 13, and an empty
                // one for 13 removes it.
                const auto at = std::lower_bound(
                    minutes.begin(), minutes.end(), minute,
                    [](const GlanceSeed::Minute& m, qint64 value) { return m.minute < value; });
                if (at != minutes.end() && at->minute == minute) {
                    if (samples.count == 0)
                        minutes.erase(at);
                    else
                        *at = {minute, samples.count, samples.failures};
                } else if (samples.count > 0) {
                    minutes.insert(at, {minute, samples.count, samples.failures});
                }
            }
        } else {
            // Summaries still being moved: a link at a time, both tables merged.
            for (auto seed = seeds.begin(); seed != seeds.end(); ++seed)
                for (const HistorySummary& s :
                     summaries(m_db.get(), seed.key(), false, fromMs, nowMs + 1, {}))
                    seed->minutes.push_back({floorDiv(s.startUtc.toMSecsSinceEpoch(), msPerMinute),
                                             s.count, s.failures});
        }

        // The window noted in the link's own row leads straight to its newest block, so no search
        // through the blocks is needed.
        SqliteStatement lastBlock =
            prepared(m_db.get(), "SELECT data FROM probe_block WHERE link_id=?1 AND window_ms="
                                 "(SELECT last_block_ms FROM link WHERE link_id=?1)");
        // Stays empty once the old probe table is gone, since preparing a query on a dropped table
        // would fail. The loop tests for this before using it.
        SqliteStatement lastRow;
        if (m_layout.legacyProbes)
            lastRow = prepared(m_db.get(), "SELECT start_ms, total_us FROM probe WHERE link_id=? "
                                           "ORDER BY start_ms DESC LIMIT 1");
        for (auto seed = seeds.begin(); seed != seeds.end(); ++seed) {
            const qint64 link = seed.key();
            // The response time of the newest probe, of the newest block or old row.
            std::optional<std::pair<qint64, qint64>> newest; // start, total
            const auto newestOf = [&](const QByteArray& data) {
                // A block that cannot be decoded leaves newest as it was. Within a block, >= lets
                // the later of two probes with the same start win, as blocks keep such probes in
                // the order they came.
                if (const auto probes = decodeProbeBlock(data)) {
                    for (const BlockProbe& p : *probes)
                        if (!newest || p.startMs >= newest->first)
                            newest = std::pair(p.startMs, p.phases.totalUs);
                }
            };
            if (m_layout.oldBlocks) {
                // The newest block may not be moved yet.
                if (const std::optional<qint64> at = lastBlockOf(m_db.get(), link)) {
                    // One past the window's start selects that single block; at the largest qint64
                    // the + 1 would overflow and is left out.
                    LinkBlocks block(m_db.get(), m_layout, link, *at,
                                     *at == std::numeric_limits<qint64>::max() ? *at : *at + 1);
                    if (block.next())
                        newestOf(block.data());
                }
            } else {
                // SQLite refuses new bindings on a statement that has been stepped and not reset.
                // The second reset, after the data has been decoded, ends the read instead of
                // leaving it open until the next link.
                lastBlock.reset();
                lastBlock.bindInt64(1, link);
                if (stepRow(lastBlock))
                    newestOf(lastBlock.columnBytes(0));
                lastBlock.reset();
            }
            if (lastRow) {
                lastRow.reset();
                lastRow.bindInt64(1, link);
                if (stepRow(lastRow) && (!newest || lastRow.columnInt64(0) > newest->first))
                    newest = std::pair(lastRow.columnInt64(0), columnOptional(lastRow, 1));
                lastRow.reset();
            }
            // A negative total means that the newest probe has no response time. lastTotalUs then
            // stays unset; no earlier probe's time is put in its place.
            if (newest && newest->second >= 0)
                seed->lastTotalUs = newest->second;
        }
    } catch (const Failure&) {
        // The tooltips then start from this run's probes alone; the view says what is wrong.
        seeds.clear();
    }
    return seeds;
}

// Maps links to the start of their unfinished incident, the earliest if several are open.
// Forgotten links are left out, as their incidents may still be waiting to be pruned.
QHash<qint64, qint64> HistoryStore::openIncidents()
{
    QHash<qint64, qint64> open;
    if (!m_db)
        return open;
    try {
        SqliteStatement rows = prepared(m_db.get(), "SELECT link_id, min(start_ms) FROM incident "
                                                    "WHERE end_ms IS NULL GROUP BY link_id");
        while (stepRow(rows)) {
            if (!m_forgotten.contains(rows.columnInt64(0)))
                open.insert(rows.columnInt64(0), rows.columnInt64(1));
        }
    } catch (const Failure&) {
        // Then every link down is told as new once more; nothing else depends on it.
    }
    return open;
}

} // namespace tessarly::history
