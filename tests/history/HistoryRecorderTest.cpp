// The recorder from outside: what it writes, summarises, prunes, reads back and exports, and
// what it does when the file cannot be written. One file (about 1,150 lines) because every
// case drives the same recorder on the same fake wall clock and reads the file it wrote; the
// block format and the move from older files have their own (ProbeBlockTest.cpp,
// HistoryMigrationTest.cpp).
#include "history/HistoryRecorder.h"
#include "history/CsvExport.h"
#include "history/HistoryStore.h"
#include "history/ProbeBlock.h"
#include "probe/LinkCycle.h"
#include "probe/ProbeOutcomes.h"

#include "CsvParse.h"
#include "ProbeFakes.h"
#include "Wait.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <atomic>
#include <memory>

#ifdef __linux__
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;
using namespace tessarly;
using namespace tessarly::history;

namespace {

// 2026-03-01 10:00:00 UTC: the tests' wall clock starts here and moves only when told.
constexpr qint64 baseMs = 1'772'359'200'000;

struct Step
{
    qint64 atMs; ///< start, from baseMs
    bool ok;
    qint64 totalUs; ///< -1: no response time
    bool flushAfter = false;
};

struct Sum
{
    qint64 startMs; ///< from baseMs
    int count;
    int failures;
    qint64 minUs, meanUs, maxUs, p95Us;
};

} // namespace

Q_DECLARE_METATYPE(QList<Step>)
Q_DECLARE_METATYPE(QList<Sum>)

namespace {

ProbeOutcome outcome(qint64 linkId, qint64 startMs, bool ok, qint64 totalUs = 1000,
                     const QString& text = {})
{
    ProbeOutcome o;
    o.linkId = linkId;
    o.ok = ok;
    o.httpStatus = ok ? 200 : 500;
    o.failureText = ok ? QString() : (text.isEmpty() ? u"down"_s : text);
    o.startedAtUtc = QDateTime::fromMSecsSinceEpoch(startMs, Qt::UTC);
    o.phases.totalUs = totalUs;
    o.bodyBytes = 10;
    return o;
}

QByteArray fileHash(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// One SELECT returning one integer, on a connection of the test's own.
qint64 scalar(const QString& path, const QByteArray& sql)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    qint64 value = -1;
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
        value = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
    return value;
}

// The probes of `linkId` the file holds (in its blocks), oldest first.
std::vector<BlockProbe> storedProbes(const QString& path, qint64 linkId)
{
    std::vector<BlockProbe> probes;
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT data FROM probe_block WHERE link_id=? ORDER BY window_ms",
                           -1, &stmt, nullptr) == SQLITE_OK) {
        sqlite3_bind_int64(stmt, 1, linkId);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const QByteArray bytes(static_cast<const char*>(sqlite3_column_blob(stmt, 0)),
                                   sqlite3_column_bytes(stmt, 0));
            const auto block = decodeProbeBlock(bytes);
            if (!block) {
                probes.push_back({}); // a block that does not decode shows as a probe at 0
                continue;
            }
            probes.insert(probes.end(), block->begin(), block->end());
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
    return probes;
}

qint64 storedFrom(const QString& path, qint64 linkId, qint64 fromMs)
{
    const std::vector<BlockProbe> probes = storedProbes(path, linkId);
    return std::count_if(probes.begin(), probes.end(),
                         [fromMs](const BlockProbe& p) { return p.startMs >= fromMs; });
}

// Makes a file unwritable even for root (which ignores permissions): the immutable flag.
bool setImmutable(const QString& path, bool on)
{
#ifdef __linux__
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
#else
    Q_UNUSED(path)
    Q_UNUSED(on)
    return false;
#endif
}

bool canWrite(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite);
}

} // namespace

/// The recorder against real files in a temporary folder, on a wall clock the test moves.
class HistoryRecorderTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void summariesAndUptime_data();
    void summariesAndUptime();
    void retentionAndBoundedPruning();
    void repeatedFailureTextsAreStoredOnce();
    void textsThatDifferInFiguresShareARow();
    void theBudgetTakesTheOldestRawProbesFirst_data();
    void theBudgetTakesTheOldestRawProbesFirst();
    void summariesOfAWriteRolledBackAreWrittenLater();
    void failureTextCut_data();
    void failureTextCut();
    void incidentsNewestFirst();
    void glanceInMemoryAndSeededFromTheFile();
    void forgettingALinkRemovesItsHistory();
    void faults_data();
    void faults();
    void aRepeatedTextWaitsOnceWhileTheFileIsFull();
    void supersededProbesAreNotRecorded();
    void exportHoldsTheWholeRecord();
    void exportFailsWithoutHarm();
    void recordingSwitchedOffWritesNothing();

private:
    std::unique_ptr<HistoryRecorder> makeRecorder(qint64 maxPageCount = 0, bool recording = true,
                                                  qint64 budgetBytes = defaultBudgetBytes);
    void flush(HistoryRecorder& r) { QVERIFY(test::waitFor(r.flushNow(), 20'000)); }
    LinkHistory read(HistoryRecorder& r, qint64 linkId)
    {
        QFuture<LinkHistory> f = r.linkHistory(linkId);
        if (!test::waitFor(f, 20'000))
            return {};
        return f.result();
    }

    QString exportTo(HistoryRecorder& r, qint64 linkId, const QString& path)
    {
        QFuture<QString> f = r.exportCsv(linkId, path);
        if (!test::waitFor(f, 60'000))
            return u"(the export did not finish)"_s;
        return f.result();
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
    std::shared_ptr<std::atomic<qint64>> m_now;
};

void HistoryRecorderTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath(u"sub/history.db"_s);
    m_now = std::make_shared<std::atomic<qint64>>(baseMs);
}

std::unique_ptr<HistoryRecorder>
HistoryRecorderTest::makeRecorder(qint64 maxPageCount, bool recording, qint64 budgetBytes)
{
    HistoryRecorder::Options o;
    o.path = m_path;
    auto now = m_now;
    o.wallClock = [now] { return QDateTime::fromMSecsSinceEpoch(now->load(), Qt::UTC); };
    o.batchInterval = std::chrono::hours(1); // writes come from flush() alone
    o.retryInterval = std::chrono::milliseconds(50);
    o.maxPageCount = maxPageCount;
    o.recording = recording;
    o.budgetBytes = budgetBytes;
    return std::make_unique<HistoryRecorder>(o);
}

void HistoryRecorderTest::summariesAndUptime_data()
{
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<QList<Sum>>("minutes");
    QTest::addColumn<QList<Sum>>("hours");
    QTest::addColumn<double>("uptime");

    const qint64 s = 1000;
    const qint64 m = 60 * s;
    const qint64 ms = 1000; // in microseconds
    QTest::newRow("one minute") << QList<Step>{{0, true, 100 * ms},
                                               {10 * s, true, 300 * ms},
                                               {20 * s, false, 200 * ms},
                                               {59'999, true, 400 * ms}}
                                << QList<Sum>{{0, 4, 1, 100 * ms, 250 * ms, 400 * ms, 400 * ms}}
                                << QList<Sum>{{0, 4, 1, 100 * ms, 250 * ms, 400 * ms, 400 * ms}}
                                << 0.75;
    QTest::newRow("minute boundary")
        << QList<Step>{{59'999, true, 100 * ms}, {60'000, false, 50 * ms}}
        << QList<Sum>{{0, 1, 0, 100 * ms, 100 * ms, 100 * ms, 100 * ms},
                      {m, 1, 1, 50 * ms, 50 * ms, 50 * ms, 50 * ms}}
        << QList<Sum>{{0, 2, 1, 50 * ms, 75 * ms, 100 * ms, 100 * ms}} << 0.5;
    QTest::newRow("hour boundary, a failure without a time")
        << QList<Step>{{59 * m + 30 * s, true, 10 * ms},
                       {60 * m - 1, false, -1},
                       {60 * m, true, 30 * ms}}
        << QList<Sum>{{59 * m, 2, 1, 10 * ms, 10 * ms, 10 * ms, 10 * ms},
                      {60 * m, 1, 0, 30 * ms, 30 * ms, 30 * ms, 30 * ms}}
        << QList<Sum>{{0, 2, 1, 10 * ms, 10 * ms, 10 * ms, 10 * ms},
                      {60 * m, 1, 0, 30 * ms, 30 * ms, 30 * ms, 30 * ms}}
        << 2.0 / 3.0;
    // A probe that starts in a minute already summed up (it ran long) sums it up again.
    QTest::newRow("late probe after the minute was written")
        << QList<Step>{{70 * s, true, 20 * ms, true}, {110 * s, false, 40 * ms}}
        << QList<Sum>{{m, 2, 1, 20 * ms, 30 * ms, 40 * ms, 40 * ms}}
        << QList<Sum>{{0, 2, 1, 20 * ms, 30 * ms, 40 * ms, 40 * ms}} << 0.5;
    QList<Step> forty;
    for (int i = 1; i <= 40; ++i)
        forty.push_back({qint64(i) * s, i % 10 != 0, qint64(i) * ms});
    QTest::newRow("95th percentile by nearest rank")
        << forty << QList<Sum>{{0, 40, 4, 1 * ms, 20'500, 40 * ms, 38 * ms}}
        << QList<Sum>{{0, 40, 4, 1 * ms, 20'500, 40 * ms, 38 * ms}} << 0.9;
}

void HistoryRecorderTest::summariesAndUptime()
{
    QFETCH(QList<Step>, steps);
    QFETCH(QList<Sum>, minutes);
    QFETCH(QList<Sum>, hours);
    QFETCH(double, uptime);

    const auto check = [&](const LinkHistory& h, const char* when) {
        const auto same = [&](const std::vector<HistorySummary>& got, const QList<Sum>& want) {
            QCOMPARE(qsizetype(got.size()), want.size());
            for (qsizetype i = 0; i < want.size(); ++i) {
                const HistorySummary& g = got[std::size_t(i)];
                const Sum& w = want[i];
                QCOMPARE(g.startUtc.toMSecsSinceEpoch() - baseMs, w.startMs);
                QCOMPARE(g.count, w.count);
                QCOMPARE(g.failures, w.failures);
                QCOMPARE(g.minUs, w.minUs);
                QCOMPARE(g.meanUs, w.meanUs);
                QCOMPARE(g.maxUs, w.maxUs);
                QCOMPARE(g.p95Us, w.p95Us);
            }
        };
        qDebug() << when; // names the step a failure below belongs to
        same(h.last24hByMinute, minutes);
        same(h.last30dByHour, hours);
        QVERIFY(h.uptime24h && h.uptime7d && h.uptime30d);
        QCOMPARE(*h.uptime24h, uptime);
        QCOMPARE(*h.uptime30d, uptime);
        QVERIFY(h.unavailableReason.isEmpty());
    };

    {
        auto recorder = makeRecorder();
        for (const Step& step : steps) {
            m_now->store(baseMs + step.atMs + 100);
            recorder->record(outcome(1, baseMs + step.atMs, step.ok, step.totalUs));
            if (step.flushAfter) {
                m_now->store(baseMs + step.atMs + 60'000);
                flush(*recorder);
            }
        }
        // Queued, not written yet: the same figures.
        check(read(*recorder, 1), "queued");
        flush(*recorder);
        // Written, the last minute and hour still running: the same figures.
        check(read(*recorder, 1), "written");
        m_now->store(baseMs + 3 * 3'600'000);
        flush(*recorder);
        check(read(*recorder, 1), "summed up");
    }
    // Read again from the file alone, by a recorder of its own.
    auto again = makeRecorder();
    check(read(*again, 1), "reopened");
}

void HistoryRecorderTest::retentionAndBoundedPruning()
{
    const qint64 minute = 60'000;
    const qint64 hour = 60 * minute;
    const qint64 day = 24 * hour;
    auto recorder = makeRecorder();
    // A probe a second for three hours (failing with "A", then "B"), then one a minute for ten
    // days. The clock follows two minutes behind the probes, so the blocks of the minutes over
    // are written and the pruning keeps up.
    std::vector<qint64> starts;
    for (qint64 at = 0; at < 3 * hour; at += 1000)
        starts.push_back(at);
    for (qint64 at = 3 * hour; at < 10 * day; at += minute)
        starts.push_back(at);
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const qint64 at = starts[i];
        const bool ok = at >= 3 * hour;
        recorder->record(outcome(7, baseMs + at, ok, 5000, at < 90 * minute ? u"A"_s : u"B"_s));
        if (i % 3000 == 2999 || i + 1 == starts.size()) {
            m_now->store(baseMs + at + 2 * minute);
            flush(*recorder);
        }
    }
    const auto blockCount = [&] { return scalar(m_path, "SELECT count(*) FROM probe_block"); };
    // What is kept: the probes of the minutes not wholly past seven days.
    const auto keptAt = [&](qint64 nowFromBase) {
        const qint64 cut = nowFromBase - rawKeepMs;
        return qint64(std::count_if(starts.begin(), starts.end(), [&](qint64 at) {
            return (at / minute) * minute + minute > cut;
        }));
    };
    QCOMPARE(qint64(storedProbes(m_path, 7).size()), keptAt(m_now->load() - baseMs));
    // Three more days later, 4,320 minutes are past seven days: each transaction deletes no
    // more blocks than its budget, and a few of them delete all.
    const qint64 blocksBefore = blockCount();
    m_now->fetch_add(3 * day);
    flush(*recorder);
    QCOMPARE(blockCount(), blocksBefore - HistoryStore::pruneRowsPerTransaction);
    for (int i = 0; i < 3; ++i) {
        m_now->fetch_add(2 * minute);
        flush(*recorder);
    }
    QCOMPARE(qint64(storedProbes(m_path, 7).size()), keptAt(m_now->load() - baseMs));
    // "A" and "B" went with their probes but "B", the link's last text, stays for the next
    // comparison.
    QCOMPARE(scalar(m_path, "SELECT count(*) FROM failure_text"), 1);
    QCOMPARE(scalar(m_path, "SELECT min(first_ms) FROM failure_text"), baseMs + 90 * minute);
    // The summaries of the first hours stay.
    QCOMPARE(scalar(m_path, "SELECT min(minute) FROM minute_summary") * minute, baseMs);
    QCOMPARE(scalar(m_path, "SELECT count(*) FROM hour_summary"), 10 * 24);

    // 30 days after the last probe the minutes are gone, the hours stay; a year on, they go.
    m_now->store(baseMs + 10 * day + 30 * day);
    for (int i = 0; i < 8; ++i) {
        m_now->fetch_add(2 * minute);
        flush(*recorder);
    }
    QCOMPARE(blockCount(), 0);
    QCOMPARE(scalar(m_path, "SELECT count(*) FROM minute_summary"), 0);
    QCOMPARE(scalar(m_path, "SELECT count(*) FROM hour_summary"), 10 * 24);
    const LinkHistory h = read(*recorder, 7);
    QVERIFY(!h.uptime24h);
    QVERIFY(h.last30dByHour.empty());
    m_now->store(baseMs + 10 * day + 365 * day);
    for (int i = 0; i < 2; ++i) {
        m_now->fetch_add(2 * minute);
        flush(*recorder);
    }
    QCOMPARE(scalar(m_path, "SELECT count(*) FROM hour_summary"), 0);
}

void HistoryRecorderTest::repeatedFailureTextsAreStoredOnce()
{
    {
        auto recorder = makeRecorder();
        const QStringList texts{u"A"_s, u"A"_s, {}, u"A"_s, u"B"_s, u"A"_s};
        qint64 at = baseMs;
        for (const QString& text : texts) {
            at += 1000;
            recorder->record(outcome(1, at, text.isEmpty(), 1000, text));
        }
        recorder->record(outcome(2, at, false, 1000, u"A"_s));
        m_now->store(baseMs + 2 * 60'000); // the minute's block is written
        flush(*recorder);
        // Link 1: A (three probes, one success between), B, A again; link 2: its own A.
        QCOMPARE(scalar(m_path, "SELECT count(*) FROM failure_text WHERE link_id=1"), 3);
        QCOMPARE(scalar(m_path, "SELECT count(*) FROM failure_text WHERE link_id=2"), 1);
        const std::vector<BlockProbe> stored = storedProbes(m_path, 1);
        QCOMPARE(stored.size(), std::size_t(6));
        QVERIFY(stored[0].textId > 0);
        QCOMPARE(stored[1].textId, stored[0].textId);
        QCOMPARE(stored[2].textId, 0);
        QCOMPARE(stored[3].textId, stored[0].textId);
        QVERIFY(stored[4].textId != stored[0].textId);
        const LinkHistory h = read(*recorder, 1);
        QVERIFY(h.lastProbe);
        QCOMPARE(h.lastProbe->failureText, u"A"_s);
    }
    // After a restart the link's previous text is still known.
    auto recorder = makeRecorder();
    recorder->record(outcome(1, baseMs + 10'000, false, 1000, u"A"_s));
    flush(*recorder);
    QCOMPARE(scalar(m_path, "SELECT count(*) FROM failure_text WHERE link_id=1"), 3);
}

void HistoryRecorderTest::textsThatDifferInFiguresShareARow()
{
    auto recorder = makeRecorder();
    // 100 time-outs, each after another number of milliseconds; then another text; then a long
    // one.
    QStringList texts;
    for (int i = 0; i < 100; ++i)
        texts.append(u"Connection timed out after %1 ms (attempt %2)"_s.arg(10'000 + i * 7).arg(i));
    texts.append(u"Connection refused"_s);
    texts.append(u"{\"error\": \""_s + QString(10'000, u'q') + u"\"}"_s);
    for (qsizetype i = 0; i < texts.size(); ++i)
        recorder->record(outcome(1, baseMs + i * 1000, false, 1000, texts.at(i)));
    m_now->store(baseMs + 5 * 60'000); // the blocks are written
    flush(*recorder);
    QCOMPARE(scalar(m_path, "SELECT count(*) FROM failure_text"), 3);
    QCOMPARE(scalar(m_path, "SELECT count(*) FROM failure_text WHERE form=1"), 1); // deflated
    QVERIFY(scalar(m_path, "SELECT max(length(text)) FROM failure_text") < 1000);
    QCOMPARE(read(*recorder, 1).lastProbe->failureText, texts.last());

    // Each probe's own text comes back, word for word.
    const QString path = m_dir->filePath(u"texts.csv"_s);
    QCOMPARE(exportTo(*recorder, 1, path), QString());
    QFile csv(path);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QList<QStringList> rows = test::parseCsv(QString::fromUtf8(csv.readAll()));
    const QStringList header = rows.value(0);
    const qsizetype kind = 0;
    const qsizetype id = header.indexOf(u"text_id"_s);
    const qsizetype text = header.indexOf(u"failure_text"_s);
    QHash<QString, QString> byId;
    QStringList exported;
    for (const QStringList& row : rows) {
        if (row.at(kind) == u"text"_s)
            byId.insert(row.at(id), row.at(text));
        else if (row.at(kind) == u"probe"_s)
            exported.append(byId.value(row.at(id)));
    }
    QCOMPARE(exported, texts);
}

void HistoryRecorderTest::theBudgetTakesTheOldestRawProbesFirst_data()
{
    QTest::addColumn<bool>("setWhileRunning");
    QTest::newRow("given at start") << false;
    QTest::newRow("set while running (the settings window)") << true;
}

void HistoryRecorderTest::theBudgetTakesTheOldestRawProbesFirst()
{
    QFETCH(bool, setWhileRunning);
    const qint64 budget = 256 * 1024;
    auto recorder = makeRecorder(0, true, setWhileRunning ? defaultBudgetBytes : budget);
    if (setWhileRunning) {
        flush(*recorder); // the file is open under the default budget
        recorder->setBudgetBytes(budget);
    }
    // Ten links probed every second for three hours, with figures that vary: far more raw
    // probes than the budget holds.
    quint32 seed = 3;
    for (qint64 at = 0; at < 3 * 3'600'000; at += 1000) {
        for (int link = 1; link <= 10; ++link) {
            seed = seed * 1103515245u + 12345u;
            recorder->record(
                outcome(link, baseMs + at + (seed >> 24) % 20, true, 20'000 + (seed >> 8) % 9000));
        }
        if (at % 600'000 == 599'000) {
            m_now->store(baseMs + at + 1000);
            flush(*recorder);
        }
    }
    for (int i = 0; i < 20; ++i) {
        m_now->fetch_add(60'000);
        flush(*recorder);
    }
    const qint64 used = scalar(m_path, "SELECT (SELECT page_count FROM pragma_page_count) - "
                                       "(SELECT freelist_count FROM pragma_freelist_count)") *
                        scalar(m_path, "PRAGMA page_size");
    QVERIFY2(used <= budget + 64 * 1024, qPrintable(QString::number(used)));
    // The oldest raw probes went; the summaries of their minutes and hours stay.
    QVERIFY(scalar(m_path, "SELECT min(window_ms) FROM probe_block") > baseMs + 3'600'000);
    QVERIFY(scalar(m_path, "SELECT count(*) FROM probe_block") > 0);
    QCOMPARE(scalar(m_path, "SELECT min(minute) FROM minute_summary") * 60'000, baseMs);
    QCOMPARE(scalar(m_path, "SELECT count(*) FROM minute_summary WHERE link_id=4"), 180);
    QCOMPARE(scalar(m_path, "SELECT count(*) FROM hour_summary WHERE link_id=4"), 3);
    const LinkHistory h = read(*recorder, 4);
    QCOMPARE(h.uptime24h.value_or(0), 1.0);
    QVERIFY(!h.lastHour.empty());
}

void HistoryRecorderTest::summariesOfAWriteRolledBackAreWrittenLater()
{
    auto recorder = makeRecorder();
    recorder->record(outcome(1, baseMs + 1000, true));
    recorder->record(outcome(2, baseMs + 1000, true));
    m_now->store(baseMs + 10'000);
    flush(*recorder); // the minute is still running: no summary yet
    QCOMPARE(scalar(m_path, "SELECT count(*) FROM minute_summary"), 0);

    // The write that sums the minute up fails after link 1's summary, at link 2's: all of it
    // is rolled back.
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(m_path).constData(), &db), SQLITE_OK);
    QCOMPARE(sqlite3_exec(db,
                          "CREATE TRIGGER refuse AFTER INSERT ON minute_summary WHEN "
                          "new.link_id=2 BEGIN SELECT RAISE(ABORT, 'refused'); END",
                          nullptr, nullptr, nullptr),
             SQLITE_OK);
    // (A link's summaries are written together once the oldest has waited its delay.)
    m_now->store(baseMs + 2 * 60'000 + HistoryStore::summaryDelayMs);
    flush(*recorder);
    QTRY_VERIFY(!recorder->unavailableReason().isEmpty());
    QCOMPARE(scalar(m_path, "SELECT count(*) FROM minute_summary"), 0);

    // Once the file takes writes again, both summaries are written, link 1's included.
    QCOMPARE(sqlite3_exec(db, "DROP TRIGGER refuse", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    QTRY_VERIFY_WITH_TIMEOUT(recorder->unavailableReason().isEmpty(), 10'000);
    flush(*recorder);
    QCOMPARE(scalar(m_path, "SELECT count(*) FROM minute_summary"), 2);
    QCOMPARE(scalar(m_path, "SELECT count(*) FROM hour_summary"), 0); // the hour still runs
    QCOMPARE(storedProbes(m_path, 1).size(), std::size_t(1));
    QCOMPARE(storedProbes(m_path, 2).size(), std::size_t(1));
}

void HistoryRecorderTest::failureTextCut_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expectedBytes");

    QTest::newRow("short") << u"Service down"_s << 12;
    QTest::newRow("exactly 64 KiB of ASCII") << QString(65536, u'a') << 65536;
    QTest::newRow("ASCII beyond") << QString(70000, u'a') << 65536;
    // 65535 ASCII, then a two-byte letter across the cut.
    QTest::newRow("two-byte letter across")
        << QString(65535, u'a') + QString(10, QChar(0xE9)) << 65535;
    // Three-byte letters: 21845 fit in 65535 bytes, the next would cross.
    QTest::newRow("three-byte letters") << QString(30000, QChar(0x4E2D)) << 65535;
    // An emoji (a surrogate pair, four bytes) across the cut.
    QString emoji = QString(65534, u'a');
    for (int i = 0; i < 5; ++i)
        emoji += QString::fromUtf8("\xF0\x9F\x98\x80");
    QTest::newRow("surrogate pair across") << emoji << 65534;
    QTest::newRow("empty") << QString() << 0;
}

void HistoryRecorderTest::failureTextCut()
{
    QFETCH(QString, text);
    QFETCH(int, expectedBytes);
    const QByteArray cut = capFailureText(text);
    QCOMPARE(cut.size(), expectedBytes);
    const QString back = QString::fromUtf8(cut);
    QCOMPARE(back.toUtf8(), cut); // valid UTF-8 all through
    QVERIFY(text.startsWith(back));
    QVERIFY(back.isEmpty() || !back.back().isHighSurrogate());

    // Through the recorder, the stored text is the same cut.
    auto recorder = makeRecorder();
    recorder->record(outcome(3, baseMs, false, 1000, text.isEmpty() ? u"x"_s : text));
    flush(*recorder);
    const LinkHistory h = read(*recorder, 3);
    QVERIFY(h.lastProbe);
    QCOMPARE(h.lastProbe->failureText, text.isEmpty() ? u"x"_s : back);
}

void HistoryRecorderTest::incidentsNewestFirst()
{
    auto recorder = makeRecorder();
    const auto at = [](qint64 s) {
        return QDateTime::fromMSecsSinceEpoch(baseMs + s * 1000, Qt::UTC);
    };
    recorder->linkWentDown(4, at(10), u"first outage"_s);
    recorder->linkCameUp(4, at(70));
    recorder->linkWentDown(4, at(100), u"taken back"_s);
    recorder->linkDownRetracted(4);
    recorder->linkWentDown(4, at(200), u"second outage"_s);
    // Confirmed down again while still down (the program restarted): one incident.
    recorder->linkWentDown(4, at(260), u"not a new one"_s);
    flush(*recorder);
    const LinkHistory h = read(*recorder, 4);
    QCOMPARE(h.incidents.size(), std::size_t(2));
    QCOMPARE(h.incidents[0].startUtc, at(200));
    QVERIFY(!h.incidents[0].endUtc.isValid()); // ongoing
    QCOMPARE(h.incidents[0].firstFailureText, u"second outage"_s);
    QCOMPARE(h.incidents[1].startUtc, at(10));
    QCOMPARE(h.incidents[1].endUtc, at(70));
    QCOMPARE(h.incidents[1].firstFailureText, u"first outage"_s);

    // The next run learns which links were still down, and since when; a link that came
    // back up, or was forgotten, is not among them.
    recorder->linkWentDown(6, at(300), u"over"_s);
    recorder->linkCameUp(6, at(320));
    recorder->linkWentDown(7, at(300), u"deleted"_s);
    recorder->forgetLink(7);
    flush(*recorder);
    recorder.reset();
    recorder = makeRecorder();
    QSignalSpy found(recorder.get(), &HistoryRecorder::openIncidentsFound);
    QTRY_COMPARE(found.size(), 1);
    const auto open = found.at(0).at(0).value<QHash<qint64, QDateTime>>();
    QCOMPARE(open, (QHash<qint64, QDateTime>{{4, at(200)}}));
    flush(*recorder);
    QCOMPARE(found.size(), 1);
}

void HistoryRecorderTest::glanceInMemoryAndSeededFromTheFile()
{
    {
        auto recorder = makeRecorder();
        QVERIFY(!recorder->glance(5).uptime24h);
        recorder->record(outcome(5, baseMs - 25 * 3'600'000, false)); // older than a day
        recorder->record(outcome(5, baseMs - 1000, true, 1500));
        recorder->record(outcome(5, baseMs - 500, false, 2500));
        recorder->record(outcome(5, baseMs, true, 3500));
        QCOMPARE(recorder->glance(5).uptime24h.value_or(-1), 2.0 / 3.0);
        QCOMPARE(recorder->glance(5).lastTotalUs.value_or(-1), 3500);
    }
    m_now->fetch_add(60'000);
    auto recorder = makeRecorder();
    QTRY_COMPARE(recorder->glance(5).uptime24h.value_or(-1), 2.0 / 3.0);
    QCOMPARE(recorder->glance(5).lastTotalUs.value_or(-1), 3500);
    recorder->record(outcome(5, m_now->load(), false, -1));
    QCOMPARE(recorder->glance(5).uptime24h.value_or(-1), 0.5);
    QVERIFY(!recorder->glance(5).lastTotalUs);

    // The day rolls on: a minute leaves the figure a day after it, a jump of days leaves only
    // what came since, and a probe older than the day held is not counted.
    const qint64 minute = 60'000;
    const qint64 t0 = m_now->load() - m_now->load() % minute + 1000;
    recorder->record(outcome(9, t0, false));
    recorder->record(outcome(9, t0 + minute, true));
    m_now->store(t0 + 24 * 60 * minute - minute);
    QCOMPARE(recorder->glance(9).uptime24h.value_or(-1), 0.5);
    m_now->store(t0 + 24 * 60 * minute);
    QCOMPARE(recorder->glance(9).uptime24h.value_or(-1), 1.0);
    m_now->store(t0 + 3 * 24 * 60 * minute);
    recorder->record(outcome(9, m_now->load(), false));
    recorder->record(outcome(9, t0 + minute, true));
    QCOMPARE(recorder->glance(9).uptime24h.value_or(-1), 0.0);
}

void HistoryRecorderTest::forgettingALinkRemovesItsHistory()
{
    auto recorder = makeRecorder();
    for (int i = 0; i < 100; ++i) {
        recorder->record(outcome(1, baseMs + i * 1000, i % 3 != 0, 1000, u"t%1"_s.arg(i)));
        recorder->record(outcome(2, baseMs + i * 1000, true));
    }
    recorder->linkWentDown(1, QDateTime::fromMSecsSinceEpoch(baseMs, Qt::UTC), u"x"_s);
    m_now->store(baseMs + 2 * 3'600'000);
    flush(*recorder);
    recorder->forgetLink(1);
    QVERIFY(!recorder->glance(1).uptime24h);
    QVERIFY(recorder->glance(2).uptime24h);
    flush(*recorder);
    for (const char* table :
         {"probe_block", "failure_text", "minute_summary", "hour_summary", "incident", "link"}) {
        const QByteArray sql = "SELECT count(*) FROM " + QByteArray(table) + " WHERE link_id=";
        QCOMPARE(scalar(m_path, QByteArray(sql + "1")), 0);
        if (qstrcmp(table, "failure_text") != 0 && qstrcmp(table, "incident") != 0)
            QVERIFY2(scalar(m_path, QByteArray(sql + "2")) > 0, table);
    }
    const LinkHistory h = read(*recorder, 1);
    QVERIFY(!h.lastProbe);
    QVERIFY(h.incidents.empty());
}

void HistoryRecorderTest::faults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("words");
    QTest::newRow("read-only") << u"read-only"_s << u"read-only"_s;
    QTest::newRow("not SQLite") << u"not SQLite"_s << u"not a database"_s;
    QTest::newRow("another program's database") << u"foreign"_s << u"another program"_s;
    QTest::newRow("locked by another connection") << u"locked"_s << u"in use"_s;
    QTest::newRow("full disk") << u"full"_s << u"full"_s;
}

void HistoryRecorderTest::faults()
{
    QFETCH(QString, fault);
    QFETCH(QString, words);

    // A history with some probes in it to start from.
    qint64 pages = 0;
    if (fault != u"not SQLite"_s && fault != u"foreign"_s) {
        auto recorder = makeRecorder();
        for (int i = 0; i < 50; ++i)
            recorder->record(outcome(1, baseMs - 100'000 + i * 1000, true));
        flush(*recorder);
    } else {
        QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
        if (fault == u"foreign"_s) {
            sqlite3* db = nullptr;
            sqlite3_open(QFile::encodeName(m_path).constData(), &db);
            sqlite3_exec(db, "CREATE TABLE notes(x); INSERT INTO notes VALUES(1)", nullptr, nullptr,
                         nullptr);
            sqlite3_close(db);
        } else {
            QFile file(m_path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray("These are notes, not a database.\n").repeated(300));
        }
    }
    pages = scalar(m_path, "PRAGMA page_count");

    sqlite3* holder = nullptr;
    bool immutable = false;
    if (fault == u"read-only"_s) {
        QFile::setPermissions(m_path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        if (canWrite(m_path)) {
            // Root ignores the permissions; the immutable flag stops even root.
            QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner);
            immutable = setImmutable(m_path, true);
            if (!immutable || canWrite(m_path)) {
                setImmutable(m_path, false);
                QSKIP("no way to make a file read-only for this user here");
            }
        }
    } else if (fault == u"locked"_s) {
        QCOMPARE(sqlite3_open(QFile::encodeName(m_path).constData(), &holder), SQLITE_OK);
        QCOMPARE(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    const QByteArray hash = fileHash(m_path);
    QVERIFY(!hash.isEmpty());

    {
        auto recorder = makeRecorder(fault == u"full"_s ? pages : 0);
        QSignalSpy changed(recorder.get(), &HistoryRecorder::availabilityChanged);
        ProbeOutcomes feed;
        QSignalSpy shown(&feed, &ProbeOutcomes::outcomeShown);
        recorder->follow(feed);
        // Monitoring goes on: every outcome reaches the feed's listeners at once.
        // Texts of letters that do not deflate, each its own: they need room in the file.
        quint32 seed = 1;
        const auto big = [&seed] {
            QString text(20'000, u'x');
            for (QChar& c : text) {
                seed = seed * 1103515245u + 12345u;
                c = QChar(u'a' + int((seed >> 16) % 26));
            }
            return text;
        };
        for (int i = 0; i < 200; ++i)
            feed.publish(outcome(1, baseMs + i * 1000, false, 1000, big()));
        QCOMPARE(shown.count(), 200);
        flush(*recorder);
        QTRY_VERIFY(!recorder->unavailableReason().isEmpty());
        QVERIFY2(recorder->unavailableReason().contains(words),
                 qPrintable(recorder->unavailableReason()));
        QVERIFY(recorder->unavailableReason().contains(QDir::toNativeSeparators(m_path)));
        QTRY_VERIFY(changed.count() >= 1);
        const LinkHistory h = read(*recorder, 1);
        QCOMPARE(h.unavailableReason, recorder->unavailableReason());
        // The probes not written are still shown, from memory.
        QVERIFY(h.lastProbe);
        QCOMPARE(h.lastProbe->startedAtUtc.toMSecsSinceEpoch(), baseMs + 199'000);
        QCOMPARE(fileHash(m_path), hash);

        // The fault goes away: the recorder takes up the file again with what waited.
        if (fault == u"full"_s) {
            recorder->setMaxPageCount(0);
        } else if (fault == u"read-only"_s) {
            if (immutable)
                setImmutable(m_path, false);
            QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner);
        } else if (fault == u"locked"_s) {
            sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(holder);
            holder = nullptr;
        } else {
            QVERIFY(QFile::remove(m_path));
        }
        QTRY_VERIFY_WITH_TIMEOUT(recorder->unavailableReason().isEmpty(), 10'000);
        m_now->store(baseMs + 10 * 60'000); // the blocks of the minutes over are written
        flush(*recorder);
        QCOMPARE(storedFrom(m_path, 1, baseMs), 200);
        QVERIFY(read(*recorder, 1).unavailableReason.isEmpty());
    }
    if (holder)
        sqlite3_close(holder);
}

void HistoryRecorderTest::aRepeatedTextWaitsOnceWhileTheFileIsFull()
{
    qint64 pages = 0;
    {
        auto recorder = makeRecorder();
        recorder->record(outcome(1, baseMs - 60'000, true));
        flush(*recorder);
        pages = scalar(m_path, "PRAGMA page_count");
    }
    auto recorder = makeRecorder(pages);
    // A link failing the same way for a while: each probe brings its own copy of the text,
    // 1,000 × 128 KiB in all, eight times what may wait in memory.
    // Letters that do not deflate, so the text is as large in the file as in memory.
    QString text(64 * 1024, u'e');
    quint32 seed = 1;
    for (QChar& c : text) {
        seed = seed * 1103515245u + 12345u;
        c = QChar(u'a' + int((seed >> 16) % 26));
    }
    for (int i = 0; i < 1000; ++i)
        recorder->record(
            outcome(1, baseMs + i * 1000, false, 1000, QString(text.constData(), text.size())));
    flush(*recorder);
    QVERIFY(recorder->unavailableReason().contains(u"full"_s));
    QCOMPARE(recorder->stats().probesDropped, 0);

    recorder->setMaxPageCount(0);
    QTRY_VERIFY_WITH_TIMEOUT(recorder->unavailableReason().isEmpty(), 10'000);
    m_now->store(baseMs + 20 * 60'000); // the blocks of the minutes over are written
    flush(*recorder);
    QCOMPARE(storedFrom(m_path, 1, baseMs), 1000);
    QCOMPARE(recorder->stats().probesDropped, 0);
}

void HistoryRecorderTest::supersededProbesAreNotRecorded()
{
    m_now->store(QDateTime::currentMSecsSinceEpoch()); // the cycle stamps its probes by the system
    auto recorder = makeRecorder();
    ProbeOutcomes feed;
    recorder->follow(feed);
    test::FakeClock clock;
    test::FakeProbe probe;
    ApiData link = test::makeLink(u"Orders"_s, u"30"_s, u"10"_s);
    link.id = 9;
    LinkCycle cycle(link, probe.function(), clock);
    cycle.publishTo(&feed);
    cycle.render();
    cycle.render(); // the first probe is superseded
    probe.fail(0, u"superseded"_s);
    probe.succeed(1);
    QTRY_COMPARE(cycle.state(), CycleState::Succeeded);
    QTest::qWait(20);             // the superseded probe's end has long passed through the loop
    m_now->fetch_add(2 * 60'000); // the minute's block is written
    flush(*recorder);
    const LinkHistory h = read(*recorder, 9);
    QCOMPARE(h.lastHour.size(), std::size_t(1));
    QVERIFY(h.lastHour[0].ok);
    QCOMPARE(storedProbes(m_path, 9).size(), std::size_t(1));
    QCOMPARE(scalar(m_path, "SELECT count(*) FROM failure_text"), 0);
}

void HistoryRecorderTest::exportHoldsTheWholeRecord()
{
    const qint64 minute = 60'000;
    const qint64 hour = 60 * minute;
    const qint64 day = 24 * hour;
    auto recorder = makeRecorder();
    // A long text the link fails with again and again (also after another one), and a
    // hostile one.
    const QString repeated = u"upstream timed out "_s + QString(30'000, u'r') + u" END"_s;
    const QString hostile = u"=HYPERLINK(\"x\")\r\nsecond line, \"quoted\""_s;
    struct Probe
    {
        qint64 at; ///< from baseMs
        bool ok;
        QString text;
    };
    const std::vector<Probe> written{
        {-200 * day, true, {}}, // its hour stays a year, its minute and raw probe go
        {-20 * day, true, {}},  // its minute and hour stay, the raw probe goes
        {-47 * hour, false, repeated},
        {-47 * hour + 1000, false, repeated},
        {-47 * hour + 2000, true, {}},
        {-10 * minute, false, repeated},
        {-10 * minute + 1000, false, hostile},
        {-10 * minute + 2000, false, repeated},
        {10'000, true, {}}, // its minute and hour are still running: no summary in the file
    };
    m_now->store(baseMs + 30'000);
    for (const Probe& p : written)
        recorder->record(outcome(3, baseMs + p.at, p.ok, 2000, p.text));
    recorder->record(outcome(4, baseMs - 47 * hour, false, 2000, u"another link"_s));
    flush(*recorder);
    // In the file all but the probe of the minute still running, whose block waits in memory
    // (and is exported all the same).
    QCOMPARE(storedProbes(m_path, 3).size(), std::size_t(6));
    QCOMPARE(scalar(m_path, "SELECT count(*) FROM failure_text WHERE link_id=3"), 3);
    QCOMPARE(scalar(m_path, "SELECT count(*) FROM minute_summary WHERE link_id=3 AND minute>=" +
                                QByteArray::number(baseMs / minute)),
             0);
    // One more probe still waiting in the recorder's queue.
    recorder->record(outcome(3, baseMs - 5000, false, -1, repeated));

    QFile existing(m_dir->filePath(u"link.csv"_s));
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write("an older export\n");
    existing.close();
    QCOMPARE(exportTo(*recorder, 3, existing.fileName()), QString());
    QVERIFY(existing.open(QIODevice::ReadOnly));
    const QByteArray bytes = existing.readAll();
    // The long text is written out once in the whole file.
    QCOMPARE(bytes.count(" END"), 1);
    QVERIFY(!bytes.contains("another link"));

    const QList<QStringList> rows = test::parseCsv(QString::fromUtf8(bytes));
    QVERIFY(!rows.isEmpty());
    const QStringList header = rows.at(0);
    const auto column = [&](const char* name) { return header.indexOf(QString::fromLatin1(name)); };
    QHash<QString, QString> texts;
    QStringList probes;    // "start failures text" of each probe, in file order
    QStringList summaries; // "kind start count failures"
    for (qsizetype r = 1; r < rows.size(); ++r) {
        const QStringList& row = rows.at(r);
        QCOMPARE(row.size(), header.size());
        const QString kind = row.first();
        if (kind == u"text"_s) {
            texts.insert(row.at(column("text_id")), row.at(column("failure_text")));
        } else if (kind == u"probe"_s) {
            const QString id = row.at(column("text_id"));
            QVERIFY(id.isEmpty() || texts.contains(id)); // its text came before it
            probes.append(row.at(column("start_utc")) + u' ' + row.at(column("failures")) + u' ' +
                          (id.isEmpty() ? u"-"_s : texts.value(id).left(8)));
        } else {
            summaries.append(kind + u' ' + row.at(column("start_utc")) + u' ' +
                             row.at(column("count")) + u' ' + row.at(column("failures")));
        }
    }
    QCOMPARE(texts.size(), 2);
    QVERIFY(texts.values().contains(repeated));
    QVERIFY(texts.values().contains(u'\'' + hostile)); // one field, kept inert
    const QStringList wantProbes{
        u"2026-02-27T11:00:00.000Z 1 upstream"_s, u"2026-02-27T11:00:01.000Z 1 upstream"_s,
        u"2026-02-27T11:00:02.000Z 0 -"_s,        u"2026-03-01T09:50:00.000Z 1 upstream"_s,
        u"2026-03-01T09:50:01.000Z 1 '=HYPERL"_s, u"2026-03-01T09:50:02.000Z 1 upstream"_s,
        u"2026-03-01T09:59:55.000Z 1 upstream"_s, // from the queue
        u"2026-03-01T10:00:10.000Z 0 -"_s,
    };
    QCOMPARE(probes, wantProbes);
    const QStringList wantSummaries{
        u"minute 2026-02-09T10:00:00.000Z 1 0"_s, u"minute 2026-02-27T11:00:00.000Z 3 2"_s,
        u"minute 2026-03-01T09:50:00.000Z 3 3"_s, u"minute 2026-03-01T09:59:00.000Z 1 1"_s,
        u"minute 2026-03-01T10:00:00.000Z 1 0"_s, u"hour 2025-08-13T10:00:00.000Z 1 0"_s,
        u"hour 2026-02-09T10:00:00.000Z 1 0"_s,   u"hour 2026-02-27T11:00:00.000Z 3 2"_s,
        u"hour 2026-03-01T09:00:00.000Z 4 4"_s,   u"hour 2026-03-01T10:00:00.000Z 1 0"_s,
    };
    QCOMPARE(summaries, wantSummaries);

    // A link with nothing recorded: the header alone.
    const QString empty = m_dir->filePath(u"empty.csv"_s);
    QCOMPARE(exportTo(*recorder, 99, empty), QString());
    QFile emptyFile(empty);
    QVERIFY(emptyFile.open(QIODevice::ReadOnly));
    QCOMPARE(test::parseCsv(QString::fromUtf8(emptyFile.readAll())).size(), 1);
}

void HistoryRecorderTest::exportFailsWithoutHarm()
{
    auto recorder = makeRecorder();
    recorder->record(outcome(3, baseMs - 1000, false));
    flush(*recorder);

    // A folder that cannot take the new file: the file already in it stays as it was.
    const QString folder = m_dir->filePath(u"locked"_s);
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + u"/link.csv"_s;
    QFile existing(path);
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write("an older export\n");
    existing.close();
    const QByteArray hash = fileHash(path);

    // Saved over the history file itself or its log: refused, the file as it was.
    const QByteArray historyHash = fileHash(m_path);
    for (const QString& own : QStringList{m_path, m_path + u"-wal"_s}) {
        QVERIFY(QFile::exists(own));
        const QString error = exportTo(*recorder, 3, own);
        QVERIFY2(error.contains(u"history file"_s), qPrintable(error));
    }
    QCOMPARE(fileHash(m_path), historyHash);

    // A path under a plain file cannot be written by anyone, root included.
    const QString underFile = path + u"/x.csv"_s;
    QString error = exportTo(*recorder, 3, underFile);
    QVERIFY2(error.contains(underFile), qPrintable(error));

    // On the store itself: an export's moment, and one stopped (cancelled, or the recorder
    // closing) half-way or at the very end, which leaves the file as it was.
    {
        HistoryStore store(m_dir->filePath(u"other.db"_s));
        QCOMPARE(store.open(), QString());
        WriteBatch batch;
        for (int i = 0; i < 3; ++i)
            batch.probes.push_back({3, baseMs + i * 1000, false, 500, {}, -1, u"refused"_s});
        QCOMPARE(store.write(batch, baseMs + 60'000), QString());
        // A snapshot keeps its moment: a probe queued at it is in the export once, though the
        // store writes it (and one more) before the export reads the file.
        {
            const std::vector<PendingProbe> queued{{3, baseMs + 5000, true, 200, {}, -1, {}}};
            const std::unique_ptr<HistorySnapshot> snapshot = store.snapshot(3, queued);
            WriteBatch later;
            later.probes = queued;
            later.probes.push_back({3, baseMs + 6000, true, 200, {}, -1, {}});
            QCOMPARE(store.write(later, baseMs + 60'000), QString());
            const QString moment = m_dir->filePath(u"moment.csv"_s);
            QCOMPARE(
                writeHistoryCsvFile(
                    moment, [&](HistoryCsvWriter& out) { return snapshot->writeCsv(out, {}); }),
                QString());
            QFile file(moment);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray csv = file.readAll();
            QCOMPARE(csv.count("\r\nprobe,"), 4);
            QCOMPARE(csv.count("probe,2026-03-01T10:00:05.000Z,"), 1);
        }
        // How often a whole export asks, then stopped at its second question and its last.
        int asks = 0;
        QCOMPARE(writeHistoryCsvFile(m_dir->filePath(u"whole.csv"_s),
                                     [&](HistoryCsvWriter& out) {
                                         return store.snapshot(3, {})->writeCsv(out, [&] {
                                             ++asks;
                                             return false;
                                         });
                                     }),
                 QString());
        QVERIFY(asks > 3); // at least once a row
        for (const int stopAt : {2, asks}) {
            const std::unique_ptr<HistorySnapshot> snapshot = store.snapshot(3, {});
            int asked = 0;
            const QString stopped = writeHistoryCsvFile(path, [&](HistoryCsvWriter& out) {
                return snapshot->writeCsv(out, [&] { return ++asked >= stopAt; });
            });
            QCOMPARE(stopped, u"The export was stopped."_s);
            QCOMPARE(asked, stopAt);
            QCOMPARE(fileHash(path), hash);
        }
    }

    QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
    bool immutable = false;
    if (canWrite(folder + u"/probe"_s)) {
        QFile::remove(folder + u"/probe"_s);
        immutable = setImmutable(folder, true); // root ignores the permissions
        if (!immutable) {
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QSKIP("no way to make a folder read-only for this user here");
        }
    }
    error = exportTo(*recorder, 3, path);
    if (immutable)
        setImmutable(folder, false);
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY2(error.contains(path), qPrintable(error));
    QCOMPARE(fileHash(path), hash);
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{u"link.csv"_s});
    // The recorder goes on.
    recorder->record(outcome(3, baseMs, true));
    m_now->store(baseMs + 2 * 60'000);
    flush(*recorder);
    QCOMPARE(storedProbes(m_path, 3).size(), std::size_t(2));
}

void HistoryRecorderTest::recordingSwitchedOffWritesNothing()
{
    const auto at = [](qint64 s) {
        return QDateTime::fromMSecsSinceEpoch(baseMs + s * 1000, Qt::UTC);
    };
    m_now->store(baseMs + 600'000);
    // Off from the start: no file, not even its folder; reads and exports say why.
    auto recorder = makeRecorder(0, false);
    recorder->record(outcome(1, baseMs, true));
    recorder->linkWentDown(1, at(1), u"while off"_s);
    flush(*recorder);
    LinkHistory h = read(*recorder, 1);
    QVERIFY(h.recordingOff);
    QVERIFY(!h.lastProbe);
    QVERIFY(h.incidents.empty());
    QVERIFY(exportTo(*recorder, 1, m_dir->filePath(u"off.csv"_s)).contains(u"recording is off"_s));
    QVERIFY(!recorder->glance(1).uptime24h);
    QVERIFY(!QFileInfo::exists(QFileInfo(m_path).path()));
    QVERIFY(!QFileInfo::exists(m_dir->filePath(u"off.csv"_s)));

    // On: recording starts at once, without what came while off.
    recorder->setRecording(true);
    recorder->record(outcome(1, baseMs + 10'000, true));
    recorder->linkWentDown(1, at(20), u"refused"_s);
    flush(*recorder);
    QVERIFY(QFileInfo::exists(m_path));
    h = read(*recorder, 1);
    QVERIFY(!h.recordingOff);
    QCOMPARE(h.lastHour.size(), std::size_t(1));
    QCOMPARE(h.lastProbe->startedAtUtc, at(10));
    QCOMPARE(h.incidents.size(), std::size_t(1));
    QVERIFY(recorder->glance(1).uptime24h);

    // Off again: the file is written up and closed, then left exactly as it is. Only the end
    // of the down period it holds waits in memory, so that it does not stay "ongoing".
    recorder->setRecording(false);
    flush(*recorder);
    QVERIFY(!QFileInfo::exists(m_path + u"-wal"_s)); // closed: the log folded into the file
    const QByteArray closed = fileHash(m_path);
    recorder->record(outcome(1, baseMs + 30'000, false));
    recorder->linkCameUp(1, at(40));
    recorder->linkWentDown(1, at(50), u"never recorded"_s);
    recorder->linkCameUp(1, at(60));
    flush(*recorder);
    QVERIFY(read(*recorder, 1).recordingOff);
    QCOMPARE(fileHash(m_path), closed);
    QVERIFY(!QFileInfo::exists(m_path + u"-wal"_s));

    recorder->setRecording(true);
    flush(*recorder);
    h = read(*recorder, 1);
    QCOMPARE(h.lastHour.size(), std::size_t(1));
    QCOMPARE(h.incidents.size(), std::size_t(1));
    QCOMPARE(h.incidents[0].startUtc, at(20));
    QCOMPARE(h.incidents[0].endUtc, at(40));
}

QTEST_GUILESS_MAIN(HistoryRecorderTest)
#include "HistoryRecorderTest.moc"
