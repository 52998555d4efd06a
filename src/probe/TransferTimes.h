#pragma once

#include "probe/ProbeOutcome.h"

#include <QDateTime>

#include <curl/curl.h>

namespace tessarly::probe {

/// What curl measured of a finished transfer's phases, in µs from its start. curl reports 0
/// for a phase it never reached (and for TLS on plain http); here that is -1, "not reached".
/// The engine's report and the benchmarks' copies of its per-probe work read them so.
PhaseTimes phaseTimesOf(CURL* easy);

/// What a report reads of a finished transfer, besides its texts.
struct FinishedTransfer
{
    long status = 0;  // of the final response; 0 when no head came
    long osErrno = 0; // the system's error number of the last failed call, if any
    curl_off_t declaredLength = -1;
    curl_off_t received = 0; // body bytes of the final response
    PhaseTimes phases;
    long verifyResult = 0;
    QDateTime certificateNotAfter; // of the server's own certificate; null on plain http
};

/// The figures of a finished transfer, read once each: the engine's report and the
/// benchmarks' copies of its per-probe work read them through this.
FinishedTransfer finishedTransferOf(CURL* easy);

} // namespace tessarly::probe
