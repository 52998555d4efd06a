#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFuture>
#include <QFutureWatcher>
#include <QTimer>

namespace tessarly::test {

/// Runs the event loop until `done()` holds or `timeoutMs` has passed; false on time-out.
/// A real event loop runs between checks (woken every 5 ms), so the wait neither spins the
/// CPU that a benchmark measures nor needs Qt Test; objects handed to deleteLater() go, as
/// they do in QTest::qWaitFor. The one wait the tests, benchmarks and tools share.
template <typename F> bool waitUntil(F done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

/// Runs the event loop (storage answers and probes arrive there) until the future is done;
/// false on time-out. It wakes on the future's own signal, not on a poll, so a benchmark that
/// times an answer measures the answer.
template <typename T> bool waitFor(const QFuture<T>& future, int timeoutMs = 20000)
{
    if (!future.isFinished()) {
        QFutureWatcher<T> watcher;
        QEventLoop loop;
        QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        watcher.setFuture(future);
        if (!future.isFinished())
            loop.exec();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return future.isFinished();
}

/// Runs the event loop for `ms` without any polling.
inline void idle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace tessarly::test
