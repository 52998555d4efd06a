#include "checks/CheckEvaluation.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tessarly::checks {

namespace {

using Json = nlohmann::json;

QString dumped(const Json& value)
{
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// The value a JSON field must equal: a number, true, false or null written as such is that
// JSON value; any other text is a string.
Json expectedValue(const QString& text)
{
    Json parsed = Json::parse(text.toStdString(), nullptr, false);
    if (!parsed.is_discarded() && (parsed.is_number() || parsed.is_boolean() || parsed.is_null()))
        return parsed;
    return Json(text.toStdString());
}

} // namespace

QString unexpectedStatusText(const StatusList& expected, int status)
{
    return u"Expected status "_s + expected.describe() + u", got "_s + QString::number(status);
}

std::optional<QString> bodyFailure(const LinkChecks& checks, const QByteArray& body)
{
    // Byte searches: a UTF-8 keyword is found in a UTF-8 body exactly where its text is.
    if (!checks.bodyContains.isEmpty() && !body.contains(checks.bodyContains.toUtf8()))
        return u"Body does not contain \""_s + checks.bodyContains + u'"';
    if (!checks.bodyNotContains.isEmpty() && body.contains(checks.bodyNotContains.toUtf8()))
        return u"Body contains \""_s + checks.bodyNotContains + u'"';
    if (checks.jsonPointer.isEmpty())
        return std::nullopt;

    const Json expected = expectedValue(checks.jsonEquals);
    const QString expectedText = dumped(expected);
    const Json document = Json::parse(body.begin(), body.end(), nullptr, false);
    if (document.is_discarded())
        return u"Body is not JSON, expected "_s + checks.jsonPointer + u" to be "_s + expectedText;
    Json::json_pointer pointer;
    try {
        pointer = Json::json_pointer(checks.jsonPointer.toStdString());
    } catch (const Json::exception&) {
        // The form and the import refuse such a pointer; one edited into the file by hand
        // finds nothing.
        return checks.jsonPointer + u" is missing, expected "_s + expectedText;
    }
    const Json* found = nullptr;
    try {
        if (document.contains(pointer))
            found = &document.at(pointer);
    } catch (const Json::exception&) {
        found = nullptr; // an index that is not a number, or past the end
    }
    if (!found)
        return checks.jsonPointer + u" is missing, expected "_s + expectedText;
    if (*found == expected)
        return std::nullopt;
    return checks.jsonPointer + u" is "_s + dumped(*found) + u", expected "_s + expectedText;
}

} // namespace tessarly::checks
