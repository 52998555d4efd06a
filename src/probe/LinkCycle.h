#pragma once

#include "base/Clock.h"
#include "probe/ProbeOutcomes.h"
#include "probe/ProbeResult.h"
#include "storage/ApiData.h"

#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

template <typename T> class QFutureWatcher;

namespace tessarly {

struct ProbeServices;

/// What a card shows, derived from its latest probe alone.
enum class CycleState
{
    Probing,
    Succeeded,
    Failed
};

/// A countdown length read from a link field ("time" or "errorDuration"). `seconds` is empty
/// when no countdown can be built from the text; `problem` then says why, for the tooltip.
struct CountdownLength
{
    std::optional<qint64> seconds;
    QString problem;
};

/// Reads a duration field as whole seconds: optional surrounding blanks, an optional sign
/// and decimal digits. Absent, empty, fractional, negative or absurdly large values give no
/// length.
CountdownLength parseCountdownLength(const std::optional<QString>& text, const QString& field);

/// Starts one probe of a link; the future completes on the user-interface thread.
using ProbeFunction = std::function<QFuture<ProbeResult>(const ApiData&)>;
/// Starts one probe of a link and hands its outcome to the callback later, on the
/// user-interface thread (never from inside the call): the lighter form the real HTTP client
/// offers, with no future per probe.
using ProbeStarter = std::function<void(const ApiData&, std::function<void(ProbeResult)>)>;

/// The poll cycle of one card, apart from any widget: every render() starts a probe and only
/// the latest probe is followed (earlier ones run to their end and are dropped). When it ends
/// the cycle shows Succeeded or Failed and schedules the end of the countdown - `time` or
/// `errorDuration` seconds after the outcome was shown - on the clock; the end, like "Run now",
/// only asks for a render (renderRequested), and the render starts the next probe. The
/// deadline is a timer, not a frame, so a hidden or minimised window keeps cycling.
/// Automatic restarts never come closer than minAutoRestartSpacingNs to the start of the
/// previous probe: with a wait of 0 (or a probe that fails at once) the countdown still shows
/// 0 and ends at once, but the next probe waits until that spacing has passed, so a card
/// never floods the endpoint it watches. Renders asked for by the user ("Run now", Reload,
/// the page rendering its cards again) start their probe at once.
/// Each outcome it shows is also published to the feed given to publishTo(), if any; the
/// outcomes of dropped probes are published nowhere.
/// Destroying the cycle stops its countdown and drops the outcome of a running probe.
class LinkCycle final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LinkCycle)

public:
    /// The least time between the start of a probe and the automatic start of the next.
    static constexpr qint64 minAutoRestartSpacingNs = 1 * nsPerSecond;

    LinkCycle(ApiData link, ProbeFunction probe, Clock& clock, QObject* parent = nullptr);
    ~LinkCycle() override;

    /// A cycle on `services`' clock that owns a real HTTP client object for its link, on
    /// `services`' engine, released with the cycle.
    static LinkCycle* withHttpClient(ApiData link, const ProbeServices& services,
                                     QObject* parent = nullptr);

    /// Starts a new probe; it becomes the latest. Any countdown is dropped.
    void render();
    /// Asks the owner for a render ("Run now" and the end of each countdown come here).
    void requestRender();
    /// Stops the cycle until its next render: the countdown is dropped and so is the outcome
    /// of a running probe (it runs to its end, published nowhere). Nothing probes a stopped
    /// cycle; the state it showed stays as it was.
    void stop();
    /// Whether the cycle is stopped (also before its first render).
    bool isStopped() const { return m_stopped; }
    /// Probes `link` from the next render on (the link was edited); the current probe and
    /// countdown go on as they are.
    void setLink(ApiData link);

    /// Publishes every outcome shown from now on to `outcomes` (nullptr: to nowhere). The feed
    /// is borrowed; one destroyed first is simply no longer published to.
    void publishTo(ProbeOutcomes* outcomes);
    ProbeOutcomes* outcomes() const { return m_outcomes; }

    const ApiData& link() const { return m_link; }
    Clock& clock() const { return m_clock; }
    CycleState state() const { return m_state; }
    /// The latest outcome shown (Succeeded or Failed), kept while the next probe runs; none
    /// before the first outcome.
    std::optional<CycleState> lastOutcome() const { return m_lastOutcome; }
    /// The failure text of the latest probe while Failed; empty otherwise.
    QString failureText() const { return m_failureText; }
    /// More words on that failure where its text is fixed (a TLS failure's reason); often
    /// empty.
    QString failureDetail() const { return m_failureDetail; }
    /// When the current outcome was shown (clock time); the countdown starts there.
    qint64 shownAtNs() const { return m_shownAtNs; }
    /// Length of the current countdown (Succeeded: `time`, Failed: `errorDuration`).
    const CountdownLength& countdown() const { return m_countdown; }
    /// How many probes this cycle has started.
    int probesStarted() const { return m_probesStarted; }
    /// When the latest probe started (clock time).
    qint64 probeStartedAtNs() const { return m_probeStartedAtNs; }

Q_SIGNALS:
    /// The display state changed (a probe started or the latest one ended).
    void stateChanged();
    /// The countdown ended or "Run now" was pressed: the owner should render the card.
    void renderRequested();

private:
    void onProbeFinished();
    void onProbeResult(quint64 probe, const ProbeResult& result);
    void showOutcome(const ProbeResult& result);

    ApiData m_link;
    ProbeFunction m_probe;
    ProbeStarter m_start;      // when set, used in place of m_probe
    quint64 m_latestProbe = 0; // numbers the probes started; only the latest is followed
    Clock& m_clock;
    QPointer<ProbeOutcomes> m_outcomes;
    std::unique_ptr<QFutureWatcher<ProbeResult>> m_latest;
    std::unique_ptr<ScheduledCall> m_countdownEnd;
    CycleState m_state = CycleState::Probing;
    std::optional<CycleState> m_lastOutcome;
    QString m_failureText;
    QString m_failureDetail;
    qint64 m_shownAtNs = 0;
    qint64 m_probeStartedAtNs = 0;
    QDateTime m_probeStartedAtUtc;
    CountdownLength m_countdown;
    int m_probesStarted = 0;
    bool m_stopped = true;
};

} // namespace tessarly
