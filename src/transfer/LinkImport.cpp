// Reading files of links: a plain list, CSV, this program's JSON, Prometheus file_sd (JSON
// and YAML) and scrape configurations, and Gatus, into one import plan. The file is long (about
// 1,000 lines) because the readers share one set of checks, worded as the link form words
// them, and one candidate type, all private to this file: each reader is a section of its own
// (marked "---- name"), and only planImport() and the format detection are public.

#include "transfer/LinkImport.h"

#include "checks/ChecksJson.h"

#include <QHash>
#include <QStringDecoder>
#include <QUrl>

#include <nlohmann/json.hpp>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>

using namespace Qt::StringLiterals;
using Json = nlohmann::json;

namespace tessarly::transfer {

namespace {

// The link form's labels: a refusal names the field as the user knows it from the form.
const QString LinkLabel = u"Link"_s;
// These labels also go into the JSON reader's refusals, so a wrong type and an out-of-range number
// name the field in the same words.
const QString NameLabel = u"Label"_s;
const QString IntervalLabel = u"Durasi(detik)"_s;
const QString ErrorWaitLabel = u"Error waiting time(detik)"_s;
const QString TimeoutLabel = u"Max timeout(miliseconds)"_s;
// The form's only rule: an empty field fails with this text.
const QString InputRequired = u"Input required"_s;

/// One row as a format reads it, before the form's rules: absent fields take the defaults.
struct Candidate
{
    QString where;
    // Absent and empty end the same way: check() refuses both as a missing input.
    std::optional<QString> url;
    std::optional<QString> name;
    // The durations stay raw text here. Range and digits are judged later by checkDuration(), so a
    // reader can pass on what it found without converting it.
    std::optional<QString> interval;
    std::optional<QString> errorWait;
    std::optional<QString> timeout;
    // Without a value the link counts as active.
    std::optional<bool> active;
    // check() looks at this before the other fields, so a row with a text here is refused whatever
    // else was read. Readers keep the first reason by testing for empty before they set it.
    QString error;                  ///< set by the reader when the row cannot be read at all
    checks::LinkChecks checks = {}; ///< this program's JSON only
};

// The two kinds of failure are kept apart: a non-empty fileError ends the import with no rows,
// while a problem in one row travels in that row's own error and leaves its neighbours alone.
struct ReadResult
{
    QString fileError;
    QList<Candidate> rows;
};

/// A value from the file as a reason shows it: one line, control characters escaped, cut short.
QString shown(const QString& value)
{
    constexpr qsizetype maxShown = 80;
    QString out;
    for (const QChar c : value) {
        if (out.size() >= maxShown) {
            out += u"…"_s;
            break;
        }
        if (c == u'\n')
            out += u"\\n"_s;
        else if (c == u'\r')
            out += u"\\r"_s;
        else if (c == u'\t')
            out += u"\\t"_s;
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += u"\\u%1"_s.arg(int(c.unicode()), 4, 16, QChar(u'0'));
        else
            out += c;
    }
    return u'"' + out + u'"';
}

// The length is passed along, so a NUL inside the string does not cut it short and check() can
// still find it in a name.
QString fromUtf8(const std::string& s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// QString::fromUtf8() replaces malformed bytes without reporting them, so planImport() asks here
// first; otherwise a damaged URL could be imported with replacement characters in it.
bool isStrictUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The decoder works when its result becomes a string, not before.
    const QString decoded = decoder.decode(bytes);
    Q_UNUSED(decoded)
    return !decoder.hasError();
}

/// A duration as the link form stores it: the whole number as decimal text. "10.0" counts as
/// 10, as the column's numeric affinity would read it back. Empty: the default applies.
std::optional<QString> checkDuration(const QString& raw, const QString& label, QString* error)
{
    QString text = raw.trimmed();
    // Blank text returns nothing and leaves *error untouched. Callers therefore tell "use the
    // default" from "refuse" by the error text, not by the empty return value.
    if (text.isEmpty())
        return std::nullopt;
    QString digits = text;
    if (digits.startsWith(u'+'))
        digits.remove(0, 1);
    // The fraction is dropped when it consists of zeros. "+10.00" becomes "10", while "10.5" and
    // "10." keep their dot and so fail the digit test below.
    if (const qsizetype dot = digits.indexOf(u'.'); dot >= 0) {
        const QString fraction = digits.mid(dot + 1);
        if (!fraction.isEmpty() && fraction.count(u'0') == fraction.size())
            digits.truncate(dot);
    }
    // Twelve digits fit easily into a qint64, so the conversion cannot overflow before the value
    // is compared with maxDuration. The comparison with '0' to '9' also turns down digits of other
    // scripts, which QChar::isDigit() would accept.
    bool allDigits = !digits.isEmpty() && digits.size() <= 12;
    for (const QChar c : digits)
        allDigits = allDigits && c >= u'0' && c <= u'9';
    const qint64 value = allDigits ? digits.toLongLong() : -1;
    if (!allDigits || value > maxDuration) {
        *error = u"\"%1\" is %2, not a whole number from 0 to %3"_s.arg(
            label, shown(raw), QString::number(maxDuration));
        return std::nullopt;
    }
    // Writing the parsed number back normalises the text: "007" is stored as "7".
    return QString::number(value);
}

// A blank text gives no value and no error, so an empty status cell falls back to active in
// check(). Case and surrounding blanks do not matter.
std::optional<bool> activeFromText(const QString& raw, QString* error)
{
    const QString t = raw.trimmed().toLower();
    if (t.isEmpty())
        return std::nullopt;
    if (t == u"1"_s || t == u"true"_s || t == u"yes"_s || t == u"aktif"_s || t == u"active"_s)
        return true;
    if (t == u"0"_s || t == u"false"_s || t == u"no"_s || t == u"non-aktif"_s || t == u"inactive"_s)
        return false;
    *error = u"\"status\" is %1, not 1, 0, true or false"_s.arg(shown(raw));
    return std::nullopt;
}

/// A durations' value in a JSON file: a number or a text; null leaves the default.
std::optional<QString> jsonDurationText(const Json& value, const QString& label, QString* error)
{
    if (value.is_null())
        return std::nullopt;
    // The digits are taken from the JSON text form, so an integer too large for qint64 still
    // arrives whole and is refused by checkDuration() with its real value shown.
    if (value.is_number_integer())
        return QString::fromStdString(value.dump());
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // A float with a whole value is written without its fraction or exponent: 60.0 and 6e1
        // both give "60". The bound keeps the cast to qint64 in range. Anything else, such as 1.5,
        // goes on as dumped, so that checkDuration() can quote it in the refusal.
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 1e15)
            return QString::number(qint64(d));
        return QString::fromStdString(value.dump());
    }
    if (value.is_string())
        return fromUtf8(value.get<std::string>());
    *error = u"\"%1\" is not a number"_s.arg(label);
    return std::nullopt;
}

// ---- plain list ------------------------------------------------------------------------------

/// Splits into lines (LF or CRLF), numbering from 1.
QStringList splitLines(const QString& text)
{
    // A file that ends in a line break yields one more, empty line at the end. The callers skip
    // empty lines, so it does no harm and the numbers of the earlier lines stay right.
    QStringList lines = text.split(u'\n');
    for (QString& line : lines)
        if (line.endsWith(u'\r'))
            line.chop(1);
    return lines;
}

/// The line without its comment: `#` at the start or after a blank begins one (a `#` inside a
/// URL is its fragment).
QString withoutComment(const QString& line)
{
    for (qsizetype i = 0; i < line.size(); ++i)
        if (line.at(i) == u'#' && (i == 0 || line.at(i - 1).isSpace()))
            return line.left(i).trimmed();
    return line.trimmed();
}

ReadResult readUrlList(const QString& text)
{
    ReadResult result;
    const QStringList lines = splitLines(text);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString url = withoutComment(lines.at(i));
        if (url.isEmpty())
            continue;
        Candidate c;
        // The number counts blank and comment lines as well, so it matches what a text editor
        // shows.
        c.where = u"line %1"_s.arg(i + 1);
        c.url = url;
        result.rows.append(c);
    }
    return result;
}

// ---- CSV -------------------------------------------------------------------------------------

struct CsvRecord
{
    int line = 0; // where the record starts
    QStringList fields;
    bool unclosedQuote = false;
};

/// RFC 4180: fields separated by `separator`, quoted with double quotes (a doubled quote inside
/// stands for one), records ended by CRLF or LF; a quoted field may span lines.
QList<CsvRecord> parseCsv(const QString& text, QChar separator)
{
    // One pass over the text with a small state: whether the position is inside quotes, the field
    // being gathered, and whether the record holds anything worth keeping. `line` counts line
    // breaks in the file, not records, because quoted fields may contain breaks.
    QList<CsvRecord> records;
    CsvRecord current;
    QString field;
    int line = 1;
    current.line = 1;
    bool inQuotes = false;
    bool wasQuoted = false;
    bool recordHasContent = false;
    const auto endField = [&] {
        current.fields.append(field);
        field.clear();
        wasQuoted = false;
    };
    // The pending field is closed first, so a separator at the end of a line yields a last empty
    // field: "a,b," has three. A line of blanks alone is dropped, whereas ",," or a quoted empty
    // field counts as content and is kept.
    const auto endRecord = [&] {
        endField();
        if (recordHasContent)
            records.append(current);
        current = CsvRecord{};
        recordHasContent = false;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (inQuotes) {
            if (c == u'"') {
                // Looking one character ahead tells a doubled quote from a closing one. In "a""b"
                // the middle pair adds one quote mark and the field reads a"b.
                if (i + 1 < text.size() && text.at(i + 1) == u'"') {
                    field += u'"';
                    ++i;
                } else {
                    inQuotes = false;
                }
            } else {
                // Breaks inside a quoted field must be counted too, or the records after it would
                // be reported with line numbers that are too low. The current record keeps the
                // number of its first line.
                if (c == u'\n')
                    ++line;
                field += c;
            }
            continue;
        }
        // A quote opens a quoted field at the field's very start. After other characters, as in
        // ab"c, it is ordinary text.
        if (c == u'"' && field.isEmpty() && !wasQuoted) {
            inQuotes = true;
            wasQuoted = true;
            recordHasContent = true;
        } else if (c == separator) {
            endField();
            recordHasContent = true;
        } else if (c == u'\n' || c == u'\r') {
            // CRLF is consumed as one break so that it does not produce an extra record or count
            // as two lines. A CR on its own ends a record as well.
            if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
                ++i;
            endRecord();
            ++line;
            // This has to follow endRecord(), which replaces `current` with a fresh record whose
            // line is 0.
            current.line = line;
        } else {
            field += c;
            if (!c.isSpace())
                recordHasContent = true;
        }
    }
    // An open quote swallows the rest of the text into one field. The record is kept and marked,
    // so readCsv() can refuse it with the line where it began instead of losing the remainder
    // silently.
    if (inQuotes)
        current.unclosedQuote = true;
    if (inQuotes || recordHasContent || !field.isEmpty()) {
        recordHasContent = true;
        endRecord();
    }
    return records;
}

// Unknown headers become Other rather than being left out, because cells are matched to columns by
// index and a gap would shift the ones after it.
enum class CsvColumn
{
    Url,
    Name,
    Interval,
    ErrorWait,
    Timeout,
    Active,
    Other,
};

CsvColumn csvColumn(const QString& header)
{
    const QString h = header.trimmed().toLower();
    if (h == u"url"_s || h == u"link"_s)
        return CsvColumn::Url;
    if (h == u"nama"_s || h == u"name"_s || h == u"label"_s)
        return CsvColumn::Name;
    if (h == u"time"_s || h == u"interval"_s)
        return CsvColumn::Interval;
    if (h == u"error_duration"_s || h == u"errorwait"_s || h == u"error_wait"_s)
        return CsvColumn::ErrorWait;
    if (h == u"execution_time"_s || h == u"timeout"_s)
        return CsvColumn::Timeout;
    if (h == u"status"_s || h == u"active"_s)
        return CsvColumn::Active;
    return CsvColumn::Other;
}

/// The separator of a CSV header line whose cells name a url column, if it is one.
std::optional<QChar> csvSeparator(const QString& firstLine)
{
    // The comma is tried first, then the semicolon, then the tab, and the first one that yields a
    // url cell wins. For "url;name" the comma is not in the line, so the semicolon is chosen.
    // Parsing with parseCsv() lets quoted header cells match as well.
    for (const QChar separator : {u',', u';', u'\t'}) {
        // A header of the single word "url" contains no separator but is still a CSV with one
        // column; it is let through and gets the comma.
        if (!firstLine.contains(separator) && firstLine.trimmed().toLower() != u"url"_s)
            continue;
        const QList<CsvRecord> header = parseCsv(firstLine, separator);
        if (header.isEmpty())
            continue;
        for (const QString& cell : header.first().fields)
            if (csvColumn(cell) == CsvColumn::Url)
                return separator;
    }
    return std::nullopt;
}

/// A cell written with a formula guard (a leading ' before = + - @ tab or CR) reads back
/// without it.
QString unguarded(const QString& cell)
{
    // "'=1+2" reads back as "=1+2", while "'abc" keeps its apostrophe because no guarded character
    // follows it. The size test protects the look at the second character.
    if (cell.size() >= 2 && cell.at(0) == u'\'' && QStringView(u"=+-@\t\r").contains(cell.at(1)))
        return cell.mid(1);
    return cell;
}

ReadResult readCsv(const QString& text, QChar separator)
{
    ReadResult result;
    const QList<CsvRecord> records = parseCsv(text, separator);
    // The header is the first record naming a url column; comment lines may come before it.
    qsizetype header = 0;
    const auto namesUrl = [](const CsvRecord& record) {
        return std::any_of(record.fields.cbegin(), record.fields.cend(),
                           [](const QString& h) { return csvColumn(h) == CsvColumn::Url; });
    };
    // Records before the header are passed over without becoming rows, so they show up neither as
    // added nor as refused.
    while (header < records.size() && !namesUrl(records.at(header)))
        ++header;
    if (header == records.size())
        return result;
    QList<CsvColumn> columns;
    for (const QString& h : records.at(header).fields)
        columns.append(csvColumn(h));
    for (qsizetype r = header + 1; r < records.size(); ++r) {
        const CsvRecord& record = records.at(r);
        Candidate c;
        c.where = u"line %1"_s.arg(record.line);
        // A row with more cells than the header is refused since the extra ones have no meaning. A
        // shorter row is accepted: its missing cells stay absent, and check() supplies defaults,
        // except for the URL, which is required.
        if (record.unclosedQuote) {
            c.error = u"a quoted field is not closed before the end of the file"_s;
        } else if (record.fields.size() > columns.size()) {
            c.error = u"the row has %1 fields, the header %2"_s.arg(record.fields.size())
                          .arg(columns.size());
        }
        // The loop is bounded by both sizes because a row already marked as too long still passes
        // through it. If two columns have the same meaning, the later cell replaces the earlier
        // one.
        for (qsizetype f = 0; f < record.fields.size() && f < columns.size(); ++f) {
            const QString cell = unguarded(record.fields.at(f));
            switch (columns.at(f)) {
            case CsvColumn::Url:
                c.url = cell;
                break;
            case CsvColumn::Name:
                if (!cell.isEmpty())
                    c.name = cell;
                break;
            case CsvColumn::Interval:
                c.interval = cell;
                break;
            case CsvColumn::ErrorWait:
                c.errorWait = cell;
                break;
            case CsvColumn::Timeout:
                c.timeout = cell;
                break;
            case CsvColumn::Active:
                // activeFromText() would overwrite the reason, so it is skipped once the row has
                // one.
                if (c.error.isEmpty())
                    c.active = activeFromText(cell, &c.error);
                break;
            case CsvColumn::Other:
                break;
            }
        }
        result.rows.append(c);
    }
    return result;
}

// ---- JSON ------------------------------------------------------------------------------------

ReadResult readTessarlyJson(const Json& root)
{
    ReadResult result;
    // at() throws on a missing key, but detect() reports this format without an error only if
    // "links" is present, and planImport() stops on an error before it gets here.
    const Json& links = root.at("links");
    if (!links.is_array()) {
        result.fileError = u"\"links\" is not a list"_s;
        return result;
    }
    int index = 0;
    for (const Json& entry : links) {
        ++index;
        Candidate c;
        c.where = u"entry %1"_s.arg(index);
        if (!entry.is_object()) {
            c.error = u"the entry is not an object"_s;
            result.rows.append(c);
            continue;
        }
        // Missing and null are both treated as absent. A value of the wrong type marks the row but
        // reading goes on, and the first reason found is the one that stays.
        const auto text = [&](const char* key, const QString& label) -> std::optional<QString> {
            const auto it = entry.find(key);
            if (it == entry.end() || it->is_null())
                return std::nullopt;
            if (!it->is_string()) {
                if (c.error.isEmpty())
                    c.error = u"\"%1\" is not a text"_s.arg(label);
                return std::nullopt;
            }
            return fromUtf8(it->get<std::string>());
        };
        const auto duration = [&](const char* key, const QString& label) -> std::optional<QString> {
            const auto it = entry.find(key);
            if (it == entry.end())
                return std::nullopt;
            QString error;
            auto value = jsonDurationText(*it, label, &error);
            if (!error.isEmpty() && c.error.isEmpty())
                c.error = error;
            return value;
        };
        c.url = text("url", LinkLabel);
        c.name = text("name", NameLabel);
        c.interval = duration("interval", IntervalLabel);
        c.errorWait = duration("errorWait", ErrorWaitLabel);
        c.timeout = duration("timeout", TimeoutLabel);
        // Here a real JSON boolean is required; the words and the 0 or 1 that activeFromText()
        // accepts in other formats are refused.
        if (const auto it = entry.find("active"); it != entry.end() && !it->is_null()) {
            if (it->is_boolean())
                c.active = it->get<bool>();
            else if (c.error.isEmpty())
                c.error = u"\"active\" is not true or false"_s;
        }
        if (const auto it = entry.find("checks"); it != entry.end() && !it->is_null()) {
            // The result holds either an error text or the checks. When an earlier error already
            // exists, neither branch applies, so the first reason survives and the row keeps its
            // empty checks.
            auto read = checks::fromJson(*it, checks::SecretValues::Placeholder);
            if (auto* error = std::get_if<QString>(&read); error && c.error.isEmpty())
                c.error = *error;
            else if (auto* value = std::get_if<checks::LinkChecks>(&read))
                c.checks = std::move(*value);
        }
        result.rows.append(c);
    }
    return result;
}

// A target as listed, before its group's labels are joined to it by addTargets().
struct Target
{
    QString where;
    QString url;
    QString error;
};

/// Labels of a target group that mean something to a link: its name, whether it is active
/// (this program's own export marks inactive links), and the interval its export gave it.
struct GroupLabels
{
    std::optional<QString> name;
    std::optional<QString> active;
    // From file_sd this is the label's raw text; from a scrape configuration it is the job's
    // interval, already converted to seconds. Both pass through checkDuration() later, so a label
    // such as "30s" would be refused there.
    std::optional<QString> interval;
};

/// One target group's links (file_sd in JSON or YAML, a static_configs entry).
void addTargets(ReadResult& result, const QList<Target>& targets, const GroupLabels& labels,
                const QString& groupError)
{
    // Labels belong to the group, so its targets share one name, state and interval. A group error
    // takes precedence over a target's own and refuses each target in turn, which keeps the
    // positions visible in the plan.
    for (const Target& t : targets) {
        Candidate c;
        c.where = t.where;
        c.url = t.url;
        c.name = labels.name;
        c.interval = labels.interval;
        c.error = groupError.isEmpty() ? t.error : groupError;
        if (labels.active && c.error.isEmpty())
            c.active = activeFromText(*labels.active, &c.error);
        result.rows.append(c);
    }
}

ReadResult readFileSdJson(const Json& root)
{
    ReadResult result;
    int groupIndex = 0;
    for (const Json& group : root) {
        ++groupIndex;
        const QString where = u"group %1"_s.arg(groupIndex);
        // The order of the tests matters: reading a missing key from a const JSON object with []
        // is not allowed, so contains() has to come first.
        if (!group.is_object() || !group.contains("targets") || !group["targets"].is_array()) {
            result.rows.append(
                Candidate{where, {}, {}, {}, {}, {}, {}, u"the group has no list of targets"_s});
            continue;
        }
        GroupLabels labels;
        QString groupError;
        if (const auto it = group.find("labels"); it != group.end() && it->is_object()) {
            for (const auto& [key, value] : it->items()) {
                // A label that is not text refuses the whole group, even one that has no meaning
                // for a link. The loop continues, so with several such labels the last one visited
                // is named.
                if (!value.is_string()) {
                    groupError = u"the label \"%1\" is not a text"_s.arg(fromUtf8(key));
                    continue;
                }
                if (key == "name")
                    labels.name = fromUtf8(value.get<std::string>());
                else if (key == "active")
                    labels.active = fromUtf8(value.get<std::string>());
                else if (key == "__tessarly_interval")
                    labels.interval = fromUtf8(value.get<std::string>());
            }
        }
        QList<Target> targets;
        int targetIndex = 0;
        for (const Json& t : group["targets"]) {
            ++targetIndex;
            Target target{u"group %1, target %2"_s.arg(groupIndex).arg(targetIndex), {}, {}};
            if (t.is_string())
                target.url = fromUtf8(t.get<std::string>());
            else
                target.error = u"the target is not a text"_s;
            targets.append(target);
        }
        addTargets(result, targets, labels, groupError);
    }
    return result;
}

// ---- YAML ------------------------------------------------------------------------------------

QString lineOf(const YAML::Node& node)
{
    // yaml-cpp counts lines from 0, the messages from 1.
    return u"line %1"_s.arg(node.Mark().line + 1);
}

// The test for a missing node comes first because asking such a node for its type throws. Plain
// numbers and booleans are scalars too, so 10 or true arrive as the text written in the file.
std::optional<QString> yamlText(const YAML::Node& node)
{
    if (!node || node.IsNull() || !node.IsScalar())
        return std::nullopt;
    return fromUtf8(node.Scalar());
}

/// A YAML list of targets, each with its line; one that is not a text is refused as such.
QList<Target> yamlTargets(const YAML::Node& list)
{
    // The callers have already made sure that `list` is a sequence; iterating over a mapping would
    // give key and value pairs instead.
    QList<Target> targets;
    for (const YAML::Node& t : list) {
        Target target{lineOf(t), {}, {}};
        if (const auto url = yamlText(t))
            target.url = *url;
        else
            target.error = u"the target is not a text"_s;
        targets.append(target);
    }
    return targets;
}

/// A Go duration as Prometheus and Gatus write it ("90s", "1m30s", "2h", "500ms") in whole
/// seconds, as text; nothing when it is not one.
std::optional<QString> goDurationSeconds(const QString& raw, QString* error, const QString& what)
{
    const QString text = raw.trimmed();
    // The parts are added up in milliseconds and the sum is judged at the end. "1m30s" gives 60000
    // + 30000 = 90000, returned as "90"; "1s500ms500ms" gives "2", while "1500ms" alone is refused
    // because half a second remains.
    qint64 totalMs = 0;
    qsizetype i = 0;
    bool any = false;
    while (i < text.size()) {
        qsizetype start = i;
        while (i < text.size() && text.at(i).isDigit())
            ++i;
        if (start == i || i - start > 12)
            break;
        const qint64 number = text.mid(start, i - start).toLongLong();
        start = i;
        while (i < text.size() && text.at(i).isLetter())
            ++i;
        const QString unit = text.mid(start, i - start);
        qint64 factor = 0;
        if (unit == u"ms"_s)
            factor = 1;
        else if (unit == u"s"_s)
            factor = 1000;
        else if (unit == u"m"_s)
            factor = 60'000;
        else if (unit == u"h"_s)
            factor = 3'600'000;
        else if (unit == u"d"_s)
            factor = 86'400'000;
        if (factor == 0)
            break;
        totalMs += number * factor;
        any = true;
        if (totalMs > maxDuration * 1000)
            break;
    }
    if (!any || i != text.size() || totalMs % 1000 != 0 || totalMs > maxDuration * 1000) {
        *error = u"the %1 %2 is not a whole number of seconds"_s.arg(what, shown(raw));
        return std::nullopt;
    }
    return QString::number(totalMs / 1000);
}

ReadResult readFileSdYaml(const YAML::Node& root)
{
    ReadResult result;
    int groupIndex = 0;
    for (const YAML::Node& group : root) {
        ++groupIndex;
        if (!group.IsMap() || !group["targets"] || !group["targets"].IsSequence()) {
            result.rows.append(Candidate{
                lineOf(group), {}, {}, {}, {}, {}, {}, u"the group has no list of targets"_s});
            continue;
        }
        GroupLabels labels;
        if (const YAML::Node l = group["labels"]; l && l.IsMap()) {
            // Unlike in the JSON reader, a label that is not a scalar counts as absent here and
            // does not refuse the group, hence the empty group error passed below.
            labels.name = yamlText(l["name"]);
            labels.active = yamlText(l["active"]);
            labels.interval = yamlText(l["__tessarly_interval"]);
        }
        addTargets(result, yamlTargets(group["targets"]), labels, QString());
    }
    return result;
}

ReadResult readPrometheusConfig(const YAML::Node& root)
{
    ReadResult result;
    std::optional<QString> globalInterval;
    QString globalError;
    // A global interval that cannot be converted is remembered, not reported at once, since it
    // matters only to jobs that do not set their own.
    if (const YAML::Node g = root["global"]; g && g.IsMap())
        if (const auto i = yamlText(g["scrape_interval"]))
            globalInterval = goDurationSeconds(*i, &globalError, u"scrape interval"_s);
    const YAML::Node jobs = root["scrape_configs"];
    if (!jobs || !jobs.IsSequence())
        return result;
    for (const YAML::Node& job : jobs) {
        if (!job.IsMap())
            continue;
        std::optional<QString> interval = globalInterval;
        QString jobError = globalError;
        if (const auto i = yamlText(job["scrape_interval"])) {
            // The job's own interval replaces the global one together with its error.
            // goDurationSeconds() does not clear the text on success, so without this a global
            // "1500ms" would refuse the targets of a job that says "30s".
            jobError.clear();
            interval = goDurationSeconds(*i, &jobError, u"scrape interval"_s);
        }
        const YAML::Node statics = job["static_configs"];
        // Jobs that find their targets some other way have nothing to import and are passed over
        // without a row. The same goes for a group without a target list below, which the file_sd
        // readers would refuse.
        if (!statics || !statics.IsSequence())
            continue;
        for (const YAML::Node& group : statics) {
            if (!group.IsMap() || !group["targets"] || !group["targets"].IsSequence())
                continue;
            GroupLabels labels;
            // The interval comes from the job here, and the group's "__tessarly_interval" label is
            // not looked at.
            labels.interval = interval;
            if (const YAML::Node l = group["labels"]; l && l.IsMap()) {
                labels.name = yamlText(l["name"]);
                labels.active = yamlText(l["active"]);
            }
            addTargets(result, yamlTargets(group["targets"]), labels, jobError);
        }
    }
    return result;
}

/// The time-out a Gatus endpoint's conditions give: "[RESPONSE_TIME] < N" (or <=) in ms.
std::optional<QString> gatusTimeout(const YAML::Node& conditions)
{
    if (!conditions || !conditions.IsSequence())
        return std::nullopt;
    for (const YAML::Node& condition : conditions) {
        const auto text = yamlText(condition);
        if (!text)
            continue;
        // simplified() turns tabs and other white space into plain blanks, which are then removed,
        // so spacing does not matter. "[RESPONSE_TIME] <= 500" becomes "[RESPONSE_TIME]<=500" and
        // ends as "500".
        QString c = text->simplified();
        c.remove(u' ');
        if (!c.startsWith(u"[RESPONSE_TIME]<"_s))
            continue;
        // sizeof counts the terminating NUL of the literal, so one is taken off.
        c.remove(0, qsizetype(sizeof("[RESPONSE_TIME]<") - 1));
        if (c.startsWith(u'='))
            c.remove(0, 1);
        // The first matching condition decides. The remainder is not checked here: if it is no
        // number, checkDuration() refuses the row and quotes it.
        return c;
    }
    return std::nullopt;
}

ReadResult readGatus(const YAML::Node& root)
{
    ReadResult result;
    // detect() chooses this format after testing that "endpoints" is a sequence. No error waiting
    // time is read from Gatus, so its default applies.
    for (const YAML::Node& endpoint : root["endpoints"]) {
        Candidate c;
        c.where = lineOf(endpoint);
        if (!endpoint.IsMap()) {
            c.error = u"the endpoint is not a mapping"_s;
            result.rows.append(c);
            continue;
        }
        c.url = yamlText(endpoint["url"]);
        c.name = yamlText(endpoint["name"]);
        if (const auto interval = yamlText(endpoint["interval"]))
            c.interval = goDurationSeconds(*interval, &c.error, u"interval"_s);
        c.timeout = gatusTimeout(endpoint["conditions"]);
        if (const auto enabled = yamlText(endpoint["enabled"]); enabled && c.error.isEmpty())
            c.active = activeFromText(*enabled, &c.error);
        result.rows.append(c);
    }
    return result;
}

// ---- detection -------------------------------------------------------------------------------

QByteArray withoutBom(const QByteArray& content)
{
    // A byte order mark would otherwise become part of the first line and hide a header or spoil
    // the first URL. planImport() passes on the raw bytes, so the text formats strip it again
    // after detect().
    return content.startsWith("\xEF\xBB\xBF") ? content.mid(3) : content;
}

// Carries the parsed tree along with the format so that planImport() need not parse JSON or YAML
// again. Which of the two trees is filled depends on the format, and `error` may be set even
// though a format was named.
struct Detected
{
    ImportFormat format = ImportFormat::Empty;
    Json json;
    YAML::Node yaml;
    QString error;
};

/// The first character that is not a blank, or 0.
char firstSignificant(const QByteArray& content)
{
    for (const char c : content)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return c;
    return 0;
}

/// Whether the first line that is not a comment opens a YAML mapping ("key:") or list ("- ").
/// A plain list of URLs ("http://...": no blank after the colon) and a CSV header do not, so a
/// long list never goes through the YAML reader.
bool looksLikeYaml(const QByteArray& content)
{
    qsizetype start = 0;
    while (start < content.size()) {
        qsizetype end = content.indexOf('\n', start);
        if (end < 0)
            end = content.size();
        const QByteArray line = content.mid(start, end - start).trimmed();
        start = end + 1;
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (line.startsWith('{') || line.startsWith('[') || line == "-" || line.startsWith("- "))
            return true;
        qsizetype i = 0;
        while (i < line.size() && (std::isalnum(uchar(line[i])) || line[i] == '_'))
            ++i;
        return i > 0 && i < line.size() && line[i] == ':' &&
               (i + 1 == line.size() || line[i + 1] == ' ' || line[i + 1] == '\t');
    }
    return false;
}

Detected detect(const QByteArray& raw)
{
    Detected d;
    const QByteArray content = withoutBom(raw);
    const char first = firstSignificant(content);
    if (first == '{' || first == '[') {
        // The last argument turns exceptions off, so text that is not JSON gives a discarded value
        // and the YAML attempt can follow.
        d.json = Json::parse(content.constBegin(), content.constEnd(), nullptr, false);
        if (!d.json.is_discarded()) {
            if (d.json.is_object() && d.json.contains("links")) {
                d.format = ImportFormat::TessarlyJson;
                return d;
            }
            // An array is accepted without a look at its elements; readFileSdJson() refuses the
            // unsuitable ones one by one.
            if (d.json.is_array()) {
                d.format = ImportFormat::FileSdJson;
                return d;
            }
        }
        // Flow-style YAML ("[{targets: [...]}]") is no JSON.
        try {
            const std::string text(content.constData(), std::size_t(content.size()));
            const YAML::Node node = YAML::Load(text);
            // The tests run from the outside in, so the first element is not touched unless the
            // sequence has one.
            if (node.IsSequence() && node.size() > 0 && node[0].IsMap() && node[0]["targets"]) {
                d.format = ImportFormat::FileSdYaml;
                d.yaml = node;
                return d;
            }
        } catch (const YAML::Exception&) {
            // Neither JSON nor YAML: JSON's own complaint is reported below.
        }
    }
    // A YAML mapping or list of the known shapes. The first line of a plain list of URLs or of
    // a CSV header never opens a YAML mapping or list (see looksLikeYaml), so they are not
    // handed to the YAML reader.
    if (first != '{' && first != '[' && first != 0 && looksLikeYaml(content)) {
        try {
            const std::string text(content.constData(), std::size_t(content.size()));
            // Const: looking a key up in a non-const node would add it.
            const YAML::Node node = YAML::Load(text);
            // Endpoints are tested first, so a mapping with both keys is read as Gatus.
            if (node.IsMap() && node["endpoints"] && node["endpoints"].IsSequence())
                d.format = ImportFormat::Gatus;
            else if (node.IsMap() && node["scrape_configs"])
                d.format = ImportFormat::PrometheusConfig;
            else if (node.IsSequence() && node.size() > 0 && node[0].IsMap() && node[0]["targets"])
                d.format = ImportFormat::FileSdYaml;
            else
                d.error = u"the YAML holds neither Gatus endpoints, Prometheus scrape_configs nor "
                          u"a list of target groups"_s;
            d.yaml = node;
        } catch (const YAML::Exception& e) {
            // yaml-cpp also ends nesting too deep for its stack here.
            d.error = u"the YAML cannot be read: %1"_s.arg(QString::fromUtf8(e.what()));
        }
        return d;
    }
    if (first == '{' || first == '[') {
        // Neither JSON of a known shape nor YAML: report JSON's own complaint.
        try {
            // The text is parsed a second time, now with exceptions, to obtain the parser's
            // message and position. If this succeeds, the syntax was fine and the shape is what
            // was not recognised.
            [[maybe_unused]] const Json parsed =
                Json::parse(content.constBegin(), content.constEnd());
            d.error = u"the JSON holds neither {\"links\": [...]} nor a list of target groups"_s;
        } catch (const Json::exception& e) {
            d.error = u"the JSON cannot be read: %1"_s.arg(QString::fromUtf8(e.what()));
        }
        // The format is named despite the error, guessed from the opening bracket, so the plan can
        // say what kind of file was refused.
        d.format = first == '{' ? ImportFormat::TessarlyJson : ImportFormat::FileSdJson;
        return d;
    }
    const QString text = QString::fromUtf8(content);
    for (const QString& line : splitLines(text)) {
        if (withoutComment(line).isEmpty())
            continue;
        // The first line with content settles it: a header naming a url column means CSV, anything
        // else a list. A file of blanks and comments falls through to Empty.
        d.format = csvSeparator(line) ? ImportFormat::Csv : ImportFormat::UrlList;
        return d;
    }
    d.format = ImportFormat::Empty;
    return d;
}

/// The form's rules over one row, and the defaults for what it leaves out.
void check(const Candidate& c, const QSet<QString>& storedUrls, QHash<QString, QString>& seen,
           ImportPlan& plan)
{
    // Each refusal below returns at once, so a row ends up in exactly one of added, skipped or
    // refused, with one reason.
    const auto refuse = [&](const QString& reason) { plan.refused.append({c.where, reason}); };
    if (!c.error.isEmpty())
        return refuse(c.error);

    const QString url = c.url.value_or(QString()).trimmed();
    if (url.isEmpty())
        return refuse(u"\"%1\": %2"_s.arg(LinkLabel, InputRequired));
    // The ends are trimmed already, so a blank found here lies inside the URL. This must come
    // before QUrl, whose tolerant mode can repair such input instead of rejecting it.
    for (const QChar ch : url)
        if (ch.unicode() < 0x20 || ch.unicode() == 0x7f || ch.isSpace())
            return refuse(
                u"\"%1\" %2 holds a blank or a control character"_s.arg(LinkLabel, shown(url)));
    const QUrl parsed(url, QUrl::TolerantMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || (scheme != u"http"_s && scheme != u"https"_s) ||
        parsed.host().isEmpty())
        return refuse(u"\"%1\" %2 is not an http:// or https:// URL"_s.arg(LinkLabel, shown(url)));

    QString name = c.name.value_or(QString());
    // A link without a label shows its URL. A label made of blanks is not empty and is kept as
    // written.
    if (name.isEmpty())
        name = url;
    if (name.contains(QChar(0)))
        return refuse(u"\"%1\" %2 holds a NUL character"_s.arg(NameLabel, shown(name)));

    QString error;
    // The fallback returned for a bad value is never stored, because the error is set and the row
    // is refused below. The three calls share one error text, so if both interval and timeout are
    // bad, the reason names the timeout.
    const auto duration = [&](const std::optional<QString>& raw, const QString& label,
                              const char* fallback) {
        if (!raw)
            return QString::fromLatin1(fallback);
        const auto value = checkDuration(*raw, label, &error);
        return value ? *value : QString::fromLatin1(fallback);
    };
    const QString interval = duration(c.interval, IntervalLabel, defaultInterval);
    const QString errorWait = duration(c.errorWait, ErrorWaitLabel, defaultErrorWait);
    const QString timeout = duration(c.timeout, TimeoutLabel, defaultTimeout);
    if (!error.isEmpty())
        return refuse(error);

    if (storedUrls.contains(url)) {
        plan.skipped.append({c.where, url, u"the URL is stored already"_s});
        return;
    }
    if (const auto it = seen.constFind(url); it != seen.constEnd()) {
        plan.skipped.append({c.where, url, u"the same URL as %1"_s.arg(*it)});
        return;
    }
    // Entered once the row is certain to be added; later repeats are then reported against this
    // row's position.
    seen.insert(url, c.where);

    ApiData link;
    link.nama = name;
    link.url = url;
    link.time = interval;
    link.status = c.active.value_or(true) ? 1 : 0;
    link.errorDuration = errorWait;
    link.executionTime = timeout;
    plan.added.append({c.where, link, c.checks});
}

} // namespace

QString formatName(ImportFormat format)
{
    switch (format) {
    case ImportFormat::Empty:
        return u"empty file"_s;
    case ImportFormat::UrlList:
        return u"list of URLs"_s;
    case ImportFormat::Csv:
        return u"CSV"_s;
    case ImportFormat::TessarlyJson:
        return u"Tessarly JSON"_s;
    case ImportFormat::FileSdJson:
        return u"Prometheus file_sd (JSON)"_s;
    case ImportFormat::FileSdYaml:
        return u"Prometheus file_sd (YAML)"_s;
    case ImportFormat::PrometheusConfig:
        return u"Prometheus configuration"_s;
    case ImportFormat::Gatus:
        return u"Gatus configuration"_s;
    }
    return QString();
}

// Does the full detection, parsing included, and drops the error. YAML that cannot be read or has
// an unknown shape therefore comes back as Empty.
ImportFormat detectFormat(const QByteArray& content)
{
    return detect(content).format;
}

ImportPlan planImport(const QByteArray& content, const QSet<QString>& storedUrls)
{
    ImportPlan plan;
    // The size is tested before decoding and parsing, so an oversized file costs no further work.
    if (content.size() > maxImportBytes) {
        plan.fileError = u"the file is larger than %1 MiB"_s.arg(maxImportBytes / 1024 / 1024);
        return plan;
    }
    if (!isStrictUtf8(content)) {
        plan.fileError = u"the file is not UTF-8 text"_s;
        return plan;
    }
    Detected d = detect(content);
    // Set before the error test so that a refused file still reports the format that was
    // recognised.
    plan.format = d.format;
    if (!d.error.isEmpty()) {
        plan.fileError = d.error;
        return plan;
    }
    ReadResult read;
    try {
        switch (d.format) {
        case ImportFormat::Empty:
            break;
        case ImportFormat::UrlList:
            read = readUrlList(QString::fromUtf8(withoutBom(content)));
            break;
        case ImportFormat::Csv: {
            const QString text = QString::fromUtf8(withoutBom(content));
            QChar separator = u',';
            // Detected does not carry the separator, so it is found again from the same line that
            // made detect() choose CSV. Skipping lines differently here could lead to another
            // separator than the one the header was recognised with.
            for (const QString& line : splitLines(text))
                if (!withoutComment(line).isEmpty()) {
                    separator = csvSeparator(line).value_or(u',');
                    break;
                }
            read = readCsv(text, separator);
            break;
        }
        case ImportFormat::TessarlyJson:
            read = readTessarlyJson(d.json);
            break;
        case ImportFormat::FileSdJson:
            read = readFileSdJson(d.json);
            break;
        case ImportFormat::FileSdYaml:
            read = readFileSdYaml(d.yaml);
            break;
        case ImportFormat::PrometheusConfig:
            read = readPrometheusConfig(d.yaml);
            break;
        case ImportFormat::Gatus:
            read = readGatus(d.yaml);
            break;
        }
    } catch (const std::exception& e) {
        // A shape the readers do not expect deep inside (yaml-cpp and nlohmann throw on a
        // wrong kind of node): the file as a whole is refused, nothing half-read is kept.
        plan.fileError = u"the file cannot be read: %1"_s.arg(QString::fromUtf8(e.what()));
        return plan;
    }
    if (!read.fileError.isEmpty()) {
        plan.fileError = read.fileError;
        return plan;
    }
    // Lives for one import and is filled by check() in file order, so of several rows with the
    // same URL the first acceptable one is added.
    QHash<QString, QString> seen;
    for (const Candidate& c : std::as_const(read.rows))
        check(c, storedUrls, seen, plan);
    return plan;
}

} // namespace tessarly::transfer
