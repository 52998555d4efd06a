// Figures for large failure texts, offscreen:
//  1. The error dialog on a text of 200 kB and of 7.8 MB (one long line, and indented lines):
//     the time until it is shown and painted, the time until its view holds the whole text,
//     and the longest the event loop went unserved meanwhile.
//  2. The RSS of one card holding a 7.8 MB failure text: after the text is made, once the card
//     shows the failure, with the dialog open and filled, and after the dialog is closed.
// Usage: bench_failure_text

#include "LinkFixture.h"
#include "monitoring/ApiDataWidget.h"
#include "monitoring/ErrorDialog.h"
#include "monitoring/StatusLine.h"
#include "ProcessStats.h"
#include "Wait.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPromise>
#include <QTimer>
#include <QVBoxLayout>

#include <malloc.h>

#include <cstdio>
#include <cstring>

using namespace Qt::StringLiterals;
using namespace tessarly;
using tessarly::test::idle;
using tessarly::test::LinkFixture;
using tessarly::test::waitUntil;

namespace {

QString makeText(qsizetype size, bool oneLine)
{
    const QString piece = oneLine ? u"upstream error page "_s : u"    \"key\": \"value\",\n"_s;
    QString text;
    text.reserve(size + piece.size());
    while (text.size() < size)
        text += piece;
    text.truncate(size);
    return text;
}

/// Records the longest gap between turns of the event loop while it runs.
class StallMeter
{
public:
    StallMeter()
    {
        m_timer.setInterval(0);
        QObject::connect(&m_timer, &QTimer::timeout,
                         [this] { m_longest = qMax(m_longest, m_since.restart()); });
        m_since.start();
        m_timer.start();
    }
    qint64 longestMs() const { return m_longest; }

private:
    QTimer m_timer;
    QElapsedTimer m_since;
    qint64 m_longest = 0;
};

/// A closed dialog deletes itself later; no event loop runs at this level, so do it now.
void releaseClosedDialogs()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void dialogFigures(QWidget& window, const char* name, const QString& text)
{
    QElapsedTimer clock;
    clock.start();
    StallMeter stalls;
    auto* dialog = new ErrorDialog(text, &window);
    dialog->open();
    dialog->repaint();
    const qint64 shownMs = clock.elapsed();
    waitUntil([&] { return dialog->isTextLoaded(); }, 600000);
    const qint64 loadedMs = clock.elapsed();
    std::printf("%-28s shown and painted %5lld ms, whole text in view %6lld ms, longest "
                "stall, opening included %4lld ms\n",
                name, static_cast<long long>(shownMs), static_cast<long long>(loadedMs),
                static_cast<long long>(stalls.longestMs()));
    dialog->close();
    releaseClosedDialogs();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(1000, 700);
    auto* layout = new QVBoxLayout(&window);
    window.show();
    idle(200);

    std::printf("Error dialog\n");
    dialogFigures(window, "200 kB, one line", makeText(200'000, true));
    dialogFigures(window, "200 kB, indented lines", makeText(200'000, false));
    dialogFigures(window, "7.8 MB, one line", makeText(7'800'000, true));
    dialogFigures(window, "7.8 MB, indented lines", makeText(7'800'000, false));

    std::printf("\nOne card holding a 7.8 MB failure text (RSS)\n");
    idle(200);
    malloc_trim(0);
    const double base = bench::statusMb();
    QString text = makeText(7'800'000, false);
    const double withText = bench::statusMb();
    std::printf("the text itself (7.8 M characters)   %+7.1f MB\n", withText - base);
    auto probe = [text](const ApiData&) {
        QPromise<ProbeResult> promise;
        promise.start();
        promise.addResult(ProbeResult{false, 500, text});
        promise.finish();
        return promise.future();
    };
    text = QString(); // from here on the card holds the only reference
    const ApiData link = LinkFixture(u"Large failure"_s)
                             .url(u"http://127.0.0.1:9/"_s)
                             .time(u"30"_s)
                             .status(std::nullopt)
                             .errorDuration(u"3600"_s)
                             .executionTime(u"1000"_s);
    auto* card = new ApiDataWidget(new LinkCycle(link, probe, Clock::system()));
    layout->addWidget(card);
    card->show();
    waitUntil([&] { return card->cycle()->state() == CycleState::Failed; }, 10000);
    idle(200);
    malloc_trim(0);
    std::printf("card showing the failure              %+7.1f MB\n", bench::statusMb() - base);
    Q_EMIT card->findChild<StatusLine*>(u"statusLine"_s)->activated();
    ErrorDialog* dialog = card->errorDialog();
    waitUntil([&] { return dialog->isTextLoaded(); }, 600000);
    idle(200);
    std::printf("with the dialog open and filled       %+7.1f MB\n", bench::statusMb() - base);
    dialog->close();
    releaseClosedDialogs();
    idle(300);
    // Freed memory stays with the allocator until it is trimmed.
    malloc_trim(0);
    std::printf("after the dialog is closed            %+7.1f MB\n", bench::statusMb() - base);
    return 0;
}
