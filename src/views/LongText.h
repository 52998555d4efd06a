#pragma once

#include <QFontMetrics>
#include <QString>

namespace tessarly {

/// Stored names and URLs have no length limit; these helpers show one of any length in a line
/// or a tool tip at the cost of what is shown, never of the whole text.

/// Characters a tool tip shows of a longer text before it ends in "…".
inline constexpr qsizetype toolTipCharacters = 1000;

/// `text` elided to `width` pixels like QFontMetrics::elidedText, but only the part that can
/// be shown is laid out, and line breaks read as spaces. Only ElideRight and ElideMiddle.
QString elidedLine(const QFontMetrics& metrics, const QString& text, Qt::TextElideMode mode,
                   int width);

/// A tool tip that shows `text` wrapped to a readable width, even where it has no spaces (a
/// URL), and escaped so nothing in it reads as markup. Longer texts show their first
/// toolTipCharacters characters and "…". Empty for an empty text.
QString wrappedToolTip(const QString& text);

} // namespace tessarly
