#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <vector>

namespace tessarly {

/// A widget that animates on the shared frame ticker. onFrame() runs once per frame while the
/// widget is on screen; it calls update() only when its picture changed.
class FrameAnimated
{
public:
    FrameAnimated() = default;
    virtual ~FrameAnimated();
    Q_DISABLE_COPY_MOVE(FrameAnimated)

    virtual QWidget* frameWidget() = 0;
    virtual void onFrame() = 0;
};

/// The one frame clock of the window's animations (the cards' countdowns and spinners, the
/// loading box, the form's busy buttons): a single timer at about 60 Hz that visits the
/// animated widgets that are shown, skips those scrolled out of view or in a minimised
/// window, and stops as soon as none is shown. No deadline depends on it; it only repaints.
class FrameTicker final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FrameTicker)

public:
    static FrameTicker& instance();

    /// Called from showEvent / hideEvent (and the destructor) of an animated widget.
    void add(FrameAnimated* animated);
    void remove(FrameAnimated* animated);

    bool isRunning() const { return m_timer.isActive(); }
    int count() const { return static_cast<int>(m_animated.size()); }

    static constexpr int frameIntervalMs = 16;

private:
    FrameTicker();
    void tick();

    static constexpr int framesBetweenLooks = 4;

    QTimer m_timer;
    std::vector<FrameAnimated*> m_animated;
    std::vector<FrameAnimated*> m_onScreen; // as of the latest look, plus those shown since
    int m_framesToLook = 0;
    bool m_ticking = false;
    bool m_holes = false;
};

} // namespace tessarly
