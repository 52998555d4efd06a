#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace tessarly::bench {

/// Runs the event loop until `done` or `timeoutMs`; false on time-out. A real event loop runs
/// between checks: the wait itself must not spin the CPU that the benchmark measures.
template <typename F> bool waitFor(F done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

/// Runs the event loop for `ms` without any polling.
inline void idle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace tessarly::bench
