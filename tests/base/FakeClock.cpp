/*
 * Keeps scheduled callbacks in a list and runs them once the manually moved time reaches their
 * deadlines. Each entry shares a liveness flag with the handle returned to the caller: destroying
 * the handle clears it, and the next sweep in fireDue() discards the entry. Both advance() and the
 * zero-delay timer from callAt() end in fireDue().
 */
#include "FakeClock.h"

#include <QTimer>

#include <algorithm>

namespace tessarly::test {

namespace {
class FakeCall final : public ScheduledCall
{
public:
    explicit FakeCall(std::shared_ptr<bool> alive) : m_alive(std::move(alive)) {}
    ~FakeCall() override { *m_alive = false; }

private:
    std::shared_ptr<bool> m_alive;
};
} // namespace

std::unique_ptr<ScheduledCall> FakeClock::callAt(qint64 deadlineNs, QObject* context,
                                                 std::function<void()> callback)
{
    auto alive = std::make_shared<bool>(true);
    m_entries.push_back({deadlineNs, context, std::move(callback), alive});
    if (deadlineNs <= m_now)
        QTimer::singleShot(0, context, [this] { fireDue(); });
    return std::make_unique<FakeCall>(alive);
}

void FakeClock::advance(qint64 ns)
{
    m_now += ns;
    fireDue();
}

int FakeClock::pendingCount() const
{
    return static_cast<int>(std::count_if(m_entries.begin(), m_entries.end(),
                                          [](const Entry& e) { return *e.alive && e.context; }));
}

void FakeClock::fireDue()
{
    for (;;) {
        std::erase_if(m_entries, [](const Entry& e) { return !*e.alive || !e.context; });
        auto due = std::min_element(
            m_entries.begin(), m_entries.end(),
            [](const Entry& a, const Entry& b) { return a.deadline < b.deadline; });
        if (due == m_entries.end() || due->deadline > m_now)
            return;
        // The callback is copied out and its entry erased before the call, because the callback
        // may itself call callAt(), which can reallocate m_entries.
        auto callback = due->callback;
        *due->alive = false;
        m_entries.erase(due);
        callback();
    }
}

} // namespace tessarly::test
