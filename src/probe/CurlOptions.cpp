#include "probe/CurlOptions.h"

namespace tessarly::probe {

void setProbeOptions(CURL* e, const char* url, curl_slist* headers)
{
    curl_easy_setopt(e, CURLOPT_URL, url);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    // HTTP/1.1 asks for a persistent connection by default; yet no later probe may reuse it.
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(e, CURLOPT_PROTOCOLS, long(CURLPROTO_HTTP | CURLPROTO_HTTPS));
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS, long(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // A reused handle keeps the TLS sessions of its earlier probes, and a resumed handshake
    // carries no certificate: a certificate that expired, was revoked or was replaced since
    // would never be checked again. Every probe makes a full handshake.
    curl_easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, 0L);
#ifdef _WIN32
    curl_easy_setopt(e, CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_NATIVE_CA));
#endif
    // The program has no configuration: proxy variables of the environment are not used.
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    // No connection time-out of ours: 0 would mean curl's 300 s default, so set one far
    // beyond what any operating system waits for a connection.
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, 30L * 24 * 3600);
}

} // namespace tessarly::probe
