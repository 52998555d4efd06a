// The Home page with thousands of live cards, in process and offscreen (the terms of
// bench_ui): the time from the completed event to every card made and to the end of the first
// frame painted with cards (whenever the app paints it, not a paint forced by the bench), then
// scrolling the column from top to bottom a wheel step at a time, each step
// painted at once, with the longest and the 95th-percentile frame.
//
// Usage: bench_home [--links 5000] [--step 120]

#include "bloc/DataBloc.h"
#include "monitoring/ApiDataWidget.h"
#include "monitoring/HomePage.h"
#include "ProcessStats.h"
#include "ScriptedHttpServer.h"
#include "storage/DbHelper.h"
#include "storage/DocumentsFolder.h"
#include "Wait.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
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
    sqlite3* db = nullptr;
    if (sqlite3_open((folder + u"/data.db"_s).toUtf8().constData(), &db) != SQLITE_OK)
        return false;
    const char* schema = "CREATE TABLE IF NOT EXISTS api_link(\n"
                         "      id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
                         "      url TEXT,\n"
                         "      nama TEXT,\n"
                         "      time numeric,\n"
                         "      status INTEGER DEFAULT 1,\n"
                         "      error_duration numeric default 30,\n"
                         "      execution_time numeric NULLABLE,\n"
                         "      created_at datetime default current_timestamp,\n"
                         "      update_at datetime default current_timestamp\n"
                         "    );\n"
                         "PRAGMA user_version = 5;\nBEGIN;";
    bool ok = sqlite3_exec(db, schema, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* insert = nullptr;
    ok = ok && sqlite3_prepare_v2(db,
                                  "INSERT INTO api_link (url, nama, time, status, error_duration,"
                                  " execution_time, created_at, update_at) VALUES (?, ?, '30', 1,"
                                  " '30', '5000', datetime('now'), datetime('now'))",
                                  -1, &insert, nullptr) == SQLITE_OK;
    const QByteArray address = url.toUtf8();
    for (int i = 0; ok && i < links; ++i) {
        const QByteArray name = u"Link %1"_s.arg(i).toUtf8();
        sqlite3_bind_text(insert, 1, address.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, name.constData(), -1, SQLITE_TRANSIENT);
        ok = sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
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
    HomePage page(&bloc);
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

    // Scroll from top to bottom, one wheel step at a time; each step is one frame: the scroll,
    // building the cards that came into view, and painting them.
    QScrollBar* bar = scroll->verticalScrollBar();
    std::vector<double> frames;
    std::vector<double> startsMs;
    QElapsedTimer frame;
    QElapsedTimer scrolling;
    scrolling.start();
    for (int value = 0; value < bar->maximum() && frames.size() < std::size_t(maxSteps);
         value += step) {
        frame.start();
        startsMs.push_back(double(scrolling.nsecsElapsed()) / 1e6);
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
    std::vector<std::size_t> slowest(frames.size());
    for (std::size_t i = 0; i < slowest.size(); ++i)
        slowest[i] = i;
    std::sort(slowest.begin(), slowest.end(),
              [&](std::size_t a, std::size_t b) { return frames[a] > frames[b]; });
    slowest.resize(std::min<std::size_t>(slowest.size(), 5));
    std::printf("  frames over 50 ms: %zu; the slowest (ms, at s into the scroll):",
                std::size_t(std::count_if(frames.begin(), frames.end(),
                                          [](double ms) { return ms > 50; })));
    for (std::size_t i : slowest)
        std::printf(" %.0f@%.1f", frames[i], startsMs[i] / 1000);
    std::printf("\n");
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
