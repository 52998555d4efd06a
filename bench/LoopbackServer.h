#pragma once

// A minimal HTTP/1.1 responder on 127.0.0.1 for the benchmarks that drive real probes: on its
// own thread, one answer per connection, the server closing first (so TIME_WAIT stays on its
// side). Every request gets 200 "ok", or 503 "down" when its path contains "/down". While held,
// requests are read but not answered.

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <pthread.h>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace tessarly::bench {

/// A listening TCP socket on 127.0.0.1 at a port the system picks (`flags`: SOCK_NONBLOCK or
/// 0); the bench ends, saying why, when there is none.
inline int listenOnLoopback(int backlog, int flags, int& port)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | flags, 0);
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener < 0 ||
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, backlog) != 0) {
        std::perror("loopback server");
        std::exit(1);
    }
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return listener;
}

class LoopbackServer
{
public:
    LoopbackServer()
    {
        m_listener = listenOnLoopback(4096, SOCK_NONBLOCK, m_port);
        m_thread = std::thread([this] { run(); });
    }

    ~LoopbackServer()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }

    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return m_port; }
    /// While held, requests are read but not answered; letting go answers them all.
    void hold(bool on) { m_hold = on; }
    /// Complete requests waiting for an answer.
    long waiting() const { return m_waiting; }

    /// CPU seconds the server's thread has used (a bench subtracts them from the process's).
    double cpuSeconds()
    {
        clockid_t id;
        timespec ts{};
        if (pthread_getcpuclockid(m_thread.native_handle(), &id) != 0 ||
            clock_gettime(id, &ts) != 0)
            return 0;
        return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
    }

private:
    void run()
    {
        static const char ok[] = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
                                 "Content-Length: 2\r\n\r\nok";
        static const char down[] = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: "
                                   "text/plain\r\nContent-Length: 4\r\n\r\ndown";
        const int poller = ::epoll_create1(0);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = m_listener;
        ::epoll_ctl(poller, EPOLL_CTL_ADD, m_listener, &event);
        std::unordered_map<int, std::string> pending; // fd -> request bytes so far
        std::vector<std::pair<int, bool>> ready;      // complete requests: fd, whether "/down"
        epoll_event events[256];
        while (!m_stop) {
            const int n = ::epoll_wait(poller, events, 256, 10);
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                if (fd == m_listener) {
                    for (int accepted = 0; accepted < 1024; ++accepted) {
                        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK);
                        if (client < 0)
                            break;
                        epoll_event e{};
                        e.events = EPOLLIN;
                        e.data.fd = client;
                        ::epoll_ctl(poller, EPOLL_CTL_ADD, client, &e);
                        pending[client];
                    }
                    continue;
                }
                char buffer[4096];
                const ssize_t got = ::read(fd, buffer, sizeof buffer);
                std::string& request = pending[fd];
                if (got > 0)
                    request.append(buffer, std::size_t(got));
                const bool complete = request.find("\r\n\r\n") != std::string::npos;
                if (got > 0 && !complete)
                    continue;
                ::epoll_ctl(poller, EPOLL_CTL_DEL, fd, nullptr);
                if (complete)
                    ready.push_back({fd, request.find("/down") < request.find("\r\n")});
                else
                    ::close(fd);
                pending.erase(fd);
            }
            m_waiting = long(ready.size());
            if (!m_hold) {
                // The server closes first, so the TIME_WAIT states stay on its side.
                for (const auto& [fd, isDown] : ready) {
                    const char* reply = isDown ? down : ok;
                    (void)!::write(fd, reply, std::strlen(reply));
                    ::close(fd);
                }
                ready.clear();
                m_waiting = 0;
            }
        }
        for (const auto& entry : ready)
            ::close(entry.first);
        for (const auto& entry : pending)
            ::close(entry.first);
        ::close(poller);
    }

    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_hold{false};
    std::atomic<long> m_waiting{0};
    std::thread m_thread;
};

} // namespace tessarly::bench
