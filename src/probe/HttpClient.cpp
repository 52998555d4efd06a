/*
 * Turns a link into a probe on the shared engine. Both entry points wrap their way of answering in
 * a ProbeReply, refresh the cached settings with prepare(), then let startProbe() choose between
 * failing, dropping and sending. prepare() must come first, because startProbe() reads only the
 * cached settings.
 */
#include "probe/HttpClient.h"

#include "probe/HttpEngine.h"
#include "probe/ProbeRequest.h"
#include "probe/ProbeText.h"

#include <QPromise>

namespace tessarly {

HttpClient::HttpClient(HttpEngine& engine, QObject* parent) : QObject(parent), m_engine(engine) {}

HttpClient::~HttpClient() = default;

QFuture<ProbeResult> HttpClient::getData(const ApiData& link)
{
    QPromise<ProbeResult> promise;
    QFuture<ProbeResult> future = promise.future();
    promise.start();
    prepare(link);
    startProbe(ProbeReply(std::move(promise)), link.id.value_or(0));
    return future;
}

void HttpClient::start(const ApiData& link, std::function<void(ProbeResult)> done)
{
    prepare(link);
    startProbe(ProbeReply(std::move(done)), link.id.value_or(0));
}

void HttpClient::prepare(const ApiData& link)
{
    // m_prepared covers the first call: a link with neither URL nor time-out equals the empty
    // members and would otherwise skip the set-up.
    if (!m_prepared || link.url != m_url || link.executionTime != m_executionTime) {
        m_prepared = true;
        m_url = link.url;
        m_executionTime = link.executionTime;
        m_urlUtf8 = link.url.value_or(QString()).toUtf8();
        m_urlProbeable = HttpEngine::isProbeable(m_urlUtf8);
        const probe::TimeoutSetting timeout = probe::parseExecutionTime(link.executionTime);
        m_receiveTimeoutMs = timeout.receiveTimeoutMs;
        m_timeoutError = timeout.error;
    }
}

void HttpClient::startProbe(ProbeReply reply, qint64 linkId)
{
    HttpEngine& engine = m_engine;
    // A link without an id arrives as 0 and is probed without a description.
    std::shared_ptr<const ProbeRequest> request =
        m_requests && linkId != 0 ? m_requests->requestFor(linkId) : nullptr;
    // The order matters: a bad time-out or URL is reported even when the request is deferred, so
    // only an otherwise valid probe is dropped.
    if (m_timeoutError) {
        // Not a whole number: no connection is made at all.
        engine.failLater(std::move(reply), *m_timeoutError);
    } else if (!m_urlProbeable) {
        engine.failLater(std::move(reply), probe::unspecifiedFailureText());
    } else if (request && request->deferred) {
        // Dropped unsent: a future given for it is cancelled, a callback never called. The
        // cycle is asked to probe again when the description is ready.
        return;
    } else if (request && !request->failBeforeStart.isEmpty()) {
        engine.failLater(std::move(reply), request->failBeforeStart);
    } else {
        // The engine copies the URL, so a later prepare() may replace m_urlUtf8 while this
        // transfer waits or runs.
        engine.start(m_urlUtf8, m_receiveTimeoutMs, std::move(reply), std::move(request));
    }
}

} // namespace tessarly
