#pragma once

#include "probe/ProbeOutcome.h"

#include <QDateTime>
#include <QString>

#include <utility>

namespace tessarly {

/// Outcome of one probe: success (a status from 200 to 299), or the failure text that the
/// card's error dialog shows word for word.
struct ProbeResult
{
    // A constructor rather than an aggregate: most places that make a result know only the
    // first three fields.
    ProbeResult(bool ok_ = false, int httpStatus_ = 0, QString failureText_ = {},
                PhaseTimes phases_ = {}, qint64 bodyBytes_ = -1)
        : ok(ok_), httpStatus(httpStatus_), failureText(std::move(failureText_)), phases(phases_),
          bodyBytes(bodyBytes_)
    {}

    bool ok = false;
    int httpStatus = 0; // 0 when no response head arrived
    QString failureText;
    /// libcurl's phase times; all -1 when the probe never reached libcurl.
    PhaseTimes phases;
    /// Bytes of response body received; -1 when no response came.
    qint64 bodyBytes = -1;
    /// What failed, in more words than the failure text where that text is fixed ("null"
    /// for a TLS failure): "The server's certificate expired on …". Empty when there is no more
    /// to say.
    QString failureDetail;
    /// The expiry of the server's own (leaf) certificate, read on an https probe whose
    /// handshake went through; invalid otherwise.
    QDateTime certificateNotAfterUtc;
};

} // namespace tessarly
