// Figures for the Home page under load, offscreen:
//  1. 200 links with an interval of 30 s against a local server: the process's CPU over 10 s
//     once every card counts down, and its RSS.
//  2. 1000 links: the time from the completed event to all cards shown, and the RSS.
// The database lives in a temporary home folder; the server runs on its own thread so its
// work is not mixed into the page's event loop (it is idle while the cards count down).

#include "bloc/DataBloc.h"
#include "LinkFixture.h"
#include "monitoring/ApiDataWidget.h"
#include "monitoring/HomePage.h"
#include "probe/HttpEngine.h"
#include "ProcessStats.h"
#include "ScriptedHttpServer.h"
#include "storage/DbHelper.h"
#include "TempDocuments.h"
#include "ThreadedScriptedServer.h"
#include "views/FrameTicker.h"
#include "Wait.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPromise>
#include <QScrollArea>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;
using namespace tessarly;
using tessarly::test::idle;
using tessarly::test::LinkFixture;
using tessarly::test::waitUntil;

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

/// CPU time of the calling thread: on a shared machine the wall clock also counts the time
/// other processes held the cores.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

bool addLinks(DbHelper& storage, int count, const QString& url, int from)
{
    QList<QFuture<ApiData>> pending;
    for (int i = 0; i < count; ++i) {
        pending.append(
            storage.createApi(LinkFixture(u"Link %1"_s.arg(from + i)).url(url).time(u"30"_s)));
    }
    return tessarly::test::waitFor(pending.last(), 60000);
}

int countSettled(const HomePage& page)
{
    int n = 0;
    for (ApiDataWidget* card : page.cards())
        n += card->cycle()->state() != CycleState::Probing ? 1 : 0;
    return n;
}

} // namespace

int main(int argc, char** argv)
{
    // Never the user's own folders: HOME, its configuration and data in a throw-away one.
    test::TempDocuments home;
    qputenv("XDG_DOCUMENTS_DIR", (home.homePath() + u"/Documents"_s).toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    DbHelper storage; // the application's one storage, which the loader borrows

    // The local server, on its own thread.
    bench::ThreadedScriptedServer server(u"/ok"_s,
                                         test::ScriptedReply::make(200, "application/json", "{}"));
    const QString url = server.url();

    std::printf("bench_ui (Qt %s, platform %s)\n", qVersion(),
                qPrintable(QGuiApplication::platformName()));
    const double rssStart = bench::statusMb();
    std::printf("RSS at start: %.1f MB\n", rssStart);

    // 1. 200 counting cards.
    if (!addLinks(storage, 200, url, 0)) {
        std::printf("could not store the links\n");
        return 1;
    }
    DataBloc bloc(storage);
    HttpEngine engine;
    const ProbeServices services{Clock::system(), engine};
    auto page = std::make_unique<HomePage>(&bloc, services);
    page->resize(1280, 800);
    page->show();
    if (!waitUntil([&] { return page->cards().size() == 200 && countSettled(*page) == 200; },
                   30000)) {
        std::printf("the 200 cards did not settle (%d)\n", countSettled(*page));
        return 1;
    }
    idle(1000); // let the first frames pass
    int failed = 0;
    for (ApiDataWidget* card : page->cards())
        failed += card->cycle()->state() == CycleState::Failed ? 1 : 0;
    const double cpu0 = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    idle(10000);
    const double cpu = cpuSeconds() - cpu0;
    const double seconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;
    std::printf("200 cards counting (time 30, %d failed), window 1280x800, %d animated widgets on "
                "the ticker\n",
                failed, FrameTicker::instance().count());
    std::printf("  CPU over %.1f s: %.2f s = %.2f %% of one core (target <= 3 %%)\n", seconds, cpu,
                100.0 * cpu / seconds);
    std::printf("  RSS: %.1f MB\n", bench::statusMb());

    // 2. 1000 cards: completed event -> every card made, laid out and the page painted.
    if (!addLinks(storage, 800, url, 200)) {
        std::printf("could not store the links\n");
        return 1;
    }
    QElapsedTimer sinceEvent;
    bool shown = false;
    bool painted = false;
    double cpuAtEvent = 0;
    double cpuMade = 0;
    QObject::connect(page.get(), &HomePage::listArrived, page.get(), [&] {
        sinceEvent.start();
        cpuAtEvent = threadCpuMs();
    });
    double madeMs = 0;
    QObject::connect(page.get(), &HomePage::viewChanged, page.get(), [&] {
        shown = page->cards().size() == 1000;
        if (shown) {
            madeMs = static_cast<double>(sinceEvent.nsecsElapsed()) / 1e6;
            cpuMade = threadCpuMs() - cpuAtEvent;
        }
    });
    page->findChild<QToolButton*>(u"reloadButton"_s)->click();
    if (!waitUntil([&] { return shown; }, 60000)) {
        std::printf("the 1000 cards never arrived\n");
        return 1;
    }
    // Shown: the column laid out and the window painted once with it.
    QWidget* column = page->findChild<QScrollArea*>(u"cardColumn"_s);
    column->repaint();
    page->repaint();
    QCoreApplication::processEvents();
    // The column keeps the blocks of cards far out of view hidden, in their places: the last
    // card laid out below the first is the whole column laid out.
    painted = column->isVisible() && page->cards().last()->mapTo(column, QPoint()).y() >
                                         page->cards().first()->mapTo(column, QPoint()).y();
    const double shownMs = static_cast<double>(sinceEvent.nsecsElapsed()) / 1e6;
    const double cpuShown = threadCpuMs() - cpuAtEvent;
    std::printf("1000 cards: made %.0f ms after the completed event, laid out and painted at "
                "%.0f ms (%s; target <= 1000 ms)\n",
                madeMs, shownMs, painted ? "all shown" : "NOT all shown");
    std::printf("  of which the user-interface thread's own CPU time: %.0f ms made, %.0f ms "
                "shown\n",
                cpuMade, cpuShown);
    std::printf("  RSS right after: %.1f MB\n", bench::statusMb());
    waitUntil([&] { return countSettled(*page) == 1000; }, 60000);
    std::printf(
        "  all 1000 probed and counting: %d; RSS %.1f MB, peak %.1f MB (target <= 150 MB)\n",
        countSettled(*page), bench::statusMb(), bench::statusMb("VmHWM:"));

    page.reset();
    idle(500);

    // Where those milliseconds go: 1000 cycles starting real probes, then 1000 deferred cards
    // whose probes never end (no network), in one column.
    {
        QElapsedTimer t;
        t.start();
        QObject owner;
        const ApiData link = LinkFixture(u"x"_s).url(url).time(u"30"_s).status(std::nullopt);
        for (int i = 0; i < 1000; ++i)
            LinkCycle::withHttpClient(link, services, &owner)->render();
        const double probesMs = static_cast<double>(t.nsecsElapsed()) / 1e6;
        waitUntil([] { return false; }, 3000);

        std::vector<std::unique_ptr<QPromise<ProbeResult>>> never;
        t.restart();
        QWidget column;
        auto* layout = new QVBoxLayout(&column);
        for (int i = 0; i < 1000; ++i) {
            auto* card = new ApiDataWidget(new LinkCycle(
                link,
                [&never](const ApiData&) {
                    never.push_back(std::make_unique<QPromise<ProbeResult>>());
                    never.back()->start();
                    return never.back()->future();
                },
                Clock::system()));
            card->setDeferredContent(i >= 16);
            layout->addWidget(card);
        }
        const double cardsMs = static_cast<double>(t.nsecsElapsed()) / 1e6;
        t.restart();
        column.resize(1200, 800);
        column.show();
        const double showMs = static_cast<double>(t.nsecsElapsed()) / 1e6;
        t.restart();
        column.layout()->activate();
        const double layoutMs = static_cast<double>(t.nsecsElapsed()) / 1e6;
        std::printf("  breakdown: 1000 cycles starting real probes %.0f ms; 1000 cards without "
                    "network %.0f ms, shown %.0f ms, laid out %.0f ms\n",
                    probesMs, cardsMs, showMs, layoutMs);
        for (auto& promise : never)
            promise->finish();
    }

    return 0;
}
