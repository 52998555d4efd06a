#pragma once

// A minimal HTTP/1.1 responder on 127.0.0.1 for the benchmarks that drive real probes: on its
// own thread, one answer per connection, the server closing first (so TIME_WAIT stays on its
// side). Every request gets 200 "ok", or 503 "down" when its path contains "/down".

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

namespace tessarly::bench {

class LoopbackServer
{
public:
    LoopbackServer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        int one = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 4096) != 0) {
            std::perror("server");
            std::exit(1);
        }
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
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
        std::unordered_map<int, std::string> pending;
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
                if (complete) {
                    const bool isDown = request.find("/down") < request.find("\r\n");
                    const char* reply = isDown ? down : ok;
                    (void)!::write(fd, reply, std::strlen(reply));
                }
                ::close(fd);
                pending.erase(fd);
            }
        }
        for (const auto& entry : pending)
            ::close(entry.first);
        ::close(poller);
    }

    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace tessarly::bench
