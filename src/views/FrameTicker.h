#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <vector>

namespace tessarly {

/// A widget that animates on the shared frame ticker. onFrame() runs once per frame while the
/// widget is on screen and its picture changed; it calls update().
class FrameAnimated
{
public:
    FrameAnimated() = default;
    virtual ~FrameAnimated();
    Q_DISABLE_COPY_MOVE(FrameAnimated)

    virtual QWidget* frameWidget() = 0;
    /// Asked on every frame, on screen or not: whether the picture changed since it was last
    /// asked or painted. Only then does the ticker look whether the widget is in view (which
    /// walks its ancestors) and call onFrame(). Widgets that change on every frame keep the
    /// default; one that changes once a second answers from a few integers.
    virtual bool frameChanged() { return true; }
    virtual void onFrame() = 0;

protected:
    /// Called from paintEvent(): the widget was just painted, so it is in view; the ticker need
    /// not look for itself before this frame's changes.
    void framePainted();

private:
    friend class FrameTicker;
    qint64 m_lookedAtFrame = 0;
    bool m_onScreen = false;
};

/// The one frame clock of the window's animations (the cards' countdowns and spinners, the
/// loading box, the form's busy buttons): a single timer at about 60 Hz that visits the
/// animated widgets that are shown, repaints those whose picture changed unless they are
/// scrolled out of view or in a minimised window, and stops as soon as none is shown. No
/// deadline depends on it; it only repaints.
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
    friend class FrameAnimated;
    void look(FrameAnimated* animated);

    QTimer m_timer;
    std::vector<FrameAnimated*> m_animated;
    qint64 m_frame = framesBetweenLooks; // frames ticked, so that a look at 0 is stale
    bool m_ticking = false;
    bool m_holes = false;
};

} // namespace tessarly
