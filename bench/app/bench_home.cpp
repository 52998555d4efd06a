// The Home page with thousands of live cards, in process and offscreen (the terms of
// bench_ui): the time from the completed event to every card made, laid out and the page
// painted, then scrolling the column from top to bottom a wheel step at a time, each step
// painted at once, with the longest and the 95th-percentile frame.
//
// Usage: bench_home [--links 5000] [--step 120]

#include "bloc/DataBloc.h"
#include "LinkFixture.h"
#include "monitoring/ApiDataWidget.h"
#include "monitoring/HomePage.h"
#include "ProcessStats.h"
#include "ScriptedHttpServer.h"
#include "storage/ApiData.h"
#include "storage/DbHelper.h"
#include "Wait.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace Qt::StringLiterals;
using namespace tessarly;
using tessarly::test::LinkFixture;
using tessarly::test::waitUntil;

int main(int argc, char** argv)
{
    int links = 5000;
    int step = 120;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--links") == 0)
            links = std::clamp(std::atoi(argv[i + 1]), 1, 20000);
        else if (std::strcmp(argv[i], "--step") == 0)
            step = std::clamp(std::atoi(argv[i + 1]), 10, 2000);
    }
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + u"/.config"_s).toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QThread serverThread;
    serverThread.start();
    QObject serverContext;
    serverContext.moveToThread(&serverThread);
    test::ScriptedHttpServer* server = nullptr;
    QMetaObject::invokeMethod(
        &serverContext,
        [&] {
            server = new test::ScriptedHttpServer;
            server->start();
            server->script(u"/ok"_s, test::ScriptedReply::make(200, "text/plain", "ok"));
        },
        Qt::BlockingQueuedConnection);
    const QString url = server->url(u"/ok"_s);

    // The links, stored the way the app stores them; each card probes every 30 s.
    DbHelper storage;
    QList<QFuture<ApiData>> pending;
    for (int i = 0; i < links; ++i)
        pending.append(storage.createApi(LinkFixture(u"Link %1"_s.arg(i)).url(url).time(u"30"_s)));
    if (!tessarly::test::waitFor(pending.last(), 600000)) {
        std::printf("could not store the links\n");
        return 1;
    }

    DataBloc bloc(storage);
    QElapsedTimer sinceEvent;
    double madeMs = -1;
    HomePage page(&bloc);
    QObject::connect(&page, &HomePage::listArrived, &page, [&] { sinceEvent.start(); });
    QObject::connect(&page, &HomePage::viewChanged, &page, [&] {
        if (page.cards().size() == links)
            madeMs = double(sinceEvent.nsecsElapsed()) / 1e6;
    });
    page.resize(1280, 800);
    page.show();
    if (!waitUntil([&] { return madeMs >= 0; }, 120000)) {
        std::printf("the cards never arrived\n");
        return 1;
    }
    auto* scroll = page.findChild<QScrollArea*>(u"cardColumn"_s);
    scroll->widget()->layout()->activate();
    page.repaint();
    const double shownMs = double(sinceEvent.nsecsElapsed()) / 1e6;
    std::printf("bench_home: %d cards, window 1280x800 offscreen\n", links);
    std::printf("  made %.0f ms after the completed event; laid out and painted at %.0f ms "
                "(target <= 1000 ms)\n",
                madeMs, shownMs);
    std::printf("  RSS %.1f MB\n", bench::statusMb());

    // Scroll from top to bottom, one wheel step at a time; each step is one frame: the scroll,
    // building the cards that came into view, and painting them.
    QScrollBar* bar = scroll->verticalScrollBar();
    std::vector<double> frames;
    QElapsedTimer frame;
    for (int value = 0; value < bar->maximum() && frames.size() < 100000; value += step) {
        frame.start();
        bar->setValue(value);
        QCoreApplication::processEvents(); // deferred cards build on the next turn
        scroll->viewport()->repaint();
        QCoreApplication::processEvents();
        frames.push_back(double(frame.nsecsElapsed()) / 1e6);
    }
    std::vector<double> sorted = frames;
    std::sort(sorted.begin(), sorted.end());
    const double p95 = sorted.empty() ? 0 : sorted[sorted.size() * 95 / 100];
    const double worst = sorted.empty() ? 0 : sorted.back();
    std::printf("  scrolled %zu steps of %d px: frame median %.1f ms, p95 %.1f ms, max %.1f ms "
                "(target: no frame over 50 ms)\n",
                frames.size(), step, sorted.empty() ? 0 : sorted[sorted.size() / 2], p95, worst);
    int built = 0;
    for (ApiDataWidget* card : page.cards())
        built += card->isBuilt() ? 1 : 0;
    std::printf("  cards built after the scroll: %d; RSS %.1f MB\n", built, bench::statusMb());

    QMetaObject::invokeMethod(
        &serverContext, [server] { delete server; }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    serverThread.wait();
    return 0;
}
