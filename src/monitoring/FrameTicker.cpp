#include "FrameTicker.h"

#include <algorithm>

namespace tessarly {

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
        QWidget* widget = a->frameWidget();
        const QWidget* window = widget->window();
        if (window->isMinimized())
            continue;
        // Cards scrolled out of the viewport have an empty visible region: skip their paint.
        if (widget->visibleRegion().isEmpty())
            continue;
        a->onFrame();
    }
}

} // namespace tessarly
