#include "base/Clock.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <climits>
#include <map>
#include <vector>

namespace tessarly {

ScheduledCall::~ScheduledCall() = default;
Clock::~Clock() = default;

namespace {

class DeadlineQueue;

/// One call waiting in a thread's deadline queue; destroying it takes it out.
class QueuedCall final : public ScheduledCall
{
public:
    QueuedCall(DeadlineQueue* queue, qint64 deadlineNs, QObject* context,
               std::function<void()> callback)
        : m_queue(queue), m_deadlineNs(deadlineNs), m_context(context),
          m_callback(std::move(callback))
    {}
    ~QueuedCall() override;

private:
    friend class DeadlineQueue;
    QPointer<DeadlineQueue> m_queue;
    qint64 m_deadlineNs;
    QPointer<QObject> m_context;
    std::function<void()> m_callback;
    bool m_queued = false;
    bool m_due = false; // taken out of the queue, its callback not run yet
    std::multimap<qint64, QueuedCall*>::iterator m_entry;
};

/// Every deadline of one thread on one precise single-shot timer, armed for the earliest:
/// thousands of cards each waiting for the end of its countdown cost one timer, not one
/// timer (and one timer-list entry) each. A QTimer holds at most INT_MAX ms and may wake a
/// little early, so each time-out checks the clock and re-arms for what is left. Calls that
/// share a deadline run in the order they were scheduled.
class DeadlineQueue final : public QObject
{
public:
    explicit DeadlineQueue(const Clock& clock) : m_clock(clock)
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { fireDue(); });
    }

    ~DeadlineQueue() override
    {
        // Calls that outlive their thread's queue simply never run.
        for (auto& [deadline, call] : m_calls)
            call->m_queued = false;
        for (QueuedCall* call : m_due)
            if (call)
                call->m_due = false;
    }

    /// The queue of the calling thread, made on first use and ended with the thread (the main
    /// thread's with the application object, while its event dispatcher is still there).
    static DeadlineQueue* forCurrentThread(const Clock& clock)
    {
        static thread_local QPointer<DeadlineQueue> queue;
        if (!queue) {
            queue = new DeadlineQueue(clock);
            QThread* thread = QThread::currentThread();
            const QCoreApplication* app = QCoreApplication::instance();
            if (app && thread == app->thread()) {
                // Deleted in the application object's destructor, like the HTTP engine.
                static QPointer<DeadlineQueue> mainQueue;
                mainQueue = queue;
                qAddPostRoutine([] { delete mainQueue.data(); });
            } else {
                QObject::connect(thread, &QThread::finished, queue.data(), &QObject::deleteLater);
            }
        }
        return queue.data();
    }

    void add(QueuedCall* call)
    {
        call->m_entry = m_calls.emplace(call->m_deadlineNs, call);
        call->m_queued = true;
        arm();
    }

    void remove(QueuedCall* call)
    {
        if (call->m_queued) {
            m_calls.erase(call->m_entry);
            call->m_queued = false;
        }
        if (call->m_due) {
            // Cancelled while the calls due are being run: it must not run.
            std::replace(m_due.begin(), m_due.end(), call, static_cast<QueuedCall*>(nullptr));
            call->m_due = false;
        }
    }

private:
    void arm()
    {
        if (m_calls.empty() || m_firing)
            return; // fireDue() re-arms when it is done
        const qint64 due = m_calls.begin()->first;
        if (m_timer.isActive() && m_armedForNs <= due)
            return;
        m_armedForNs = due;
        const qint64 leftNs = due - m_clock.nowNs();
        const qint64 leftMs = leftNs <= 0 ? 0 : (leftNs + 999'999) / 1'000'000;
        m_timer.start(static_cast<int>(qMin<qint64>(leftMs, INT_MAX)));
    }

    void fireDue()
    {
        // Take out every call that is due before running any: a callback may schedule new
        // calls (they wait for the next turn, even when already due) or cancel others.
        const qint64 now = m_clock.nowNs();
        while (!m_calls.empty() && m_calls.begin()->first <= now) {
            QueuedCall* call = m_calls.begin()->second;
            m_calls.erase(m_calls.begin());
            call->m_queued = false;
            call->m_due = true;
            m_due.push_back(call);
        }
        m_firing = true;
        for (std::size_t i = 0; i < m_due.size(); ++i) {
            QueuedCall* call = m_due[i];
            if (!call)
                continue;
            call->m_due = false;
            m_due[i] = nullptr;
            QObject* context = call->m_context.data();
            if (!context)
                continue; // its context is gone: the call is dropped
            // Taken out first: the callback may destroy the call (it runs once only).
            auto callback = std::move(call->m_callback);
            if (context->thread() == QThread::currentThread())
                callback();
            else
                QMetaObject::invokeMethod(context, std::move(callback), Qt::QueuedConnection);
        }
        m_due.clear();
        m_firing = false;
        arm();
    }

    const Clock& m_clock;
    QTimer m_timer;
    qint64 m_armedForNs = 0;
    bool m_firing = false;
    std::multimap<qint64, QueuedCall*> m_calls;
    std::vector<QueuedCall*> m_due;
};

QueuedCall::~QueuedCall()
{
    if (m_queue)
        m_queue->remove(this);
}

class SteadyClock final : public Clock
{
public:
    qint64 nowNs() const override
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    std::unique_ptr<ScheduledCall> callAt(qint64 deadlineNs, QObject* context,
                                          std::function<void()> callback) override
    {
        DeadlineQueue* queue = DeadlineQueue::forCurrentThread(*this);
        auto call = std::make_unique<QueuedCall>(queue, deadlineNs, context, std::move(callback));
        queue->add(call.get());
        return call;
    }
};

} // namespace

Clock& Clock::system()
{
    static SteadyClock clock;
    return clock;
}

} // namespace tessarly
