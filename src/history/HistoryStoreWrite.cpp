// The history store's writes: probes into blocks, failure texts, incidents, forgetting a
// link, and the steps that move a first-schema file's rows into blocks.
#include "history/HistoryStore.h"

#include "history/HistorySql.h"
#include "history/HistoryStoreStatements.h"
#include "history/RawProbes.h"
#include "history/TextFigures.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace tessarly::history {

namespace {

constexpr qint64 checkpointIntervalMs = 10'000;
constexpr int largeLogPages = 16'384; // 64 MiB of 4 KiB pages
// The last whole text of a link is held in memory up to this size for the comparison of
// figures; a longer one is read back from the file when a new text comes.
constexpr qsizetype heldTextBytes = 4096;

// A 128-bit fingerprint of a failure text: the last text of every link is compared by it, so
// no link holds 64 KiB of text in memory for the comparison.
QByteArray fingerprint(const QByteArray& text)
{
    const size_t a = qHash(text, size_t(0x9e3779b97f4a7c15ull));
    const size_t b = qHash(text, size_t(0xc2b2ae3d27d4eb4full));
    QByteArray print;
    print.reserve(qsizetype(2 * sizeof(size_t) + sizeof(qsizetype)));
    print.append(reinterpret_cast<const char*>(&a), sizeof a);
    print.append(reinterpret_cast<const char*>(&b), sizeof b);
    const qsizetype size = text.size();
    print.append(reinterpret_cast<const char*>(&size), sizeof size);
    return print;
}

} // namespace

QByteArray capFailureText(const QString& text)
{
    // A QChar is at least one byte of UTF-8: nothing past the first 64 Ki of them can stay.
    QByteArray utf8 = text.left(failureTextCapBytes).toUtf8();
    if (utf8.size() <= failureTextCapBytes)
        return utf8;
    // Step back to the start of the character that the cut would split.
    qsizetype end = failureTextCapBytes;
    while (end > 0 && (uchar(utf8.at(end)) & 0xC0) == 0x80)
        --end;
    utf8.truncate(end);
    return utf8;
}

QString HistoryStore::write(const WriteBatch& batch, qint64 nowMs, bool everything)
{
    if (!m_db)
        return u"The history file is not open."_s;
    m_staged.clear();
    m_sealed.clear();
    m_flushedMinutes.clear();
    m_flushedHours.clear();
    try {
        execSql(m_db.get(), "BEGIN IMMEDIATE");
        for (const qint64 link : batch.forget)
            forgetLink(link);
        for (const PendingProbe& probe : batch.probes)
            insertProbe(probe);
        // By link (each link's in the order they came): the reads below find a link's at once.
        std::stable_sort(m_staged.begin(), m_staged.end(), [](const auto& a, const auto& b) {
            return a.first.first < b.first.first;
        });
        for (const IncidentEvent& event : batch.incidents)
            applyIncident(event);
        sealBlocks(nowMs, everything);
        if (m_layout.moving())
            moveStep();
        flushSummaries(nowMs, everything);
        // Pruning always outpaces what comes in, so the file stays at its size.
        const int budget = std::max<int>(pruneRowsPerTransaction, int(2 * batch.probes.size()));
        pruneStep(nowMs, budget);
        budgetStep(budget);
        execSql(m_db.get(), "COMMIT");
        ++m_commits;
    } catch (const Failure& f) {
        const QString detail =
            f.detail.isEmpty() ? QString::fromUtf8(sqlite3_errstr(f.code)) : f.detail;
        sqlite3_exec(m_db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        for (const auto& m : m_flushedMinutes)
            m_dirtyMinutes.insert(m);
        for (const auto& h : m_flushedHours)
            m_dirtyHours.insert(h);
        m_staged.clear();
        m_sealed.clear();
        m_st.reset();
        m_db = {};
        dropCaches();
        return reasonFor(f.code, detail);
    }
    // Committed: the blocks written leave memory, the batch's probes join their blocks.
    for (const BlockKey& key : m_sealed)
        m_open.erase(key);
    for (const auto& [key, probe] : m_staged)
        if (!m_sealed.contains(key))
            m_open[key].append(probe);
    m_staged.clear();
    m_sealed.clear();
    // A log grown large (a burst of writes) is folded in sooner, yet never more than every
    // two seconds: a checkpoint syncs twice.
    const qint64 sinceCheckpoint = steadyMs() - m_lastCheckpointSteadyMs;
    if (sinceCheckpoint >= checkpointIntervalMs ||
        (m_walPages >= largeLogPages && sinceCheckpoint >= 2'000))
        checkpoint();
    return {};
}

void HistoryStore::insertProbe(const PendingProbe& p)
{
    if (p.linkId <= 0 || m_forgotten.contains(p.linkId))
        return;
    if (!m_cache.contains(p.linkId)) {
        m_st->insertLink.reset();
        m_st->insertLink.bindInt64(1, p.linkId);
        runOnce(m_st->insertLink);
        if (std::find(m_links.begin(), m_links.end(), p.linkId) == m_links.end())
            m_links.push_back(p.linkId);
        m_cache.insert(p.linkId, LinkCache{});
    }
    BlockProbe b = blockProbeOf(p);
    if (!p.ok)
        textFor(b, p.linkId, p.startMs, p.failureText);
    // Two probes of a link in the same millisecond (the wall clock was set back) are both
    // kept, as they came: a block holds any start.
    m_staged.push_back({{p.linkId, windowOf(p.startMs)}, b});
    m_dirtyMinutes.insert({p.linkId, floorDiv(p.startMs, msPerMinute)});
    m_dirtyHours.insert({p.linkId, floorDiv(p.startMs, msPerHour)});
}

void HistoryStore::textFor(BlockProbe& probe, qint64 linkId, qint64 startMs, const QString& text)
{
    const QByteArray capped = capFailureText(text);
    const QByteArray print = fingerprint(capped);
    LinkCache& cache = m_cache[linkId];
    if (!cache.lastTextLoaded) {
        // After a restart the link's newest text row is what its texts are compared with.
        cache.lastTextLoaded = true;
        SqliteStatement& last = m_st->lastText;
        last.reset();
        last.bindInt64(1, linkId);
        if (stepRow(last)) {
            cache.lastTextId = last.columnInt64(0);
            last.reset();
            const QByteArray whole = readFailureText(m_st->textById, cache.lastTextId);
            cache.lastText = fingerprint(whole);
            cache.lastWhole = whole.size() <= heldTextBytes ? whole : QByteArray();
        }
        last.reset();
        cache.lastWholeId = cache.lastTextId;
    }
    if (cache.lastTextId > 0 && cache.lastText == print) {
        probe.textId = cache.lastTextId;
        probe.figures = cache.lastFigures;
        return;
    }

    // A text that repeats the link's last one but for its figures is that text's row and the
    // figures, in the probe's block: no row of its own.
    if (cache.lastWholeId > 0) {
        QByteArray whole = cache.lastWhole;
        if (whole.isEmpty())
            whole = readFailureText(m_st->textById, cache.lastWholeId);
        if (const auto figures = figuresAgainst(whole, capped);
            figures && figures->size() < capped.size() / 2) {
            probe.textId = cache.lastTextId = cache.lastWholeId;
            probe.figures = cache.lastFigures = *figures;
            cache.lastText = print;
            return;
        }
    }
    QByteArray stored = deflateText(capped);
    const TextForm form = stored.isEmpty() ? TextForm::Plain : TextForm::Deflated;
    SqliteStatement& insert = m_st->insertText;
    insert.reset();
    insert.bindInt64(1, linkId);
    insert.bindInt64(2, startMs);
    if (form == TextForm::Plain)
        insert.bindText(3, capped);
    else
        insert.bindBlob(3, stored);
    insert.bindInt64(4, int(form));
    runOnce(insert);
    probe.textId = cache.lastTextId = cache.lastWholeId = sqlite3_last_insert_rowid(m_db.get());
    probe.figures = cache.lastFigures = {};
    cache.lastText = print;
    cache.lastWhole = capped.size() <= heldTextBytes ? capped : QByteArray();
}

void HistoryStore::applyIncident(const IncidentEvent& e)
{
    if (e.linkId <= 0 || m_forgotten.contains(e.linkId))
        return;
    switch (e.kind) {
    case IncidentEvent::Kind::WentDown: {
        // A link still down from before (the program restarted meanwhile) keeps its incident.
        SqliteStatement& open = m_st->openIncident;
        open.reset();
        open.bindInt64(1, e.linkId);
        const bool ongoing = stepRow(open);
        open.reset();
        if (!ongoing) {
            SqliteStatement& insert = m_st->insertIncident;
            insert.reset();
            insert.bindInt64(1, e.linkId);
            insert.bindInt64(2, e.atMs);
            insert.bindText(3, capFailureText(e.firstFailureText));
            runOnce(insert);
        }
        break;
    }
    case IncidentEvent::Kind::CameUp:
        m_st->closeIncident.reset();
        m_st->closeIncident.bindInt64(1, e.linkId);
        m_st->closeIncident.bindInt64(2, e.atMs);
        runOnce(m_st->closeIncident);
        break;
    case IncidentEvent::Kind::Retracted:
        m_st->retractIncident.reset();
        m_st->retractIncident.bindInt64(1, e.linkId);
        runOnce(m_st->retractIncident);
        break;
    }
}

void HistoryStore::forgetLink(qint64 linkId)
{
    if (linkId <= 0)
        return;
    m_st->forgetLink.reset();
    m_st->forgetLink.bindInt64(1, linkId);
    runOnce(m_st->forgetLink);
    if (std::find(m_links.begin(), m_links.end(), linkId) == m_links.end())
        m_links.push_back(linkId);
    m_forgotten.insert(linkId);
    m_cache.remove(linkId);
    const auto first = [linkId](auto& set) {
        return set.lower_bound({linkId, std::numeric_limits<qint64>::min()});
    };
    const auto last = [linkId](auto& set) {
        return set.lower_bound({linkId + 1, std::numeric_limits<qint64>::min()});
    };
    m_dirtyMinutes.erase(first(m_dirtyMinutes), last(m_dirtyMinutes));
    m_dirtyHours.erase(first(m_dirtyHours), last(m_dirtyHours));
    // Its blocks in memory go with it (a rolled-back forget is queued again by the recorder).
    m_open.erase(first(m_open), last(m_open));
    std::erase_if(m_staged, [linkId](const auto& s) { return s.first.first == linkId; });
}

void HistoryStore::sealBlocks(qint64 nowMs, bool everything)
{
    // A minute's block is written once the minute and its grace are over; probes that come
    // later still (a clock set back, a probe longer than the grace) are merged into it.
    const auto due = [&](const BlockKey& key) {
        return everything || key.second + blockSpanMs + blockGraceMs <= nowMs;
    };
    std::map<BlockKey, std::vector<BlockProbe>> toWrite;
    for (const auto& [key, writer] : m_open) {
        if (!due(key) || m_forgotten.contains(key.first))
            continue;
        toWrite[key] = writer.probes();
    }
    for (const auto& [key, probe] : m_staged)
        if (due(key))
            toWrite[key].push_back(probe);
    for (auto& [key, probes] : toWrite) {
        storeBlock(key.first, key.second, std::move(probes));
        m_sealed.insert(key);
    }
}

void HistoryStore::storeBlock(qint64 linkId, qint64 windowMs, std::vector<BlockProbe> probes)
{
    SqliteStatement& at = m_st->blockAt;
    at.reset();
    at.bindInt64(1, linkId);
    at.bindInt64(2, windowMs);
    if (stepRow(at)) {
        std::optional<std::vector<BlockProbe>> kept = decodeProbeBlock(at.columnBytes(0));
        if (!kept) {
            at.reset();
            throw Failure{SQLITE_CORRUPT};
        }
        probes.insert(probes.begin(), kept->begin(), kept->end());
    }
    at.reset();
    if (m_layout.oldBlocks) {
        // The minute's block of the second schema, not moved yet, joins it and leaves its
        // table: a key is in one of the two tables, never both.
        SqliteStatement old = prepared(m_db.get(), "SELECT id, data FROM probe_block_old WHERE "
                                                   "link_id=? AND window_ms=?");
        old.bindInt64(1, linkId);
        old.bindInt64(2, windowMs);
        if (stepRow(old)) {
            std::optional<std::vector<BlockProbe>> kept = decodeProbeBlock(old.columnBytes(1));
            if (!kept)
                throw Failure{SQLITE_CORRUPT};
            probes.insert(probes.begin(), kept->begin(), kept->end());
            SqliteStatement drop = prepared(m_db.get(), "DELETE FROM probe_block_old WHERE id=?");
            drop.bindInt64(1, old.columnInt64(0));
            old = {};
            runOnce(drop);
        }
    }
    std::stable_sort(probes.begin(), probes.end(), [](const BlockProbe& a, const BlockProbe& b) {
        return a.startMs < b.startMs;
    });
    int failures = 0;
    for (const BlockProbe& p : probes)
        failures += p.ok ? 0 : 1;
    SqliteStatement& upsert = m_st->upsertBlock;
    upsert.reset();
    upsert.bindInt64(1, linkId);
    upsert.bindInt64(2, windowMs);
    upsert.bindInt64(3, qint64(probes.size()));
    upsert.bindInt64(4, failures);
    upsert.bindBlob(5, encodeProbeBlock(probes));
    runOnce(upsert);
    SqliteStatement& touch = m_st->touchLink;
    touch.reset();
    touch.bindInt64(1, linkId);
    touch.bindInt64(2, windowMs);
    runOnce(touch);
}

void HistoryStore::moveStep()
{
    // The raw probes first (what the reads merge from most places), then the summaries.
    if (m_layout.legacyProbes) {
        moveProbeRows();
        return;
    }
    if (m_layout.oldBlocks) {
        // A block is a minute of a link's probes, a few hundred bytes: fewer of them a step.
        m_layout.oldBlocks = moveRows("probe_block_old", "probe_block", "window_ms",
                                      "link_id, window_ms, count, failures, data",
                                      std::max(1, m_migrationStep / 16));
        return;
    }
    constexpr const char* summaryColumns =
        "link_id, %1, count, failures, timed, min_us, mean_us, max_us, p95_us";
    if (m_layout.oldMinutes) {
        m_layout.oldMinutes = moveRows(
            "minute_summary_old", "minute_summary", "minute",
            QByteArray(summaryColumns).replace("%1", "minute").constData(), m_migrationStep);
        return;
    }
    if (m_layout.oldHours)
        m_layout.oldHours =
            moveRows("hour_summary_old", "hour_summary", "hour",
                     QByteArray(summaryColumns).replace("%1", "hour").constData(), m_migrationStep);
}

bool HistoryStore::moveRows(const char* oldTable, const char* newTable, const char* time,
                            const char* columns, int rows)
{
    // The first rows of the old table in the order of its key (link, time); the last one's
    // key bounds exactly the rows moved. A summary the store wrote since (in the new table) is
    // newer than the old one of the same key, which is dropped; a block of the old table
    // leaves it whenever the store writes its minute (storeBlock), so blocks never clash.
    const QByteArray from(oldTable);
    const QByteArray t(time);
    SqliteStatement last =
        prepared(m_db.get(), QByteArray("SELECT link_id, " + t +
                                        " FROM (SELECT "
                                        "link_id, " +
                                        t + " FROM " + from + " ORDER BY link_id, " + t +
                                        " LIMIT ?) ORDER BY link_id DESC, " + t + " DESC LIMIT 1")
                                 .constData());
    last.bindInt64(1, rows);
    if (!stepRow(last)) {
        last = {};
        execSql(m_db.get(), QByteArray("DROP TABLE " + from).constData());
        return false;
    }
    const qint64 link = last.columnInt64(0);
    const qint64 at = last.columnInt64(1);
    last = {};
    const QByteArray upTo = " WHERE link_id<?1 OR (link_id=?1 AND " + t + "<=?2)";
    const bool blocks = t == "window_ms";
    SqliteStatement copy = prepared(
        m_db.get(), QByteArray(QByteArray(blocks ? "INSERT" : "INSERT OR IGNORE") + " INTO " +
                               newTable + "(" + columns + ") SELECT " + columns + " FROM " + from +
                               upTo + " ORDER BY link_id, " + t)
                        .constData());
    copy.bindInt64(1, link);
    copy.bindInt64(2, at);
    runOnce(copy);
    SqliteStatement remove =
        prepared(m_db.get(), QByteArray("DELETE FROM " + from + upTo).constData());
    remove.bindInt64(1, link);
    remove.bindInt64(2, at);
    runOnce(remove);
    return true;
}

void HistoryStore::moveProbeRows()
{
    // The oldest rows of the first schema (in the order of its key: link, start) go into the
    // blocks of their minutes, then leave the old table; once it is empty, it goes. Each step
    // is part of a write's transaction: a step that fails leaves every row where it was.
    SqliteStatement rows = prepared(m_db.get(), "SELECT link_id, start_ms, outcome, lookup_us, "
                                                "connect_us, tls_us, first_byte_us, total_us, "
                                                "body_bytes, text_id FROM probe "
                                                "ORDER BY link_id, start_ms LIMIT ?");
    rows.bindInt64(1, m_migrationStep);
    std::map<BlockKey, std::vector<BlockProbe>> blocks;
    int moved = 0;
    qint64 lastLink = 0;
    qint64 lastStart = 0;
    while (stepRow(rows)) {
        BlockProbe p;
        const qint64 link = rows.columnInt64(0);
        p.startMs = rows.columnInt64(1);
        const qint64 outcome = rows.columnInt64(2);
        p.ok = (outcome & 1) != 0;
        p.httpStatus = int(outcome >> 1);
        p.phases =
            PhaseTimes{columnOptional(rows, 3), columnOptional(rows, 4), columnOptional(rows, 5),
                       columnOptional(rows, 6), columnOptional(rows, 7)};
        p.bodyBytes = columnOptional(rows, 8);
        p.textId = std::max<qint64>(0, columnOptional(rows, 9));
        blocks[{link, windowOf(p.startMs)}].push_back(p);
        lastLink = link;
        lastStart = p.startMs;
        ++moved;
    }
    rows = {};
    if (moved == 0) {
        execSql(m_db.get(), "DROP TABLE probe");
        m_layout.legacyProbes = false;
        return;
    }
    for (auto& [key, probes] : blocks)
        storeBlock(key.first, key.second, std::move(probes));
    // Exactly the rows read: every link before the last one whole, the last up to its last.
    SqliteStatement remove = prepared(m_db.get(), "DELETE FROM probe WHERE link_id<?1 OR "
                                                  "(link_id=?1 AND start_ms<=?2)");
    remove.bindInt64(1, lastLink);
    remove.bindInt64(2, lastStart);
    runOnce(remove);
}

std::vector<QByteArray> HistoryStore::openBlocksOf(qint64 linkId) const
{
    std::vector<QByteArray> blocks;
    for (auto it = m_open.lower_bound({linkId, std::numeric_limits<qint64>::min()});
         it != m_open.end() && it->first.first == linkId; ++it)
        if (!m_sealed.contains(it->first))
            blocks.push_back(it->second.encode());
    std::vector<BlockProbe> staged;
    auto it = std::lower_bound(m_staged.begin(), m_staged.end(), linkId,
                               [](const auto& s, qint64 link) { return s.first.first < link; });
    for (; it != m_staged.end() && it->first.first == linkId; ++it)
        if (!m_sealed.contains(it->first))
            staged.push_back(it->second);
    if (!staged.empty())
        blocks.push_back(encodeProbeBlock(staged));
    return blocks;
}

} // namespace tessarly::history
