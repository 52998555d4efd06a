#pragma once

// The request the probe engine makes, as a bare libcurl handle, for the benchmarks' plain
// libcurl loops that the engine and the app are measured beside.

#include "probe/CurlOptions.h"

#include <curl/curl.h>

#include <algorithm>
#include <optional>
#include <string>

namespace tessarly::bench {

/// A GET of `url` with the engine's options (probe::setProbeOptions), the body read and
/// dropped, and a time-out of `timeoutMs` (0: none). `accept` is the one header
/// ("Accept: */*"), kept by the caller.
inline CURL* plainEasy(const std::string& url, curl_slist* accept, long timeoutMs)
{
    CURL* e = curl_easy_init();
    probe::setProbeOptions(e, url.c_str(), accept);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(
        e, CURLOPT_WRITEFUNCTION,
        +[](char*, size_t size, size_t count, void*) { return size * count; });
    return e;
}

/// Drives `multi` once and hands each transfer that ended, with curl's result, to `done`
/// (which may remove and clean up the handle: the message is read before it is called).
template <typename Done>
void performAndCollect(CURLM* multi, Done&& done)
{
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        CURL* easy = message->easy_handle;
        const CURLcode result = message->data.result;
        done(easy, result);
    }
}

/// Waits on `multi` until its sockets or its time-out call, the next due probe (`dueInNs` from
/// now, if any) or 100 ms at the most, whichever comes first: a bare loop's one wait a turn.
inline void pollUntilDue(CURLM* multi, std::optional<long long> dueInNs)
{
    long curlMs = -1;
    curl_multi_timeout(multi, &curlMs);
    long waitMs = 100;
    if (dueInNs)
        waitMs = long(std::max<long long>(0, (*dueInNs + 999'999) / 1'000'000));
    if (curlMs >= 0)
        waitMs = std::min(waitMs, curlMs);
    curl_multi_poll(multi, nullptr, 0, int(std::min(waitMs, 100L)), nullptr);
}

} // namespace tessarly::bench
