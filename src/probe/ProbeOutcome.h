#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>

namespace tessarly {

/// One outcome a link cycle showed on its card: the latest probe of a link ended. Superseded
/// probes never make one. A plain value, copied into queued connections.
struct ProbeOutcome
{
    /// The link's stored id; 0 for a link that has none (not saved yet).
    qint64 linkId = 0;
    /// The link's name and address as they were probed (empty when the link has none).
    QString name;
    QString url;
    /// True for a success (a status from 200 to 299 and, where declared, a valid JSON body).
    bool ok = false;
    /// The text the card's error dialog shows for a failure; empty for a success.
    QString failureText;
    /// The response's status; 0 when no response head arrived (time-out, refused, ...).
    int httpStatus = 0;
    /// When the probe started, by the system's wall clock, in UTC.
    QDateTime startedAtUtc;
    /// How long the probe took, start to outcome, on the cycle's monotonic clock.
    qint64 durationNs = 0;
    /// When the outcome was shown, on the cycle's monotonic clock (Clock::nowNs()); the
    /// card's countdown starts there.
    qint64 shownAtNs = 0;

    friend bool operator==(const ProbeOutcome&, const ProbeOutcome&) = default;
};

} // namespace tessarly

Q_DECLARE_METATYPE(tessarly::ProbeOutcome)
