#include "history/CsvExport.h"

#include <QSaveFile>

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

QString probeRecord(const HistoryProbe& p)
{
    return csvRecord(
        {u"probe"_s, utc(p.startedAtUtc), u"1"_s, p.ok ? u"0"_s : u"1"_s,
         p.httpStatus > 0 ? QString::number(p.httpStatus) : QString(), millis(p.phases.totalUs),
         QString(), QString(), QString(), QString(), millis(p.phases.nameLookupUs),
         millis(p.phases.connectUs), millis(p.phases.tlsUs), millis(p.phases.firstByteUs),
         p.bodyBytes >= 0 ? QString::number(p.bodyBytes) : QString(), csvTextField(p.failureText)});
}

QString summaryRecord(const QString& kind, const HistorySummary& s)
{
    // A period whose probes all failed before any response time has no time figures.
    const bool timed = s.count > 0 && s.maxUs > 0;
    const auto figure = [timed](qint64 us) { return timed ? millis(us) : QString(); };
    return csvRecord({kind, utc(s.startUtc), QString::number(s.count), QString::number(s.failures),
                      QString(), QString(), figure(s.minUs), figure(s.meanUs), figure(s.p95Us),
                      figure(s.maxUs), QString(), QString(), QString(), QString(), QString(),
                      QString()});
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

QByteArray historyCsv(const LinkHistory& history)
{
    QByteArray out;
    out += csvRecord({u"kind"_s, u"start_utc"_s, u"count"_s, u"failures"_s, u"http_status"_s,
                      u"total_ms"_s, u"min_ms"_s, u"mean_ms"_s, u"p95_ms"_s, u"max_ms"_s,
                      u"name_lookup_ms"_s, u"connect_ms"_s, u"tls_ms"_s, u"first_byte_ms"_s,
                      u"body_bytes"_s, u"failure_text"_s})
               .toUtf8();
    for (const HistoryProbe& p : history.lastHour)
        out += probeRecord(p).toUtf8();
    for (const HistorySummary& s : history.last24hByMinute)
        out += summaryRecord(u"minute"_s, s).toUtf8();
    for (const HistorySummary& s : history.last30dByHour)
        out += summaryRecord(u"hour"_s, s).toUtf8();
    return out;
}

QString writeHistoryCsv(const QString& path, const LinkHistory& history)
{
    const QByteArray data = historyCsv(history);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return u"Cannot open %1 for writing: %2"_s.arg(path, file.errorString());
    if (file.write(data) != data.size()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return u"Cannot write %1: %2"_s.arg(path, error);
    }
    if (!file.commit())
        return u"Cannot save %1: %2"_s.arg(path, file.errorString());
    return {};
}

} // namespace tessarly::history
