#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>
#include <variant>

namespace tessarly::probe {

// Pure pieces of a probe: they need no network, so they are tested (and can be fuzzed) alone.

/// The names of the two time-out settings, as the time-out failure texts show them.
inline constexpr char16_t connectionTimeoutName[] = u"connectionTimeout";
inline constexpr char16_t receiveTimeoutName[] = u"receiveTimeout";

/// Time-out used when a link has no executionTime.
inline constexpr qint64 defaultReceiveTimeoutMs = 60'000;

/// Declared-JSON bodies of this many bytes or more are parsed away from the UI thread.
inline constexpr qint64 offThreadParseBytes = 51'200;

/// A probe holds at most this much of a body it needs (see mustHoldBody()); a longer one ends
/// it as a failure. A body it does not need is read to its end and dropped piece by piece.
inline constexpr qint64 bodyCapBytes = 8 * 1024 * 1024;

/// The receive time-out of a link, or the whole-number parser's message when executionTime
/// is not a whole number. 0 means no limit (negative values are turned into 0 as well).
struct TimeoutSetting
{
    qint64 receiveTimeoutMs = defaultReceiveTimeoutMs;
    std::optional<QString> error;
};
TimeoutSetting parseExecutionTime(const std::optional<QString>& executionTime);

/// Parses a whole number of digits with an optional sign (surrounding white space is
/// allowed). Returns the number, or the parser's message.
std::variant<qint64, QString> parseWholeNumber(const QString& text);

/// True when the media type of this content-type value is application/json, text/json or
/// any "+json" subtype (case-insensitive). A value that is not a media type declares no JSON.
bool isJsonContentType(const QByteArray& contentType);

/// True when the outcome depends on the body, so the body has to be held: a status outside
/// 200..299 (the failure text is built from it) or a body declared as JSON (it must be valid).
/// A 2xx body of any other type decides nothing and is not kept.
bool mustHoldBody(long status, const QByteArray& contentType);

/// What a probe makes of a finished response: success, or its failure text.
struct ResponseVerdict
{
    bool ok = false;
    QString failureText;
};

/// Decodes the body as the content type declares it and decides the outcome for this status.
/// Heavy for large bodies it must hold (validation, or the whole failure text): the caller
/// runs it off the UI thread from offThreadParseBytes on. A success builds no failure text.
ResponseVerdict judgeResponse(long status, const QByteArray& contentType, const QByteArray& body);

/// The failure text of a status outside 200..299 for a body that was declared as JSON.
/// `json` is empty for the empty body (no value).
QString failureTextForJsonBody(const QByteArray& json);
/// The failure text of a status outside 200..299 for a body taken as text.
QString failureTextForText(const QString& text);
/// The same for the undecoded body bytes (malformed UTF-8 replaced); no copy when well formed.
QString failureTextForTextBody(const QByteArray& body);

/// A certificate's time as libcurl's certificate info writes it ("Jan  2 03:04:05 2027 GMT",
/// or "2027-01-02 03:04:05 GMT"), in UTC; invalid for anything else.
QDateTime parseCertificateTime(const QByteArray& text);
/// That time as the program shows it: "2027-01-02 03:04 UTC".
QString formatCertificateTime(const QDateTime& utc);

/// A duration as H:MM:SS.ffffff (hours without leading zeros; "-" before a negative one).
QString formatDuration(qint64 microseconds);

QString connectionTimeoutText();
QString connectionErrorText(const QString& socketMessage);
QString receiveTimeoutText(qint64 receiveTimeoutMs);
QString bodyCapText();
/// Every failure that has no text of its own (TLS, bad address, too many redirects, ...).
QString unspecifiedFailureText();

} // namespace tessarly::probe
