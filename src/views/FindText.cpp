#include "views/FindText.h"

#include <QChar>

using namespace Qt::StringLiterals;

namespace tessarly {

QString foldedForFind(const QString& text)
{
    // Plain ASCII needs no decomposition, and most names and every URL are plain ASCII.
    bool plain = true;
    for (const QChar c : text) {
        if (c.unicode() >= 0x80) {
            plain = false;
            break;
        }
    }
    if (plain)
        return text.toCaseFolded();
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString kept;
    kept.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        const QChar::Category category = c.category();
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
            category == QChar::Mark_Enclosing)
            continue;
        kept.append(c);
    }
    return kept.toCaseFolded();
}

FindQuery::FindQuery(const QString& typed)
    : m_words(foldedForFind(typed).simplified().split(u' ', Qt::SkipEmptyParts))
{}

bool FindQuery::matches(const QString& folded) const
{
    for (const QString& word : m_words) {
        if (!folded.contains(word))
            return false;
    }
    return true;
}

QString foldedLinkText(const QString& name, const QString& url)
{
    // A line break never comes from a query's words, so nothing matches across it.
    return foldedForFind(name) + u'\n' + foldedForFind(url);
}

} // namespace tessarly
