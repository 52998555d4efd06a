/*
 * Stores a text as the digit runs that set it apart from a base text, and rebuilds it from the
 * two. figuresAgainst() succeeds only when both texts agree byte for byte outside their digits,
 * and withFigures() puts its result back into the same base. The other pair compresses longer
 * texts, with an empty result meaning that no usable form came out.
 */
#include "history/TextFigures.h"

#include <QList>
#include <QtEndian>

#include <vector>

namespace tessarly::history {

namespace {

bool isDigit(char c)
{
    // Compares ASCII values, so no byte of a multi-byte UTF-8 character counts as a digit.
    return c >= '0' && c <= '9';
}

// The runs of digits of `text` as (offset, length), and whether the rest matches `other`'s rest.
struct Runs
{
    std::vector<std::pair<qsizetype, qsizetype>> runs;
};

// For "after 20 ms, try 3" the runs are (6, 2) and (17, 1).
Runs runsOf(const QByteArray& text)
{
    Runs r;
    for (qsizetype i = 0; i < text.size();) {
        if (!isDigit(text.at(i))) {
            ++i;
            continue;
        }
        const qsizetype from = i;
        while (i < text.size() && isDigit(text.at(i)))
            ++i;
        r.runs.emplace_back(from, i - from);
    }
    return r;
}

constexpr qsizetype deflateFrom = 256;
constexpr quint32 maxTextBytes = 1u << 20;

} // namespace

std::optional<QByteArray> figuresAgainst(const QByteArray& base, const QByteArray& text)
{
    if (base.isEmpty() || text.isEmpty())
        return std::nullopt;
    const Runs a = runsOf(base);
    const Runs b = runsOf(text);
    if (a.runs.empty() || a.runs.size() != b.runs.size())
        return std::nullopt;
    // Everything between the runs must be the same bytes.
    qsizetype atA = 0;
    qsizetype atB = 0;
    QByteArray figures;
    // One turn more than there are runs: the last compares the tails after the final digits.
    // Against "after 20 ms", the text "after 131 ms" gives "131".
    for (std::size_t k = 0; k <= a.runs.size(); ++k) {
        const qsizetype endA = k < a.runs.size() ? a.runs[k].first : base.size();
        const qsizetype endB = k < b.runs.size() ? b.runs[k].first : text.size();
        if (endA - atA != endB - atB || QByteArrayView(base).sliced(atA, endA - atA) !=
                                            QByteArrayView(text).sliced(atB, endB - atB))
            return std::nullopt;
        if (k == a.runs.size())
            break;
        if (k > 0)
            figures.append(',');
        figures.append(QByteArrayView(text).sliced(b.runs[k].first, b.runs[k].second));
        // The two positions move separately because matching runs may differ in length.
        atA = endA + a.runs[k].second;
        atB = endB + b.runs[k].second;
    }
    return figures;
}

QByteArray withFigures(const QByteArray& base, const QByteArray& figures)
{
    const Runs a = runsOf(base);
    const QList<QByteArray> parts = figures.split(',');
    // There must be exactly one part per digit run, each non-empty and all digits; otherwise the
    // result is empty rather than a half-filled text.
    if (a.runs.empty() || qsizetype(a.runs.size()) != parts.size())
        return {};
    QByteArray out;
    out.reserve(base.size() + figures.size());
    qsizetype at = 0;
    for (std::size_t k = 0; k < a.runs.size(); ++k) {
        const QByteArray& part = parts.at(qsizetype(k));
        if (part.isEmpty())
            return {};
        for (const char c : part)
            if (!isDigit(c))
                return {};
        out.append(QByteArrayView(base).sliced(at, a.runs[k].first - at));
        out.append(part);
        at = a.runs[k].first + a.runs[k].second;
    }
    out.append(QByteArrayView(base).sliced(at));
    return out;
}

QByteArray deflateText(const QByteArray& utf8)
{
    if (utf8.size() < deflateFrom)
        return {};
    QByteArray deflated = qCompress(utf8, 6);
    // Worth a row of its own form only when it saves an eighth or more.
    if (deflated.isEmpty() || deflated.size() > utf8.size() - utf8.size() / 8)
        return {};
    return deflated;
}

QByteArray inflateText(const QByteArray& stored)
{
    // qUncompress trusts the size in front; a damaged one must not make it allocate wildly.
    if (stored.size() < 5 || qFromBigEndian<quint32>(stored.constData()) > maxTextBytes)
        return {};
    return qUncompress(stored);
}

} // namespace tessarly::history
