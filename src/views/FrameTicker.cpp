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
    if (std::find(m_animated.begin(), m_animated.end(), animated) == m_animated.end())
        m_animated.push_back(animated);
    if (!m_timer.isActive())
        m_timer.start();
}

void FrameTicker::remove(FrameAnimated* animated)
{
    const auto it = std::find(m_animated.begin(), m_animated.end(), animated);
    if (it == m_animated.end())
        return;
    // Order does not matter: swap with the last to keep removal cheap with many cards.
    *it = m_animated.back();
    m_animated.pop_back();
    if (m_animated.empty())
        m_timer.stop();
}

void FrameTicker::tick()
{
    // A copy: a frame may hide or delete widgets, which removes them from the list.
    const std::vector<FrameAnimated*> animated = m_animated;
    for (FrameAnimated* a : animated) {
        if (std::find(m_animated.begin(), m_animated.end(), a) == m_animated.end())
            continue;
        // Cards scrolled out of the viewport or in a minimised window are not repainted.
        if (isOnScreen(a->frameWidget()))
            a->onFrame();
    }
}

} // namespace tessarly
