#include "base/Clock.h"

#include <QPointer>
#include <QTimer>

#include <chrono>
#include <climits>

namespace tessarly {

ScheduledCall::~ScheduledCall() = default;
Clock::~Clock() = default;

namespace {

/// One precise single-shot timer per deadline. A QTimer holds at most INT_MAX ms and may
/// wake a little early, so each time-out checks the clock and re-arms for what is left.
class TimerCall final : public ScheduledCall
{
public:
    TimerCall(const Clock& clock, qint64 deadlineNs, QObject* context,
              std::function<void()> callback)
        : m_clock(clock), m_deadlineNs(deadlineNs), m_callback(std::move(callback))
    {
        m_timer = new QTimer;
        m_timer->setSingleShot(true);
        m_timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(m_timer, &QTimer::timeout, context, [this] { onTimeout(); });
        arm();
    }

    ~TimerCall() override
    {
        // The owner may cancel from inside the callback, i.e. inside the timer's own signal:
        // let the event loop delete the timer once that emission has unwound.
        if (m_timer) {
            m_timer->stop();
            QObject::disconnect(m_timer, nullptr, nullptr, nullptr);
            m_timer->deleteLater();
        }
    }

private:
    void arm()
    {
        const qint64 leftNs = m_deadlineNs - m_clock.nowNs();
        const qint64 leftMs = leftNs <= 0 ? 0 : (leftNs + 999'999) / 1'000'000;
        m_timer->start(static_cast<int>(qMin<qint64>(leftMs, INT_MAX)));
    }

    void onTimeout()
    {
        if (m_clock.nowNs() < m_deadlineNs) {
            arm();
            return;
        }
        // Copy first: the callback may destroy this object.
        auto callback = m_callback;
        callback();
    }

    const Clock& m_clock;
    qint64 m_deadlineNs;
    std::function<void()> m_callback;
    QPointer<QTimer> m_timer;
};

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
        return std::make_unique<TimerCall>(*this, deadlineNs, context, std::move(callback));
    }
};

} // namespace

Clock& Clock::system()
{
    static SteadyClock clock;
    return clock;
}

} // namespace tessarly
