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
    m_onScreen = true;
    m_lookedAtFrame = FrameTicker::instance().m_frame;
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
    connect(&m_timer, &QTimer::timeout, this, &FrameTicker::tick);
}

void FrameTicker::look(FrameAnimated* animated)
{
    animated->m_onScreen = isOnScreen(animated->frameWidget());
    animated->m_lookedAtFrame = m_frame;
}

void FrameTicker::add(FrameAnimated* animated)
{
    if (std::find(m_animated.begin(), m_animated.end(), animated) == m_animated.end()) {
        m_animated.push_back(animated);
        // Animates from the next frame when already in view.
        look(animated);
    }
    if (!m_timer.isActive())
        m_timer.start();
}

void FrameTicker::remove(FrameAnimated* animated)
{
    const auto it = std::find(m_animated.begin(), m_animated.end(), animated);
    if (it == m_animated.end())
        return;
    if (m_ticking) {
        // Inside a frame: leave a hole, so the frame's walk stays valid; closed afterwards.
        *it = nullptr;
        m_holes = true;
        return;
    }
    // Order does not matter: swap with the last to keep removal cheap with many cards.
    *it = m_animated.back();
    m_animated.pop_back();
    if (m_animated.empty())
        m_timer.stop();
}

void FrameTicker::tick()
{
    // Whether a widget is in view is looked at only when its picture changed, and then at
    // most every few frames: a long column of cards scrolled through once has thousands, and
    // looking at each of them on every frame cost more than painting the few in view, while
    // a countdown changes once a second and needs no look in between. A widget scrolled into
    // view in between shows its current picture at once (its paint reads the clock, and
    // tells the ticker it is in view); one scrolled away gets a few updates that paint
    // nothing. Cards scrolled out of the viewport or in a minimised window are not repainted.
    m_ticking = true;
    ++m_frame;
    // A frame may hide or delete widgets, which only leaves holes behind, and widgets shown
    // meanwhile join at the end.
    for (std::size_t i = 0; i < m_animated.size(); ++i) {
        FrameAnimated* a = m_animated[i];
        if (!a || !a->frameChanged())
            continue;
        if (m_frame - a->m_lookedAtFrame >= framesBetweenLooks)
            look(a);
        if (a->m_onScreen)
            a->onFrame();
    }
    m_ticking = false;
    if (m_holes) {
        m_holes = false;
        std::erase(m_animated, nullptr);
        if (m_animated.empty())
            m_timer.stop();
    }
}

} // namespace tessarly
