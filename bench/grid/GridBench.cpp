// How the Data page copes with a very long list: 100,000 stored links, the time from opening
// the page to the first painted grid (the query included), a scroll through the whole grid,
// and the memory it takes over an empty page.
//
//   bench_grid [links] [--query-only]
//
// (default 100000 links; offscreen unless QT_QPA_PLATFORM is set). --query-only measures the
// list query alone against the same empty page, to tell the storage's share from the page's.

#include "management/DataPage.h"
#include "management/DataWidget.h"
#include "management/LinkGrid.h"
#include "ProcessStats.h"
#include "storage/ApiData.h"
#include "storage/DbHelper.h"
#include "TempDocuments.h"
#include "Wait.h"
#include <QTabBar>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QTimer>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

using namespace Qt::StringLiterals;
using namespace tessarly;

namespace {

// Waits in an event loop that sleeps between events: a busy wait would take a core from the
// database worker and measure the wait, not the work.
template <typename T> T await(QFuture<T> future)
{
    (void)test::waitFor(future, std::numeric_limits<int>::max());
    return future.result();
}

/// Runs the event loop until the grid has painted tiles (or a minute has gone).
bool waitForPaint(LinkGrid* grid)
{
    bool painted = false;
    QEventLoop loop;
    QObject::connect(grid, &LinkGrid::tilesPainted, &loop, [&] {
        painted = true;
        loop.quit();
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    return painted;
}

/// Seeds the table in one transaction through a connection of our own: going through the
/// form's storage path 100,000 times would measure the seeding, not the page.
bool seed(const QString& path, int count)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK)
        return false;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO api_link(url, nama, time, status, error_duration, "
                       "execution_time) VALUES(?, ?, ?, 1, 30, 5000)",
                       -1, &insert, nullptr);
    for (int i = 1; i <= count; ++i) {
        const QByteArray url =
            "https://status.example.org/api/v1/services/" + QByteArray::number(i);
        const QByteArray name = "Service " + QByteArray::number(i);
        sqlite3_bind_text(insert, 1, url.constData(), int(url.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 3, 10 + i % 50);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    const bool ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    int count = 100000;
    bool queryOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--query-only") == 0)
            queryOnly = true;
        else
            count = std::atoi(argv[i]);
    }
    // Never the user's own folders: HOME, its configuration and data in a throw-away one.
    test::TempDocuments home;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    DbHelper storage; // the application's one storage, which the page borrows

    // Create the database (and its table) the way the application does, then fill it.
    await(storage.db());
    const QString dbPath = home.homePath() + u"/Documents/databases/data.db"_s;
    QElapsedTimer seeding;
    seeding.start();
    if (!seed(dbPath, count)) {
        std::fprintf(stderr, "bench_grid: seeding %s failed\n", qPrintable(dbPath));
        return 1;
    }
    std::printf("seeded %d links in %lld ms\n", count, seeding.elapsed());

    // The window as the application has it: a sidebar beside the page area, 1280 x 800.
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* sidebar = new QWidget;
    sidebar->setFixedWidth(70);
    layout->addWidget(sidebar);
    auto* placeholder = new QWidget;
    layout->addWidget(placeholder, 1);
    window.resize(1280, 800);
    window.show();
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const long rssEmpty = bench::statusKiB();

    if (queryOnly) {
        QElapsedTimer query;
        query.start();
        const QList<ApiData> list = await(storage.getApi(u"id DESC"_s, 1));
        const qint64 queryMs = query.elapsed();
        const long rssQuery = bench::statusKiB();
        std::printf("getApi alone: %lld ms for %lld links; RSS growth over the empty page "
                    "%.1f MB\n",
                    queryMs, qlonglong(list.size()), (rssQuery - rssEmpty) / 1024.0);
        return 0;
    }

    // Open the Data page and wait for the first grid painted on screen.
    QElapsedTimer clock;
    clock.start();
    delete placeholder;
    auto* page = new DataPage(storage);
    layout->addWidget(page, 1);
    page->show();
    const bool painted = waitForPaint(page->currentTab()->grid());
    const qint64 firstGridMs = clock.elapsed();
    if (!painted) {
        std::fprintf(stderr, "bench_grid: the grid was never painted\n");
        return 1;
    }
    LinkGrid* grid = page->currentTab()->grid();
    const long rssGrid = bench::statusKiB();
    std::printf("first painted grid: %lld ms (%lld links, %d columns, %d tiles painted)\n",
                firstGridMs, qlonglong(grid->links().size()), grid->columnCount(),
                grid->lastPaintedTileCount());

    // Scroll through the whole grid one page at a time, painting every step.
    QScrollBar* bar = grid->verticalScrollBar();
    const int step = std::max(1, bar->pageStep());
    qint64 frames = 0;
    qint64 worstUs = 0;
    int mostTiles = 0;
    QElapsedTimer scroll;
    scroll.start();
    for (int value = 0; value <= bar->maximum(); value += step) {
        QElapsedTimer frame;
        frame.start();
        bar->setValue(value);
        grid->viewport()->repaint();
        worstUs = std::max(worstUs, frame.nsecsElapsed() / 1000);
        mostTiles = std::max(mostTiles, grid->lastPaintedTileCount());
        ++frames;
    }
    const qint64 scrollMs = scroll.elapsed();
    QCoreApplication::processEvents();
    const long rssScrolled = bench::statusKiB();
    std::printf("scroll through %d px: %lld frames in %lld ms (mean %.3f ms, worst %.3f ms, "
                "at most %d tiles per frame)\n",
                bar->maximum(), frames, scrollMs, double(scrollMs) / std::max<qint64>(1, frames),
                worstUs / 1000.0, mostTiles);
    std::printf("RSS: empty page %ld KiB, first grid %ld KiB, after scrolling %ld KiB\n", rssEmpty,
                rssGrid, rssScrolled);
    std::printf("RSS growth over the empty page: %.1f MB (after scrolling %.1f MB)\n",
                (rssGrid - rssEmpty) / 1024.0, (rssScrolled - rssEmpty) / 1024.0);
    // A reload as the user causes it: away to "Non-aktif" and back to "Aktif".
    page->tabBar()->setCurrentIndex(1);
    QCoreApplication::processEvents();
    clock.restart();
    page->tabBar()->setCurrentIndex(0);
    waitForPaint(page->currentTab()->grid());
    std::printf("back to \"Aktif\" (a fresh tab and load) to painted grid: %lld ms\n",
                clock.elapsed());
    clock.restart();
    const qsizetype listed = await(storage.getApi(u"id DESC"_s, 1)).size();
    std::printf("getApi alone (warm): %lld ms for %lld links\n", clock.elapsed(),
                qlonglong(listed));

    std::printf("targets: first grid <= 500 ms: %s; RSS growth <= 60 MB: %s\n",
                firstGridMs <= 500 ? "met" : "MISSED",
                std::max(rssGrid, rssScrolled) - rssEmpty <= 60 * 1024 ? "met" : "MISSED");
    return 0;
}
