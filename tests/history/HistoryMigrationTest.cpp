#include "history/CsvExport.h"
#include "history/HistoryRecorder.h"
#include "history/HistoryStore.h"
#include "history/ProbeBlock.h"
#include "history/RawProbes.h"

#include "Wait.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <atomic>
#include <memory>

using namespace Qt::StringLiterals;
using namespace tessarly;
using namespace tessarly::history;

namespace {

// The fixture's clock: its probes lie between 10:00 and 10:22 on 2026-03-01 (UTC).
constexpr qint64 baseMs = 1'772'359'200'000;

struct Row
{
    qint64 linkId;
    BlockProbe probe;
    QByteArray text;
    bool operator==(const Row&) const = default;
};

sqlite3* openReadOnly(const QString& path)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    return db;
}

// The texts of the first schema are kept whole, and the move leaves their rows as they are.
QByteArray textOf(sqlite3* db, qint64 id)
{
    sqlite3_stmt* s = nullptr;
    QByteArray text;
    sqlite3_prepare_v2(db, "SELECT text FROM failure_text WHERE id=?", -1, &s, nullptr);
    sqlite3_bind_int64(s, 1, id);
    if (sqlite3_step(s) == SQLITE_ROW)
        text = QByteArray(static_cast<const char*>(sqlite3_column_blob(s, 0)),
                          sqlite3_column_bytes(s, 0));
    sqlite3_finalize(s);
    return text;
}

// The rows with the texts their probes name, read from `db`, which is then closed.
std::vector<Row> withTexts(sqlite3* db, std::vector<Row> rows)
{
    for (Row& r : rows)
        if (r.probe.textId > 0)
            r.text = textOf(db, r.probe.textId);
    sqlite3_close_v2(db);
    return rows;
}

// Every probe of a first-schema file, in the order of its key, with its text.
std::vector<Row> legacyRows(const QString& path)
{
    std::vector<Row> rows;
    sqlite3* db = openReadOnly(path);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT link_id, start_ms, outcome, lookup_us, connect_us, tls_us, "
                       "first_byte_us, total_us, body_bytes, text_id FROM probe ORDER BY "
                       "link_id, start_ms",
                       -1, &s, nullptr);
    const auto optional = [&](int c) {
        return sqlite3_column_type(s, c) == SQLITE_NULL ? -1 : sqlite3_column_int64(s, c);
    };
    while (sqlite3_step(s) == SQLITE_ROW) {
        Row r;
        r.linkId = sqlite3_column_int64(s, 0);
        r.probe.startMs = sqlite3_column_int64(s, 1);
        r.probe.ok = (sqlite3_column_int64(s, 2) & 1) != 0;
        r.probe.httpStatus = int(sqlite3_column_int64(s, 2) >> 1);
        r.probe.phases =
            PhaseTimes{optional(3), optional(4), optional(5), optional(6), optional(7)};
        r.probe.bodyBytes = optional(8);
        r.probe.textId = std::max<qint64>(0, optional(9));
        rows.push_back(r);
    }
    sqlite3_finalize(s);
    return withTexts(db, std::move(rows));
}

qint64 scalar(const QString& path, const char* sql)
{
    sqlite3* db = openReadOnly(path);
    sqlite3_stmt* s = nullptr;
    qint64 value = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        value = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    sqlite3_close_v2(db);
    return value;
}

// Every probe of the blocks, by link then minute, with its text.
std::vector<Row> blockRows(const QString& path)
{
    std::vector<Row> rows;
    sqlite3* db = openReadOnly(path);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT link_id, data FROM probe_block ORDER BY link_id, window_ms", -1,
                       &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
        const auto block = decodeProbeBlock(QByteArray(
            static_cast<const char*>(sqlite3_column_blob(s, 1)), sqlite3_column_bytes(s, 1)));
        if (!block) {
            rows.push_back({}); // a block that does not decode shows as an empty row
            continue;
        }
        for (const BlockProbe& p : *block)
            rows.push_back({sqlite3_column_int64(s, 0), p, {}});
    }
    sqlite3_finalize(s);
    return withTexts(db, std::move(rows));
}

void exec(const QString& path, const char* sql)
{
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK)
        qWarning("%s: %s", sql, error);
    sqlite3_free(error);
    sqlite3_close_v2(db);
}

QByteArray fileHash(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// Every row of a summary table, by link then time, as text.
QStringList summaryRows(const QString& path, const char* table, const char* time)
{
    QStringList rows;
    sqlite3* db = openReadOnly(path);
    sqlite3_stmt* s = nullptr;
    const QByteArray sql = QByteArray("SELECT link_id, ") + time +
                           ", count, failures, timed, min_us, mean_us, max_us, p95_us FROM " +
                           table + " ORDER BY link_id, " + time;
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &s, nullptr) == SQLITE_OK) {
        while (sqlite3_step(s) == SQLITE_ROW) {
            QStringList row;
            for (int c = 0; c < 9; ++c)
                row << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, c)));
            rows << row.join(u'|');
        }
    }
    sqlite3_finalize(s);
    sqlite3_close_v2(db);
    return rows;
}

// Everything the history view shows of a link, as lines of text.
QStringList described(const LinkHistory& h)
{
    QStringList lines;
    const auto probe = [](const HistoryProbe& p) {
        return u"%1 ok=%2 %3 %4/%5/%6/%7/%8 %9 [%10]"_s.arg(p.startedAtUtc.toMSecsSinceEpoch())
            .arg(p.ok)
            .arg(p.httpStatus)
            .arg(p.phases.nameLookupUs)
            .arg(p.phases.connectUs)
            .arg(p.phases.tlsUs)
            .arg(p.phases.firstByteUs)
            .arg(p.phases.totalUs)
            .arg(p.bodyBytes)
            .arg(p.failureText);
    };
    const auto summary = [](const HistorySummary& s) {
        return u"%1 %2/%3/%4 %5 %6 %7 %8"_s.arg(s.startUtc.toMSecsSinceEpoch())
            .arg(s.count)
            .arg(s.failures)
            .arg(s.timed)
            .arg(s.minUs)
            .arg(s.meanUs)
            .arg(s.maxUs)
            .arg(s.p95Us);
    };
    lines << u"reason: "_s + h.unavailableReason;
    lines << u"uptime %1 %2 %3"_s.arg(h.uptime24h.value_or(-1))
                 .arg(h.uptime7d.value_or(-1))
                 .arg(h.uptime30d.value_or(-1));
    for (const HistoryProbe& p : h.lastHour)
        lines << u"hour: "_s + probe(p);
    for (const HistorySummary& s : h.last24hByMinute)
        lines << u"minute: "_s + summary(s);
    for (const HistorySummary& s : h.last30dByHour)
        lines << u"hour summary: "_s + summary(s);
    lines << u"last: "_s + (h.lastProbe ? probe(*h.lastProbe) : u"none"_s);
    for (const HistoryIncident& i : h.incidents)
        lines << u"incident: %1 %2 %3"_s.arg(i.startUtc.toMSecsSinceEpoch())
                     .arg(i.endUtc.isValid() ? i.endUtc.toMSecsSinceEpoch() : -1)
                     .arg(i.firstFailureText);
    return lines;
}

// The lines of described() and exported() but those of the hours: a look at the file has only
// the hours the store wrote, and it writes an hour once it is over.
QStringList withoutHours(QStringList lines)
{
    lines.removeIf([](const QString& line) {
        return line.startsWith(u"uptime"_s) || line.startsWith(u"hour summary:"_s) ||
               line.startsWith(u"hour,"_s);
    });
    return lines;
}

// A link's CSV export as the store reads it now.
QByteArray exported(HistoryStore& store, qint64 linkId, const std::vector<PendingProbe>& queued)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    HistoryCsvWriter writer(buffer);
    const QString error = store.snapshot(linkId, queued)->writeCsv(writer, {});
    return error.isEmpty() ? buffer.data() : error.toUtf8();
}

// A history.db of the given schema: the fixtures of the first and the third (each made by that
// version's recorder), the second made from the third by SQL (the same probes and summaries,
// the blocks' index by link, no newest block noted per link).
void makeFileOfSchema(int schema, const QString& path)
{
    const QString fixture =
        QFINDTESTDATA(schema == 1 ? "fixtures/history-v1.db" : "fixtures/history-v3.db");
    QVERIFY(!fixture.isEmpty());
    QFile::remove(path);
    QVERIFY(QFile::copy(fixture, path));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    if (schema == 2)
        exec(path, "DROP INDEX probe_block_by_minute; "
                   "CREATE UNIQUE INDEX probe_block_by_link ON probe_block(link_id, window_ms); "
                   "ALTER TABLE link DROP COLUMN last_block_ms; PRAGMA user_version=2");
    QCOMPARE(scalar(path, "PRAGMA user_version"), schema);
}

} // namespace

/// A history.db written by the first schema (a row per probe; tests/history/fixtures) is moved
/// into blocks in place, a bounded step per write, without losing a probe.
class HistoryMigrationTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void everyProbeMovesInSteps();
    void aMoveThatCannotBeWrittenLeavesTheFileReadable();
    void theSecondSchemaGainsTheIndexByMinute();
    void everyOlderSchemaMovesInBoundedSteps_data();
    void everyOlderSchemaMovesInBoundedSteps();
    void aRefusedStepGivesSqlitesOwnReason_data();
    void aRefusedStepGivesSqlitesOwnReason();

private:
    std::unique_ptr<HistoryRecorder> makeRecorder(qint64 maxPageCount = 0)
    {
        HistoryRecorder::Options o;
        o.path = m_path;
        auto now = m_now;
        o.wallClock = [now] { return QDateTime::fromMSecsSinceEpoch(now->load(), Qt::UTC); };
        o.batchInterval = std::chrono::hours(1);
        o.retryInterval = std::chrono::hours(1);
        o.maxPageCount = maxPageCount;
        o.migrationStep = 200;
        return std::make_unique<HistoryRecorder>(o);
    }
    void flush(HistoryRecorder& r) { QVERIFY(test::waitFor(r.flushNow(), 20'000)); }
    LinkHistory read(HistoryRecorder& r, qint64 linkId)
    {
        QFuture<LinkHistory> f = r.linkHistory(linkId);
        return test::waitFor(f, 20'000) ? f.result() : LinkHistory{};
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
    std::vector<Row> m_rows;
    std::shared_ptr<std::atomic<qint64>> m_now;
};

void HistoryMigrationTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath(u"history.db"_s);
    const QString fixture = QFINDTESTDATA("fixtures/history-v1.db");
    QVERIFY(!fixture.isEmpty());
    QVERIFY(QFile::copy(fixture, m_path));
    QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner);
    m_rows = legacyRows(m_path);
    QCOMPARE(m_rows.size(), std::size_t(1231)); // what the fixture holds
    m_now = std::make_shared<std::atomic<qint64>>(baseMs + 30 * 60'000);
}

void HistoryMigrationTest::everyProbeMovesInSteps()
{
    const qint64 minutes = scalar(m_path, "SELECT count(*) FROM minute_summary");
    auto recorder = makeRecorder();
    QSignalSpy openIncidents(recorder.get(), &HistoryRecorder::openIncidentsFound);
    flush(*recorder);
    // Each write moves one step of 200 rows. The recorder's first write at open and the flush
    // are one write or two, as the worker's turns fall (two under load), but never the whole
    // table at once. Meanwhile reads see the old rows and the blocks alike.
    QCOMPARE(scalar(m_path, "PRAGMA user_version"), 4);
    const qint64 firstSteps = qint64(m_rows.size()) - scalar(m_path, "SELECT count(*) FROM probe");
    QVERIFY2(firstSteps == 200 || firstSteps == 400, QByteArray::number(firstSteps).constData());
    LinkHistory h = read(*recorder, 1);
    QVERIFY(h.unavailableReason.isEmpty());
    QCOMPARE(h.lastHour.size(), std::size_t(1201));
    QVERIFY(h.lastProbe);
    QCOMPARE(h.lastProbe->httpStatus, 204); // the twin moved on by a millisecond, kept as well
    QTRY_COMPARE(openIncidents.count(), 1);
    const auto open = openIncidents.at(0).at(0).value<QHash<qint64, QDateTime>>();
    QCOMPARE(open.keys(), QList<qint64>{2});

    for (int i = 0; i < 10; ++i)
        flush(*recorder);
    QCOMPARE(scalar(m_path, "SELECT count(*) FROM sqlite_master WHERE name='probe'"), 0);
    QCOMPARE(scalar(m_path, "SELECT count(*) FROM minute_summary"), minutes);

    // Every probe with every figure and its text, in its block.
    std::vector<Row> moved;
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(m_path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT link_id, data FROM probe_block ORDER BY link_id, window_ms", -1,
                       &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
        const auto block = decodeProbeBlock(QByteArray(
            static_cast<const char*>(sqlite3_column_blob(s, 1)), sqlite3_column_bytes(s, 1)));
        QVERIFY(block);
        for (const BlockProbe& p : *block)
            moved.push_back({sqlite3_column_int64(s, 0), p, {}});
    }
    sqlite3_finalize(s);
    // The texts kept their rows and ids: the old ones were not rewritten.
    for (Row& r : moved)
        if (r.probe.textId > 0)
            r.text = textOf(db, r.probe.textId);
    sqlite3_close_v2(db);
    QCOMPARE(moved.size(), m_rows.size());
    for (std::size_t i = 0; i < moved.size(); ++i)
        QVERIFY2(moved[i] == m_rows[i], qPrintable(QString::number(i)));

    // And the recorder goes on writing into the moved file.
    h = read(*recorder, 2);
    QVERIFY(h.lastProbe);
    QVERIFY(h.lastProbe->failureText.endsWith(u"\"} (2)"_s));
    QCOMPARE(h.incidents.size(), std::size_t(1));
    QVERIFY(!h.incidents.front().endUtc.isValid());
}

void HistoryMigrationTest::aMoveThatCannotBeWrittenLeavesTheFileReadable()
{
    // The disk is full: not even the new schema can be written.
    const qint64 pages = scalar(m_path, "PRAGMA page_count");
    const QByteArray hash = fileHash(m_path);
    auto recorder = makeRecorder(pages);
    flush(*recorder);
    QTRY_VERIFY(recorder->unavailableReason().contains(u"full"_s));
    QCOMPARE(fileHash(m_path), hash);
    QCOMPARE(scalar(m_path, "PRAGMA user_version"), 1);
    // What the file holds is shown all the same.
    const LinkHistory h = read(*recorder, 1);
    QCOMPARE(h.lastHour.size(), std::size_t(1201));
    QVERIFY(h.lastProbe);
    QCOMPARE(h.last24hByMinute.empty(), false);

    // Room again: the move goes on and keeps everything.
    recorder->setMaxPageCount(0);
    recorder.reset();
    recorder = makeRecorder();
    for (int i = 0; i < 10; ++i)
        flush(*recorder);
    QCOMPARE(scalar(m_path, "SELECT sum(count) FROM probe_block"), qint64(m_rows.size()));
}

void HistoryMigrationTest::theSecondSchemaGainsTheIndexByMinute()
{
    // A file of the second schema, as its code left it: the blocks' index by link, no newest
    // block noted per link.
    makeFileOfSchema(2, m_path);
    const std::vector<Row> before = blockRows(m_path);
    QCOMPARE(before.size(), m_rows.size());
    // Hours later: nothing in the last hour, so the last probe is found through the blocks'
    // newest, on either index.
    m_now->store(baseMs + 3 * 3'600'000);
    const auto lastOf = [&](qint64 link) {
        qint64 last = 0;
        for (const Row& r : before)
            if (r.linkId == link)
                last = std::max(last, r.probe.startMs);
        return last;
    };

    // Another program holds the file: it stays of the second schema and is read as it is.
    {
        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(m_path).constData(), &other), SQLITE_OK);
        QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        auto recorder = makeRecorder();
        flush(*recorder);
        QTRY_VERIFY(recorder->unavailableReason().contains(u"in use"_s));
        const LinkHistory h = read(*recorder, 1);
        QVERIFY(h.lastHour.empty());
        QVERIFY(h.lastProbe);
        QCOMPARE(h.lastProbe->startedAtUtc.toMSecsSinceEpoch(), lastOf(1));
        QCOMPARE(scalar(m_path, "PRAGMA user_version"), 2);
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close_v2(other);
    }

    // Free again: the recorder upgrades it and moves its blocks a step with each write, every
    // probe kept.
    auto recorder = makeRecorder();
    for (int i = 0; i < 10; ++i)
        flush(*recorder);
    QCOMPARE(scalar(m_path, "PRAGMA user_version"), 4);
    QCOMPARE(scalar(m_path, "SELECT count(*) FROM sqlite_master WHERE name='probe_block_by_link'"),
             0);
    QCOMPARE(
        scalar(m_path, "SELECT count(*) FROM sqlite_master WHERE name='probe_block_by_minute'"), 1);
    for (const qint64 link : {1, 2})
        QCOMPARE(scalar(m_path,
                        qPrintable(u"SELECT last_block_ms FROM link WHERE link_id=%1"_s.arg(link))),
                 lastOf(link) / 60'000 * 60'000);
    QVERIFY(blockRows(m_path) == before);
    for (const qint64 link : {1, 2}) {
        const LinkHistory h = read(*recorder, link);
        QVERIFY(h.lastProbe);
        QCOMPARE(h.lastProbe->startedAtUtc.toMSecsSinceEpoch(), lastOf(link));
    }
}

void HistoryMigrationTest::everyOlderSchemaMovesInBoundedSteps_data()
{
    QTest::addColumn<int>("schema");
    // Steps; 0: never. The store records a few probes after the first step, one of them into a
    // minute whose rows are not moved yet, and is dropped after the second.
    QTest::addColumn<int>("droppedAfter");
    QTest::addColumn<bool>("noRoom"); // the first step cannot be written at first
    for (const int schema : {1, 2, 3}) {
        QTest::addRow("schema %d", schema) << schema << 0 << false;
        QTest::addRow("schema %d, recording, the store dropped after 2 steps", schema)
            << schema << 2 << false;
        QTest::addRow("schema %d, no room for the first step", schema) << schema << 0 << true;
    }
}

void HistoryMigrationTest::everyOlderSchemaMovesInBoundedSteps()
{
    QFETCH(int, schema);
    QFETCH(int, droppedAfter);
    QFETCH(bool, noRoom);
    makeFileOfSchema(schema, m_path);
    if (QTest::currentTestFailed())
        return;
    const qint64 now = m_now->load();
    std::vector<Row> probes = schema == 1 ? legacyRows(m_path) : blockRows(m_path);
    QCOMPARE(probes.size(), std::size_t(1231));
    // What the store records meanwhile: a late probe of link 2's first minute (its rows among
    // the last to move), and one of link 1 in a minute it had none.
    std::vector<PendingProbe> recorded;
    for (const auto& [link, at] :
         {std::pair(2, baseMs + 600'500), std::pair(1, baseMs + 1'501'234)}) {
        PendingProbe p;
        p.linkId = link;
        p.startMs = at;
        p.ok = true;
        p.httpStatus = 200;
        p.phases = PhaseTimes{11, 22, -1, 44, 55};
        p.bodyBytes = 7;
        recorded.push_back(p);
    }
    const bool recording = droppedAfter > 0;
    const QStringList minutes = summaryRows(m_path, "minute_summary", "minute");
    const QStringList hours = summaryRows(m_path, "hour_summary", "hour");
    QCOMPARE(minutes.size(), 26);
    QCOMPARE(hours.size(), 2);

    // What the reads give on the file as it is, and what they must give at every step of the
    // move and after it: the store's own, and a read-only look.
    const auto readAll = [&](HistoryStore& store, const std::vector<PendingProbe>& queued = {}) {
        QStringList all;
        for (const qint64 link : {1, 2}) {
            all << described(store.read(link, now, queued));
            all << QString::fromUtf8(exported(store, link, queued)).split(u'\n');
        }
        return all;
    };
    // A store never opened reads the file read-only, as it is.
    const auto lookAt = [&](const std::vector<PendingProbe>& queued = {}) {
        HistoryStore look(m_path);
        return readAll(look, queued);
    };
    QStringList expected = lookAt();
    // Once the probes recorded are written, the reads give what they gave with them queued.
    const QStringList expectedRecorded = lookAt(recorded);
    QCOMPARE(expected.filter(u"hour: "_s).size(), 1231); // both links
    QCOMPARE(expected.filter(u"minute: "_s).size(), 26);

    if (noRoom) {
        // Not even the new tables can be written: the file stays as it was, and is read so.
        const QByteArray hash = fileHash(m_path);
        HistoryStore store(m_path);
        store.setMaxPageCount(scalar(m_path, "PRAGMA page_count"));
        QVERIFY(store.open().contains(u"full"_s));
        QCOMPARE(fileHash(m_path), hash);
        QCOMPARE(scalar(m_path, "PRAGMA user_version"), schema);
        QCOMPARE(readAll(store), expected);
    }

    // A step with each write, a few rows each; the reads give the same answers at every step.
    auto store = std::make_unique<HistoryStore>(m_path);
    store->setMigrationStep(10);
    QCOMPARE(store->open(), QString());
    QCOMPARE(scalar(m_path, "PRAGMA user_version"), 4);
    QVERIFY(store->migrating());
    int steps = 0;
    while (store->migrating() && steps < 1000) {
        WriteBatch batch;
        if (recording && steps == 0) {
            batch.probes = recorded;
            expected = expectedRecorded;
        }
        QCOMPARE(store->write(batch, now), QString());
        ++steps;
        QCOMPARE(readAll(*store), expected);
        QCOMPARE(withoutHours(lookAt()), withoutHours(expected));
        if (!recording)
            QCOMPARE(lookAt(), expected);
        if (steps == droppedAfter) {
            // Dropped between two steps (a crash): the file is read as it is, then the move
            // goes on where it was, with every probe recorded.
            store.reset();
            QCOMPARE(withoutHours(lookAt()), withoutHours(expected));
            store = std::make_unique<HistoryStore>(m_path);
            store->setMigrationStep(10);
            QCOMPARE(store->open(), QString());
            QVERIFY(store->migrating());
            QCOMPARE(readAll(*store), expected);
        }
    }
    // Bounded: a step for each 10 rows of probes or summaries, or each block (a sixteenth of
    // the rows a step, at least one), and one to drop each table once empty.
    // The probe recorded into a minute of the second schema took its block along.
    const int summarySteps = 3 + 1 + 1 + 1; // 26 minutes, 2 hours
    const int blockSteps = schema == 2 ? 26 - (recording ? 1 : 0) + 1 : 0;
    QCOMPARE(steps, (schema == 1 ? 124 + 1 : 0) + blockSteps + summarySteps);
    QVERIFY(!store->migrating());
    for (const char* old : {"probe", "probe_block_old", "minute_summary_old", "hour_summary_old",
                            "probe_block_by_link"})
        QCOMPARE(scalar(m_path, QByteArray(QByteArray("SELECT count(*) FROM sqlite_master WHERE "
                                                      "name='") +
                                           old + "'")
                                    .constData()),
                 0);

    // Every probe with every figure and its text, every summary, in the newest tables.
    if (recording) {
        for (const PendingProbe& p : recorded)
            probes.push_back({p.linkId, blockProbeOf(p), {}});
        std::stable_sort(probes.begin(), probes.end(), [](const Row& a, const Row& b) {
            return std::pair(a.linkId, a.probe.startMs) < std::pair(b.linkId, b.probe.startMs);
        });
    }
    QVERIFY(blockRows(m_path) == probes);
    if (recording) {
        // The summaries of the minutes recorded into were made again (the reads above show
        // them): one minute more.
        QCOMPARE(summaryRows(m_path, "minute_summary", "minute").size(), minutes.size() + 1);
        QCOMPARE(summaryRows(m_path, "hour_summary", "hour").size(), hours.size());
    } else {
        QCOMPARE(summaryRows(m_path, "minute_summary", "minute"), minutes);
        QCOMPARE(summaryRows(m_path, "hour_summary", "hour"), hours);
    }
    for (const qint64 link : {1, 2}) {
        qint64 last = 0;
        for (const Row& r : probes)
            if (r.linkId == link)
                last = std::max(last, r.probe.startMs);
        QCOMPARE(scalar(m_path,
                        qPrintable(u"SELECT last_block_ms FROM link WHERE link_id=%1"_s.arg(link))),
                 last / 60'000 * 60'000);
    }
    // And the store goes on with the newest schema: reopened, it reads the same.
    store.reset();
    store = std::make_unique<HistoryStore>(m_path);
    QCOMPARE(store->open(), QString());
    QVERIFY(!store->migrating());
    QCOMPARE(readAll(*store), expected);
}

void HistoryMigrationTest::aRefusedStepGivesSqlitesOwnReason_data()
{
    QTest::addColumn<int>("schema");
    QTest::addColumn<QByteArray>("refused");
    QTest::newRow("schema 1, its links noted") << 1 << QByteArray("INSERT ON link");
    QTest::newRow("schema 1, a link's newest probe") << 1 << QByteArray("UPDATE ON link");
    QTest::newRow("schema 2, a link's newest block") << 2 << QByteArray("UPDATE ON link");
}

void HistoryMigrationTest::aRefusedStepGivesSqlitesOwnReason()
{
    // A move reads old rows and writes new ones while it reads; a write refused there unwound
    // the read, which set SQLite's message back to "not an error" before the reason was read.
    QFETCH(int, schema);
    QFETCH(QByteArray, refused);
    makeFileOfSchema(schema, m_path);
    if (QTest::currentTestFailed())
        return;
    const QByteArray trigger = "CREATE TRIGGER refuse BEFORE " + refused +
                               " BEGIN SELECT RAISE(ABORT, 'refused by the test'); END";
    exec(m_path, trigger.constData());
    HistoryStore store(m_path);
    store.setMigrationStep(10);
    QString reason = store.open();
    for (int steps = 0; reason.isEmpty() && store.migrating() && steps < 1000; ++steps)
        reason = store.write({}, m_now->load());
    QVERIFY2(reason.contains(u"refused by the test"_s), qPrintable(reason));
}

QTEST_GUILESS_MAIN(HistoryMigrationTest)
#include "HistoryMigrationTest.moc"
