#include "history/CsvExport.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <cstring>

using namespace Qt::StringLiterals;

namespace tessarly::history {

namespace {

QString millis(qint64 us)
{
    if (us < 0)
        return {};
    // Integers only: exact at any size.
    const qint64 whole = us / 1000;
    const qint64 rest = us % 1000;
    return rest == 0
               ? QString::number(whole)
               : QString::number(whole) + u'.' + QString::number(rest).rightJustified(3, u'0');
}

QString utc(const QDateTime& time)
{
    return time.isValid() ? time.toUTC().toString(Qt::ISODateWithMs) : QString();
}

QString probeRecord(const HistoryProbe& p, qint64 textId)
{
    return csvRecord({u"probe"_s, utc(p.startedAtUtc), u"1"_s, p.ok ? u"0"_s : u"1"_s,
                      p.httpStatus > 0 ? QString::number(p.httpStatus) : QString(),
                      millis(p.phases.totalUs), QString(), QString(), QString(), QString(),
                      millis(p.phases.nameLookupUs), millis(p.phases.connectUs),
                      millis(p.phases.tlsUs), millis(p.phases.firstByteUs),
                      p.bodyBytes >= 0 ? QString::number(p.bodyBytes) : QString(),
                      textId > 0 ? QString::number(textId) : QString(), QString()});
}

QString textRecord(qint64 textId, const QString& text)
{
    return csvRecord({u"text"_s, QString(), QString(), QString(), QString(), QString(), QString(),
                      QString(), QString(), QString(), QString(), QString(), QString(), QString(),
                      QString(), QString::number(textId), csvTextField(text)});
}

QString summaryRecord(const QString& kind, const HistorySummary& s)
{
    // A period whose probes all failed before any response time has no time figures.
    const bool timed = s.count > 0 && s.maxUs > 0;
    const auto figure = [timed](qint64 us) { return timed ? millis(us) : QString(); };
    return csvRecord({kind, utc(s.startUtc), QString::number(s.count), QString::number(s.failures),
                      QString(), QString(), figure(s.minUs), figure(s.meanUs), figure(s.p95Us),
                      figure(s.maxUs), QString(), QString(), QString(), QString(), QString(),
                      QString(), QString()});
}

} // namespace

QString csvField(const QString& field)
{
    const bool quote = field.contains(u',') || field.contains(u'"') || field.contains(u'\r') ||
                       field.contains(u'\n');
    if (!quote)
        return field;
    QString out = field;
    out.replace(u'"', u"\"\""_s);
    return u'"' + out + u'"';
}

QString csvTextField(const QString& text)
{
    if (!text.isEmpty()) {
        const QChar first = text.front();
        if (first == u'=' || first == u'+' || first == u'-' || first == u'@' || first == u'\t' ||
            first == u'\r')
            return u'\'' + text;
    }
    return text;
}

QString csvRecord(const QStringList& fields)
{
    QString record;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            record += u',';
        record += csvField(fields.at(i));
    }
    record += u"\r\n"_s;
    return record;
}

std::size_t HistoryCsvWriter::PrintHash::operator()(const Print& p) const
{
    std::size_t h = 0;
    std::memcpy(&h, p.digest.data(), sizeof h);
    return h ^ std::size_t(p.size);
}

HistoryCsvWriter::HistoryCsvWriter(QIODevice& out) : m_out(out)
{
    put(csvRecord({u"kind"_s, u"start_utc"_s, u"count"_s, u"failures"_s, u"http_status"_s,
                   u"total_ms"_s, u"min_ms"_s, u"mean_ms"_s, u"p95_ms"_s, u"max_ms"_s,
                   u"name_lookup_ms"_s, u"connect_ms"_s, u"tls_ms"_s, u"first_byte_ms"_s,
                   u"body_bytes"_s, u"text_id"_s, u"failure_text"_s}));
}

void HistoryCsvWriter::put(const QString& record)
{
    if (!m_error.isEmpty())
        return;
    const QByteArray utf8 = record.toUtf8();
    if (m_out.write(utf8) != utf8.size())
        m_error = m_out.errorString();
}

qint64 HistoryCsvWriter::textIdFor(const QByteArray& utf8)
{
    // Texts are told apart by a SHA-256 digest (its first 128 bits) and their size: the same
    // text anywhere in the record gets the same id, and no text is kept in memory.
    Print print{};
    const QByteArray digest = QCryptographicHash::hash(utf8, QCryptographicHash::Sha256);
    std::memcpy(print.digest.data(), digest.constData(), print.digest.size());
    print.size = utf8.size();
    if (const auto found = m_textIds.find(print); found != m_textIds.end())
        return found->second;
    const qint64 id = m_nextTextId++;
    if (m_textIds.size() < rememberedTexts)
        m_textIds.emplace(print, id);
    put(textRecord(id, QString::fromUtf8(utf8)));
    return id;
}

void HistoryCsvWriter::probe(const HistoryProbe& p, qint64 textKey,
                             const std::function<QByteArray()>& text)
{
    qint64 textId = 0;
    if (!p.ok) {
        if (textKey != 0 && textKey == m_lastKey) {
            textId = m_lastTextId;
        } else {
            const QByteArray utf8 = text ? text() : QByteArray();
            textId = utf8.isEmpty() ? 0 : textIdFor(utf8);
            m_lastKey = textKey;
            m_lastTextId = textId;
        }
    }
    put(probeRecord(p, textId));
}

void HistoryCsvWriter::probe(const HistoryProbe& p)
{
    probe(p, 0, [&p] { return p.failureText.toUtf8(); });
}

void HistoryCsvWriter::summary(Period period, const HistorySummary& s)
{
    put(summaryRecord(period == Period::Minute ? u"minute"_s : u"hour"_s, s));
}

QString writeHistoryCsvFile(const QString& path,
                            const std::function<QString(HistoryCsvWriter&)>& fill)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return u"Cannot open %1 for writing: %2"_s.arg(path, file.errorString());
    HistoryCsvWriter writer(file);
    QString stopped = fill(writer);
    if (stopped.isEmpty() && !writer.error().isEmpty())
        stopped = u"Cannot write %1: %2"_s.arg(path, writer.error());
    if (!stopped.isEmpty()) {
        file.cancelWriting();
        return stopped;
    }
    if (!file.commit())
        return u"Cannot save %1: %2"_s.arg(path, file.errorString());
    return {};
}

QStringList KeptFile::sqliteSideSuffixes()
{
    return {u"-wal"_s, u"-shm"_s, u"-journal"_s};
}

namespace {

/// The file a write to `path` would land on, as one spelling: symbolic links followed (also a
/// dangling one: QSaveFile writes through it), "." and ".." gone. A file that does not exist
/// yet is named in its folder's real path.
QString landingPath(const QString& path)
{
    QFileInfo info(path);
    // A bounded walk: a loop of links ends here, and no write could go through it anyway.
    for (int hops = 0; hops < 40 && info.isSymLink(); ++hops)
        info = QFileInfo(info.symLinkTarget());
    if (info.exists())
        return info.canonicalFilePath();
    const QString folder = info.absolutePath();
    const QString realFolder = QFileInfo(folder).canonicalFilePath();
    return QDir::cleanPath((realFolder.isEmpty() ? folder : realFolder) + u'/' + info.fileName());
}

/// Whether two landing paths name the same file. Letters are compared without their case on
/// every system: a FAT stick or an SMB share folds case on Linux too, and no portable call
/// says which folder does; refusing "DATA.DB" beside data.db where the two would differ costs
/// nothing. The same goes for the composed and decomposed forms of an accented name (macOS).
bool sameLanding(const QString& a, const QString& b)
{
    return QString::compare(a.normalized(QString::NormalizationForm_C),
                            b.normalized(QString::NormalizationForm_C), Qt::CaseInsensitive) == 0;
}

} // namespace

QString keptFileRefusal(const QString& target, const std::vector<KeptFile>& kept)
{
    if (target.isEmpty())
        return {};
    const QString landing = landingPath(target);
    for (const KeptFile& file : kept) {
        if (file.path.isEmpty())
            continue;
        QStringList names{file.path};
        for (const QString& suffix : file.sideSuffixes)
            names.append(file.path + suffix);
        for (const QString& name : std::as_const(names)) {
            const QString own = landingPath(name);
            if (!sameLanding(landing, own))
                continue;
            const QString shown = QDir::toNativeSeparators(target);
            // Reached another way than by its own name, the message says where it leads.
            if (sameLanding(QDir::cleanPath(QFileInfo(target).absoluteFilePath()),
                            QDir::cleanPath(QFileInfo(name).absoluteFilePath()))) {
                return (name == file.path ? u"%1 is Tessarly's own %2; choose another name."_s
                                          : u"%1 belongs to Tessarly's own %2; choose another "
                                            u"name."_s)
                    .arg(shown, file.what);
            }
            return u"%1 leads to Tessarly's own %2 (%3); choose another name."_s.arg(
                shown, file.what, QDir::toNativeSeparators(own));
        }
    }
    return {};
}

namespace {

void writeHistory(HistoryCsvWriter& out, const LinkHistory& history)
{
    for (const HistoryProbe& p : history.lastHour)
        out.probe(p);
    for (const HistorySummary& s : history.last24hByMinute)
        out.summary(HistoryCsvWriter::Period::Minute, s);
    for (const HistorySummary& s : history.last30dByHour)
        out.summary(HistoryCsvWriter::Period::Hour, s);
}

} // namespace

QByteArray historyCsv(const LinkHistory& history)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    HistoryCsvWriter writer(buffer);
    writeHistory(writer, history);
    return out;
}

QString writeHistoryCsv(const QString& path, const LinkHistory& history)
{
    return writeHistoryCsvFile(path, [&history](HistoryCsvWriter& out) {
        writeHistory(out, history);
        return QString();
    });
}

} // namespace tessarly::history
