#pragma once

#include <QByteArray>

#include <optional>

namespace tessarly::history {

/// The figures of `text` (its runs of ASCII digits) as they are kept when everything else of it
/// equals `base` ("HTTP 503 after 20 ms" against "HTTP 503 after 31 ms"): the runs joined by
/// commas. Empty when the two differ in more than their figures, or in how many they have.
///
/// A failure text that changes only in its figures (a time, a count, a port) is then kept in a
/// few bytes beside the text it repeats; a general diff would find more, but this is exact,
/// cheap to check on every failure and cannot grow past the figures themselves.
std::optional<QByteArray> figuresAgainst(const QByteArray& base, const QByteArray& text);

/// `base` with its runs of digits replaced, in order, by those of `figures`; empty when the
/// counts do not match (a damaged row).
QByteArray withFigures(const QByteArray& base, const QByteArray& figures);

/// qCompress() of `utf8` when that is smaller by a worthwhile part; empty otherwise.
QByteArray deflateText(const QByteArray& utf8);
/// The text of a row kept deflated; empty for bytes that do not inflate.
QByteArray inflateText(const QByteArray& stored);

} // namespace tessarly::history
