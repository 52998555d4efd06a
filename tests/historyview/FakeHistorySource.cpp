/*
 * Serves link histories from values held in memory and builds one long, repeatable history to fill
 * them with. An ordinary read hands a copy of the link's history to a worker thread. While reads
 * are held, each one leaves a started promise in m_pending instead, and release() or the
 * destructor finishes it. A held read gets the values set at the moment of release, an ordinary
 * one those set at the moment of the call. seededHistory() uses none of this state; a test passes
 * its result to set().
 */
#include "FakeHistorySource.h"

#include "history/CsvExport.h"

#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <random>

using namespace Qt::StringLiterals;

namespace tessarly::test {

// Futures still held end here without a result, so whoever waits on one is not left waiting.
FakeHistorySource::~FakeHistorySource()
{
    for (auto& [id, promise] : m_pending)
        promise->finish();
}

void FakeHistorySource::release()
{
    // The list is taken over first: finishing a future can lead to a new read, which would append
    // to m_pending during the loop.
    auto pending = std::move(m_pending);
    m_pending.clear();
    for (auto& [id, promise] : pending) {
        promise->addResult(m_histories.value(id));
        promise->finish();
    }
}

QFuture<LinkHistory> FakeHistorySource::linkHistory(qint64 linkId) const
{
    ++m_reads;
    if (m_held) {
        auto promise = std::make_unique<QPromise<LinkHistory>>();
        // Started before it is handed out, so the future counts as running while held.
        promise->start();
        QFuture<LinkHistory> future = promise->future();
        m_pending.emplace_back(linkId, std::move(promise));
        return future;
    }
    // Off the user-interface thread, as the recorder reads.
    return QtConcurrent::run([history = m_histories.value(linkId)] { return history; });
}

LinkGlance FakeHistorySource::glance(qint64 linkId) const
{
    ++m_glanceCount;
    return m_glances.value(linkId);
}

QFuture<QString> FakeHistorySource::exportCsv(qint64 linkId, const QString& path) const
{
    return QtConcurrent::run([history = m_histories.value(linkId), path] {
        return history::writeHistoryCsv(path, history);
    });
}

LinkHistory seededHistory(qint64 linkId, const QDateTime& nowUtc)
{
    // The fixed seed repeats the same jitter each run; an extra draw shifts all the values after
    // it.
    std::mt19937 random(20261216);
    std::normal_distribution<double> jitter(0, 12);
    LinkHistory h;
    h.linkId = linkId;
    h.nowUtc = nowUtc;
    h.uptime24h = 0.9995;
    h.uptime7d = 0.99871;
    h.uptime30d = 0.9962;

    // A daily rhythm: slower in the afternoon.
    const auto typicalUs = [](const QDateTime& at) {
        // Highest at 14:00 with 120 ms, lowest at 02:00 with 50 ms.
        const double hour = at.time().hour() + at.time().minute() / 60.0;
        return 85'000.0 + 35'000.0 * std::sin((hour - 8) / 24.0 * 2 * M_PI);
    };

    const QDateTime hourStart = nowUtc.addSecs(-3600);
    h.lastHour.reserve(3600);
    for (int i = 0; i < 3600; ++i) {
        HistoryProbe p;
        p.linkId = linkId;
        p.startedAtUtc = hourStart.addSecs(i);
        // Fails at 500, 1497, 2494 and 3491, and from 2401 to 2405; the last probe, 3599,
        // succeeds.
        p.ok = !(i % 997 == 500 || (i > 2400 && i < 2406));
        p.httpStatus = p.ok ? 200 : (i % 2 ? 503 : 0);
        const qint64 total =
            qint64(std::max(5'000.0, typicalUs(p.startedAtUtc) + jitter(random) * 1000 +
                                         (i % 300 == 0 ? 180'000 : 0)));
        // Marks counted from the start, not durations: a total of 120 ms gives 10, 24, 48, 96 and
        // 120 ms.
        p.phases = {total / 12, total / 5, total * 2 / 5, total * 4 / 5, total};
        if (!p.ok && p.httpStatus == 0)
            p.phases = {2'000, -1, -1, -1, 10'000'000};
        p.bodyBytes = p.ok ? 1834 : -1;
        p.failureText = p.ok ? QString() : u"The connection timed out"_s;
        h.lastHour.push_back(p);
    }
    h.lastProbe = h.lastHour.back();

    const auto summary = [&](const QDateTime& start, int count, int failures, double spread) {
        HistorySummary s;
        s.startUtc = start;
        s.count = count;
        s.failures = failures;
        // A mean over many probes wanders far less than one probe does.
        const double mean = typicalUs(start) + jitter(random) * (count >= 3600 ? 200 : 350);
        s.meanUs = qint64(mean);
        // The factors keep minimum, mean, 95th percentile and maximum in rising order.
        s.minUs = qint64(mean * (1 - 0.35 * spread));
        s.maxUs = qint64(mean * (1 + 1.2 * spread + std::abs(jitter(random)) / 40));
        s.p95Us = qint64(mean * (1 + 0.9 * spread));
        return s;
    };
    const QDateTime dayStart = nowUtc.addSecs(-24 * 3600);
    for (int m = 0; m < 24 * 60; ++m)
        h.last24hByMinute.push_back(
            summary(dayStart.addSecs(m * 60), 60, m % 211 == 17 ? 3 : 0, 0.6));
    const QDateTime monthStart = nowUtc.addSecs(-30 * 24 * 3600);
    for (int hour = 0; hour < 30 * 24; ++hour)
        h.last30dByHour.push_back(
            summary(monthStart.addSecs(hour * 3600), 3600, hour % 97 == 40 ? 45 : 0, 1.0));

    HistoryIncident ongoing;
    // 754 s is 12 min 34 s; with no end set, the view lists it as ongoing.
    ongoing.startUtc = nowUtc.addSecs(-754);
    ongoing.firstFailureText = u"The connection timed out after 10000 ms"_s;
    HistoryIncident noon;
    noon.startUtc = nowUtc.addSecs(-6 * 3600 - 1220);
    noon.endUtc = nowUtc.addSecs(-6 * 3600);
    noon.firstFailureText =
        u"(\n  \"error\": \"upstream unavailable\",\n  \"code\": 503,\n  \"detail\": "
        "\"the orders database did not answer within 5 s\"\n)"_s;
    HistoryIncident old;
    old.startUtc = nowUtc.addDays(-12).addSecs(-3 * 3600);
    old.endUtc = old.startUtc.addSecs(3 * 3600 + 25 * 60);
    old.firstFailureText = u"Could not resolve host: api.example.test"_s;
    // Newest first; tests pick incidents by this index.
    h.incidents = {ongoing, noon, old};
    return h;
}

} // namespace tessarly::test
