#pragma once

#include "checks/LinkChecks.h"
#include "storage/ApiData.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tessarly::transfer {

/// The formats links can be written in.
enum class ExportFormat
{
    Json,       ///< one file: {"links": [...]}, read back by the import as the same list
    Csv,        ///< one file: RFC 4180, formula-guarded
    Prometheus, ///< a folder: blackbox.yml, targets.json, prometheus.yml
    Gatus,      ///< a folder: config.yaml
};

/// "json", "csv", "prometheus" or "gatus" (any case); nothing for another name.
std::optional<ExportFormat> exportFormatFromName(const QString& name);
QString exportFormatName(ExportFormat format);
/// Whether the format writes a folder of files rather than one file.
bool exportsFolder(ExportFormat format);

struct ExportFile
{
    QString name; ///< the file's name in the export folder (for one-file formats: a proposal)
    QByteArray content;
};

/// The files of an export and what the other engine cannot express of the links' probes (each
/// also written as a comment into the file it concerns).
struct ExportResult
{
    QList<ExportFile> files;
    QStringList notes;
};

/// The blackbox_exporter address that prometheus.yml sends its probes to.
inline constexpr auto blackboxExporterAddress = "127.0.0.1:9115";

/// The links' extra checks by link id, for the JSON export.
using ChecksById = QHash<qint64, checks::LinkChecks>;

/// Writes `links` (active and inactive, in the order given) in `format`. Pure: no file is
/// touched. The JSON export carries each link's `checks` from `checks` (secret values as a
/// placeholder); the other formats do not carry them and say so in their notes.
ExportResult exportLinks(const QList<ApiData>& links, ExportFormat format,
                         const ChecksById& checks = {});

/// Writes the export to `path`: the file itself for one-file formats, a folder (made when
/// missing) for the others. Each file is replaced whole or left as it was. Returns the error in
/// plain words, empty on success.
QString writeExport(const ExportResult& result, ExportFormat format, const QString& path);

} // namespace tessarly::transfer
