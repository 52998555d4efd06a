#pragma once

#include "alerts/AlertEngine.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>

class QSystemTrayIcon;

namespace tessarly {

class Clock;
struct ApiData;
class Notifier;
class ProbeOutcomes;
class ScheduledCall;
struct ProbeOutcome;

/// What the tray and the window caption show about the watched links.
struct AlertOverview
{
    int up = 0;
    int down = 0;
    int unknown = 0;
    /// In the order they went down.
    QStringList downNames;
    bool offline = false;
    bool paused = false;
    /// The time a timed pause ends (invalid: until resumed, or not paused).
    QDateTime pausedUntilUtc;
    bool enabled = true;
    /// Nothing is being probed (another page than Home is shown, without watching in the
    /// background).
    bool unwatched = false;

    int watched() const { return up + down + unknown; }
};

/// Follows the outcomes the cards show, runs them through one AlertEngine and sends what it
/// decides through a Notifier, at the time the engine asks for. Also feeds the engine the
/// machine's own connectivity where the platform reports it.
class AlertsController final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AlertsController)

public:
    using WallClock = std::function<QDateTime()>;

    /// `clock` must be the clock the cards run on (their outcomes' times); `wallClock` gives
    /// UTC now (the system's by default). Follows `outcomes` until destroyed; both borrowed.
    AlertsController(ProbeOutcomes& outcomes, Clock& clock, std::unique_ptr<Notifier> notifier,
                     const AlertSettings& settings, WallClock wallClock = {},
                     QObject* parent = nullptr);
    ~AlertsController() override;

    /// The desktop's notifier: the notification service on the session bus where there is
    /// one (Linux), else the tray's balloons when `tray` is given, else none (nullptr).
    static std::unique_ptr<Notifier> desktopNotifier(QSystemTrayIcon* tray);

    /// Feeds the machine's connectivity (QNetworkInformation) to the engine from now on, if
    /// a backend loads. Returns whether one did. "Unknown" counts as online.
    bool followNetworkInformation();

    const AlertEngine& engine() const { return m_engine; }
    /// Hears the engine's confirmed changes of state (see AlertEngine::setStateObserver).
    void setStateObserver(AlertEngine::StateObserver o) { m_engine.setStateObserver(std::move(o)); }
    Notifier* notifier() const { return m_notifier.get(); }
    AlertOverview overview() const;

    /// The user's new choices, in force from the next outcome on.
    void setSettings(const AlertSettings& settings);
    /// A link's own alerting (its checks' mute and counts); see AlertEngine::LinkPolicy.
    void setLinkPolicy(qint64 linkId, const AlertEngine::LinkPolicy& policy);
    /// Sends `notice` (one link's news that is no change of state) at once, unless alerts
    /// are off or paused or its link is muted. Returns whether it went out.
    bool notifyNow(const Alert& notice);
    /// Whether the links are not being probed at all (another page is shown, without
    /// watching in the background). The user chose it, so it is shown, not notified.
    void setUnwatched(bool unwatched);

    void observe(const ProbeOutcome& outcome);
    void setMachineOnline(bool online);
    /// Stops watching link `id` (deleted or switched off), so a link that was down when it
    /// went away does not keep the tray red.
    void forgetLink(qint64 id);
    /// Link `link` was saved, still watched: a rename shows in the tray and the caption at
    /// once rather than at its next outcome.
    void linkChanged(const ApiData& link);
    /// The links that were down when the program last ran, with when each went down (the
    /// history's open down periods): not announced again as new (AlertEngine::restoreDown).
    void restoreDown(const QHash<qint64, QDateTime>& sinceUtc);
    void pauseFor(qint64 seconds);
    void pauseUntilTomorrow();
    void pauseUntilResumed();
    void resume();

Q_SIGNALS:
    /// Something the overview shows may have changed.
    void overviewChanged();
    /// The user clicked one of the notifications, which spoke of `linkIds` (empty: of no
    /// link in particular, as the offline notice).
    void activated(const QList<qint64>& linkIds);

private:
    QDateTime nowUtc() const;
    void deliverDue();
    void schedule();
    void schedulePauseEnd();

    Clock& m_clock;
    WallClock m_wallClock;
    AlertEngine m_engine;
    std::unique_ptr<Notifier> m_notifier;
    std::unique_ptr<ScheduledCall> m_dueCall;
    qint64 m_dueAtNs = 0;
    std::unique_ptr<ScheduledCall> m_pauseEndCall;
    QDateTime m_pausedUntilUtc;
    qint64 m_lastNs = 0;
    bool m_failureLogged = false;
    bool m_unwatched = false;
    // The name and address each link that is down was last seen under (see observe()).
    QHash<qint64, std::pair<QString, QString>> m_downSeenAs;
};

} // namespace tessarly
