#include "views/FrameTicker.h"

#include <algorithm>

namespace tessarly {

namespace {

/// Whether any part of the widget lies inside every ancestor up to its window, i.e. is not
/// scrolled or clipped away, and the window is not minimised. Plain rectangle work: the
/// region that QWidget::visibleRegion() builds walks every sibling of every ancestor, which
/// with hundreds of cards in one column costs more than the painting it saves.
bool isOnScreen(const QWidget* widget)
{
    QRect rect = widget->rect();
    const QWidget* current = widget;
    while (!current->isWindow()) {
        rect.translate(current->pos());
        current = current->parentWidget();
        if (!current)
            return false;
        rect &= current->rect();
        if (rect.isEmpty())
            return false;
    }
    return !current->isMinimized();
}

} // namespace

FrameAnimated::~FrameAnimated()
{
    FrameTicker::instance().remove(this);
}

void FrameAnimated::framePainted()
{
    FrameTicker::instance().painted(this);
}

void FrameAnimated::frameRestarted()
{
    FrameTicker::instance().restarted(this);
}

FrameTicker& FrameTicker::instance()
{
    static FrameTicker ticker;
    return ticker;
}

FrameTicker::FrameTicker()
{
    m_timer.setInterval(frameIntervalMs);
    m_timer.setTimerType(Qt::PreciseTimer);
    m_elapsed.start();
    connect(&m_timer, &QTimer::timeout, this, &FrameTicker::tick);
}

std::vector<FrameTicker::Entry>::iterator FrameTicker::find(FrameAnimated* animated)
{
    return std::find_if(m_entries.begin(), m_entries.end(),
                        [animated](const Entry& e) { return e.animated == animated; });
}

void FrameTicker::look(FrameAnimated* animated)
{
    animated->m_onScreen = isOnScreen(animated->frameWidget());
    animated->m_lookedAtFrame = m_frame;
}

void FrameTicker::painted(FrameAnimated* animated)
{
    animated->m_onScreen = true;
    animated->m_paintedSinceChange = true;
    animated->m_lookedAtFrame = m_frame;
    if (animated->m_repaintAsked) {
        // What the ticker asked for on its latest visit: it knows when the picture changes
        // next. Asking again on the next frame, only to learn the same, was one more wake-up
        // of the event loop after every repaint.
        animated->m_repaintAsked = false;
        return;
    }
    const auto it = find(animated);
    if (it == m_entries.end())
        return; // painted while not shown on the ticker (a grab, say)
    it->dueNs = 0;
    wake();
}

void FrameTicker::restarted(FrameAnimated* animated)
{
    // A repaint asked for on the latest visit now shows another picture, with another timing.
    animated->m_repaintAsked = false;
    const auto it = find(animated);
    if (it == m_entries.end())
        return;
    it->dueNs = 0;
    wake();
}

void FrameTicker::wake()
{
    if (!m_timer.isActive() || m_timer.interval() != frameIntervalMs)
        m_timer.start(frameIntervalMs);
}

void FrameTicker::add(FrameAnimated* animated)
{
    if (find(animated) == m_entries.end()) {
        animated->m_repaintAsked = false;
        m_entries.push_back({animated, 0});
        // Animates from the next frame when already in view.
        look(animated);
    }
    wake();
}

void FrameTicker::remove(FrameAnimated* animated)
{
    const auto it = find(animated);
    if (it == m_entries.end())
        return;
    if (m_ticking) {
        // Inside a frame: leave a hole, so the frame's walk stays valid; closed afterwards.
        it->animated = nullptr;
        m_holes = true;
        return;
    }
    // Order does not matter: swap with the last to keep removal cheap with many cards.
    *it = m_entries.back();
    m_entries.pop_back();
    if (m_entries.empty())
        m_timer.stop();
}

void FrameTicker::tick()
{
    // A widget is asked only when it is due: a countdown changes once a second and says so,
    // and a frame then reads only this array for it, not the widget. Whether a widget is in
    // view is looked at only when its picture changed, and then at most every few frames: a
    // long column of cards scrolled through once has thousands, and looking at each of them
    // on every frame cost more than painting the few in view. A widget painted since its last
    // change is not looked at again: 200 countdowns in view, each looked at once a second,
    // walked their ancestors 200 times a second for nothing; one scrolled away gets a single
    // update that paints nothing and is looked at on its next change. A widget scrolled into view
    // in between shows its current picture at once (its paint reads the clock, and tells the ticker
    // it is in view); one scrolled away gets a few updates that paint nothing. Cards scrolled out
    // of the viewport or in a minimised window are not repainted. A change due later than the
    // next frame is put on the grid: the countdowns of links probed at scattered moments changed
    // on up to 60 frames a second, each a pass of the window's repaint and a flush to the X
    // server; on the grid they share one in every 50 ms at most.
    m_ticking = true;
    ++m_frame;
    const qint64 now = m_elapsed.nsecsElapsed();
    // A frame may hide or delete widgets, which only leaves holes behind, and widgets shown
    // meanwhile join at the end.
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (!m_entries[i].animated || m_entries[i].dueNs > now)
            continue;
        FrameAnimated* a = m_entries[i].animated;
        a->m_repaintAsked = false;
        const FrameChange change = a->frameChange();
        // onFrame() below may add widgets (the array may move) or paint at once.
        m_entries[i].dueNs = change.nextInNs > 0 ? onGrid(now + change.nextInNs) : now;
        if (!change.changed)
            continue;
        // Painted since it last changed: it was in view a moment ago (a second at most for a
        // countdown), which is taken for this change. Not painted since: it may have left the
        // view, so it is looked at (at most every few frames).
        if (a->m_paintedSinceChange)
            a->m_paintedSinceChange = false;
        else if (m_frame - a->m_lookedAtFrame >= framesBetweenLooks)
            look(a);
        if (a->m_onScreen) {
            a->m_repaintAsked = true;
            a->onFrame();
        } else if (a->tellsPaints())
            // Out of view, it has nothing to repaint until it is painted again: a card's
            // spinner left showing below the fold kept the timer at a frame's pace, and 50
            // countdowns out of view, each asked once a second, cost a twentieth of a percent
            // of a core.
            m_entries[i].dueNs = qMax(m_entries[i].dueNs, now + outOfViewWaitNs);
    }
    m_ticking = false;
    if (m_holes) {
        m_holes = false;
        std::erase_if(m_entries, [](const Entry& e) { return !e.animated; });
    }
    if (m_entries.empty()) {
        m_timer.stop();
        return;
    }
    // Sleep until the first widget is due, on a frame's pace at the least.
    qint64 first = m_entries.front().dueNs;
    for (const Entry& e : m_entries)
        first = qMin(first, e.dueNs);
    const qint64 frameNs = qint64(frameIntervalMs) * 1'000'000;
    const qint64 sleepNs = qMax(frameNs, first - m_elapsed.nsecsElapsed());
    const int sleepMs = int(qMin<qint64>((sleepNs + 999'999) / 1'000'000, 1000));
    if (sleepMs != m_timer.interval())
        m_timer.start(sleepMs);
}

} // namespace tessarly
