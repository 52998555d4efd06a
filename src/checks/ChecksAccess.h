#pragma once

#include <QString>

#include <functional>

namespace tessarly::checks {

class ChecksStore;
class SecretStore;

/// What the link form and the import need to keep a link's checks: the store, the keyring,
/// and a way to tell the running probes a secret just written (so they need not read it back).
/// All borrowed; an empty one means the checks are not offered.
struct ChecksAccess
{
    ChecksStore* store = nullptr;
    SecretStore* secrets = nullptr;
    std::function<void(const QString& ref, const QString& value)> secretKept;

    bool isValid() const { return store && secrets; }
};

} // namespace tessarly::checks
