#pragma once

#include "checks/LinkChecks.h"
#include "storage/ApiData.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

namespace tessarly::transfer {

/// What a file to import holds, told by its content (never by its name).
enum class ImportFormat
{
    Empty,            ///< nothing but blanks and comments
    UrlList,          ///< one URL a line, `#` comments
    Csv,              ///< a header naming url and any of the other columns, RFC 4180
    TessarlyJson,     ///< this program's own export: {"links": [...]}
    FileSdJson,       ///< a Prometheus file_sd target file in JSON
    FileSdYaml,       ///< the same in YAML
    PrometheusConfig, ///< a Prometheus configuration: its scrape jobs' static targets
    Gatus,            ///< a Gatus configuration's endpoints
};

/// A short English name of the format, as the import's report prints it.
QString formatName(ImportFormat format);

/// A link that the import will store, and where in the file it came from.
struct ImportRow
{
    QString where; ///< "line 4", or "entry 3" in a JSON file
    ApiData link;  ///< without id; the durations as text, as the link form stores them
    /// Its extra checks (this program's JSON only). A secret header's value is what the file
    /// gave; the placeholder of an export comes in as no value, so nothing is kept for it.
    checks::LinkChecks checks;
};

/// A link left out because its URL is stored already or came earlier in the same file.
struct ImportSkip
{
    QString where;
    QString url;
    QString reason;
};

/// A row that cannot become a link; nothing of it is written.
struct ImportRefusal
{
    QString where;
    QString reason;
};

/// What importing a file would do, worked out before anything is written: the preview, and the
/// rows the storage then stores.
struct ImportPlan
{
    ImportFormat format = ImportFormat::Empty;
    /// Set when the file as a whole cannot be read (not UTF-8, broken JSON or YAML, too big);
    /// the lists are then empty.
    QString fileError;
    QList<ImportRow> added;
    QList<ImportSkip> skipped;
    QList<ImportRefusal> refused;
};

/// The defaults of a field a file does not give: a plain list of URLs becomes links probed
/// every minute, waiting 30 s after a failure, with a 5 s time-out, active.
inline constexpr auto defaultInterval = "60";
inline constexpr auto defaultErrorWait = "30";
inline constexpr auto defaultTimeout = "5000";

/// The largest whole number a duration may hold (seconds for the interval and the wait after a
/// failure, milliseconds for the time-out): what a countdown of the link's card can hold.
inline constexpr qint64 maxDuration = 1'000'000'000;

/// Files larger than this are not read at all.
inline constexpr qint64 maxImportBytes = 64ll * 1024 * 1024;

/// Tells the format of `content` by what it holds.
ImportFormat detectFormat(const QByteArray& content);

/// Reads `content`, checks every row by the link form's rules and leaves out the URLs in
/// `storedUrls` and those repeated within the file. Pure: touches no storage.
ImportPlan planImport(const QByteArray& content, const QSet<QString>& storedUrls);

} // namespace tessarly::transfer
