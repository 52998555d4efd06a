#include "history/HistorySql.h"
#include "history/HistoryStore.h"

#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <limits>

using namespace Qt::StringLiterals;
using namespace tessarly;
using namespace tessarly::history;

namespace {

constexpr qint64 minute = 60'000;
constexpr qint64 baseMs = 1'772'359'200'000;
constexpr qint64 least = std::numeric_limits<qint64>::min();
constexpr qint64 most = std::numeric_limits<qint64>::max();
enum Tables
{
    byMinute,
    byLink,
    moving,
};

// The minutes of link 1's blocks: runs of minutes, gaps, the minute before the epoch, and the
// first and last minutes a clock can give; other links have blocks between and beside them.
const std::vector<qint64> windowsOfLink1 = {windowOf(least),
                                            windowOf(least + 5 * minute),
                                            -minute,
                                            baseMs,
                                            baseMs + minute,
                                            baseMs + 2 * minute,
                                            baseMs + 5 * minute,
                                            baseMs + 6 * minute,
                                            baseMs + 400 * minute,
                                            windowOf(most)};

void insert(sqlite3* db, qint64 link, qint64 window)
{
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO probe_block(link_id, window_ms, count, failures, data) "
                       "VALUES(?,?,1,0,?)",
                       -1, &s, nullptr);
    const QByteArray data = QByteArray::number(link) + '@' + QByteArray::number(window);
    sqlite3_bind_int64(s, 1, link);
    sqlite3_bind_int64(s, 2, window);
    sqlite3_bind_blob(s, 3, data.constData(), int(data.size()), SQLITE_TRANSIENT);
    QCOMPARE(sqlite3_step(s), SQLITE_DONE);
    sqlite3_finalize(s);
}

} // namespace

qint64 scalar(const QString& path, const QByteArray& sql)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    qint64 value = -1;
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW)
        value = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    sqlite3_close_v2(db);
    return value;
}

/// The blocks found by minute: one link's blocks of a time range read in order of their
/// minute (on the index by minute and on the former index by link alike), and found again on
/// opening after a crash for the summaries not written yet.
class LinkBlocksTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void oneLinksBlocksInOrder_data();
    void oneLinksBlocksInOrder();
    void summariesNotWrittenBeforeACrashAreMadeOnOpening();
};

void LinkBlocksTest::oneLinksBlocksInOrder_data()
{
    QTest::addColumn<int>("tables");
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("to");
    for (const int tables : {byMinute, byLink, moving}) {
        const char* index = tables == byMinute ? "index by minute"
                            : tables == byLink ? "index by link"
                                               : "half of them still to be moved";
        QTest::addRow("%s, all", index) << tables << least << most;
        QTest::addRow("%s, a run and its gap", index)
            << tables << baseMs + minute << baseMs + 6 * minute;
        QTest::addRow("%s, from within a minute", index)
            << tables << baseMs + minute / 2 << baseMs + 7 * minute;
        QTest::addRow("%s, none between", index)
            << tables << baseMs + 7 * minute << baseMs + 400 * minute;
        QTest::addRow("%s, the earliest only", index) << tables << least << windowOf(least) + 1;
        QTest::addRow("%s, the latest only", index) << tables << windowOf(most) << most;
        QTest::addRow("%s, empty range", index) << tables << baseMs << baseMs;
    }
}

void LinkBlocksTest::oneLinksBlocksInOrder()
{
    QFETCH(int, tables);
    QFETCH(qint64, from);
    QFETCH(qint64, to);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"history.db"_s);
    {
        HistoryStore store(path);
        QCOMPARE(store.open(), QString());
    }
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    for (const qint64 w : windowsOfLink1) {
        insert(db, 1, w);
        insert(db, 2, w); // a link beside it in every minute
    }
    for (const qint64 w : {baseMs + 3 * minute, baseMs + 4 * minute, baseMs + 100 * minute})
        insert(db, 3, w); // minutes of other links only
    insert(db, 0, baseMs + 5 * minute);
    if (tables == byLink)
        QCOMPARE(sqlite3_exec(db,
                              "DROP INDEX probe_block_by_minute; CREATE UNIQUE INDEX "
                              "probe_block_by_link ON probe_block(link_id, window_ms)",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
    // Every other minute of each link still in the second schema's table, by link; and a stale copy
    // there of each of link 1's blocks already moved, which the moved one hides.
    if (tables == moving)
        QCOMPARE(sqlite3_exec(
                     db,
                     "CREATE TABLE probe_block_old(id INTEGER PRIMARY KEY, link_id "
                     "INTEGER NOT NULL, window_ms INTEGER NOT NULL, count INTEGER NOT "
                     "NULL, failures INTEGER NOT NULL, data BLOB NOT NULL); "
                     "CREATE UNIQUE INDEX probe_block_by_link ON "
                     "probe_block_old(link_id, window_ms); "
                     "INSERT INTO probe_block_old SELECT * FROM probe_block WHERE id%4 IN (1, 2); "
                     "DELETE FROM probe_block WHERE id%4 IN (1, 2); "
                     "INSERT INTO probe_block_old(link_id, window_ms, count, failures, "
                     "data) SELECT link_id, window_ms, 1, 0, 'stale' FROM probe_block "
                     "WHERE link_id=1",
                     nullptr, nullptr, nullptr),
                 SQLITE_OK);

    std::vector<qint64> expected;
    for (const qint64 w : windowsOfLink1)
        if (w >= from && w < to)
            expected.push_back(w);
    std::vector<qint64> read;
    LinkBlocks blocks(db, layoutOf(db), 1, from, to);
    while (blocks.next()) {
        read.push_back(blocks.windowMs());
        QCOMPARE(blocks.data(), "1@" + QByteArray::number(blocks.windowMs()));
    }
    QVERIFY(!blocks.next()); // and stays at its end
    sqlite3_close_v2(db);
    QCOMPARE(read, expected);
}

void LinkBlocksTest::summariesNotWrittenBeforeACrashAreMadeOnOpening()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"history.db"_s);
    const auto probe = [](qint64 link, qint64 at) {
        PendingProbe p;
        p.linkId = link;
        p.startMs = at;
        p.ok = at % 7 != 0;
        p.httpStatus = p.ok ? 200 : 503;
        p.phases = PhaseTimes{10, 20, -1, 300, 400 + at % 1000};
        p.bodyBytes = 100;
        return p;
    };
    // Three links probed for 20 minutes, a probe every 10 s, a write every 10 s; link 2 stops
    // after 5 minutes. The program then ends without closing the file (a crash), once every
    // block and summary is written.
    const qint64 end = baseMs + 20 * minute;
    {
        HistoryStore store(path);
        QCOMPARE(store.open(), QString());
        for (qint64 t = baseMs; t < end; t += 10'000) {
            WriteBatch batch;
            for (const qint64 link : {1, 2, 3})
                if (link != 2 || t < baseMs + 5 * minute)
                    batch.probes.push_back(probe(link, t + link));
            QCOMPARE(store.write(batch, t + 10'000), QString());
        }
        QCOMPARE(store.write({}, end + HistoryStore::blockGraceMs + 1), QString());
    }
    const auto summariesInFile = [&](qint64 link) {
        return scalar(path, "SELECT count(*) FROM minute_summary WHERE link_id=" +
                                QByteArray::number(link));
    };
    for (const qint64 link : {1, 2, 3})
        QCOMPARE(summariesInFile(link), link == 2 ? 5 : 20);
    QCOMPARE(scalar(path, "SELECT count(*) FROM probe_block WHERE link_id=1"), 20);
    // What a crash leaves (taken out by hand): link 1's last five minutes summed up in none,
    // link 3's third last not (a minute of many links is summed up over more than one
    // transaction), while its newer minutes are.
    {
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
        const QByteArray sql =
            "DELETE FROM minute_summary WHERE (link_id=1 AND minute>=" +
            QByteArray::number(baseMs / minute + 15) +
            ") OR (link_id=3 AND minute=" + QByteArray::number(baseMs / minute + 17) + ")";
        QCOMPARE(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close_v2(db);
    }
    QCOMPARE(summariesInFile(1), 15);
    QCOMPARE(summariesInFile(3), 19);

    // Opened again: every minute of the blocks is summed up, shown and then written.
    HistoryStore store(path);
    QCOMPARE(store.open(), QString());
    const qint64 now = end + minute;
    for (const qint64 link : {1, 2, 3}) {
        const LinkHistory h = store.read(link, now, {});
        QCOMPARE(h.last24hByMinute.size(), std::size_t(link == 2 ? 5 : 20));
        for (const HistorySummary& s : h.last24hByMinute)
            QCOMPARE(s.count, 6);
    }
    QCOMPARE(store.write({}, now + HistoryStore::summaryDelayMs), QString());
    for (const qint64 link : {1, 3})
        QCOMPARE(summariesInFile(link), 20);
}

QTEST_GUILESS_MAIN(LinkBlocksTest)
#include "LinkBlocksTest.moc"
