// History benchmark: what keeping the history costs, and how large the file gets. One file
// (about 800 lines) because its modes share the seeding, the simulated clock and the figures.
//   cpu    N links probed by their real link cycles (real HTTP engine, loopback server on a
//          thread of its own) at about one probe a second each: CPU of this process (the
//          server's thread taken out) per probe, recorder off, on, off again, in one run;
//          transactions and checkpoints per second while recording.
//   size   N links (5,000) at one probe a second over D days (7), healthy or failing every
//          second with a changing text, written fast on a simulated clock (a transaction a
//          simulated second): bytes per probe and per link per week beside the bounds.
//          --replay replays real probes recorded by `record` (bench/history/real-probes.csv).
//   write-rate  N links (5,000) at one probe a second on a simulated clock, a transaction a
//          simulated second: bytes written to disk (/proc/self/io) beside the bytes kept,
//          transactions, syncs, the recorder worker's CPU per probe.
//          --aged starts from a file that already holds a full week, so that every minute's
//          writes also prune the oldest minute (--aged-every S: a probe every S seconds in that
//          week, smaller blocks in the same rows, to build it sooner for many links; --aged-file
//          F keeps the week built in F, or starts from F's copy where it exists).
//          --pages counts the pages the window writes to the log and the file, by the table or
//          index that holds them, and the syncs (a VFS over the default one).
//   record real probes (real link cycles and engine) of the given addresses, one a second
//          each, as CSV lines of their start, status, phase times and size: a fixture for
//          the replay of `size`.
//   upgrade  a copy of an older history file moved to the newest schema, a step a write:
//          the time of the first step on opening and of each step after it.
//   seed   writes a history.db with 30 days of summaries and a week of raw probes for one link
//          (for timing the history view on it).
//   export "Export CSV..." of one link with 48 h of raw probes at one a second (half of them
//          failing with a 64 KiB text, the same one mostly, now and then another) and 30 days
//          of summaries: time, peak memory growth, file size, and how long the recorder's
//          writes waited meanwhile.
//
// Usage: bench_history cpu  [--links N] [--seconds S] [--rounds R]
//        bench_history size [--links N] [--days D | --hours H]
//                           [--failing | --steady | --replay [--replay-file CSV]] [--dir D]
//        bench_history write-rate [--links N] [--seconds S] [--warmup S] [--failing]
//                                     [--real-time] [--aged [--aged-every S] [--aged-file F]]
//                                     [--pages] [--dir D]
//        bench_history record --out CSV [--seconds S] [--ca PEM] --url URL [--url URL...]
//        bench_history seed --out PATH [--link ID] [--raw-hours H]
//        bench_history upgrade --file PATH [--step ROWS] [--dir D]
//        bench_history export [--hours H] [--distinct-every N]

#include "history/HistoryRecorder.h"
#include "history/HistoryStore.h"
#include "probe/HttpEngine.h"
#include "probe/LinkCycle.h"
#include "probe/ProbeOutcomes.h"
#include "probe/ProbeServices.h"
#include "ProcessStats.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include "LoopbackServer.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <pthread.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

using namespace tessarly;
using namespace Qt::StringLiterals;

namespace {

using bench::processCpuSeconds;
using bench::threadCpuSeconds;

using bench::LoopbackServer;

/// A recorder's options for writing a simulated past fast: its clock is `now`, and it writes
/// only when flushed (one transaction per simulated step), with room for every probe queued.
HistoryRecorder::Options simulatedPast(const QString& path,
                                       const std::shared_ptr<std::atomic<qint64>>& now)
{
    HistoryRecorder::Options options;
    options.path = path;
    options.wallClock = [now] { return QDateTime::fromMSecsSinceEpoch(now->load(), Qt::UTC); };
    options.batchInterval = std::chrono::hours(1);
    options.maxQueuedProbes = 10'000'000;
    return options;
}

void runFor(int ms)
{
    QTimer::singleShot(ms, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
}

// The cards' own cycles for `urls`, each probing once a second, their first probes spread
// over a second as cards that started at different times.
std::vector<std::unique_ptr<LinkCycle>>
startCycles(const QStringList& urls, const ProbeServices& services, ProbeOutcomes& feed)
{
    std::vector<std::unique_ptr<LinkCycle>> cycles;
    for (qsizetype i = 0; i < urls.size(); ++i) {
        ApiData link;
        link.id = int(i + 1);
        link.nama = u"Link %1"_s.arg(i + 1);
        link.url = urls.at(i);
        link.time = u"1"_s;
        link.errorDuration = u"1"_s;
        link.status = 1;
        auto* cycle = LinkCycle::withHttpClient(link, services);
        QObject::connect(cycle, &LinkCycle::renderRequested, cycle, &LinkCycle::render);
        cycle->publishTo(&feed);
        cycles.emplace_back(cycle);
        QTimer::singleShot(int(i * 1000 / urls.size()), cycle, &LinkCycle::render);
    }
    return cycles;
}

// The recorder finishes its futures on its own thread: a plain blocking wait will do.
template <typename T> void waitFor(QFuture<T> future)
{
    future.waitForFinished();
}

int argValue(const QStringList& args, const QString& name, int fallback)
{
    const qsizetype at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
}

QString argText(const QStringList& args, const QString& name)
{
    const qsizetype at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : QString();
}

// ---- cpu -----------------------------------------------------------------------------------

int benchCpu(const QStringList& args)
{
    const int links = argValue(args, u"--links"_s, 500);
    const int seconds = argValue(args, u"--seconds"_s, 10);
    LoopbackServer server;
    ProbeOutcomes feed;
    qint64 shown = 0;
    QObject counter;
    QObject::connect(&feed, &ProbeOutcomes::outcomeShown, &counter,
                     [&shown](const ProbeOutcome&) { ++shown; });

    // The cards' own cycles: a probe, a countdown of one second, the next probe.
    HttpEngine engine;
    const ProbeServices services{Clock::system(), engine};
    QStringList urls;
    for (int i = 0; i < links; ++i)
        urls << u"http://127.0.0.1:%1/l%2"_s.arg(server.port()).arg(i + 1);
    const std::vector<std::unique_ptr<LinkCycle>> cycles = startCycles(urls, services, feed);
    runFor(3000); // warm up

    QTemporaryDir dir;
    // Off and on in turn, so a change in the machine's load (it is shared) falls on both.
    struct Phase
    {
        bool on;
        qint64 probes;
        double cpuUs;   // this process, the server's thread taken out
        double mainUs;  // the user-interface thread (cycles, engine, the recorder's slot)
        double otherUs; // every other thread of ours: the recorder's worker when on
    };
    std::vector<Phase> phases;
    qint64 transactions = 0;
    qint64 checkpoints = 0;
    double recordingSeconds = 0;
    const int rounds = argValue(args, u"--rounds"_s, 3);
    for (int round = 0; round < 2 * rounds; ++round) {
        const bool on = round % 2 == 1;
        std::unique_ptr<HistoryRecorder> recorder;
        if (on) {
            HistoryRecorder::Options options;
            options.path = dir.filePath(u"history.db"_s);
            recorder = std::make_unique<HistoryRecorder>(options);
            recorder->follow(feed);
            runFor(1500); // opened, first batches out
        }
        const auto before = recorder ? recorder->stats() : HistoryRecorder::Stats{};
        const double server0 = server.cpuSeconds();
        const double cpu0 = processCpuSeconds();
        const double main0 = threadCpuSeconds();
        const qint64 shown0 = shown;
        QElapsedTimer wall;
        wall.start();
        runFor(seconds * 1000);
        if (recorder) {
            const auto after = recorder->stats(); // before the forced write below
            transactions += after.transactions - before.transactions;
            checkpoints += after.checkpoints - before.checkpoints;
            recordingSeconds += double(wall.elapsed()) / 1000.0;
            recorder->unfollow(feed);
            waitFor(recorder->flushNow()); // what came in is written, and counted
        }
        const double server1 = server.cpuSeconds() - server0;
        const double cpu = processCpuSeconds() - cpu0 - server1;
        const double mainCpu = threadCpuSeconds() - main0;
        const auto probes = shown - shown0;
        const double n = double(probes);
        phases.push_back({on, probes, cpu * 1e6 / n, mainCpu * 1e6 / n, (cpu - mainCpu) * 1e6 / n});
    }
    std::printf("cpu: %d links by their own link cycles (real engine, loopback server), %d s per "
                "phase, off and on in turn\n",
                links, seconds);
    double offSum = 0, onSum = 0, offMain = 0, onMain = 0, offOther = 0, onOther = 0;
    for (const Phase& p : phases) {
        std::printf("  recorder %-3s %7lld probes %6.1f/s  CPU per probe %6.1f us (UI thread "
                    "%6.1f, other threads %5.1f)\n",
                    p.on ? "on" : "off", static_cast<long long>(p.probes),
                    double(p.probes) / seconds, p.cpuUs, p.mainUs, p.otherUs);
        (p.on ? onSum : offSum) += p.cpuUs / rounds;
        (p.on ? onMain : offMain) += p.mainUs / rounds;
        (p.on ? onOther : offOther) += p.otherUs / rounds;
    }
    std::printf("  mean: off %.1f us, on %.1f us per probe: %+.1f %% (target: at most +10 %%)\n",
                offSum, onSum, (onSum - offSum) / offSum * 100);
    std::printf("  the recorder's share: worker thread %.1f us, UI thread %+.1f us per probe = "
                "%.1f %% of a probe's cost when off\n",
                onOther - offOther, onMain - offMain,
                ((onOther - offOther) + (onMain - offMain)) / offSum * 100);
    {
        // The recorder's slot alone on the UI thread, on synthetic outcomes (it runs once per
        // shown outcome): too small to see in the phases above on a shared machine.
        HistoryRecorder::Options options;
        options.path = dir.filePath(u"slot.db"_s);
        options.maxQueuedProbes = 1'000'000;
        HistoryRecorder recorder(options);
        ProbeOutcome o;
        o.ok = true;
        o.httpStatus = 200;
        o.phases = PhaseTimes{10, 20, -1, 300, 400};
        o.startedAtUtc = QDateTime::currentDateTimeUtc();
        const int calls = 200'000;
        const double t0 = threadCpuSeconds();
        for (int i = 0; i < calls; ++i) {
            o.linkId = 1 + i % links;
            recorder.record(o);
        }
        const double slot = (threadCpuSeconds() - t0) * 1e6 / calls;
        std::printf("  the recorder's slot on the UI thread: %.2f us per outcome (%d synthetic "
                    "outcomes); with the worker's share: %.1f %% of a probe's cost when off\n",
                    slot, calls, (onOther - offOther + slot) / offSum * 100);
    }
    std::printf("  transactions while recording: %lld in %.1f s = %.2f per s (target: at most 1 "
                "per s); checkpoints (the only syncs, 2 fsyncs each): %lld = %.2f fsyncs per s\n",
                static_cast<long long>(transactions), recordingSeconds,
                double(transactions) / recordingSeconds, static_cast<long long>(checkpoints),
                2.0 * double(checkpoints) / recordingSeconds);
    return 0;
}

// ---- which pages the writes go to ----------------------------------------------------------

// --pages: a VFS over the default one that counts, per page of the file, the frames written
// to the log and the writes of the file itself (the checkpoints), and the syncs of each. The
// pages are named by the table or index that holds them at the end (sqlite's dbstat).
struct PageCounts
{
    qint64 logFrames = 0;
    qint64 fileWrites = 0;
};
struct WriteCounter
{
    std::mutex lock;
    std::unordered_map<quint32, PageCounts> pages;
    qint64 logBytes = 0;
    qint64 fileBytes = 0;
    qint64 otherBytes = 0;
    qint64 logSyncs = 0;
    qint64 fileSyncs = 0;
    int pageSize = 4096;
};
WriteCounter g_counter;
sqlite3_vfs* g_realVfs = nullptr;
sqlite3_vfs g_countingVfs;
sqlite3_io_methods g_countingMethods;

struct CountingFile
{
    sqlite3_file base;
    int kind; // 0: the database, 1: its log, 2: anything else
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

CountingFile* counting(sqlite3_file* f)
{
    return reinterpret_cast<CountingFile*>(f);
}

quint32 bigEndian32(const void* p)
{
    const auto* b = static_cast<const unsigned char*>(p);
    return (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
}

int countingOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out)
{
    CountingFile* f = counting(file);
    f->base.pMethods = nullptr;
    const int rc = g_realVfs->xOpen(g_realVfs, name, f->real(), flags, out);
    if (rc != SQLITE_OK || !f->real()->pMethods)
        return rc;
    f->kind = (flags & SQLITE_OPEN_MAIN_DB) ? 0 : (flags & SQLITE_OPEN_WAL) ? 1 : 2;
    static std::once_flag once;
    std::call_once(once, [&] {
        const sqlite3_io_methods* m = f->real()->pMethods;
        g_countingMethods = *m;
        g_countingMethods.xClose = [](sqlite3_file* x) {
            const int r = counting(x)->real()->pMethods->xClose(counting(x)->real());
            x->pMethods = nullptr;
            return r;
        };
        g_countingMethods.xRead = [](sqlite3_file* x, void* b, int n, sqlite3_int64 o) {
            return counting(x)->real()->pMethods->xRead(counting(x)->real(), b, n, o);
        };
        g_countingMethods.xWrite = [](sqlite3_file* x, const void* b, int n, sqlite3_int64 o) {
            CountingFile* c = counting(x);
            {
                std::lock_guard guard(g_counter.lock);
                if (c->kind == 0) {
                    g_counter.fileBytes += n;
                    for (sqlite3_int64 at = o; at < o + n; at += g_counter.pageSize)
                        ++g_counter.pages[quint32(at / g_counter.pageSize + 1)].fileWrites;
                } else if (c->kind == 1) {
                    g_counter.logBytes += n;
                    // A frame's 24-byte header, its page number first.
                    if (n == 24 && o >= 32)
                        ++g_counter.pages[bigEndian32(b)].logFrames;
                } else {
                    g_counter.otherBytes += n;
                }
            }
            return c->real()->pMethods->xWrite(c->real(), b, n, o);
        };
        g_countingMethods.xTruncate = [](sqlite3_file* x, sqlite3_int64 s) {
            return counting(x)->real()->pMethods->xTruncate(counting(x)->real(), s);
        };
        g_countingMethods.xSync = [](sqlite3_file* x, int flags) {
            {
                std::lock_guard guard(g_counter.lock);
                if (counting(x)->kind == 0)
                    ++g_counter.fileSyncs;
                else if (counting(x)->kind == 1)
                    ++g_counter.logSyncs;
            }
            return counting(x)->real()->pMethods->xSync(counting(x)->real(), flags);
        };
        g_countingMethods.xFileSize = [](sqlite3_file* x, sqlite3_int64* s) {
            return counting(x)->real()->pMethods->xFileSize(counting(x)->real(), s);
        };
        g_countingMethods.xLock = [](sqlite3_file* x, int l) {
            return counting(x)->real()->pMethods->xLock(counting(x)->real(), l);
        };
        g_countingMethods.xUnlock = [](sqlite3_file* x, int l) {
            return counting(x)->real()->pMethods->xUnlock(counting(x)->real(), l);
        };
        g_countingMethods.xCheckReservedLock = [](sqlite3_file* x, int* r) {
            return counting(x)->real()->pMethods->xCheckReservedLock(counting(x)->real(), r);
        };
        g_countingMethods.xFileControl = [](sqlite3_file* x, int op, void* a) {
            return counting(x)->real()->pMethods->xFileControl(counting(x)->real(), op, a);
        };
        g_countingMethods.xSectorSize = [](sqlite3_file* x) {
            return counting(x)->real()->pMethods->xSectorSize(counting(x)->real());
        };
        g_countingMethods.xDeviceCharacteristics = [](sqlite3_file* x) {
            return counting(x)->real()->pMethods->xDeviceCharacteristics(counting(x)->real());
        };
        g_countingMethods.xShmMap = [](sqlite3_file* x, int i, int s, int e, void volatile** p) {
            return counting(x)->real()->pMethods->xShmMap(counting(x)->real(), i, s, e, p);
        };
        g_countingMethods.xShmLock = [](sqlite3_file* x, int o, int n, int f) {
            return counting(x)->real()->pMethods->xShmLock(counting(x)->real(), o, n, f);
        };
        g_countingMethods.xShmBarrier = [](sqlite3_file* x) {
            counting(x)->real()->pMethods->xShmBarrier(counting(x)->real());
        };
        g_countingMethods.xShmUnmap = [](sqlite3_file* x, int d) {
            return counting(x)->real()->pMethods->xShmUnmap(counting(x)->real(), d);
        };
        // No memory-mapped reads through this VFS: every page goes through xRead.
        g_countingMethods.iVersion = 2;
        g_countingMethods.xFetch = nullptr;
        g_countingMethods.xUnfetch = nullptr;
    });
    f->base.pMethods = &g_countingMethods;
    return rc;
}

// Makes the counting VFS the default, for every connection opened after it.
void countPageWrites()
{
    g_realVfs = sqlite3_vfs_find(nullptr);
    g_countingVfs = *g_realVfs;
    g_countingVfs.zName = "counting";
    g_countingVfs.szOsFile = int(sizeof(CountingFile)) + g_realVfs->szOsFile;
    g_countingVfs.xOpen = countingOpen;
    g_countingVfs.pAppData = nullptr;
    sqlite3_vfs_register(&g_countingVfs, 1);
}

void resetPageCounts()
{
    std::lock_guard guard(g_counter.lock);
    g_counter.pages.clear();
    g_counter.logBytes = g_counter.fileBytes = g_counter.otherBytes = 0;
    g_counter.logSyncs = g_counter.fileSyncs = 0;
}

// The pages written since resetPageCounts(), by the table or index holding them now, per
// simulated minute.
void printPageCounts(const QString& path, double minutes)
{
    std::map<quint32, std::string> owner;
    {
        sqlite3* db = nullptr;
        sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT pageno, name, pagetype FROM dbstat", -1, &st, nullptr) ==
            SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW) {
                std::string name = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
                const char* type = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
                if (type && std::string(type) == "internal")
                    name += " (interior)";
                else if (type && std::string(type) == "overflow")
                    name += " (overflow)";
                owner[quint32(sqlite3_column_int64(st, 0))] = name;
            }
        }
        sqlite3_finalize(st);
        sqlite3_close_v2(db);
    }
    std::map<std::string, std::pair<PageCounts, qint64>> byName; // counts, distinct pages
    std::lock_guard guard(g_counter.lock);
    for (const auto& [page, counts] : g_counter.pages) {
        const auto it = owner.find(page);
        const std::string name = page == 1           ? "header (page 1)"
                                 : it == owner.end() ? "free now"
                                                     : it->second;
        auto& entry = byName[name];
        entry.first.logFrames += counts.logFrames;
        entry.first.fileWrites += counts.fileWrites;
        ++entry.second;
    }
    std::vector<std::pair<std::string, std::pair<PageCounts, qint64>>> sorted(byName.begin(),
                                                                              byName.end());
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return a.second.first.logFrames + a.second.first.fileWrites >
               b.second.first.logFrames + b.second.first.fileWrites;
    });
    std::printf("  pages written per simulated minute, by what holds them at the end (log "
                "frames, checkpoint writes, distinct pages in the window):\n");
    for (const auto& [name, v] : sorted)
        std::printf("    %-40s %9.1f %9.1f %9lld\n", name.c_str(),
                    double(v.first.logFrames) / minutes, double(v.first.fileWrites) / minutes,
                    static_cast<long long>(v.second));
    std::printf("  bytes: log %.1f MiB, file %.1f MiB, other %.1f MiB; syncs: log %lld, file "
                "%lld\n",
                double(g_counter.logBytes) / 1048576.0, double(g_counter.fileBytes) / 1048576.0,
                double(g_counter.otherBytes) / 1048576.0,
                static_cast<long long>(g_counter.logSyncs),
                static_cast<long long>(g_counter.fileSyncs));
}

// ---- size ----------------------------------------------------------------------------------

// Bytes of the pages of each table and index of the file (the dbstat view).
std::vector<std::pair<std::string, qint64>> pagesByTable(const QString& path)
{
    std::vector<std::pair<std::string, qint64>> sizes;
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name, sum(pgsize) FROM dbstat GROUP BY name ORDER BY 2 DESC",
                           -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW)
            sizes.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                               sqlite3_column_int64(st, 1));
    }
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
    return sizes;
}

qint64 countRows(const QString& path, const char* table)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    qint64 n = -1;
    const QByteArray sql = "SELECT count(*) FROM " + QByteArray(table);
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
    return n;
}

// Feeds `recorder` probes of `links` links from `fromMs` to `toMs` every `stepMs`, the clock
// following, one transaction per simulated minute. Some failures, with a few texts.
void simulate(HistoryRecorder& recorder, std::atomic<qint64>& now, int links, qint64 fromMs,
              qint64 toMs, qint64 stepMs, std::mt19937& random, qint64 firstLink = 1)
{
    std::uniform_int_distribution<int> jitter(0, 400);
    std::lognormal_distribution<double> latency(std::log(80'000.0), 0.5);
    qint64 nextFlush = fromMs + history::msPerMinute;
    for (qint64 t = fromMs; t < toMs; t += stepMs) {
        for (int l = 0; l < links; ++l) {
            ProbeOutcome o;
            o.linkId = firstLink + l;
            const qint64 start = t + jitter(random);
            o.startedAtUtc = QDateTime::fromMSecsSinceEpoch(start, Qt::UTC);
            const qint64 total = qint64(latency(random));
            o.ok = (random() % 200) != 0;
            o.httpStatus = o.ok ? 200 : 503;
            if (!o.ok)
                o.failureText = (random() % 2) ? u"(\n  \"error\": \"Service Unavailable\"\n)"_s
                                               : u"Connection timeout after 0:00:10.000000"_s;
            o.phases = PhaseTimes{1200, 2500, -1, total - 300, total};
            o.bodyBytes = 512 + qint64(random() % 2048);
            recorder.record(o);
        }
        if (t + stepMs >= nextFlush) {
            now.store(t + stepMs);
            waitFor(recorder.flushNow());
            nextFlush += history::msPerMinute;
        }
    }
    now.store(toMs);
    waitFor(recorder.flushNow());
}

qint64 scalarOf(const QString& path, const char* sql)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    qint64 n = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
    return n;
}

// Bytes this process had sent to the storage layer (Linux's /proc/self/io), -1 where unknown.
qint64 writeBytes()
{
    QFile io(u"/proc/self/io"_s);
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    qint64 written = -1;
    qint64 cancelled = 0;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("write_bytes:"))
            written = line.mid(12).trimmed().toLongLong();
        else if (line.startsWith("cancelled_write_bytes:"))
            cancelled = line.mid(22).trimmed().toLongLong();
    }
    return written < 0 ? -1 : written - cancelled;
}

// One link probed once a second, as the fleet benchmarks model it. Healthy: an https answer
// over the internet, the next probe a second after the last one ended, every phase jittering
// by tens of microseconds to milliseconds, a steady 200 with a steady body. Failing: a time-out
// every second with a 503 whose text carries the milliseconds it took.
struct FleetLink
{
    qint64 nextStartMs = 0;
    qint64 lastTotalUs = 0;
    qint64 replayAt = -1; // where in its recorded link a replayed link is
};

// --aged-every S: the week written before write-rate's window has a probe every S seconds
// (the same rows, index and summaries, smaller blocks), to build a file of many links sooner.
qint64 g_probeEveryMs = 1000;

// --steady: a healthy link nearby (a LAN or the same host), whose times jitter by microseconds.
bool g_steady = false;

// --replay: real probes recorded by `record` (bench/history/real-probes.csv), each simulated
// link replaying one recorded link from its own place, round and round.
struct RecordedProbe
{
    qint64 toNextMs = 0; // from its start to the next probe's, as recorded
    int httpStatus = 0;
    bool ok = false;
    PhaseTimes phases;
    qint64 bodyBytes = -1;
};
std::vector<std::vector<RecordedProbe>> g_replay;

bool loadReplay(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    std::map<qint64, std::vector<std::pair<qint64, RecordedProbe>>> byLink;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QList<QByteArray> f = line.split(',');
        if (f.size() != 10)
            return false;
        RecordedProbe p;
        p.httpStatus = f[2].toInt();
        p.ok = f[3].toInt() != 0;
        p.phases = PhaseTimes{f[4].toLongLong(), f[5].toLongLong(), f[6].toLongLong(),
                              f[7].toLongLong(), f[8].toLongLong()};
        p.bodyBytes = f[9].toLongLong();
        byLink[f[0].toLongLong()].emplace_back(f[1].toLongLong(), p);
    }
    for (auto& [link, probes] : byLink) {
        std::vector<RecordedProbe> seq;
        for (std::size_t i = 0; i < probes.size(); ++i) {
            RecordedProbe p = probes[i].second;
            // The last one's next start as a link cycle makes it: a second after it ended.
            p.toNextMs = i + 1 < probes.size()
                             ? probes[i + 1].first - probes[i].first
                             : 1002 + std::max<qint64>(0, p.phases.totalUs) / 1000;
            seq.push_back(p);
        }
        g_replay.push_back(std::move(seq));
    }
    return !g_replay.empty();
}

ProbeOutcome fleetProbe(FleetLink& link, qint64 linkId, bool failing, std::mt19937& random)
{
    std::normal_distribution<double> unit(0.0, 1.0);
    const auto around = [&](double us, double spread) {
        return std::max<qint64>(1, qint64(us * std::exp(spread * unit(random))));
    };
    ProbeOutcome o;
    o.linkId = linkId;
    const qint64 start = link.nextStartMs;
    o.startedAtUtc = QDateTime::fromMSecsSinceEpoch(start, Qt::UTC);
    if (failing) {
        const qint64 lookup = around(900, 0.1);
        const qint64 connect = lookup + around(18'000, 0.05);
        const qint64 total = connect + around(40'000, 0.3);
        o.ok = false;
        o.httpStatus = 503;
        o.phases = PhaseTimes{lookup, connect, -1, total - 200, total};
        o.bodyBytes = 0;
        o.failureText =
            u"HTTP 503 Service Unavailable from the gateway after %1 ms"_s.arg(total / 1000);
        link.nextStartMs = start + g_probeEveryMs + total / 1000 + qint64(random() % 3);
        return o;
    }
    if (!g_replay.empty()) {
        const auto& seq = g_replay[std::size_t(linkId - 1) % g_replay.size()];
        if (link.replayAt < 0)
            link.replayAt = ((linkId - 1) / qint64(g_replay.size()) * 97) % qint64(seq.size());
        const RecordedProbe& r = seq[std::size_t(link.replayAt)];
        link.replayAt = (link.replayAt + 1) % qint64(seq.size());
        o.ok = r.ok;
        o.httpStatus = r.httpStatus;
        o.phases = r.phases;
        o.bodyBytes = r.bodyBytes;
        link.nextStartMs = start + r.toNextMs + g_probeEveryMs - 1000;
        return o;
    }
    const bool steady = g_steady;
    const qint64 lookup = steady ? around(25, 0.1) : around(900, 0.1);
    const qint64 connect = lookup + (steady ? around(60, 0.1) : around(18'000, 0.05));
    const qint64 tls = steady ? -1 : connect + around(36'500, 0.05);
    const qint64 firstByte =
        std::max(connect, tls) + (steady ? around(350, 0.1) : around(25'000, 0.3));
    const qint64 total = firstByte + (steady ? around(20, 0.1) : around(400, 0.15));
    o.ok = true;
    o.httpStatus = 200;
    o.phases = PhaseTimes{lookup, connect, tls, firstByte, total};
    o.bodyBytes = 1834;
    link.nextStartMs = start + g_probeEveryMs + total / 1000 + qint64(random() % 3);
    return o;
}

struct FleetRun
{
    qint64 probes = 0;
    double seconds = 0;
    double workerCpu = 0; // every thread but the main one: the recorder's worker
    qint64 written = 0;   // bytes to the storage layer, from /proc/self/io
    qint64 transactions = 0;
    qint64 checkpoints = 0;
};

// `links` links from `fromMs` for `seconds` simulated seconds, a transaction per simulated
// second (the recorder's own pace), the clock following.
FleetRun runFleet(HistoryRecorder& recorder, std::atomic<qint64>& now, int links, bool failing,
                  qint64 fromMs, qint64 seconds, std::vector<FleetLink>& state,
                  std::mt19937& random, bool realTime = false, int secondsPerFlush = 1)
{
    FleetRun run;
    const auto before = recorder.stats();
    const double cpu0 = processCpuSeconds();
    const double main0 = threadCpuSeconds();
    const qint64 written0 = writeBytes();
    QElapsedTimer wall;
    wall.start();
    const qint64 wall0 = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count();
    for (qint64 s = 0; s < seconds; ++s) {
        const qint64 t = fromMs + s * 1000;
        for (int l = 0; l < links; ++l) {
            FleetLink& link = state[std::size_t(l)];
            if (link.nextStartMs == 0)
                link.nextStartMs = t + l * 1000 / links;
            while (link.nextStartMs < t + 1000) {
                recorder.record(fleetProbe(link, l + 1, failing, random));
                ++run.probes;
            }
        }
        now.store(t + 1000);
        if ((s + 1) % secondsPerFlush == 0 || s + 1 == seconds)
            waitFor(recorder.flushNow());
        // At the real pace the store's checkpoints (every 10 s of the steady clock) fall as
        // they do in the program.
        if (realTime)
            std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
                std::chrono::milliseconds(wall0) + std::chrono::seconds(s + 1)));
    }
    run.seconds = double(wall.elapsed()) / 1000.0;
    run.workerCpu = (processCpuSeconds() - cpu0) - (threadCpuSeconds() - main0);
    run.written = writeBytes() - written0;
    const auto after = recorder.stats();
    run.transactions = after.transactions - before.transactions;
    run.checkpoints = after.checkpoints - before.checkpoints;
    return run;
}

// size: N links at one probe a second over D simulated days; bytes per link per week.
// Loads the recorded probes of --replay [--replay-file PATH]; false (with a message) where
// they were asked for and cannot be read.
bool replayAsked(const QStringList& args)
{
    if (!args.contains(u"--replay"_s))
        return true;
    QString path = argText(args, u"--replay-file"_s);
    if (path.isEmpty())
        path = QStringLiteral(BENCH_HISTORY_SOURCE_DIR "/real-probes.csv");
    if (loadReplay(path))
        return true;
    std::fprintf(stderr, "cannot read the recorded probes of %s\n", qPrintable(path));
    return false;
}

int benchSize(const QStringList& args)
{
    g_steady = args.contains(u"--steady"_s);
    if (!replayAsked(args))
        return 2;
    const int links = argValue(args, u"--links"_s, 5000);
    const int days = argValue(args, u"--days"_s, 7);
    // --hours H simulates H hours instead (5,000 links for a week take hours to write here).
    const int hours = argValue(args, u"--hours"_s, days * 24);
    const bool failing = args.contains(u"--failing"_s);
    const QString dirArg = argText(args, u"--dir"_s);
    QTemporaryDir tmp(dirArg.isEmpty() ? QDir::tempPath() + u"/bench_history-XXXXXX"_s
                                       : dirArg + u"/bench_history-XXXXXX"_s);
    const QString path = tmp.filePath(u"history.db"_s);
    auto now = std::make_shared<std::atomic<qint64>>(0);
    const qint64 startMs =
        QDateTime::currentMSecsSinceEpoch() / history::msPerHour * history::msPerHour -
        qint64(hours) * history::msPerHour;
    HistoryRecorder::Options options = simulatedPast(path, now);
    options.budgetBytes = 0; // the file's own size is what is measured
    now->store(startMs);
    FleetRun run;
    {
        HistoryRecorder recorder(options);
        std::vector<FleetLink> state(static_cast<std::size_t>(links));
        std::mt19937 random(11);
        run =
            runFleet(recorder, *now, links, failing, startMs, qint64(hours) * 3'600, state, random);
    }
    const qint64 size = QFileInfo(path).size();
    const qint64 kept = scalarOf(path, "SELECT sum(count) FROM probe_block");
    std::printf("size: %d links %s, one probe a second, %d hours simulated: %lld probes written "
                "in %.1f s (%.0f probes/s)\n",
                links,
                failing             ? "failing every second (a 503 text with its ms)"
                : !g_replay.empty() ? "replaying real probes (bench/history/real-probes.csv)"
                : g_steady          ? "healthy and steady (microseconds of jitter)"
                                    : "healthy (an https answer with milliseconds of jitter)",
                hours, static_cast<long long>(run.probes), run.seconds,
                double(run.probes) / run.seconds);
    std::printf("  raw probes kept: %lld; minute rows %lld, hour rows %lld, text rows %lld\n",
                static_cast<long long>(kept),
                static_cast<long long>(scalarOf(path, "SELECT count(*) FROM minute_summary")),
                static_cast<long long>(scalarOf(path, "SELECT count(*) FROM hour_summary")),
                static_cast<long long>(scalarOf(path, "SELECT count(*) FROM failure_text")));
    qint64 rawBytes = 0;
    qint64 minuteBytes = 0;
    qint64 hourBytes = 0;
    for (const auto& [name, bytes] : pagesByTable(path)) {
        std::printf("  %-28s %10.2f MiB\n", name.c_str(), double(bytes) / 1048576.0);
        if (name == "probe_block" || name == "probe_block_by_link" || name == "failure_text" ||
            name == "failure_text_by_link")
            rawBytes += bytes;
        else if (name == "minute_summary")
            minuteBytes += bytes;
        else if (name == "hour_summary")
            hourBytes += bytes;
    }
    const double week = 7.0 * 24 / hours;
    const double perLinkWeek = double(rawBytes) * week / links;
    const double perProbe = double(rawBytes) / double(std::max<qint64>(kept, 1));
    const double minuteRow =
        double(minuteBytes) / double(std::max<qint64>(1, scalarOf(path, "SELECT count(*) FROM "
                                                                        "minute_summary")));
    const double hourRow =
        double(hourBytes) /
        double(std::max<qint64>(1, scalarOf(path, "SELECT count(*) FROM hour_summary")));
    const double summariesPerLink = minuteRow * 43'200 + hourRow * 8'760;
    const double bound = (failing ? 8.0 : 4.0) * 1048576.0;
    std::printf("  raw probes with their texts: %.2f bytes a probe, %.2f MiB per link per week "
                "(bound %.0f MiB: %s)\n",
                perProbe, perLinkWeek / 1048576.0, bound / 1048576.0,
                perLinkWeek <= bound ? "within" : "OVER");
    std::printf("  summaries at full retention (30 d of minutes at %.1f B, a year of hours at "
                "%.1f B): %.2f MiB per link; with the week of raw probes: %.2f MiB per link, "
                "%.1f GB for 5,000 links\n",
                minuteRow, hourRow, summariesPerLink / 1048576.0,
                (perLinkWeek + summariesPerLink) / 1048576.0,
                (perLinkWeek + summariesPerLink) * 5000 / 1e9);
    std::printf("  file: %.1f MiB; the blocks' own bytes: %.2f a probe (the rest is the pages' "
                "room and keys)\n",
                double(size) / 1048576.0,
                double(scalarOf(path, "SELECT sum(length(data)) FROM probe_block")) /
                    double(std::max<qint64>(kept, 1)));
    return 0;
}

// write-rate: N links at one probe a second, a transaction a simulated second, measured
// after a warm-up: bytes to the storage layer beside the bytes kept, transactions and syncs,
// the recorder worker's CPU per probe.
int benchWriteRate(const QStringList& args)
{
    g_steady = args.contains(u"--steady"_s);
    if (!replayAsked(args))
        return 2;
    const int links = argValue(args, u"--links"_s, 5000);
    const int seconds = argValue(args, u"--seconds"_s, 600);
    const int warmup = argValue(args, u"--warmup"_s, 180);
    const bool failing = args.contains(u"--failing"_s);
    const bool realTime = args.contains(u"--real-time"_s);
    const QString dirArg = argText(args, u"--dir"_s);
    QTemporaryDir tmp(dirArg.isEmpty() ? QDir::tempPath() + u"/bench_history-XXXXXX"_s
                                       : dirArg + u"/bench_history-XXXXXX"_s);
    const QString path = tmp.filePath(u"history.db"_s);
    auto now = std::make_shared<std::atomic<qint64>>(0);
    qint64 startMs = QDateTime::currentMSecsSinceEpoch() / history::msPerHour * history::msPerHour;
    HistoryRecorder::Options options = simulatedPast(path, now);
    options.budgetBytes = 0;
    now->store(startMs);
    std::vector<FleetLink> state(static_cast<std::size_t>(links));
    std::mt19937 random(5);
    const bool aged = args.contains(u"--aged"_s);
    const bool pages = args.contains(u"--pages"_s);
    if (pages)
        countPageWrites();
    // --aged-file F: the week-old file is copied from F where F exists (its week ended at its
    // newest block's minute), else built and copied to F for the next run.
    const QString agedFile = argText(args, u"--aged-file"_s);
    if (aged && !agedFile.isEmpty() && QFileInfo::exists(agedFile)) {
        QFile::copy(agedFile, path);
        startMs = scalarOf(path, "SELECT max(window_ms) FROM probe_block") + history::msPerMinute;
        for (int l = 0; l < links; ++l)
            state[std::size_t(l)].nextStartMs = startMs + l * 1000 / links;
        now->store(startMs);
        std::printf("write-rate: the week-old file copied from %s (%.1f MiB, schema %lld)\n",
                    qPrintable(agedFile), double(QFileInfo(path).size()) / 1048576.0,
                    static_cast<long long>(scalarOf(path, "PRAGMA user_version")));
    } else if (aged) {
        // A file that already holds a full week, written on the simulated clock as `size`
        // writes it (a transaction per simulated minute, to build it sooner), so that each
        // minute measured also prunes the oldest one.
        QElapsedTimer building;
        building.start();
        now->store(startMs - history::rawKeepMs);
        HistoryRecorder builder(options);
        g_probeEveryMs = 1000 * std::max(1, argValue(args, u"--aged-every"_s, 1));
        const FleetRun week = runFleet(builder, *now, links, failing, startMs - history::rawKeepMs,
                                       history::rawKeepMs / 1000, state, random, false, 60);
        g_probeEveryMs = 1000;
        for (FleetLink& link : state) // each link's next probe within the next second again
            link.nextStartMs = std::min(link.nextStartMs, startMs + 999);
        std::printf("write-rate: built a week of %d links (%lld probes) in %.1f s: %.1f MiB\n",
                    links, static_cast<long long>(week.probes), double(building.elapsed()) / 1000.0,
                    double(QFileInfo(path).size()) / 1048576.0);
    }
    if (aged && !agedFile.isEmpty() && !QFileInfo::exists(agedFile))
        QFile::copy(path, agedFile); // the builder closed: the file holds its whole log
    HistoryRecorder recorder(options);
    runFleet(recorder, *now, links, failing, startMs, warmup, state, random);
    const auto used = [&] {
        return scalarOf(path, "SELECT (SELECT page_count FROM pragma_page_count) - "
                              "(SELECT freelist_count FROM pragma_freelist_count)") *
               scalarOf(path, "PRAGMA page_size");
    };
    const qint64 used0 = used();
    const qint64 lastRow0 = scalarOf(path, "SELECT coalesce(max(id), 0) FROM probe_block");
    if (pages)
        resetPageCounts();
    const FleetRun run = runFleet(recorder, *now, links, failing, startMs + warmup * 1000LL,
                                  seconds, state, random, realTime);
    waitFor(recorder.flushNow());
    if (pages)
        printPageCounts(path, double(seconds) / 60.0);
    qint64 keptBytes = used() - used0;
    if (aged) {
        // The file stays at its size: what the window keeps is its new rows of blocks at the
        // file's own bytes a row (their index, summaries and texts included). With
        // --aged-every the week's rows are smaller than the window's: then the blocks' own
        // bytes are the fairer measure, printed beside it.
        const qint64 added = scalarOf(
            path, qPrintable(u"SELECT count(*) FROM probe_block WHERE id > %1"_s.arg(lastRow0)));
        const qint64 payload = scalarOf(
            path,
            qPrintable(u"SELECT sum(length(data)) FROM probe_block WHERE id > %1"_s.arg(lastRow0)));
        const qint64 rows = scalarOf(path, "SELECT count(*) FROM probe_block");
        keptBytes = qint64(double(used()) * double(added) / double(std::max<qint64>(rows, 1)));
        std::printf("write-rate: a week-old file: %lld block rows (%.1f MiB of pages in use; "
                    "%.1f MiB in pages more than in use); the window added %lld rows (%.1f MiB "
                    "of blocks, %.0f KiB/s) and pruned as many; pages in use changed by "
                    "%+.1f MiB\n",
                    static_cast<long long>(rows), double(used()) / 1048576.0,
                    double(QFileInfo(path).size() - used()) / 1048576.0,
                    static_cast<long long>(added), double(payload) / 1048576.0,
                    double(payload) / 1024.0 / seconds, double(used() - used0) / 1048576.0);
        std::printf("  written / the new blocks' own bytes = %.1f\n",
                    payload > 0 ? double(run.written) / double(payload) : 0.0);
    }
    std::printf("write-rate: %d links %s at one probe a second, %d simulated seconds after %d of "
                "warm-up (%lld probes, written in %.1f s of real time%s)\n",
                links, failing ? "failing" : "healthy", seconds, warmup,
                static_cast<long long>(run.probes), run.seconds,
                realTime ? ", at the real pace" : ", as fast as it goes");
    std::printf("  written to disk: %.1f MiB = %.0f KiB per simulated second; kept (the file's "
                "pages in use): %.1f MiB = %.0f KiB/s; written / kept = %.1f\n",
                double(run.written) / 1048576.0, double(run.written) / 1024.0 / seconds,
                double(keptBytes) / 1048576.0, double(keptBytes) / 1024.0 / seconds,
                keptBytes > 0 ? double(run.written) / double(keptBytes) : 0.0);
    std::printf("  transactions %lld (%.2f per simulated s), checkpoints %lld (2 fsyncs each: "
                "%.2f fsyncs per s, at the real clock every 10 s)\n",
                static_cast<long long>(run.transactions), double(run.transactions) / seconds,
                static_cast<long long>(run.checkpoints),
                2.0 * double(run.checkpoints) / run.seconds);
    std::printf("  the recorder's worker: %.2f us CPU per probe\n",
                run.workerCpu * 1e6 / double(run.probes));
    // The history view's read of a link, and its CSV export, on this file of many links: ten
    // links spread over the ids, each read while the recorder goes on (the window's last
    // minutes still in memory, the raw probes of the last hour in the file).
    std::vector<qint64> readMs;
    std::size_t lastHour = 0;
    std::size_t minutes = 0;
    std::size_t hours = 0;
    for (int i = 0; i < 10; ++i) {
        const qint64 link = 1 + qint64(i) * links / 10 + i;
        QElapsedTimer timer;
        timer.start();
        QFuture<LinkHistory> history = recorder.linkHistory(std::min<qint64>(link, links));
        waitFor(history);
        readMs.push_back(timer.elapsed());
        lastHour = history.result().lastHour.size();
        minutes = history.result().last24hByMinute.size();
        hours = history.result().last30dByHour.size();
    }
    std::sort(readMs.begin(), readMs.end());
    QElapsedTimer exporting;
    exporting.start();
    QFuture<QString> csv = recorder.exportCsv(links / 2, tmp.filePath(u"export.csv"_s));
    waitFor(csv);
    std::printf("  the history view's read of a link (10 links): median %lld ms, at most %lld ms "
                "(the last: %zu raw probes in the last hour, %zu minutes, %zu hours); its CSV "
                "export %lld ms (%.1f MiB)%s\n",
                static_cast<long long>(readMs[readMs.size() / 2]),
                static_cast<long long>(readMs.back()), lastHour, minutes, hours,
                static_cast<long long>(exporting.elapsed()),
                double(QFileInfo(tmp.filePath(u"export.csv"_s)).size()) / 1048576.0,
                csv.result().isEmpty() ? "" : qPrintable(u": "_s + csv.result()));
    return 0;
}

// ---- upgrade -------------------------------------------------------------------------------

// upgrade: a copy of a history file of an older schema moved to the newest by the store, a step
// a write as the recorder does it (no probes meanwhile): the first step's time on opening, then
// each step's, and the rows of each older table before.
int benchUpgrade(const QStringList& args)
{
    const QString from = argText(args, u"--file"_s);
    if (from.isEmpty() || !QFileInfo::exists(from)) {
        std::fprintf(stderr, "upgrade: --file PATH (a history file) is required\n");
        return 2;
    }
    const QString dirArg = argText(args, u"--dir"_s);
    QTemporaryDir tmp(dirArg.isEmpty() ? QDir::tempPath() + u"/bench_history-XXXXXX"_s
                                       : dirArg + u"/bench_history-XXXXXX"_s);
    const QString path = tmp.filePath(u"history.db"_s);
    QFile::copy(from, path);
    const qint64 version = scalarOf(path, "PRAGMA user_version");
    std::printf("upgrade: %s (%.1f MiB, schema %lld): %lld blocks, %lld minute and %lld hour "
                "summaries\n",
                qPrintable(from), double(QFileInfo(path).size()) / 1048576.0,
                static_cast<long long>(version),
                static_cast<long long>(countRows(path, "probe_block")),
                static_cast<long long>(countRows(path, "minute_summary")),
                static_cast<long long>(countRows(path, "hour_summary")));
    const qint64 nowMs =
        scalarOf(path, "SELECT max(window_ms) FROM probe_block") + history::msPerMinute;
    history::HistoryStore store(path);
    if (const int step = argValue(args, u"--step"_s, 0); step > 0)
        store.setMigrationStep(step);
    QElapsedTimer timer;
    timer.start();
    const QString opened = store.open();
    const qint64 openMs = timer.elapsed();
    if (!opened.isEmpty()) {
        std::fprintf(stderr, "upgrade: %s\n", qPrintable(opened));
        return 1;
    }
    std::vector<qint64> stepUs;
    QElapsedTimer all;
    all.start();
    while (store.migrating() && stepUs.size() < 1'000'000) {
        QElapsedTimer one;
        one.start();
        const QString error = store.write({}, nowMs);
        stepUs.push_back(one.nsecsElapsed() / 1000);
        if (!error.isEmpty()) {
            std::fprintf(stderr, "upgrade: %s\n", qPrintable(error));
            return 1;
        }
    }
    const double total = double(all.elapsed()) / 1000.0;
    std::printf("  steps over twice the median (step: ms; a checkpoint falls in some):");
    {
        std::vector<qint64> s = stepUs;
        std::sort(s.begin(), s.end());
        for (std::size_t i = 0; i < stepUs.size(); ++i)
            if (stepUs[i] > 2 * s[s.size() / 2])
                std::printf(" %zu: %.0f", i + 1, double(stepUs[i]) / 1000.0);
    }
    std::printf("; checkpoints: %lld\n", static_cast<long long>(store.checkpoints()));
    std::vector<qint64> sorted = stepUs;
    std::sort(sorted.begin(), sorted.end());
    std::printf("  opening (the first step: the new tables): %lld ms; then %zu steps in %.1f s: "
                "median %.1f ms, 99th percentile %.1f ms, at most %.1f ms a step\n",
                static_cast<long long>(openMs), sorted.size(), total,
                sorted.empty() ? 0.0 : double(sorted[sorted.size() / 2]) / 1000.0,
                sorted.empty() ? 0.0 : double(sorted[sorted.size() * 99 / 100]) / 1000.0,
                sorted.empty() ? 0.0 : double(sorted.back()) / 1000.0);
    std::printf("  after: schema %lld, %lld blocks, %lld minute and %lld hour summaries\n",
                static_cast<long long>(scalarOf(path, "PRAGMA user_version")),
                static_cast<long long>(countRows(path, "probe_block")),
                static_cast<long long>(countRows(path, "minute_summary")),
                static_cast<long long>(countRows(path, "hour_summary")));
    return 0;
}

// ---- seed ----------------------------------------------------------------------------------

int benchSeed(const QStringList& args)
{
    const QString out = argText(args, u"--out"_s);
    const int link = argValue(args, u"--link"_s, 1);
    if (out.isEmpty()) {
        std::fprintf(stderr, "seed: --out PATH is required\n");
        return 2;
    }
    QFile::remove(out);
    QDir().mkpath(QFileInfo(out).absolutePath());
    auto now = std::make_shared<std::atomic<qint64>>(0);
    HistoryRecorder::Options options = simulatedPast(out, now);
    const qint64 endMs = QDateTime::currentMSecsSinceEpoch();
    const qint64 startMs = endMs - 30 * history::msPerDay;
    const int rawHours = argValue(args, u"--raw-hours"_s, 7 * 24 + 1);
    const qint64 fullFromMs = endMs - qint64(rawHours) * history::msPerHour;
    {
        HistoryRecorder recorder(options);
        std::mt19937 random(7);
        now->store(startMs);
        // Before the last week (and an hour) a probe every 10 s (the summaries look the same);
        // then one a second.
        simulate(recorder, *now, 1, startMs, fullFromMs, 10'000, random, link);
        // Two outages: one over, one still going on.
        recorder.linkWentDown(
            link, QDateTime::fromMSecsSinceEpoch(endMs - 5 * history::msPerDay, Qt::UTC),
            u"Connection timeout after 0:00:10.000000"_s);
        recorder.linkCameUp(link, QDateTime::fromMSecsSinceEpoch(endMs - 5 * history::msPerDay +
                                                                     42 * history::msPerMinute,
                                                                 Qt::UTC));
        simulate(recorder, *now, 1, fullFromMs, endMs, 1000, random, link);
        recorder.linkWentDown(link, QDateTime::fromMSecsSinceEpoch(endMs - 90'000, Qt::UTC),
                              u"(\n  \"error\": \"Service Unavailable\"\n)"_s);
        waitFor(recorder.flushNow());
    }
    {
        // How long the history view waits for its figures on this file (a fresh recorder: the
        // read runs on its worker, beside its opening).
        HistoryRecorder::Options reading;
        reading.path = out;
        HistoryRecorder recorder(reading);
        waitFor(recorder.flushNow());
        QElapsedTimer timer;
        timer.start();
        QFuture<LinkHistory> history = recorder.linkHistory(link);
        waitFor(history);
        const LinkHistory h = history.result();
        std::printf("seed: linkHistory() read in %lld ms: %zu raw probes in the last hour, %zu "
                    "minutes, %zu hours, %zu incidents, uptime 24 h %.4f\n",
                    static_cast<long long>(timer.elapsed()), h.lastHour.size(),
                    h.last24hByMinute.size(), h.last30dByHour.size(), h.incidents.size(),
                    h.uptime24h.value_or(-1));
    }
    std::printf("seed: %s holds link %d: 30 days of summaries, %d h of raw probes at one a "
                "second, two incidents (%.1f MiB)\n",
                qPrintable(out), link, rawHours, double(QFileInfo(out).size()) / 1048576.0);
    return 0;
}

// ---- export --------------------------------------------------------------------------------

// Resident and peak resident memory of this process, in KiB (Linux's /proc).
qint64 statusKiB(const char* field)
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Lets the peak resident memory start again from the present (Linux 4.0 and later).
bool resetPeak()
{
    QFile clear(u"/proc/self/clear_refs"_s);
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

int benchExport(const QStringList& args)
{
    const int hours = argValue(args, u"--hours"_s, 48);
    const int distinctEvery = std::max(1, argValue(args, u"--distinct-every"_s, 500));
    QTemporaryDir dir;
    const QString path = dir.filePath(u"history.db"_s);
    auto now = std::make_shared<std::atomic<qint64>>(0);
    HistoryRecorder::Options options = simulatedPast(path, now);
    options.maxQueuedTextBytes = std::numeric_limits<qsizetype>::max(); // texts are shared
    const qint64 endMs =
        QDateTime::currentMSecsSinceEpoch() / history::msPerMinute * history::msPerMinute;
    const qint64 rawFromMs = endMs - qint64(hours) * history::msPerHour;
    const qint64 startMs = endMs - 30 * history::msPerDay;
    HistoryRecorder recorder(options);

    // 30 days at one probe a minute (the summaries), then the raw hours at one a second.
    QElapsedTimer seeding;
    seeding.start();
    const QString repeated = QString(64 * 1024, u'x').replace(0, 24, u"HTTP 503 from upstream: "_s);
    qint64 probes = 0;
    qint64 failures = 0;
    qint64 distinct = 0;
    qint64 nextFlush = startMs + history::msPerMinute;
    for (qint64 t = startMs; t < endMs; t += t < rawFromMs ? history::msPerMinute : 1000) {
        ProbeOutcome o;
        o.linkId = 1;
        o.startedAtUtc = QDateTime::fromMSecsSinceEpoch(t, Qt::UTC);
        o.ok = (probes % 2) == 0;
        o.httpStatus = o.ok ? 200 : 503;
        o.phases = PhaseTimes{1200, 2500, -1, 70'000, 80'000 + probes % 9'000};
        o.bodyBytes = 1834;
        if (!o.ok) {
            ++failures;
            o.failureText = repeated; // shared, as the cards' outcomes share it
            if (t >= rawFromMs && failures % distinctEvery == 0) {
                o.failureText = u"Distinct failure %1: "_s.arg(failures) + repeated;
                ++distinct;
            }
        }
        recorder.record(o);
        ++probes;
        if (t >= nextFlush) {
            now->store(t);
            waitFor(recorder.flushNow());
            nextFlush += history::msPerMinute;
        }
    }
    now->store(endMs);
    waitFor(recorder.flushNow());
    const qint64 raw = scalarOf(path, "SELECT sum(count) FROM probe_block");
    std::printf("export: seeded %lld probes in %.1f s: %lld raw probes kept (%d h at 1/s), %lld "
                "minute and %lld hour summaries, %lld failure texts stored (%lld distinct ones "
                "among the repeated 64 KiB text); history.db %.1f MiB\n",
                static_cast<long long>(probes), double(seeding.elapsed()) / 1000.0,
                static_cast<long long>(raw), hours,
                static_cast<long long>(countRows(path, "minute_summary")),
                static_cast<long long>(countRows(path, "hour_summary")),
                static_cast<long long>(countRows(path, "failure_text")),
                static_cast<long long>(distinct), double(QFileInfo(path).size()) / 1048576.0);

    // Writes going on while the export runs: a probe and a forced transaction every 10 ms
    // (a hundred times the recorder's own rate), each waited for. How long one waits is how
    // long the export holds the writer up.
    const auto writeLatencies = [&](const std::function<bool()>& going, int atLeast) {
        std::vector<double> ms;
        qint64 t = endMs;
        while (going() || int(ms.size()) < atLeast) {
            ProbeOutcome o;
            o.linkId = 2;
            o.ok = true;
            o.httpStatus = 200;
            o.startedAtUtc = QDateTime::fromMSecsSinceEpoch(t += 1000, Qt::UTC);
            o.phases.totalUs = 1000;
            recorder.record(o);
            QElapsedTimer w;
            w.start();
            waitFor(recorder.flushNow());
            ms.push_back(double(w.nsecsElapsed()) / 1e6);
            if (ms.size() >= 100'000)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::sort(ms.begin(), ms.end());
        return ms;
    };
    const std::vector<double> idle = writeLatencies([] { return false; }, 200);

    const QString out = dir.filePath(u"link.csv"_s);
    const qint64 rssBefore = statusKiB("VmRSS");
    const bool peakReset = resetPeak();
    QElapsedTimer timer;
    timer.start();
    QFuture<QString> done = recorder.exportCsv(1, out);
    const std::vector<double> during = writeLatencies([&] { return !done.isFinished(); }, 1);
    waitFor(done);
    const double seconds = double(timer.elapsed()) / 1000.0;
    const qint64 peak = statusKiB("VmHWM");
    const QString error = done.result();
    if (!error.isEmpty()) {
        std::fprintf(stderr, "export: %s\n", qPrintable(error));
        return 1;
    }
    QFile csv(out);
    qint64 rows = 0;
    qint64 textRows = 0;
    if (csv.open(QIODevice::ReadOnly)) {
        while (!csv.atEnd()) {
            const QByteArray line = csv.readLine();
            if (line.endsWith("\r\n"))
                ++rows; // no text of this bench holds a line end
            if (line.startsWith("text,"))
                ++textRows;
        }
    }
    const auto pct = [](const std::vector<double>& v, double q) {
        return v.empty() ? 0.0 : v[std::min(v.size() - 1, std::size_t(q * double(v.size())))];
    };
    std::printf("export: %.2f s for %lld records (%lld text records) = %.1f MiB; peak memory "
                "growth %s%.1f MiB (target: flat, a few MiB)\n",
                seconds, static_cast<long long>(rows), static_cast<long long>(textRows),
                double(csv.size()) / 1048576.0, peakReset ? "" : "(peak not resettable) ",
                double(peak - rssBefore) / 1024.0);
    std::printf("export: the recorder's writes meanwhile: %zu transactions, median %.1f ms, "
                "max %.1f ms (idle: median %.1f ms, max %.1f ms) (target: no long block)\n",
                during.size(), pct(during, 0.5), during.empty() ? 0.0 : during.back(),
                pct(idle, 0.5), idle.back());
    return 0;
}

// ---- record --------------------------------------------------------------------------------

// record: real probes of real link cycles (the real engine) against the given addresses,
// one a second each, written as lines of "link,start_ms,status,ok,lookup_us,connect_us,
// tls_us,first_byte_us,total_us,body_bytes" (the timings the replay of `size` uses).
int benchRecord(const QStringList& args)
{
    const QString out = argText(args, u"--out"_s);
    const int seconds = argValue(args, u"--seconds"_s, 300);
    const QString ca = argText(args, u"--ca"_s);
    QStringList urls;
    for (qsizetype i = 0; i + 1 < args.size(); ++i)
        if (args.at(i) == u"--url")
            urls << args.at(i + 1);
    QFile file(out);
    if (out.isEmpty() || urls.isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        std::fprintf(stderr, "record: --out PATH and at least one --url URL are required\n");
        return 2;
    }
    file.write("# link,start_ms,status,ok,lookup_us,connect_us,tls_us,first_byte_us,total_us,"
               "body_bytes\n");
    HttpEngine engine;
    if (!ca.isEmpty())
        engine.setCaFileForTests(QFile::encodeName(ca));
    const ProbeServices services{Clock::system(), engine};
    ProbeOutcomes feed;
    qint64 lines = 0;
    QObject writer;
    QObject::connect(
        &feed, &ProbeOutcomes::outcomeShown, &writer, [&file, &lines](const ProbeOutcome& o) {
            const PhaseTimes& p = o.phases;
            file.write(QByteArray::number(o.linkId) + ',' +
                       QByteArray::number(o.startedAtUtc.toMSecsSinceEpoch()) + ',' +
                       QByteArray::number(o.httpStatus) + ',' + QByteArray::number(int(o.ok)) +
                       ',' + QByteArray::number(p.nameLookupUs) + ',' +
                       QByteArray::number(p.connectUs) + ',' + QByteArray::number(p.tlsUs) + ',' +
                       QByteArray::number(p.firstByteUs) + ',' + QByteArray::number(p.totalUs) +
                       ',' + QByteArray::number(o.bodyBytes) + '\n');
            ++lines;
        });
    std::vector<std::unique_ptr<LinkCycle>> cycles = startCycles(urls, services, feed);
    runFor(seconds * 1000);
    cycles.clear();
    std::printf("record: %lld probes of %lld links in %d s to %s\n", static_cast<long long>(lines),
                static_cast<long long>(urls.size()), seconds, qPrintable(out));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    HttpEngine::preferLeanEventLoop();
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.size() > 1 ? args.at(1) : QString();
    if (mode == u"cpu")
        return benchCpu(args);
    if (mode == u"size")
        return benchSize(args);
    if (mode == u"write-rate")
        return benchWriteRate(args);
    if (mode == u"seed")
        return benchSeed(args);
    if (mode == u"upgrade")
        return benchUpgrade(args);
    if (mode == u"export")
        return benchExport(args);
    if (mode == u"record")
        return benchRecord(args);
    std::fprintf(
        stderr,
        "usage: bench_history cpu  [--links N] [--seconds S]\n"
        "       bench_history size [--links N] [--days D | --hours H] [--failing | --steady | "
        "--replay [--replay-file CSV]] [--dir D]\n"
        "       bench_history write-rate [--links N] [--seconds S] [--warmup S] "
        "[--failing] [--real-time] [--aged [--aged-every S] [--aged-file F]] [--pages] [--dir D]\n"
        "       bench_history record --out CSV [--seconds S] [--ca PEM] --url URL...\n"
        "       bench_history seed --out PATH [--link ID]\n"
        "       bench_history upgrade --file PATH [--step ROWS] [--dir D]\n"
        "       bench_history export [--hours H] [--distinct-every N]\n");
    return 2;
}
