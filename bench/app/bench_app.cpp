// Whole-program benchmark: the real Tessarly binary, offscreen, watching N links that are each
// probed once a second, beside a bare libcurl multi loop that probes the same N targets at the
// same rate with the same request options (fresh connection, no reuse, HTTP/1.1, "Accept").
// One file (about 850 lines): the seeding, the server, both loops and the figures belong to
// one measurement and are read together.
//
// For each N it
//   1. seeds <temp home>/Documents/databases/data.db with N active links (time 1,
//      error_duration 1, execution_time 5000), every link its own path on a local server;
//   2. starts the app (QT_QPA_PLATFORM=offscreen, HOME and the XDG folders in the temp home,
//      DBUS_SESSION_BUS_ADDRESS=disabled:, its own XDG_RUNTIME_DIR), waits until every link
//      has been probed once, lets it warm up, then measures over a fixed window: the probes
//      per second the server counted, the app's CPU (utime + stime of /proc/<pid>/stat) per
//      1000 probes and in % of one core, its RSS (VmRSS), and every link's period (the time
//      between two requests for the same path) as median, 95th percentile and maximum;
//   3. stops the app (SIGTERM, then SIGKILL, by pid) and runs the bare loop for the same
//      warm-up and window (its own thread's CPU), unless --together runs both at once;
//   4. prints one table with the ratios app / bare loop.
// The bare loop follows the app's rule: a target is probed again 1 s after its previous probe
// ended. The server is an epoll loop on 127.0.0.1 on a thread of this process; its CPU is
// counted nowhere. Every wait is bounded; only processes this bench started are signalled.

#include "LoopbackServer.h"
#include "PlainEasy.h"
#include "SeedLinks.h"

#include <curl/curl.h>
#include <sqlite3.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <pthread.h>
#include <queue>
#include <string>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

const char* const usage =
    "usage: bench_app [--links 500,2000,5000] [--seconds 20] [--warmup 8] [--app PATH]\n"
    "                 [--together] [--no-plain] [--no-app] [--perf DIR [--perf-dwarf]] [--keep]\n"
    "                 [--bare-batch N]\n"
    "  --links     the link counts to run, comma separated (each at most 10000)\n"
    "  --seconds   the measuring window (default 20, at most 300)\n"
    "  --warmup    seconds between every link's first probe and the window (default 8)\n"
    "  --app       the Tessarly executable (default: ../../src/app/tessarly beside this bench)\n"
    "  --together  run the bare loop at the same time as the app instead of after it\n"
    "  --no-plain / --no-app   leave one side out\n"
    "  --perf DIR  record `perf record -g` of the app over each window into DIR/perf-<N>.data\n"
    "  --perf-dwarf  with --perf: DWARF call chains over the first 5 s of the window\n"
    "  --bare-batch N  the bare loop hands at most N due targets to curl per turn, as the\n"
    "              app's engine does (8); default 0: every due target at once\n"
    "  --keep      keep the temporary home folders (their app.log) for a look afterwards\n";

using SteadyClock = std::chrono::steady_clock;

long long nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               SteadyClock::now().time_since_epoch())
        .count();
}

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// ---- the local server ---------------------------------------------------------------------

/// Which side a request came from: the path is /a/<index> for the app, /p/<index> for the bare
/// loop.
enum Side
{
    AppSide = 0,
    PlainSide = 1
};

/// An epoll HTTP/1.1 responder on 127.0.0.1: reads a request head, answers "200 ok" and
/// closes (so TIME_WAIT stays on its side), and counts requests per side and per link. While
/// recording, it keeps the arrival time of every request per link.
class LoopbackServer
{
public:
    explicit LoopbackServer(int links) : m_links(links)
    {
        for (auto& side : m_times)
            side.assign(std::size_t(links), {});
        for (auto& side : m_seen)
            side.assign(std::size_t(links), 0);
        m_listener = tessarly::bench::listenOnLoopback(4096, SOCK_NONBLOCK, m_port);
        m_thread = std::thread([this] { run(); });
    }

    ~LoopbackServer()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }

    int port() const { return m_port; }
    long requests(Side side) const { return m_requests[side].load(); }
    /// Links of `side` that were asked for at least once.
    int linksSeen(Side side) const { return m_linksSeen[side].load(); }

    void record(bool on)
    {
        std::lock_guard lock(m_mutex);
        if (on) {
            for (auto& side : m_times)
                for (auto& link : side)
                    link.clear();
        }
        m_recording = on;
    }
    /// The arrival times recorded for each link of `side` (copy, taken under the lock).
    std::vector<std::vector<long long>> times(Side side)
    {
        std::lock_guard lock(m_mutex);
        return m_times[side];
    }

private:
    void onRequest(const char* head, std::size_t size)
    {
        // "GET /a/123 HTTP/1.1"
        const std::string_view line(head, size);
        const std::size_t slash = line.find(" /");
        if (slash == std::string_view::npos || slash + 4 > line.size())
            return;
        const char kind = line[slash + 2];
        const Side side = kind == 'a' ? AppSide : PlainSide;
        long index = 0;
        for (std::size_t i = slash + 4; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
            index = index * 10 + (line[i] - '0');
        if (index < 0 || index >= m_links)
            return;
        m_requests[side].fetch_add(1, std::memory_order_relaxed);
        if (!m_seen[side][std::size_t(index)]) {
            m_seen[side][std::size_t(index)] = 1;
            m_linksSeen[side].fetch_add(1);
        }
        std::lock_guard lock(m_mutex);
        if (m_recording)
            m_times[side][std::size_t(index)].push_back(nowNs());
    }

    void run()
    {
        const int poller = ::epoll_create1(0);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = m_listener;
        ::epoll_ctl(poller, EPOLL_CTL_ADD, m_listener, &event);
        std::vector<std::string> pending(1024); // by fd: the request bytes so far
        static const char reply[] = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
                                    "Content-Length: 2\r\n\r\nok";
        epoll_event events[512];
        while (!m_stop) {
            const int n = ::epoll_wait(poller, events, 512, 20);
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                if (fd == m_listener) {
                    // Accept all that wait: probes come in bursts of thousands.
                    for (;;) {
                        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK);
                        if (client < 0)
                            break;
                        if (std::size_t(client) >= pending.size())
                            pending.resize(std::size_t(client) * 2);
                        pending[std::size_t(client)].clear();
                        epoll_event e{};
                        e.events = EPOLLIN;
                        e.data.fd = client;
                        ::epoll_ctl(poller, EPOLL_CTL_ADD, client, &e);
                    }
                    continue;
                }
                char buffer[4096];
                const ssize_t got = ::read(fd, buffer, sizeof buffer);
                if (got < 0 && (errno == EAGAIN || errno == EINTR))
                    continue;
                std::string& request = pending[std::size_t(fd)];
                if (got > 0)
                    request.append(buffer, std::size_t(got));
                const bool complete = request.find("\r\n\r\n") != std::string::npos;
                if (complete) {
                    onRequest(request.data(), request.find("\r\n"));
                    (void)!::write(fd, reply, sizeof reply - 1);
                }
                if (complete || got <= 0) {
                    ::epoll_ctl(poller, EPOLL_CTL_DEL, fd, nullptr);
                    ::close(fd);
                    request.clear();
                }
            }
        }
        ::close(poller);
    }

    int m_links;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_requests[2]{};
    std::atomic<int> m_linksSeen[2]{};
    std::vector<char> m_seen[2];
    std::mutex m_mutex;
    bool m_recording = false;
    std::vector<std::vector<long long>> m_times[2];
    std::thread m_thread;
};

// ---- periods ------------------------------------------------------------------------------

struct Periods
{
    double p50 = 0, p95 = 0, max = 0; // seconds between two probes of one link
    double over10 = 0;                // share of intervals above 1.1 x the interval
    double over5 = 0;                 // share of intervals above 1.05 x the interval
    double worstMean = 0;             // the largest mean period of one link
    int linksUnprobed = 0;            // links with fewer than two probes in the window
};

Periods periods(const std::vector<std::vector<long long>>& times, double interval)
{
    Periods p;
    std::vector<double> all;
    for (const auto& link : times) {
        if (link.size() < 2) {
            ++p.linksUnprobed;
            continue;
        }
        for (std::size_t i = 1; i < link.size(); ++i)
            all.push_back(double(link[i] - link[i - 1]) / 1e9);
        p.worstMean = std::max(p.worstMean,
                               double(link.back() - link.front()) / 1e9 / double(link.size() - 1));
    }
    if (all.empty())
        return p;
    std::sort(all.begin(), all.end());
    p.p50 = all[all.size() / 2];
    p.p95 = all[std::min(all.size() - 1, all.size() * 95 / 100)];
    p.max = all.back();
    p.over10 = double(std::count_if(all.begin(), all.end(),
                                    [&](double v) { return v > 1.1 * interval; })) /
               double(all.size());
    p.over5 = double(std::count_if(all.begin(), all.end(),
                                   [&](double v) { return v > 1.05 * interval; })) /
              double(all.size());
    return p;
}

// ---- the app process ----------------------------------------------------------------------

std::string readFile(const std::string& path)
{
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        char buffer[8192];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            text.append(buffer, got);
        std::fclose(f);
    }
    return text;
}

/// utime + stime of a process (all its threads), in seconds; -1 when it is gone.
double processCpuSeconds(pid_t pid)
{
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    // Fields after the command: state is field 3; utime and stime are fields 14 and 15.
    const char* p = stat.c_str() + close + 2;
    unsigned long long utime = 0, stime = 0;
    for (int field = 3; field < 14; ++field)
        p = std::strchr(p, ' ') + 1;
    if (std::sscanf(p, "%llu %llu", &utime, &stime) != 2)
        return -1;
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

/// utime + stime of the threads of a process named `name` (the history recorder names its
/// worker "history"), in seconds; -1 when none is.
double threadsCpuSeconds(pid_t pid, const std::string& name)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (!dir)
        return -1;
    double seconds = -1;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string task = tasks + "/" + entry->d_name;
        std::string comm = readFile(task + "/comm");
        while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\r'))
            comm.pop_back();
        if (comm != name)
            continue;
        const std::string stat = readFile(task + "/stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        const char* p = stat.c_str() + close + 2;
        for (int field = 3; field < 14 && *p; ++field) {
            p = std::strchr(p, ' ');
            if (!p)
                break;
            ++p;
        }
        unsigned long long utime = 0, stime = 0;
        if (p && std::sscanf(p, "%llu %llu", &utime, &stime) == 2)
            seconds =
                std::max(seconds, 0.0) + double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
    }
    ::closedir(dir);
    return seconds;
}

/// A line of /proc/<pid>/status such as "VmRSS:", in MB; -1 when absent.
double statusMb(pid_t pid, const char* field)
{
    const std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
    const std::size_t at = status.find(field);
    if (at == std::string::npos)
        return -1;
    return std::atof(status.c_str() + at + std::strlen(field)) / 1024.0;
}

double threadCpuSeconds(pthread_t thread)
{
    clockid_t id{};
    if (pthread_getcpuclockid(thread, &id) != 0)
        return -1;
    timespec ts{};
    clock_gettime(id, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

std::string loadAverage()
{
    std::string text = readFile("/proc/loadavg");
    text.resize(
        std::min<std::size_t>(text.size(), text.find(' ', text.find(' ', text.find(' ') + 1) + 1)));
    return text;
}

bool makeFolder(const std::string& path, mode_t mode = 0755)
{
    return ::mkdir(path.c_str(), mode) == 0 || errno == EEXIST;
}

/// The app's database with `links` active links, each its own path /a/<i> on the server.
bool seedDatabase(const std::string& documents, int links, int port)
{
    const std::string folder = documents + "/databases";
    if (!makeFolder(documents) || !makeFolder(folder))
        return false;
    return tessarly::bench::seedLinks(folder + "/data.db", links, 1, [port](int i) {
        return tessarly::bench::SeedLink{"http://127.0.0.1:" + std::to_string(port) + "/a/" +
                                             std::to_string(i),
                                         "Service " + std::to_string(i)};
    });
}

/// Starts `program` with `env` added to this process's environment, its output into `log`.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& log)
{
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    // Child: only async-signal-safe work and exec from here on.
    for (const std::string& assignment : env)
        ::putenv(const_cast<char*>(assignment.c_str()));
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out >= 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
    }
    const int in = ::open("/dev/null", O_RDONLY);
    if (in >= 0)
        ::dup2(in, 0);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
}

/// Ends a process this bench started: SIGTERM, then SIGKILL after `graceMs`.
int stop(pid_t pid, int graceMs = 5000)
{
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int waited = 0; waited < graceMs; waited += 20) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return status;
        sleepMs(20);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return status;
}

bool alive(pid_t pid)
{
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

// ---- the bare libcurl loop ----------------------------------------------------------------

/// The request the app's engine makes, for the bare loop.
CURL* plainEasy(const std::string& url, curl_slist* accept, long index)
{
    CURL* e = tessarly::bench::plainEasy(url, accept, 5000);
    curl_easy_setopt(e, CURLOPT_PRIVATE, reinterpret_cast<void*>(index));
    return e;
}

/// N targets, each probed again `interval` after its previous probe ended, until `stop`.
class PlainLoop
{
public:
    PlainLoop(int links, int port, double interval, int maxStartsPerTurn)
        : m_interval(interval), m_maxStartsPerTurn(maxStartsPerTurn)
    {
        for (int i = 0; i < links; ++i)
            m_urls.push_back("http://127.0.0.1:" + std::to_string(port) + "/p/" +
                             std::to_string(i));
        m_thread = std::thread([this] { run(); });
    }
    ~PlainLoop()
    {
        m_stop = true;
        m_thread.join();
    }
    double cpuSeconds() { return threadCpuSeconds(m_thread.native_handle()); }
    long failed() const { return m_failed.load(); }

private:
    void run()
    {
        curl_slist* accept = curl_slist_append(nullptr, "Accept: */*");
        CURLM* multi = curl_multi_init();
        using Due = std::pair<long long, long>;
        std::priority_queue<Due, std::vector<Due>, std::greater<>> due;
        const long long start = nowNs();
        for (long i = 0; i < long(m_urls.size()); ++i)
            due.emplace(start, i);
        const long long intervalNs = (long long)(m_interval * 1e9);
        while (!m_stop) {
            const long long now = nowNs();
            int started = 0;
            while (!due.empty() && due.top().first <= now &&
                   (m_maxStartsPerTurn <= 0 || started < m_maxStartsPerTurn)) {
                ++started;
                const long index = due.top().second;
                due.pop();
                curl_multi_add_handle(multi, plainEasy(m_urls[std::size_t(index)], accept, index));
            }
            tessarly::bench::performAndCollect(multi, [&](CURL* e, CURLcode result) {
                if (result != CURLE_OK)
                    m_failed.fetch_add(1);
                void* index = nullptr;
                curl_easy_getinfo(e, CURLINFO_PRIVATE, &index);
                curl_multi_remove_handle(multi, e);
                curl_easy_cleanup(e);
                due.emplace(nowNs() + intervalNs, long(reinterpret_cast<intptr_t>(index)));
            });
            tessarly::bench::pollUntilDue(
                multi,
                due.empty() ? std::nullopt : std::optional<long long>(due.top().first - nowNs()));
        }
        curl_multi_cleanup(multi); // transfers still running are left to the process end
        curl_slist_free_all(accept);
    }

    double m_interval;
    int m_maxStartsPerTurn; // 0: every due target at once
    std::vector<std::string> m_urls;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_failed{0};
    std::thread m_thread;
};

// ---- one row ------------------------------------------------------------------------------

struct Args
{
    std::vector<int> links{500, 2000, 5000};
    int seconds = 20;
    int warmup = 8;
    std::string app;
    bool together = false;
    bool plain = true;
    bool withApp = true;
    bool keep = false;
    std::string perfDir;
    bool perfDwarf = false;
    int bareBatch = 0;
};

struct Side_
{
    bool ran = false;
    bool keptUp = true;
    std::string problem;
    double probesPerSecond = 0;
    double cpuSeconds = 0;
    double recorderCpuSeconds = -1; // app: its "history" thread; -1 when not found
    double windowSeconds = 0;
    double rssMb = -1;
    double peakMb = -1;
    double readyMs = 0; // app: from start until every link was probed once
    Periods periods;
    double cpuPer1000() const
    {
        const double probes = probesPerSecond * windowSeconds;
        return probes > 0 ? cpuSeconds * 1000.0 / probes : 0;
    }
};

struct Row
{
    int links = 0;
    Side_ app;
    Side_ plain;
    std::string loadBefore, loadAfter;
};

/// Waits until `done` or `limitMs` passed; false on time-out or when `alive` turns false.
bool waitFor(
    const std::function<bool()>& done, int limitMs,
    const std::function<bool()>& stillOk = [] { return true; })
{
    for (int waited = 0; waited < limitMs; waited += 50) {
        if (done())
            return true;
        if (!stillOk())
            return false;
        sleepMs(50);
    }
    return done();
}

std::string tempHome()
{
    std::string pattern = "/tmp/bench_app.XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        std::perror("bench_app: mkdtemp");
        std::exit(1);
    }
    return pattern;
}

void removeTree(const std::string& path)
{
    // Our own temporary folder only (made by mkdtemp above).
    if (path.rfind("/tmp/bench_app.", 0) != 0)
        return;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execlp("rm", "rm", "-rf", "--", path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
}

Row runRow(const Args& args, int links)
{
    Row row;
    row.links = links;
    row.loadBefore = loadAverage();
    LoopbackServer server(links);
    const double interval = 1.0;

    std::unique_ptr<PlainLoop> plain;
    double plainCpu0 = 0;
    long plainRequests0 = 0;
    const auto measurePlainStart = [&] {
        plainCpu0 = plain->cpuSeconds();
        plainRequests0 = server.requests(PlainSide);
    };
    const auto measurePlainEnd = [&](double windowSeconds) {
        row.plain.ran = true;
        row.plain.windowSeconds = windowSeconds;
        row.plain.cpuSeconds = plain->cpuSeconds() - plainCpu0;
        row.plain.probesPerSecond =
            double(server.requests(PlainSide) - plainRequests0) / windowSeconds;
        row.plain.periods = periods(server.times(PlainSide), interval);
        if (plain->failed() > 0)
            row.plain.problem = std::to_string(plain->failed()) + " failed probes";
    };

    if (args.withApp) {
        const std::string home = tempHome();
        const std::string runtime = home + "/runtime";
        makeFolder(runtime, 0700);
        if (!seedDatabase(home + "/Documents", links, server.port())) {
            row.app.problem = "could not seed the database";
            return row;
        }
        const std::vector<std::string> env = {
            "HOME=" + home,
            "XDG_CONFIG_HOME=" + home + "/.config",
            "XDG_DATA_HOME=" + home + "/.local/share",
            "XDG_CACHE_HOME=" + home + "/.cache",
            "XDG_STATE_HOME=" + home + "/.local/state",
            "XDG_RUNTIME_DIR=" + runtime,
            "DBUS_SESSION_BUS_ADDRESS=disabled:",
            "QT_QPA_PLATFORM=offscreen",
            "QT_LOGGING_RULES=*.debug=false",
        };
        if (args.together)
            plain = std::make_unique<PlainLoop>(links, server.port(), interval, args.bareBatch);
        const long long startNs = nowNs();
        const pid_t pid = spawn({args.app}, env, home + "/app.log");
        const bool ready = waitFor([&] { return server.linksSeen(AppSide) == links; }, 60'000,
                                   [&] { return alive(pid); });
        row.app.readyMs = double(nowNs() - startNs) / 1e6;
        if (!ready) {
            row.app.problem = alive(pid) ? "not every link was probed within 60 s"
                                         : "the app ended early (see its log)";
            std::fprintf(stderr, "bench_app: %s; app log %s/app.log:\n%s\n",
                         row.app.problem.c_str(), home.c_str(),
                         readFile(home + "/app.log").substr(0, 4000).c_str());
        } else {
            sleepMs(args.warmup * 1000);
            pid_t perf = -1;
            if (!args.perfDir.empty()) {
                const std::string out = args.perfDir + "/perf-" + std::to_string(links) + ".data";
                // Frame pointers are missing in Qt and libc: DWARF unwinding gives whole call
                // chains, at a cost, so only over a few seconds.
                std::vector<std::string> command = {"perf", "record", "-g"};
                if (args.perfDwarf)
                    command = {"perf", "record", "--call-graph", "dwarf,32768", "-F", "499"};
                for (const std::string& a :
                     {std::string("-p"), std::to_string(pid), std::string("-o"), out,
                      std::string("--"), std::string("sleep"),
                      std::to_string(args.perfDwarf ? std::min(args.seconds, 5) : args.seconds)})
                    command.push_back(a);
                perf = spawn(command, {}, args.perfDir + "/perf-" + std::to_string(links) + ".log");
            }
            server.record(true);
            const double cpu0 = processCpuSeconds(pid);
            const double recorder0 = threadsCpuSeconds(pid, "history");
            const long requests0 = server.requests(AppSide);
            if (plain)
                measurePlainStart();
            const long long window0 = nowNs();
            sleepMs(args.seconds * 1000);
            const double windowSeconds = double(nowNs() - window0) / 1e9;
            row.app.ran = true;
            row.app.windowSeconds = windowSeconds;
            row.app.cpuSeconds = processCpuSeconds(pid) - cpu0;
            const double recorder1 = threadsCpuSeconds(pid, "history");
            if (recorder0 >= 0 && recorder1 >= 0)
                row.app.recorderCpuSeconds = recorder1 - recorder0;
            row.app.probesPerSecond = double(server.requests(AppSide) - requests0) / windowSeconds;
            row.app.rssMb = statusMb(pid, "VmRSS:");
            row.app.peakMb = statusMb(pid, "VmHWM:");
            server.record(false);
            row.app.periods = periods(server.times(AppSide), interval);
            if (plain)
                measurePlainEnd(windowSeconds);
            if (perf > 0) {
                int status = 0;
                for (int waited = 0; waited < 30'000 && ::waitpid(perf, &status, WNOHANG) == 0;
                     waited += 50)
                    sleepMs(50);
                if (alive(perf))
                    stop(perf);
            }
            if (!alive(pid))
                row.app.problem = "the app ended during the window";
        }
        stop(pid);
        plain.reset();
        if (args.keep)
            std::printf("  (kept %s)\n", home.c_str());
        else
            removeTree(home);
    }

    if (args.plain && !row.plain.ran) {
        plain = std::make_unique<PlainLoop>(links, server.port(), interval, args.bareBatch);
        waitFor([&] { return server.linksSeen(PlainSide) == links; }, 60'000);
        sleepMs(args.warmup * 1000);
        server.record(true);
        measurePlainStart();
        const long long window0 = nowNs();
        sleepMs(args.seconds * 1000);
        const double windowSeconds = double(nowNs() - window0) / 1e9;
        measurePlainEnd(windowSeconds);
        server.record(false);
        plain.reset();
    }
    row.loadAfter = loadAverage();
    return row;
}

void printSide(const char* name, const Side_& s)
{
    if (!s.ran) {
        std::printf("  %-6s  not run%s%s\n", name, s.problem.empty() ? "" : ": ",
                    s.problem.c_str());
        return;
    }
    const Periods& p = s.periods;
    char rss[32] = "-";
    if (s.rssMb >= 0)
        std::snprintf(rss, sizeof rss, "%.0f (%.0f)", s.rssMb, s.peakMb);
    std::printf("  %-6s %9.0f %10.3f %8.1f %12s   %5.3f %5.3f %6.3f %6.2f %% %6.2f %% %7.3f %s\n",
                name, s.probesPerSecond, s.cpuPer1000(), 100.0 * s.cpuSeconds / s.windowSeconds,
                rss, p.p50, p.p95, p.max, 100.0 * p.over5, 100.0 * p.over10, p.worstMean,
                s.problem.c_str());
    if (p.linksUnprobed > 0)
        std::printf("         %d links were probed fewer than twice in the window\n",
                    p.linksUnprobed);
    if (s.recorderCpuSeconds >= 0 && s.cpuSeconds > 0) {
        const double probes = s.probesPerSecond * s.windowSeconds;
        std::printf("         the history recorder's thread: %.1f %% of the app's CPU, %.1f us a "
                    "probe (its slot on the UI thread is not in it)\n",
                    100.0 * s.recorderCpuSeconds / s.cpuSeconds,
                    probes > 0 ? s.recorderCpuSeconds * 1e6 / probes : 0.0);
    }
}

std::vector<int> parseList(const char* text)
{
    std::vector<int> values;
    for (const char* p = text; *p;) {
        const int v = std::atoi(p);
        if (v > 0)
            values.push_back(std::min(v, 10000));
        p = std::strchr(p, ',');
        if (!p)
            break;
        ++p;
    }
    return values;
}

} // namespace

int main(int argc, char** argv)
{
    Args args;
    {
        // The app beside this bench in the same build tree: <build>/bench/app/bench_app.
        std::string self(PATH_MAX, '\0');
        const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size());
        self.resize(std::size_t(std::max<ssize_t>(0, n)));
        args.app = self.substr(0, self.rfind('/')) + "/../../src/app/tessarly";
    }
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--links" && hasValue)
            args.links = parseList(argv[++i]);
        else if (a == "--seconds" && hasValue)
            args.seconds = std::clamp(std::atoi(argv[++i]), 1, 300);
        else if (a == "--warmup" && hasValue)
            args.warmup = std::clamp(std::atoi(argv[++i]), 0, 120);
        else if (a == "--app" && hasValue)
            args.app = argv[++i];
        else if (a == "--perf" && hasValue)
            args.perfDir = argv[++i];
        else if (a == "--bare-batch" && hasValue)
            args.bareBatch = std::clamp(std::atoi(argv[++i]), 0, 100000);
        else if (a == "--perf-dwarf")
            args.perfDwarf = true;
        else if (a == "--together")
            args.together = true;
        else if (a == "--no-plain")
            args.plain = false;
        else if (a == "--no-app")
            args.withApp = false;
        else if (a == "--keep")
            args.keep = true;
        else {
            std::fputs(usage, stderr);
            return a == "--help" || a == "-h" ? 0 : 2;
        }
    }
    if (args.withApp && ::access(args.app.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "bench_app: no executable at %s (use --app)\n", args.app.c_str());
        return 2;
    }

    // Thousands of sockets at once, on both sides.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    std::signal(SIGPIPE, SIG_IGN);
    curl_global_init(CURL_GLOBAL_DEFAULT);

    std::printf("bench_app: every link probed once a second (time 1 s after each outcome), "
                "server on 127.0.0.1\n");
    std::printf("  app: %s\n  libcurl %s, %ld cores, warm-up %d s, window %d s, bare loop %s "
                "the app\n",
                args.app.c_str(), curl_version_info(CURLVERSION_NOW)->version,
                ::sysconf(_SC_NPROCESSORS_ONLN), args.warmup, args.seconds,
                args.together ? "running beside" : "running after");
    std::fflush(stdout);

    std::vector<Row> rows;
    for (const int links : args.links) {
        rows.push_back(runRow(args, links));
        const Row& r = rows.back();
        std::printf("  %d links done (app ready after %.0f ms; load average %s -> %s)\n", links,
                    r.app.readyMs, r.loadBefore.c_str(), r.loadAfter.c_str());
        std::fflush(stdout);
    }

    std::printf("\n%6s  side   probes/s  CPU s/1000p  CPU %%core  RSS MB (peak)  period s: p50   "
                "p95    max  >1.05s   >1.1s  worst-mean\n",
                "links");
    for (const Row& r : rows) {
        std::printf("%6d\n", r.links);
        printSide("app", r.app);
        printSide("bare", r.plain);
        if (r.app.ran && r.plain.ran && r.plain.cpuPer1000() > 0) {
            std::printf("  ratio  app/bare: probes/s %.3f, CPU per 1000 probes %.2f\n",
                        r.app.probesPerSecond / r.plain.probesPerSecond,
                        r.app.cpuPer1000() / r.plain.cpuPer1000());
        }
    }
    // The memory each link adds, from the rows' RSS.
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const Row& a = rows[i - 1];
        const Row& b = rows[i];
        if (a.app.rssMb > 0 && b.app.rssMb > 0 && b.links != a.links)
            std::printf("RSS slope %d -> %d links: %.1f KB per link\n", a.links, b.links,
                        (b.app.rssMb - a.app.rssMb) * 1024.0 / double(b.links - a.links));
    }
    std::printf("targets at 5000 links: >= 4950 probes/s, every period within 5 %% of 1 s "
                "(max <= 1.05 s), CPU per probe <= 1.1x the bare loop's, <= 120 MB; at 500 links: "
                "CPU per probe <= the bare loop's\n");
    return 0;
}
