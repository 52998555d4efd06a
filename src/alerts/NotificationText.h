#pragma once

#include <QString>

namespace tessarly {

/// Text from outside (link names, addresses, failure texts) made fit for a notification,
/// which another program draws: the notification service, and for the body one that reads
/// it as markup.
namespace notificationText {

/// `text` on one line: any run of whitespace (line and paragraph separators included) becomes
/// one space, ends trimmed; control characters and the characters that reorder the text
/// around them (bidirectional embeddings, overrides and isolates) are dropped.
QString oneLine(const QString& text);
/// Each line of `text` as oneLine(), the lines joined by '\n'.
QString lines(const QString& text);
/// At most `length` UTF-16 units, the last of them "…" when something was cut; never cut
/// between the two halves of a surrogate pair.
QString cut(const QString& text, qsizetype length);
/// For a body the service reads as markup: '&', '<' and '>' as entities. Cut before this,
/// never after, so no cut lands inside an entity.
QString markupEscaped(const QString& text);

} // namespace notificationText

} // namespace tessarly
