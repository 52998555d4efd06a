// Experiment, benchmarks only: what CPU per probe the HTTP engine's work would cost on a thread
// of its own, driven by a plain curl_multi_poll loop and handing its outcomes to the Qt thread
// in batches, beside today's engine on the Qt loop (socket notifiers, one timer per multi
// handle) and beside the bare libcurl loop of bench_app. The program itself does not change.
//
// One mode a run (run them in turn; each is its own process so that no heap or cache state
// carries over):
//   --mode engine  N links on today's HttpEngine on the Qt thread;
//   --mode thread  the same N links on a worker thread (the engine's options, reused easy
//                  handles, the response framer in the header and body callbacks, the same
//                  getinfo reads and ProbeResult at the end), outcomes handed to the Qt thread
//                  once per turn of the worker's loop; probes are asked for from the Qt thread
//                  and the worker is woken only when its queue was empty;
//   --mode bare    bench_app's bare loop: curl_easy_init/cleanup per probe, curl_multi_perform
//                  and curl_multi_poll on one thread, nothing handed anywhere.
// In the first two modes the Qt thread keeps a cycle per link as the link cycle does: the
// outcome is published to a ProbeOutcomes feed and the next probe is set 1 s after it on the
// clock's deadline queue. Left out: the cards and their painting, the alerts, the history, the
// tray, the failure texts and checks of failed probes (every probe here succeeds), TLS.
// CPU: the probing threads' own CPU time (the Qt thread and, in thread mode, the worker); the
// loopback server runs on a thread of its own and is not counted.
//
// Usage: bench_engine_thread --mode engine|thread|bare [--links N] [--seconds S] [--warmup W]
//                            [--batch N]
// --batch: the worker and the bare loop hand at most N due probes to curl a turn (default 64,
// the engine's batch when engine-thread-figures.md was taken; the engine now hands 8, so
// `--batch 8` compares like with like; 0: all at once).

#include "LoopbackServer.h"
#include "PlainEasy.h"
#include "ProcessStats.h"

#include "base/Clock.h"
#include "probe/CurlMemory.h"
#include "probe/CurlOptions.h"
#include "probe/HttpEngine.h"
#include "probe/ProbeOutcomes.h"
#include "probe/ResponseFramer.h"
#include "probe/TransferTimes.h"

#include <QCoreApplication>
#include <QTimer>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <queue>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

using namespace tessarly;

namespace {

double threadCpu(pthread_t thread)
{
    clockid_t id;
    timespec ts{};
    if (pthread_getcpuclockid(thread, &id) != 0 || clock_gettime(id, &ts) != 0)
        return 0;
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

long long steadyNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1'000'000'000 + ts.tv_nsec;
}

// ---- the worker thread: the engine's per-probe work on a plain curl_multi_poll loop --------

/// One probe on the worker: its handle, what the callbacks read, whom to tell.
struct WorkerTransfer
{
    CURL* easy = nullptr;
    ResponseFramer framer;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::function<void(ProbeResult)> done;
};

/// What the Qt thread hands over and gets back.
struct Asked
{
    QByteArray url;
    std::function<void(ProbeResult)> done;
};
struct Answered
{
    std::function<void(ProbeResult)> done;
    ProbeResult result;
};

class ThreadEngine final : public QObject
{
public:
    explicit ThreadEngine(int batch) : m_batch(batch)
    {
        m_multi = curl_multi_init();
        m_accept = curl_slist_append(nullptr, "Accept: */*");
        m_thread = std::thread([this] { run(); });
    }
    ~ThreadEngine() override
    {
        m_stop = true;
        curl_multi_wakeup(m_multi);
        m_thread.join();
        curl_multi_cleanup(m_multi);
        curl_slist_free_all(m_accept);
    }

    /// On the Qt thread: asks for a probe; `done` is called on the Qt thread.
    void start(const QByteArray& url, std::function<void(ProbeResult)> done)
    {
        bool wake = false;
        {
            const std::lock_guard lock(m_mutex);
            wake = m_asked.empty();
            m_asked.push_back({url, std::move(done)});
        }
        if (wake)
            curl_multi_wakeup(m_multi);
    }

    double workerCpu() { return threadCpu(m_thread.native_handle()); }

private:
    static size_t header(char* data, size_t size, size_t count, void* transfer)
    {
        auto* t = static_cast<WorkerTransfer*>(transfer);
        const size_t length = size * count;
        if (t->framer.headLine(std::string_view(data, length)) == ResponseFramer::Line::OverCap)
            return 0;
        return length;
    }
    static size_t body(char* data, size_t size, size_t count, void* transfer)
    {
        auto* t = static_cast<WorkerTransfer*>(transfer);
        const size_t length = size * count;
        return t->framer.bodyPiece(std::string_view(data, length)) ? length : CURL_WRITEFUNC_ERROR;
    }

    CURL* takeEasy()
    {
        if (m_idle.empty())
            return curl_easy_init();
        CURL* easy = m_idle.back();
        m_idle.pop_back();
        curl_easy_reset(easy);
        return easy;
    }

    void add(Asked& asked)
    {
        auto* t = new WorkerTransfer;
        t->done = std::move(asked.done);
        t->easy = takeEasy();
        probe::setProbeOptions(t->easy, asked.url.constData(), m_accept);
        curl_easy_setopt(t->easy, CURLOPT_PRIVATE, t);
        curl_easy_setopt(t->easy, CURLOPT_ERRORBUFFER, t->errorBuffer);
        curl_easy_setopt(t->easy, CURLOPT_CERTINFO, 1L);
        curl_easy_setopt(t->easy, CURLOPT_HEADERFUNCTION, &ThreadEngine::header);
        curl_easy_setopt(t->easy, CURLOPT_HEADERDATA, t);
        curl_easy_setopt(t->easy, CURLOPT_WRITEFUNCTION, &ThreadEngine::body);
        curl_easy_setopt(t->easy, CURLOPT_WRITEDATA, t);
        curl_multi_add_handle(m_multi, t->easy);
    }

    // The engine's report() for a probe that went through: the same reads and result.
    ProbeResult finish(WorkerTransfer* t, CURLcode code)
    {
        const probe::FinishedTransfer f = probe::finishedTransferOf(t->easy);
        const QString curlMessage = QString::fromUtf8(t->errorBuffer).trimmed();
        const bool ok = code == CURLE_OK && f.status >= 200 && f.status < 300;
        ProbeResult result{ok, int(f.status), ok ? QString() : curlMessage, f.phases,
                           f.status > 0 ? qint64(f.received) : -1};
        result.certificateNotAfterUtc = f.certificateNotAfter;
        if (code == CURLE_OK && f.osErrno == 0 && m_idle.size() < 256)
            m_idle.push_back(t->easy);
        else
            curl_easy_cleanup(t->easy);
        return result;
    }

    void run()
    {
        std::deque<Asked> asked;
        std::vector<Answered> answered;
        while (!m_stop) {
            {
                const std::lock_guard lock(m_mutex);
                for (Asked& a : m_asked)
                    asked.push_back(std::move(a));
                m_asked.clear();
            }
            // At most a batch a turn, as the engine hands them to curl.
            for (int added = 0; !asked.empty() && (m_batch <= 0 || added < m_batch); ++added) {
                add(asked.front());
                asked.pop_front();
            }
            bench::performAndCollect(m_multi, [&](CURL* easy, CURLcode code) {
                WorkerTransfer* t = nullptr;
                curl_easy_getinfo(easy, CURLINFO_PRIVATE, &t);
                curl_multi_remove_handle(m_multi, t->easy);
                answered.push_back({std::move(t->done), finish(t, code)});
                delete t;
            });
            if (!answered.empty()) {
                // One posted call a turn of this loop carries all the outcomes of that turn.
                auto batch = std::make_shared<std::vector<Answered>>(std::move(answered));
                answered = {};
                QMetaObject::invokeMethod(
                    this,
                    [batch] {
                        for (Answered& a : *batch)
                            a.done(std::move(a.result));
                    },
                    Qt::QueuedConnection);
            }
            long curlMs = -1;
            curl_multi_timeout(m_multi, &curlMs);
            long waitMs = curlMs < 0 ? 100 : std::min(curlMs, 100L);
            if (!asked.empty())
                waitMs = 0;
            curl_multi_poll(m_multi, nullptr, 0, int(waitMs), nullptr);
        }
        for (CURL* easy : m_idle)
            curl_easy_cleanup(easy);
    }

    int m_batch;
    CURLM* m_multi = nullptr;
    curl_slist* m_accept = nullptr;
    std::vector<CURL*> m_idle;
    std::mutex m_mutex;
    std::vector<Asked> m_asked;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// ---- the Qt thread's cycles ---------------------------------------------------------------

/// One link's cycle as the link cycle keeps it: probe, publish the outcome, set the next probe
/// 1 s after it on the clock's deadline queue.
class Cycles final : public QObject
{
public:
    using Starter = std::function<void(const QByteArray&, std::function<void(ProbeResult)>)>;

    Cycles(int links, int port, Starter starter) : m_start(std::move(starter))
    {
        for (int i = 0; i < links; ++i)
            m_urls.push_back("http://127.0.0.1:" + QByteArray::number(port) + "/a/" +
                             QByteArray::number(i));
        m_next.resize(std::size_t(links));
        for (int i = 0; i < links; ++i)
            probe(i);
    }

    long outcomes() const { return m_outcomes; }
    long failures() const { return m_failures; }

private:
    void probe(int i)
    {
        m_start(m_urls[std::size_t(i)], [this, i](ProbeResult result) { shown(i, result); });
    }

    void shown(int i, const ProbeResult& result)
    {
        ++m_outcomes;
        if (!result.ok)
            ++m_failures;
        ProbeOutcome outcome;
        outcome.linkId = i + 1;
        outcome.ok = result.ok;
        outcome.failureText = result.failureText;
        outcome.httpStatus = result.httpStatus;
        outcome.phases = result.phases;
        outcome.bodyBytes = result.bodyBytes;
        outcome.shownAtNs = m_clock.nowNs();
        m_feed.publish(outcome);
        m_next[std::size_t(i)] =
            m_clock.callAt(m_clock.nowNs() + nsPerSecond, this, [this, i] { probe(i); });
    }

    Starter m_start;
    Clock& m_clock = Clock::system();
    ProbeOutcomes m_feed;
    std::vector<QByteArray> m_urls;
    std::vector<std::unique_ptr<ScheduledCall>> m_next;
    long m_outcomes = 0;
    long m_failures = 0;
};

// ---- bench_app's bare loop ------------------------------------------------------------------

/// N targets, each probed again 1 s after its previous probe ended, for `seconds`; returns
/// the probes made in the window and the thread's CPU seconds in it.
std::pair<long, double> bareLoop(int links, int port, int warmup, int seconds, int batch)
{
    curl_slist* accept = curl_slist_append(nullptr, "Accept: */*");
    CURLM* multi = curl_multi_init();
    std::vector<std::string> urls;
    for (int i = 0; i < links; ++i)
        urls.push_back("http://127.0.0.1:" + std::to_string(port) + "/p/" + std::to_string(i));
    using Due = std::pair<long long, long>;
    std::priority_queue<Due, std::vector<Due>, std::greater<>> due;
    const long long start = steadyNs();
    for (long i = 0; i < links; ++i)
        due.emplace(start, i);
    const long long windowFrom = start + (long long)warmup * 1'000'000'000;
    const long long windowTo = windowFrom + (long long)seconds * 1'000'000'000;
    long probes = 0;
    double cpuFrom = -1;
    double cpuTo = 0;
    while (true) {
        const long long now = steadyNs();
        if (cpuFrom < 0 && now >= windowFrom)
            cpuFrom = threadCpu(pthread_self());
        if (now >= windowTo) {
            cpuTo = threadCpu(pthread_self());
            break;
        }
        int started = 0;
        while (!due.empty() && due.top().first <= now && (batch <= 0 || started < batch)) {
            ++started;
            const long index = due.top().second;
            due.pop();
            CURL* e = bench::plainEasy(urls[std::size_t(index)], accept, 5000);
            curl_easy_setopt(e, CURLOPT_PRIVATE, reinterpret_cast<void*>(index));
            curl_multi_add_handle(multi, e);
        }
        bench::performAndCollect(multi, [&](CURL* e, CURLcode) {
            void* index = nullptr;
            curl_easy_getinfo(e, CURLINFO_PRIVATE, &index);
            curl_multi_remove_handle(multi, e);
            curl_easy_cleanup(e);
            if (cpuFrom >= 0)
                ++probes;
            due.emplace(steadyNs() + 1'000'000'000, long(reinterpret_cast<intptr_t>(index)));
        });
        bench::pollUntilDue(multi, due.empty()
                                       ? std::nullopt
                                       : std::optional<long long>(due.top().first - steadyNs()));
    }
    curl_multi_cleanup(multi);
    curl_slist_free_all(accept);
    return {probes, cpuTo - cpuFrom};
}

} // namespace

int main(int argc, char** argv)
{
    std::string mode;
    int links = 5000;
    int seconds = 15;
    int warmup = 6;
    int batch = 64;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--mode" && hasValue)
            mode = argv[++i];
        else if (a == "--links" && hasValue)
            links = std::clamp(std::atoi(argv[++i]), 1, 10000);
        else if (a == "--seconds" && hasValue)
            seconds = std::clamp(std::atoi(argv[++i]), 1, 120);
        else if (a == "--warmup" && hasValue)
            warmup = std::clamp(std::atoi(argv[++i]), 0, 60);
        else if (a == "--batch" && hasValue)
            batch = std::clamp(std::atoi(argv[++i]), 0, 10000);
        else {
            mode.clear(); // an unknown argument: say how to call it
            break;
        }
    }
    if (mode != "engine" && mode != "thread" && mode != "bare") {
        std::fprintf(stderr, "usage: bench_engine_thread --mode engine|thread|bare [--links N] "
                             "[--seconds S] [--warmup W] [--batch N]\n");
        return 2;
    }

    HttpEngine::preferLeanEventLoop();
    QCoreApplication app(argc, argv);
    bench::LoopbackServer server;
    if (mode == "bare") {
        curl_global_init(CURL_GLOBAL_DEFAULT); // the bare loop keeps libc's allocator
        const auto [probes, cpu] = bareLoop(links, server.port(), warmup, seconds, batch);
        std::printf("%-6s links %5d  probes/s %7.0f  CPU s/1000 probes %.3f  (%%core %.1f)\n",
                    mode.c_str(), links, double(probes) / seconds, cpu / double(probes) * 1000,
                    cpu / seconds * 100);
        return 0;
    }

    probe::initCurlOnce(); // the program's allocator for libcurl, in both modes
    std::unique_ptr<HttpEngine> engine;
    std::unique_ptr<ThreadEngine> worker;
    Cycles::Starter starter;
    if (mode == "engine") {
        engine = std::make_unique<HttpEngine>();
        starter = [e = engine.get()](const QByteArray& url, std::function<void(ProbeResult)> done) {
            e->start(url, 5000, ProbeReply(std::move(done)));
        };
    } else {
        worker = std::make_unique<ThreadEngine>(batch);
        starter = [w = worker.get()](const QByteArray& url, std::function<void(ProbeResult)> done) {
            w->start(url, std::move(done));
        };
    }
    Cycles cycles(links, server.port(), starter);

    const pthread_t qtThread = pthread_self();
    double cpuFrom = 0;
    double workerFrom = 0;
    long outcomesFrom = 0;
    QTimer::singleShot(warmup * 1000, &app, [&] {
        cpuFrom = threadCpu(qtThread);
        workerFrom = worker ? worker->workerCpu() : 0;
        outcomesFrom = cycles.outcomes();
    });
    QTimer::singleShot((warmup + seconds) * 1000, &app, [&] {
        const double qt = threadCpu(qtThread) - cpuFrom;
        const double work = worker ? worker->workerCpu() - workerFrom : 0;
        const long probes = cycles.outcomes() - outcomesFrom;
        std::printf("%-6s links %5d  probes/s %7.0f  CPU s/1000 probes %.3f  (Qt thread %.3f, "
                    "worker %.3f; %%core %.1f)  failed %ld\n",
                    mode.c_str(), links, double(probes) / seconds,
                    (qt + work) / double(probes) * 1000, qt / double(probes) * 1000,
                    work / double(probes) * 1000, (qt + work) / seconds * 100, cycles.failures());
        app.quit();
    });
    return app.exec();
}
