/*
 * Keeps the probe history in one SQLite file: raw probes, minute and hour summaries, failure texts
 * and down periods. open() comes first; write() then stores a batch in one transaction, marks the
 * minutes and hours it touched as dirty, sums up those that are over and prunes old rows. read()
 * and snapshot() join what the file holds with the probes still queued, and sum up dirty periods
 * from raw rows. A failed SQLite call throws Failure, which is caught before it reaches a caller;
 * a failed open or write also closes the connection, so open() has to be called again before the
 * next write.
 */
#include "history/HistoryStore.h"

#include "history/CsvExport.h"

#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>

using namespace Qt::StringLiterals;

namespace tessarly::history {

namespace {

// "TsHy": marks the file as ours, so a database of another program put in its place is never
// written to.
constexpr int applicationId = 0x54734879;
// Stored in the file's user_version. open() refuses a file with any other number, lower or higher,
// because there is no step here that converts one layout into another.
constexpr int schemaVersion = 1;
// How long a call waits for a lock held by another connection before it fails with SQLITE_BUSY.
// The calling thread blocks for that time.
constexpr int busyTimeoutMs = 250;
// Compared with steadyMs() after each commit, so a checkpoint happens only when something is
// written.
constexpr qint64 checkpointIntervalMs = 10'000;
constexpr int largeLogPages = 16'384; // 64 MiB of 4 KiB pages
// pruneStep() leaves a link alone for this long after it has found nothing more to delete there.
constexpr qint64 linkVisitIntervalMs = msPerMinute;
// read() returns the newest 500 down periods of a link; older ones stay in the file without being
// shown.
constexpr int incidentsRead = 500;

// A failed SQLite call inside the store: its result code.
struct Failure
{
    // May be an extended code, since open() switches those on; mask it with 0xff before comparing
    // it with a primary code.
    int code;
};

// Division that rounds towards minus infinity, for by > 0. Plain division rounds towards zero,
// which would put times just before and just after 1970 in the same period: -1 / 60'000 is 0,
// while floorDiv(-1, 60'000) is -1.
qint64 floorDiv(qint64 value, qint64 by)
{
    qint64 q = value / by;
    // Only an inexact quotient of operands with different signs was rounded up by the division, so
    // only that one is moved down.
    if ((value % by != 0) && ((value < 0) != (by < 0)))
        --q;
    return q;
}

// Milliseconds of the monotonic clock, used to space out checkpoints. It has no relation to the
// nowMs arguments, which are wall clock time and can jump when the clock is set.
qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A 128-bit fingerprint of a failure text: the last text of every link is compared by it, so
// no link holds 64 KiB of text in memory for the comparison.
QByteArray fingerprint(const QByteArray& text)
{
    // Two hashes of the same bytes under different seeds, followed by the length, so texts of
    // different lengths can never compare equal. The result is for comparison within this run
    // only: qHash values are not a stable format and must not be written to the file.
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

// One prepared statement: the storage's RAII holder, with the few typed helpers used here.
class Stmt
{
public:
    // Throws Failure when the SQL does not compile, which includes a table that does not exist;
    // the schema must be in place before statements are prepared.
    void prepare(sqlite3* db, const char* sql)
    {
        const int rc = m_stmt.prepare(db, QByteArray(sql));
        if (rc != SQLITE_OK)
            throw Failure{rc};
    }
    sqlite3_stmt* get() const { return m_stmt.get(); }
    // Makes the statement ready for another run and sets each parameter back to NULL. Callers rely
    // on the second part: a parameter they leave unbound is stored as NULL, not as the value of
    // the run before. The result of sqlite3_reset is ignored because it only repeats the error
    // step() has already thrown.
    Stmt& reset()
    {
        sqlite3_reset(get());
        sqlite3_clear_bindings(get());
        return *this;
    }
    // Parameters count from 1, whereas the columns read by integer() and its siblings count from
    // 0.
    Stmt& bind(int index, qint64 value)
    {
        sqlite3_bind_int64(get(), index, value);
        return *this;
    }
    // -1 (not measured) is kept as NULL: it costs no byte in the row.
    Stmt& bindOptional(int index, qint64 value)
    {
        if (value < 0)
            sqlite3_bind_null(get(), index);
        else
            sqlite3_bind_int64(get(), index, value);
        return *this;
    }
    Stmt& bindText(int index, const QByteArray& utf8)
    {
        // A null pointer would bind NULL, which the NOT NULL text columns refuse, so a null array
        // is stored as an empty text. SQLITE_TRANSIENT makes SQLite take its own copy, which is
        // why callers can pass a temporary such as the result of capFailureText().
        sqlite3_bind_text64(get(), index, utf8.isNull() ? "" : utf8.constData(),
                            sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
        return *this;
    }
    // True while there is a row; throws on an error.
    bool step()
    {
        const int rc = sqlite3_step(get());
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        throw Failure{rc};
    }
    // For statements whose rows are of no interest. The reset at the end matters: a statement left
    // in the middle of its rows would keep its read open and could stand in the way of the commit
    // or a checkpoint.
    void run()
    {
        step();
        sqlite3_reset(get());
    }
    qint64 integer(int column) const { return sqlite3_column_int64(get(), column); }
    // The counterpart of bindOptional(): NULL comes back as -1, so "not measured" survives the way
    // to the file and back.
    qint64 optional(int column) const
    {
        return sqlite3_column_type(get(), column) == SQLITE_NULL
                   ? -1
                   : sqlite3_column_int64(get(), column);
    }
    bool isNull(int column) const { return sqlite3_column_type(get(), column) == SQLITE_NULL; }
    // Gives the stored bytes of a text column without decoding them, and copies them, since
    // SQLite's pointer ends with the next step or reset.
    QByteArray bytes(int column) const
    {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(get(), column));
        return QByteArray(data, sqlite3_column_bytes(get(), column));
    }
    QString text(int column) const
    {
        // The text is fetched before its length, because fetching may convert the value and so
        // change the number of bytes.
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(get(), column));
        return QString::fromUtf8(data, sqlite3_column_bytes(get(), column));
    }

private:
    SqliteStatement m_stmt;
};

// For statements used in one place only. Those that run for each row of a batch are kept in
// Statements instead, so they are compiled once per connection.
Stmt prepared(sqlite3* db, const char* sql)
{
    Stmt s;
    s.prepare(db, sql);
    return s;
}

// Builds the figures of one period from its probes. `totals` holds the total times that were
// measured, so it may be shorter than `count`; it is sorted in place. With no measured time the
// summary has timed == 0 and its time fields stay at their defaults.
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
    // Adding half of n rounds to the nearest microsecond instead of cutting off: times 10 and 11
    // give (21 + 1) / 2 = 11.
    s.meanUs = (sum + n / 2) / n;
    // Nearest rank: the smallest time that at least 95 % of the probes do not exceed.
    const qint64 rank = (95 * n + 99) / 100;
    // Ranks count from 1 and the vector from 0. With n = 20 the rank is (1900 + 99) / 100 = 19, so
    // the second largest time is taken; with n = 10 it is 1049 / 100 = 10, the largest.
    s.p95Us = totals[std::size_t(std::max<qint64>(rank, 1) - 1)];
    return s;
}

// A row of minute_summary or hour_summary: index, count, failures, timed, min, mean, max, p95.
HistorySummary summaryFromRow(const Stmt& s, qint64 length)
{
    HistorySummary sum;
    sum.startUtc = QDateTime::fromMSecsSinceEpoch(s.integer(0) * length, Qt::UTC);
    sum.count = int(s.integer(1));
    sum.failures = int(s.integer(2));
    sum.timed = int(s.integer(3));
    // The four times are NULL in a row whose timed is 0, and SQLite reads NULL as the integer 0. A
    // reader has to look at timed before it takes these zeros for measurements.
    sum.minUs = s.integer(4);
    sum.meanUs = s.integer(5);
    sum.maxUs = s.integer(6);
    sum.p95Us = s.integer(7);
    return sum;
}

// Expects the columns start_ms, outcome, the five phase times and body_bytes in that order; each
// query that feeds it selects them so. The failure text is not filled in here.
HistoryProbe probeFromRow(const Stmt& s, qint64 linkId)
{
    HistoryProbe p;
    p.linkId = linkId;
    p.startedAtUtc = QDateTime::fromMSecsSinceEpoch(s.integer(0), Qt::UTC);
    const qint64 outcome = s.integer(1);
    // Undoes the packing of insertProbe(): 401 is a success with status 200, 1006 is a failure
    // with status 503, and 0 is a failure without a status.
    p.ok = (outcome & 1) != 0;
    p.httpStatus = int(outcome >> 1);
    p.phases =
        PhaseTimes{s.optional(2), s.optional(3), s.optional(4), s.optional(5), s.optional(6)};
    p.bodyBytes = s.optional(7);
    return p;
}

// Gives a queued probe the form it would have when read from the file. With `withText`, a failure
// text is cut by the same rule as a stored one, so it does not change once the probe is written.
HistoryProbe probeFromPending(const PendingProbe& q, bool withText)
{
    HistoryProbe p;
    p.linkId = q.linkId;
    p.startedAtUtc = QDateTime::fromMSecsSinceEpoch(q.startMs, Qt::UTC);
    p.ok = q.ok;
    p.httpStatus = q.httpStatus;
    p.phases = q.phases;
    p.bodyBytes = q.bodyBytes;
    if (withText && !q.ok)
        p.failureText = QString::fromUtf8(capFailureText(q.failureText));
    return p;
}

} // namespace

// Returns the text as UTF-8 of at most failureTextCapBytes bytes, without splitting a character at
// the cut.
QByteArray capFailureText(const QString& text)
{
    // A QChar is at least one byte of UTF-8: nothing past the first 64 Ki of them can stay.
    QByteArray utf8 = text.left(failureTextCapBytes).toUtf8();
    // The loop below reads the byte at index failureTextCapBytes, which exists only because
    // shorter texts leave here.
    if (utf8.size() <= failureTextCapBytes)
        return utf8;
    // Step back to the start of the character that the cut would split.
    qsizetype end = failureTextCapBytes;
    // Continuation bytes of UTF-8 have 10 as their top bits. If a three-byte character begins one
    // byte before the cap, the byte at the cap is a continuation byte, so `end` moves back by one
    // to the leading byte and the whole character is dropped.
    while (end > 0 && (uchar(utf8.at(end)) & 0xC0) == 0x80)
        --end;
    utf8.truncate(end);
    return utf8;
}

// What summarize() needs of one period. `totals` has an entry only for a probe with a measured
// total time, whether it succeeded or failed, so its size is the summary's `timed`, not its
// `count`.
struct HistoryStore::Samples
{
    int count = 0;
    int failures = 0;
    std::vector<qint64> totals;
};

// The statements of the write path. They belong to the connection they were prepared on, so they
// must be released before m_db is closed and prepared again by each open().
struct HistoryStore::Statements
{
    Stmt insertLink, insertProbe, lastText, insertText, samples, upsertMinute, upsertHour,
        deleteMinute, deleteHour, openIncident, insertIncident, closeIncident, retractIncident,
        forgetLink, pruneProbe, pruneMinute, pruneHour, pruneIncident, keepTextFrom, pruneText,
        dropLink;
};

HistoryStore::HistoryStore(QString path) : m_path(std::move(path)) {}

// Writes nothing: summaries still dirty reach the file only through close(). The destructor is
// defined here because Statements is a complete type only in this file.
HistoryStore::~HistoryStore() = default;

[[noreturn]] void HistoryStore::fail(int code) const
{
    throw Failure{code};
}

void HistoryStore::exec(const char* sql)
{
    const int rc = sqlite3_exec(m_db.get(), sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        fail(rc);
}

// Turns a result code into the sentence shown to the user. `detail` is SQLite's own message and is
// used only where the code alone says too little.
QString HistoryStore::reasonFor(int code, const QString& detail) const
{
    const QString file = QDir::toNativeSeparators(m_path);
    // The low byte is the primary code and the rest is the extended part. SQLITE_READONLY_DBMOVED
    // is 1032, for example, and 1032 & 0xff is 8, SQLITE_READONLY.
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
        // Both values go into one arg() call, which replaces them in a single pass; with two
        // chained calls, a "%2" inside the path would be taken for a place marker.
        return u"The history file cannot be opened: %1 (%2). Recording resumes once it can be."_s
            .arg(file, detail);
    default:
        return u"The history file cannot be written: %1 (%2). Recording resumes once it can be."_s
            .arg(file, detail);
    }
}

// Opens or creates the file and rebuilds the state held in memory from it. Returns an empty string
// on success, also when the store is already open, and otherwise the reason. The checks come
// before anything that writes, since even switching to WAL changes the file's header; after any
// failure the store is closed and open() can be called again.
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
    // SQLite usually hands out a handle even when opening fails, and that handle has to be closed
    // as well, so it gets its owner before the result is looked at.
    m_db = SqliteConnection(handle);
    if (rc != SQLITE_OK) {
        // The message belongs to the handle and has to be copied before the handle is closed two
        // lines below.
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
            fail(SQLITE_READONLY);
        // Opening alone does not read the file's contents. This is the first statement that does,
        // so a file that is not a database shows up here, as SQLITE_NOTADB. Taking the three
        // values in one statement makes them describe the same moment.
        Stmt header = prepared(m_db.get(), "SELECT (SELECT application_id FROM "
                                           "pragma_application_id), (SELECT user_version FROM "
                                           "pragma_user_version), (SELECT count(*) FROM "
                                           "sqlite_master)");
        header.step();
        const qint64 appId = header.integer(0);
        const qint64 version = header.integer(1);
        const qint64 objects = header.integer(2);
        // Releases the statement, which would otherwise keep its read open while the journal mode
        // is changed or the connection closed.
        header = {};
        // A file just created, or an empty one, has no tables and an application id of 0. An empty
        // database that carries another id goes to the next branch and is left alone.
        if (objects == 0 && appId == 0) {
            createSchema();
        } else if (appId != applicationId) {
            m_db = {};
            return u"The history file belongs to another program: %1. Tessarly leaves it as it "
                   u"is and records no history until it is moved away."_s.arg(
                       QDir::toNativeSeparators(m_path));
        } else if (version != schemaVersion) {
            m_db = {};
            return u"The history file was written by another version of Tessarly: %1. Tessarly "
                   u"leaves it as it is and records no history until it is moved away."_s.arg(
                       QDir::toNativeSeparators(m_path));
        }
        // Commits write the log without waiting for the disk; the log reaches the file at the
        // checkpoints this store runs itself, at most every ten seconds (the only syncs). A
        // crash loses at most the last seconds, never the file.
        exec("PRAGMA journal_mode=WAL");
        // In WAL mode this level syncs at checkpoints and not at each commit.
        exec("PRAGMA synchronous=NORMAL");
        exec("PRAGMA wal_autocheckpoint=0");
        sqlite3_wal_hook(
            m_db.get(),
            [](void* store, sqlite3*, const char*, int pages) {
                static_cast<HistoryStore*>(store)->m_walPages = pages;
                return SQLITE_OK;
            },
            this);
        // After a burst the log file is cut back to 16 MiB when it is started afresh, instead of
        // keeping its largest size.
        exec("PRAGMA journal_size_limit=16777216");
        if (m_maxPageCount > 0)
            exec(QByteArray("PRAGMA max_page_count=" + QByteArray::number(m_maxPageCount))
                     .constData());
        prepareStatements();

        // The link table is the list pruneStep() walks. The forgotten mark is stored with it, so
        // the deletion of a link that was cut short by the end of the program goes on in the next
        // run.
        m_links.clear();
        m_forgotten.clear();
        Stmt links = prepared(m_db.get(), "SELECT link_id, forgotten FROM link ORDER BY link_id");
        while (links.step()) {
            m_links.push_back(links.integer(0));
            if (links.integer(1) != 0)
                m_forgotten.insert(links.integer(0));
        }
        // Probes written after the last summaries (the program ended without writing them):
        // their minutes and hours are summed up again.
        Stmt lastMinute =
            prepared(m_db.get(), "SELECT max(minute) FROM minute_summary WHERE link_id=?");
        Stmt newer = prepared(m_db.get(), "SELECT start_ms FROM probe WHERE link_id=? AND "
                                          "start_ms>=? ORDER BY start_ms");
        for (const qint64 link : m_links) {
            lastMinute.reset().bind(1, link);
            // max() without GROUP BY yields a row even when the link has no summaries; its value
            // is then NULL and all the link's probes count as newer.
            lastMinute.step();
            // The first millisecond after the last minute summed up. With 60'000 ms to a minute, a
            // last minute of 100 gives 101 * 60'000 = 6'060'000.
            const qint64 from = lastMinute.isNull(0) ? std::numeric_limits<qint64>::min()
                                                     : (lastMinute.integer(0) + 1) * msPerMinute;
            newer.reset().bind(1, link).bind(2, from);
            while (newer.step()) {
                // The sets hold each pair of link and index once, however many probes fall into
                // that period.
                m_dirtyMinutes.insert({link, floorDiv(newer.integer(0), msPerMinute)});
                m_dirtyHours.insert({link, floorDiv(newer.integer(0), msPerHour)});
            }
        }
        m_lastCheckpointSteadyMs = steadyMs();
    } catch (const Failure& f) {
        // The order counts: the message is read while the connection still exists, and the
        // statements are released before the connection they belong to. The statements local to
        // the try block are already gone by now.
        const QString detail = QString::fromUtf8(sqlite3_errmsg(m_db.get()));
        m_st.reset();
        m_db = {};
        dropCaches();
        return reasonFor(f.code, detail);
    }
    return {};
}

// Creates the tables and both identifying numbers in one transaction. If the program ends
// half-way, the file still has no tables and an application id of 0, so the next open() starts
// over instead of finding half a schema.
void HistoryStore::createSchema()
{
    // The journal mode cannot be changed inside a transaction, so this comes before BEGIN.
    exec("PRAGMA journal_mode=WAL");
    exec("BEGIN IMMEDIATE");
    try {
        exec(R"(
CREATE TABLE link(
  link_id INTEGER PRIMARY KEY,
  forgotten INTEGER NOT NULL DEFAULT 0
);
-- One row per probe shown, kept 48 hours. outcome: the HTTP status times two, plus one for a
-- success. Phase times in microseconds from the start; NULL where not reached.
CREATE TABLE probe(
  link_id INTEGER NOT NULL,
  start_ms INTEGER NOT NULL,
  outcome INTEGER NOT NULL,
  lookup_us INTEGER,
  connect_us INTEGER,
  tls_us INTEGER,
  first_byte_us INTEGER,
  total_us INTEGER,
  body_bytes INTEGER,
  text_id INTEGER,
  PRIMARY KEY(link_id, start_ms)
) WITHOUT ROWID;
-- Failure texts (first 64 KiB), one row per change of a link's failure text.
CREATE TABLE failure_text(
  id INTEGER PRIMARY KEY,
  link_id INTEGER NOT NULL,
  first_ms INTEGER NOT NULL,
  text TEXT NOT NULL
);
CREATE INDEX failure_text_by_link ON failure_text(link_id, first_ms);
CREATE TABLE minute_summary(
  link_id INTEGER NOT NULL,
  minute INTEGER NOT NULL,
  count INTEGER NOT NULL,
  failures INTEGER NOT NULL,
  timed INTEGER NOT NULL,
  min_us INTEGER, mean_us INTEGER, max_us INTEGER, p95_us INTEGER,
  PRIMARY KEY(link_id, minute)
) WITHOUT ROWID;
CREATE TABLE hour_summary(
  link_id INTEGER NOT NULL,
  hour INTEGER NOT NULL,
  count INTEGER NOT NULL,
  failures INTEGER NOT NULL,
  timed INTEGER NOT NULL,
  min_us INTEGER, mean_us INTEGER, max_us INTEGER, p95_us INTEGER,
  PRIMARY KEY(link_id, hour)
) WITHOUT ROWID;
CREATE TABLE incident(
  id INTEGER PRIMARY KEY,
  link_id INTEGER NOT NULL,
  start_ms INTEGER NOT NULL,
  end_ms INTEGER,
  first_text TEXT NOT NULL
);
CREATE INDEX incident_by_link ON incident(link_id, start_ms);
)");
        exec(QByteArray("PRAGMA application_id=" + QByteArray::number(applicationId)).constData());
        exec(QByteArray("PRAGMA user_version=" + QByteArray::number(schemaVersion)).constData());
        exec("COMMIT");
    } catch (const Failure&) {
        sqlite3_exec(m_db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void HistoryStore::prepareStatements()
{
    // Filled in a local object and handed over only when every statement has been prepared; an
    // exception half-way leaves m_st as it was, so no one sees a partly prepared set.
    auto st = std::make_unique<Statements>();
    sqlite3* db = m_db.get();
    st->insertLink.prepare(db, "INSERT OR IGNORE INTO link(link_id) VALUES(?)");
    // A probe whose link and start are already taken is ignored rather than reported as an error;
    // insertProbe() sees this from the number of changed rows. The values follow the column order
    // of the table.
    st->insertProbe.prepare(db, "INSERT OR IGNORE INTO probe VALUES(?,?,?,?,?,?,?,?,?,?)");
    // Among texts that began in the same millisecond the one inserted last, with the highest id,
    // counts as the newest.
    st->lastText.prepare(db, "SELECT id, text FROM failure_text WHERE link_id=? "
                             "ORDER BY first_ms DESC, id DESC LIMIT 1");
    st->insertText.prepare(db, "INSERT INTO failure_text(link_id, first_ms, text) VALUES(?,?,?)");
    st->samples.prepare(db, "SELECT outcome & 1, total_us FROM probe "
                            "WHERE link_id=? AND start_ms>=? AND start_ms<?");
    // Replacing the row lets a period be summed up again when a late probe falls into it.
    st->upsertMinute.prepare(db, "INSERT OR REPLACE INTO minute_summary VALUES(?,?,?,?,?,?,?,?,?)");
    st->upsertHour.prepare(db, "INSERT OR REPLACE INTO hour_summary VALUES(?,?,?,?,?,?,?,?,?)");
    st->deleteMinute.prepare(db, "DELETE FROM minute_summary WHERE link_id=? AND minute=?");
    st->deleteHour.prepare(db, "DELETE FROM hour_summary WHERE link_id=? AND hour=?");
    st->openIncident.prepare(db,
                             "SELECT 1 FROM incident WHERE link_id=? AND end_ms IS NULL LIMIT 1");
    st->insertIncident.prepare(
        db, "INSERT INTO incident(link_id, start_ms, end_ms, first_text) VALUES(?,?,NULL,?)");
    // The end is at least the start: if the clock was set back and a period begun at 5000 is ended
    // at 4000, end_ms becomes 5000 and its length zero. Parameters are numbered because the SQL
    // uses them in another order than they are bound.
    st->closeIncident.prepare(
        db, "UPDATE incident SET end_ms=max(?2, start_ms) WHERE link_id=?1 AND end_ms IS NULL");
    st->retractIncident.prepare(db, "DELETE FROM incident WHERE link_id=? AND end_ms IS NULL");
    // A link without a row gets one as well, so the mark is kept whether or not the link ever had
    // a probe stored.
    st->forgetLink.prepare(db, "INSERT INTO link(link_id, forgotten) VALUES(?,1) "
                               "ON CONFLICT(link_id) DO UPDATE SET forgotten=1");
    // Pruning deletes at most ?3 rows a statement, oldest first.
    st->pruneProbe.prepare(db, "DELETE FROM probe WHERE link_id=?1 AND start_ms IN (SELECT "
                               "start_ms FROM probe WHERE link_id=?1 AND start_ms<?2 "
                               "ORDER BY start_ms LIMIT ?3)");
    st->pruneMinute.prepare(db, "DELETE FROM minute_summary WHERE link_id=?1 AND minute IN ("
                                "SELECT minute FROM minute_summary WHERE link_id=?1 AND "
                                "minute<?2 ORDER BY minute LIMIT ?3)");
    st->pruneHour.prepare(db, "DELETE FROM hour_summary WHERE link_id=?1 AND hour IN (SELECT "
                              "hour FROM hour_summary WHERE link_id=?1 AND hour<?2 "
                              "ORDER BY hour LIMIT ?3)");
    // With ?2 = 1 every down period of the link is chosen. With ?2 = 0 an open one is spared
    // however old it is: its end_ms is NULL, and a comparison with NULL is not true.
    st->pruneIncident.prepare(db, "DELETE FROM incident WHERE id IN (SELECT id FROM incident "
                                  "WHERE link_id=?1 AND (?2 OR end_ms<?3) LIMIT ?4)");
    // The text in use at the cut-off is the newest one that started before it; every older
    // one is referred to only by probes that are gone.
    st->keepTextFrom.prepare(db, "SELECT first_ms FROM failure_text WHERE link_id=? AND "
                                 "first_ms<? ORDER BY first_ms DESC LIMIT 1");
    st->pruneText.prepare(db, "DELETE FROM failure_text WHERE id IN (SELECT id FROM "
                              "failure_text WHERE link_id=?1 AND first_ms<?2 "
                              "ORDER BY first_ms LIMIT ?3)");
    st->dropLink.prepare(db, "DELETE FROM link WHERE link_id=?");
    m_st = std::move(st);
}

void HistoryStore::dropCaches()
{
    // What the caches say may be of a transaction that was rolled back; the file is read again.
    m_cache.clear();
    m_links.clear();
    m_forgotten.clear();
    m_pruneCursor = 0;
}

// Writes the summaries still dirty, periods still running included, and closes the file. Does
// nothing when the store is already closed.
void HistoryStore::close(qint64 nowMs)
{
    if (!m_db)
        return;
    if (!m_dirtyMinutes.empty() || !m_dirtyHours.empty())
        write({}, nowMs, true);
    // If the write above failed, it has already closed everything and these steps change nothing.
    // Otherwise the statements have to go before their connection.
    m_st.reset();
    m_db = {}; // the last connection to close folds the log into the file
    dropCaches();
}

// Copies the log into the main file. The passive mode does not wait for readers or writers: it
// copies what it can and leaves the rest for a later checkpoint.
void HistoryStore::checkpoint()
{
    if (!m_db)
        return;
    if (sqlite3_wal_checkpoint_v2(m_db.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                  nullptr) == SQLITE_OK)
        ++m_checkpoints;
    // Noted after a failure too, so a checkpoint that cannot run is not attempted again after
    // every single commit.
    m_lastCheckpointSteadyMs = steadyMs();
}

// Stores one batch completely or not at all, and returns an empty string or the reason. After a
// failure the store is closed and no row of the batch is in the file, so the caller has to keep
// the batch, call open() and hand it over again. With `everything`, periods that are still running
// are summed up too.
QString HistoryStore::write(const WriteBatch& batch, qint64 nowMs, bool everything)
{
    if (!m_db)
        return u"The history file is not open."_s;
    try {
        // Takes the write lock at once, so a file locked by another program fails here, before any
        // work is done.
        exec("BEGIN IMMEDIATE");
        // Links are forgotten first, so probes and down periods of the same link in this batch are
        // dropped by insertProbe() and applyIncident() instead of being stored and deleted again.
        for (const qint64 link : batch.forget)
            forgetLink(link);
        for (const PendingProbe& probe : batch.probes)
            insertProbe(probe);
        for (const IncidentEvent& event : batch.incidents)
            applyIncident(event);
        // After the probes, so the summaries include this batch, and before the pruning, which
        // spares raw probes of hours that are still dirty.
        flushSummaries(nowMs, everything);
        // Pruning always outpaces what comes in, so the file stays at its size.
        pruneStep(nowMs, std::max<int>(pruneRowsPerTransaction, int(2 * batch.probes.size())));
        exec("COMMIT");
        ++m_commits;
    } catch (const Failure& f) {
        const QString detail = QString::fromUtf8(sqlite3_errmsg(m_db.get()));
        // The message was copied first because this call replaces it. The result is ignored: after
        // errors such as a full disk SQLite may have rolled back by itself, and then there is
        // nothing left to undo.
        sqlite3_exec(m_db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        m_st.reset();
        m_db = {};
        dropCaches();
        return reasonFor(f.code, detail);
    }
    // A log grown large (a burst of writes) is folded in sooner, yet never more than every
    // two seconds: a checkpoint syncs twice.
    const qint64 sinceCheckpoint = steadyMs() - m_lastCheckpointSteadyMs;
    // Five seconds after the last checkpoint, a log of 20'000 pages is folded in, while one of 100
    // pages waits for the full ten seconds. One second after it, both wait.
    if (sinceCheckpoint >= checkpointIntervalMs ||
        (m_walPages >= largeLogPages && sinceCheckpoint >= 2'000))
        checkpoint();
    return {};
}

// Stores one probe and marks its minute and hour as dirty. It must run inside the transaction of
// write(). Probes without a valid link id are dropped, and so are those of a link whose deletion
// is under way, which would otherwise bring rows back behind the pruning.
void HistoryStore::insertProbe(const PendingProbe& p)
{
    if (p.linkId <= 0 || m_forgotten.contains(p.linkId))
        return;
    // The first probe of this link since the file was opened. Its row in the link table is what
    // lets open() and pruneStep() find the link later. The search through m_links avoids a second
    // entry for a link already listed, and is spared once the cache entry exists.
    if (!m_cache.contains(p.linkId)) {
        m_st->insertLink.reset().bind(1, p.linkId).run();
        if (sqlite3_changes(m_db.get()) > 0)
            m_links.push_back(p.linkId);
        else if (std::find(m_links.begin(), m_links.end(), p.linkId) == m_links.end())
            m_links.push_back(p.linkId);
        m_cache.insert(p.linkId, LinkCache{});
    }
    const qint64 textId = p.ok ? 0 : textIdFor(p.linkId, p.startMs, p.failureText);
    Stmt& s = m_st->insertProbe;
    // Two probes of a link cannot start in the same millisecond; should the wall clock make
    // them (it was set back), the later one moves on by a millisecond.
    qint64 start = p.startMs;
    // INSERT OR IGNORE changes no row when the key is taken. With 1000 and 1001 already in use, a
    // probe that started at 1000 is stored at 1002. On success the loop is left before `start`
    // moves on, so the marks below refer to the millisecond really stored.
    for (int attempt = 0; attempt < 16; ++attempt, ++start) {
        s.reset()
            .bind(1, p.linkId)
            .bind(2, start)
            .bind(3, qint64(std::max(0, p.httpStatus)) * 2 + (p.ok ? 1 : 0))
            .bindOptional(4, p.phases.nameLookupUs)
            .bindOptional(5, p.phases.connectUs)
            .bindOptional(6, p.phases.tlsUs)
            .bindOptional(7, p.phases.firstByteUs)
            .bindOptional(8, p.phases.totalUs)
            .bindOptional(9, p.bodyBytes);
        // For a success the parameter stays NULL, as reset() left it.
        if (textId > 0)
            s.bind(10, textId);
        s.run();
        if (sqlite3_changes(m_db.get()) > 0)
            break;
    }
    // A probe that falls into a period already summed up marks it again, so the next
    // flushSummaries() replaces the old figures.
    m_dirtyMinutes.insert({p.linkId, floorDiv(start, msPerMinute)});
    m_dirtyHours.insert({p.linkId, floorDiv(start, msPerHour)});
}

// Returns the row id of the failure text, adding a row only when the text differs from the link's
// previous one. Comparison is with the latest text alone: the failures A, A, B, A make three rows,
// the second A sharing the first one's.
qint64 HistoryStore::textIdFor(qint64 linkId, qint64 startMs, const QString& text)
{
    const QByteArray capped = capFailureText(text);
    const QByteArray print = fingerprint(capped);
    LinkCache& cache = m_cache[linkId];
    // The latest text is fetched once per link after opening, so a failure that goes on across a
    // restart keeps using its row. The flag is set even if no text is found, which saves asking
    // again.
    if (!cache.lastTextLoaded) {
        cache.lastTextLoaded = true;
        Stmt& last = m_st->lastText;
        last.reset().bind(1, linkId);
        if (last.step()) {
            cache.lastTextId = last.integer(0);
            // Hashes the stored UTF-8 bytes, the same form as `capped`, so the two fingerprints
            // can be compared.
            cache.lastText = fingerprint(last.bytes(1));
        }
        sqlite3_reset(last.get());
    }
    if (cache.lastTextId > 0 && cache.lastText == print)
        return cache.lastTextId;
    m_st->insertText.reset().bind(1, linkId).bind(2, startMs).bindText(3, capped).run();
    cache.lastTextId = sqlite3_last_insert_rowid(m_db.get());
    cache.lastText = print;
    return cache.lastTextId;
}

// Applies one change to the link's open down period, the row whose end_ms is NULL. An end or a
// retraction without an open row matches nothing and changes nothing.
void HistoryStore::applyIncident(const IncidentEvent& e)
{
    if (e.linkId <= 0 || m_forgotten.contains(e.linkId))
        return;
    switch (e.kind) {
    case IncidentEvent::Kind::WentDown: {
        // A link still down from before (the program restarted meanwhile) keeps its incident.
        Stmt& open = m_st->openIncident;
        open.reset().bind(1, e.linkId);
        const bool ongoing = open.step();
        // Ends the read before the insert below; step() may have stopped at a row.
        sqlite3_reset(open.get());
        if (!ongoing)
            m_st->insertIncident.reset()
                .bind(1, e.linkId)
                .bind(2, e.atMs)
                .bindText(3, capFailureText(e.firstFailureText))
                .run();
        break;
    }
    case IncidentEvent::Kind::CameUp:
        m_st->closeIncident.reset().bind(1, e.linkId).bind(2, e.atMs).run();
        break;
    case IncidentEvent::Kind::Retracted:
        // Only the open period is removed; those that have ended stay in the history.
        m_st->retractIncident.reset().bind(1, e.linkId).run();
        break;
    }
}

// Marks the link as deleted and takes it out of the state in memory. Its rows stay for the moment:
// pruneStep() removes them within its budget, over several transactions if need be, and drops the
// link's own row last.
void HistoryStore::forgetLink(qint64 linkId)
{
    if (linkId <= 0)
        return;
    m_st->forgetLink.reset().bind(1, linkId).run();
    if (std::find(m_links.begin(), m_links.end(), linkId) == m_links.end())
        m_links.push_back(linkId);
    m_forgotten.insert(linkId);
    m_cache.remove(linkId);
    // The sets are ordered by link and then by index, so the entries of link 7 lie between (7,
    // lowest) and (8, lowest).
    const auto first = [linkId](auto& set) {
        return set.lower_bound({linkId, std::numeric_limits<qint64>::min()});
    };
    const auto last = [linkId](auto& set) {
        return set.lower_bound({linkId + 1, std::numeric_limits<qint64>::min()});
    };
    // Without this, flushSummaries() would sum up periods of the link again while its rows are
    // being deleted.
    m_dirtyMinutes.erase(first(m_dirtyMinutes), last(m_dirtyMinutes));
    m_dirtyHours.erase(first(m_dirtyHours), last(m_dirtyHours));
}

// Collects the probes of one link from fromMs up to, but not including, toMs, from the file and
// the queue together. `queued` must hold only probes that are not in the file yet, or they count
// twice. A null db is allowed and leaves the queue alone.
HistoryStore::Samples HistoryStore::samplesOf(sqlite3* db, qint64 linkId, qint64 fromMs,
                                              qint64 toMs,
                                              const std::vector<PendingProbe>& queued) const
{
    Samples samples;
    const auto collect = [&](Stmt& s) {
        s.reset().bind(1, linkId).bind(2, fromMs).bind(3, toMs);
        while (s.step()) {
            ++samples.count;
            if (s.integer(0) == 0)
                ++samples.failures;
            if (!s.isNull(1))
                samples.totals.push_back(s.integer(1));
        }
        sqlite3_reset(s.get());
    };
    // The prepared statement belongs to the store's own connection. For the separate read-only
    // connection of read() a new one has to be made.
    if (m_st && db == m_db.get()) {
        collect(m_st->samples);
    } else if (db) {
        Stmt s = prepared(db, "SELECT outcome & 1, total_us FROM probe "
                              "WHERE link_id=? AND start_ms>=? AND start_ms<?");
        collect(s);
    }
    for (const PendingProbe& q : queued) {
        if (q.linkId != linkId || q.startMs < fromMs || q.startMs >= toMs)
            continue;
        ++samples.count;
        if (!q.ok)
            ++samples.failures;
        if (q.phases.totalUs >= 0)
            samples.totals.push_back(q.phases.totalUs);
    }
    return samples;
}

// Writes the summaries of dirty periods that are over, or of all dirty ones with `everything`, and
// returns how many it dealt with. The limit per transaction is shared: minutes come first, and
// hours get what is left. It also holds with `everything`; what does not fit stays in the sets.
int HistoryStore::flushSummaries(qint64 nowMs, bool everything)
{
    int written = 0;
    const auto flush = [&](std::set<std::pair<qint64, qint64>>& dirty, qint64 length, Stmt& upsert,
                           Stmt& remove) {
        for (auto it = dirty.begin(); it != dirty.end() && written < summariesPerTransaction;) {
            const auto [link, index] = *it;
            const qint64 start = index * length;
            // A minute or hour is summed up once it is over; a probe that started in it and
            // ends later sums it up again.
            if (!everything && start + length > nowMs) {
                ++it;
                continue;
            }
            Samples s = samplesOf(m_db.get(), link, start, start + length, {});
            // No probe is left in the period, so its row is removed rather than kept with a count
            // of zero.
            if (s.count == 0) {
                remove.reset().bind(1, link).bind(2, index).run();
            } else {
                const HistorySummary sum = summarize(start, s.count, s.failures, s.totals);
                upsert.reset()
                    .bind(1, link)
                    .bind(2, index)
                    .bind(3, sum.count)
                    .bind(4, sum.failures)
                    .bind(5, sum.timed);
                // Without a measured time the four columns stay NULL, as reset() left them.
                if (sum.timed > 0)
                    upsert.bind(6, sum.minUs)
                        .bind(7, sum.meanUs)
                        .bind(8, sum.maxUs)
                        .bind(9, sum.p95Us);
                upsert.run();
            }
            ++written;
            // Erasing gives the iterator of the next entry, which keeps the loop valid while the
            // set shrinks.
            it = dirty.erase(it);
        }
    };
    flush(m_dirtyMinutes, msPerMinute, m_st->upsertMinute, m_st->deleteMinute);
    flush(m_dirtyHours, msPerHour, m_st->upsertHour, m_st->deleteHour);
    return written;
}

// Deletes at most `budget` rows. m_pruneCursor keeps its place between transactions, so links at
// the end of the list get their turn even when those before them use up a budget.
void HistoryStore::pruneStep(qint64 nowMs, int budget)
{
    // Each link is looked at once a minute at most, a few per transaction, round the list:
    // no transaction deletes more than its budget.
    const std::size_t n = m_links.size();
    // The number of links at the start bounds the loop, so each is looked at once per call at
    // most.
    for (std::size_t visited = 0; visited < n && budget > 0; ++visited) {
        if (m_pruneCursor >= m_links.size())
            m_pruneCursor = 0;
        if (m_links.empty())
            break;
        const qint64 link = m_links[m_pruneCursor];
        const bool forgotten = m_forgotten.contains(link);
        LinkCache& cache = m_cache[link];
        // A forgotten link is not made to wait: it is worked on at each turn until it is gone.
        if (!forgotten && cache.visited && nowMs - cache.lastVisitMs < linkVisitIntervalMs) {
            ++m_pruneCursor;
            continue;
        }
        const int used = pruneLink(link, forgotten, nowMs, budget);
        // A used-up budget means there may be more rows here. The cursor stays put and the link is
        // not noted as visited, so the minute of rest does not begin yet.
        if (used >= budget)
            return; // more to delete here: the next transaction goes on with this link
        budget -= used;
        if (forgotten) {
            // Every row of the link is gone.
            m_st->dropLink.reset().bind(1, link).run();
            m_forgotten.remove(link);
            m_cache.remove(link);
            // The next link moves into the place of the erased one, so the cursor must not be
            // advanced or that link would be skipped.
            m_links.erase(m_links.begin() + qsizetype(m_pruneCursor));
            continue;
        }
        cache.visited = true;
        cache.lastVisitMs = nowMs;
        ++m_pruneCursor;
    }
}

// Deletes up to `budget` rows of one link and returns how many it deleted. A result below the
// budget means nothing more is due for deletion now; pruneStep() takes this as the sign that a
// forgotten link is empty.
int HistoryStore::pruneLink(qint64 link, bool forgotten, qint64 nowMs, int budget)
{
    constexpr qint64 all = std::numeric_limits<qint64>::max();
    qint64 rawCut = forgotten ? all : nowMs - rawKeepMs;
    // Raw probes of an hour not summed up yet stay until it is.
    const auto dirtyHour = m_dirtyHours.lower_bound({link, std::numeric_limits<qint64>::min()});
    // The search may land on an entry of the next link, hence the check. The entry found is the
    // link's earliest dirty hour; cutting no later than its start keeps the raw probes that
    // summary still needs.
    if (!forgotten && dirtyHour != m_dirtyHours.end() && dirtyHour->first == link)
        rawCut = std::min(rawCut, dirtyHour->second * msPerHour);
    // Minutes and hours are compared by index, so these two cut-offs are indexes while rawCut is
    // in milliseconds.
    const qint64 minuteCut = forgotten ? all : floorDiv(nowMs - minuteKeepMs, msPerMinute);
    const qint64 hourCut = forgotten ? all : floorDiv(nowMs - hourKeepMs, msPerHour);

    int used = 0;
    const auto prune = [&](Stmt& s, qint64 cut) {
        if (used >= budget)
            return;
        // What earlier tables used is taken off the limit, so all of them together stay within the
        // budget.
        s.reset().bind(1, link).bind(2, cut).bind(3, budget - used).run();
        used += sqlite3_changes(m_db.get());
    };
    prune(m_st->pruneProbe, rawCut);
    prune(m_st->pruneMinute, minuteCut);
    prune(m_st->pruneHour, hourCut);
    if (used < budget) {
        m_st->pruneIncident.reset()
            .bind(1, link)
            .bind(2, forgotten ? 1 : 0)
            .bind(3, nowMs - incidentKeepMs)
            .bind(4, budget - used)
            .run();
        used += sqlite3_changes(m_db.get());
    }
    // Texts come last for a reason: there is budget left only if the raw probes before rawCut are
    // all gone, so no remaining probe refers to a text deleted here.
    if (used < budget) {
        qint64 textCut = all;
        if (!forgotten) {
            Stmt& keep = m_st->keepTextFrom;
            keep.reset().bind(1, link).bind(2, rawCut);
            // With texts begun at 100, 200 and 300 and a cut-off of 250, the text of 200 may still
            // be used by probes after 250. It becomes the limit and only the text of 100 is
            // deleted. If no text began before the cut-off, the lowest value is used and nothing
            // is deleted.
            textCut = keep.step() ? keep.integer(0) : std::numeric_limits<qint64>::min();
            sqlite3_reset(keep.get());
        }
        prune(m_st->pruneText, textCut);
    }
    return used;
}

// Returns the summaries from the period holding fromMs to the one holding toMs - 1, oldest first
// and without entries for empty periods. Stored rows are taken as they are, except where the
// period is dirty or has queued probes. db must not be null.
std::vector<HistorySummary> HistoryStore::summaries(sqlite3* db, qint64 linkId, bool hours,
                                                    qint64 fromMs, qint64 toMs,
                                                    const std::vector<PendingProbe>& queued) const
{
    const qint64 length = hours ? msPerHour : msPerMinute;
    const qint64 first = floorDiv(fromMs, length);
    const qint64 last = floorDiv(toMs - 1, length); // inclusive
    std::map<qint64, HistorySummary> rows;
    Stmt s = prepared(db, hours ? "SELECT hour, count, failures, timed, min_us, mean_us, max_us, "
                                  "p95_us FROM hour_summary WHERE link_id=? AND hour>=? AND "
                                  "hour<=? ORDER BY hour"
                                : "SELECT minute, count, failures, timed, min_us, mean_us, "
                                  "max_us, p95_us FROM minute_summary WHERE link_id=? AND "
                                  "minute>=? AND minute<=? ORDER BY minute");
    s.bind(1, linkId).bind(2, first).bind(3, last);
    while (s.step())
        rows[s.integer(0)] = summaryFromRow(s, length);
    // Minutes and hours not summed up yet (still running, or with probes not written yet) are
    // summed up here from the raw probes.
    std::set<qint64> fresh;
    const auto& dirty = hours ? m_dirtyHours : m_dirtyMinutes;
    for (auto it = dirty.lower_bound({linkId, first});
         it != dirty.end() && it->first == linkId && it->second <= last; ++it)
        fresh.insert(it->second);
    for (const PendingProbe& q : queued) {
        const qint64 index = floorDiv(q.startMs, length);
        if (q.linkId == linkId && index >= first && index <= last)
            fresh.insert(index);
    }
    for (const qint64 index : fresh) {
        // A period is computed anew from all its raw probes rather than added to the stored row,
        // because a 95th percentile cannot be updated from a summary.
        Samples samples = samplesOf(db, linkId, index * length, (index + 1) * length, queued);
        if (samples.count == 0)
            rows.erase(index);
        else
            rows[index] =
                summarize(index * length, samples.count, samples.failures, samples.totals);
    }
    std::vector<HistorySummary> list;
    list.reserve(rows.size());
    for (auto& [index, sum] : rows)
        list.push_back(std::move(sum));
    return list;
}

// Collects what the history view shows of one link. It works while the store is closed too, with
// what a read-only look and the queue can give. If a query fails, the parts read before it stay in
// the result, unavailableReason says why, and the store's connection is left open.
LinkHistory HistoryStore::read(qint64 linkId, qint64 nowMs, const std::vector<PendingProbe>& queued)
{
    LinkHistory h;
    h.linkId = linkId;
    h.nowUtc = QDateTime::fromMSecsSinceEpoch(nowMs, Qt::UTC);

    // While the store is closed (the file cannot be written), a read-only look still shows
    // what the file holds, if it is ours.
    SqliteConnection look;
    sqlite3* db = m_db.get();
    if (!db) {
        sqlite3* handle = nullptr;
        if (QFileInfo::exists(m_path) &&
            sqlite3_open_v2(QFile::encodeName(m_path).constData(), &handle, SQLITE_OPEN_READONLY,
                            nullptr) == SQLITE_OK) {
            // Owned outside the try block below, so it outlives the statements made on it. The
            // other branch takes ownership as well, since a failed opening can leave a handle to
            // close.
            look = SqliteConnection(handle);
            sqlite3_busy_timeout(handle, busyTimeoutMs);
            try {
                Stmt id = prepared(handle, "PRAGMA application_id");
                // For a file with another id db stays null, and the result is made from the queued
                // probes only.
                if (id.step() && id.integer(0) == applicationId)
                    db = handle;
            } catch (const Failure&) {
            }
        } else {
            look = SqliteConnection(handle);
        }
    }

    std::vector<PendingProbe> mine;
    for (const PendingProbe& q : queued)
        if (q.linkId == linkId)
            mine.push_back(q);

    try {
        if (db) {
            // The start is moved on by one minute so that the running minute is one of the 1440:
            // from minute N - 1439 to minute N. The + 1 lets a probe started exactly at nowMs be
            // included, since the end is exclusive.
            h.last24hByMinute =
                summaries(db, linkId, false, nowMs - msPerDay + msPerMinute, nowMs + 1, mine);
            // In the same way 720 hours, the running one included.
            h.last30dByHour =
                summaries(db, linkId, true, nowMs - 30 * msPerDay + msPerHour, nowMs + 1, mine);

            Stmt raw = prepared(db, "SELECT start_ms, outcome, lookup_us, connect_us, tls_us, "
                                    "first_byte_us, total_us, body_bytes FROM probe "
                                    "WHERE link_id=? AND start_ms>=? ORDER BY start_ms");
            raw.bind(1, linkId).bind(2, nowMs - msPerHour);
            while (raw.step())
                h.lastHour.push_back(probeFromRow(raw, linkId));

            // Only the newest probe is read with its failure text. The left join keeps a probe
            // that has none.
            Stmt last = prepared(db, "SELECT p.start_ms, p.outcome, p.lookup_us, p.connect_us, "
                                     "p.tls_us, p.first_byte_us, p.total_us, p.body_bytes, t.text "
                                     "FROM probe p LEFT JOIN failure_text t ON t.id=p.text_id "
                                     "WHERE p.link_id=? ORDER BY p.start_ms DESC LIMIT 1");
            last.bind(1, linkId);
            if (last.step()) {
                HistoryProbe p = probeFromRow(last, linkId);
                if (!last.isNull(8))
                    p.failureText = last.text(8);
                h.lastProbe = std::move(p);
            }

            Stmt incidents = prepared(db, "SELECT start_ms, end_ms, first_text FROM incident "
                                          "WHERE link_id=? ORDER BY start_ms DESC LIMIT ?");
            incidents.bind(1, linkId).bind(2, incidentsRead);
            while (incidents.step()) {
                HistoryIncident i;
                i.startUtc = QDateTime::fromMSecsSinceEpoch(incidents.integer(0), Qt::UTC);
                if (!incidents.isNull(1))
                    i.endUtc = QDateTime::fromMSecsSinceEpoch(incidents.integer(1), Qt::UTC);
                i.firstFailureText = incidents.text(2);
                h.incidents.push_back(std::move(i));
            }
        }
    } catch (const Failure& f) {
        h.unavailableReason = reasonFor(f.code, QString::fromUtf8(sqlite3_errstr(f.code)));
    }

    // Probes not written yet belong to the figures too.
    std::sort(mine.begin(), mine.end(),
              [](const PendingProbe& a, const PendingProbe& b) { return a.startMs < b.startMs; });
    // These go behind the file's rows; the stable sort below then merges both, and for equal
    // starts the stored probe stays first.
    for (const PendingProbe& q : mine) {
        if (q.startMs >= nowMs - msPerHour)
            h.lastHour.push_back(probeFromPending(q, false));
    }
    std::stable_sort(h.lastHour.begin(), h.lastHour.end(),
                     [](const HistoryProbe& a, const HistoryProbe& b) {
                         return a.startedAtUtc < b.startedAtUtc;
                     });
    // `mine` is sorted by now, so its last element is the newest queued probe. On equal starts it
    // wins, being the later arrival.
    if (!mine.empty() &&
        (!h.lastProbe || h.lastProbe->startedAtUtc.toMSecsSinceEpoch() <= mine.back().startMs))
        h.lastProbe = probeFromPending(mine.back(), true);

    // The share of successful probes, from 0 to 1, weighted by probes and not by periods: 1440
    // probes with 36 failures give 1404 / 1440 = 0.975. Without any probe there is no value, which
    // is different from an uptime of 0.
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
    // Taken from the 30-day list, starting 167 hours before the running hour, which makes 168
    // hours with it.
    h.uptime7d = uptime(h.last30dByHour, (floorDiv(nowMs, msPerHour) - 7 * 24 + 1) * msPerHour);
    h.uptime30d = uptime(h.last30dByHour, std::numeric_limits<qint64>::min());
    return h;
}

// Gives the per-minute counts of the last 24 hours and the last total time of each link in the
// file, to start the tooltip figures with. Probes still queued are not included. If a read fails,
// the links finished before it are returned.
QHash<qint64, GlanceSeed> HistoryStore::glanceSeeds(qint64 nowMs)
{
    QHash<qint64, GlanceSeed> seeds;
    if (!m_db)
        return seeds;
    try {
        Stmt lastTotal = prepared(m_db.get(), "SELECT total_us FROM probe WHERE link_id=? "
                                              "ORDER BY start_ms DESC LIMIT 1");
        for (const qint64 link : m_links) {
            if (m_forgotten.contains(link))
                continue;
            GlanceSeed seed;
            for (const HistorySummary& s :
                 summaries(m_db.get(), link, false, nowMs - msPerDay + msPerMinute, nowMs + 1, {}))
                seed.minutes.push_back(
                    {floorDiv(s.startUtc.toMSecsSinceEpoch(), msPerMinute), s.count, s.failures});
            lastTotal.reset().bind(1, link);
            // If the newest probe had no total time, lastTotalUs keeps its default; an older time
            // is not searched for.
            if (lastTotal.step() && !lastTotal.isNull(0))
                seed.lastTotalUs = lastTotal.integer(0);
            sqlite3_reset(lastTotal.get());
            seeds.insert(link, std::move(seed));
        }
    } catch (const Failure&) {
        // The tooltips then start from this run's probes alone; the view says what is wrong.
    }
    return seeds;
}

// Gives each link whose down period has no end in the file, with its start. Empty when the store
// is closed.
QHash<qint64, qint64> HistoryStore::openIncidents()
{
    QHash<qint64, qint64> open;
    if (!m_db)
        return open;
    try {
        Stmt rows = prepared(m_db.get(), "SELECT link_id, min(start_ms) FROM incident "
                                         "WHERE end_ms IS NULL GROUP BY link_id");
        while (rows.step()) {
            // The rows of a link being deleted may still be in the file and must not be reported
            // as down.
            if (!m_forgotten.contains(rows.integer(0)))
                open.insert(rows.integer(0), rows.integer(1));
        }
    } catch (const Failure&) {
        // Then every link down is told as new once more; nothing else depends on it.
    }
    return open;
}

namespace {

QString cannotRead(const QString& path, int code)
{
    return u"The history file could not be read: %1 (%2)."_s.arg(
        QDir::toNativeSeparators(path), QString::fromUtf8(sqlite3_errstr(code)));
}

} // namespace

// Fixes the record of one link at this moment so that an export can read it later while the store
// goes on writing. It has to be called between two calls of write(), with exactly the probes not
// written yet; otherwise probes are missing or counted twice. It returns an object in any case; an
// error in opening the file is kept in it and reported by writeCsv().
std::unique_ptr<HistorySnapshot>
HistoryStore::snapshot(qint64 linkId, const std::vector<PendingProbe>& queued) const
{
    std::unique_ptr<HistorySnapshot> snap(new HistorySnapshot);
    snap->m_path = m_path;
    snap->m_linkId = linkId;
    for (const PendingProbe& q : queued) {
        if (q.linkId != linkId)
            continue;
        snap->m_queued.push_back(q);
        // The stored summary of such a period, if there is one, lacks this probe.
        snap->m_freshMinutes.insert(floorDiv(q.startMs, msPerMinute));
        snap->m_freshHours.insert(floorDiv(q.startMs, msPerHour));
    }
    std::stable_sort(
        snap->m_queued.begin(), snap->m_queued.end(),
        [](const PendingProbe& a, const PendingProbe& b) { return a.startMs < b.startMs; });
    // Minutes and hours whose summaries in the file are missing or behind their raw probes.
    const auto fresh = [linkId](const std::set<std::pair<qint64, qint64>>& dirty,
                                std::set<qint64>& into) {
        for (auto it = dirty.lower_bound({linkId, std::numeric_limits<qint64>::min()});
             it != dirty.end() && it->first == linkId; ++it)
            into.insert(it->second);
    };
    fresh(m_dirtyMinutes, snap->m_freshMinutes);
    fresh(m_dirtyHours, snap->m_freshHours);

    if (!QFileInfo::exists(m_path))
        return snap; // nothing written yet: the queued probes are the whole record
    sqlite3* handle = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(m_path).constData(), &handle,
                                   SQLITE_OPEN_READONLY, nullptr);
    // Closes the connection on each early return below; only a complete snapshot takes it over.
    SqliteConnection db(handle);
    if (rc != SQLITE_OK) {
        snap->m_openError = cannotRead(m_path, rc);
        return snap;
    }
    sqlite3_busy_timeout(handle, busyTimeoutMs);
    try {
        // The read transaction begins with the first read below and keeps that moment for
        // every later read on this connection, whatever the store writes meanwhile: the
        // queued probes and the summaries not written yet taken above fit it exactly.
        prepared(handle, "BEGIN").step();
        Stmt header = prepared(handle, "SELECT (SELECT application_id FROM pragma_application_id), "
                                       "(SELECT user_version FROM pragma_user_version)");
        // BEGIN alone takes no lock and fixes nothing. This read does, and the open transaction
        // keeps it after the statement is gone.
        header.step();
        if (header.integer(0) != applicationId || header.integer(1) != schemaVersion)
            return snap; // not a history of ours: nothing of the link is in it
    } catch (const Failure& f) {
        // A file that is no database holds nothing of ours, so the queued probes are exported
        // without an error. Other failures are reported, because the export would lack rows the
        // file has.
        if ((f.code & 0xff) != SQLITE_NOTADB)
            snap->m_openError = cannotRead(m_path, f.code);
        return snap;
    }
    // The transaction stays open for as long as the snapshot holds the connection. Until then
    // checkpoints cannot fold in what is committed after this moment, so the log can grow during a
    // long export.
    snap->m_db = std::move(db);
    return snap;
}

HistorySnapshot::~HistorySnapshot() = default;

// Writes the raw probes, then the minutes, then the hours, row by row, without gathering the
// stored rows in memory. Returns an empty string on success but also when the device failed, so
// the caller has to check out.error() as well. `stop` may be empty; it is asked between rows.
QString HistorySnapshot::writeCsv(HistoryCsvWriter& out, const std::function<bool()>& stop)
{
    if (!m_openError.isEmpty())
        return m_openError;
    const QString stoppedReason = u"The export was stopped."_s;
    // A device that failed stops the export too; the caller reports its error.
    const auto stopped = [&] { return !out.error().isEmpty() || (stop && stop()); };
    const auto why = [&] { return out.error().isEmpty() ? stoppedReason : QString(); };
    sqlite3* db = m_db.get();
    try {
        // The raw probes, the file's (in the order of its key) and the queued ones merged by
        // their start. A failure text is read from the file only when a probe refers to
        // another text than the probe before it did.
        std::optional<Stmt> raw;
        std::optional<Stmt> text;
        bool more = false;
        if (db) {
            raw = prepared(db, "SELECT start_ms, outcome, lookup_us, connect_us, tls_us, "
                               "first_byte_us, total_us, body_bytes, text_id FROM probe "
                               "WHERE link_id=? ORDER BY start_ms");
            raw->bind(1, m_linkId);
            text = prepared(db, "SELECT text FROM failure_text WHERE id=?");
            more = raw->step();
        }
        auto queued = m_queued.cbegin();
        while (more || queued != m_queued.cend()) {
            if (stopped())
                return why();
            // On equal starts the stored probe goes first, the same order read() gives.
            if (more && (queued == m_queued.cend() || raw->integer(0) <= queued->startMs)) {
                const qint64 textId = raw->optional(8);
                // A missing text id is read as -1 and passed on as 0. The function given here
                // refers to local variables, so it may be called only during this call.
                out.probe(probeFromRow(*raw, m_linkId), std::max<qint64>(textId, 0), [&] {
                    QByteArray bytes;
                    if (textId > 0) {
                        text->reset().bind(1, textId);
                        if (text->step())
                            bytes = text->bytes(0);
                        sqlite3_reset(text->get());
                    }
                    return bytes;
                });
                more = raw->step();
            } else {
                const PendingProbe& q = *queued;
                // A queued probe has no row in failure_text yet, hence the id 0; its text comes
                // from the queue itself.
                out.probe(probeFromPending(q, false), 0,
                          [&q] { return capFailureText(q.failureText); });
                ++queued;
            }
        }

        // The summaries; those of minutes and hours not written yet are summed up from the
        // raw probes, as the history view does.
        const auto summaries = [&](bool hours) {
            const qint64 length = hours ? msPerHour : msPerMinute;
            const auto period =
                hours ? HistoryCsvWriter::Period::Hour : HistoryCsvWriter::Period::Minute;
            const std::set<qint64>& fresh = hours ? m_freshHours : m_freshMinutes;
            std::optional<Stmt> samples;
            if (db)
                samples = prepared(db, "SELECT outcome & 1, total_us FROM probe "
                                       "WHERE link_id=? AND start_ms>=? AND start_ms<?");
            // Counts by the same rules as HistoryStore::samplesOf(), which cannot be used here
            // because it works on the store; a change to one belongs in the other too. A period
            // without probes writes no row.
            const auto sumUp = [&](qint64 index) {
                const qint64 from = index * length;
                const qint64 to = from + length;
                int count = 0;
                int failures = 0;
                std::vector<qint64> totals;
                if (samples) {
                    samples->reset().bind(1, m_linkId).bind(2, from).bind(3, to);
                    while (samples->step()) {
                        ++count;
                        if (samples->integer(0) == 0)
                            ++failures;
                        if (!samples->isNull(1))
                            totals.push_back(samples->integer(1));
                    }
                }
                for (const PendingProbe& q : m_queued) {
                    if (q.startMs < from || q.startMs >= to)
                        continue;
                    ++count;
                    if (!q.ok)
                        ++failures;
                    if (q.phases.totalUs >= 0)
                        totals.push_back(q.phases.totalUs);
                }
                if (count > 0)
                    out.summary(period, summarize(from, count, failures, totals));
            };
            // Both sides are in ascending order and are merged. With stored rows 10 and 12 and
            // fresh periods 11 and 12, row 10 is written as stored, 11 is summed up in between,
            // and 12 is summed up in place of its stored row.
            auto next = fresh.cbegin();
            if (db) {
                Stmt rows = prepared(db, hours ? "SELECT hour, count, failures, timed, min_us, "
                                                 "mean_us, max_us, p95_us FROM hour_summary "
                                                 "WHERE link_id=? ORDER BY hour"
                                               : "SELECT minute, count, failures, timed, min_us, "
                                                 "mean_us, max_us, p95_us FROM minute_summary "
                                                 "WHERE link_id=? ORDER BY minute");
                rows.bind(1, m_linkId);
                while (rows.step()) {
                    if (stopped())
                        return false;
                    const qint64 index = rows.integer(0);
                    while (next != fresh.cend() && *next < index)
                        sumUp(*next++);
                    if (next != fresh.cend() && *next == index) {
                        sumUp(*next++);
                        continue;
                    }
                    out.summary(period, summaryFromRow(rows, length));
                }
            }
            // The fresh periods after the last stored row, or all of them when there is no file to
            // read.
            for (; next != fresh.cend(); ++next) {
                if (stopped())
                    return false;
                sumUp(*next);
            }
            return true;
        };
        // Asked once more at the end: a record too short to be asked about between its rows
        // is stopped too.
        if (!summaries(false) || !summaries(true) || stopped())
            return why();
    } catch (const Failure& f) {
        return cannotRead(m_path, f.code);
    }
    return {};
}

} // namespace tessarly::history
