#pragma once

#include "probe/ProbeOutcome.h"

#include <curl/curl.h>

namespace tessarly::probe {

/// What curl measured of a finished transfer's phases, in µs from its start. curl reports 0
/// for a phase it never reached (and for TLS on plain http); here that is -1, "not reached".
/// The engine's report and the benchmarks' copies of its per-probe work read them so.
PhaseTimes phaseTimesOf(CURL* easy);

} // namespace tessarly::probe
