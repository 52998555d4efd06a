#include "probe/HttpTransfer.h"

#include <cctype>
#include <string_view>
#include <tuple>

using namespace Qt::StringLiterals;

namespace tessarly {

bool HttpEngine::Transfer::followRedirect(const char* data, size_t length)
{
    constexpr std::string_view key = "location:";
    const std::string_view line(data, length);
    const long status = framer.status();
    if (status < 300 || status > 399 || line.size() <= key.size())
        return true;
    for (size_t i = 0; i < key.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(line[i])) != key[i])
            return true;
    }
    const QString value =
        QString::fromUtf8(line.substr(key.size()).data(), qsizetype(line.size() - key.size()))
            .trimmed();
    if (value.isEmpty())
        return true; // curl does not follow an empty Location
    const QUrl next = hopUrl.resolved(QUrl(value));
    const auto origin = [](const QUrl& u) {
        const QString scheme = u.scheme().toLower();
        return std::tuple(scheme, u.host().toLower(), u.port(scheme == u"https"_s ? 443 : 80));
    };
    if (origin(next) != origin(hopUrl)) {
        refusedRedirectHost = next.host().isEmpty() ? value : next.host();
        return false;
    }
    hopUrl = next;
    return true;
}

// The phase times of a finished transfer. curl reports 0 for a phase it never reached (and
// for TLS on plain http); here that is -1, "not reached".
PhaseTimes HttpEngine::Transfer::phaseTimes() const
{
    const auto read = [this](CURLINFO info) {
        curl_off_t us = 0;
        if (curl_easy_getinfo(easy, info, &us) != CURLE_OK)
            return qint64(-1);
        return us > 0 ? qint64(us) : qint64(-1);
    };
    PhaseTimes phases;
    phases.connectUs = read(CURLINFO_CONNECT_TIME_T);
    phases.nameLookupUs = read(CURLINFO_NAMELOOKUP_TIME_T);
    // A host given as an address resolves in no measurable time: the lookup is done once
    // the connection is.
    if (phases.nameLookupUs < 0 && phases.connectUs >= 0)
        phases.nameLookupUs = 0;
    phases.tlsUs = read(CURLINFO_APPCONNECT_TIME_T);
    phases.firstByteUs = read(CURLINFO_STARTTRANSFER_TIME_T);
    phases.totalUs = read(CURLINFO_TOTAL_TIME_T);
    return phases;
}

} // namespace tessarly
