#include "app/AlertsController.h"

#include "alerts/Notifier.h"
#include "base/Clock.h"
#include "probe/ProbeOutcomes.h"
#include "storage/ApiData.h"

#ifdef TESSARLY_HAVE_DBUS
#include "alerts/DBusNotifier.h"
#endif

#include <QLoggingCategory>
#include <QNetworkInformation>
#include <QSystemTrayIcon>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace tessarly {

namespace {

Q_LOGGING_CATEGORY(lcAlerts, "tessarly.alerts")

/// Alerts as the tray's balloon messages, where no notification service exists.
class TrayNotifier final : public Notifier
{
public:
    explicit TrayNotifier(QSystemTrayIcon* tray) : m_tray(tray)
    {
        // Only the latest balloon can be on screen, so a click is about its links.
        connect(tray, &QSystemTrayIcon::messageClicked, this,
                [this] { Q_EMIT activated(m_shownLinks); });
    }

    void notify(const Alert& alert) override
    {
        // A balloon cannot be replaced or taken back: the next one covers it.
        if (alert.kind == Alert::Kind::Withdrawal)
            return;
        m_shownLinks = alert.linkIds;
        const bool warning = alert.urgency == Alert::Urgency::Critical;
        m_tray->showMessage(alert.title, alert.body,
                            warning ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information);
    }

private:
    QSystemTrayIcon* m_tray;
    QList<qint64> m_shownLinks;
};

} // namespace

AlertsController::AlertsController(ProbeOutcomes& outcomes, Clock& clock,
                                   std::unique_ptr<Notifier> notifier,
                                   const AlertSettings& settings, WallClock wallClock,
                                   QObject* parent)
    : QObject(parent), m_clock(clock), m_wallClock(std::move(wallClock)), m_engine(settings),
      m_notifier(std::move(notifier))
{
    connect(&outcomes, &ProbeOutcomes::outcomeShown, this, &AlertsController::observe);
    if (m_notifier) {
        connect(m_notifier.get(), &Notifier::activated, this, &AlertsController::activated);
#ifdef TESSARLY_HAVE_DBUS
        if (auto* dbus = qobject_cast<DBusNotifier*>(m_notifier.get())) {
            // No service (or a refusal) is reported once: every later alert would say the same.
            connect(dbus, &DBusNotifier::failed, this, [this](const QString& message) {
                if (std::exchange(m_failureLogged, true))
                    return;
                qCWarning(lcAlerts, "Tessarly could not show a notification: %s",
                          qUtf8Printable(message));
            });
        }
#endif
    }
}

AlertsController::~AlertsController() = default;

std::unique_ptr<Notifier> AlertsController::desktopNotifier(QSystemTrayIcon* tray)
{
#ifdef TESSARLY_HAVE_DBUS
    if (QDBusConnection bus = QDBusConnection::sessionBus(); bus.isConnected())
        return std::make_unique<DBusNotifier>(bus);
#endif
    if (tray)
        return std::make_unique<TrayNotifier>(tray);
    return nullptr;
}

bool AlertsController::followNetworkInformation()
{
    if (!QNetworkInformation::loadDefaultBackend())
        return false;
    QNetworkInformation* info = QNetworkInformation::instance();
    if (!info)
        return false;
    const auto apply = [this](QNetworkInformation::Reachability reachability) {
        // Only a clear "disconnected" holds alerts; "unknown" must never silence them, and a
        // local network may be where the watched servers live.
        setMachineOnline(reachability != QNetworkInformation::Reachability::Disconnected);
    };
    connect(info, &QNetworkInformation::reachabilityChanged, this, apply);
    apply(info->reachability());
    return true;
}

QDateTime AlertsController::nowUtc() const
{
    return m_wallClock ? m_wallClock() : QDateTime::currentDateTimeUtc();
}

AlertOverview AlertsController::overview() const
{
    AlertOverview result;
    result.up = m_engine.count(LinkState::Up);
    result.down = m_engine.count(LinkState::Down);
    result.unknown = m_engine.count(LinkState::Unknown);
    result.downNames = m_engine.downNames();
    result.offline = m_engine.isOffline();
    result.paused = m_engine.isPaused(nowUtc());
    if (result.paused)
        result.pausedUntilUtc = m_pausedUntilUtc;
    result.enabled = m_engine.settings().enabled;
    result.unwatched = m_unwatched;
    return result;
}

void AlertsController::setSettings(const AlertSettings& settings)
{
    m_engine.setSettings(settings);
    schedule();
    Q_EMIT overviewChanged();
}

void AlertsController::setUnwatched(bool unwatched)
{
    if (unwatched == m_unwatched)
        return;
    m_unwatched = unwatched;
    Q_EMIT overviewChanged();
}

void AlertsController::observe(const ProbeOutcome& outcome)
{
    // A link not saved yet has no id to keep its state under.
    if (outcome.linkId == 0)
        return;
    LinkObservation observation;
    observation.linkId = outcome.linkId;
    observation.name = outcome.name;
    observation.url = outcome.url;
    observation.ok = outcome.ok;
    observation.failureText = outcome.failureText;
    observation.failureDetail = outcome.failureDetail;
    observation.durationMs = outcome.durationNs / 1'000'000;
    observation.httpStatus = outcome.httpStatus;
    observation.connectionError = !outcome.ok && isConnectionFailure(outcome.failureText);
    // Received now, on the same clock the deliveries are scheduled on; never backwards.
    m_lastNs = std::max(m_lastNs, m_clock.nowNs());
    observation.atNs = m_lastNs;
    observation.atUtc = nowUtc();
    const LinkState before = m_engine.state(outcome.linkId);
    const bool offlineBefore = m_engine.isOffline();
    m_engine.observe(observation);
    schedule();
    // Building the overview looks at every link, so with thousands of links it is asked for
    // only when this outcome can have changed it: the link's state, the offline flag, or the
    // name under which a link that is down is listed.
    const LinkState after = m_engine.state(outcome.linkId);
    bool downLabelChanged = false;
    if (after == LinkState::Down) {
        auto& seenAs = m_downSeenAs[outcome.linkId];
        downLabelChanged = seenAs.first != outcome.name || seenAs.second != outcome.url;
        seenAs = {outcome.name, outcome.url};
    } else {
        m_downSeenAs.remove(outcome.linkId);
    }
    if (after != before || m_engine.isOffline() != offlineBefore || downLabelChanged)
        Q_EMIT overviewChanged();
}

void AlertsController::restoreDown(const QHash<qint64, QDateTime>& sinceUtc)
{
    for (auto it = sinceUtc.cbegin(); it != sinceUtc.cend(); ++it)
        m_engine.restoreDown(it.key(), it.value());
    schedule();
    Q_EMIT overviewChanged();
}

void AlertsController::setMachineOnline(bool online)
{
    m_engine.setMachineOnline(online);
    schedule();
    Q_EMIT overviewChanged();
}

void AlertsController::setLinkPolicy(qint64 linkId, const AlertEngine::LinkPolicy& policy)
{
    m_engine.setLinkPolicy(linkId, policy);
    schedule();
}

bool AlertsController::notifyNow(const Alert& notice)
{
    const qint64 linkId = notice.linkIds.value(0);
    if (!m_notifier || !m_engine.settings().enabled || m_engine.isPaused(nowUtc()) ||
        m_engine.linkPolicy(linkId).muted)
        return false;
    m_notifier->notify(notice);
    return true;
}

void AlertsController::forgetLink(qint64 id)
{
    const int before = m_engine.count(LinkState::Up) + m_engine.count(LinkState::Down) +
                       m_engine.count(LinkState::Unknown);
    m_engine.forget(id);
    m_downSeenAs.remove(id);
    const int after = m_engine.count(LinkState::Up) + m_engine.count(LinkState::Down) +
                      m_engine.count(LinkState::Unknown);
    if (after == before)
        return;
    schedule();
    Q_EMIT overviewChanged();
}

void AlertsController::linkChanged(const ApiData& link)
{
    if (!link.id)
        return;
    const qint64 id = *link.id;
    const QString name = link.nama.value_or(QString());
    const QString url = link.url.value_or(QString());
    if (!m_engine.relabel(id, name, url))
        return;
    // Only a link that is down is named in the overview.
    if (m_engine.state(id) != LinkState::Down)
        return;
    m_downSeenAs[id] = {name, url};
    Q_EMIT overviewChanged();
}

void AlertsController::pauseFor(qint64 seconds)
{
    m_pausedUntilUtc = nowUtc().addSecs(seconds);
    m_engine.pauseUntil(m_pausedUntilUtc);
    schedulePauseEnd();
    Q_EMIT overviewChanged();
}

void AlertsController::pauseUntilTomorrow()
{
    m_pausedUntilUtc = AlertEngine::nextLocalMidnight(nowUtc());
    m_engine.pauseUntil(m_pausedUntilUtc);
    schedulePauseEnd();
    Q_EMIT overviewChanged();
}

void AlertsController::pauseUntilResumed()
{
    m_engine.pauseUntilResumed();
    m_pausedUntilUtc = {};
    m_pauseEndCall.reset();
    Q_EMIT overviewChanged();
}

void AlertsController::resume()
{
    m_engine.resume();
    m_pausedUntilUtc = {};
    m_pauseEndCall.reset();
    schedule(); // what went down meanwhile is told now
    Q_EMIT overviewChanged();
}

void AlertsController::schedule()
{
    const std::optional<qint64> due = m_engine.nextDueNs();
    if (!due) {
        m_dueCall.reset();
        return;
    }
    // Every outcome of a burst asks again for the same moment: keep the call already set.
    if (m_dueCall && *due == m_dueAtNs)
        return;
    m_dueAtNs = *due;
    m_dueCall = m_clock.callAt(*due, this, [this] { deliverDue(); });
}

void AlertsController::deliverDue()
{
    m_dueCall.reset(); // it has fired
    m_lastNs = std::max(m_lastNs, m_clock.nowNs());
    const std::vector<Alert> alerts = m_engine.takeDue({m_lastNs, nowUtc()});
    if (m_notifier) {
        for (const Alert& alert : alerts)
            m_notifier->notify(alert);
    }
    schedule();
    Q_EMIT overviewChanged();
}

void AlertsController::schedulePauseEnd()
{
    // The engine ends a timed pause by itself; this only lets the tray show it in time. The
    // wall-clock wait is measured now: a sleep in between delays the repaint, nothing else.
    m_pauseEndCall.reset();
    if (!m_pausedUntilUtc.isValid())
        return;
    const qint64 waitMs = std::max<qint64>(0, nowUtc().msecsTo(m_pausedUntilUtc));
    const qint64 waitNs = std::min<qint64>(waitMs, qint64(7) * 24 * 3600 * 1000) * 1'000'000;
    m_pauseEndCall = m_clock.callAt(m_clock.nowNs() + waitNs + 1'000'000, this, [this] {
        m_pauseEndCall.reset();
        if (!m_engine.isPaused(nowUtc())) {
            m_pausedUntilUtc = {};
            deliverDue(); // the engine ends the pause there, telling what went down meanwhile
            return;
        }
        schedulePauseEnd(); // the wall clock was set back meanwhile
        Q_EMIT overviewChanged();
    });
}

} // namespace tessarly
