#pragma once

// nlohmann/json as the checks, the transfer and their tests use it. Its two document types are
// compiled once, in Json.cpp: the explicit instantiation declarations below tell every other
// file that includes this header not to compile their members again. Each file that read or
// wrote JSON used to compile them itself, which was most of what it cost to build (7 to 14 s
// of CPU a file). Read text with parseJson() and parseOrderedJson() rather than ::parse(): the
// parser is a member template, which an explicit instantiation of the class does not cover.

#include <nlohmann/json.hpp>

#include <string_view>

extern template class nlohmann::basic_json<>;                      // nlohmann::json
extern template class nlohmann::basic_json<nlohmann::ordered_map>; // nlohmann::ordered_json

namespace tessarly::checks {

/// `text` read as JSON; where it is not JSON, a discarded value (is_discarded()). Never throws.
nlohmann::json parseJson(std::string_view text);
/// The same, keeping the order of each object's keys.
nlohmann::ordered_json parseOrderedJson(std::string_view text);
/// `text` read as JSON; where it is not JSON, throws nlohmann::json::parse_error, whose what()
/// says what is wrong and where.
nlohmann::json parseJsonOrThrow(std::string_view text);

} // namespace tessarly::checks
