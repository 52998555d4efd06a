/*
 * Compiles both JSON document types once for the program and wraps their parser, so that callers
 * choose between a discarded value and an exception on bad text.
 */
#include "checks/Json.h"

template class nlohmann::basic_json<>;
template class nlohmann::basic_json<nlohmann::ordered_map>;

namespace tessarly::checks {

nlohmann::json parseJson(std::string_view text)
{
    return nlohmann::json::parse(text, nullptr, false);
}

nlohmann::ordered_json parseOrderedJson(std::string_view text)
{
    return nlohmann::ordered_json::parse(text, nullptr, false);
}

nlohmann::json parseJsonOrThrow(std::string_view text)
{
    return nlohmann::json::parse(text);
}

} // namespace tessarly::checks
