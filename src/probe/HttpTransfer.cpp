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

} // namespace tessarly
