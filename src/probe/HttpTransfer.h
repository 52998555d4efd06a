#pragma once

// One transfer of the HTTP engine: what it carries from start() to its report. Only the
// engine's own sources include this; the engine owns every transfer (HttpEngine.cpp).

#include "probe/HttpEngine.h"
#include "probe/ResponseFramer.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <curl/curl.h>

#include <cstddef>
#include <map>
#include <memory>

namespace tessarly {

struct HttpEngine::Transfer
{
    HttpEngine* engine = nullptr;
    HttpEngine::Shard* shard = nullptr;
    CURL* easy = nullptr; // none while it waits for its turn
    bool added = false;   // handed to its multi handle (not waiting for its turn)
    QByteArray url;
    ProbeReply reply;
    qint64 receiveTimeoutMs = 0;

    // What came so far: the heads, and the final body when it decides the outcome.
    ResponseFramer framer;

    // Receive time-out: armed once when the first request goes out, disarmed by the final
    // head, then re-armed by every piece of the body. The deadline moves; the queue entry only
    // says when to look at it next.
    bool requestSent = false;
    qint64 deadlineNs = 0; // 0: not armed
    bool checkQueued = false;
    std::multimap<qint64, Transfer*>::iterator check;
    bool timedOut = false;
    // Set by the TLS verification when the server's certificate has expired: its end.
    QDateTime expiredOn;

    char errorBuffer[CURL_ERROR_SIZE] = {};

    // A link's extra description and the header list made from it (ours is shared).
    std::shared_ptr<const ProbeRequest> request;
    curl_slist* headers = nullptr;
    // With sameOriginOnly: the address of the hop under way, and a redirect refused.
    QUrl hopUrl;
    QString refusedRedirectHost;

    // A head line of a link with secret headers: false for the Location of a redirect to
    // another origin, which must not be followed. Pure parsing; no call into curl.
    bool followRedirect(const char* data, size_t length);

    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer() { curl_slist_free_all(headers); }
};

} // namespace tessarly
