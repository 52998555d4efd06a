#pragma once

// What the benchmarks read about their own process (Linux: /proc/self/status, getrusage), and
// the wait of their measuring loops.

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QString>
#include <QTimer>

#include <cstring>
#include <functional>

#include <sys/resource.h>

namespace tessarly::bench {

/// A memory figure of this process in KiB ("VmRSS:" now, "VmHWM:" its peak), or -1.
inline long statusKiB(const char* field = "VmRSS:")
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').first().toLong();
    }
    return -1;
}

/// The same in MB (MiB), or -1.
inline double statusMb(const char* field = "VmRSS:")
{
    const long kib = statusKiB(field);
    return kib < 0 ? -1 : double(kib) / 1024.0;
}

/// CPU seconds (user and system) spent so far by the calling thread (RUSAGE_THREAD) or by the
/// whole process (RUSAGE_SELF).
inline double cpuSeconds(int who)
{
    rusage usage{};
    ::getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
inline double threadCpuSeconds()
{
    return cpuSeconds(RUSAGE_THREAD);
}
inline double processCpuSeconds()
{
    return cpuSeconds(RUSAGE_SELF);
}

/// Runs the event loop until `done` or the time limit; false on the limit.
inline bool spinUntil(const std::function<bool()>& done, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    // The timed overload of processEvents() does not sleep; a tick wakes the wait instead.
    QTimer wake;
    wake.start(50);
    while (!done()) {
        if (clock.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace tessarly::bench
