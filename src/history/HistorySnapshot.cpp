// A link's whole record at one moment, for an export on another thread, and its CSV.
#include "history/HistoryStore.h"

#include "history/CsvExport.h"
#include "history/HistorySql.h"
#include "history/RawProbes.h"

#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <optional>

using namespace Qt::StringLiterals;

namespace tessarly::history {

namespace {

QString cannotRead(const QString& path, int code)
{
    return u"The history file could not be read: %1 (%2)."_s.arg(
        QDir::toNativeSeparators(path), QString::fromUtf8(sqlite3_errstr(code)));
}

HistoryProbe historyProbe(const BlockProbe& b, qint64 linkId)
{
    HistoryProbe p;
    p.linkId = linkId;
    p.startedAtUtc = QDateTime::fromMSecsSinceEpoch(b.startMs, Qt::UTC);
    p.ok = b.ok;
    p.httpStatus = b.httpStatus;
    p.phases = b.phases;
    p.bodyBytes = b.bodyBytes;
    return p;
}

} // namespace

std::unique_ptr<HistorySnapshot>
HistoryStore::snapshot(qint64 linkId, const std::vector<PendingProbe>& queued) const
{
    std::unique_ptr<HistorySnapshot> snap(new HistorySnapshot);
    snap->m_path = m_path;
    snap->m_linkId = linkId;
    for (const PendingProbe& q : queued) {
        if (q.linkId != linkId)
            continue;
        snap->m_queued.push_back(q);
        snap->m_freshMinutes.insert(floorDiv(q.startMs, msPerMinute));
        snap->m_freshHours.insert(floorDiv(q.startMs, msPerHour));
    }
    std::stable_sort(
        snap->m_queued.begin(), snap->m_queued.end(),
        [](const PendingProbe& a, const PendingProbe& b) { return a.startMs < b.startMs; });
    // The blocks still in memory: copied, a few bytes a probe.
    snap->m_open = openBlocksOf(linkId);
    // Minutes and hours whose summaries in the file are missing or behind their raw probes.
    const auto fresh = [linkId](const std::set<std::pair<qint64, qint64>>& dirty,
                                std::set<qint64>& into) {
        for (auto it = dirty.lower_bound({linkId, std::numeric_limits<qint64>::min()});
             it != dirty.end() && it->first == linkId; ++it)
            into.insert(it->second);
    };
    fresh(m_dirtyMinutes, snap->m_freshMinutes);
    fresh(m_dirtyHours, snap->m_freshHours);

    if (!QFileInfo::exists(m_path))
        return snap; // nothing written yet: what is in memory is the whole record
    sqlite3* handle = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(m_path).constData(), &handle,
                                   SQLITE_OPEN_READONLY, nullptr);
    SqliteConnection db(handle);
    if (rc != SQLITE_OK) {
        snap->m_openError = cannotRead(m_path, rc);
        return snap;
    }
    sqlite3_busy_timeout(handle, busyTimeoutMs);
    try {
        // The read transaction begins with the first read below and keeps that moment for
        // every later read on this connection, whatever the store writes meanwhile: the
        // queued probes, the blocks in memory and the summaries not written yet taken above
        // fit it exactly.
        SqliteStatement begin = prepared(handle, "BEGIN");
        stepRow(begin);
        SqliteStatement header =
            prepared(handle, "SELECT (SELECT application_id FROM pragma_application_id), "
                             "(SELECT user_version FROM pragma_user_version)");
        stepRow(header);
        if (header.columnInt64(0) != applicationId || header.columnInt64(1) < 1 ||
            header.columnInt64(1) > schemaVersion)
            return snap; // not a history of ours: nothing of the link is in it
        snap->m_layout = layoutOf(handle);
    } catch (const Failure& f) {
        if ((f.code & 0xff) != SQLITE_NOTADB)
            snap->m_openError = cannotRead(m_path, f.code);
        return snap;
    }
    snap->m_db = std::move(db);
    return snap;
}

HistorySnapshot::~HistorySnapshot() = default;

QString HistorySnapshot::writeCsv(HistoryCsvWriter& out, const std::function<bool()>& stop)
{
    if (!m_openError.isEmpty())
        return m_openError;
    const QString stoppedReason = u"The export was stopped."_s;
    // A device that failed stops the export too; the caller reports its error.
    const auto stopped = [&] { return !out.error().isEmpty() || (stop && stop()); };
    const auto why = [&] { return out.error().isEmpty() ? stoppedReason : QString(); };
    sqlite3* db = m_db.get();
    try {
        // The raw probes, merged by their start from the file, the blocks in memory and the
        // queued ones. A failure text is read from the file only when a probe refers to
        // another text than the probe before it did.
        std::optional<SqliteStatement> text;
        if (db)
            text = failureTextStatement(db);
        RawProbeReader raw(db, m_layout, m_linkId, std::numeric_limits<qint64>::min(),
                           std::numeric_limits<qint64>::max(), m_open, m_queued);
        RawProbe next;
        while (raw.next(next)) {
            if (stopped())
                return why();
            if (next.pending) {
                const PendingProbe& q = *next.pending;
                out.probe(historyProbe(next.probe, m_linkId), 0,
                          [&q] { return capFailureText(q.failureText); });
                continue;
            }
            // A text with figures of its own has no row of its own to name it by.
            const qint64 textId = next.probe.textId;
            const QByteArray& figures = next.probe.figures;
            out.probe(historyProbe(next.probe, m_linkId), figures.isEmpty() ? textId : 0, [&] {
                return textId > 0 && text ? readFailureText(*text, textId, figures) : QByteArray();
            });
        }

        // The summaries; those of minutes and hours not written yet are summed up from the
        // raw probes, as the history view does.
        const auto summaries = [&](bool hours) {
            const qint64 length = hours ? msPerHour : msPerMinute;
            const auto period =
                hours ? HistoryCsvWriter::Period::Hour : HistoryCsvWriter::Period::Minute;
            const std::set<qint64>& fresh = hours ? m_freshHours : m_freshMinutes;
            const auto sumUp = [&](qint64 index) {
                const qint64 from = index * length;
                int count = 0;
                int failures = 0;
                std::vector<qint64> totals;
                RawProbeReader in(db, m_layout, m_linkId, from, from + length, m_open, m_queued);
                RawProbe p;
                while (in.next(p)) {
                    ++count;
                    if (!p.probe.ok)
                        ++failures;
                    if (p.probe.phases.totalUs >= 0)
                        totals.push_back(p.probe.phases.totalUs);
                }
                if (count > 0)
                    out.summary(period, summarize(from, count, failures, totals));
            };
            auto next = fresh.cbegin();
            if (db) {
                LinkRows rows(db, hours ? LinkRows::hours : LinkRows::minutes,
                              m_layout.summariesByMinute,
                              hours ? (m_layout.oldHours ? "hour_summary_old" : nullptr)
                                    : (m_layout.oldMinutes ? "minute_summary_old" : nullptr),
                              m_linkId, std::numeric_limits<qint64>::min(),
                              std::numeric_limits<qint64>::max());
                while (rows.next()) {
                    if (stopped())
                        return false;
                    const qint64 index = rows.time();
                    while (next != fresh.cend() && *next < index)
                        sumUp(*next++);
                    if (next != fresh.cend() && *next == index) {
                        sumUp(*next++);
                        continue;
                    }
                    out.summary(period, summaryFromRow(rows.row(), length));
                }
            }
            for (; next != fresh.cend(); ++next) {
                if (stopped())
                    return false;
                sumUp(*next);
            }
            return true;
        };
        // Asked once more at the end: a record too short to be asked about between its rows
        // is stopped too.
        if (!summaries(false) || !summaries(true) || stopped())
            return why();
    } catch (const Failure& f) {
        return cannotRead(m_path, f.code);
    }
    return {};
}

} // namespace tessarly::history
