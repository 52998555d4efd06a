#pragma once

#include <curl/curl.h>

namespace tessarly::probe {

/// Sets on `easy` what every probe asks of libcurl: a GET of `url` (copied by libcurl) with
/// `headers` (kept by the caller), HTTP/1.1 on a fresh connection that no later probe reuses,
/// at most 5 redirects over http and https only, a verified certificate and a full TLS
/// handshake every time, no proxy from the environment, and no connection time-out of libcurl's
/// own. The engine adds its callbacks and its time-out; the benchmarks' bare libcurl loops
/// (bench/PlainEasy.h) make the same request through this function, which is why it needs
/// libcurl only, no Qt.
void setProbeOptions(CURL* easy, const char* url, curl_slist* headers);

} // namespace tessarly::probe
