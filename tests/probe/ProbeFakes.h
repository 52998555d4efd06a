#pragma once

#include "probe/Clock.h"
#include "probe/LinkCycle.h"

#include <QPointer>
#include <QPromise>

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

/// Probes that end only when the test ends them, in any order.
class FakeProbe
{
public:
    FakeProbe() = default;
    ~FakeProbe();
    Q_DISABLE_COPY_MOVE(FakeProbe)

    ProbeFunction function();
    int count() const { return static_cast<int>(m_promises.size()); }
    void succeed(int index, int status = 200);
    void fail(int index, const QString& failureText, int status = 500);

private:
    void finish(int index, const ProbeResult& result);
    std::vector<std::unique_ptr<QPromise<ProbeResult>>> m_promises;
};

ApiData makeLink(const QString& name, const QString& time,
                 const std::optional<QString>& errorDuration,
                 const QString& url = QStringLiteral("http://127.0.0.1:9/"));

} // namespace tessarly::test
