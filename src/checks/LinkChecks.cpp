/*
 * Holds the rules for what a link's checks may contain. problems() applies them all to one
 * LinkChecks and collects a message for what it refuses, using parseStatusList() for the expected
 * statuses and the header tests for names and values. parseStatusList() also yields the ranges
 * that StatusList then matches and describes. Nothing here changes the checks or keeps state
 * between calls.
 */
#include "checks/LinkChecks.h"

#include <QStringList>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tessarly::checks {

namespace {

bool isTokenChar(char16_t c)
{
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))
        return true;
    return QStringView(u"!#$%&'*+-.^_`|~").contains(QChar(c));
}

// A status code as the list holds it: three digits from 100 to 599.
std::optional<int> statusCode(QStringView text)
{
    const QString t = text.trimmed().toString();
    // The length test refuses forms that toInt() would take, such as "0200".
    if (t.size() != 3)
        return std::nullopt;
    bool ok = false;
    const int code = t.toInt(&ok);
    if (!ok || code < 100 || code > 599 || !t.at(0).isDigit())
        return std::nullopt;
    return code;
}

} // namespace

bool StatusList::contains(int status) const
{
    // With no ranges this is false for every status, so a caller must treat an empty list as "no
    // list" before asking.
    for (const StatusRange& r : ranges) {
        if (status >= r.low && status <= r.high)
            return true;
    }
    return false;
}

QString StatusList::describe() const
{
    QStringList parts;
    for (const StatusRange& r : ranges)
        parts << (r.low == r.high ? QString::number(r.low) : u"%1-%2"_s.arg(r.low).arg(r.high));
    // Zero or one part needs no "or". With three, the last is taken off first: "200-299, 301 or
    // 401".
    if (parts.size() <= 1)
        return parts.join(QString());
    const QString last = parts.takeLast();
    return parts.join(u", "_s) + u" or "_s + last;
}

StatusList parseStatusList(const QString& text)
{
    StatusList list;
    // Blank text is no error: it gives no ranges, which means the link sets no list.
    if (text.trimmed().isEmpty())
        return list;
    if (text.size() > maxCheckTextLength) {
        list.error = u"The list of statuses is too long."_s;
        return list;
    }
    const QStringList items = text.split(u',');
    for (const QString& raw : items) {
        const QString item = raw.trimmed();
        if (item.isEmpty()) {
            list.error = u"Expected status: an empty item between commas."_s;
            break;
        }
        const qsizetype dash = item.indexOf(u'-');
        // Splits at the first dash, and statusCode() trims each half, so "200 - 299" is read.
        // "200-" leaves an empty upper half and "200-299-300" leaves "299-300"; both are refused.
        const auto low = statusCode(dash < 0 ? QStringView(item) : QStringView(item).left(dash));
        const auto high = dash < 0 ? low : statusCode(QStringView(item).mid(dash + 1));
        if (!low || !high) {
            list.error = u"Expected status: \"%1\" is not a status from 100 to 599 or a range "
                         "such as 200-299."_s.arg(item);
            break;
        }
        if (*high < *low) {
            list.error = u"Expected status: the range \"%1\" ends before it starts."_s.arg(item);
            break;
        }
        list.ranges.push_back({*low, *high});
    }
    // All or nothing: "200, 999" does not leave 200 behind as a list that looks valid.
    if (!list.error.isEmpty())
        list.ranges.clear();
    return list;
}

bool LinkChecks::changesProbe() const
{
    // Trimmed, as parseStatusList() takes a blank text for no list. Fields such as muted and
    // slowAboveMs do not count here.
    return !headers.isEmpty() || !expectStatus.trimmed().isEmpty() || needsBody();
}

bool LinkChecks::needsBody() const
{
    // jsonEquals is not asked, as it has no use without a pointer and problems() refuses it alone.
    return !bodyContains.isEmpty() || !bodyNotContains.isEmpty() || !jsonPointer.isEmpty();
}

bool isHeaderName(const QString& name)
{
    if (name.isEmpty())
        return false;
    for (const QChar c : name) {
        if (!isTokenChar(c.unicode()))
            return false;
    }
    return true;
}

bool isHeaderValue(const QString& value)
{
    // An empty value passes; problems() decides separately whether one is required.
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\t') || u == 0x7f || u == 0x2028 || u == 0x2029)
            return false;
    }
    return true;
}

QStringList problems(const LinkChecks& checks)
{
    QStringList out;
    if (checks.headers.size() > maxHeaders)
        out << u"At most %1 headers."_s.arg(maxHeaders);
    for (const HeaderSetting& h : checks.headers) {
        // The tests form one chain, so a header adds at most one message, and the later ones can
        // name it by a name already found valid.
        if (!isHeaderName(h.name.trimmed()))
            out << u"Header name \"%1\": only letters, digits and !#$%&'*+-.^_`|~, no blanks."_s
                       .arg(h.name.left(64));
        else if (!isHeaderValue(h.value))
            out << u"Header %1: the value may not hold line breaks or control characters."_s.arg(
                h.name.trimmed());
        else if (h.name.toUtf8().size() + h.value.toUtf8().size() > maxHeaderBytes)
            out << u"Header %1: at most %2 bytes."_s.arg(h.name.trimmed()).arg(maxHeaderBytes);
        else if (!h.secret && h.value.isEmpty())
            out << u"Header %1: a value is required."_s.arg(h.name.trimmed());
    }
    if (const StatusList s = parseStatusList(checks.expectStatus); !s.error.isEmpty())
        out << s.error;
    // Stops at the first text that is too long, since the message does not say which one it is.
    for (const QString* text :
         {&checks.bodyContains, &checks.bodyNotContains, &checks.jsonPointer, &checks.jsonEquals}) {
        if (text->size() > maxCheckTextLength) {
            out << u"A check's text is longer than %1 characters."_s.arg(maxCheckTextLength);
            break;
        }
    }
    if (!checks.jsonPointer.isEmpty()) {
        try {
            // Built only for its constructor, which throws on bad syntax: "status" is refused for
            // lacking the slash. Whether a reply has such a field is not tested.
            nlohmann::json::json_pointer pointer(checks.jsonPointer.toStdString());
            Q_UNUSED(pointer)
        } catch (const nlohmann::json::exception&) {
            out << u"JSON field: a JSON Pointer starts with \"/\" (such as /status or /items/0/id),"
                   " and \"~\" only as ~0 or ~1."_s;
        }
    }
    // True when exactly one of the two is empty, so "/status" without a value is refused while
    // both or neither pass.
    if (checks.jsonPointer.isEmpty() != checks.jsonEquals.isEmpty())
        out << u"JSON field: give both the field and the value it must equal."_s;
    if (checks.slowAboveMs && (*checks.slowAboveMs < 1 || *checks.slowAboveMs > maxSlowAboveMs))
        out << u"Slow above: from 1 to %1 ms."_s.arg(maxSlowAboveMs);
    if (checks.certWarnDays && (*checks.certWarnDays < 0 || *checks.certWarnDays > maxCertWarnDays))
        out << u"Certificate warning: from 0 to %1 days."_s.arg(maxCertWarnDays);
    for (const std::optional<int>* n : {&checks.failuresToDown, &checks.successesToUp}) {
        // The first star reaches the optional, the second its number. An unset one is skipped, a 0
        // is refused, and two bad ones still give a single message.
        if (*n && (**n < 1 || **n > maxConfirmations)) {
            out << u"Confirmations: from 1 to %1 probes."_s.arg(maxConfirmations);
            break;
        }
    }
    return out;
}

} // namespace tessarly::checks
