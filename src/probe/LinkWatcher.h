#pragma once

#include "probe/LinkCycle.h"
#include "probe/ProbeServices.h"
#include "storage/ApiData.h"

#include <QHash>
#include <QObject>
#include <QPointer>

#include <functional>

namespace tessarly {

class DbHelper;
class ProbeOutcomes;

/// Watches the active links, apart from any widget: one LinkCycle per link, owned here for
/// the life of the application, publishing every outcome it shows to the outcome feed. The
/// cycles follow storage: a link saved active gets (or updates) its cycle, one switched off
/// or deleted loses it, so nothing probes a link that is not active. Views (the Home cards)
/// only borrow the cycles; they draw them and ask them to render.
///
/// Whether the cycles run is the owner's choice (setMode): not at all, driven by the view
/// that shows them (it starts each cycle when it renders its card), or always, the watcher
/// starting every cycle itself (watching in the background).
class LinkWatcher final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LinkWatcher)

public:
    enum class Mode
    {
        /// Every cycle is stopped; the links are still followed.
        Off,
        /// Cycles run once a view renders them; a link saved meanwhile gets a stopped cycle,
        /// which the view starts when it shows the link.
        ViewDriven,
        /// Every cycle runs: the watcher starts the stopped ones, and a link saved active
        /// (new or edited) is probed at once.
        Always
    };

    /// Makes a cycle for a link (the default probes through an HTTP client of the cycle's
    /// own, on the watcher's clock and engine). Tests give cycles a fake probe.
    using CycleFactory = std::function<LinkCycle*(const ApiData& link)>;

    /// Cycles run on `services` and publish to `outcomes` (all borrowed; `outcomes` may be
    /// nullptr). The watcher starts in Mode::ViewDriven.
    LinkWatcher(const ProbeServices& services, ProbeOutcomes* outcomes, QObject* parent = nullptr);
    ~LinkWatcher() override;

    void setCycleFactory(CycleFactory factory);
    /// Loads the active links (each gets a cycle, stopped unless watched always) and follows
    /// `storage`'s change signals (borrowed; it must outlive the watcher).
    void followStorage(DbHelper& storage);

    void setMode(Mode mode);
    Mode mode() const { return m_mode; }
    /// Whether any cycle may run now (a mode other than Off and at least one link).
    bool isWatching() const { return m_mode != Mode::Off && !m_cycles.isEmpty(); }

    /// The cycle of `link` (by its id), made now, stopped, if the watcher has none yet; an
    /// existing one takes over the link's fields for its next probe. A view calls this for
    /// every link it shows. A link without an id gets a cycle that no storage change reaches.
    LinkCycle* cycleFor(const ApiData& link);
    /// A view no longer shows `cycle` (one of this watcher's). Driven by views, the cycle then
    /// stops, as it would have gone with its card; watched always, it goes on.
    void release(LinkCycle* cycle);
    /// The cycle of link `id` (nullptr: none).
    LinkCycle* cycle(qint64 id) const { return m_cycles.value(id); }
    qsizetype count() const { return m_cycles.size(); }
    QList<qint64> linkIds() const { return m_cycles.keys(); }

    /// Storage saved `link` (new, edited or its status changed).
    void linkSaved(const ApiData& link);
    /// Storage deleted link `id`.
    void linkRemoved(qint64 id);

Q_SIGNALS:
    /// A link saved active that the watcher did not have.
    void linkAdded(const tessarly::ApiData& link);
    /// A link the watcher has was saved again, still active (its name or address may differ).
    void linkChanged(const tessarly::ApiData& link);
    /// The link was switched off; its cycle is gone.
    void linkSwitchedOff(qint64 id);
    /// The link was deleted; its cycle, if it had one, is gone.
    void linkDeleted(qint64 id);
    /// isWatching() may have changed.
    void watchingChanged(bool watching);

private:
    LinkCycle* makeCycle(const ApiData& link);
    void dropCycle(qint64 id);
    void onRenderRequested(LinkCycle* cycle);
    void announceWatching();

    ProbeServices m_services;
    QPointer<ProbeOutcomes> m_outcomes;
    CycleFactory m_factory;
    QHash<qint64, LinkCycle*> m_cycles; // children of this object
    Mode m_mode = Mode::ViewDriven;
    bool m_watching = false;
    qint64 m_nextUnsavedKey = -1; // keys for links without an id, below every real id
};

} // namespace tessarly
