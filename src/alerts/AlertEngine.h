#pragma once

#include "alerts/AlertSettings.h"
#include "alerts/LinkObservation.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace tessarly {

enum class LinkState
{
    Unknown, ///< not probed yet (or not since the program started)
    Up,
    Down,
};

/// One notification to send, or to take off the screen.
///
/// Titles and bodies are plain text on which outside text is already on one line, without
/// control or reordering characters and cut to length (see NotificationText.h); a notifier
/// whose service reads markup escapes them itself.
struct Alert
{
    enum class Kind
    {
        Down,       ///< one link confirmed down
        Up,         ///< one link back up
        Summary,    ///< several links changed within the grouping window
        Offline,    ///< Tessarly itself lost the network (or cannot watch the links)
        Withdrawal, ///< nothing to show: only takes `withdraws` off the screen
        Notice,     ///< news of one link that is no change of state (a certificate expiring)
    };
    enum class Urgency
    {
        Normal,
        Critical, ///< a link went down, or Tessarly went offline: stays until dismissed
    };
    Kind kind = Kind::Down;
    QString title;
    QString body;
    QList<qint64> linkIds;
    Urgency urgency = Urgency::Normal;
    /// This notification's number, by which a later one replaces or withdraws it (0: none).
    qint64 id = 0;
    /// The notification on screen whose place this one takes (0: it is shown as a new one).
    qint64 replaces = 0;
    /// Notifications on screen whose news is out of date: they are closed.
    QList<qint64> withdraws;

    bool operator==(const Alert&) const = default;
};

/// A confirmed change of one link's state, reported as it happens whether alerts are on, off
/// or paused (the history keeps the down periods from these).
struct LinkStateChange
{
    qint64 linkId = 0;
    LinkState from = LinkState::Unknown;
    LinkState to = LinkState::Unknown;
    QDateTime atUtc;
    /// To Down: when the failures that confirmed it began, and the first one's text.
    QDateTime downSinceUtc;
    QString firstFailureText;
    /// A Down taken back: Tessarly itself went offline before it was sent.
    bool retracted = false;
};

/// Now, on both clocks: the monotonic one orders and groups, the wall one measures outages
/// (it keeps running while the computer sleeps) and ends a pause.
struct AlertMoment
{
    qint64 ns = 0;
    QDateTime utc;
};

/// Follows the outcomes the cards show and decides what to tell the user, and when.
///
/// - A link is Down after `failuresToDown` consecutive failures and Up again after
///   `successesToUp` consecutive successes; one that alternates never changes state.
/// - Tessarly is offline while the machine says so (setMachineOnline()) or when every watched
///   link, on at least two hosts, failed to connect within a short window. Offline, failures
///   do not count and a Down not yet sent is taken back; once back online every failing link
///   is confirmed afresh. After a wake from sleep the same happens.
/// - Changes within the grouping window go out as one summary.
/// - Nothing is sent while alerts are off or paused; the state keeps following the links.
///   The links that went down during a pause and are still down when it ends (resume(), or
///   the time of a timed pause passing) are told once, together, at its end.
/// - What is on screen stays current: every notification has a number, and each link the
///   number of the last one that spoke of it. A notification all of whose links have been
///   spoken of again since (or have changed while alerts were held) is out of date: the next
///   one about them takes its place (replaces), and any other out of date is withdrawn. So
///   a recovery takes the place of its link's Down, and a summary of the place of the
///   summary it follows up on; a Down told in a summary with others stays until each of
///   them is back up. The offline notice is withdrawn once the network is back.
/// - Links that were down when the program last ran (restoreDown()) are not news when they
///   are found down again; their recovery is.
///
/// The engine holds no timer: the owner calls takeDue() at nextDueNs(), and once more when a
/// timed pause ends.
class AlertEngine final
{
public:
    static constexpr qint64 secondNs = 1'000'000'000;
    static constexpr qint64 groupWindowNs = 3 * secondNs;
    static constexpr qint64 offlineWindowNs = 10 * secondNs;
    /// A guess that every server is down rather than the network stops after this long, so a
    /// real outage of every watched server is still reported.
    static constexpr qint64 inferredOfflineLimitNs = 120 * secondNs;
    static constexpr qint64 wakeJumpNs = 30 * secondNs;
    static constexpr int maxNameLength = 80;
    static constexpr int maxNamesInSummary = 8;
    static constexpr int maxFailureLineLength = 200;

    explicit AlertEngine(const AlertSettings& settings = {});

    void setSettings(const AlertSettings& settings);
    const AlertSettings& settings() const { return m_settings; }

    /// A link's own alerting: muted (its changes of state are still kept and reported to the
    /// state observer, but never notified), and its own counts of failures and successes in
    /// place of the settings' (each clamped as the settings are). The default is none.
    struct LinkPolicy
    {
        bool muted = false;
        std::optional<int> failuresToDown;
        std::optional<int> successesToUp;
        /// Successes slower than this are "slow" (told only with AlertSettings::slowAlerts).
        std::optional<qint64> slowAboveMs;
        bool operator==(const LinkPolicy&) const = default;
    };
    void setLinkPolicy(qint64 linkId, const LinkPolicy& policy);
    LinkPolicy linkPolicy(qint64 linkId) const { return m_policies.value(linkId); }

    /// Hears every confirmed change of state from now on (nullptr: nobody). It must not call
    /// back into the engine.
    using StateObserver = std::function<void(const LinkStateChange&)>;
    void setStateObserver(StateObserver observer) { m_stateObserver = std::move(observer); }

    void observe(const LinkObservation& observation);
    void setMachineOnline(bool online);
    /// Stops watching link `id` (deleted or switched off): its state and its alerts not yet
    /// delivered go.
    void forget(qint64 id);
    /// Link `id` was saved under `name` and `url`: the overview and the next alerts name it
    /// so at once, before its next outcome. Its state stays. Returns whether anything the
    /// engine knew of the link changed.
    bool relabel(qint64 id, const QString& name, const QString& url);
    /// The link was down, since `sinceUtc`, when the program last ran (its down period was
    /// never closed): found down again it is not announced as new, and its recovery counts
    /// from `sinceUtc`. Ignored for a link that has been up since the program started.
    void restoreDown(qint64 linkId, const QDateTime& sinceUtc);

    void pauseUntil(const QDateTime& utc);
    void pauseUntilResumed();
    /// Ends a pause; the links that went down during it and are still down are told at once.
    void resume();
    bool isPaused(const QDateTime& nowUtc) const;
    /// The next local midnight after `nowUtc`, as UTC ("until tomorrow").
    static QDateTime nextLocalMidnight(const QDateTime& nowUtc);

    /// The alerts due at `now`; those held back by a pause or by alerts being off are dropped
    /// (withdrawals never are). A timed pause whose end has passed ends here.
    std::vector<Alert> takeDue(const AlertMoment& now);
    /// When takeDue() has something to hand out, if ever (monotonic ns).
    std::optional<qint64> nextDueNs() const;

    LinkState state(qint64 linkId) const;
    bool isOffline() const { return m_machineOffline || m_inferredOffline; }
    int count(LinkState state) const;
    /// Names of the links that are down, in the order they went down.
    QStringList downNames() const;

    static QString offlineText();
    static QString durationText(qint64 ms);

private:
    struct Link
    {
        LinkState state = LinkState::Unknown;
        int failures = 0;
        int successes = 0;
        QString name;
        QString url;
        QString host; ///< of url, parsed once per address
        QString failureText;
        QString failureDetail;
        int httpStatus = 0;
        bool lastWasConnectionFailure = false;
        qint64 lastAtNs = 0;
        QDateTime firstFailureUtc;
        QString firstFailureText;
        QDateTime downSinceUtc;
        qint64 downOrder = 0;
        bool everUp = false;
        /// Went down while alerts were paused, and nobody was told yet.
        bool downWhilePaused = false;
        /// The last notification sent that spoke of this link (0: none).
        qint64 noticeId = 0;
        /// Slow successes in a row, fast ones since it was told slow, and whether it was.
        int slowCount = 0;
        int fastCount = 0;
        bool slowTold = false;
    };
    void observeSpeed(const LinkObservation& o, Link& link);
    static QString reasonLine(const Link& link);
    int failuresToDown(qint64 linkId) const;
    int successesToUp(qint64 linkId) const;
    QHash<qint64, LinkPolicy> m_policies;
    struct Change
    {
        qint64 linkId;
        LinkState to;
        LinkState from;
        qint64 downForMs;
    };

    void change(qint64 linkId, Link& link, LinkState to, const LinkObservation& observation);
    void enterOffline();
    void leaveOffline();
    void resetFailureCounts();
    void updateInferredOffline(qint64 nowNs);
    Alert makeAlert(const std::vector<Change>& changes) const;
    void setState(Link& link, LinkState to);
    void endPause();
    void send(Alert& alert);
    void hold(const Alert& alert, bool paused, QList<qint64>& outOfDate);
    void release(qint64 noticeId, QList<qint64>& outOfDate);

    AlertSettings m_settings;
    StateObserver m_stateObserver;
    QHash<qint64, Link> m_links;
    /// How many links are in each state, by the LinkState's value.
    int m_stateCounts[3] = {0, 0, 0};
    int m_connectionFailing = 0;
    bool m_machineOffline = false;
    bool m_inferredOffline = false;
    bool m_inferenceSpent = false;
    qint64 m_inferredSinceNs = 0;
    std::optional<qint64> m_lastOfflineScanNs;
    std::optional<qint64> m_lastNs;
    QDateTime m_lastUtc;
    qint64 m_downCounter = 0;

    std::vector<Change> m_pending;
    qint64 m_pendingDueNs = 0;
    std::vector<Alert> m_ready;

    bool m_pausedIndefinitely = false;
    QDateTime m_pausedUntilUtc;

    /// Links down when the program last ran, not seen since.
    QHash<qint64, QDateTime> m_restored;
    qint64 m_lastNoticeId = 0;
    /// Each notification on screen that speaks of links: of how many it is still the last word.
    QHash<qint64, int> m_noticeLinks;
    qint64 m_offlineNoticeId = 0;
};

} // namespace tessarly
