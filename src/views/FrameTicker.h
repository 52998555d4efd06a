#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <vector>

namespace tessarly {

/// What an animated widget tells the frame ticker when asked on a frame.
struct FrameChange
{
    /// The picture changed since the widget was last asked or painted.
    bool changed = true;
    /// Real time, in nanoseconds from now, before which the picture cannot change again; the
    /// ticker asks again at the first frame from then on (0: on the next frame). A later time is
    /// put on the ticker's grid (see FrameTicker::gridNs): the widget is asked at the first
    /// grid line from then on, as is every other widget whose change falls before that line.
    qint64 nextInNs = 0;
};

/// A widget that animates on the shared frame ticker. onFrame() runs on a frame while the
/// widget is on screen and its picture changed; it calls update().
class FrameAnimated
{
public:
    FrameAnimated() = default;
    virtual ~FrameAnimated();
    Q_DISABLE_COPY_MOVE(FrameAnimated)

    virtual QWidget* frameWidget() = 0;
    /// Asked on the frames the widget is due, on screen or not. Only when the picture changed
    /// does the ticker look whether the widget is in view (which walks its ancestors) and call
    /// onFrame(). Widgets that change on every frame keep the default; a countdown, which
    /// changes once a second, answers from a few integers and when to ask it again.
    virtual FrameChange frameChange() { return {}; }
    virtual void onFrame() = 0;
    /// Whether every paint of the widget calls framePainted(). Such a widget, found out of
    /// view, is not asked again for ten seconds: coming into view (scrolled to, its window
    /// restored) paints it, which makes it due at once. Others are asked on every frame they
    /// are due, out of view or not, and looked at every few frames.
    virtual bool tellsPaints() const { return false; }

protected:
    /// Called from paintEvent(): the widget was just painted, so it is in view, and its
    /// picture is that of this moment; the ticker asks it again on the next frame, unless this
    /// is the repaint the ticker asked for on its latest visit (the widget then told it when
    /// its picture changes next).
    void framePainted();
    /// The picture's timing changed outside a frame (a countdown started anew): the ticker asks
    /// again on the next frame, and does not keep the time it was given before.
    void frameRestarted();

private:
    friend class FrameTicker;
    qint64 m_lookedAtFrame = 0;
    bool m_onScreen = false;
    // Painted since its picture last changed: in view then, and taken to be so at the next
    // change without looking.
    bool m_paintedSinceChange = false;
    // The ticker asked for a repaint on its latest visit: that repaint shows what the widget
    // was just asked for, and the widget is next due when it said.
    bool m_repaintAsked = false;
};

/// The one frame clock of the window's animations (the cards' countdowns and spinners, the
/// loading box, the form's busy buttons): a single timer at about 60 Hz that visits the
/// animated widgets that are shown and due, repaints those whose picture changed unless they
/// are scrolled out of view or in a minimised window, sleeps for longer than a frame while no
/// widget is due, and stops as soon as none is shown. No deadline depends on it; it only
/// repaints.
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
    /// The ticker's time, in nanoseconds, on which its grid is laid (steady, as Clock::system()).
    qint64 nowNs() const { return m_elapsed.nsecsElapsed(); }
    int count() const { return static_cast<int>(m_entries.size()); }

    static constexpr int frameIntervalMs = 16;
    /// The grid that changes due later than the next frame are put on: a countdown's new second
    /// is shown at most this much after it began, and the countdowns whose seconds begin between
    /// two lines of the grid are repainted together, in one pass of the window's repaint and
    /// one flush to the screen, however scattered their links' probes were.
    static constexpr qint64 gridNs = 50'000'000;
    /// The first line of the grid at or after `ns` (on the ticker's time).
    static constexpr qint64 onGrid(qint64 ns) { return (ns + gridNs - 1) / gridNs * gridNs; }

private:
    FrameTicker();
    void tick();

    static constexpr int framesBetweenLooks = 4;
    static constexpr qint64 outOfViewWaitNs = 10'000'000'000;
    friend class FrameAnimated;
    void look(FrameAnimated* animated);
    void painted(FrameAnimated* animated);
    void restarted(FrameAnimated* animated);
    /// Back to a frame's pace if the timer sleeps longer.
    void wake();

    struct Entry
    {
        FrameAnimated* animated = nullptr;
        qint64 dueNs = 0; // on m_elapsed; 0 is the ticker's start, so due at once
    };
    std::vector<Entry>::iterator find(FrameAnimated* animated);

    QTimer m_timer;
    QElapsedTimer m_elapsed;
    // Kept apart from the widgets: a frame reads only this array for the widgets not due.
    std::vector<Entry> m_entries;
    qint64 m_frame = framesBetweenLooks; // frames ticked, so that a look at 0 is stale
    bool m_ticking = false;
    bool m_holes = false;
};

} // namespace tessarly
