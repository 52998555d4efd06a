/*
 * Turns a list of links into file contents in one of four formats, and writes them to disk as a
 * separate step. exportLinks picks the builder and returns the files with notes on what the format
 * cannot carry; writeExport then stores a single file or fills a folder. JSON and CSV copy the
 * stored values, while the Prometheus and Gatus builders pass each link through settingOf, which
 * derives an interval and a time-out and adds notes. Those notes also head the YAML, so the
 * settings are worked out before any YAML is emitted.
 */
#include "transfer/LinkExport.h"

#include "checks/ChecksJson.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <nlohmann/json.hpp>
#include <yaml-cpp/yaml.h>

#include <map>
#include <set>

using namespace Qt::StringLiterals;
using OrderedJson = nlohmann::ordered_json;

namespace tessarly::transfer {

namespace {

// The probe's own rules, as the engine applies them to a link: a missing time-out waits 60 s,
// 0 or less waits without limit.
constexpr qint64 engineDefaultTimeoutMs = 60'000;
// blackbox_exporter ends a probe this long before the scrape's own time-out.
constexpr qint64 blackboxTimeoutOffsetMs = 500;

// The size is passed along, so a text holding a zero character is not cut short there; bytesOf
// does the same on the way back.
std::string utf8(const QString& s)
{
    const QByteArray bytes = s.toUtf8();
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

QByteArray bytesOf(const std::string& s)
{
    return QByteArray(s.data(), qsizetype(s.size()));
}

/// A whole number as the engine reads a duration: blanks around it, an optional sign, digits.
std::optional<qint64> wholeNumber(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    const QString t = text->trimmed();
    if (t.isEmpty())
        return std::nullopt;
    // toLongLong refuses trailing text and values beyond 64 bits: " +60 " gives 60, while "60s" or
    // a 20-digit number gives nothing, which callers treat like any other unreadable text.
    bool ok = false;
    const qint64 value = t.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

/// A link as a note names it: its label and URL, on one line.
QString linkNamed(const ApiData& link)
{
    // Both values go into one arg call, so a "%2" inside the label is not taken for the place of
    // the URL. A missing value shows as the word null.
    QString text =
        u"\"%1\" (%2)"_s.arg(link.nama.value_or(u"null"_s), link.url.value_or(u"null"_s));
    for (QChar& c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = u' ';
    return text;
}

// A missing status counts as inactive, and so does any number other than 1.
bool isActive(const ApiData& link)
{
    return link.status.value_or(0) == 1;
}

// ---- JSON and CSV ----------------------------------------------------------------------------

/// A duration as the JSON export writes it: a number where the stored text is a whole number,
/// the text itself otherwise, null when there is none.
OrderedJson durationJson(const std::optional<QString>& text)
{
    if (!text)
        return nullptr;
    bool ok = false;
    // "5000" passes both tests below and becomes the number 5000; "1.5" or a number too large for
    // 64 bits fails the conversion and is written as text.
    const qint64 value = text->toLongLong(&ok, 10);
    // Only the canonical form becomes a number ("+5", " 5" or "05" stay texts), so the import
    // gives back exactly the stored text.
    if (ok && QString::number(value) == *text)
        return value;
    return utf8(*text);
}

// Keeps a missing text (null) apart from an empty one (""), a difference the CSV export cannot
// show.
OrderedJson textJson(const std::optional<QString>& text)
{
    if (!text)
        return nullptr;
    return utf8(*text);
}

// The ordered JSON type writes the keys in the order they are set here. The interval is a plain
// text in ApiData, not an optional one, so "interval" is never null, while the other durations may
// be.
ExportResult exportJson(const QList<ApiData>& links, const ChecksById& checks)
{
    OrderedJson list = OrderedJson::array();
    for (const ApiData& link : links) {
        OrderedJson entry = OrderedJson::object();
        entry["url"] = textJson(link.url);
        entry["name"] = textJson(link.nama);
        entry["interval"] = durationJson(link.time);
        entry["errorWait"] = durationJson(link.errorDuration);
        entry["timeout"] = durationJson(link.executionTime);
        entry["active"] = isActive(link);
        if (const auto it = checks.constFind(link.id.value_or(0));
            link.id && it != checks.cend() && !it->isEmpty())
            entry["checks"] = checks::toJson(*it, checks::SecretValues::Placeholder);
        list.push_back(std::move(entry));
    }
    OrderedJson root = OrderedJson::object();
    root["links"] = std::move(list);
    // Replacing what is not UTF-8 (a stored text can hold anything) keeps the file readable.
    return {{{u"links.json"_s,
              bytesOf(root.dump(2, ' ', false, OrderedJson::error_handler_t::replace) + "\n")}},
            {}};
}

// The apostrophe goes in before the quoting, so that it ends up inside the quotes: =1,2 becomes
// "'=1,2". A quote within a field is doubled, so a"b becomes "a""b". A negative number such as -5
// starts with one of the listed characters too and is written as '-5.
QString csvField(const QString& value)
{
    QString v = value;
    // A cell a spreadsheet would run as a formula gets a leading ' (the import drops it again).
    if (!v.isEmpty() && QStringView(u"=+-@\t\r").contains(v.at(0)))
        v.prepend(u'\'');
    if (v.contains(u',') || v.contains(u'"') || v.contains(u'\r') || v.contains(u'\n'))
        return u'"' + v.replace(u'"', u"\"\""_s) + u'"';
    return v;
}

// Missing and empty values both become an empty cell. The column order in this header must match
// the order of the fields below, since nothing else ties them together.
ExportResult exportCsv(const QList<ApiData>& links)
{
    QString out = u"url,name,interval,error_duration,timeout,active\r\n"_s;
    for (const ApiData& link : links) {
        const QStringList fields{csvField(link.url.value_or(QString())),
                                 csvField(link.nama.value_or(QString())),
                                 csvField(link.time),
                                 csvField(link.errorDuration.value_or(QString())),
                                 csvField(link.executionTime.value_or(QString())),
                                 isActive(link) ? u"true"_s : u"false"_s};
        out += fields.join(u',') + u"\r\n"_s;
    }
    return {{{u"links.csv"_s, out.toUtf8()}}, {}};
}

// ---- YAML helpers ----------------------------------------------------------------------------

/// A comment line as YAML writes it: one line, whatever the note holds.
std::string commentText(const QString& text)
{
    // Notes quote stored texts such as the interval as they are. A line break in one would end the
    // comment, and the rest of the text would be read as configuration.
    QString t = text;
    for (QChar& c : t)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = u' ';
    return utf8(t);
}

void emitComments(YAML::Emitter& out, const QStringList& lines)
{
    for (const QString& line : lines)
        out << YAML::Comment(commentText(line)) << YAML::Newline;
}

/// A text from a link, always double-quoted: "yes", "null", "60" or "a: b" stay texts.
YAML::Emitter& quoted(YAML::Emitter& out, const QString& text)
{
    // The DoubleQuoted setting holds for the next scalar alone, so it has to be repeated for each
    // text.
    return out << YAML::DoubleQuoted << utf8(text);
}

// ---- the probe settings of Prometheus and Gatus ----------------------------------------------

/// What another engine needs of a link's probe and what it cannot take over.
struct ProbeSetting
{
    qint64 intervalSeconds = 60;
    std::optional<qint64> timeoutMs; ///< nothing: no limit (the engine's longest)
};

/// `scraped`: the engine's probe must end within its scrape, as Prometheus's does.
ProbeSetting settingOf(const ApiData& link, bool scraped, QStringList& notes)
{
    // Starts from the 60 s default, which stays in place when the interval is unreadable or
    // negative. Each departure from the stored values adds a note, so the caller's list grows in
    // link order.
    ProbeSetting s;
    const auto interval = wholeNumber(link.time);
    if (!interval || *interval < 0) {
        notes << u"%1: the interval %2 is not a whole number of seconds, so Tessarly cannot "
                 u"count it down; exported with 60 s"_s.arg(linkNamed(link), link.time);
    } else if (*interval == 0) {
        notes << u"%1: an interval of 0 s probes again at once; exported as 1 s, the "
                 u"shortest the other engine takes"_s.arg(linkNamed(link));
        s.intervalSeconds = 1;
    } else {
        s.intervalSeconds = *interval;
    }

    // Three cases: no stored value takes the 60000 ms default, a number above 0 is used as it is,
    // and 0 or less leaves timeoutMs empty, meaning no limit. An unreadable text also leaves it
    // empty, but with a note.
    if (!link.executionTime) {
        s.timeoutMs = engineDefaultTimeoutMs;
    } else if (const auto timeout = wholeNumber(link.executionTime)) {
        if (*timeout > 0)
            s.timeoutMs = *timeout;
    } else {
        notes << u"%1: the time-out \"%2\" is not a number, so every probe of it fails in "
                 u"Tessarly; exported without a time-out"_s.arg(linkNamed(link),
                                                                *link.executionTime);
    }
    // At 60 s the limit is 60 * 1000 - 500 = 59500 ms, so even the default time-out of 60000 ms
    // gets this note, while 59500 does not. The time-out itself is exported unchanged. A link
    // without a time-out is not noted.
    if (scraped && s.timeoutMs && *s.timeoutMs > s.intervalSeconds * 1000 - blackboxTimeoutOffsetMs)
        notes << u"%1: the time-out of %2 ms is longer than a scrape of every %3 s allows; the "
                 u"other engine ends the probe sooner"_s.arg(linkNamed(link))
                     .arg(*s.timeoutMs)
                     .arg(s.intervalSeconds);
    return s;
}

// The target labels and the module list both take their names from here, so the two files agree:
// 5000 ms gives tessarly_http_5000ms in both.
QString moduleName(const ProbeSetting& s)
{
    return s.timeoutMs ? u"tessarly_http_%1ms"_s.arg(*s.timeoutMs) : u"tessarly_http_no_timeout"_s;
}

/// What no module or scrape job can say about the probe, whatever the links.
QStringList generalNotes()
{
    // Both YAML exports put these ahead of the notes on single links, even when the list of links
    // is empty.
    return {
        u"A 2xx answer declared as JSON (application/json, text/json, +json) whose body is not "
        u"valid JSON is a failure in Tessarly; the other engine cannot check that and counts it "
        u"as a success."_s,
        u"The wait after a failure (error wait) has no counterpart: the other engine probes at "
        u"the same interval after a failure."_s,
        u"Tessarly follows at most 5 redirects and fails on the 6th; the other engine follows "
        u"up to 10."_s,
        u"Tessarly's time-out runs from the request until the head of the answer, and then "
        u"between pieces of the body; connecting and the TLS handshake are not counted. The "
        u"other engine's time-out covers the whole probe."_s,
    };
}

// ---- Prometheus + blackbox_exporter ----------------------------------------------------------

QByteArray blackboxYaml(const std::set<std::optional<qint64>>& timeouts, const QStringList& notes)
{
    YAML::Emitter out;
    emitComments(out, {u"blackbox_exporter modules written by Tessarly: one per distinct probe "
                       u"setting of the exported links."_s,
                       u"Each reproduces Tessarly's probe: GET with only \"Accept: */*\" (the "
                       u"exporter adds \"Connection: close\"), HTTP/1.1, no proxy, redirects "
                       u"followed, http and https only, the certificate verified, success only "
                       u"for a 2xx status (the default of valid_status_codes), and the link's "
                       u"time-out (none: the scrape's)."_s,
                       u"What these modules cannot express:"_s});
    QStringList bulleted;
    for (const QString& note : notes)
        bulleted << u"- "_s + note;
    emitComments(out, bulleted);
    out << YAML::BeginMap << YAML::Key << "modules" << YAML::Value << YAML::BeginMap;
    // The set is sorted with the empty time-out first, so the same links give the same module
    // order on each export.
    for (const auto& timeout : timeouts) {
        // moduleName looks at the time-out alone; the 60 merely fills the interval field.
        out << YAML::Key << utf8(moduleName({60, timeout})) << YAML::Value << YAML::BeginMap;
        out << YAML::Key << "prober" << YAML::Value << "http";
        // Without this key the exporter falls back on the time-out Prometheus sends with the
        // scrape, which is the nearest thing to no limit.
        if (timeout)
            out << YAML::Key << "timeout" << YAML::Value << utf8(u"%1ms"_s.arg(*timeout));
        out << YAML::Key << "http" << YAML::Value << YAML::BeginMap;
        out << YAML::Key << "method" << YAML::Value << "GET";
        out << YAML::Key << "headers" << YAML::Value << YAML::BeginMap;
        out << YAML::Key << "Accept" << YAML::Value << YAML::DoubleQuoted << "*/*";
        // Without this the exporter names itself in a User-Agent header; Tessarly sends none.
        out << YAML::Key << "User-Agent" << YAML::Value << YAML::DoubleQuoted << "";
        out << YAML::EndMap;
        out << YAML::Key << "follow_redirects" << YAML::Value << true;
        out << YAML::Key << "enable_http2" << YAML::Value << false;
        // IPv4 is tried first, and the fallback lets a host that has only an IPv6 address still be
        // probed.
        out << YAML::Key << "preferred_ip_protocol" << YAML::Value << "ip4";
        out << YAML::Key << "ip_protocol_fallback" << YAML::Value << true;
        out << YAML::Key << "tls_config" << YAML::Value << YAML::BeginMap << YAML::Key
            << "insecure_skip_verify" << YAML::Value << false << YAML::EndMap;
        out << YAML::EndMap; // http
        out << YAML::EndMap; // module
    }
    out << YAML::EndMap << YAML::EndMap;
    return QByteArray(out.c_str()) + "\n";
}

// Builds three files that refer to each other: prometheus.yml reads targets.json, whose labels
// name modules in blackbox.yml. One pass over the links collects the distinct time-outs (one
// module each), the distinct intervals (one job each) and a target group per link.
ExportResult exportPrometheus(const QList<ApiData>& links)
{
    QStringList linkNotes;
    std::set<std::optional<qint64>> timeouts;
    std::set<qint64> intervals;
    OrderedJson groups = OrderedJson::array();
    for (const ApiData& link : links) {
        const ProbeSetting s = settingOf(link, true, linkNotes);
        timeouts.insert(s.timeoutMs);
        intervals.insert(s.intervalSeconds);
        OrderedJson labels = OrderedJson::object();
        // Prometheus sends a __param_ label as a URL parameter of the scrape, so this one chooses
        // the blackbox module for the target.
        labels["__param_module"] = utf8(moduleName(s));
        // Label values must be strings in a targets file, hence the text form here and for
        // "active" below. Labels starting with two underscores are dropped after relabelling, so
        // this one serves the keep rule and never reaches the stored series.
        labels["__tessarly_interval"] = std::to_string(s.intervalSeconds);
        labels["name"] = utf8(link.nama.value_or(link.url.value_or(QString())));
        labels["active"] = isActive(link) ? "true" : "false";
        OrderedJson group = OrderedJson::object();
        group["targets"] = OrderedJson::array({utf8(link.url.value_or(QString()))});
        group["labels"] = std::move(labels);
        groups.push_back(std::move(group));
    }
    // With no links there would be no module at all; this writes the default one,
    // tessarly_http_60000ms, although no job refers to it.
    if (timeouts.empty())
        timeouts.insert(engineDefaultTimeoutMs);
    const QStringList notes = generalNotes() + linkNotes;

    YAML::Emitter prometheus;
    emitComments(prometheus,
                 {u"Prometheus scrape jobs written by Tessarly: one per distinct interval, each "
                  u"probing its links through blackbox_exporter at %1 with the module their "
                  u"target group names (targets.json, modules in blackbox.yml)."_s.arg(
                      QString::fromLatin1(blackboxExporterAddress)),
                  u"Links inactive in Tessarly are in targets.json with active=\"false\" and "
                  u"dropped here; remove that rule to probe them too."_s,
                  u"What these jobs cannot express:"_s});
    QStringList bulleted;
    for (const QString& note : notes)
        bulleted << u"- "_s + note;
    emitComments(prometheus, bulleted);
    prometheus << YAML::BeginMap << YAML::Key << "scrape_configs" << YAML::Value << YAML::BeginSeq;
    // Intervals 60 and 1 give the jobs tessarly_1s and tessarly_60s, in that order. All of them
    // read the same targets.json, and the relabel rules sort out which targets belong to which
    // job.
    for (const qint64 interval : intervals) {
        const std::string seconds = std::to_string(interval) + "s";
        prometheus << YAML::BeginMap;
        prometheus << YAML::Key << "job_name" << YAML::Value << "tessarly_" + seconds;
        prometheus << YAML::Key << "metrics_path" << YAML::Value << "/probe";
        prometheus << YAML::Key << "scrape_interval" << YAML::Value << seconds;
        // The longest a scrape may take, so that a module's own time-out decides.
        prometheus << YAML::Key << "scrape_timeout" << YAML::Value << seconds;
        prometheus << YAML::Key << "file_sd_configs" << YAML::Value << YAML::BeginSeq
                   << YAML::BeginMap << YAML::Key << "files" << YAML::Value << YAML::Flow
                   << YAML::BeginSeq << "targets.json" << YAML::EndSeq << YAML::EndMap
                   << YAML::EndSeq;
        prometheus << YAML::Key << "relabel_configs" << YAML::Value << YAML::BeginSeq;
        // Keeps just the targets of this job's interval; without it every job would probe every
        // link. Prometheus matches the whole value, so "6" does not also keep "60".
        prometheus << YAML::BeginMap << YAML::Key << "source_labels" << YAML::Value << YAML::Flow
                   << YAML::BeginSeq << "__tessarly_interval" << YAML::EndSeq << YAML::Key
                   << "regex" << YAML::Value << YAML::DoubleQuoted << std::to_string(interval)
                   << YAML::Key << "action" << YAML::Value << "keep" << YAML::EndMap;
        prometheus << YAML::BeginMap << YAML::Key << "source_labels" << YAML::Value << YAML::Flow
                   << YAML::BeginSeq << "active" << YAML::EndSeq << YAML::Key << "regex"
                   << YAML::Value << YAML::DoubleQuoted << "false" << YAML::Key << "action"
                   << YAML::Value << "drop" << YAML::EndMap;
        // The next three rules depend on their order: the link's URL moves from __address__ to the
        // target parameter, is copied from there to instance, and only then is __address__
        // overwritten with the exporter's address. Overwriting it first would lose the URL.
        prometheus << YAML::BeginMap << YAML::Key << "source_labels" << YAML::Value << YAML::Flow
                   << YAML::BeginSeq << "__address__" << YAML::EndSeq << YAML::Key << "target_label"
                   << YAML::Value << "__param_target" << YAML::EndMap;
        prometheus << YAML::BeginMap << YAML::Key << "source_labels" << YAML::Value << YAML::Flow
                   << YAML::BeginSeq << "__param_target" << YAML::EndSeq << YAML::Key
                   << "target_label" << YAML::Value << "instance" << YAML::EndMap;
        prometheus << YAML::BeginMap << YAML::Key << "target_label" << YAML::Value << "__address__"
                   << YAML::Key << "replacement" << YAML::Value << blackboxExporterAddress
                   << YAML::EndMap;
        prometheus << YAML::EndSeq; // relabel_configs
        prometheus << YAML::EndMap;
    }
    prometheus << YAML::EndSeq << YAML::EndMap;

    ExportResult result;
    // blackboxYaml gets the full notes, so both YAML files carry the same list as the result.
    result.files.append({u"blackbox.yml"_s, blackboxYaml(timeouts, notes)});
    result.files.append(
        {u"targets.json"_s,
         bytesOf(groups.dump(2, ' ', false, OrderedJson::error_handler_t::replace) + "\n")});
    result.files.append({u"prometheus.yml"_s, QByteArray(prometheus.c_str()) + "\n"});
    result.notes = notes;
    return result;
}

// ---- Gatus -----------------------------------------------------------------------------------

ExportResult exportGatus(const QList<ApiData>& links)
{
    QStringList linkNotes;
    std::vector<ProbeSetting> settings;
    settings.reserve(std::size_t(links.size()));
    // A separate pass, because the notes must be complete before the comment block at the top is
    // written. The settings keep the order of the links, so the loop below can pair them by index.
    for (const ApiData& link : links)
        settings.push_back(settingOf(link, false, linkNotes));
    const QStringList notes = generalNotes() + linkNotes;

    YAML::Emitter out;
    emitComments(out,
                 {u"Gatus endpoints written by Tessarly, one per link: GET with only "
                  u"\"Accept: */*\", the certificate verified, success only for a 2xx "
                  u"status, the link's interval and time-out (none: as long as the interval)."_s,
                  u"Links inactive in Tessarly are written with enabled: false."_s,
                  u"What this configuration cannot express:"_s});
    QStringList bulleted;
    for (const QString& note : notes)
        bulleted << u"- "_s + note;
    emitComments(out, bulleted);
    out << YAML::BeginMap << YAML::Key << "endpoints" << YAML::Value << YAML::BeginSeq;
    for (qsizetype i = 0; i < links.size(); ++i) {
        const ApiData& link = links.at(i);
        const ProbeSetting& s = settings.at(std::size_t(i));
        out << YAML::BeginMap;
        out << YAML::Key << "name" << YAML::Value;
        // Falls back to the URL when the link has no label; a label that is present but empty is
        // kept as it is.
        quoted(out, link.nama.value_or(link.url.value_or(QString())));
        out << YAML::Key << "url" << YAML::Value;
        quoted(out, link.url.value_or(QString()));
        out << YAML::Key << "method" << YAML::Value << "GET";
        out << YAML::Key << "interval" << YAML::Value << std::to_string(s.intervalSeconds) + "s";
        out << YAML::Key << "enabled" << YAML::Value << isActive(link);
        out << YAML::Key << "headers" << YAML::Value << YAML::BeginMap << YAML::Key << "Accept"
            << YAML::Value << YAML::DoubleQuoted << "*/*" << YAML::EndMap;
        out << YAML::Key << "client" << YAML::Value << YAML::BeginMap;
        out << YAML::Key << "insecure" << YAML::Value << false;
        out << YAML::Key << "ignore-redirect" << YAML::Value << false;
        // No limit in Tessarly: the longest a probe can take before the next one is due.
        out << YAML::Key << "timeout" << YAML::Value
            << (s.timeoutMs ? std::to_string(*s.timeoutMs) + "ms"
                            : std::to_string(s.intervalSeconds) + "s");
        out << YAML::EndMap;
        out << YAML::Key << "conditions" << YAML::Value << YAML::BeginSeq;
        // The two status conditions together accept 200 to 299. They are quoted because a plain
        // YAML value starting with [ would be read as a list.
        out << YAML::DoubleQuoted << "[STATUS] >= 200";
        out << YAML::DoubleQuoted << "[STATUS] < 300";
        // A time-out of 5000 ms gives both the client time-out "5000ms" and the condition
        // "[RESPONSE_TIME] < 5000"; a link without a limit gets no such condition.
        if (s.timeoutMs)
            out << YAML::DoubleQuoted << "[RESPONSE_TIME] < " + std::to_string(*s.timeoutMs);
        out << YAML::EndSeq;
        out << YAML::EndMap;
    }
    out << YAML::EndSeq << YAML::EndMap;
    ExportResult result;
    result.files.append({u"config.yaml"_s, QByteArray(out.c_str()) + "\n"});
    result.notes = notes;
    return result;
}

// Returns an empty string on success and "path: reason" otherwise. QSaveFile writes to a temporary
// file and replaces the target at commit, so a failed or short write leaves an existing file as it
// was.
QString writeFile(const QString& path, const QByteArray& content)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return u"%1: %2"_s.arg(QDir::toNativeSeparators(path), file.errorString());
    if (file.write(content) != content.size() || !file.commit())
        return u"%1: %2"_s.arg(QDir::toNativeSeparators(path), file.errorString());
    return QString();
}

} // namespace

std::optional<ExportFormat> exportFormatFromName(const QString& name)
{
    // Case and surrounding blanks do not matter, so " CSV " is accepted; an unknown name gives
    // nothing rather than a default format. The names must match those of exportFormatName.
    const QString n = name.trimmed().toLower();
    if (n == u"json"_s)
        return ExportFormat::Json;
    if (n == u"csv"_s)
        return ExportFormat::Csv;
    if (n == u"prometheus"_s)
        return ExportFormat::Prometheus;
    if (n == u"gatus"_s)
        return ExportFormat::Gatus;
    return std::nullopt;
}

QString exportFormatName(ExportFormat format)
{
    // There is no default case, so compilers can warn when a new format is not handled; the empty
    // string after the switch is for values outside the enumeration.
    switch (format) {
    case ExportFormat::Json:
        return u"json"_s;
    case ExportFormat::Csv:
        return u"csv"_s;
    case ExportFormat::Prometheus:
        return u"prometheus"_s;
    case ExportFormat::Gatus:
        return u"gatus"_s;
    }
    return QString();
}

bool exportsFolder(ExportFormat format)
{
    // writeExport relies on this to choose between a file and a folder, so a format that yields
    // several files must be listed here.
    return format == ExportFormat::Prometheus || format == ExportFormat::Gatus;
}

ExportResult exportLinks(const QList<ApiData>& links, ExportFormat format, const ChecksById& checks)
{
    ExportResult result;
    switch (format) {
    case ExportFormat::Json:
        // Returns at once because JSON carries the checks, so the note added below does not apply
        // to it.
        return exportJson(links, checks);
    case ExportFormat::Csv:
        result = exportCsv(links);
        break;
    case ExportFormat::Prometheus:
        result = exportPrometheus(links);
        break;
    case ExportFormat::Gatus:
        result = exportGatus(links);
        break;
    }
    qsizetype withChecks = 0;
    for (const ApiData& link : links) {
        // value() gives an empty entry for an unknown id, so links with no entry and links with an
        // empty one are both left out of the count.
        if (link.id && !checks.value(*link.id).isEmpty())
            ++withChecks;
    }
    if (withChecks > 0)
        result.notes << u"The extra checks of %1 link(s) (headers, expected statuses, body and "
                        "JSON checks, alert choices) are carried only by the JSON export."_s.arg(
                            withChecks);
    return result;
}

QString writeExport(const ExportResult& result, ExportFormat format, const QString& path)
{
    if (!exportsFolder(format)) {
        // For these formats the path is the file itself and the name stored in the result is not
        // used, so there must be exactly one file.
        if (result.files.size() != 1)
            return u"nothing to write"_s;
        return writeFile(path, result.files.first().content);
    }
    // mkpath also succeeds when the folder is already there, so exporting again into the same
    // folder replaces the files of the same names.
    if (!QDir().mkpath(path))
        return u"%1: the folder cannot be made"_s.arg(QDir::toNativeSeparators(path));
    // Stops at the first error and returns it. Each file is replaced as a whole, but the set is
    // not: files written before the error stay in place.
    for (const ExportFile& file : result.files)
        if (QString error = writeFile(QDir(path).filePath(file.name), file.content);
            !error.isEmpty())
            return error;
    return QString();
}

} // namespace tessarly::transfer
