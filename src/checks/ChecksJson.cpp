/*
 * Turns a link's checks into JSON and back, for the store's file as well as for exports and
 * imports. toJson() writes only the fields that are set. fromJson() reads the fields through a
 * Reader, which notes the first type error and lets the reading go on, then passes the result to
 * problems(). A caller so gets either checks that passed both tests or one reason as text. On both
 * ways SecretValues decides how a secret header is treated.
 */
#include "checks/ChecksJson.h"

#include <QStringList>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tessarly::checks {

namespace {

using Json = nlohmann::ordered_json;

std::string utf8(const QString& text)
{
    return text.toStdString();
}

QString text(const Json& value)
{
    return QString::fromStdString(value.get<std::string>());
}

struct Reader
{
    // Held by reference: the JSON object must outlive the Reader and the pointers member()
    // returns, which point into it.
    const Json& object;
    QString error;

    const Json* member(const char* key, bool (Json::*isType)() const noexcept, const char* type)
    {
        const auto it = object.find(key);
        // A null counts as an absent key, so it leaves the field unset without an error.
        if (it == object.end() || it->is_null())
            return nullptr;
        if (!((*it).*isType)()) {
            // Only the first error is kept; a later one does not replace it.
            if (error.isEmpty())
                error =
                    u"checks.%1 must be %2"_s.arg(QString::fromUtf8(key), QString::fromUtf8(type));
            return nullptr;
        }
        return &*it;
    }

    QString string(const char* key)
    {
        const Json* v = member(key, &Json::is_string, "a text");
        return v ? text(*v) : QString();
    }

    template <typename T> std::optional<T> whole(const char* key)
    {
        // The test also holds for unsigned numbers, but not for 3.0, which is refused as the wrong
        // type.
        const Json* v = member(key, &Json::is_number_integer, "a whole number");
        if (!v)
            return std::nullopt;
        // Far out of range stays out of range (problems() refuses it) rather than wrapping.
        const auto n =
            v->is_number_unsigned()
                ? qint64(std::min<std::uint64_t>(v->get<std::uint64_t>(), INT32_MAX + 1ull))
                : v->get<std::int64_t>();
        // Too low gives the maximum as well. As an int, 3000000000 is first cut to 2147483648,
        // then becomes 2147483647, far above any limit in problems().
        if (n > std::numeric_limits<T>::max() || n < std::numeric_limits<T>::min())
            return std::numeric_limits<T>::max();
        return T(n);
    }
};

} // namespace

Json toJson(const LinkChecks& checks, SecretValues secrets)
{
    Json out = Json::object();
    if (!checks.headers.isEmpty()) {
        Json headers = Json::array();
        for (const HeaderSetting& h : checks.headers) {
            Json entry = Json::object();
            entry["name"] = utf8(h.name);
            if (!h.secret)
                entry["value"] = utf8(h.value);
            else if (secrets == SecretValues::Placeholder)
                entry["value"] = secretPlaceholder;
            entry["secret"] = h.secret;
            if (h.secret && secrets == SecretValues::Reference && !h.secretRef.isEmpty())
                entry["secretRef"] = utf8(h.secretRef);
            headers.push_back(std::move(entry));
        }
        out["headers"] = std::move(headers);
    }
    const auto putText = [&out](const char* key, const QString& value) {
        if (!value.isEmpty())
            out[key] = utf8(value);
    };
    putText("expectStatus", checks.expectStatus);
    putText("bodyContains", checks.bodyContains);
    putText("bodyNotContains", checks.bodyNotContains);
    putText("jsonPointer", checks.jsonPointer);
    putText("jsonEquals", checks.jsonEquals);
    // Asks whether a number is set, not whether it is nonzero: a certWarnDays of 0 is written and
    // stays distinct from an unset one.
    if (checks.slowAboveMs)
        out["slowAboveMs"] = *checks.slowAboveMs;
    if (checks.certWarnDays)
        out["certWarnDays"] = *checks.certWarnDays;
    if (checks.muted)
        out["muted"] = true;
    if (checks.failuresToDown)
        out["failuresToDown"] = *checks.failuresToDown;
    if (checks.successesToUp)
        out["successesToUp"] = *checks.successesToUp;
    return out;
}

std::variant<LinkChecks, QString> fromJson(const Json& object, SecretValues from)
{
    if (!object.is_object())
        return u"checks must be an object"_s;
    Reader r{object, {}};
    LinkChecks c;
    if (const Json* headers = r.member("headers", &Json::is_array, "a list")) {
        for (const Json& h : *headers) {
            if (!h.is_object())
                return u"checks.headers: each header is an object with name and value"_s;
            Reader hr{h, {}};
            HeaderSetting setting;
            setting.name = hr.string("name").trimmed();
            setting.value = hr.string("value");
            if (const Json* s = hr.member("secret", &Json::is_boolean, "true or false"))
                setting.secret = s->get<bool>();
            if (setting.secret) {
                if (from == SecretValues::Reference)
                    setting.secretRef = hr.string("secretRef");
                // Only for secret headers: a plain one whose value happens to read like the
                // placeholder keeps it.
                if (setting.value == QString::fromUtf8(secretPlaceholder))
                    setting.value.clear();
            }
            // Rewords the Reader's prefix: "checks.name must be a text" becomes "checks.headers:
            // name must be a text".
            if (!hr.error.isEmpty())
                return hr.error.replace(u"checks."_s, u"checks.headers: "_s);
            c.headers.push_back(std::move(setting));
        }
    }
    c.expectStatus = r.string("expectStatus");
    c.bodyContains = r.string("bodyContains");
    c.bodyNotContains = r.string("bodyNotContains");
    c.jsonPointer = r.string("jsonPointer");
    c.jsonEquals = r.string("jsonEquals");
    c.slowAboveMs = r.whole<qint64>("slowAboveMs");
    c.certWarnDays = r.whole<int>("certWarnDays");
    if (const Json* m = r.member("muted", &Json::is_boolean, "true or false"))
        c.muted = m->get<bool>();
    c.failuresToDown = r.whole<int>("failuresToDown");
    c.successesToUp = r.whole<int>("successesToUp");
    // Type errors go first because a mistyped field was left unset: a jsonEquals of 5 beside a
    // pointer would otherwise be reported by problems() as a missing value.
    if (!r.error.isEmpty())
        return r.error;
    if (const QStringList p = problems(c); !p.isEmpty())
        return p.first();
    return c;
}

} // namespace tessarly::checks
