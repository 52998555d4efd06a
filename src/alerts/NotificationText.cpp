#include "NotificationText.h"

#include <QStringList>

#include <utility>

using namespace Qt::StringLiterals;

namespace tessarly::notificationText {

namespace {

bool reordersText(char16_t c)
{
    // LRE, RLE, PDF, LRO, RLO and LRI, RLI, FSI, PDI. The plain marks (LRM, RLM, ALM) stay:
    // they only nudge the neutral characters next to them, and right-to-left names need them.
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

} // namespace

QString oneLine(const QString& text)
{
    QString out;
    out.reserve(text.size());
    bool pendingSpace = false;
    for (const QChar c : text) {
        // isSpace() holds for the line-breaking controls (tab, newline, ..., NEL) and for
        // U+2028 / U+2029 as well: they separate words, so they become a space.
        if (c.isSpace()) {
            pendingSpace = !out.isEmpty();
            continue;
        }
        if (c.category() == QChar::Other_Control || reordersText(c.unicode()))
            continue;
        if (std::exchange(pendingSpace, false))
            out.append(u' ');
        out.append(c);
    }
    return out;
}

QString lines(const QString& text)
{
    QStringList kept;
    for (const QStringView line : QStringView(text).split(u'\n'))
        kept.push_back(oneLine(line.toString()));
    return kept.join(u'\n');
}

QString cut(const QString& text, qsizetype length)
{
    if (text.size() <= length)
        return text;
    if (length <= 0)
        return QString();
    qsizetype keep = length - 1;
    if (keep > 0 && text.at(keep - 1).isHighSurrogate() && text.at(keep).isLowSurrogate())
        --keep;
    return text.left(keep) + QChar(0x2026);
}

QString markupEscaped(const QString& text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            out.append(u"&amp;"_s);
            break;
        case u'<':
            out.append(u"&lt;"_s);
            break;
        case u'>':
            out.append(u"&gt;"_s);
            break;
        default:
            out.append(c);
        }
    }
    return out;
}

} // namespace tessarly::notificationText
