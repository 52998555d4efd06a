#pragma once

#include "history/HistoryTypes.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <unordered_map>
#include <vector>

class QIODevice;

namespace tessarly::history {

/// One field as RFC 4180 writes it: quoted when it holds a comma, a quote, CR or LF, with
/// every quote doubled; as it is otherwise.
QString csvField(const QString& field);

/// A free text taken from the network (a failure text) as a field: a text that starts with
/// =, +, -, @, a tab or CR would read as a formula in a spreadsheet, so it gets a leading '.
QString csvTextField(const QString& text);

/// One record: the fields joined by commas, ended by CRLF.
QString csvRecord(const QStringList& fields);

/// Writes a link's record as CSV (RFC 4180, UTF-8, CRLF) to a device, record by record, so
/// that a record of any length never has to be held whole. The columns:
///
///   kind, start_utc, count, failures, http_status, total_ms, min_ms, mean_ms, p95_ms, max_ms,
///   name_lookup_ms, connect_ms, tls_ms, first_byte_ms, body_bytes, text_id, failure_text
///
/// and the kinds of record:
/// - "probe": one raw probe; count 1, failures 0 or 1, its status, times and body size, and
///   for a failure the text_id of its failure text;
/// - "text": a failure text, in full in failure_text, with its text_id; written once, on the
///   record before the first probe that refers to it (a link failing the same way for hours
///   would otherwise repeat up to 64 KiB on every row);
/// - "minute" and "hour": one summary, with count, failures and min / mean / p95 / max.
/// Times are UTC (ISO 8601) and milliseconds with microsecond decimals; a field is empty where
/// there is no figure.
class HistoryCsvWriter final
{
    Q_DISABLE_COPY_MOVE(HistoryCsvWriter)

public:
    enum class Period
    {
        Minute,
        Hour,
    };

    /// Writes the header to `out` at once.
    explicit HistoryCsvWriter(QIODevice& out);

    /// One raw probe, its failure text read through `text` (UTF-8) only when needed: a
    /// `textKey` other than 0 is the caller's own name for the text (its row in the file),
    /// and a probe with the same key as the failure before it is known to have the same text.
    void probe(const HistoryProbe& p, qint64 textKey, const std::function<QByteArray()>& text);
    /// One raw probe with its failure text in p.failureText.
    void probe(const HistoryProbe& p);
    void summary(Period period, const HistorySummary& s);

    /// Empty while every record reached the device; otherwise the device's error.
    const QString& error() const { return m_error; }

    /// The texts whose text_id is remembered for later probes, at most; past that, a text
    /// comes again as a new "text" record. Bounds the memory an export takes (about 64 bytes
    /// a text) whatever the record holds.
    static constexpr std::size_t rememberedTexts = 16'384;

private:
    struct Print
    {
        std::array<char, 16> digest;
        qsizetype size;
        bool operator==(const Print&) const = default;
    };
    struct PrintHash
    {
        std::size_t operator()(const Print& p) const;
    };

    qint64 textIdFor(const QByteArray& utf8);
    void put(const QString& record);

    QIODevice& m_out;
    QString m_error;
    qint64 m_lastKey = 0; ///< the key of the last failure text, 0: none or without key
    qint64 m_lastTextId = 0;
    qint64 m_nextTextId = 1;
    std::unordered_map<Print, qint64, PrintHash> m_textIds;
};

/// Writes a CSV file at `path` whole or not at all: `fill` writes the records and returns an
/// empty string, or why it stopped. A failed or stopped write leaves any file at `path` as it
/// was. Returns the error in plain words; empty on success. Safe off the user-interface thread.
QString writeHistoryCsvFile(const QString& path,
                            const std::function<QString(HistoryCsvWriter&)>& fill);

/// A file the program keeps (the links' database, the history, the settings): an export must
/// never replace it, nor any of the files that belong to it.
struct KeptFile
{
    QString path;
    /// What it is, for people: "links database", "history file", "settings file".
    QString what;
    /// The files beside it that belong to it, as suffixes of its name ("-wal").
    QStringList sideSuffixes;

    /// An SQLite database's log, shared memory and rollback journal.
    static QStringList sqliteSideSuffixes();
};

/// Why `target` must not be written: it names one of `kept` or a file that belongs to one
/// (also one that does not exist at the moment, such as a log that SQLite would read as its
/// own), whichever way it is spelt: through a symbolic link, "..", or letters in another case.
/// Empty when it may be written.
QString keptFileRefusal(const QString& target, const std::vector<KeptFile>& kept);

/// The header and the records of what `history` holds (its last hour of probes, its minutes
/// and hours), in UTF-8.
QByteArray historyCsv(const LinkHistory& history);

/// Writes historyCsv(history) to `path` as writeHistoryCsvFile() does.
QString writeHistoryCsv(const QString& path, const LinkHistory& history);

} // namespace tessarly::history
