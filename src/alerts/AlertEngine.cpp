#include "AlertEngine.h"

#include "alerts/NotificationText.h"

#include <QTimeZone>
#include <QUrl>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tessarly {

namespace {

// Names, addresses and failure texts come from outside: each goes on one line without
// control or reordering characters first, and is cut after that, on a whole character.
QString capped(const QString& text, int length)
{
    return notificationText::cut(notificationText::oneLine(text), length);
}

QString displayName(const QString& name, const QString& url)
{
    const QString shown = capped(name, AlertEngine::maxNameLength);
    return shown.isEmpty() ? capped(url, AlertEngine::maxNameLength) : shown;
}

QString hostOf(const QString& url)
{
    const QString host = notificationText::oneLine(QUrl(url).host());
    return host.isEmpty() ? capped(url, AlertEngine::maxNameLength) : host;
}

QString firstLine(const QString& text)
{
    // Look only at the head: a failure text may be megabytes of body.
    const QString head = text.left(AlertEngine::maxFailureLineLength * 4);
    const qsizetype end = head.indexOf(QLatin1Char('\n'));
    return capped(end < 0 ? head : head.left(end), AlertEngine::maxFailureLineLength);
}

QString nameList(QStringList names)
{
    const qsizetype more = names.size() - AlertEngine::maxNamesInSummary;
    if (more > 0) {
        names = names.mid(0, AlertEngine::maxNamesInSummary);
        return names.join(u", "_s) + u" and %1 more"_s.arg(more);
    }
    return names.join(u", "_s);
}

QString countLine(qsizetype count, const char* one, const char* many, const QStringList& names)
{
    const QString what = count == 1 ? QString::fromLatin1(one) : QString::fromLatin1(many);
    return u"%1 %2: %3"_s.arg(count).arg(what, nameList(names));
}

} // namespace

AlertEngine::AlertEngine(const AlertSettings& settings)
{
    setSettings(settings);
}

void AlertEngine::setSettings(const AlertSettings& settings)
{
    m_settings = settings;
    m_settings.failuresToDown =
        std::clamp(settings.failuresToDown, AlertSettings::minCount, AlertSettings::maxCount);
    m_settings.successesToUp =
        std::clamp(settings.successesToUp, AlertSettings::minCount, AlertSettings::maxCount);
}

void AlertEngine::observe(const LinkObservation& o)
{
    // A wall clock that ran far ahead of the monotonic one means the computer slept: probes
    // that spanned the sleep and the first ones after it fail for reasons of our own.
    if (m_lastNs && o.atUtc.isValid() && m_lastUtc.isValid()) {
        const qint64 wallNs = m_lastUtc.msecsTo(o.atUtc) * 1'000'000;
        if (wallNs - (o.atNs - *m_lastNs) > wakeJumpNs)
            resetFailureCounts();
    }
    if (!m_lastNs || o.atNs >= *m_lastNs) {
        m_lastNs = o.atNs;
        m_lastUtc = o.atUtc;
    }

    auto found = m_links.find(o.linkId);
    if (found == m_links.end()) {
        found = m_links.insert(o.linkId, Link());
        ++m_stateCounts[int(LinkState::Unknown)];
        if (const auto restored = m_restored.constFind(o.linkId); restored != m_restored.cend()) {
            // Down when the program last ran: it is down until it answers, as the history
            // (whose down period is still open) says.
            found->downSinceUtc = *restored;
            found->downOrder = ++m_downCounter;
            setState(*found, LinkState::Down);
            m_restored.erase(restored);
        }
    }
    Link& link = *found;
    link.name = o.name;
    if (link.url != o.url || link.host.isNull()) {
        link.url = o.url;
        link.host = QUrl(o.url).host();
    }
    link.lastAtNs = o.atNs;
    const bool connectionFailure = !o.ok && o.connectionError;
    if (connectionFailure != link.lastWasConnectionFailure)
        m_connectionFailing += connectionFailure ? 1 : -1;
    link.lastWasConnectionFailure = connectionFailure;

    if (m_inferredOffline && !connectionFailure) {
        // Something answered: the network is there.
        m_inferredOffline = false;
        if (!m_machineOffline)
            leaveOffline();
    }
    if (o.ok)
        m_inferenceSpent = false;
    updateInferredOffline(o.atNs);

    if (o.ok) {
        observeSpeed(o, link);
        link.failures = 0;
        link.successes = std::min(link.successes + 1, AlertSettings::maxCount);
        if (link.state == LinkState::Unknown)
            change(o.linkId, link, LinkState::Up, o);
        else if (link.state == LinkState::Down && link.successes >= successesToUp(o.linkId))
            change(o.linkId, link, LinkState::Up, o);
        return;
    }

    link.successes = 0;
    link.slowCount = 0; // a failure is not slow
    link.failureText = o.failureText;
    link.failureDetail = o.failureDetail;
    link.httpStatus = o.httpStatus;
    // Offline, a failure says nothing about the link.
    if (isOffline() || link.state == LinkState::Down)
        return;
    if (link.failures == 0) {
        link.firstFailureUtc = o.atUtc;
        link.firstFailureText = o.failureText;
    }
    link.failures = std::min(link.failures + 1, AlertSettings::maxCount);
    if (link.failures >= failuresToDown(o.linkId))
        change(o.linkId, link, LinkState::Down, o);
}

void AlertEngine::setState(Link& link, LinkState to)
{
    --m_stateCounts[int(link.state)];
    ++m_stateCounts[int(to)];
    link.state = to;
    if (to == LinkState::Up) {
        link.everUp = true;
        link.downWhilePaused = false;
    }
}

void AlertEngine::change(qint64 linkId, Link& link, LinkState to, const LinkObservation& o)
{
    const LinkState from = link.state;
    setState(link, to);
    qint64 downForMs = 0;
    if (to == LinkState::Down) {
        link.downSinceUtc = link.firstFailureUtc.isValid() ? link.firstFailureUtc : o.atUtc;
        link.downOrder = ++m_downCounter;
    } else if (from == LinkState::Down && link.downSinceUtc.isValid() && o.atUtc.isValid()) {
        downForMs = std::max<qint64>(0, link.downSinceUtc.msecsTo(o.atUtc));
    }
    if (m_stateObserver) {
        LinkStateChange c{linkId, from, to, o.atUtc, {}, {}, false};
        if (to == LinkState::Down) {
            c.downSinceUtc = link.downSinceUtc;
            c.firstFailureText = link.firstFailureText;
        }
        m_stateObserver(c);
    }
    if (from == LinkState::Unknown && to == LinkState::Up)
        return; // the first answer is no news
    if (m_policies.value(linkId).muted)
        return; // kept, not told

    // A change that undoes one not yet sent cancels both: the user never hears of a blip.
    const auto undone = std::find_if(m_pending.begin(), m_pending.end(),
                                     [&](const Change& c) { return c.linkId == linkId; });
    if (undone != m_pending.end()) {
        m_pending.erase(undone);
        return;
    }
    if (m_pending.empty())
        m_pendingDueNs = o.atNs + groupWindowNs;
    m_pending.push_back({linkId, to, from, downForMs});
}

void AlertEngine::setLinkPolicy(qint64 linkId, const LinkPolicy& policy)
{
    if (policy == LinkPolicy{})
        m_policies.remove(linkId);
    else
        m_policies.insert(linkId, policy);
    if (policy.muted) {
        // What was about to be told of it is not told.
        m_pending.erase(std::remove_if(m_pending.begin(), m_pending.end(),
                                       [linkId](const Change& c) { return c.linkId == linkId; }),
                        m_pending.end());
    }
}

void AlertEngine::observeSpeed(const LinkObservation& o, Link& link)
{
    const LinkPolicy policy = m_policies.value(o.linkId);
    if (!policy.slowAboveMs || o.durationMs < 0) {
        link.slowCount = 0;
        return;
    }
    if (o.durationMs <= *policy.slowAboveMs) {
        link.slowCount = 0;
        // Fast again, as often as a recovery needs: a later slow spell is told anew.
        if (link.slowTold && ++link.fastCount >= successesToUp(o.linkId)) {
            link.slowTold = false;
            link.fastCount = 0;
        }
        return;
    }
    link.fastCount = 0;
    link.slowCount = std::min(link.slowCount + 1, AlertSettings::maxCount);
    if (link.slowTold || link.slowCount < failuresToDown(o.linkId))
        return;
    link.slowTold = true;
    if (!m_settings.slowAlerts || policy.muted || isOffline())
        return;
    Alert notice;
    notice.kind = Alert::Kind::Notice;
    notice.title = displayName(link.name, link.url) + u" is slow"_s;
    notice.body =
        hostOf(link.url) +
        u"\nAnswered in %1 ms; slow above %2 ms"_s.arg(o.durationMs).arg(*policy.slowAboveMs);
    notice.linkIds = {o.linkId};
    m_ready.push_back(std::move(notice));
}

int AlertEngine::failuresToDown(qint64 linkId) const
{
    const auto own = m_policies.value(linkId).failuresToDown;
    return own ? std::clamp(*own, AlertSettings::minCount, AlertSettings::maxCount)
               : m_settings.failuresToDown;
}

int AlertEngine::successesToUp(qint64 linkId) const
{
    const auto own = m_policies.value(linkId).successesToUp;
    return own ? std::clamp(*own, AlertSettings::minCount, AlertSettings::maxCount)
               : m_settings.successesToUp;
}

void AlertEngine::setMachineOnline(bool online)
{
    if (online == !m_machineOffline)
        return;
    const bool wasOffline = isOffline();
    m_machineOffline = !online;
    if (!wasOffline && isOffline())
        enterOffline();
    else if (wasOffline && !isOffline())
        leaveOffline();
}

void AlertEngine::enterOffline()
{
    // Take back the Downs not yet sent: they were most likely our own network failing.
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it->to == LinkState::Down) {
            if (const auto link = m_links.find(it->linkId); link != m_links.end())
                setState(*link, it->from);
            if (m_stateObserver)
                m_stateObserver({it->linkId, LinkState::Down, it->from, m_lastUtc, {}, {}, true});
            it = m_pending.erase(it);
        } else {
            ++it;
        }
    }
    resetFailureCounts();
    Alert offline;
    offline.kind = Alert::Kind::Offline;
    offline.title = offlineText();
    offline.urgency = Alert::Urgency::Critical;
    m_ready.push_back(std::move(offline));
}

void AlertEngine::leaveOffline()
{
    resetFailureCounts();
    // "Alerts are paused until the network is back" is no longer so.
    if (const qint64 notice = std::exchange(m_offlineNoticeId, 0)) {
        Alert withdrawal;
        withdrawal.kind = Alert::Kind::Withdrawal;
        withdrawal.withdraws = {notice};
        m_ready.push_back(std::move(withdrawal));
    }
}

void AlertEngine::resetFailureCounts()
{
    for (Link& link : m_links)
        link.failures = 0;
}

void AlertEngine::updateInferredOffline(qint64 nowNs)
{
    if (m_inferredOffline) {
        if (nowNs - m_inferredSinceNs > inferredOfflineLimitNs) {
            // Every server may really be refusing us; stop guessing until one answers again.
            m_inferredOffline = false;
            m_inferenceSpent = true;
            if (!m_machineOffline)
                leaveOffline();
        }
        return;
    }
    if (m_inferenceSpent || m_links.size() < 2 || m_connectionFailing != m_links.size())
        return;
    // The look at every link below runs at most once a second: with every link on one host
    // refusing, it would otherwise run on each outcome.
    if (m_lastOfflineScanNs && nowNs - *m_lastOfflineScanNs < secondNs &&
        nowNs >= *m_lastOfflineScanNs)
        return;
    m_lastOfflineScanNs = nowNs;
    // Every watched link's last outcome is a connection failure: were they all recent, and on
    // more than one host? One host refusing is that host's outage, not ours.
    QString firstHost;
    bool severalHosts = false;
    for (const Link& link : std::as_const(m_links)) {
        if (nowNs - link.lastAtNs > offlineWindowNs)
            return;
        if (!severalHosts) {
            if (firstHost.isNull())
                firstHost = link.host;
            else if (link.host != firstHost)
                severalHosts = true;
        }
    }
    if (!severalHosts)
        return;
    const bool wasOffline = isOffline();
    m_inferredOffline = true;
    m_inferredSinceNs = nowNs;
    if (!wasOffline)
        enterOffline();
}

bool AlertEngine::relabel(qint64 id, const QString& name, const QString& url)
{
    const auto it = m_links.find(id);
    if (it == m_links.end() || (it->name == name && it->url == url))
        return false;
    it->name = name;
    if (it->url != url) {
        it->url = url;
        it->host = QUrl(url).host();
    }
    return true;
}

void AlertEngine::forget(qint64 id)
{
    const auto it = m_links.find(id);
    if (it == m_links.end())
        return;
    if (it->lastWasConnectionFailure)
        --m_connectionFailing;
    std::erase_if(m_pending, [id](const Change& c) { return c.linkId == id; });
    --m_stateCounts[int(it->state)];
    // Its notification is left as it is; only the count of what it speaks of goes down.
    QList<qint64> outOfDate;
    release(it->noticeId, outOfDate);
    m_links.erase(it);
}

void AlertEngine::restoreDown(qint64 linkId, const QDateTime& sinceUtc)
{
    const auto found = m_links.find(linkId);
    if (found == m_links.end()) {
        m_restored.insert(linkId, sinceUtc);
        return;
    }
    // Seen already in this run (the history can answer late, say after a locked file).
    Link& link = *found;
    if (link.everUp)
        return; // that down period ended in this run
    link.downSinceUtc = sinceUtc;
    link.downWhilePaused = false;
    if (link.state == LinkState::Unknown) {
        // Failing, not yet confirmed: still the same down period.
        link.failures = 0;
        link.downOrder = ++m_downCounter;
        setState(link, LinkState::Down);
        return;
    }
    // Confirmed down in this run: no news, unless its Down has left already.
    std::erase_if(m_pending, [linkId](const Change& c) { return c.linkId == linkId; });
}

void AlertEngine::pauseUntil(const QDateTime& utc)
{
    m_pausedIndefinitely = false;
    m_pausedUntilUtc = utc;
}

void AlertEngine::pauseUntilResumed()
{
    m_pausedIndefinitely = true;
}

void AlertEngine::resume()
{
    if (!m_pausedIndefinitely && !m_pausedUntilUtc.isValid())
        return;
    m_pausedIndefinitely = false;
    m_pausedUntilUtc = QDateTime();
    endPause();
}

void AlertEngine::endPause()
{
    // One notice for the links that went down while paused and are down still; a Down whose
    // grouping window is still open goes out by itself.
    std::vector<Change> held;
    for (auto it = m_links.begin(); it != m_links.end(); ++it) {
        if (!std::exchange(it->downWhilePaused, false) || it->state != LinkState::Down)
            continue;
        const qint64 id = it.key();
        if (std::none_of(m_pending.begin(), m_pending.end(),
                         [id](const Change& c) { return c.linkId == id; }))
            held.push_back({id, LinkState::Down, LinkState::Unknown, 0});
    }
    if (held.empty())
        return;
    std::sort(held.begin(), held.end(), [this](const Change& a, const Change& b) {
        return m_links.value(a.linkId).downOrder < m_links.value(b.linkId).downOrder;
    });
    m_ready.push_back(makeAlert(held));
}

bool AlertEngine::isPaused(const QDateTime& nowUtc) const
{
    return m_pausedIndefinitely || (m_pausedUntilUtc.isValid() && nowUtc < m_pausedUntilUtc);
}

QDateTime AlertEngine::nextLocalMidnight(const QDateTime& nowUtc)
{
    const QDate tomorrow = nowUtc.toLocalTime().date().addDays(1);
    // Where midnight is skipped by a clock change, Qt moves it forward to the first valid time.
    return QDateTime(tomorrow, QTime(0, 0), Qt::LocalTime).toUTC();
}

std::vector<Alert> AlertEngine::takeDue(const AlertMoment& now)
{
    if (!m_pausedIndefinitely && m_pausedUntilUtc.isValid() && now.utc >= m_pausedUntilUtc) {
        m_pausedUntilUtc = QDateTime();
        endPause();
    }
    std::vector<Alert> made = std::move(m_ready);
    m_ready.clear();
    if (!m_pending.empty() && now.ns >= m_pendingDueNs) {
        made.push_back(makeAlert(m_pending));
        m_pending.clear();
    }
    const bool paused = isPaused(now.utc);
    const bool held = !m_settings.enabled || paused;
    std::vector<Alert> due;
    QList<qint64> outOfDate; // by alerts held back
    for (Alert& alert : made) {
        if (alert.kind == Alert::Kind::Withdrawal) {
            due.push_back(std::move(alert));
        } else if (alert.kind == Alert::Kind::Notice) {
            // News that replaces nothing and goes stale: sent now, or not at all.
            if (!held) {
                alert.id = ++m_lastNoticeId;
                due.push_back(std::move(alert));
            }
        } else if (held) {
            hold(alert, paused, outOfDate);
        } else {
            send(alert);
            due.push_back(std::move(alert));
        }
    }
    if (!outOfDate.isEmpty()) {
        Alert withdrawal;
        withdrawal.kind = Alert::Kind::Withdrawal;
        withdrawal.withdraws = std::move(outOfDate);
        due.push_back(std::move(withdrawal));
    }
    return due;
}

void AlertEngine::send(Alert& alert)
{
    alert.id = ++m_lastNoticeId;
    QList<qint64> outOfDate;
    if (alert.kind == Alert::Kind::Offline) {
        if (m_offlineNoticeId)
            outOfDate.push_back(m_offlineNoticeId);
        m_offlineNoticeId = alert.id;
    } else {
        int spoken = 0;
        for (const qint64 linkId : std::as_const(alert.linkIds)) {
            const auto link = m_links.find(linkId);
            if (link == m_links.end())
                continue;
            release(link->noticeId, outOfDate);
            link->noticeId = alert.id;
            link->downWhilePaused = false;
            ++spoken;
        }
        if (spoken > 0)
            m_noticeLinks.insert(alert.id, spoken);
    }
    if (outOfDate.isEmpty())
        return;
    // The newest notification out of date gives its place; any other is closed.
    std::sort(outOfDate.begin(), outOfDate.end());
    alert.replaces = outOfDate.takeLast();
    alert.withdraws = std::move(outOfDate);
}

void AlertEngine::hold(const Alert& alert, bool paused, QList<qint64>& outOfDate)
{
    // What the screen says of these links is out of date now, and nothing new will say it.
    for (const qint64 linkId : alert.linkIds) {
        const auto link = m_links.find(linkId);
        if (link == m_links.end())
            continue;
        release(std::exchange(link->noticeId, 0), outOfDate);
        if (paused && link->state == LinkState::Down)
            link->downWhilePaused = true;
    }
}

void AlertEngine::release(qint64 noticeId, QList<qint64>& outOfDate)
{
    if (noticeId == 0)
        return;
    const auto notice = m_noticeLinks.find(noticeId);
    if (notice == m_noticeLinks.end() || --*notice > 0)
        return;
    m_noticeLinks.erase(notice);
    outOfDate.push_back(noticeId);
}

std::optional<qint64> AlertEngine::nextDueNs() const
{
    if (!m_ready.empty())
        return m_lastNs.value_or(0);
    if (!m_pending.empty())
        return m_pendingDueNs;
    return std::nullopt;
}

QString AlertEngine::reasonLine(const Link& link)
{
    // A server that answered with an error status is best told by that status: the failure
    // text of, say, an HTML error page is the JSON reader's complaint about its first '<'.
    if (link.httpStatus > 0 && (link.httpStatus < 200 || link.httpStatus > 299))
        return u"HTTP "_s + QString::number(link.httpStatus);
    // "null" says nothing; the probe's own words on it (a TLS failure's reason) do.
    if (!link.failureDetail.isEmpty())
        return firstLine(link.failureDetail);
    return firstLine(link.failureText);
}

Alert AlertEngine::makeAlert(const std::vector<Change>& changes) const
{
    Alert alert;
    QStringList downs;
    QStringList ups;
    for (const Change& c : changes) {
        alert.linkIds.push_back(c.linkId);
        const Link& link = m_links[c.linkId];
        (c.to == LinkState::Down ? downs : ups).push_back(displayName(link.name, link.url));
    }
    if (changes.size() == 1) {
        const Change& c = changes.front();
        const Link& link = m_links[c.linkId];
        alert.title = displayName(link.name, link.url);
        if (c.to == LinkState::Down) {
            alert.kind = Alert::Kind::Down;
            alert.urgency = Alert::Urgency::Critical;
            alert.title += u" is down"_s;
            alert.body = hostOf(link.url) + QLatin1Char('\n') + reasonLine(link);
        } else {
            alert.kind = Alert::Kind::Up;
            alert.body = u"Back up after "_s + durationText(c.downForMs);
        }
        return alert;
    }
    alert.kind = Alert::Kind::Summary;
    const QString downLine = countLine(downs.size(), "link down", "links down", downs);
    const QString upLine = countLine(ups.size(), "link back up", "links back up", ups);
    if (downs.isEmpty()) {
        alert.title = upLine;
    } else {
        alert.urgency = Alert::Urgency::Critical;
        alert.title = downLine;
        if (!ups.isEmpty())
            alert.body = upLine;
    }
    return alert;
}

LinkState AlertEngine::state(qint64 linkId) const
{
    const auto it = m_links.constFind(linkId);
    return it == m_links.cend() ? LinkState::Unknown : it->state;
}

int AlertEngine::count(LinkState state) const
{
    // Kept as the states change: the tray asks on every change, with thousands of links.
    return m_stateCounts[int(state)];
}

QStringList AlertEngine::downNames() const
{
    if (m_stateCounts[int(LinkState::Down)] == 0)
        return {};
    std::vector<const Link*> down;
    for (const Link& link : m_links) {
        if (link.state == LinkState::Down)
            down.push_back(&link);
    }
    std::sort(down.begin(), down.end(),
              [](const Link* a, const Link* b) { return a->downOrder < b->downOrder; });
    QStringList names;
    for (const Link* link : down)
        names.push_back(displayName(link->name, link->url));
    return names;
}

QString AlertEngine::offlineText()
{
    return u"Tessarly is offline: alerts are paused until the network is back"_s;
}

QString AlertEngine::durationText(qint64 ms)
{
    const qint64 s = std::max<qint64>(0, ms) / 1000;
    if (s < 60)
        return u"%1 s"_s.arg(s);
    if (s < 3600)
        return u"%1 min %2 s"_s.arg(s / 60).arg(s % 60);
    if (s < 86400)
        return u"%1 h %2 min"_s.arg(s / 3600).arg(s % 3600 / 60);
    return u"%1 d %2 h"_s.arg(s / 86400).arg(s % 86400 / 3600);
}

} // namespace tessarly
