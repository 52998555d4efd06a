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

void FrameTicker::add(FrameAnimated* animated)
{
    if (std::find(m_animated.begin(), m_animated.end(), animated) == m_animated.end()) {
        m_animated.push_back(animated);
        // Animates from the next frame when already in view; otherwise the next look over
        // all of them finds it once it is scrolled to.
        if (isOnScreen(animated->frameWidget()))
            m_onScreen.push_back(animated);
    }
    if (!m_timer.isActive())
        m_timer.start();
}

void FrameTicker::remove(FrameAnimated* animated)
{
    const auto it = std::find(m_animated.begin(), m_animated.end(), animated);
    if (it == m_animated.end())
        return;
    const auto shown = std::find(m_onScreen.begin(), m_onScreen.end(), animated);
    if (m_ticking) {
        // Inside a frame: leave holes, so the frame's walk stays valid; closed afterwards.
        *it = nullptr;
        if (shown != m_onScreen.end())
            *shown = nullptr;
        m_holes = true;
        return;
    }
    // Order does not matter: swap with the last to keep removal cheap with many cards.
    *it = m_animated.back();
    m_animated.pop_back();
    if (shown != m_onScreen.end()) {
        *shown = m_onScreen.back();
        m_onScreen.pop_back();
    }
    if (m_animated.empty())
        m_timer.stop();
}

void FrameTicker::tick()
{
    // Which of the registered widgets are in view is looked at every few frames only: a long
    // column of cards scrolled through once has thousands, and looking at each of them on
    // every frame cost more than painting the few in view. A widget scrolled into view in
    // between shows its current picture at once (its paint reads the clock) and animates
    // from the next look on; one scrolled away gets a few updates that paint nothing.
    m_ticking = true;
    if (m_framesToLook-- <= 0) {
        m_framesToLook = framesBetweenLooks - 1;
        m_onScreen.clear();
        for (FrameAnimated* a : m_animated) {
            // Cards scrolled out of the viewport or in a minimised window are not repainted.
            if (a && isOnScreen(a->frameWidget()))
                m_onScreen.push_back(a);
        }
    }
    // A frame may hide or delete widgets, which only leaves holes behind, and widgets shown
    // meanwhile join at the end.
    for (std::size_t i = 0; i < m_onScreen.size(); ++i) {
        if (FrameAnimated* a = m_onScreen[i])
            a->onFrame();
    }
    m_ticking = false;
    if (m_holes) {
        m_holes = false;
        std::erase(m_animated, nullptr);
        std::erase(m_onScreen, nullptr);
        if (m_animated.empty())
            m_timer.stop();
    }
}

} // namespace tessarly
