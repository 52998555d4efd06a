/*
 * Turns a link's stored address and timeout text into one probe on the shared engine, returning a
 * future at once while the promise goes to the engine.
 */
#include "monitoring/HttpClient.h"

#include "monitoring/HttpEngine.h"
#include "monitoring/ProbeText.h"

#include <QPromise>

namespace tessarly {

HttpClient::HttpClient(QObject* parent) : QObject(parent) {}

HttpClient::~HttpClient() = default;

QFuture<ProbeResult> HttpClient::getData(const ApiData& link)
{
    QPromise<ProbeResult> promise;
    // The future is taken first because both paths below move the promise away, after which it
    // can't supply one.
    QFuture<ProbeResult> future = promise.future();
    promise.start();

    HttpEngine& engine = HttpEngine::instance();
    const probe::TimeoutSetting timeout = probe::parseExecutionTime(link.executionTime);
    if (timeout.error) {
        // Not a whole number: no connection is made at all.
        engine.failLater(std::move(promise), *timeout.error);
        return future;
    }
    engine.start(link.url.value_or(QString()).toUtf8(), timeout.receiveTimeoutMs,
                 std::move(promise));
    return future;
}

} // namespace tessarly
