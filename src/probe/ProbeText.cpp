#include "probe/ProbeText.h"

#include <QLocale>
#include <QTimeZone>

#include <nlohmann/json.hpp>

#include <limits>
#include <string>
#include <string_view>

using namespace Qt::StringLiterals;

namespace tessarly::probe {

namespace {

using Json = nlohmann::ordered_json;

// The reader works with a stack of its own, but the writers below (and the JSON writer's
// dump) recurse once per level, and a remote server decides the depth: past this many levels
// a body that has to be written back is refused instead of risking the stack (Windows
// threads get 1 MiB). Merely validating a body needs no such limit.
constexpr int maxNesting = 1000;

// Offset of the first bracket that opens level maxNesting + 1, or npos. Brackets inside
// strings do not count.
std::size_t tooDeepAt(std::string_view text)
{
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxNesting)
                return i;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return std::string_view::npos;
}

struct Parsed
{
    std::optional<Json> value;
    QString error; // the reader's own text when value is empty
};

Parsed parseJson(std::string_view text)
{
    if (const std::size_t at = tooDeepAt(text); at != std::string_view::npos)
        return {std::nullopt, u"JSON nesting deeper than %1 levels at byte %2"_s.arg(maxNesting)
                                  .arg(qulonglong(at + 1))};
    try {
        return {Json::parse(text), {}};
    } catch (const Json::exception& e) {
        return {std::nullopt, QString::fromUtf8(e.what())};
    }
}

// The reader checks without building a value and without recursion, so any depth is fine.
bool isValidJson(std::string_view text)
{
    return Json::accept(text);
}

std::string dumpJson(const Json& value, int indent)
{
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

// The plain text form of a value inside the text form: strings unquoted, lists as "[a, b]",
// objects as "{k: v}".
void appendPlain(std::string& out, const Json& value)
{
    switch (value.type()) {
    case Json::value_t::string:
        out += value.get_ref<const std::string&>();
        return;
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const Json& item : value) {
            if (!first)
                out += ", ";
            first = false;
            appendPlain(out, item);
        }
        out += ']';
        return;
    }
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto& [name, member] : value.items()) {
            if (!first)
                out += ", ";
            first = false;
            out += name;
            out += ": ";
            appendPlain(out, member);
        }
        out += '}';
        return;
    }
    default: // null, booleans and numbers are written as JSON writes them
        out += dumpJson(value, -1);
        return;
    }
}

// Re-reads the text form; a value comes back indented and bracketed, anything else as the
// reader's error. The text is made once: bodies near the size cap give texts of many MB.
QString bracketedOrReaderError(std::string_view textForm)
{
    std::string indented;
    {
        Parsed parsed = parseJson(textForm);
        if (!parsed.value)
            return parsed.error;
        indented = dumpJson(*parsed.value, 2);
    } // the parsed value goes before the text is copied once more
    indented.insert(indented.begin(), '(');
    indented.push_back(')');
    return QString::fromStdString(indented);
}

std::string_view viewOf(const QByteArray& bytes)
{
    return {bytes.constData(), std::size_t(bytes.size())};
}

bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isOws(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

std::variant<qint64, QString> parseWholeNumber(const QString& text)
{
    const QString trimmed = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < trimmed.size() && (trimmed[i] == u'+' || trimmed[i] == u'-')) {
        negative = trimmed[i] == u'-';
        ++i;
    }
    if (i == trimmed.size())
        return u"Not a whole number"_s;
    // Accumulate negatively so that the most negative value fits as well.
    qint64 value = 0;
    constexpr qint64 lowest = std::numeric_limits<qint64>::min();
    bool outOfRange = false;
    for (; i < trimmed.size(); ++i) {
        const char16_t c = trimmed[i].unicode();
        if (c < u'0' || c > u'9')
            return u"Not a whole number"_s;
        const int digit = c - u'0';
        // Read on after an overflow: a text that is no number at all says so, however long
        // its digits run before the first letter.
        if (outOfRange || value < (lowest + digit) / 10) {
            outOfRange = true;
            continue;
        }
        value = value * 10 - digit;
    }
    if (outOfRange)
        return u"Whole number out of range"_s;
    if (!negative) {
        if (value == lowest)
            return u"Whole number out of range"_s;
        value = -value;
    }
    return value;
}

TimeoutSetting parseExecutionTime(const std::optional<QString>& executionTime)
{
    if (!executionTime)
        return {defaultReceiveTimeoutMs, std::nullopt};
    auto parsed = parseWholeNumber(*executionTime);
    if (auto* message = std::get_if<QString>(&parsed))
        return {0, *message};
    // 0 switches the limit off; a negative value (the link form accepts one) does the same.
    return {std::max<qint64>(0, std::get<qint64>(parsed)), std::nullopt};
}

bool isJsonContentType(const QByteArray& contentType)
{
    const std::string_view v(contentType.constData(), std::size_t(contentType.size()));
    std::size_t i = 0;
    while (i < v.size() && isOws(v[i]))
        ++i;
    const std::size_t typeStart = i;
    while (i < v.size() && isTokenChar(v[i]))
        ++i;
    const std::string_view type = v.substr(typeStart, i - typeStart);
    if (type.empty() || i == v.size() || v[i] != '/')
        return false;
    const std::size_t subtypeStart = ++i;
    while (i < v.size() && isTokenChar(v[i]))
        ++i;
    const std::string_view subtype = v.substr(subtypeStart, i - subtypeStart);
    if (subtype.empty())
        return false;
    while (i < v.size() && isOws(v[i]))
        ++i;
    if (i != v.size() && v[i] != ';')
        return false;

    const auto lower = [](std::string_view s) {
        std::string out(s);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        return out;
    };
    const std::string t = lower(type);
    const std::string st = lower(subtype);
    if (st == "json")
        return t == "application" || t == "text";
    return st.size() > 5 && st.ends_with("+json");
}

QString failureTextForJsonBody(const QByteArray& json)
{
    if (json.isEmpty())
        return bracketedOrReaderError("null"); // no value
    std::string textForm;
    {
        const Parsed parsed = parseJson(viewOf(json));
        if (!parsed.value)
            return unspecifiedFailureText();
        const Json& value = *parsed.value;
        if (value.is_object())
            textForm = dumpJson(value, -1);
        else
            appendPlain(textForm, value);
    } // one parsed value at a time
    return bracketedOrReaderError(textForm);
}

QString failureTextForText(const QString& text)
{
    return bracketedOrReaderError(text.toStdString());
}

QString failureTextForTextBody(const QByteArray& body)
{
    // Malformed UTF-8 is replaced, never refused, for a body taken as text. Well-formed UTF-8
    // is its own text form (but for a leading byte order mark, which decoding drops) and is
    // read where it lies.
    if (body.isValidUtf8()) {
        std::string_view text = viewOf(body);
        if (text.starts_with("\xEF\xBB\xBF"))
            text.remove_prefix(3);
        return bracketedOrReaderError(text);
    }
    return bracketedOrReaderError(QString::fromUtf8(body).toStdString());
}

bool mustHoldBody(long status, const QByteArray& contentType)
{
    return status < 200 || status > 299 || isJsonContentType(contentType);
}

ResponseVerdict judgeResponse(long status, const QByteArray& contentType, const QByteArray& body)
{
    const bool success = status >= 200 && status <= 299;
    if (isJsonContentType(contentType)) {
        if (success) {
            // Only validity matters here: a declared-JSON body that does not parse fails.
            if (body.isEmpty() || isValidJson(viewOf(body)))
                return {true, {}};
            return {false, unspecifiedFailureText()};
        }
        return {false, failureTextForJsonBody(body)};
    }
    if (success)
        return {true, {}};
    return {false, failureTextForTextBody(body)};
}

namespace {

// H:MM:SS.ffffff of a magnitude given in `unit` microseconds (1 or 1000), computed without
// ever multiplying the whole value, so that the largest values are written correctly too.
QString formatMagnitude(bool negative, quint64 value, quint64 unitMicros)
{
    const quint64 perSecond = 1'000'000 / unitMicros;
    const quint64 hours = value / (3600 * perSecond);
    const quint64 minutes = value / (60 * perSecond) % 60;
    const quint64 seconds = value / perSecond % 60;
    const quint64 micros = value % perSecond * unitMicros;
    return (negative ? u"-"_s : QString()) + u"%1:%2:%3.%4"_s.arg(hours)
                                                 .arg(minutes, 2, 10, QChar(u'0'))
                                                 .arg(seconds, 2, 10, QChar(u'0'))
                                                 .arg(micros, 6, 10, QChar(u'0'));
}

// The magnitude of a signed value, the most negative one included.
quint64 magnitude(qint64 value)
{
    return value < 0 ? 0 - quint64(value) : quint64(value);
}

} // namespace

QDateTime parseCertificateTime(const QByteArray& text)
{
    const QString t = QString::fromLatin1(text).simplified();
    const QLocale c = QLocale::c();
    for (const QString& format : {u"MMM d HH:mm:ss yyyy 'GMT'"_s, u"yyyy-MM-dd HH:mm:ss 'GMT'"_s}) {
        QDateTime at = c.toDateTime(t, format);
        if (at.isValid()) {
            at.setTimeZone(QTimeZone::utc());
            return at;
        }
    }
    return {};
}

QString formatCertificateTime(const QDateTime& utc)
{
    return QLocale::c().toString(utc.toUTC(), u"yyyy-MM-dd HH:mm 'UTC'"_s);
}

QString formatDuration(qint64 microseconds)
{
    return formatMagnitude(microseconds < 0, magnitude(microseconds), 1);
}

QString connectionTimeoutText()
{
    const QString zero = formatDuration(0);
    return u"The request connection took longer than "_s + zero +
           u" and it was aborted. To get rid of this exception, try raising the "_s +
           QStringView(connectionTimeoutName) + u" above the duration of "_s + zero +
           u" or improve the response time of the server."_s;
}

QString connectionErrorText(const QString& socketMessage)
{
    return u"The connection errored: "_s + socketMessage +
           u" This indicates an error which most likely cannot be solved by the library."_s;
}

QString receiveTimeoutText(qint64 receiveTimeoutMs)
{
    // Written from the milliseconds themselves: any time-out that parses has its text.
    const QString d = formatMagnitude(receiveTimeoutMs < 0, magnitude(receiveTimeoutMs), 1000);
    return u"The request took longer than "_s + d +
           u" to receive data. It was aborted. To get rid of this exception, try raising the "_s +
           QStringView(receiveTimeoutName) + u" above the duration of "_s + d +
           u" or improve the response time of the server."_s;
}

QString bodyCapText()
{
    return u"The response body is larger than %1 MiB (%2 bytes), the most that is read of one "
           u"response. The transfer was stopped there."_s.arg(bodyCapBytes / (1024 * 1024))
               .arg(bodyCapBytes);
}

QString unspecifiedFailureText()
{
    return u"null"_s;
}

} // namespace tessarly::probe
