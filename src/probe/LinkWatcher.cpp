#include "probe/LinkWatcher.h"

#include "storage/DbHelper.h"

using namespace Qt::StringLiterals;

namespace tessarly {

namespace {

/// The status of a link that is watched.
constexpr int activeStatus = 1;

bool isActive(const ApiData& link)
{
    return link.status.value_or(activeStatus) == activeStatus;
}

} // namespace

LinkWatcher::LinkWatcher(const ProbeServices& services, ProbeOutcomes* outcomes, QObject* parent)
    : QObject(parent), m_services(services), m_outcomes(outcomes)
{
    m_factory = [this](const ApiData& link) { return LinkCycle::withHttpClient(link, m_services); };
}

LinkWatcher::~LinkWatcher() = default;

void LinkWatcher::setCycleFactory(CycleFactory factory)
{
    m_factory = std::move(factory);
}

void LinkWatcher::followStorage(DbHelper& storage)
{
    connect(&storage, &DbHelper::apiSaved, this, &LinkWatcher::linkSaved);
    // An import stores many links in one go and tells them at once.
    connect(&storage, &DbHelper::apisCreated, this, [this](const QList<ApiData>& links) {
        for (const ApiData& link : links)
            linkSaved(link);
    });
    connect(&storage, &DbHelper::apiRemoved, this, &LinkWatcher::linkRemoved);
    // The active links as stored now, so they are watched even if no view ever shows them
    // (the Data page opened before Home had its list). Storage answers in the order it was
    // asked, so every change signalled after this list is newer than it.
    storage.getApi(u"id"_s, activeStatus)
        .then(this,
              [this](const QList<ApiData>& links) {
                  for (const ApiData& link : links) {
                      if (!link.id || m_cycles.contains(*link.id))
                          continue;
                      LinkCycle* cycle = makeCycle(link);
                      if (m_mode == Mode::Always)
                          cycle->render();
                  }
              })
        .onFailed(this, [](const std::exception&) {
            // No active link, or storage failed: the Home page reports failures to the user;
            // the watcher still learns the links from the views and from every change.
        });
}

void LinkWatcher::setMode(Mode mode)
{
    if (mode == m_mode)
        return;
    m_mode = mode;
    switch (mode) {
    case Mode::Off:
        for (LinkCycle* cycle : std::as_const(m_cycles))
            cycle->stop();
        break;
    case Mode::ViewDriven:
        // The running cycles go on; the view starts the others as it shows them.
        break;
    case Mode::Always:
        // The running cycles go on where they are; the stopped ones (links no view rendered,
        // or every link after Off) probe now.
        for (LinkCycle* cycle : std::as_const(m_cycles)) {
            if (cycle->isStopped())
                cycle->render();
        }
        break;
    }
    announceWatching();
}

LinkCycle* LinkWatcher::cycleFor(const ApiData& link)
{
    if (!link.id)
        return makeCycle(link);
    if (LinkCycle* existing = m_cycles.value(*link.id)) {
        existing->setLink(link);
        return existing;
    }
    return makeCycle(link);
}

void LinkWatcher::release(LinkCycle* cycle)
{
    if (m_mode == Mode::ViewDriven && cycle->parent() == this)
        cycle->stop();
}

LinkCycle* LinkWatcher::makeCycle(const ApiData& link)
{
    LinkCycle* cycle = m_factory(link);
    cycle->setParent(this);
    cycle->publishTo(m_outcomes);
    // The end of a countdown and "Run now" come back here: the watcher is the cycle's owner.
    connect(cycle, &LinkCycle::renderRequested, this, [this, cycle] { onRenderRequested(cycle); });
    m_cycles.insert(link.id ? *link.id : m_nextUnsavedKey--, cycle);
    announceWatching();
    return cycle;
}

void LinkWatcher::onRenderRequested(LinkCycle* cycle)
{
    // Off, every cycle is stopped; a late request (a "Run now" on a card about to go) must
    // not start one again.
    if (m_mode != Mode::Off)
        cycle->render();
}

void LinkWatcher::linkSaved(const ApiData& link)
{
    if (!link.id)
        return;
    const qint64 id = *link.id;
    LinkCycle* existing = m_cycles.value(id);
    if (!isActive(link)) {
        if (existing) {
            dropCycle(id);
            Q_EMIT linkSwitchedOff(id);
        }
        return;
    }
    if (existing) {
        existing->setLink(link);
        // Watching in the background, an edited link is probed at once with its new fields;
        // otherwise the view probes it with them when it renders it again.
        if (m_mode == Mode::Always)
            existing->render();
        Q_EMIT linkChanged(link);
        return;
    }
    LinkCycle* cycle = makeCycle(link);
    if (m_mode == Mode::Always)
        cycle->render();
    Q_EMIT linkAdded(link);
}

void LinkWatcher::linkRemoved(qint64 id)
{
    dropCycle(id);
    Q_EMIT linkDeleted(id);
}

void LinkWatcher::dropCycle(qint64 id)
{
    LinkCycle* cycle = m_cycles.take(id);
    if (!cycle)
        return;
    // Its countdown stops and a running probe's outcome is dropped with it. Later rather than
    // now: this may run inside one of the cycle's own signals, and a view that borrows it lets
    // go through its QPointer.
    cycle->stop();
    cycle->deleteLater();
    announceWatching();
}

void LinkWatcher::announceWatching()
{
    const bool watching = isWatching();
    if (watching == m_watching)
        return;
    m_watching = watching;
    Q_EMIT watchingChanged(watching);
}

} // namespace tessarly
