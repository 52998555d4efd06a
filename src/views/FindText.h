#pragma once

#include <QList>
#include <QString>

namespace tessarly {

/// Text as the find bar compares it: compatibility-decomposed with the combining marks left
/// out, then case-folded, so "Café", "CAFE" and "cafe" are one. Made once per link, not per
/// key press.
QString foldedForFind(const QString& text);

/// What the user typed in a find bar: its words, folded. A text matches when every word occurs
/// in it somewhere, in any order; a query of blanks only (or none) matches everything.
class FindQuery final
{
public:
    FindQuery() = default;
    explicit FindQuery(const QString& typed);

    bool isEmpty() const { return m_words.isEmpty(); }
    /// Whether `folded` (a text passed through foldedForFind()) holds every word.
    bool matches(const QString& folded) const;

private:
    QList<QString> m_words;
};

/// A link's name and URL, folded into one text for FindQuery::matches(); the two never run
/// together, so a word cannot match across the seam.
QString foldedLinkText(const QString& name, const QString& url);

} // namespace tessarly
