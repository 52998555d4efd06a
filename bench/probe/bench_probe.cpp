// Probe benchmark: what the Qt-driven engine costs beside plain libcurl doing the same work.
//   (a) median latency of one fresh-connection GET, engine (getData -> result on the UI
//       thread) beside a plain easy-handle loop;
//   (b) N links probed once a second for S seconds, engine beside a plain multi loop:
//       probes/s and CPU seconds of the probing thread per 1000 probes;
//   (c) resident memory per probe in flight.
// The server is a minimal epoll responder on 127.0.0.1 on a thread of its own; its CPU is not
// counted (the figures read the probing thread's own CPU time).
//
// Usage: bench_probe [--links N] [--seconds S] [--rounds R] [--latency-probes P] [--inflight K]

#include "LoopbackServer.h"
#include "PlainEasy.h"
#include "probe/HttpClient.h"
#include "probe/HttpEngine.h"
#include "ProcessStats.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

using namespace tessarly;

namespace {

using bench::spinUntil;
using bench::threadCpuSeconds;

using bench::LoopbackServer;

// ---- measuring ----------------------------------------------------------------------------

double rssKiB()
{
    // Both counts are in pages, not bytes. The second field of statm is the resident set, and the
    // first is read only to get past it.
    long pages = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        // A short or malformed read resets the count, so a failed open and a failed parse both
        // come out as 0 KiB.
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    // Pages become KiB here: 25600 resident pages of 4096 bytes give 102400 KiB.
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / 1024.0;
}

// Takes its own copy of the samples, so sorting leaves the caller's order alone. An even count
// yields the upper of the two middle values, not their mean: for 4 samples index 2 is returned. No
// samples yield 0.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The same request the engine makes (with the engine's probes' 5 s time-out), for the plain
// libcurl loops.
CURL* plainEasy(const std::string& url, curl_slist* accept)
{
    return bench::plainEasy(url, accept, 5000);
}

// The defaults make 500 * 20 = 10000 probes per side in each round of (b). parseArgs keeps every
// number at 1 or more, which the loops and divisions below rely on.
struct Args
{
    int links = 500;
    int seconds = 20;
    int latencyProbes = 300;
    int inflight = 2000;
    int rounds = 2;
    std::string only; // "engine" or "plain": run only that side of (b), for profiling
};

// Reads name and value pairs. A last name with no value after it is ignored, and so is a pair with
// an unknown name.
Args parseArgs(int argc, char** argv)
{
    Args args;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        // Handled before the number conversion because its value is a word.
        if (name == "--only") {
            args.only = argv[i + 1];
            continue;
        }
        // atoi gives 0 for text that is not a number, and the lower bound turns that into 1. The
        // upper bounds follow per option, so "--links 9000" runs with 5000.
        const int value = std::max(1, std::atoi(argv[i + 1]));
        if (name == "--links")
            args.links = std::min(value, 5000);
        else if (name == "--seconds")
            args.seconds = std::min(value, 120);
        else if (name == "--latency-probes")
            args.latencyProbes = std::min(value, 10000);
        else if (name == "--rounds")
            args.rounds = std::min(value, 6);
        else if (name == "--inflight")
            args.inflight = std::min(value, 8000);
    }
    return args;
}

// ---- (a) latency --------------------------------------------------------------------------

std::vector<double> engineLatencies(HttpClient& client, const ApiData& link, int count)
{
    // Samples are in microseconds: nanoseconds divided by 1e3.
    std::vector<double> samples;
    samples.reserve(std::size_t(count));
    QElapsedTimer clock;
    for (int i = 0; i < count; ++i) {
        // Started before getData, so the cost of handing the request to the engine is part of the
        // sample.
        clock.start();
        QFuture<ProbeResult> future = client.getData(link);
        bool ok = false;
        bool finished = false;
        // With the client as context, the continuation runs on the client's thread. That is the
        // thread spinUntil is keeping busy below, so the plain bool flags need no locking.
        future.then(&client, [&](const ProbeResult& result) {
            samples.push_back(double(clock.nsecsElapsed()) / 1e3);
            ok = result.ok;
            finished = true;
        });
        if (!spinUntil([&] { return finished; }, 10'000) || !ok) {
            std::fprintf(stderr, "engine probe %d failed\n", i);
            break;
        }
    }
    return samples;
}

// Counterpart of engineLatencies, blocking in curl_easy_perform instead of turning the event loop.
// Samples are in microseconds here too.
std::vector<double> easyLatencies(const std::string& url, curl_slist* accept, int count)
{
    std::vector<double> samples;
    samples.reserve(std::size_t(count));
    QElapsedTimer clock;
    for (int i = 0; i < count; ++i) {
        clock.start();
        // A new handle for every pass: an easy handle keeps its connection for reuse, so sharing
        // one across passes would drop the connect from the later samples.
        CURL* e = plainEasy(url, accept);
        const CURLcode rc = curl_easy_perform(e);
        curl_easy_cleanup(e);
        // Read after the cleanup, so creating the handle and closing its connection are both
        // counted.
        samples.push_back(double(clock.nsecsElapsed()) / 1e3);
        if (rc != CURLE_OK) {
            std::fprintf(stderr, "easy probe %d failed: %s\n", i, curl_easy_strerror(rc));
            break;
        }
    }
    return samples;
}

// ---- (b) throughput -----------------------------------------------------------------------

struct Load
{
    long done = 0;
    long failed = 0;
    double wallSeconds = 0;
    double cpuSeconds = 0;
};

// Starts args.links probes at once and again every second, args.seconds times over, then waits for
// the stragglers. Results are counted by continuations on this same thread, so the counters are
// plain longs.
Load engineLoad(HttpClient& client, const ApiData& link, const Args& args)
{
    Load load;
    long started = 0;
    const long total = long(args.links) * args.seconds;
    QElapsedTimer clock;
    clock.start();
    const double cpuBefore = threadCpuSeconds();
    int tick = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    auto fire = [&] {
        // With seconds = 20, calls 1 to 20 each start a burst and call 21 only stops the timer.
        if (tick++ >= args.seconds) {
            ticker.stop();
            return;
        }
        for (int i = 0; i < args.links; ++i) {
            ++started;
            client.getData(link).then(&client, [&load](const ProbeResult& result) {
                ++load.done;
                if (!result.ok)
                    ++load.failed;
            });
        }
    };
    QObject::connect(&ticker, &QTimer::timeout, &client, fire);
    // The first burst goes out by hand because the timer's first timeout comes a full second
    // later. Bursts therefore start at about 0, 1, ... 19 s for a 20 s run.
    fire();
    ticker.start(1000);
    // Allows 30 s beyond the nominal length: a 20 s run gives up after 50 s. In that case done
    // stays below total and the figures cover what did finish.
    spinUntil([&] { return load.done == total; }, (args.seconds + 30) * 1000);
    load.wallSeconds = double(clock.nsecsElapsed()) / 1e9;
    load.cpuSeconds = threadCpuSeconds() - cpuBefore;
    return load;
}

// The same schedule as engineLoad, driven by hand: add a burst when it is due, collect what has
// finished, then sleep in curl_multi_poll until something happens.
Load multiLoad(const std::string& url, curl_slist* accept, const Args& args)
{
    Load load;
    CURLM* multi = curl_multi_init();
    const long total = long(args.links) * args.seconds;
    QElapsedTimer clock;
    clock.start();
    const double cpuBefore = threadCpuSeconds();
    int ticks = 0;
    qint64 nextTickMs = 0;
    const qint64 limitMs = qint64(args.seconds + 30) * 1000;
    while (load.done < total && clock.elapsed() < limitMs) {
        if (ticks < args.seconds && clock.elapsed() >= nextTickMs) {
            for (int i = 0; i < args.links; ++i)
                curl_multi_add_handle(multi, plainEasy(url, accept));
            ++ticks;
            // Advances from the planned time, not the actual one, so lateness does not add up: a
            // burst that starts at 1007 ms is still followed by one due at 2000 ms.
            nextTickMs += 1000;
        }
        bench::performAndCollect(multi, [&](CURL* e, CURLcode result) {
            ++load.done;
            if (result != CURLE_OK)
                ++load.failed;
            // libcurl wants an easy handle taken out of its multi handle before it is cleaned up,
            // so these two calls must keep their order.
            curl_multi_remove_handle(multi, e);
            curl_easy_cleanup(e);
        });
        // Sleep until the next burst but at most 100 ms: 40 ms before a burst waits 40, 250 ms
        // before it waits 100. Socket activity ends the wait early. The cap also keeps the loop's
        // time limit checked regularly after the last burst.
        const qint64 untilTick =
            ticks < args.seconds ? std::max<qint64>(0, nextTickMs - clock.elapsed()) : 100;
        curl_multi_poll(multi, nullptr, 0, int(std::min<qint64>(untilTick, 100)), nullptr);
    }
    load.wallSeconds = double(clock.nsecsElapsed()) / 1e9;
    load.cpuSeconds = threadCpuSeconds() - cpuBefore;
    curl_multi_cleanup(multi);
    return load;
}

// CPU time is scaled to 1000 probes: 2.5 s over 10000 probes prints 0.2500. With no finished probe
// the figure is 0 instead of a division by zero.
void printLoad(const char* name, const Load& load)
{
    std::printf("  %-22s %7ld probes (%ld failed) in %6.2f s = %7.1f probes/s, CPU %6.3f s = "
                "%6.4f CPU s per 1000 probes\n",
                name, load.done, load.failed, load.wallSeconds,
                double(load.done) / load.wallSeconds, load.cpuSeconds,
                load.done ? load.cpuSeconds * 1000.0 / double(load.done) : 0.0);
}

} // namespace

int main(int argc, char** argv)
{
    // The same event loop as the application's.
    tessarly::HttpEngine::preferLeanEventLoop();
    QCoreApplication app(argc, argv);
    const Args args = parseArgs(argc, argv);

    // Raises the soft descriptor limit to the hard one, which needs no privilege. Client and
    // server share this process, so a probe in flight takes a socket at each end: 2000 of them
    // need about 4000 descriptors.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);

    // Comes first because the URL needs its port. Being declared before the engine and client, it
    // is also destroyed after them.
    LoopbackServer server;
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/probe";
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // One list serves all the plain handles. libcurl does not copy header lists, so it must live
    // until the last of them is gone.
    curl_slist* accept = curl_slist_append(nullptr, "Accept: */*");

    ApiData link;
    link.url = QString::fromStdString(url);
    // Matches the 5000 ms that plainEasy passes, so both sides run under the same limit.
    link.executionTime = u"5000"_s;
    HttpEngine engine;
    HttpClient client(engine);

    std::printf("bench_probe: %s, libcurl %s\n", url.c_str(),
                curl_version_info(CURLVERSION_NOW)->version);

    // (a) latency, after a short warm-up of both; the two sides take turns probe by probe so
    // that both see the same machine (this one is shared with other work).
    engineLatencies(client, link, 20);
    easyLatencies(url, accept, 20);
    std::vector<double> engineSamples;
    std::vector<double> easySamples;
    for (int i = 0; i < args.latencyProbes; ++i) {
        for (const double s : engineLatencies(client, link, 1))
            engineSamples.push_back(s);
        for (const double s : easyLatencies(url, accept, 1))
            easySamples.push_back(s);
    }
    const double engineMedian = median(engineSamples);
    const double easyMedian = median(easySamples);
    std::printf("(a) median latency of %d probes each, taking turns, fresh connection each:\n",
                args.latencyProbes);
    std::printf("  engine (getData -> result on UI thread): %8.1f us\n", engineMedian);
    std::printf("  plain curl_easy_perform loop:            %8.1f us\n", easyMedian);
    std::printf("  ratio engine / plain: %.3f (target <= 1.15)\n", engineMedian / easyMedian);

    // (b) load, in rounds that alternate which side goes first, so that neither pays alone
    // for the process warming up (heap growth, first page faults) or for a busier machine.
    std::printf("(b) %d links once a second for %d s, %d rounds:\n", args.links, args.seconds,
                args.rounds);
    Load engineTotal;
    Load plainTotal;
    // Sums raw counts and seconds instead of averaging the rounds' ratios, so a round weighs by
    // the probes it finished.
    const auto add = [](Load& total, const Load& one) {
        total.done += one.done;
        total.failed += one.failed;
        total.wallSeconds += one.wallSeconds;
        total.cpuSeconds += one.cpuSeconds;
    };
    for (int round = 0; round < args.rounds; ++round) {
        // With --only there is no alternation: "engine" picks the engine, and any other non-empty
        // word picks the plain loop.
        if (!args.only.empty()) {
            const bool engineSide = args.only == "engine";
            const Load one =
                engineSide ? engineLoad(client, link, args) : multiLoad(url, accept, args);
            printLoad(engineSide ? "engine (Qt loop)" : "plain curl multi loop", one);
            add(engineSide ? engineTotal : plainTotal, one);
        } else if (round % 2 == 0) {
            const Load engine = engineLoad(client, link, args);
            printLoad("engine (Qt loop)", engine);
            add(engineTotal, engine);
            const Load plain = multiLoad(url, accept, args);
            printLoad("plain curl multi loop", plain);
            add(plainTotal, plain);
        } else {
            const Load plain = multiLoad(url, accept, args);
            printLoad("plain curl multi loop", plain);
            add(plainTotal, plain);
            const Load engine = engineLoad(client, link, args);
            printLoad("engine (Qt loop)", engine);
            add(engineTotal, engine);
        }
    }
    printLoad("engine, all rounds", engineTotal);
    printLoad("plain, all rounds", plainTotal);
    // The lower bound of 1 keeps the divisor from being zero when a side finished nothing.
    const double enginePer = engineTotal.cpuSeconds / double(std::max(1L, engineTotal.done));
    const double plainPer = plainTotal.cpuSeconds / double(std::max(1L, plainTotal.done));
    std::printf("  ratio CPU per probe engine / plain: %.3f (target <= 1.3)\n",
                enginePer / plainPer);

    // (c) memory per probe in flight: the server holds every answer back meanwhile
    server.hold(true);
    // The predicate is never true, so this simply runs the event loop for the full 300 ms.
    spinUntil([] { return false; }, 300); // let freed memory settle
    const double rssBefore = rssKiB();
    long finished = 0;
    // A copy, so link keeps its own limit. These probes have to stay pending while the server
    // gathers them, which may take up to 30 s, well past link's 5 s.
    ApiData patient = link;
    patient.executionTime = u"0"_s;
    for (int i = 0; i < args.inflight; ++i)
        client.getData(patient).then(&client, [&finished](const ProbeResult&) { ++finished; });
    // If not all probes arrive within 30 s the measurement still goes ahead, and the printed line
    // says so.
    const bool allWaiting = spinUntil([&] { return server.waiting() >= args.inflight; }, 30'000);
    // Memory and the in-flight count are both read before the server lets go, since answers would
    // start finishing probes and lower both.
    const double rssHeld = rssKiB();
    const qsizetype inFlight = engine.inFlight();
    server.hold(false);
    spinUntil([&] { return finished == args.inflight; }, 30'000);
    // The growth is divided by the probes actually in flight, not by the number asked for: 10000
    // KiB rising to 34000 KiB with 2000 in flight is 12 KiB each.
    std::printf("(c) %lld probes in flight%s: RSS %.0f KiB -> %.0f KiB, %.2f KiB per probe in "
                "flight (process-wide; the loopback server's own bookkeeping included)\n",
                static_cast<long long>(inFlight), allWaiting ? "" : " (not all reached the server)",
                rssBefore, rssHeld,
                (rssHeld - rssBefore) / double(std::max<qsizetype>(1, inFlight)));

    curl_slist_free_all(accept);
    return 0;
}
