#pragma once

#include "checks/LinkChecks.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tessarly::checks {

// The verdict of a link's checks on one response, apart from any network: pure, so a table of
// cases tests it, and it runs off the user-interface thread for large bodies.

/// "Expected status 200-299 or 401, got 503".
QString unexpectedStatusText(const StatusList& expected, int status);

/// The failure of the body checks (keywords, then the JSON field), or nothing when they pass
/// or none is set. `body` is the whole body as received.
std::optional<QString> bodyFailure(const LinkChecks& checks, const QByteArray& body);

} // namespace tessarly::checks
