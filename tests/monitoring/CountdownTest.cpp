#include "monitoring/CountdownView.h"
#include "ProbeFakes.h"
#include "views/FrameTicker.h"
#include "views/Theme.h"

#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <cmath>
#include <functional>

using namespace Qt::StringLiterals;
using namespace tessarly;
using namespace tessarly::test;

namespace {

/// What the screen shows of a window: its backing store, as last painted.
QImage onScreen(QWidget& window)
{
    return window.screen()
        ->grabWindow(window.winId())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

/// The widget's whole picture, painted anew.
QImage paintedAnew(QWidget& widget)
{
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

/// Counts the paints a widget receives.
class PaintCounter final : public QObject
{
public:
    int paints = 0;

protected:
    // Returning false passes the event on, so the widget still paints as usual while being
    // counted.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

/// A small animated square on the ticker that tells it of its paints; it counts how often the
/// ticker asks it and how often it is painted.
class CountedAnimation : public QWidget, public FrameAnimated
{
public:
    CountedAnimation(QWidget* parent) : QWidget(parent) { setFixedSize(24, 24); }
    ~CountedAnimation() override { FrameTicker::instance().remove(this); }
    int asked = 0;
    int paints = 0;
    QWidget* frameWidget() override { return this; }
    void onFrame() override { update(); }
    bool tellsPaints() const override { return true; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        framePainted();
        ++paints;
        QPainter(this).fillRect(rect(), Qt::blue);
    }
    void showEvent(QShowEvent*) override { FrameTicker::instance().add(this); }
    void hideEvent(QHideEvent*) override { FrameTicker::instance().remove(this); }
};

/// Changes on every frame, as a spinner does.
class EveryFrame final : public CountedAnimation
{
public:
    using CountedAnimation::CountedAnimation;
    FrameChange frameChange() override
    {
        ++asked;
        return {};
    }
};

/// Changes when first asked (or on every ask), and then says it will not change for ten
/// seconds.
class ChangesOnce final : public CountedAnimation
{
public:
    using CountedAnimation::CountedAnimation;
    bool always = false;
    void restart() { frameRestarted(); }
    FrameChange frameChange() override
    {
        ++asked;
        return {always || asked == 1, 10 * nsPerSecond};
    }
};

/// Which pass of the window's repaint each paint of the watched countdowns fell in, and the text
/// it showed.
class PassRecorder final : public QObject
{
public:
    struct Paint
    {
        const CountdownView* view;
        int pass;
        QString text;
    };
    QWidget* window = nullptr;
    int passes = 0;
    std::vector<Paint> paints;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::UpdateRequest && watched == window)
            ++passes;
        else if (event->type() == QEvent::Paint)
            if (const auto* view = qobject_cast<const CountdownView*>(watched))
                paints.push_back({view, passes, view->text()});
        return false;
    }
};

/// Runs `run` just before each repaint pass of `window` until it returns true.
class BeforePass final : public QObject
{
public:
    QWidget* window = nullptr;
    std::function<bool()> run;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == window && event->type() == QEvent::UpdateRequest && run && run())
            run = nullptr;
        return false;
    }
};

constexpr qint64 us = 1;
// In microseconds, the unit countdownText() takes. The fake clock is advanced in nanoseconds, with
// nsPerSecond, so the two must not be mixed.
constexpr qint64 second = 1'000'000 * us;

} // namespace

class CountdownTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void text_data();
    void text();
    void viewCountsDownFromFullLength();
    void repaintsOnlyWhenThePictureChanges();
    void tickerRunsOnlyWhileACountdownIsShown();
    void screenFollowsTheClock_data();
    void screenFollowsTheClock();
    void screenFollowsTheClockAfterScrollingBack();
    void clockMovingBeforeThePaintLeavesNothingStale();
    void animationOutOfViewLetsTheTickerSleep();
    void secondsBeginningBetweenTwoGridLinesRepaintInOnePass();
    void onlyTheTickersOwnRepaintKeepsTheWidgetsNextTime();
    void restartBeforeTheTickersRepaintIsAskedAgain();
    void arcMatchesAStrokedArc_data();
    void arcMatchesAStrokedArc();
};

// Part seconds are cut off, not rounded: 9,999,999 us gives 9. Minutes appear from 60 s and hours
// from 3600 s, and the hours grow past two digits instead of wrapping.
void CountdownTest::text_data()
{
    QTest::addColumn<qint64>("remainingUs");
    QTest::addColumn<QString>("text");

    QTest::newRow("zero") << qint64(0) << u"0"_s;
    QTest::newRow("10 s at its start") << 10 * second << u"10"_s;
    QTest::newRow("just under 10 s") << 10 * second - 1 << u"9"_s;
    QTest::newRow("90 s") << 90 * second << u"01:30"_s;
    QTest::newRow("last second above a minute") << 60 * second + 500'000 << u"01:00"_s;
    QTest::newRow("just under a minute") << 60 * second - 1 << u"59"_s;
    QTest::newRow("3600 s") << 3600 * second << u"01:00:00"_s;
    QTest::newRow("just under an hour") << 3600 * second - 1 << u"59:59"_s;
    QTest::newRow("hours, minutes, seconds") << (3600 + 2 * 60 + 3) * second << u"01:02:03"_s;
    QTest::newRow("more than 99 hours") << 100 * 3600 * second << u"100:00:00"_s;
    QTest::newRow("negative is clamped") << -5 * second << u"0"_s;
}

void CountdownTest::text()
{
    QFETCH(qint64, remainingUs);
    QFETCH(QString, text);
    QCOMPARE(countdownText(remainingUs), text);
}

void CountdownTest::viewCountsDownFromFullLength()
{
    FakeClock clock;
    CountdownView view(clock);
    // The ring's pen is centred on a circle of diameter side, so half a stroke sticks out at
    // either edge and the view is one whole stroke larger.
    QCOMPARE(view.size(), QSize(CountdownView::side + CountdownView::stroke,
                                CountdownView::side + CountdownView::stroke));
    view.start(clock.nowNs(), 90, Qt::green, Qt::darkGreen);
    QCOMPARE(view.text(), u"01:30"_s);
    QCOMPARE(view.remainingFraction(), 1.0);
    clock.advance(30 * nsPerSecond + 1000); // one microsecond past 01:00
    QCOMPARE(view.text(), u"59"_s);
    // 59,999,999 of 90,000,000 us are left, about 1e-8 below two thirds, hence the tolerance. The
    // text has already dropped to 59 because it is cut down.
    QVERIFY(qAbs(view.remainingFraction() - 2.0 / 3.0) < 1e-6);
    // The clock is now one microsecond past the end, so the exact 0 below also shows that the
    // fraction is clamped and does not go negative.
    clock.advance(60 * nsPerSecond);
    QCOMPARE(view.text(), u"0"_s);
    QCOMPARE(view.remainingFraction(), 0.0);
    // Past its end it stays at 0 (the card renders anew on its own deadline).
    clock.advance(10 * nsPerSecond);
    QCOMPARE(view.text(), u"0"_s);
}

void CountdownTest::repaintsOnlyWhenThePictureChanges()
{
    FakeClock clock;
    CountdownView view(clock);
    PaintCounter counter;
    // Installed before show() so that the first paint is counted too.
    view.installEventFilter(&counter);
    view.start(clock.nowNs(), 10, Qt::green, Qt::darkGreen);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QTRY_VERIFY(counter.paints >= 1);

    // Frames while the clock stands still change nothing and paint nothing.
    const int before = counter.paints;
    // Ten frame intervals give the running ticker several chances to ask for a needless repaint.
    QTest::qWait(10 * FrameTicker::frameIntervalMs);
    QCOMPARE(counter.paints, before);

    // One second later the text changed: the next frame paints it.
    clock.advance(nsPerSecond);
    QTRY_VERIFY(counter.paints > before);
    QCOMPARE(view.text(), u"9"_s);
}

void CountdownTest::tickerRunsOnlyWhileACountdownIsShown()
{
    FakeClock clock;
    // On the heap, so that the test can delete the view while it is still visible.
    auto* view = new CountdownView(clock);
    view->start(clock.nowNs(), 10, Qt::red, Qt::magenta);
    // Starting a countdown is not enough to run the ticker. The checks after show() and hide() do
    // not wait, so the ticker has to change state within those calls.
    QVERIFY(!FrameTicker::instance().isRunning());
    view->show();
    QVERIFY(FrameTicker::instance().isRunning());
    view->hide();
    QVERIFY(!FrameTicker::instance().isRunning());
    view->show();
    delete view;
    QVERIFY(!FrameTicker::instance().isRunning());
}

void CountdownTest::screenFollowsTheClock_data()
{
    QTest::addColumn<qreal>("scale");
    QTest::addColumn<qint64>("lengthSeconds");
    QTest::addColumn<QList<qint64>>("advancesMs");
    // An hour: within the second, a new second (text only), an arc step (18.5 s), the minute.
    const QList<qint64> hour{300, 700, 1000, 18'500, 60'000, 999};
    // Two seconds, about 10 ms a step: the full ring's first step, one step, two, a few, a
    // jump too long for a stretch of the ring, a new second with a step, and the end.
    const QList<qint64> twoSeconds{4, 11, 23, 60, 330, 600, 9, 700, 300, 100};
    QTest::newRow("hour, full size") << 1.0 << qint64(3600) << hour;
    QTest::newRow("hour, compact") << 0.6 << qint64(3600) << hour;
    QTest::newRow("two seconds, full size") << 1.0 << qint64(2) << twoSeconds;
    QTest::newRow("two seconds, compact") << 0.6 << qint64(2) << twoSeconds;
}

void CountdownTest::screenFollowsTheClock()
{
    // What the screen shows (the window's backing store, repainted only on the frames the
    // countdown says its picture changed, and only the text's box or the stretch of ring the
    // arc's end moved over) must be what a whole fresh paint of the same moment draws: a twin,
    // never shown, paints that.
    QFETCH(qreal, scale);
    QFETCH(qint64, lengthSeconds);
    QFETCH(QList<qint64>, advancesMs);
    FakeClock clock;
    CountdownView view(clock);
    CountdownView twin(clock);
    view.setScale(scale);
    twin.setScale(scale);
    const QColor disc(0x43, 0xA0, 0x47);
    const QColor light(0xA5, 0xD6, 0xA7);
    view.start(clock.nowNs(), lengthSeconds, disc, light);
    twin.start(clock.nowNs(), lengthSeconds, disc, light);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    for (const qint64 ms : advancesMs) {
        clock.advance(ms * 1'000'000);
        const QImage expected = paintedAnew(twin);
        QTRY_VERIFY2(onScreen(view) == expected,
                     qPrintable(u"after %1 ms: %2"_s.arg(ms).arg(view.text())));
    }
}

void CountdownTest::clockMovingBeforeThePaintLeavesNothingStale()
{
    // The ticker asks, the countdown marks the part that changed, and the clock moves on
    // before the window paints that part (a busy loop): the arc's end and the text move
    // further than the part covers. The screen must still come to what a fresh paint shows.
    FakeClock clock;
    CountdownView view(clock);
    CountdownView twin(clock);
    const QColor disc(0x43, 0xA0, 0x47);
    const QColor light(0xA5, 0xD6, 0xA7);
    view.start(clock.nowNs(), 2, disc, light);
    twin.start(clock.nowNs(), 2, disc, light);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    clock.advance(960'000'000);
    QTRY_VERIFY(onScreen(view) == paintedAnew(twin));
    // A step is about 10 ms: asked for at 975 ms, painted at 1015 ms, past a new second.
    clock.advance(15'000'000);
    QVERIFY(view.frameChange().changed);
    view.onFrame();
    clock.advance(40'000'000);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    QTRY_VERIFY2(onScreen(view) == paintedAnew(twin), qPrintable(view.text()));
}

void CountdownTest::screenFollowsTheClockAfterScrollingBack()
{
    // The ticker takes a countdown painted since its last change to be still in view, and
    // looks only at the next change: one scrolled away while its picture changes, then back,
    // must show the picture of that moment, not the one it had when it left.
    FakeClock clock;
    QScrollArea area;
    auto* column = new QWidget;
    column->setFixedSize(200, 2000);
    auto* view = new CountdownView(clock, column);
    view->move(20, 20);
    area.setWidget(column);
    area.resize(240, 200);
    CountdownView twin(clock);
    const QColor disc(0x43, 0xA0, 0x47);
    const QColor light(0xA5, 0xD6, 0xA7);
    view->start(clock.nowNs(), 600, disc, light);
    twin.start(clock.nowNs(), 600, disc, light);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    const auto shown = [&] {
        return onScreen(area).copy(QRect(view->mapTo(&area, QPoint(0, 0)), view->size()));
    };
    const auto fresh = [&] { return paintedAnew(twin); };
    clock.advance(1'000'000'000);
    QTRY_VERIFY(shown() == fresh());
    // Away over a new text, a new text and an arc step (3.1 s of ten minutes), then back.
    area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
    for (const qint64 ms : {1000, 1000, 3100}) {
        clock.advance(ms * 1'000'000);
        QTest::qWait(3 * FrameTicker::frameIntervalMs);
    }
    area.verticalScrollBar()->setValue(0);
    QTRY_VERIFY2(shown() == fresh(), qPrintable(view->text()));
    clock.advance(1'000'000'000);
    QTRY_VERIFY2(shown() == fresh(), qPrintable(view->text()));
}

void CountdownTest::animationOutOfViewLetsTheTickerSleep()
{
    // A card's spinner left showing below the fold kept the ticker waking on every frame. Out
    // of view it is asked again only after some seconds; scrolled back, its paint brings it back to
    // the frame's pace.
    QScrollArea area;
    auto* column = new QWidget;
    column->setFixedSize(200, 2000);
    auto* spinner = new EveryFrame(column);
    spinner->move(20, 20);
    area.setWidget(column);
    area.resize(240, 200);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    QTRY_VERIFY(spinner->paints > 5); // in view: animating

    area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
    QTest::qWait(10 * FrameTicker::frameIntervalMs); // a few frames to find it out of view
    const int paints = spinner->paints;
    const int asked = spinner->asked;
    QTest::qWait(500);
    QVERIFY2(spinner->asked - asked <= 2, qPrintable(QString::number(spinner->asked - asked)));
    QCOMPARE(spinner->paints, paints);

    area.verticalScrollBar()->setValue(0);
    QTRY_VERIFY(spinner->paints > paints + 5);
}

void CountdownTest::secondsBeginningBetweenTwoGridLinesRepaintInOnePass()
{
    // Two countdowns on the real clock whose next seconds begin 32 ms apart, both just before
    // a line of the ticker's grid: they are repainted in the same pass, at that line, and a
    // third whose second begins just after the line in a later one.
    QWidget window;
    window.resize(3 * CountdownView::widgetSide(), CountdownView::widgetSide());
    auto* early = new CountdownView(Clock::system(), &window);
    auto* late = new CountdownView(Clock::system(), &window);
    auto* after = new CountdownView(Clock::system(), &window);
    late->move(CountdownView::widgetSide(), 0);
    after->move(2 * CountdownView::widgetSide(), 0);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    FrameTicker& ticker = FrameTicker::instance();
    const qint64 toClock = Clock::system().nowNs() - ticker.nowNs();
    const qint64 line = FrameTicker::onGrid(ticker.nowNs() + 700'000'000);
    const qint64 ms = 1'000'000;
    // An hour's countdown whose second ends at `at` (ticker time) started a second before it:
    // its text shows 59:59 until then and 59:58 after (its arc does not move for 18 s).
    const auto startEnding = [&](CountdownView* view, qint64 at) {
        view->start(at + toClock - nsPerSecond, 3600, Qt::darkGreen, Qt::green);
    };
    startEnding(early, line - 40 * ms);
    startEnding(late, line - 8 * ms);
    startEnding(after, line + 8 * ms);
    QCOMPARE(early->text(), u"59:59"_s);

    PassRecorder recorder;
    recorder.window = &window;
    qApp->installEventFilter(&recorder);
    const auto firstPaintOf = [&](const CountdownView* view, const QString& text) {
        for (const PassRecorder::Paint& paint : recorder.paints)
            if (paint.view == view && paint.text == text)
                return paint.pass;
        return -1;
    };
    QTRY_VERIFY(firstPaintOf(after, u"59:58"_s) >= 0);
    qApp->removeEventFilter(&recorder);
    const int pass = firstPaintOf(early, u"59:58"_s);
    QVERIFY(pass >= 0);
    QCOMPARE(firstPaintOf(late, u"59:58"_s), pass);
    QVERIFY(firstPaintOf(after, u"59:58"_s) > pass);
}

void CountdownTest::onlyTheTickersOwnRepaintKeepsTheWidgetsNextTime()
{
    // The repaint the ticker asks for shows what the widget just told it, and so does not make
    // the ticker ask again on the next frame; any other paint (an expose, a scroll into view)
    // does, as it may show a later moment.
    QWidget window;
    window.resize(100, 100);
    auto* widget = new ChangesOnce(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(widget->asked >= 1 && widget->paints >= 2); // shown, then the ticker's repaint
    QTest::qWait(20 * FrameTicker::frameIntervalMs);
    QCOMPARE(widget->asked, 1);

    widget->update(); // not the ticker's
    QTRY_COMPARE(widget->asked, 2);
    QTest::qWait(20 * FrameTicker::frameIntervalMs);
    QCOMPARE(widget->asked, 2);
}

void CountdownTest::restartBeforeTheTickersRepaintIsAskedAgain()
{
    // A countdown started anew between the ticker's visit and the repaint it asked for (a probe's
    // answer in between) is painted with another timing than the one it told the ticker: that
    // paint makes the ticker ask again on the next frame.
    QWidget window;
    window.resize(100, 100);
    auto* widget = new ChangesOnce(&window);
    widget->always = true;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(widget->asked >= 1 && widget->paints >= 2);
    QTest::qWait(10 * FrameTicker::frameIntervalMs);
    const int asked = widget->asked;

    // Just before the window's repaint pass that follows the ticker's next visit.
    BeforePass beforePass;
    beforePass.window = &window;
    beforePass.run = [&] {
        if (widget->asked != asked + 1)
            return false;
        widget->restart();
        return true;
    };
    qApp->installEventFilter(&beforePass);
    widget->update(); // not the ticker's: asked on the next frame, which asks for a repaint
    QTRY_COMPARE(widget->asked, asked + 2);
    qApp->removeEventFilter(&beforePass);
    QVERIFY(!beforePass.run);
}

void CountdownTest::arcMatchesAStrokedArc_data()
{
    QTest::addColumn<int>("step");
    // Chosen around the places where the arc changes quarter: 49 lies just past a quarter (48.75),
    // 97 and 98 on either side of half (97.5), 146 just short of three quarters (146.25). 1 is the
    // shortest arc and 195 the full ring.
    for (const int step : {1, 2, 24, 49, 97, 98, 146, 180, 194, 195})
        QTest::addRow("%d of 195", step) << step;
}

void CountdownTest::arcMatchesAStrokedArc()
{
    // The arc is put together from cached pictures; it must look like the one a thick pen
    // with round ends draws from twelve o'clock clockwise. 195 s long, 195 - step s gone: the
    // remaining fraction is step / 195.
    QFETCH(int, step);
    const QColor light(0xA5, 0xD6, 0xA7);
    const QColor disc(0x43, 0xA0, 0x47);
    FakeClock clock;
    CountdownView view(clock);
    view.start(clock.nowNs(), 195, disc, light);
    clock.advance((195 - step) * nsPerSecond);
    const QImage drawn = view.grab().toImage().convertToFormat(QImage::Format_ARGB32);

    QImage expected(drawn.size(), QImage::Format_ARGB32);
    // The corners outside the ring are compared as well, so this fill must match what the view
    // leaves around it.
    expected.fill(Qt::white);
    {
        QPainter p(&expected);
        p.setRenderHint(QPainter::Antialiasing);
        const double r = CountdownView::side / 2.0;
        const QPointF c(expected.width() / 2.0, expected.height() / 2.0);
        const QRectF ring(c.x() - r, c.y() - r, 2 * r, 2 * r);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor::fromRgba(colors::ringGrey), CountdownView::stroke, Qt::SolidLine,
                      Qt::RoundCap));
        p.drawEllipse(ring);
        p.setPen(QPen(light, CountdownView::stroke, Qt::SolidLine, Qt::RoundCap));
        // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock: 90 * 16 is
        // twelve o'clock, and the minus sign turns clockwise. A full turn is 5760, so step 49
        // gives -1447, about 90.4 degrees.
        p.drawArc(ring, 90 * 16, -int(std::lround(5760.0 * step / 195)));
    }

    // Only the ring is compared (the disc and its text lie inside it). Edges may differ in
    // their smoothing by a little; a missing or misplaced piece of arc differs by a lot.
    const QPointF c(drawn.width() / 2.0, drawn.height() / 2.0);
    int farOff = 0;
    int ringPixels = 0;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            // Measured from the pixel's centre, hence the halves.
            const double d = std::hypot(x + 0.5 - c.x(), y + 0.5 - c.y());
            if (d < CountdownView::side / 2.2 + 1.5)
                continue;
            ++ringPixels;
            const QColor a = drawn.pixelColor(x, y);
            const QColor b = expected.pixelColor(x, y);
            // The largest difference of the three colour channels decides, so a change of hue at
            // equal brightness still counts.
            const int diff = std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                                       std::abs(a.blue() - b.blue())});
            if (diff > 24)
                ++farOff;
        }
    }
    // Without this, an empty or tiny picture would compare next to nothing and pass.
    QVERIFY(ringPixels > 2000);
    QVERIFY2(farOff <= 3, qPrintable(u"%1 pixels differ"_s.arg(farOff)));
}

QTEST_MAIN(CountdownTest)
#include "CountdownTest.moc"
