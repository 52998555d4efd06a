#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

namespace tessarly {

/// One probe outcome as the alert engine sees it: only outcomes a card showed reach it, so a
/// superseded probe (dropped by the card when the Home page renders again) is never counted.
struct LinkObservation
{
    qint64 linkId = 0;
    QString name;
    QString url;
    bool ok = false;
    QString failureText;
    /// More words where the failure text is fixed (a TLS failure's reason); often empty.
    QString failureDetail;
    /// The answer's HTTP status; 0 where none came.
    int httpStatus = 0;
    /// The probe never reached an answer (see isConnectionFailure()).
    bool connectionError = false;
    /// How long the probe took, in milliseconds; -1 when not known.
    qint64 durationMs = -1;
    /// Monotonic nanoseconds (the probe clock); never goes backwards.
    qint64 atNs = 0;
    QDateTime atUtc;
};

/// True for the failure texts of a probe that never got an answer: the connection failed, or
/// the request could not even be sent in time. A server that answered (any status) is not one.
bool isConnectionFailure(const QString& failureText);

} // namespace tessarly
