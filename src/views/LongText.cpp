#include "views/LongText.h"

#include <QTextBoundaryFinder>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tessarly {

namespace {

constexpr char16_t ellipsis = u'\u2026';
constexpr char16_t breakMark = u'\u200B'; // zero-width space: a break opportunity, drawn as nothing

QString oneLine(QString text)
{
    text.replace(u'\n', u' ');
    text.replace(u'\r', u' ');
    return text;
}

} // namespace

QString elidedLine(const QFontMetrics& metrics, const QString& text, Qt::TextElideMode mode,
                   int width)
{
    // Every character that takes room is at least a pixel wide, so the first (or first and
    // last) `keep` characters hold all that a line of `width` pixels can show.
    const qsizetype keep = std::max<qsizetype>(256, qsizetype(width) + 16);
    if (text.size() <= 2 * keep)
        return metrics.elidedText(oneLine(text), mode, width);
    if (mode == Qt::ElideMiddle) {
        const QString head = oneLine(text.left(keep));
        const QString tail = oneLine(text.right(keep));
        const QString shown = metrics.elidedText(head + tail, mode, width);
        return shown == head + tail ? head + ellipsis + tail : shown;
    }
    const QString head = oneLine(text.left(keep));
    const QString shown = metrics.elidedText(head, Qt::ElideRight, width);
    return shown == head ? metrics.elidedText(head + ellipsis, Qt::ElideRight, width) : shown;
}

QString wrappedToolTip(const QString& text)
{
    if (text.isEmpty())
        return {};
    const bool cut = text.size() > toolTipCharacters;
    QString shown = cut ? text.left(toolTipCharacters) : text;
    // A rich-text tool tip wraps to a readable width; a break opportunity between any two
    // characters lets a URL wrap too (the lines end where they are full).
    QString breakable;
    breakable.reserve(shown.size() * 2);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, shown);
    qsizetype start = 0;
    for (qsizetype end = graphemes.toNextBoundary(); end > 0; end = graphemes.toNextBoundary()) {
        breakable += shown.mid(start, end - start).toHtmlEscaped();
        breakable += breakMark;
        start = end;
    }
    if (cut)
        breakable += ellipsis;
    breakable.replace(u'\n', u"<br>"_s);
    return u"<p style=\"white-space: normal\">"_s + breakable + u"</p>"_s;
}

} // namespace tessarly
