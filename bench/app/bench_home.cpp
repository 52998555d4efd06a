// The Home page with thousands of live cards, in process and offscreen (the terms of
// bench_ui): the time from the completed event to every card made and to the end of the first
// frame painted with cards (whenever the app paints it, not a paint forced by the bench), then
// scrolling, each step painted at once: from top to bottom a wheel step at a time, jumps of the
// scroll bar to far places, and wheel steps up and down while every card probes again (30 s).
// For each: the median, 95th-percentile and longest frame, and the slowest with their times.
//
// Usage: bench_home [--links 5000] [--step 120] [--steps N (at most N wheel steps; 0: none,
// and no scrolling at all)]

#include "bloc/DataBloc.h"
#include "monitoring/ApiDataWidget.h"
#include "monitoring/HomePage.h"
#include "probe/HttpEngine.h"
#include "ProcessStats.h"
#include "ScriptedHttpServer.h"
#include "SeedLinks.h"
#include "storage/DbHelper.h"
#include "storage/DocumentsFolder.h"
#include "TempDocuments.h"
#include "ThreadedScriptedServer.h"
#include "Wait.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QTimer>

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;
using namespace tessarly;
using tessarly::test::waitUntil;

namespace {

/// The app's database with `links` active links (time 30, failures shown 30 s, 5,000 ms
/// execution time), in the schema the app makes itself (version 5).
bool seedDatabase(const QString& documents, int links, const QString& url)
{
    const QString folder = documents + u"/databases"_s;
    if (!QDir().mkpath(folder))
        return false;
    const std::string address = url.toStdString();
    return bench::seedLinks(QString(folder + u"/data.db"_s).toStdString(), links, 30, [&](int i) {
        return bench::SeedLink{address, "Link " + std::to_string(i)};
    });
}

/// Notes the paints of built cards in the first frame that paints any: up to the loop's next
/// turn, which a posted call marks (paints come from a timer, posted calls before them).
class CardPaints final : public QObject
{
public:
    /// The elapsed time of `clock` at the last paint of a built card seen (-1: none yet).
    double lastMs() const { return m_lastMs; }
    void setClock(const QElapsedTimer* clock) { m_clock = clock; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!m_stopped && m_clock && event->type() == QEvent::Paint) {
            auto* card = qobject_cast<ApiDataWidget*>(watched);
            if (card && card->isBuilt()) {
                if (m_lastMs < 0)
                    QMetaObject::invokeMethod(
                        this, [this] { m_stopped = true; }, Qt::QueuedConnection);
                m_lastMs = double(m_clock->nsecsElapsed()) / 1e6;
            }
        }
        return false;
    }

private:
    const QElapsedTimer* m_clock = nullptr;
    double m_lastMs = -1;
    bool m_stopped = false;
};

/// Frame times of one way of scrolling, printed beside the target.
class Frames
{
public:
    void add(double ms, double atMs)
    {
        m_ms.push_back(ms);
        m_atMs.push_back(atMs);
    }
    std::size_t count() const { return m_ms.size(); }

    void print(const char* what, int step) const
    {
        if (m_ms.empty())
            return;
        std::vector<double> sorted = m_ms;
        std::sort(sorted.begin(), sorted.end());
        std::printf("  %s: %zu frames", what, m_ms.size());
        if (step > 0)
            std::printf(" of %d px", step);
        std::printf(": median %.1f ms, p95 %.1f ms, max %.1f ms; over 50 ms: %zu "
                    "(target: none)\n",
                    sorted[sorted.size() / 2], sorted[sorted.size() * 95 / 100], sorted.back(),
                    std::size_t(std::count_if(sorted.begin(), sorted.end(),
                                              [](double ms) { return ms > 50; })));
        std::vector<std::size_t> slowest(m_ms.size());
        for (std::size_t i = 0; i < slowest.size(); ++i)
            slowest[i] = i;
        std::sort(slowest.begin(), slowest.end(),
                  [&](std::size_t a, std::size_t b) { return m_ms[a] > m_ms[b]; });
        slowest.resize(std::min<std::size_t>(slowest.size(), 5));
        std::printf("    slowest (ms at s into the scrolling):");
        for (std::size_t i : slowest)
            std::printf(" %.0f@%.1f", m_ms[i], m_atMs[i] / 1000);
        std::printf("\n");
    }

private:
    std::vector<double> m_ms;
    std::vector<double> m_atMs;
};

} // namespace

int main(int argc, char** argv)
{
    int links = 5000;
    int step = 120;
    int maxSteps = 100000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--links") == 0)
            links = std::clamp(std::atoi(argv[i + 1]), 1, 20000);
        else if (std::strcmp(argv[i], "--step") == 0)
            step = std::clamp(std::atoi(argv[i + 1]), 10, 2000);
        else if (std::strcmp(argv[i], "--steps") == 0)
            maxSteps = std::clamp(std::atoi(argv[i + 1]), 0, 100000);
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Never the user's own folders: HOME, its configuration and data in a throw-away one.
    test::TempDocuments home;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    bench::ThreadedScriptedServer server(u"/ok"_s,
                                         test::ScriptedReply::make(200, "text/plain", "ok"));
    const QString url = server.url();

    // The links, seeded straight into the app's database in one transaction (one insert per
    // link through the storage layer syncs the file 5,000 times); each card probes every 30 s.
    if (!seedDatabase(documentsFolder(), links, url)) {
        std::printf("could not store the links\n");
        return 1;
    }
    DbHelper storage;

    // The first frame with cards: the paints of built cards up to the loop's next turn after
    // the first of them (one frame paints all the cards it shows in one go).
    DataBloc bloc(storage);
    QElapsedTimer sinceEvent;
    double madeMs = -1;
    HttpEngine engine;
    HomePage page(&bloc, ProbeServices{Clock::system(), engine});
    CardPaints paints;
    paints.setClock(&sinceEvent);
    app.installEventFilter(&paints);
    QObject::connect(&page, &HomePage::listArrived, &page, [&] { sinceEvent.start(); });
    QObject::connect(&page, &HomePage::viewChanged, &page, [&] {
        if (page.cards().size() == links)
            madeMs = double(sinceEvent.nsecsElapsed()) / 1e6;
    });
    page.resize(1280, 800);
    page.show();
    if (!waitUntil([&] { return madeMs >= 0 && paints.lastMs() >= 0; }, 120000)) {
        std::printf("the cards never arrived\n");
        return 1;
    }
    app.removeEventFilter(&paints);
    const double shownMs = paints.lastMs();
    auto* scroll = page.findChild<QScrollArea*>(u"cardColumn"_s);
    std::printf("bench_home: %d cards, window 1280x800 offscreen\n", links);
    std::printf("  made %.0f ms after the completed event; first frame with cards painted at "
                "%.0f ms (target <= 1000 ms)\n",
                madeMs, shownMs);
    std::printf("  RSS %.1f MB\n", bench::statusMb());

    // Each step below is one frame: moving the scroll bar, the loop's turn on which the cards
    // that came into view are built, and painting the view.
    QScrollBar* bar = scroll->verticalScrollBar();
    QElapsedTimer scrolling;
    scrolling.start();
    const auto frameAt = [&](int value, Frames& frames) {
        QElapsedTimer frame;
        frame.start();
        const double atMs = double(scrolling.nsecsElapsed()) / 1e6;
        bar->setValue(value);
        QCoreApplication::processEvents(); // deferred cards build on the next turn
        scroll->viewport()->repaint();
        QCoreApplication::processEvents();
        // What a running event loop does on its turn: the widgets of cards let go are deleted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        frames.add(double(frame.nsecsElapsed()) / 1e6, atMs);
    };

    // 1. From top to bottom, one wheel step at a time.
    Frames wheel;
    for (int value = 0; value <= bar->maximum() && wheel.count() < std::size_t(maxSteps);
         value += step)
        frameAt(value, wheel);
    wheel.print("wheel, top to bottom", step);

    // 2. The scroll bar dragged to far places: a screenful of unbuilt cards at each.
    Frames jumps;
    std::minstd_rand random(14);
    for (int i = 0; i < 200 && maxSteps > 0; ++i)
        frameAt(int(random() % std::uint32_t(bar->maximum() + 1)), jumps);
    jumps.print("scroll bar jumps", 0);

    // 3. Wheel steps up and down until 40 s after the cards were made: every card probes
    // again 30 s after its outcome, all 5,000 within the same moment, and the frames go on.
    Frames across;
    int direction = -1;
    int value = bar->value();
    while (maxSteps > 0 && double(sinceEvent.nsecsElapsed()) / 1e9 < 40 &&
           across.count() < 100000) {
        if (value + direction * step < 0 || value + direction * step > bar->maximum())
            direction = -direction;
        value += direction * step;
        frameAt(value, across);
    }
    across.print("wheel up and down across the cards' second probe (30 s)", step);

    int built = 0;
    for (ApiDataWidget* card : page.cards())
        built += card->isBuilt() ? 1 : 0;
    std::printf("  cards built after the scroll: %d; RSS %.1f MB\n", built, bench::statusMb());

    return 0;
}
