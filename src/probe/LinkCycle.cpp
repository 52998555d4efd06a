#include "probe/LinkCycle.h"

#include "storage/ApiException.h"

#include <QFutureWatcher>

using namespace Qt::StringLiterals;

namespace tessarly {

namespace {

// Beyond this the end of a countdown no longer fits the clock's nanoseconds (about 31 years).
constexpr qint64 maxCountdownSeconds = 1'000'000'000;

} // namespace

CountdownLength parseCountdownLength(const std::optional<QString>& text, const QString& field)
{
    if (!text)
        return {std::nullopt,
                u"The interval is not valid: no \"%1\" is set for this link."_s.arg(field)};
    const QString trimmed = text->trimmed();
    bool ok = false;
    // toLongLong takes an optional sign and digits and refuses blanks inside, fractions and
    // values beyond 64 bits.
    const qint64 value = trimmed.toLongLong(&ok, 10);
    if (!ok || trimmed.isEmpty())
        return {
            std::nullopt,
            u"The interval is not valid: \"%1\" is \"%2\", not a whole number of seconds."_s.arg(
                field, *text)};
    if (value < 0)
        return {std::nullopt,
                u"The interval is not valid: \"%1\" is \"%2\", a negative number of seconds."_s.arg(
                    field, *text)};
    if (value > maxCountdownSeconds)
        return {
            std::nullopt,
            u"The interval is not valid: \"%1\" is \"%2\", more seconds than a countdown can hold."_s
                .arg(field, *text)};
    return {value, QString()};
}

LinkCycle::LinkCycle(ApiData link, ProbeFunction probe, Clock& clock, QObject* parent)
    : QObject(parent), m_link(std::move(link)), m_probe(std::move(probe)), m_clock(clock)
{}

LinkCycle::~LinkCycle() = default;

void LinkCycle::render()
{
    m_stopped = false;
    m_countdownEnd.reset();
    m_state = CycleState::Probing;
    m_failureText.clear();
    m_countdown = {};
    ++m_probesStarted;
    m_probeStartedAtNs = m_clock.nowNs();
    m_probeStartedAtUtc = QDateTime::currentDateTimeUtc();

    const quint64 probe = ++m_latestProbe;
    if (m_start) {
        // The previous probe runs to its end, but its number is no longer the latest, so its
        // outcome is dropped; one that ends after the cycle is gone finds no cycle.
        m_latest.reset();
        Q_EMIT stateChanged();
        m_start(m_link, [self = QPointer<LinkCycle>(this), probe](ProbeResult result) {
            if (self)
                self->onProbeResult(probe, result);
        });
        return;
    }

    // Replacing the watcher is what drops the previous probe: it runs to its end, but nothing
    // listens any more. The watcher is ours, so a probe that ends after the cycle is gone
    // reaches nobody.
    auto watcher = std::make_unique<QFutureWatcher<ProbeResult>>();
    connect(watcher.get(), &QFutureWatcherBase::finished, this, &LinkCycle::onProbeFinished);
    m_latest = std::move(watcher);
    Q_EMIT stateChanged();
    // setFuture after the state is out: a future that is already finished still reports
    // through the event loop, never inside render().
    m_latest->setFuture(m_probe ? m_probe(m_link) : QFuture<ProbeResult>());
}

void LinkCycle::requestRender()
{
    Q_EMIT renderRequested();
}

void LinkCycle::stop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    m_countdownEnd.reset();
    // A new number that no probe carries: the running probe's outcome is no longer the latest.
    ++m_latestProbe;
    m_latest.reset();
}

void LinkCycle::setLink(ApiData link)
{
    m_link = std::move(link);
}

void LinkCycle::publishTo(ProbeOutcomes* outcomes)
{
    m_outcomes = outcomes;
}

void LinkCycle::onProbeResult(quint64 probe, const ProbeResult& result)
{
    if (probe != m_latestProbe || m_state != CycleState::Probing)
        return;
    showOutcome(result);
}

void LinkCycle::onProbeFinished()
{
    const QFuture<ProbeResult> future = m_latest->future();
    if (future.isCanceled() || future.resultCount() == 0) {
        showOutcome(ProbeResult{false, 0, u"The probe ended without an outcome."_s});
        return;
    }
    try {
        showOutcome(future.result());
    } catch (...) {
        // The HTTP client reports failures as results; anything thrown is still a failed
        // probe and its text is what the user reads in the dialog.
        showOutcome(ProbeResult{false, 0, exceptionText(std::current_exception())});
    }
}

void LinkCycle::showOutcome(const ProbeResult& result)
{
    const bool ok = result.ok;
    m_state = ok ? CycleState::Succeeded : CycleState::Failed;
    m_lastOutcome = m_state;
    m_failureText = ok ? QString() : result.failureText;
    m_failureDetail = ok ? QString() : result.failureDetail;
    m_shownAtNs = m_clock.nowNs();
    m_countdown = ok ? parseCountdownLength(m_link.time, u"Durasi(detik)"_s)
                     : parseCountdownLength(m_link.errorDuration, u"Error waiting time(detik)"_s);
    if (m_countdown.seconds) {
        // The next probe starts L seconds after this outcome is shown, however busy the
        // frames are and whether or not the window is on screen - but never sooner than the
        // least spacing after this probe's start, so a wait of 0 cannot hammer the server.
        // The countdown on screen still runs its L seconds from the outcome.
        const qint64 deadline = qMax(m_shownAtNs + *m_countdown.seconds * nsPerSecond,
                                     m_probeStartedAtNs + minAutoRestartSpacingNs);
        m_countdownEnd = m_clock.callAt(deadline, this, [this] { requestRender(); });
    }

    // The outcome is taken whole before the card hears of it, and published after: a listener
    // of either may end this cycle (a page rendering its cards again), so nothing here reads
    // the cycle once the signals have gone out.
    const QPointer<ProbeOutcomes> feed = m_outcomes;
    ProbeOutcome outcome;
    if (feed) {
        outcome.linkId = m_link.id.value_or(0);
        outcome.name = m_link.nama.value_or(QString());
        outcome.url = m_link.url.value_or(QString());
        outcome.ok = ok;
        outcome.failureText = m_failureText;
        outcome.httpStatus = result.httpStatus;
        outcome.startedAtUtc = m_probeStartedAtUtc;
        outcome.durationNs = m_shownAtNs - m_probeStartedAtNs;
        outcome.shownAtNs = m_shownAtNs;
        outcome.phases = result.phases;
        outcome.bodyBytes = result.bodyBytes;
        outcome.failureDetail = m_failureDetail;
        outcome.certificateNotAfterUtc = result.certificateNotAfterUtc;
    }
    Q_EMIT stateChanged();
    if (feed)
        feed->publish(outcome);
}

} // namespace tessarly
