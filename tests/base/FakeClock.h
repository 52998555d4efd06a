#pragma once

#include "base/Clock.h"

#include <QPointer>

#include <memory>
#include <vector>

namespace tessarly::test {

/// A clock that only moves when the test says so. Calls come due in deadline order during
/// advance(); a deadline that has already passed fires on the next turn of the event loop.
class FakeClock final : public Clock
{
public:
    qint64 nowNs() const override { return m_now; }
    std::unique_ptr<ScheduledCall> callAt(qint64 deadlineNs, QObject* context,
                                          std::function<void()> callback) override;

    void advance(qint64 ns);
    void advanceSeconds(double seconds) { advance(static_cast<qint64>(seconds * 1e9)); }
    /// Scheduled calls not yet fired nor cancelled.
    int pendingCount() const;

private:
    struct Entry
    {
        qint64 deadline;
        QPointer<QObject> context;
        std::function<void()> callback;
        std::shared_ptr<bool> alive;
    };
    void fireDue();

    qint64 m_now = 1'000 * nsPerSecond;
    std::vector<Entry> m_entries;
};

} // namespace tessarly::test
