#pragma once

#include "probe/ProbeResult.h"
#include "storage/ApiData.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace tessarly {

class HttpEngine;
class ProbeReply;
class ProbeRequests;

/// A card's HTTP client object: holds the request settings and starts probes on the HTTP
/// engine. Every probe gets its own transfer and a fresh connection.
class HttpClient final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HttpClient)

public:
    /// Probes through `engine` (borrowed; it must outlive the client).
    explicit HttpClient(HttpEngine& engine, QObject* parent = nullptr);
    ~HttpClient() override;

    /// One GET of link.url with link.executionTime as its time-out. Returns at once; the
    /// future completes on the user-interface thread. Never fails with an exception.
    QFuture<ProbeResult> getData(const ApiData& link);

    /// The same probe, its outcome handed to `done` instead of a future: later, on the
    /// user-interface thread, never from inside this call (and never when the engine is
    /// destroyed first, at the end of the program).
    void start(const ApiData& link, std::function<void(ProbeResult)> done);

    /// Asks `requests` (borrowed; nullptr: none) for each probe's extra description by the
    /// link's id.
    void setRequests(const ProbeRequests* requests) { m_requests = requests; }

private:
    void prepare(const ApiData& link);
    void startProbe(ProbeReply reply, qint64 linkId);

    // The request settings made from the link, kept while the card's link stays the same:
    // a card probes one address over and over.
    HttpEngine& m_engine;
    const ProbeRequests* m_requests = nullptr;
    bool m_prepared = false;
    std::optional<QString> m_url;
    std::optional<QString> m_executionTime;
    QByteArray m_urlUtf8;
    bool m_urlProbeable = false;
    qint64 m_receiveTimeoutMs = 0;
    std::optional<QString> m_timeoutError;
};

} // namespace tessarly
