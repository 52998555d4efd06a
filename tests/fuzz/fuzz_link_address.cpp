// The check that decides whether a probe may connect to a link's address at all. Input: the
// address bytes as stored (UTF-8, possibly not).

#include "FuzzCheck.h"
#include "probe/HttpEngine.h"

#include <QByteArray>

#include <curl/curl.h>

#include <cstdint>

namespace {

QByteArray asciiCase(QByteArray bytes, bool upper)
{
    const char from = upper ? 'a' : 'A';
    for (char& c : bytes)
        if (c >= from && c <= from + 25)
            c = char(c - from + (upper ? 'A' : 'a'));
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool curlReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    FUZZ_CHECK(curlReady);

    const QByteArray url(reinterpret_cast<const char*>(data), qsizetype(size));
    const bool probeable = tessarly::HttpEngine::isProbeable(url);

    // A probe only ever calls an address that names http or https itself and a host right
    // after "://" (never a guessed scheme, never an empty host).
    const qsizetype slashes = url.indexOf("://");
    if (probeable) {
        FUZZ_CHECK(!url.contains('\0'));
        FUZZ_CHECK(slashes > 0);
        const QByteArray scheme = asciiCase(url.first(slashes), false);
        FUZZ_CHECK(scheme == "http" || scheme == "https");
        const qsizetype host = slashes + 3;
        FUZZ_CHECK(host < url.size());
        FUZZ_CHECK(url[host] != '/' && url[host] != '?' && url[host] != '#');
    }
    // The scheme's letter case does not matter.
    if (slashes > 0) {
        const QByteArray upper = asciiCase(url.first(slashes), true) + url.sliced(slashes);
        FUZZ_CHECK(tessarly::HttpEngine::isProbeable(upper) == probeable);
    }
    return 0;
}
