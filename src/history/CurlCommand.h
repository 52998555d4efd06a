#pragma once

#include "storage/ApiData.h"

#include <QString>

#include <optional>

namespace tessarly::history {

/// `text` as one word of a POSIX shell: inside single quotes, each quote written as '\''.
/// Nothing inside single quotes is special to the shell ($, back-quotes, backslashes, new
/// lines, spaces, !), so the shell hands back the text unchanged. Empty when the text holds a
/// NUL character, which no command-line argument can carry.
std::optional<QString> shellQuote(const QString& text);

/// `ms` milliseconds as seconds, exactly: "1", "0.25", "0.001", "9223372036854775.807".
QString secondsText(qint64 ms);

/// The request one probe of `url` makes, as a `curl` command line: a GET with "Accept: */*",
/// redirects followed up to 5, http and https only (also after a redirect), HTTP/1.1, no
/// proxy, the URL taken literally (no globbing) and given with --url so that an address that
/// starts with "-" cannot read as an option. `receiveTimeoutMs` 0 or less: no time-out.
/// Empty when the address cannot be written as an argument (it holds a NUL).
std::optional<QString> curlCommand(const QString& url, qint64 receiveTimeoutMs);

/// The same for a stored link: its address and its time-out as the probe reads them.
std::optional<QString> curlCommand(const ApiData& link);

} // namespace tessarly::history
