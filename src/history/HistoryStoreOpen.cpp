// The history store: the file's schema, opening it, and the moves between schemas.
#include "history/HistoryStore.h"

#include "history/HistorySql.h"
#include "history/HistoryStoreStatements.h"

#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

#include <limits>

using namespace Qt::StringLiterals;

namespace tessarly::history {

namespace {

// The raw probes of one link's minute (window_ms: its first instant), as a compact block
// (ProbeBlock): every probe of the minute, kept 7 days. The rows come in the order they are
// written (a minute of every link after the other), so their pages fill up whole. The index
// is by minute, then link: a minute's new blocks go side by side at its end and the pruning
// takes the oldest minute from its start, a few pages each, where an index by link would
// change a page of every link twice a minute. Part of the current schema, and what schema 1
// gains.
constexpr const char* probeBlockSql = R"(
CREATE TABLE probe_block(
  id INTEGER PRIMARY KEY,
  link_id INTEGER NOT NULL,
  window_ms INTEGER NOT NULL,
  count INTEGER NOT NULL,
  failures INTEGER NOT NULL,
  data BLOB NOT NULL
);
CREATE UNIQUE INDEX probe_block_by_minute ON probe_block(window_ms, link_id);
)";

// The summaries, by minute and by hour, keyed by their time then link: a minute's summaries of
// every link are written side by side at the end, and the oldest minute is pruned from the
// start, a few pages each, where a key by link would change a page of every link. A link's are
// read by a lookup a minute (LinkRows). Part of the current schema, and what an older one gains.
constexpr const char* summariesSql = R"(
CREATE TABLE minute_summary(
  link_id INTEGER NOT NULL,
  minute INTEGER NOT NULL,
  count INTEGER NOT NULL,
  failures INTEGER NOT NULL,
  timed INTEGER NOT NULL,
  min_us INTEGER, mean_us INTEGER, max_us INTEGER, p95_us INTEGER,
  PRIMARY KEY(minute, link_id)
) WITHOUT ROWID;
CREATE TABLE hour_summary(
  link_id INTEGER NOT NULL,
  hour INTEGER NOT NULL,
  count INTEGER NOT NULL,
  failures INTEGER NOT NULL,
  timed INTEGER NOT NULL,
  min_us INTEGER, mean_us INTEGER, max_us INTEGER, p95_us INTEGER,
  PRIMARY KEY(hour, link_id)
) WITHOUT ROWID;
)";

// The other tables of the current schema. A new table or column goes here and, for files of an
// older version, into HistoryStore::upgradeFrom() with schemaVersion raised by one.
constexpr const char* tablesSql = R"(
-- last_block_ms: the minute of the link's newest block written (it may be pruned since).
CREATE TABLE link(
  link_id INTEGER PRIMARY KEY,
  forgotten INTEGER NOT NULL DEFAULT 0,
  last_block_ms INTEGER
);
-- Failure texts (first 64 KiB), one row per change of a link's failure text other than in
-- its figures (those are kept in the probe's block). form: 0 the UTF-8, 1 deflated.
CREATE TABLE failure_text(
  id INTEGER PRIMARY KEY,
  link_id INTEGER NOT NULL,
  first_ms INTEGER NOT NULL,
  text BLOB NOT NULL,
  form INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX failure_text_by_link ON failure_text(link_id, first_ms);
CREATE TABLE incident(
  id INTEGER PRIMARY KEY,
  link_id INTEGER NOT NULL,
  start_ms INTEGER NOT NULL,
  end_ms INTEGER,
  first_text TEXT NOT NULL
);
CREATE INDEX incident_by_link ON incident(link_id, start_ms);
)";

// The first step of every upgrade, one short transaction on opening (it writes the schema and
// a row per link, never rows of probes or summaries): the tables of the newest layout beside
// the old rows, which wait in tables of their own (`*_old`, or the first schema's `probe`) and
// move in bounded steps, a step with each write (HistoryStore::moveStep), each table dropped
// once empty. Reads see both meanwhile; a step that fails leaves every row where it was.
//
// From schema 1 (a row per probe, no blocks): the blocks' table; texts gain their form, links
// their newest block.
constexpr const char* upgradeFrom1Sql = R"(
ALTER TABLE failure_text ADD COLUMN form INTEGER NOT NULL DEFAULT 0;
ALTER TABLE link ADD COLUMN last_block_ms INTEGER;
)";
// From schema 2 (blocks found by link): its blocks wait in probe_block_old (their index by link
// goes with them); each link's newest block is noted, read on that index.
constexpr const char* upgradeFrom2Sql = R"(
ALTER TABLE probe_block RENAME TO probe_block_old;
ALTER TABLE link ADD COLUMN last_block_ms INTEGER;
UPDATE link SET last_block_ms=(SELECT max(window_ms) FROM probe_block_old
                               WHERE probe_block_old.link_id=link.link_id);
)";
// From schemas 1 to 3: the summaries keyed by link wait in tables of their own.
constexpr const char* upgradeSummariesSql = R"(
ALTER TABLE minute_summary RENAME TO minute_summary_old;
ALTER TABLE hour_summary RENAME TO hour_summary_old;
)";

} // namespace

HistoryStore::HistoryStore(QString path) : m_path(std::move(path)) {}

HistoryStore::~HistoryStore() = default;

QString HistoryStore::reasonFor(int code, const QString& detail) const
{
    const QString file = QDir::toNativeSeparators(m_path);
    switch (code & 0xff) {
    case SQLITE_NOTADB:
        return u"The history file is not a database: %1. Tessarly leaves it as it is and "
               u"records no history until it is moved away."_s.arg(file);
    case SQLITE_CORRUPT:
        return u"The history file is damaged: %1. Tessarly leaves it as it is and records no "
               u"history until it is moved away."_s.arg(file);
    case SQLITE_READONLY:
    case SQLITE_PERM:
        return u"The history file is read-only: %1. Recording resumes once it can be written."_s
            .arg(file);
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return u"The history file is in use by another program: %1. Recording resumes once it "
               u"is free."_s.arg(file);
    case SQLITE_FULL:
        return u"The disk holding the history file is full: %1. Recording resumes once there is "
               u"room."_s.arg(file);
    case SQLITE_CANTOPEN:
        return u"The history file cannot be opened: %1 (%2). Recording resumes once it can be."_s
            .arg(file, detail);
    default:
        return u"The history file cannot be written: %1 (%2). Recording resumes once it can be."_s
            .arg(file, detail);
    }
}

QString HistoryStore::open()
{
    if (m_db)
        return {};
    const QFileInfo info(m_path);
    if (!QDir().mkpath(info.absolutePath()))
        return u"The folder of the history file cannot be made: %1. Recording resumes once it "
               u"can be."_s.arg(QDir::toNativeSeparators(info.absolutePath()));

    sqlite3* handle = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(m_path).constData(), &handle,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    m_db = SqliteConnection(handle);
    if (rc != SQLITE_OK) {
        const QString detail =
            QString::fromUtf8(handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc));
        m_db = {};
        return reasonFor(rc, detail);
    }
    sqlite3_extended_result_codes(m_db.get(), 1);
    sqlite3_busy_timeout(m_db.get(), busyTimeoutMs);
    try {
        // SQLite opens a file it may not write read-only, silently.
        if (sqlite3_db_readonly(m_db.get(), "main") == 1)
            throw Failure{SQLITE_READONLY};
        // Before anything is written, the schema's upgrade included.
        if (m_maxPageCount > 0)
            execSql(m_db.get(),
                    QByteArray("PRAGMA max_page_count=" + QByteArray::number(m_maxPageCount))
                        .constData());
        SqliteStatement header =
            prepared(m_db.get(), "SELECT (SELECT application_id FROM "
                                 "pragma_application_id), (SELECT user_version FROM "
                                 "pragma_user_version), (SELECT count(*) FROM "
                                 "sqlite_master)");
        stepRow(header);
        const qint64 appId = header.columnInt64(0);
        const qint64 version = header.columnInt64(1);
        const qint64 objects = header.columnInt64(2);
        header = {};
        if (objects == 0 && appId == 0) {
            createSchema();
        } else if (appId != applicationId) {
            m_db = {};
            return u"The history file belongs to another program: %1. Tessarly leaves it as it "
                   u"is and records no history until it is moved away."_s.arg(
                       QDir::toNativeSeparators(m_path));
        } else if (version >= 1 && version < schemaVersion) {
            upgradeFrom(int(version));
        } else if (version != schemaVersion) {
            m_db = {};
            return u"The history file was written by another version of Tessarly: %1. Tessarly "
                   u"leaves it as it is and records no history until it is moved away."_s.arg(
                       QDir::toNativeSeparators(m_path));
        }
        // Commits write the log without waiting for the disk; the log reaches the file at the
        // checkpoints this store runs itself, at most every ten seconds (the only syncs). A
        // crash loses at most the last seconds, never the file.
        execSql(m_db.get(), "PRAGMA journal_mode=WAL");
        execSql(m_db.get(), "PRAGMA synchronous=NORMAL");
        execSql(m_db.get(), "PRAGMA wal_autocheckpoint=0");
        sqlite3_wal_hook(
            m_db.get(),
            [](void* store, sqlite3*, const char*, int pages) {
                static_cast<HistoryStore*>(store)->m_walPages = pages;
                return SQLITE_OK;
            },
            this);
        execSql(m_db.get(), "PRAGMA journal_size_limit=16777216");
        prepareStatements();

        m_links.clear();
        m_forgotten.clear();
        SqliteStatement links =
            prepared(m_db.get(), "SELECT link_id, forgotten FROM link ORDER BY link_id");
        while (stepRow(links)) {
            m_links.push_back(links.columnInt64(0));
            if (links.columnInt64(1) != 0)
                m_forgotten.insert(links.columnInt64(0));
        }
        m_layout = layoutOf(m_db.get());
        findUnsummedMinutes();
        m_lastCheckpointSteadyMs = steadyMs();
    } catch (const Failure& f) {
        const QString detail =
            f.detail.isEmpty() ? QString::fromUtf8(sqlite3_errstr(f.code)) : f.detail;
        m_st.reset();
        m_db = {};
        dropCaches();
        return reasonFor(f.code, detail);
    }
    return {};
}

void HistoryStore::findUnsummedMinutes()
{
    // Probes written whose summaries were not (the program ended without writing them): their
    // minutes and hours are summed up again. Every link's minute (and hour) is written at once,
    // so past the newest minute of the file no minute is summed up and past its newest hour no
    // hour; a link's minutes just before the newest (a minute's summaries may take more than
    // one transaction) are looked up one by one. A few lookups a link.
    constexpr qint64 least = std::numeric_limits<qint64>::min();
    constexpr qint64 lookBackMinutes = 15;
    struct Newest
    {
        std::optional<qint64> inFile; // of every link, in the table keyed by time
        SqliteStatement old;          // of a link, in the table still being moved
        std::optional<qint64> of(qint64 link)
        {
            std::optional<qint64> newest = inFile;
            if (old) {
                old.reset();
                old.bindInt64(1, link);
                if (stepRow(old) && !old.columnIsNull(0))
                    newest = std::max(newest.value_or(std::numeric_limits<qint64>::min()),
                                      old.columnInt64(0));
                old.reset();
            }
            return newest;
        }
    };
    const auto newestOf = [&](const char* table, const char* time, bool moving) {
        Newest n;
        SqliteStatement max =
            prepared(m_db.get(),
                     QByteArray(QByteArray("SELECT max(") + time + ") FROM " + table).constData());
        stepRow(max);
        if (!max.columnIsNull(0))
            n.inFile = max.columnInt64(0);
        if (moving)
            n.old = prepared(m_db.get(), QByteArray(QByteArray("SELECT max(") + time + ") FROM " +
                                                    table + "_old WHERE link_id=?")
                                             .constData());
        return n;
    };
    Newest minutes = newestOf("minute_summary", "minute", m_layout.oldMinutes);
    Newest hours = newestOf("hour_summary", "hour", m_layout.oldHours);
    SqliteStatement has = prepared(m_db.get(), "SELECT 1 FROM minute_summary WHERE minute=? AND "
                                               "link_id=?");
    SqliteStatement hasOld;
    if (m_layout.oldMinutes)
        hasOld = prepared(m_db.get(), "SELECT 1 FROM minute_summary_old WHERE link_id=? AND "
                                      "minute=?");
    SqliteStatement newerRows;
    if (m_layout.legacyProbes)
        newerRows = prepared(m_db.get(), "SELECT start_ms FROM probe WHERE link_id=? AND "
                                         "start_ms>=?");
    const auto summed = [&](qint64 link, qint64 minute) {
        has.reset();
        has.bindInt64(1, minute);
        has.bindInt64(2, link);
        bool found = stepRow(has);
        has.reset();
        if (!found && hasOld) {
            hasOld.reset();
            hasOld.bindInt64(1, link);
            hasOld.bindInt64(2, minute);
            found = stepRow(hasOld);
            hasOld.reset();
        }
        return found;
    };
    // The first instant of a minute or hour, clamped to what a qint64 holds.
    const auto startOf = [](qint64 index, qint64 length) {
        if (index <= least / length)
            return least;
        if (index >= std::numeric_limits<qint64>::max() / length)
            return std::numeric_limits<qint64>::max() / length * length;
        return index * length;
    };
    for (const qint64 link : m_links) {
        const std::optional<qint64> lastMinute = minutes.of(link);
        const std::optional<qint64> lastHour = hours.of(link);
        // The link's blocks from a few minutes before the newest minute summed up, or from the
        // hour after the newest hour summed up where that is earlier, to its newest block.
        qint64 from = least;
        if (lastMinute && lastHour)
            from = std::min(startOf(*lastMinute - lookBackMinutes, msPerMinute),
                            startOf(*lastHour + 1, msPerHour));
        if (const std::optional<qint64> lastBlock = lastBlockOf(m_db.get(), link);
            lastBlock && *lastBlock >= windowOf(from)) {
            LinkBlocks newer(m_db.get(), m_layout, link, windowOf(from), *lastBlock + 1);
            while (newer.next()) {
                const qint64 minute = floorDiv(newer.windowMs(), msPerMinute);
                const qint64 hour = floorDiv(newer.windowMs(), msPerHour);
                // The newest minute and hour may have been written while they still ran (the
                // store closed then) and have had probes since.
                if (!lastMinute || minute >= *lastMinute || !summed(link, minute)) {
                    m_dirtyMinutes.insert({link, minute});
                    m_dirtyHours.insert({link, hour});
                } else if (!lastHour || hour >= *lastHour) {
                    m_dirtyHours.insert({link, hour});
                }
            }
        }
        if (newerRows) {
            newerRows.reset();
            newerRows.bindInt64(1, link);
            newerRows.bindInt64(2, lastMinute ? startOf(*lastMinute + 1, msPerMinute) : least);
            while (stepRow(newerRows)) {
                m_dirtyMinutes.insert({link, floorDiv(newerRows.columnInt64(0), msPerMinute)});
                m_dirtyHours.insert({link, floorDiv(newerRows.columnInt64(0), msPerHour)});
            }
        }
    }
}

void HistoryStore::createSchema()
{
    execSql(m_db.get(), "PRAGMA journal_mode=WAL");
    execSql(m_db.get(), "BEGIN IMMEDIATE");
    try {
        execSql(m_db.get(), tablesSql);
        execSql(m_db.get(), summariesSql);
        execSql(m_db.get(), probeBlockSql);
        execSql(
            m_db.get(),
            QByteArray("PRAGMA application_id=" + QByteArray::number(applicationId)).constData());
        execSql(m_db.get(),
                QByteArray("PRAGMA user_version=" + QByteArray::number(schemaVersion)).constData());
        execSql(m_db.get(), "COMMIT");
    } catch (const Failure&) {
        sqlite3_exec(m_db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void HistoryStore::upgradeFrom(int version)
{
    // One transaction: a file that cannot take the new schema stays as it was, readable.
    execSql(m_db.get(), "BEGIN IMMEDIATE");
    try {
        if (version == 1)
            execSql(m_db.get(), upgradeFrom1Sql);
        if (version == 2)
            execSql(m_db.get(), upgradeFrom2Sql);
        if (version <= 2)
            execSql(m_db.get(), probeBlockSql);
        if (version <= 3) {
            execSql(m_db.get(), upgradeSummariesSql);
            execSql(m_db.get(), summariesSql);
        }
        execSql(m_db.get(),
                QByteArray("PRAGMA user_version=" + QByteArray::number(schemaVersion)).constData());
        execSql(m_db.get(), "COMMIT");
    } catch (const Failure&) {
        sqlite3_exec(m_db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void HistoryStore::prepareStatements()
{
    auto st = std::make_unique<Statements>();
    sqlite3* db = m_db.get();
    st->insertLink = prepared(db, "INSERT OR IGNORE INTO link(link_id) VALUES(?)");
    st->lastText = prepared(db, "SELECT id FROM failure_text WHERE link_id=? "
                                "ORDER BY first_ms DESC, id DESC LIMIT 1");
    st->insertText = prepared(db, "INSERT INTO failure_text(link_id, first_ms, text, form) "
                                  "VALUES(?,?,?,?)");
    st->textById = failureTextStatement(db);
    st->blockAt = prepared(db, "SELECT data FROM probe_block WHERE link_id=? AND window_ms=?");
    st->upsertBlock = prepared(db, "INSERT OR REPLACE INTO probe_block(link_id, window_ms, count, "
                                   "failures, data) VALUES(?,?,?,?,?)");
    st->upsertMinute =
        prepared(db, "INSERT OR REPLACE INTO minute_summary VALUES(?,?,?,?,?,?,?,?,?)");
    st->upsertHour = prepared(db, "INSERT OR REPLACE INTO hour_summary VALUES(?,?,?,?,?,?,?,?,?)");
    st->deleteMinute = prepared(db, "DELETE FROM minute_summary WHERE link_id=? AND minute=?");
    st->deleteHour = prepared(db, "DELETE FROM hour_summary WHERE link_id=? AND hour=?");
    st->openIncident =
        prepared(db, "SELECT 1 FROM incident WHERE link_id=? AND end_ms IS NULL LIMIT 1");
    st->insertIncident = prepared(
        db, "INSERT INTO incident(link_id, start_ms, end_ms, first_text) VALUES(?,?,NULL,?)");
    st->closeIncident = prepared(
        db, "UPDATE incident SET end_ms=max(?2, start_ms) WHERE link_id=?1 AND end_ms IS NULL");
    st->retractIncident = prepared(db, "DELETE FROM incident WHERE link_id=? AND end_ms IS NULL");
    st->forgetLink = prepared(db, "INSERT INTO link(link_id, forgotten) VALUES(?,1) "
                                  "ON CONFLICT(link_id) DO UPDATE SET forgotten=1");
    // Pruning deletes a bounded number of rows a statement, oldest first. A block goes once
    // the whole of its minute is past the cut, by minute, every link's at once: the rows of a
    // minute lie side by side, in the table and in its index.
    st->pruneBlock = prepared(db, "DELETE FROM probe_block WHERE id IN (SELECT id FROM "
                                  "probe_block WHERE window_ms<=?1 ORDER BY window_ms LIMIT ?2)");
    st->forgetBlock = prepared(db, "DELETE FROM probe_block WHERE link_id=?1 AND window_ms=?2");
    st->touchLink = prepared(db, "INSERT INTO link(link_id, last_block_ms) VALUES(?1, ?2) "
                                 "ON CONFLICT(link_id) DO UPDATE SET "
                                 "last_block_ms=max(coalesce(last_block_ms, ?2), ?2)");
    // Summaries go by age from the oldest minute (or hour) of every link, side by side.
    st->pruneMinute = prepared(db, "DELETE FROM minute_summary WHERE (minute, link_id) IN (SELECT "
                                   "minute, link_id FROM minute_summary WHERE minute<?1 "
                                   "ORDER BY minute LIMIT ?2)");
    st->pruneHour = prepared(db, "DELETE FROM hour_summary WHERE (hour, link_id) IN (SELECT hour, "
                                 "link_id FROM hour_summary WHERE hour<?1 ORDER BY hour LIMIT ?2)");
    st->firstMinute = prepared(db, "SELECT min(minute) FROM minute_summary");
    st->firstHour = prepared(db, "SELECT min(hour) FROM hour_summary");
    st->pruneIncident = prepared(db, "DELETE FROM incident WHERE id IN (SELECT id FROM incident "
                                     "WHERE link_id=?1 AND (?2 OR end_ms<?3) LIMIT ?4)");
    // The text in use at the oldest probe kept is the newest one that started before it
    // (texts that differ from it only in their figures refer to it too); every older one is
    // referred to only by probes that are gone.
    st->keepTextFrom = prepared(db, "SELECT first_ms FROM failure_text WHERE link_id=? AND "
                                    "first_ms<=? ORDER BY first_ms DESC LIMIT 1");
    st->firstBlock = prepared(db, "SELECT min(window_ms) FROM probe_block");
    st->pruneText = prepared(db, "DELETE FROM failure_text WHERE id IN (SELECT id FROM "
                                 "failure_text WHERE link_id=?1 AND first_ms<?2 "
                                 "ORDER BY first_ms LIMIT ?3)");
    st->dropLink = prepared(db, "DELETE FROM link WHERE link_id=?");
    m_st = std::move(st);
}

void HistoryStore::dropCaches()
{
    // What the caches say may be of a transaction that was rolled back; the file is read again.
    // The blocks still in memory stay: they were never part of a transaction.
    m_cache.clear();
    m_links.clear();
    m_forgotten.clear();
    m_pruneCursor = 0;
    m_budgetCursor = 0;
}

void HistoryStore::close(qint64 nowMs)
{
    if (!m_db)
        return;
    if (!m_open.empty() || !m_dirtyMinutes.empty() || !m_dirtyHours.empty())
        write({}, nowMs, true);
    m_st.reset();
    m_db = {}; // the last connection to close folds the log into the file
    dropCaches();
}

void HistoryStore::checkpoint()
{
    if (!m_db)
        return;
    if (sqlite3_wal_checkpoint_v2(m_db.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                  nullptr) == SQLITE_OK)
        ++m_checkpoints;
    m_lastCheckpointSteadyMs = steadyMs();
}

} // namespace tessarly::history
