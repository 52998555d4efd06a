/*
 * Keeps a QPromise for each started probe at the index of its start and hands out only the future,
 * so a test can end probe n while the caller waits on it.
 */
#include "ProbeFakes.h"

#include "LinkFixture.h"

using namespace Qt::StringLiterals;

namespace tessarly::test {

FakeProbe::~FakeProbe()
{
    // Unfinished probes end here; their cycles are gone by now.
    for (auto& promise : m_promises)
        if (promise)
            promise->finish();
}

ProbeFunction FakeProbe::function()
{
    // The returned function captures this, so the fake must outlive every call made through it.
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
    // The emptied slot stays in the vector, so later indexes and count() do not shift; an index
    // can therefore be ended only once.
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
        .executionTime(u"1000"_s);
}

} // namespace tessarly::test
