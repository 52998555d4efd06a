#pragma once

// The request the probe engine makes, as a bare libcurl handle, for the benchmarks' plain
// libcurl loops that the engine and the app are measured beside.

#include <curl/curl.h>

#include <string>

namespace tessarly::bench {

/// A GET of `url` with the engine's options: HTTP/1.1, a fresh connection each time, at most
/// 5 redirects over http and https only, no proxy, the body read and dropped, and a time-out
/// of `timeoutMs` (0: none). `accept` is the one header ("Accept: */*"), kept by the caller.
inline CURL* plainEasy(const std::string& url, curl_slist* accept, long timeoutMs)
{
    CURL* e = curl_easy_init();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, accept);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, 30L * 24 * 3600);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(
        e, CURLOPT_WRITEFUNCTION,
        +[](char*, size_t size, size_t count, void*) { return size * count; });
    return e;
}

} // namespace tessarly::bench
