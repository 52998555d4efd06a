#pragma once

#include "storage/ApiData.h"

#include <QString>

#include <optional>

namespace tessarly::test {

/// A link as the tests, benchmarks and screenshot makers build it: active, checked every
/// 10 s, failures shown for 30 s, a 5,000 ms execution time and the address
/// https://<name>.test, unless a call below says otherwise.
///
///     ApiData slow = LinkFixture(u"Slow"_s).url(server.url(u"/slow"_s)).time(u"30"_s);
class LinkFixture
{
public:
    explicit LinkFixture(const QString& name = QStringLiteral("link"))
    {
        m_link.nama = name;
        m_link.url = QStringLiteral("https://") + name + QStringLiteral(".test");
        m_link.time = QStringLiteral("10");
        m_link.status = 1;
        m_link.errorDuration = QStringLiteral("30");
        m_link.executionTime = QStringLiteral("5000");
    }

    LinkFixture& id(std::optional<qint64> id) { return set(m_link.id, id); }
    LinkFixture& url(std::optional<QString> url) { return set(m_link.url, std::move(url)); }
    LinkFixture& time(QString time) { return set(m_link.time, std::move(time)); }
    LinkFixture& status(std::optional<qint64> status) { return set(m_link.status, status); }
    LinkFixture& errorDuration(std::optional<QString> d) { return set(m_link.errorDuration, d); }
    LinkFixture& executionTime(std::optional<QString> t) { return set(m_link.executionTime, t); }

    operator ApiData() const { return m_link; }
    ApiData build() const { return m_link; }

private:
    template <typename F, typename V> LinkFixture& set(F& field, V&& value)
    {
        field = std::forward<V>(value);
        return *this;
    }
    ApiData m_link;
};

} // namespace tessarly::test
