// What counting down costs when nothing else happens: the Home page with N cards whose links
// are probed once an hour (time 3600 s), so that after their first probe every card only counts
// down. It reads the whole process's CPU over a window of seconds (the local server on its own
// thread and the storage worker are idle meanwhile) and says how many countdowns were in view.
//
//   bench_idle [--cards 200] [--interval 3600] [--seconds 20] [--height H] [--compact]
//              [--scroll-through] [--scatter]
//   bench_idle --shots DIR [--live] [--cards 24] [--height 800] [--compact]
//   bench_idle --count [...]
//
// Without --height the window is made tall enough for every card to be in view (offscreen, or
// under Xvfb with a screen that tall); --height 800 leaves the cards below the first screenful
// out of view, which is how the cost of countdowns off screen is measured: run it with the
// cards that fit and again with 50 more. A card out of view is built only once it is scrolled
// to, so --scroll-through first scrolls the column to its end and back, building every card
// and its countdown, and the cards below the first screenful count down out of view.
//
// --scatter answers each link's first probe after its own delay, spread evenly over a second, so
// that the countdowns' seconds change at scattered moments, as those of links added or probed at
// different times do; without it every link is answered at once and the seconds of all the
// countdowns change within a fraction of a second of each other.
//
// --count also counts, over the window, the event loop's wake-ups, the window's update requests
// (each one a pass of the widget repaint manager), and the countdowns' paints with the pixels
// they covered; counting costs a little CPU of its own, so take the CPU figure from a run
// without it.
//
// --shots runs the cards on a clock that stands still but for the steps it is moved by (links
// of 3600, 600 and 120 s in turn), and after each step and a few frames takes the window as it
// was last painted (the screen's grab of the backing store) beside the whole window painted
// anew (QWidget::grab): every countdown on screen must equal its fresh picture, whichever frames
// repainted it. Each step's countdowns, as on screen, go into DIR as one picture (a row per
// card), to be compared between builds. A grab paints every countdown, which then asks the
// ticker for the next frame; so with --live the clock runs with real time for the short steps
// (held only for the grabs), and the screen must keep up on the ticker's own pace.

#include "bloc/DataBloc.h"
#include "LinkFixture.h"
#include "monitoring/ApiDataWidget.h"
#include "monitoring/CountdownView.h"
#include "monitoring/HomePage.h"
#include "probe/HttpEngine.h"
#include "ProcessStats.h"
#include "ScriptedHttpServer.h"
#include "storage/DbHelper.h"
#include "TempDocuments.h"
#include "ThreadedScriptedServer.h"
#include "views/FrameTicker.h"
#include "Wait.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QPaintEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringList>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;
using namespace tessarly;
using tessarly::test::LinkFixture;
using tessarly::test::waitUntil;

namespace {

int countSettled(const HomePage& page)
{
    int n = 0;
    for (ApiDataWidget* card : page.allCards())
        n += card->cycle()->state() != CycleState::Probing ? 1 : 0;
    return n;
}

/// Countdowns shown whose rectangle meets the window's: the ones a user sees count down.
int countdownsInView(const QWidget& window)
{
    int n = 0;
    for (const CountdownView* view : window.findChildren<CountdownView*>()) {
        if (view->isVisible() && !view->visibleRegion().isEmpty())
            ++n;
    }
    return n;
}

/// What --count counts: every event passes through this filter while it is installed.
class EventCounter final : public QObject
{
public:
    qint64 paints = 0;
    qint64 paintedPixels = 0;
    qint64 updateRequests = 0;
    qint64 wakes = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && qobject_cast<CountdownView*>(watched)) {
            ++paints;
            for (const QRect& r : static_cast<QPaintEvent*>(event)->region())
                paintedPixels += qint64(r.width()) * r.height();
        } else if (event->type() == QEvent::UpdateRequest) {
            ++updateRequests;
        }
        return false;
    }
};

/// A clock that moves only when told to, or (--live) with real time but for the moments it is
/// held and the jumps it is told to make. Its calls are put on the system clock at the same
/// distance from now, which is all the shots need (their steps stay far from every deadline).
class SteppedClock final : public Clock
{
public:
    qint64 nowNs() const override { return m_held ? m_heldNs : Clock::system().nowNs() + m_offset; }
    std::unique_ptr<ScheduledCall> callAt(qint64 deadlineNs, QObject* context,
                                          std::function<void()> callback) override
    {
        Clock& system = Clock::system();
        return system.callAt(system.nowNs() + (deadlineNs - nowNs()), context, std::move(callback));
    }
    void advance(qint64 ns)
    {
        if (m_held)
            m_heldNs += ns;
        else
            m_offset += ns;
    }
    void hold()
    {
        m_heldNs = nowNs();
        m_held = true;
    }
    void release()
    {
        m_offset = m_heldNs - Clock::system().nowNs();
        m_held = false;
    }

private:
    bool m_held = true;
    qint64 m_heldNs = 5'000 * nsPerSecond;
    qint64 m_offset = 0;
};

/// The countdowns of the cards in view: where each lies in the window.
std::vector<QRect> countdownRects(const QWidget& window)
{
    std::vector<QRect> rects;
    for (const CountdownView* view : window.findChildren<CountdownView*>()) {
        if (view->isVisible() && !view->visibleRegion().isEmpty())
            rects.emplace_back(view->mapTo(&window, QPoint(0, 0)), view->size());
    }
    std::sort(rects.begin(), rects.end(), [](const QRect& a, const QRect& b) {
        return a.y() != b.y() ? a.y() < b.y() : a.x() < b.x();
    });
    return rects;
}

int shots(const QString& dir, DbHelper& storage, const QString& url, int cards, int height,
          bool compact, bool live)
{
    const int intervals[] = {3600, 600, 120};
    QList<QFuture<ApiData>> pending;
    for (int i = 0; i < cards; ++i) {
        pending.append(storage.createApi(
            LinkFixture(u"Link %1"_s.arg(i)).url(url).time(QString::number(intervals[i % 3]))));
    }
    if (!pending.isEmpty() && !tessarly::test::waitFor(pending.last(), 120000))
        return 1;
    QDir().mkpath(dir);

    SteppedClock clock;
    DataBloc bloc(storage);
    HttpEngine engine;
    const ProbeServices services{clock, engine};
    HomePage page(&bloc, services);
    page.setCompact(compact);
    page.resize(1280, height);
    page.show();
    if (!waitUntil([&] { return page.allCards().size() == cards && countSettled(page) == cards; },
                   60000)) {
        std::printf("the %d cards did not settle\n", cards);
        return 1;
    }
    test::idle(500);

    // Steps across what the picture shows: a fraction of a second, whole seconds, the arc's
    // pixel steps (18.5 s of an hour, 3.1 s of ten minutes, 0.6 s of two minutes), a minute.
    const double steps[] = {0.0, 0.3, 0.7, 1.0, 0.05, 0.6, 0.61, 3.1, 18.5, 60.0, 0.999, 1.001};
    int differing = 0;
    int step = 0;
    for (const double seconds : steps) {
        if (live && seconds < 2.0) {
            // Real time runs for the step, with the frame ticker pacing the repaints as the
            // program's countdowns are paced; then the clock is held for the grabs.
            clock.release();
            test::idle(int(seconds * 1000));
            clock.hold();
        } else {
            // A jump: the ticker sees it within a second (the countdown's longest wait).
            clock.advance(qint64(seconds * 1e9));
            if (live)
                test::idle(1050);
        }
        test::idle(6 * FrameTicker::frameIntervalMs); // a few frames: the ticker's repaints
        const QImage shown =
            page.screen()->grabWindow(page.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        const QImage fresh = page.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const std::vector<QRect> rects = countdownRects(page);
        if (rects.empty())
            return 1;
        // At a pixel ratio above 1 the offscreen screen's grab comes at 1x: the two cannot be
        // compared pixel for pixel there (the fresh pictures still can, between builds).
        const bool comparable = shown.size() == fresh.size();
        if (step == 0)
            std::printf("window %dx%d; on screen %dx%d, painted anew %dx%d pixels\n", page.width(),
                        page.height(), shown.width(), shown.height(), fresh.width(),
                        fresh.height());
        const qreal dpr = page.devicePixelRatioF();
        const QSize cell = (rects.front().size() * dpr);
        QImage sheet(cell.width() * 2, cell.height() * int(rects.size()), QImage::Format_RGB32);
        sheet.fill(Qt::white);
        QPainter p(&sheet);
        int stepDiffering = 0;
        for (std::size_t i = 0; i < rects.size(); ++i) {
            const QRect device(rects[i].topLeft() * dpr, rects[i].size() * dpr);
            // The screen's grab may come at the window's size in pixels of the screen.
            const qreal shownScale = qreal(shown.width()) / page.width();
            const QImage a =
                shown.copy(QRect(rects[i].topLeft() * shownScale, rects[i].size() * shownScale))
                    .scaled(device.size());
            const QImage b = fresh.copy(device);
            if (a != b && comparable)
                ++stepDiffering;
            p.drawImage(0, int(i) * cell.height(), a);
            p.drawImage(cell.width(), int(i) * cell.height(), b);
        }
        p.end();
        sheet.save(u"%1/step-%2.png"_s.arg(dir).arg(step, 2, 10, QLatin1Char('0')));
        std::printf("step %2d (+%.3f s): %zu countdowns in view, %s\n", step, seconds, rects.size(),
                    comparable ? qPrintable(u"%1 differ from a fresh paint"_s.arg(stepDiffering))
                               : "not compared with the screen");
        differing += stepDiffering;
        ++step;
    }
    std::printf("shots in %s: %d countdowns differed from a fresh paint in all\n", qPrintable(dir),
                differing);
    return differing == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    test::TempDocuments home;
    qputenv("XDG_DOCUMENTS_DIR", (home.homePath() + u"/Documents"_s).toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    HttpEngine::preferLeanEventLoop(); // the event loop the program runs on
    QApplication app(argc, argv);

    int cards = 200;
    int interval = 3600;
    int seconds = 20;
    int height = 0;
    bool compact = false;
    QString shotsDir;
    bool live = false;
    bool count = false;
    bool scrollThrough = false;
    bool scatter = false;
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == u"--cards"_s && hasValue)
            cards = args[++i].toInt();
        else if (args[i] == u"--interval"_s && hasValue)
            interval = args[++i].toInt();
        else if (args[i] == u"--seconds"_s && hasValue)
            seconds = args[++i].toInt();
        else if (args[i] == u"--height"_s && hasValue)
            height = args[++i].toInt();
        else if (args[i] == u"--compact"_s)
            compact = true;
        else if (args[i] == u"--live"_s)
            live = true;
        else if (args[i] == u"--count"_s)
            count = true;
        else if (args[i] == u"--scroll-through"_s)
            scrollThrough = true;
        else if (args[i] == u"--scatter"_s)
            scatter = true;
        else if (args[i] == u"--shots"_s && hasValue)
            shotsDir = args[++i];
        else {
            std::fprintf(stderr,
                         "usage: bench_idle [--cards N] [--interval S] [--seconds T] [--height H] "
                         "[--compact] [--count] [--scroll-through] [--scatter] [--shots DIR "
                         "[--live]]\n");
            return 2;
        }
    }
    if (cards < 0 || cards > 5000 || interval < 1 || seconds < 1 || seconds > 600 || height < 0 ||
        height > 30000) {
        std::fprintf(stderr, "bench_idle: a value out of range\n");
        return 2;
    }

    DbHelper storage;
    bench::ThreadedScriptedServer server(u"/ok"_s,
                                         test::ScriptedReply::make(200, "application/json", "{}"));
    const QString url = server.url();
    if (!shotsDir.isEmpty())
        return shots(shotsDir, storage, url, cards == 200 ? 24 : cards, height > 0 ? height : 800,
                     compact, live);
    QList<QFuture<ApiData>> pending;
    for (int i = 0; i < cards; ++i) {
        QString linkUrl = url;
        if (scatter) {
            test::ScriptedReply reply = test::ScriptedReply::make(200, "application/json", "{}");
            reply.headDelayMs = int(qint64(i) * 1000 / cards);
            linkUrl = server.script(u"/ok/%1"_s.arg(i), reply);
        }
        pending.append(storage.createApi(
            LinkFixture(u"Link %1"_s.arg(i)).url(linkUrl).time(QString::number(interval))));
    }
    if (!pending.isEmpty() && !tessarly::test::waitFor(pending.last(), 120000)) {
        std::printf("could not store the links\n");
        return 1;
    }

    DataBloc bloc(storage);
    HttpEngine engine;
    const ProbeServices services{Clock::system(), engine};
    auto page = std::make_unique<HomePage>(&bloc, services);
    page->setCompact(compact);
    // Tall enough for every card: the cards' height, their gaps and the header, generously.
    const int tall = qMin(30000, 200 + cards * (ApiDataWidget::cardHeight(compact) + 24));
    page->resize(1280, height > 0 ? height : tall);
    page->show();
    if (!waitUntil([&] { return page->allCards().size() == cards && countSettled(*page) == cards; },
                   60000)) {
        std::printf("the %d cards did not settle (%d)\n", cards, countSettled(*page));
        return 1;
    }
    if (scrollThrough) {
        if (auto* column = page->findChild<QScrollArea*>(u"cardColumn"_s)) {
            QScrollBar* bar = column->verticalScrollBar();
            for (int value = 0; value < bar->maximum(); value += column->viewport()->height()) {
                bar->setValue(value);
                test::idle(100);
            }
            bar->setValue(bar->maximum());
            test::idle(500);
            bar->setValue(0);
        }
    }
    test::idle(2000); // the first frames, the spinners going

    const int inView = countdownsInView(*page);
    const int onTicker = FrameTicker::instance().count();
    EventCounter counter;
    if (count) {
        app.installEventFilter(&counter);
        QObject::connect(QAbstractEventDispatcher::instance(),
                         &QAbstractEventDispatcher::aboutToBlock, &counter,
                         [&counter] { ++counter.wakes; });
    }
    const double cpu0 = bench::processCpuSeconds();
    const double ui0 = bench::threadCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    test::idle(seconds * 1000);
    const double cpu = bench::processCpuSeconds() - cpu0;
    const double ui = bench::threadCpuSeconds() - ui0;
    const double elapsed = double(wall.nsecsElapsed()) / 1e9;
    if (count) {
        app.removeEventFilter(&counter);
        QObject::disconnect(QAbstractEventDispatcher::instance(), nullptr, &counter, nullptr);
    }

    std::printf("bench_idle (Qt %s, platform %s): %d cards, time %d s, window %dx%d%s%s\n",
                qVersion(), qPrintable(QGuiApplication::platformName()), cards, interval,
                page->width(), page->height(), compact ? ", compact" : "",
                scatter ? ", answers scattered over a second" : "");
    std::printf("  countdowns in view %d, on the frame ticker %d\n", inView, onTicker);
    std::printf("  CPU over %.1f s: process %.3f s = %.2f %% of one core; user-interface thread "
                "%.3f s = %.2f %%\n",
                elapsed, cpu, 100.0 * cpu / elapsed, ui, 100.0 * ui / elapsed);
    if (count) {
        std::printf("  per second (counted, so the CPU above includes the counting): %.1f "
                    "wake-ups of the event loop, %.1f window update requests, %.1f countdown "
                    "paints of %.0f pixels each on average\n",
                    double(counter.wakes) / elapsed, double(counter.updateRequests) / elapsed,
                    double(counter.paints) / elapsed,
                    counter.paints ? double(counter.paintedPixels) / double(counter.paints) : 0.0);
    }
    std::printf("  RSS %.1f MB\n", bench::statusMb());
    return 0;
}
