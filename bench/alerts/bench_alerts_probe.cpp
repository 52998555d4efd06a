// What the alerts add to the probing: N links (default 500) probed once a second on the
// engine, every outcome published to the outcome feed as the cards do, in rounds that take
// turns between the engine alone and the engine with the alerts (AlertsController and its
// AlertEngine, the program's own glue) following the feed. Prints the CPU seconds of the
// probing thread per 1000 probes for both and their ratio. One link in ten answers 503
// throughout, so the alerts also confirm links down. Figures only; nothing asserted.
// The server is a minimal epoll responder on 127.0.0.1 on a thread of its own (not counted).
//
// Usage: bench_alerts_probe [--links N] [--seconds S] [--rounds R]

#include "alerts/Notifier.h"
#include "app/AlertsController.h"
#include "base/Clock.h"
#include "probe/HttpClient.h"
#include "probe/HttpEngine.h"
#include "probe/ProbeOutcome.h"
#include "probe/ProbeOutcomes.h"
#include "ProcessStats.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "LoopbackServer.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

using namespace Qt::StringLiterals;

using namespace tessarly;

namespace {

using bench::spinUntil;
using bench::threadCpuSeconds;

using bench::LoopbackServer;

/// The calling thread's CPU time in ns (a system call; both sides pay it alike).
qint64 threadCpuNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

struct Args
{
    int links = 500;
    int seconds = 10;
    int rounds = 4;
};

Args parseArgs(int argc, char** argv)
{
    Args args;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const int value = std::max(1, std::atoi(argv[i + 1]));
        if (name == "--links")
            args.links = std::min(value, 5000);
        else if (name == "--seconds")
            args.seconds = std::min(value, 120);
        else if (name == "--rounds")
            args.rounds = std::min(value, 20);
    }
    return args;
}

struct Load
{
    long done = 0;
    long failed = 0;
    double wallSeconds = 0;
    double cpuSeconds = 0;
    int down = 0;         // links the alerts held down at the end (with alerts only)
    qint64 publishNs = 0; // CPU spent handing outcomes to the feed and whoever follows it

    double cpuPerThousand() const { return done ? cpuSeconds * 1000.0 / double(done) : 0.0; }
};

/// One round: every link probed once a second for `seconds`, each outcome published to a
/// feed as a card does; with `alerts`, an AlertsController follows that feed.
Load run(HttpClient& client, const std::vector<ApiData>& links, const Args& args, bool alerts)
{
    ProbeOutcomes feed;
    std::unique_ptr<AlertsController> controller;
    if (alerts)
        controller =
            std::make_unique<AlertsController>(feed, Clock::system(), nullptr, AlertSettings{});
    Load load;
    const long total = long(links.size()) * args.seconds;
    QElapsedTimer wall;
    wall.start();
    const double cpuBefore = threadCpuSeconds();
    int tick = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    const auto fire = [&] {
        if (tick++ >= args.seconds) {
            ticker.stop();
            return;
        }
        for (const ApiData& link : links) {
            const qint64 startedNs = Clock::system().nowNs();
            client.getData(link).then(&client, [&, startedNs, link](const ProbeResult& result) {
                ++load.done;
                if (!result.ok)
                    ++load.failed;
                ProbeOutcome outcome;
                outcome.linkId = link.id.value_or(0);
                outcome.name = link.nama.value_or(QString());
                outcome.url = link.url.value_or(QString());
                outcome.ok = result.ok;
                outcome.failureText = result.failureText;
                outcome.httpStatus = result.httpStatus;
                outcome.shownAtNs = Clock::system().nowNs();
                outcome.durationNs = outcome.shownAtNs - startedNs;
                const qint64 before = threadCpuNs();
                feed.publish(outcome);
                load.publishNs += threadCpuNs() - before;
            });
        }
    };
    QObject::connect(&ticker, &QTimer::timeout, &client, fire);
    fire();
    ticker.start(1000);
    spinUntil([&] { return load.done == total; }, (args.seconds + 30) * 1000);
    load.wallSeconds = double(wall.nsecsElapsed()) / 1e9;
    load.cpuSeconds = threadCpuSeconds() - cpuBefore;
    if (controller)
        load.down = controller->overview().down;
    return load;
}

void print(const char* name, const Load& load)
{
    std::printf("  %-20s %7ld probes (%ld failed) in %6.2f s, CPU %6.3f s = %7.4f CPU s per "
                "1000 probes\n",
                name, load.done, load.failed, load.wallSeconds, load.cpuSeconds,
                load.cpuPerThousand());
}

} // namespace

int main(int argc, char** argv)
{
    HttpEngine::preferLeanEventLoop();
    QCoreApplication app(argc, argv);
    const Args args = parseArgs(argc, argv);

    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);

    LoopbackServer server;
    const QString base = u"http://127.0.0.1:%1"_s.arg(server.port());
    std::vector<ApiData> links(std::size_t(args.links));
    for (int i = 0; i < args.links; ++i) {
        ApiData& link = links[std::size_t(i)];
        link.id = i + 1;
        link.nama = u"Link %1"_s.arg(i + 1);
        link.url = base + (i % 10 == 0 ? u"/down/%1"_s : u"/ok/%1"_s).arg(i + 1);
        link.executionTime = u"5000"_s;
    }
    HttpEngine engine;
    HttpClient client(engine);

    std::printf("bench_alerts_probe: %d links once a second for %d s, %d rounds taking turns\n",
                args.links, args.seconds, args.rounds);
    Load alone;
    Load withAlerts;
    const auto add = [](Load& total, const Load& one) {
        total.done += one.done;
        total.failed += one.failed;
        total.wallSeconds += one.wallSeconds;
        total.cpuSeconds += one.cpuSeconds;
        total.down = one.down;
        total.publishNs += one.publishNs;
    };
    // A short warm-up, so neither side pays alone for the first connections and allocations.
    run(client, links, Args{args.links, 2, 1}, false);
    for (int round = 0; round < args.rounds; ++round) {
        // Alternate which side goes first, so that neither always meets the busier machine.
        for (const bool alerts : {round % 2 == 1, round % 2 == 0}) {
            const Load one = run(client, links, args, alerts);
            print(alerts ? "engine + alerts" : "engine alone", one);
            add(alerts ? withAlerts : alone, one);
        }
    }
    print("engine alone, all", alone);
    print("engine + alerts, all", withAlerts);
    std::printf("  links the alerts held down at the end of a round: %d\n", withAlerts.down);
    const double ratio = withAlerts.cpuPerThousand() / std::max(1e-12, alone.cpuPerThousand());
    std::printf("  CPU per probe, with alerts / alone: %.3f (%+.1f %%; target <= +5 %%)\n", ratio,
                (ratio - 1.0) * 100.0);
    // The same question asked inside the run, free of the rounds' noise: the CPU spent in
    // publishing each outcome, where the alerts do all their work, on both sides.
    const double alonePublish = double(alone.publishNs) / double(std::max(1L, alone.done));
    const double alertsPublish =
        double(withAlerts.publishNs) / double(std::max(1L, withAlerts.done));
    const double enginePerProbeNs = alone.cpuSeconds * 1e9 / double(std::max(1L, alone.done));
    std::printf("  CPU in publishing one outcome: %.0f ns alone, %.0f ns with alerts; the alerts' "
                "%.0f ns are %.1f %% of the engine's %.0f ns per probe\n",
                alonePublish, alertsPublish, alertsPublish - alonePublish,
                (alertsPublish - alonePublish) * 100.0 / std::max(1.0, enginePerProbeNs),
                enginePerProbeNs);
    return 0;
}
