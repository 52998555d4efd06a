#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>

namespace tessarly {

/// libcurl's timings of one transfer, each from the start of the transfer to the end of that
/// phase, in microseconds (CURLINFO_*_TIME_T); -1 where the phase was not reached or not
/// measured (no TLS on plain HTTP, no first byte on a time-out).
struct PhaseTimes
{
    qint64 nameLookupUs = -1;
    qint64 connectUs = -1;
    qint64 tlsUs = -1;
    qint64 firstByteUs = -1;
    qint64 totalUs = -1;

    friend bool operator==(const PhaseTimes&, const PhaseTimes&) = default;
};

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
    /// The transfer's phase times as libcurl measured them (all -1 when the probe never
    /// reached libcurl, for example an address it refused at once).
    PhaseTimes phases;
    /// Bytes of response body received; -1 when no response came.
    qint64 bodyBytes = -1;
    /// More words on a failure whose text is fixed (a TLS failure's reason); often empty.
    QString failureDetail;
    /// The expiry of the server's certificate seen by this probe (https); invalid otherwise.
    QDateTime certificateNotAfterUtc;

    friend bool operator==(const ProbeOutcome&, const ProbeOutcome&) = default;
};

} // namespace tessarly

Q_DECLARE_METATYPE(tessarly::ProbeOutcome)
