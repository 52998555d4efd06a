// How long one probe holds the user-interface thread when a large body comes back with a
// failure status: a heartbeat timer ticks every millisecond on the UI thread while probes run,
// and the longest gap between two ticks is the longest the window could not be served. That
// gap is wall time (a busy machine adds to it), so the UI thread's own CPU time per probe is
// printed beside it.
//
// Usage: bench_probe_stall [--body text|json|plain200] [--mib-tenths T] [--probes N]
//   text     status 500, text/plain, prose that is not JSON
//   json     status 500, text/plain, a JSON array of objects (re-indented into the text)
//   plain200 status 200, text/plain, prose (a success: nothing is built)
// The body is T tenths of a MiB (default 78: 7.8 MiB). Peak RSS is the process's ru_maxrss.

#include "LoopbackServer.h"
#include "probe/HttpClient.h"
#include "probe/HttpEngine.h"
#include "ProcessStats.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

using namespace tessarly;

namespace {

using bench::threadCpuSeconds;

// Answers every connection with the same response, one connection at a time, on a thread of
// its own; it stops after `answers` connections.
class OneAnswerServer
{
public:
    OneAnswerServer(std::string response, int answers) : m_response(std::move(response))
    {
        m_listener = bench::listenOnLoopback(16, 0, m_port);
        m_thread = std::thread([this, answers] {
            for (int i = 0; i < answers; ++i) {
                const int client = ::accept(m_listener, nullptr, nullptr);
                if (client < 0)
                    return;
                std::string request;
                char buffer[4096];
                while (request.find("\r\n\r\n") == std::string::npos) {
                    const ssize_t got = ::read(client, buffer, sizeof buffer);
                    if (got <= 0)
                        break;
                    request.append(buffer, std::size_t(got));
                }
                std::size_t sent = 0;
                while (sent < m_response.size()) {
                    const ssize_t n =
                        ::write(client, m_response.data() + sent, m_response.size() - sent);
                    if (n <= 0)
                        break;
                    sent += std::size_t(n);
                }
                ::shutdown(client, SHUT_WR);
                while (::read(client, buffer, sizeof buffer) > 0) {
                }
                ::close(client);
            }
        });
    }

    ~OneAnswerServer()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        m_thread.join();
    }

    int port() const { return m_port; }

private:
    std::string m_response;
    int m_listener = -1;
    int m_port = 0;
    std::thread m_thread;
};

std::string makeBody(const std::string& kind, std::size_t bytes)
{
    std::string body;
    body.reserve(bytes + 64);
    if (kind == "json") {
        body += '[';
        for (int i = 0; body.size() + 64 < bytes; ++i) {
            if (i > 0)
                body += ',';
            body += R"({"id":)" + std::to_string(i) + R"(,"name":"item)" + std::to_string(i) +
                    R"(","ok":true})";
        }
        body += ']';
        return body;
    }
    static const char prose[] = "Service temporarily unavailable; please retry later. ";
    while (body.size() + sizeof prose < bytes)
        body += prose;
    return body;
}

double peakRssMiB()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

} // namespace

int main(int argc, char** argv)
{
    HttpEngine::preferLeanEventLoop();
    QCoreApplication app(argc, argv);
    std::string kind = "text";
    int tenths = 78;
    int probes = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--body")
            kind = argv[i + 1];
        else if (name == "--mib-tenths")
            tenths = std::clamp(std::atoi(argv[i + 1]), 1, 200);
        else if (name == "--probes")
            probes = std::clamp(std::atoi(argv[i + 1]), 1, 50);
    }
    const std::string body = makeBody(kind, std::size_t(tenths) * 1024 * 1024 / 10);
    const int status = kind == "plain200" ? 200 : 500;
    std::string response =
        "HTTP/1.1 " + std::to_string(status) +
        " Scripted\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    const double rssStart = peakRssMiB();
    OneAnswerServer server(std::move(response), probes);

    ApiData link;
    link.url = u"http://127.0.0.1:%1/big"_s.arg(server.port());
    link.executionTime = u"30000"_s;
    HttpEngine engine;
    HttpClient client(engine);

    // The heartbeat: the longest gap between two ticks is the longest the loop was held.
    QElapsedTimer clock;
    clock.start();
    qint64 lastTickNs = clock.nsecsElapsed();
    qint64 longestGapNs = 0;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longestGapNs = std::max(longestGapNs, now - lastTickNs);
        lastTickNs = now;
    });
    heartbeat.start(1);

    std::printf("bench_probe_stall: %d probes, status %d, %s body of %zu bytes\n", probes, status,
                kind.c_str(), body.size());
    std::vector<double> gaps;
    std::vector<double> cpus;
    for (int i = 0; i < probes; ++i) {
        bool done = false;
        bool ok = false;
        qsizetype textLength = 0;
        QElapsedTimer wall;
        wall.start();
        client.getData(link).then(&client, [&](const ProbeResult& result) {
            done = true;
            ok = result.ok;
            textLength = result.failureText.size();
        });
        lastTickNs = clock.nsecsElapsed();
        longestGapNs = 0;
        const double cpuStart = threadCpuSeconds() * 1e3;
        while (!done && wall.elapsed() < 60'000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // Let the heartbeat see the loop once more after the result.
        QEventLoop settle;
        QTimer::singleShot(5, &settle, &QEventLoop::quit);
        settle.exec();
        cpus.push_back(threadCpuSeconds() * 1e3 - cpuStart);
        gaps.push_back(double(longestGapNs) / 1e6);
        std::printf("  probe %d: %s, failure text %lld chars, %.0f ms wall, longest UI-thread "
                    "hold %.1f ms, UI-thread CPU %.1f ms\n",
                    i + 1, done ? (ok ? "success" : "failure") : "did not finish",
                    static_cast<long long>(textLength), double(wall.nsecsElapsed()) / 1e6,
                    gaps.back(), cpus.back());
    }
    std::sort(gaps.begin(), gaps.end());
    std::sort(cpus.begin(), cpus.end());
    std::printf("median per probe: longest UI-thread hold %.1f ms, UI-thread CPU %.1f ms; peak "
                "RSS %.0f MiB (%.0f MiB before the server and probes)\n",
                gaps[gaps.size() / 2], cpus[cpus.size() / 2], peakRssMiB(), rssStart);
    return 0;
}
