#pragma once

#include "probe/ProbeOutcome.h"

#include <QDateTime>
#include <QFuture>
#include <QString>

#include <optional>
#include <vector>

namespace tessarly {

/// One recorded probe of a link, as the history keeps it.
struct HistoryProbe
{
    qint64 linkId = 0;
    QDateTime startedAtUtc;
    bool ok = false;
    int httpStatus = 0; ///< 0 when no response head arrived
    PhaseTimes phases;  ///< phases.totalUs is the response time
    qint64 bodyBytes = -1;
    /// The failure text (at most its first 64 KiB); empty for a success. Lists meant for a
    /// chart may leave it empty.
    QString failureText;
};

/// The probes of one link in one minute or one hour.
struct HistorySummary
{
    QDateTime startUtc; ///< the first instant of the minute or hour, UTC
    int count = 0;
    int failures = 0;
    /// How many of the probes have a response time (the figures below are 0 when none has).
    int timed = 0;
    /// Response times of the probes that have one, in microseconds.
    qint64 minUs = 0;
    qint64 meanUs = 0;
    qint64 maxUs = 0;
    qint64 p95Us = 0;
};

/// One confirmed down period of a link (the alert engine's confirmed Down to its Up).
struct HistoryIncident
{
    QDateTime startUtc;
    QDateTime endUtc; ///< invalid while the link is still down ("ongoing")
    QString firstFailureText;
};

/// Everything a link's history view shows, read in one go off the user-interface thread.
struct LinkHistory
{
    qint64 linkId = 0;
    QDateTime nowUtc; ///< the moment the figures below are taken at
    /// Share of successful probes, 0 to 1; empty where no probe fell in the period.
    std::optional<double> uptime24h;
    std::optional<double> uptime7d;
    std::optional<double> uptime30d;
    std::vector<HistoryProbe> lastHour;          ///< raw probes, oldest first
    std::vector<HistorySummary> last24hByMinute; ///< oldest first
    std::vector<HistorySummary> last30dByHour;   ///< oldest first
    std::optional<HistoryProbe> lastProbe;       ///< with its failure text
    std::vector<HistoryIncident> incidents;      ///< newest first
    /// Empty while the history is being kept; otherwise why not, in plain words
    /// ("The history file is read-only: …"). Figures above may still be shown.
    QString unavailableReason;
    /// The user switched recording off: nothing above was read.
    bool recordingOff = false;
};

/// What a card's tooltip shows, kept in memory by the recorder (no file read).
struct LinkGlance
{
    std::optional<qint64> lastTotalUs;
    std::optional<double> uptime24h;
};

/// Where the pages read the history from: the recorder in the program, a fake in tests.
/// Called on the user-interface thread.
class HistorySource
{
public:
    virtual ~HistorySource() = default;
    /// Reads everything the history view shows for `linkId`, off the user-interface thread;
    /// the future finishes with what could be read (unavailableReason says what could not).
    virtual QFuture<LinkHistory> linkHistory(qint64 linkId) const = 0;
    /// What the card's tooltip shows; from memory, cheap enough to call on every tooltip.
    virtual LinkGlance glance(qint64 linkId) const = 0;
    /// Writes `linkId`'s whole record (every raw probe kept, with its failure text, and every
    /// per-minute and per-hour summary kept) as CSV to `path`, off the user-interface thread,
    /// whole or not at all. The future finishes with the error in plain words, or an empty
    /// string once the file is written; cancelling it stops the write and leaves any file at
    /// `path` as it was.
    virtual QFuture<QString> exportCsv(qint64 linkId, const QString& path) const = 0;
};

namespace history {
/// The size the history file is kept to unless the user says otherwise: 1 GiB.
inline constexpr qint64 defaultBudgetBytes = qint64(1) << 30;
} // namespace history

} // namespace tessarly
