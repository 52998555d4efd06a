#pragma once

#include "checks/LinkChecks.h"

#include <QString>

// Only the names of the document types: a file that reads or writes the documents includes
// <nlohmann/json.hpp> itself, and those that want no more than secretPlaceholder (the app's
// Tessarly.cpp) do not compile it (8.9 -> 5.3 s of CPU there).
#include <nlohmann/json_fwd.hpp>

#include <variant>

namespace tessarly::checks {

/// What a secret header's value becomes in a file that leaves the program (an export).
inline constexpr auto secretPlaceholder = "<secret>";

enum class SecretValues
{
    /// The store's own file: a secret header keeps only its keyring reference.
    Reference,
    /// An export: a secret header's value is the placeholder, and no reference goes out.
    Placeholder,
};

/// A link's `checks` object with the keys the export documents; unset fields are left out,
/// so a link without checks gives an empty object. Secret values are never written.
nlohmann::ordered_json toJson(const LinkChecks& checks, SecretValues secrets);

/// Reads a `checks` object: the store's own (`from` Reference) or an import's (Placeholder).
/// Unknown keys are ignored; a key of the wrong type, or a value problems() refuses, gives the
/// reason instead. A secret header whose value is the placeholder comes back with no value:
/// nothing of it is kept as a secret. An import's keyring references are dropped, so a file
/// can never make a link send a secret that belongs to another.
std::variant<LinkChecks, QString> fromJson(const nlohmann::ordered_json& object, SecretValues from);

} // namespace tessarly::checks
