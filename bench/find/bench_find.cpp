// The find bar with thousands of links, in process and offscreen (the terms of bench_home):
// for every key typed into the bar on the Home page and on the Data page, the time from the
// key press to the end of the painted result (the column or grid laid out anew, the cards that
// came into view built and the view painted); the same for the Home page's state toggles and
// orders. Then switching 1,000 links off in one storage transaction, alone and from the Data
// page's selection to its grid loaded again.
//
// Usage: bench_find [--links 5000] [--bulk 1000]

#include "bloc/DataBloc.h"
#include "management/DataPage.h"
#include "management/DataWidget.h"
#include "management/LinkGrid.h"
#include "monitoring/ApiDataWidget.h"
#include "monitoring/HomePage.h"
#include "probe/HttpEngine.h"
#include "probe/LinkWatcher.h"
#include "ScriptedHttpServer.h"
#include "SeedLinks.h"
#include "storage/DbHelper.h"
#include "storage/DocumentsFolder.h"
#include "ThreadedScriptedServer.h"
#include "views/FindBar.h"
#include "Wait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

using namespace Qt::StringLiterals;
using namespace tessarly;
using tessarly::test::waitUntil;

namespace {

class Times
{
public:
    void add(double ms) { m_ms.push_back(ms); }
    void print(const char* what) const
    {
        if (m_ms.empty())
            return;
        std::vector<double> sorted = m_ms;
        std::sort(sorted.begin(), sorted.end());
        std::printf("  %s: %zu key presses: median %.1f ms, p95 %.1f ms, max %.1f ms "
                    "(target: within a frame or two, <= 33 ms)\n",
                    what, sorted.size(), sorted[sorted.size() / 2],
                    sorted[sorted.size() * 95 / 100], sorted.back());
    }

private:
    std::vector<double> m_ms;
};

/// One key press into `target`, then what the running loop does before the next frame: the
/// posted work (deferred cards build on it), the paint of `view`, the deletions.
double pressAndPaint(QWidget* target, int key, const QString& text, QWidget* view)
{
    QElapsedTimer clock;
    clock.start();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(target, &release);
    QCoreApplication::processEvents();
    view->repaint();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return double(clock.nsecsElapsed()) / 1e6;
}

double clickAndPaint(QAbstractButton* button, QWidget* view)
{
    QElapsedTimer clock;
    clock.start();
    button->click();
    QCoreApplication::processEvents();
    view->repaint();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return double(clock.nsecsElapsed()) / 1e6;
}

/// Types `words` and then takes them back a key at a time.
void typeAndErase(QLineEdit* field, const QString& words, QWidget* view, Times& times)
{
    for (const QChar c : words)
        times.add(pressAndPaint(field,
                                c.isLetter() ? Qt::Key(c.toUpper().unicode()) : Qt::Key_Space,
                                QString(c), view));
    for (qsizetype i = 0; i < words.size(); ++i)
        times.add(pressAndPaint(field, Qt::Key_Backspace, QString(), view));
}

} // namespace

int main(int argc, char** argv)
{
    int links = 5000;
    int bulk = 1000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--links") == 0)
            links = std::clamp(std::atoi(argv[i + 1]), 10, 20000);
        else if (std::strcmp(argv[i], "--bulk") == 0)
            bulk = std::clamp(std::atoi(argv[i + 1]), 1, 20000);
    }
    bulk = std::min(bulk, links);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + u"/.config"_s).toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    bench::ThreadedScriptedServer server(u"/ok"_s,
                                         test::ScriptedReply::make(200, "text/plain", "ok"));
    const std::string url = server.url().toStdString();
    const QString folder = documentsFolder() + u"/databases"_s;
    QDir().mkpath(folder);
    // Names a person would give: teams and environments, some with accents.
    static const char* const teams[] = {"Billing", "Orders",    "Café Menu", "Search",
                                        "Auth",    "Reporting", "Inventory", "Mail"};
    if (!bench::seedLinks(QString(folder + u"/data.db"_s).toStdString(), links, 30, [&](int i) {
            const std::string env = i % 5 == 0 ? "staging" : "prod";
            return bench::SeedLink{url,
                                   std::string(teams[i % 8]) + " " + env + " " + std::to_string(i)};
        })) {
        std::printf("could not store the links\n");
        return 1;
    }
    DbHelper storage;
    std::printf("bench_find: %d links, window 1280x800 offscreen\n", links);

    {
        DataBloc bloc(storage);
        HttpEngine engine;
        HomePage page(&bloc, ProbeServices{Clock::system(), engine});
        page.resize(1280, 800);
        page.show();
        if (!waitUntil([&] { return page.cards().size() == links; }, 120000)) {
            std::printf("the cards never arrived\n");
            return 1;
        }
        // The first probes of every card (all at once) are over before the typing starts: from
        // then on about one link in thirty probes each second, as in a running app.
        QElapsedTimer settling;
        settling.start();
        const bool settled = waitUntil(
            [&] {
                return std::all_of(page.cards().cbegin(), page.cards().cend(),
                                   [](const ApiDataWidget* card) {
                                       return card->cycle()->lastOutcome().has_value();
                                   });
            },
            60000);
        std::printf("  Home: every card's first probe %s after %.1f s\n",
                    settled ? "done" : "NOT done", double(settling.elapsed()) / 1000);
        QCoreApplication::processEvents();
        auto* scroll = page.findChild<QScrollArea*>(u"cardColumn"_s);
        QElapsedTimer open;
        open.start();
        page.openFind();
        QCoreApplication::processEvents();
        std::printf("  Home: opening the bar (folding %d names and URLs once): %.1f ms\n", links,
                    double(open.nsecsElapsed()) / 1e6);
        QLineEdit* field = page.findBar()->field();
        Times typing;
        typeAndErase(field, u"cafe staging 4"_s, scroll->viewport(), typing);
        typeAndErase(field, u"orders"_s, scroll->viewport(), typing);
        typing.print("Home, typing and erasing");
        Times toggles;
        for (const QString& name : {u"stateDown"_s, u"stateUp"_s, u"statePending"_s, u"stateAll"_s})
            toggles.add(clickAndPaint(page.findBar()->findChild<QAbstractButton*>(name),
                                      scroll->viewport()));
        for (LinkOrder order : {LinkOrder::ByName, LinkOrder::DownFirst, LinkOrder::AsListed}) {
            QElapsedTimer clock;
            clock.start();
            page.setOrder(order);
            QCoreApplication::processEvents();
            scroll->viewport()->repaint();
            QCoreApplication::processEvents();
            toggles.add(double(clock.nsecsElapsed()) / 1e6);
        }
        toggles.print("Home, state toggles and orders");
        QElapsedTimer close;
        close.start();
        page.closeFind();
        QCoreApplication::processEvents();
        scroll->viewport()->repaint();
        std::printf("  Home: closing the bar, the whole list back: %.1f ms\n",
                    double(close.nsecsElapsed()) / 1e6);
    }

    // The watcher of the app, following the storage: each switched-off link loses its cycle.
    HttpEngine watcherEngine;
    LinkWatcher watcher(ProbeServices{Clock::system(), watcherEngine}, nullptr);
    watcher.followStorage(storage);
    int switchedOff = 0;
    QObject::connect(&watcher, &LinkWatcher::linkSwitchedOff, &watcher, [&] { ++switchedOff; });
    DataPage data(storage);
    data.resize(1280, 800);
    data.show();
    if (!waitUntil([&] { return data.currentTab()->grid()->links().size() == links; }, 60000)) {
        std::printf("the tiles never arrived\n");
        return 1;
    }
    LinkGrid* grid = data.currentTab()->grid();
    data.openFind();
    Times tiles;
    typeAndErase(data.findBar()->field(), u"cafe staging 4"_s, grid->viewport(), tiles);
    tiles.print("Data, typing and erasing");

    // The first `bulk` links, as a selection, switched off.
    QList<qint64> ids;
    for (int i = 0; i < bulk; ++i)
        ids.append(*grid->links().at(i).id);
    QElapsedTimer alone;
    alone.start();
    QFuture<int> off = storage.updateStatusApis(0, ids);
    if (!waitUntil([&] { return off.isFinished(); }, 60000) || off.result() != bulk) {
        std::printf("the switch-off did not finish\n");
        return 1;
    }
    std::printf("  storage: %d links switched off in one transaction, announced: %.1f ms\n", bulk,
                double(alone.nsecsElapsed()) / 1e6);
    const bool followed = waitUntil([&] { return switchedOff == bulk; }, 60000);
    std::printf("  the watcher %s the %d cycles: %.1f ms from the call\n",
                followed ? "dropped" : "did NOT drop", bulk, double(alone.nsecsElapsed()) / 1e6);
    QFuture<int> on = storage.updateStatusApis(1, ids);
    waitUntil([&] { return on.isFinished(); }, 60000);
    data.currentTab()->dataBloc()->getApiData();
    data.render();
    waitUntil([&] { return data.currentTab()->grid()->links().size() == links; }, 60000);
    grid = data.currentTab()->grid();
    grid->setSelectedIds(ids);
    QElapsedTimer page;
    page.start();
    data.findChild<QPushButton*>(u"bulkNonaktifkan"_s)->click();
    if (!waitUntil([&] { return data.currentTab()->grid()->links().size() == links - bulk; },
                   60000)) {
        std::printf("the page did not load again\n");
        return 1;
    }
    grid->viewport()->repaint();
    std::printf("  Data page: \"Nonaktifkan\" on %d selected to the tab loaded and painted again: "
                "%.1f ms\n",
                bulk, double(page.nsecsElapsed()) / 1e6);
    return 0;
}
