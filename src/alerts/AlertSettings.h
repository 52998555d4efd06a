#pragma once

class QSettings;
class QString;

namespace tessarly {

/// The user's alert choices as stored in QSettings. Anything missing, of the wrong type or
/// out of range falls back (missing, unreadable) or is clamped (numbers) so a hand-edited or
/// damaged settings file never stops the program.
struct AlertSettings
{
    static constexpr int minCount = 1;
    static constexpr int maxCount = 10;

    bool enabled = true;
    /// Consecutive failed probes before a link counts as down.
    int failuresToDown = 2;
    /// Consecutive successful probes before a down link counts as up again.
    int successesToUp = 1;
    /// A link with a "slow above" of its own is told of (once, confirmed as a Down is) when
    /// its successes are slower than that. Off unless the user turns it on.
    bool slowAlerts = false;

    static AlertSettings load(const QSettings& settings);
    /// A yes/no value as stored: only clear spellings ("true", "1", "no", ...) count;
    /// anything else, or nothing, is `fallback`.
    static bool readFlag(const QSettings& settings, const QString& key, bool fallback);
    void save(QSettings& settings) const;

    bool operator==(const AlertSettings&) const = default;
};

} // namespace tessarly
