#pragma once

#include <QObject>
#include <QtGlobal>

#include <functional>
#include <memory>

namespace tessarly {

/// A call scheduled on a Clock. Destroying it cancels the call.
class ScheduledCall
{
public:
    ScheduledCall() = default;
    virtual ~ScheduledCall();
    Q_DISABLE_COPY_MOVE(ScheduledCall)
};

/// Monotonic time for the link cycle and the countdowns. The cards read it when they paint
/// and schedule the end of each countdown on it, so tests can swap in a fake clock and never
/// wait for real seconds.
class Clock
{
public:
    Clock() = default;
    virtual ~Clock();
    Q_DISABLE_COPY_MOVE(Clock)

    /// Nanoseconds since an arbitrary, fixed origin; never goes backwards.
    virtual qint64 nowNs() const = 0;

    /// Calls `callback` once, on `context`'s thread, as soon as nowNs() has reached
    /// `deadlineNs` - never from inside this call, even for a deadline already passed. The
    /// call is dropped when the returned handle or `context` is destroyed first.
    virtual std::unique_ptr<ScheduledCall> callAt(qint64 deadlineNs, QObject* context,
                                                  std::function<void()> callback) = 0;

    /// The process-wide steady clock, with precise timers behind callAt().
    static Clock& system();
};

inline constexpr qint64 nsPerSecond = 1'000'000'000;

} // namespace tessarly
