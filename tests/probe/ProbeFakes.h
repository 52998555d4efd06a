/*
 * Offers a probe function whose results a test supplies by index, counted from 0 in order of
 * start, together with a ready-made link to probe.
 */
#pragma once

#include "FakeClock.h"
#include "probe/LinkCycle.h"

#include <QPromise>

#include <memory>
#include <vector>

namespace tessarly::test {

/// Probes that end only when the test ends them, in any order.
class FakeProbe
{
public:
    FakeProbe() = default;
    ~FakeProbe();
    Q_DISABLE_COPY_MOVE(FakeProbe)

    ProbeFunction function();
    // Ended probes still count, so count() - 1 is the index of the latest one started.
    int count() const { return static_cast<int>(m_promises.size()); }
    void succeed(int index, int status = 200);
    void fail(int index, const QString& failureText, int status = 500);
    void finish(int index, const ProbeResult& result);

private:
    // An entry turns null once its probe has ended.
    std::vector<std::unique_ptr<QPromise<ProbeResult>>> m_promises;
};

ApiData makeLink(const QString& name, const QString& time,
                 const std::optional<QString>& errorDuration,
                 const QString& url = QStringLiteral("http://127.0.0.1:9/"));

} // namespace tessarly::test
