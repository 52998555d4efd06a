// How fast a link's history view opens: from the click (the view made) to its first paint
// with the figures, over a record of realistic size read through a seeded fake source: a probe
// a second over the last hour (3,600 raw probes, the raw part the view shows), 1,440 per-minute
// summaries, 720 per-hour summaries and three incidents. Target: 200 ms.
//
//   bench_history_view [openings] [--png <file>]
//
// (default 5 openings, each a new view; offscreen unless QT_QPA_PLATFORM is set). The first
// opening pays for Qt Charts' first use; every opening is printed. --png saves the last view.

#include "FakeHistorySource.h"
#include "historyview/HistoryView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGraphicsView>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace Qt::StringLiterals;
using namespace tessarly;

namespace {

constexpr double kTargetMs = 200.0;

/// Quits `loop` at the first paint of the chart after the figures arrived.
class FirstPaint final : public QObject
{
public:
    FirstPaint(QEventLoop& loop, const HistoryView& view) : m_loop(loop), m_view(view) {}
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !m_view.isLoading() && m_view.linkHistory()) {
            // Let this paint run first, then stop.
            const bool result = QObject::eventFilter(watched, event);
            if (!painted) {
                painted = true;
                QTimer::singleShot(0, &m_loop, &QEventLoop::quit);
            }
            return result;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QEventLoop& m_loop;
    const HistoryView& m_view;
};

} // namespace

int main(int argc, char** argv)
{
    int openings = 5;
    QString png;
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--png") == 0 && i + 1 < argc)
            png = QString::fromLocal8Bit(argv[++i]);
        else
            openings = std::max(1, std::atoi(argv[i]));
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    ApiData link;
    link.id = 7;
    link.nama = u"Orders API"_s;
    link.url = u"https://orders.example.test/v1/health?full=1"_s;
    link.executionTime = u"2500"_s;
    test::FakeHistorySource source;
    const LinkHistory history = test::seededHistory(7, QDateTime::currentDateTimeUtc());
    source.set(history);
    std::printf("record: %zu raw probes (last hour), %zu minutes, %zu hours, %zu incidents\n",
                history.lastHour.size(), history.last24hByMinute.size(),
                history.last30dByHour.size(), history.incidents.size());

    std::vector<double> times;
    for (int i = 0; i < openings; ++i) {
        QEventLoop loop;
        QElapsedTimer clock;
        clock.start();
        auto* view = new HistoryView(link, &source);
        const double madeMs = double(clock.nsecsElapsed()) / 1e6;
        double loadedMs = 0;
        QObject::connect(view, &HistoryView::loaded, view,
                         [&] { loadedMs = double(clock.nsecsElapsed()) / 1e6; });
        FirstPaint watcher(loop, *view);
        for (QGraphicsView* chart : view->findChildren<QGraphicsView*>())
            chart->viewport()->installEventFilter(&watcher);
        view->show();
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        if (!watcher.painted) {
            std::fprintf(stderr, "bench_history_view: no paint within a minute\n");
            return 1;
        }
        times.push_back(ms);
        std::printf("opening %d: first paint with the figures after %.1f ms (target %.0f ms;"
                    " view made %.1f, figures shown %.1f)\n",
                    i + 1, ms, kTargetMs, madeMs, loadedMs);

        // Switching ranges redraws the chart.
        if (i == openings - 1) {
            for (const auto& [range, name] :
                 {std::pair{HistoryView::Range::lastHour, "1 hour (3,600 probes)"},
                  std::pair{HistoryView::Range::last30Days, "30 days (720 hours)"},
                  std::pair{HistoryView::Range::last24Hours, "24 hours (1,440 minutes)"}}) {
                QElapsedTimer sw;
                sw.start();
                view->setRange(range);
                view->repaint();
                std::printf("  range %-26s drawn in %.1f ms\n", name,
                            double(sw.nsecsElapsed()) / 1e6);
            }
            if (!png.isEmpty()) {
                // An incident selected, its first failure in full; the chart lays its legend
                // out on a later turn of the loop.
                if (auto* incidents = view->findChild<QTreeWidget*>(u"incidentList"_s))
                    incidents->setCurrentItem(incidents->topLevelItem(1));
                QTest::qWait(100);
                view->grab().save(png);
                std::printf("saved %s\n", qPrintable(png));
                view->setRange(HistoryView::Range::lastHour);
                QTest::qWait(100);
                QString hour = png;
                hour.replace(u".png"_s, u"-hour.png"_s);
                view->grab().save(hour);
            }
        }
        delete view;
    }
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    std::printf("first opening %.1f ms, median %.1f ms, worst %.1f ms; target %.0f ms: %s\n",
                times.front(), median, sorted.back(), kTargetMs,
                sorted.back() <= kTargetMs ? "met" : "NOT met");
    return 0;
}
