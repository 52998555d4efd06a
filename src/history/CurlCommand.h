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

/// `text` as one word of a PowerShell command: inside single quotes, each quote doubled
/// (PowerShell also takes the typographic single quotes U+2018 to U+201B as quotes, so they are
/// doubled too). Empty when the text holds a NUL character.
std::optional<QString> powerShellQuote(const QString& text);

/// `url` with every character that a terminal would act on or hide percent-encoded (as UTF-8
/// bytes): control characters (a pasted new line runs the line, ^C and ESC reach the
/// terminal), the line and paragraph separators, and the bidirectional marks and overrides
/// that make a text read other than it is. Everything else stays as it is.
QString pasteSafeUrl(const QString& url);

/// The shell a command line is written for.
enum class Shell
{
    Posix,
    PowerShell
};
/// The platform's own: PowerShell on Windows, a POSIX shell elsewhere.
Shell nativeShell();

/// `ms` milliseconds as seconds, exactly: "1", "0.25", "0.001", "9223372036854775.807".
QString secondsText(qint64 ms);

/// The request one probe of `url` makes, as a `curl` command line: a GET with "Accept: */*",
/// redirects followed up to 5, http and https only (also after a redirect), HTTP/1.1, no
/// proxy, the URL taken literally (no globbing) and given with --url so that an address that
/// starts with "-" cannot read as an option. `receiveTimeoutMs` 0 or less: no time-out.
/// The address goes through pasteSafeUrl(), so the line holds no control character and can
/// be pasted into a terminal. Empty when the address cannot be written as an argument (it
/// holds a NUL).
std::optional<QString> curlCommand(const QString& url, qint64 receiveTimeoutMs,
                                   Shell shell = nativeShell());

/// The same for a stored link: its address and its time-out as the probe reads them.
std::optional<QString> curlCommand(const ApiData& link, Shell shell = nativeShell());

} // namespace tessarly::history
