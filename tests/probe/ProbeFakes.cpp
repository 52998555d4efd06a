#include "ProbeFakes.h"

#include "LinkFixture.h"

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
        auto callback = due->callback;
        *due->alive = false;
        m_entries.erase(due);
        callback();
    }
}

FakeProbe::~FakeProbe()
{
    // Unfinished probes end here; their cycles are gone by now.
    for (auto& promise : m_promises)
        if (promise)
            promise->finish();
}

ProbeFunction FakeProbe::function()
{
    return [this](const ApiData&) {
        auto promise = std::make_unique<QPromise<ProbeResult>>();
        promise->start();
        QFuture<ProbeResult> future = promise->future();
        m_promises.push_back(std::move(promise));
        return future;
    };
}

void FakeProbe::succeed(int index, int status)
{
    finish(index, {true, status, QString()});
}

void FakeProbe::fail(int index, const QString& failureText, int status)
{
    finish(index, {false, status, failureText});
}

void FakeProbe::finish(int index, const ProbeResult& result)
{
    auto& promise = m_promises.at(static_cast<size_t>(index));
    promise->addResult(result);
    promise->finish();
    promise.reset();
}

ApiData makeLink(const QString& name, const QString& time,
                 const std::optional<QString>& errorDuration, const QString& url)
{
    return LinkFixture(name)
        .id(1)
        .url(url)
        .time(time)
        .errorDuration(errorDuration)
        .executionTime(QStringLiteral("1000"));
}

} // namespace tessarly::test
