#pragma once

#include <QString>

#include <optional>

namespace tessarly::history {

// The history's figures as people read them: in the history window and in a card's tool tip.

/// "99.95 %": a share of successful probes in percent, cut down (never rounded up) to two
/// decimals, so that "100 %" means no failure at all and "0 %" no success at all; "—" where
/// no probe fell in the period.
QString uptimeText(std::optional<double> uptime);
/// "45 s", "12 min 05 s", "3 h 20 min", "2 d 4 h": how long a down period lasted, in the
/// history window's list. (An alert's "Back up after 12 min 5 s" is AlertEngine::durationText:
/// the two texts are each fixed where they are shown.)
QString durationText(qint64 seconds);
/// Microseconds as milliseconds for people: "0.81 ms", "12.4 ms", "1,234 ms".
QString millisecondsText(qint64 us);

} // namespace tessarly::history
