#pragma once

// The request the probe engine makes, as a bare libcurl handle, for the benchmarks' plain
// libcurl loops that the engine and the app are measured beside.

#include "probe/CurlOptions.h"

#include <curl/curl.h>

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

} // namespace tessarly::bench
