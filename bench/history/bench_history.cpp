// History benchmark: what keeping the history costs, and how large the file gets.
//   cpu    N links probed by their real link cycles (real HTTP engine, loopback server on a
//          thread of its own) at about one probe a second each: CPU of this process (the
//          server's thread taken out) per probe, recorder off, on, off again, in one run;
//          transactions and checkpoints per second while recording.
//   size   N links at one probe a second over D days, written fast on a simulated clock:
//          file size per link beside the stated bound.
//   seed   writes a history.db with 30 days of summaries and 48 h of raw probes for one link
//          (for timing the history view on it).
//   export "Export CSV..." of one link with 48 h of raw probes at one a second (half of them
//          failing with a 64 KiB text, the same one mostly, now and then another) and 30 days
//          of summaries: time, peak memory growth, file size, and how long the recorder's
//          writes waited meanwhile.
//
// Usage: bench_history cpu  [--links N] [--seconds S] [--rounds R]
//        bench_history size [--links N] [--days D] [--full-hours H]
//        bench_history seed --out PATH [--link ID]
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
    std::vector<std::unique_ptr<LinkCycle>> cycles;
    for (int i = 0; i < links; ++i) {
        ApiData link;
        link.id = i + 1;
        link.nama = u"Link %1"_s.arg(i + 1);
        link.url = u"http://127.0.0.1:%1/l%2"_s.arg(server.port()).arg(i + 1);
        link.time = u"1"_s;
        link.errorDuration = u"1"_s;
        link.status = 1;
        auto* cycle = LinkCycle::withHttpClient(link, services);
        QObject::connect(cycle, &LinkCycle::renderRequested, cycle, &LinkCycle::render);
        cycle->publishTo(&feed);
        cycles.emplace_back(cycle);
    }
    // Spread the first probes over a second, as cards that started at different times.
    for (int i = 0; i < links; ++i)
        QTimer::singleShot(i * 1000 / links, cycles[std::size_t(i)].get(), &LinkCycle::render);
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

int benchSize(const QStringList& args)
{
    const int links = argValue(args, u"--links"_s, 100);
    const int days = argValue(args, u"--days"_s, 30);
    const int fullHours = argValue(args, u"--full-hours"_s, 50);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"history.db"_s);
    auto now = std::make_shared<std::atomic<qint64>>(0);
    const qint64 endMs =
        QDateTime::currentMSecsSinceEpoch() / history::msPerHour * history::msPerHour;
    const qint64 startMs = endMs - qint64(days) * history::msPerDay;
    const qint64 fullFromMs = endMs - qint64(fullHours) * history::msPerHour;
    HistoryRecorder::Options options = simulatedPast(path, now);
    QElapsedTimer wall;
    wall.start();
    qint64 written = 0;
    {
        auto recorder = std::make_unique<HistoryRecorder>(options);
        std::mt19937 random(13);
        // Until the last hours, one probe a minute per link: it makes the same per-minute and
        // per-hour rows as sixty would, and its raw probes are pruned anyway.
        now->store(startMs);
        simulate(*recorder, *now, links, startMs, fullFromMs, history::msPerMinute, random);
        written += qint64(links) * ((fullFromMs - startMs) / history::msPerMinute);
        // The last hours at one probe a second: the raw probes of 48 hours, pruned as they go.
        simulate(*recorder, *now, links, fullFromMs, endMs, 1000, random);
        written += qint64(links) * ((endMs - fullFromMs) / 1000);
        // A few minutes more of upkeep so the pruning has caught up.
        for (int i = 0; i < 5; ++i) {
            now->fetch_add(history::msPerMinute);
            waitFor(recorder->flushNow());
        }
    }
    const double seconds = double(wall.elapsed()) / 1000.0;
    const qint64 size = QFileInfo(path).size();
    const qint64 raw = countRows(path, "probe");
    const qint64 minutes = countRows(path, "minute_summary");
    const qint64 hours = countRows(path, "hour_summary");
    std::printf("size: %d links, %d days simulated (%d h at one probe a second, before that one a "
                "minute), %lld probes written in %.1f s\n",
                links, days, fullHours, static_cast<long long>(written), seconds);
    std::printf("  rows: %lld raw (%.0f per link; 48 h at 1/s is 172800), %lld minute, %lld hour\n",
                static_cast<long long>(raw), double(raw) / links, static_cast<long long>(minutes),
                static_cast<long long>(hours));
    qint64 rawBytes = 0;
    qint64 minuteBytes = 0;
    qint64 hourBytes = 0;
    for (const auto& [name, bytes] : pagesByTable(path)) {
        std::printf("  %-22s %10.1f MiB\n", name.c_str(), double(bytes) / 1048576.0);
        if (name == "probe")
            rawBytes = bytes;
        else if (name == "minute_summary")
            minuteBytes = bytes;
        else if (name == "hour_summary")
            hourBytes = bytes;
    }
    const double perRaw = raw ? double(rawBytes) / double(raw) : 0;
    const double perMinute = minutes ? double(minuteBytes) / double(minutes) : 0;
    const double perHour = hours ? double(hourBytes) / double(hours) : 0;
    std::printf(
        "  bytes per row with page overhead: raw %.1f, minute %.1f, hour %.1f -> rows alone "
        "%.2f MiB per link for 48 h + 30 d + 365 d\n",
        perRaw, perMinute, perHour,
        (perRaw * 172'800 + perMinute * 43'200 + perHour * 8'760) / 1048576.0);
    const double perLinkNow = double(size) / links;
    // The file holds 30 days of hours; a year holds 8760 of them per link.
    const double perLinkYear =
        perLinkNow + perHour * std::max(0.0, 8'760.0 - double(hours) / double(links));
    // The stated bound: 48 h of probes (172800 rows), 30 days of minutes (43200), a year of
    // hours (8760), with page overhead, texts and free pages.
    constexpr double bound = 10.0 * 1048576.0;
    std::printf("  file: %.1f MiB = %.2f MiB per link (30 days of hours); a full year of hours: "
                "%.2f MiB per link; bound: %.1f MiB per link at one probe a second -> %s\n",
                double(size) / 1048576.0, perLinkNow / 1048576.0, perLinkYear / 1048576.0,
                bound / 1048576.0,
                (perLinkNow <= bound && perLinkYear <= bound) ? "within" : "OVER");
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
    const qint64 fullFromMs = endMs - 49 * history::msPerHour;
    {
        HistoryRecorder recorder(options);
        std::mt19937 random(7);
        now->store(startMs);
        // Before the last 49 hours a probe every 10 s (the summaries look the same); then
        // one a second.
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
    std::printf("seed: %s holds link %d: 30 days of summaries, 49 h of raw probes at one a "
                "second, two incidents (%.1f MiB)\n",
                qPrintable(out), link, double(QFileInfo(out).size()) / 1048576.0);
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
    const qint64 raw = countRows(path, "probe");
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
    if (mode == u"seed")
        return benchSeed(args);
    if (mode == u"export")
        return benchExport(args);
    std::fprintf(stderr, "usage: bench_history cpu  [--links N] [--seconds S]\n"
                         "       bench_history size [--links N] [--days D] [--full-hours H]\n"
                         "       bench_history seed --out PATH [--link ID]\n"
                         "       bench_history export [--hours H] [--distinct-every N]\n");
    return 2;
}
