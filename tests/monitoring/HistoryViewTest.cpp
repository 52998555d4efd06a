// The history view on a seeded fake history: uptime texts, incidents ("ongoing", the full
// text of the selected one), the reason the history is not kept, a view closed mid-load, the
// actions; and how a card opens it: its name and address ask for the history, its status
// line still opens the error dialog, and its tool tip reads the glance only when shown.

#include "monitoring/HistoryView.h"
#include "FakeHistorySource.h"
#include "history/CurlCommand.h"
#include "monitoring/ApiDataWidget.h"
#include "monitoring/StatusLine.h"
#include "ProbeFakes.h"
#include "views/CardApi.h"
#include "views/ElidedLabel.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QHelpEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace tessarly;
using namespace tessarly::test;

namespace {

// Puts HistoryView and ApiDataWidget on screen over fakes and checks them through child widgets
// found by object name, so renaming a widget in the view breaks these tests. A view test fills a
// FakeHistorySource, hands its address to the view, shows it and waits for the loaded signal,
// because the figures arrive later through the event loop. The source is declared before the view,
// so it is destroyed after it. The card tests drive a LinkCycle with a fake probe and a fake clock
// instead. The histories hang on this one fixed moment, which keeps ages and durations the same on
// any day.
const QDateTime kNow = QDateTime(QDate(2026, 12, 16), QTime(10, 30), Qt::UTC);

// The default id matches the 7 given to seededHistory() and to the hand-built histories. Times and
// durations are texts in ApiData, not numbers.
ApiData historyLink(qint64 id = 7)
{
    ApiData link;
    link.id = id;
    link.nama = u"Orders API"_s;
    link.url = u"https://orders.example.test/v1/health?full=1"_s;
    link.time = u"30"_s;
    link.errorDuration = u"10"_s;
    link.executionTime = u"2500"_s;
    link.status = 1;
    return link;
}

// A missing label gives a text that names it, so a comparison fails with a readable message
// instead of crashing on a null pointer.
QString labelText(const QWidget& view, const QString& name)
{
    auto* label = view.findChild<QLabel*>(name);
    return label ? label->text() : u"<no label %1>"_s.arg(name);
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and takes a slot ending in _data
// as the table of rows for the slot of the same name.
class HistoryViewTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void showsTheSeededFigures();
    void youngHistoryOpensOnTheHour();
    void uptimeText_data();
    void uptimeText();
    void selectedIncidentShowsItsWholeText();
    void unavailableReasonInPlainWords();
    void closedMidLoadDropsTheFigures();
    void exportWritesOrSaysWhyNot();
    void copyCurlPutsTheCommandOnTheClipboard();
    void cardNameAndAddressAskForTheHistory();
    void cardToolTipReadsTheGlanceWhenShown();
};

void HistoryViewTest::showsTheSeededFigures()
{
    FakeHistorySource source;
    source.set(seededHistory(7, kNow));
    HistoryView view(historyLink(), &source);
    QSignalSpy loaded(&view, &HistoryView::loaded);
    view.show();
    // Still loading right after show(): the answer must not be delivered from inside that call.
    QVERIFY(view.isLoading());
    QTRY_COMPARE(loaded.count(), 1);
    QVERIFY(!view.isLoading());
    // Opening the view costs one read; a second one here would mean it loads twice.
    QCOMPARE(source.reads(), 1);

    QVERIFY(view.windowTitle().contains(u"Orders API"_s));
    QCOMPARE(labelText(view, u"uptime24h"_s), u"99.95 %"_s);
    QCOMPARE(labelText(view, u"uptime7d"_s), u"99.87 %"_s);
    QCOMPARE(labelText(view, u"uptime30d"_s), u"99.62 %"_s);
    QVERIFY(!view.findChild<QWidget*>(u"unavailableHolder"_s)->isVisible());

    auto* list = view.findChild<QTreeWidget*>(u"incidentList"_s);
    QCOMPARE(list->topLevelItemCount(), 3);
    // Newest first; the first is still going on, and its duration runs to the moment read.
    QCOMPARE(list->topLevelItem(0)->text(1), u"ongoing"_s);
    QCOMPARE(list->topLevelItem(0)->text(2), u"12 min 34 s"_s);
    QVERIFY(list->topLevelItem(1)->text(1) != u"ongoing"_s);
    QCOMPARE(list->topLevelItem(1)->text(2), u"20 min 20 s"_s);
    // From an hour on, the duration is given in hours and minutes, where the two shorter ones
    // above carry seconds.
    QCOMPARE(list->topLevelItem(2)->text(2), u"3 h 25 min"_s);

    // Days of history open on the day.
    QCOMPARE(view.range(), HistoryView::Range::last24Hours);
    // Every range draws; the range switch redraws.
    for (const char* name : {"rangeHour", "rangeMonth", "rangeDay"}) {
        // The day comes last in the list on purpose: the view already stands on it, so the clicks
        // leave it and come back, and the check after the loop expects the day.
        QTest::mouseClick(view.findChild<QToolButton*>(QString::fromLatin1(name)), Qt::LeftButton);
        QVERIFY(!view.findChild<QLabel*>(u"chartEmpty"_s)->isVisible());
    }
    QCOMPARE(view.range(), HistoryView::Range::last24Hours);
    QVERIFY(labelText(view, u"lastProbeSummary"_s).contains(u"HTTP 200"_s));
}

// Checks how the opening range is chosen. The first view has ten minutes of figures, the last one
// has a minute figure older than an hour, and in between a range picked by hand must survive a
// reload.
void HistoryViewTest::youngHistoryOpensOnTheHour()
{
    // Ten minutes of a link added a moment ago.
    LinkHistory young;
    young.linkId = 7;
    young.nowUtc = kNow;
    // Ten minutes before 10:30 is 10:20, so the probes start at 10:20, 10:21 and so on up to
    // 10:29.
    const QDateTime start = kNow.addSecs(-600);
    for (int i = 0; i < 10; ++i) {
        HistoryProbe p;
        p.linkId = 7;
        p.startedAtUtc = start.addSecs(60 * i);
        p.ok = true;
        p.phases.totalUs = 1000 + i;
        young.lastHour.push_back(p);
        HistorySummary minute;
        minute.startUtc = p.startedAtUtc;
        // One probe per minute, so the smallest, mean, largest and 95th percentile times are the
        // same number: 1000 for the first minute, 1009 for the last.
        minute.count = minute.timed = 1;
        minute.minUs = minute.meanUs = minute.maxUs = minute.p95Us = p.phases.totalUs;
        young.last24hByMinute.push_back(minute);
    }
    HistorySummary hour = young.last24hByMinute.front();
    // An hour figure starts on the full hour, so 10:20 becomes 10:00. The rest is still the copy
    // of the first minute, with a count of 1 rather than 10, which is enough for choosing a range.
    hour.startUtc = QDateTime(start.date(), QTime(start.time().hour(), 0), Qt::UTC);
    young.last30dByHour.push_back(hour);
    young.lastProbe = young.lastHour.back();
    young.uptime24h = young.uptime7d = young.uptime30d = 1.0;

    FakeHistorySource source;
    source.set(young);
    HistoryView view(historyLink(), &source);
    QSignalSpy loaded(&view, &HistoryView::loaded);
    view.show();
    QTRY_COMPARE(loaded.count(), 1);
    QCOMPARE(view.range(), HistoryView::Range::lastHour);
    QVERIFY(view.findChild<QToolButton*>(u"rangeHour"_s)->isChecked());
    QVERIFY(!view.findChild<QLabel*>(u"chartEmpty"_s)->isVisible());

    // A range the user picks stays when the figures are read again.
    QTest::mouseClick(view.findChild<QToolButton*>(u"rangeDay"_s), Qt::LeftButton);
    // The history is unchanged and would open on the hour again; the day holds because the click
    // outranks the automatic choice.
    view.reload();
    QTRY_COMPARE(loaded.count(), 2);
    QCOMPARE(view.range(), HistoryView::Range::last24Hours);

    // One probe more than an hour old is enough for the day.
    young.last24hByMinute.front().startUtc = kNow.addSecs(-3700);
    source.set(young);
    // A new view is needed, since the first one has a picked range and would show the day anyway.
    // The moved minute now starts at 09:28:20, 3700 seconds before kNow and 100 past the hour. The
    // probes of the last hour are untouched, so it is the minute figures that decide.
    HistoryView older(historyLink(), &source);
    QSignalSpy olderLoaded(&older, &HistoryView::loaded);
    older.show();
    QTRY_COMPARE(olderLoaded.count(), 1);
    QCOMPARE(older.range(), HistoryView::Range::last24Hours);
}

void HistoryViewTest::uptimeText_data()
{
    QTest::addColumn<std::optional<double>>("uptime");
    QTest::addColumn<QString>("text");
    // No probe at all is an empty optional and shows a dash; it must not read as 0 %, which means
    // that probes ran and failed.
    QTest::newRow("no probe") << std::optional<double>() << u"\u2014"_s;
    QTest::newRow("no failure") << std::optional<double>(1.0) << u"100 %"_s;
    QTest::newRow("no success") << std::optional<double>(0.0) << u"0 %"_s;
    // 0.9995 has no exact binary form, so cutting the product down carelessly could give 99.94;
    // the text must keep the true 99.95.
    QTest::newRow("exact ratio") << std::optional<double>(1999.0 / 2000.0) << u"99.95 %"_s;
    // 99.9999 % would round to 100.00. The whole 100 % is kept for a history without a failure.
    QTest::newRow("one failure in a million is not 100")
        << std::optional<double>(1.0 - 1e-6) << u"99.99 %"_s;
    // 0.0001 % would cut down to 0.00, so a small ratio above zero is lifted to the smallest step
    // shown.
    QTest::newRow("one success in a million is not 0")
        << std::optional<double>(1e-6) << u"0.01 %"_s;
    // 99.996 % rounds to 100.00 at two decimals; cutting gives 99.99.
    QTest::newRow("cut down, not rounded") << std::optional<double>(0.99996) << u"99.99 %"_s;
    QTest::newRow("half") << std::optional<double>(0.5) << u"50.00 %"_s;
    // 2592000 is the number of seconds in 30 days, so this is one failure in a month of one probe
    // a second.
    QTest::newRow("a 30-day ratio") << std::optional<double>(2591999.0 / 2592000.0) << u"99.99 %"_s;
}

void HistoryViewTest::uptimeText()
{
    QFETCH(std::optional<double>, uptime);
    QFETCH(QString, text);
    QCOMPARE(HistoryView::uptimeText(uptime), text);
}

void HistoryViewTest::selectedIncidentShowsItsWholeText()
{
    // A failure text of 64 KiB with line breaks: the list shows its first line, the text box
    // the whole of it, selectable.
    QString text = u"{\n"_s;
    while (text.size() < 64 * 1024 - 2)
        text += u"  \"field\": \"a long value that repeats, \u00e9\",\n"_s;
    text.truncate(64 * 1024 - 2);
    text += u"\n}"_s;
    LinkHistory history = seededHistory(7, kNow);
    history.incidents[1].firstFailureText = text;
    FakeHistorySource source;
    source.set(history);
    HistoryView view(historyLink(), &source);
    view.show();
    // The spy may be attached after show() because loaded is emitted from the event loop, which
    // first runs in the wait below.
    QSignalSpy loaded(&view, &HistoryView::loaded);
    QTRY_COMPARE(loaded.count(), 1);

    auto* list = view.findChild<QTreeWidget*>(u"incidentList"_s);
    auto* box = view.findChild<QPlainTextEdit*>(u"incidentText"_s);
    // The line break and the two spaces after the brace arrive as one space, so the row stays on
    // one line.
    QVERIFY(list->topLevelItem(1)->text(3).startsWith(u"{ \"field\": \"a long value"_s));
    // The row is bounded whatever the length of the failure text; the full 65536 characters belong
    // in the box.
    QVERIFY(list->topLevelItem(1)->text(3).size() <= 201);
    // Loading selects no incident, so the box stays empty until a row becomes current.
    QVERIFY(box->toPlainText().isEmpty());
    // The current item changes at once and the box follows in the same call, so no wait is needed
    // before comparing.
    list->setCurrentItem(list->topLevelItem(1));
    QCOMPARE(box->toPlainText(), text);
    QVERIFY(box->isReadOnly());
    QVERIFY(box->textInteractionFlags() & Qt::TextSelectableByMouse);
    list->setCurrentItem(list->topLevelItem(0));
    // Moving to another incident replaces the text instead of adding to it.
    QCOMPARE(box->toPlainText(), u"The connection timed out after 10000 ms"_s);
}

// Three views in separate blocks, so that one is gone before the next is shown: a reason next to
// some figures, a very long reason, and no source at all.
void HistoryViewTest::unavailableReasonInPlainWords()
{
    // The recorder stopped: the reason stands above what could still be read.
    LinkHistory history;
    history.linkId = 7;
    history.nowUtc = kNow;
    // Only the 24-hour uptime is set. The 7-day one stays empty and must show a dash beside the
    // 100 %.
    history.uptime24h = 1.0;
    history.unavailableReason = u"The history file is read-only: /home/u/.local/share/Tessarly/"
                                "history.db"_s;
    FakeHistorySource source;
    source.set(history);
    {
        HistoryView view(historyLink(), &source);
        view.show();
        QSignalSpy loaded(&view, &HistoryView::loaded);
        QTRY_COMPARE(loaded.count(), 1);
        QVERIFY(view.findChild<QWidget*>(u"unavailableHolder"_s)->isVisible());
        QCOMPARE(labelText(view, u"unavailableReason"_s), history.unavailableReason);
        QCOMPARE(labelText(view, u"uptime24h"_s), u"100 %"_s);
        QCOMPARE(labelText(view, u"uptime7d"_s), u"\u2014"_s);
        QVERIFY(view.findChild<QLabel*>(u"noIncidents"_s)->isVisible());
        QVERIFY(view.findChild<QLabel*>(u"chartEmpty"_s)->isVisible());
    }
    {
        // A reason of any length: the word-wrapped banner shows only its start.
        history.unavailableReason = u"disk I/O error: "_s + QString(200'000, u'x');
        source.set(history);
        HistoryView view(historyLink(), &source);
        view.show();
        QSignalSpy loaded(&view, &HistoryView::loaded);
        QTRY_COMPARE(loaded.count(), 1);
        const QString shown = labelText(view, u"unavailableReason"_s);
        QVERIFY(shown.startsWith(u"disk I/O error: xxx"_s));
        // The reason is over 200000 characters long; laying that out with word wrap would swamp
        // the window, so the label gets less than a thousand.
        QVERIFY(shown.size() < 1000);
    }
    {
        // No history kept at all.
        HistoryView view(historyLink(), nullptr);
        view.show();
        // Without a source there is nothing to wait for: the view is ready right after show(), and
        // loaded is not awaited here.
        QVERIFY(!view.isLoading());
        QVERIFY(view.findChild<QWidget*>(u"unavailableHolder"_s)->isVisible());
        QVERIFY(labelText(view, u"unavailableReason"_s).contains(u"not kept"_s));
        QVERIFY(!view.findChild<QToolButton*>(u"exportCsvButton"_s)->isEnabled());
        // The curl command is built from the link alone, so it stays available when there are no
        // figures to export.
        QVERIFY(view.findChild<QToolButton*>(u"copyCurlButton"_s)->isEnabled());
    }
}

void HistoryViewTest::closedMidLoadDropsTheFigures()
{
    FakeHistorySource source;
    source.set(seededHistory(7, kNow));
    // Holds the answer back until release(), which gives the test a stretch of time in which the
    // view is surely loading.
    source.hold(true);
    // On the heap, so the test can delete it while the read is still open.
    auto* view = new HistoryView(historyLink(), &source);
    view->show();
    QVERIFY(view->isLoading());
    QVERIFY(view->findChild<QWidget*>(u"historyLoading"_s)->isVisible());
    QVERIFY(!view->findChild<QToolButton*>(u"exportCsvButton"_s)->isEnabled());
    // Without this wait the view could be deleted before the read begins, and the late answer
    // would not be tried at all.
    QTRY_COMPARE(source.reads(), 1); // the read is under way
    QPointer<HistoryView> gone = view;
    delete view;
    source.release(); // the figures arrive for a view that is no more
    // Runs the event loop for a moment, so an answer still queued for the deleted view would be
    // delivered here and do its damage inside this test.
    QTest::qWait(50);
    QVERIFY(!gone);

    HistoryView kept(historyLink(), &source);
    QSignalSpy loaded(&kept, &HistoryView::loaded);
    kept.show();
    // The count goes on from the first view's read: the source still serves a new view after an
    // answer was dropped.
    QTRY_COMPARE(source.reads(), 2);
    QVERIFY(kept.isLoading());
    source.release();
    QTRY_COMPARE(loaded.count(), 1);
    QCOMPARE(labelText(kept, u"uptime24h"_s), u"99.95 %"_s);
}

void HistoryViewTest::exportWritesOrSaysWhyNot()
{
    FakeHistorySource source;
    source.set(seededHistory(7, kNow));
    HistoryView view(historyLink(), &source);
    QSignalSpy loaded(&view, &HistoryView::loaded);
    view.show();
    QTRY_COMPARE(loaded.count(), 1);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    QSignalSpy finished(&view, &HistoryView::exportFinished);
    const QString path = dir.filePath(u"orders.csv"_s);
    view.exportCsvTo(path);
    // The export runs in the background, so the button is off as soon as the call returns.
    QVERIFY(!view.findChild<QToolButton*>(u"exportCsvButton"_s)->isEnabled()); // while it runs
    view.exportCsvTo(path); // a second one meanwhile is not started
    // If the second call had been started too, its signal would come later and stand at index 1,
    // where the failed export is expected below.
    QTRY_COMPARE(finished.count(), 1);
    // The signal carries the error text, which is empty when the file was written.
    QCOMPARE(finished.at(0).at(0).toString(), QString());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // The header, the one failure text, 3600 probes, 1440 minutes, 720 hours, and the empty
    // rest after the last CRLF.
    QCOMPARE(lines.size(), 1 + 1 + 3600 + 1440 + 720 + 1);
    QVERIFY(view.findChild<QWidget*>(u"historyMessage"_s)->isVisible());

    // The temporary folder exists but the two below it were not made, so the file cannot be
    // opened. The message must name the path that failed.
    const QString bad = dir.filePath(u"missing/folder/orders.csv"_s);
    view.exportCsvTo(bad);
    QTRY_COMPARE(finished.count(), 2);
    QVERIFY(finished.at(1).at(0).toString().contains(bad));
    // A failed export must give the button back as well, or the user could not try another folder.
    QVERIFY(view.findChild<QToolButton*>(u"exportCsvButton"_s)->isEnabled());
}

void HistoryViewTest::copyCurlPutsTheCommandOnTheClipboard()
{
    ApiData link = historyLink();
    // A quote, a space and a command substitution in one address: the characters a shell would act
    // on if the quoting went wrong.
    link.url = u"http://h/it's $(id)"_s;
    HistoryView view(link, nullptr);
    view.show();
    // Emptied first, so text left from before cannot pass for the copied command.
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(view.findChild<QToolButton*>(u"copyCurlButton"_s), Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), *history::curlCommand(link));
    // The comparison above uses curlCommand() itself and would accept any quoting it produced, so
    // the expected form is spelled out here. The single quote closes the string, stands escaped on
    // its own and opens it again; $(id) stays plain text inside single quotes.
    QVERIFY(QGuiApplication::clipboard()->text().endsWith(u"--url 'http://h/it'\\''s $(id)'"_s));
}

void HistoryViewTest::cardNameAndAddressAskForTheHistory()
{
    FakeProbe probe;
    FakeClock clock;
    QWidget window;
    // Wide enough that both labels reach well past their text, which the checks on the empty part
    // need.
    window.resize(960, 160);
    auto* layout = new QVBoxLayout(&window);
    const ApiData link = makeLink(u"Orders"_s, u"30"_s, u"10"_s);
    auto* card = new ApiDataWidget(new LinkCycle(link, probe.function(), clock), &window);
    layout->addWidget(card);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy requested(card, &ApiDataWidget::historyRequested);

    auto* name = card->card()->findChild<ElidedLabel*>(u"cardName"_s);
    auto* address = card->card()->findChild<ElidedLabel*>(u"cardUrl"_s);
    // Only the drawn text is a link: the hand shows over it and nowhere after it.
    for (ElidedLabel* label : {name, address}) {
        const QRect text = label->textRect();
        QVERIFY(!text.isEmpty());
        // The points used below lie 20 pixels from the right edge, so with this margin they are
        // more than 20 pixels beyond the text.
        QVERIFY(text.right() < label->width() - 40);
        QTest::mouseMove(label, text.center());
        QTRY_COMPARE(label->cursor().shape(), Qt::PointingHandCursor);
        QTest::mouseMove(label, QPoint(label->width() - 20, label->height() / 2));
        QTRY_COMPARE(label->cursor().shape(), Qt::ArrowCursor);
        QTest::mouseClick(label, Qt::LeftButton, {},
                          QPoint(label->width() - 20, label->height() / 2));
        // Checked before the first click on a text, while the count must still be zero for both
        // labels.
        QCOMPARE(requested.count(), 0);
    }
    QTest::mouseClick(name, Qt::LeftButton, {}, QPoint(4, name->height() / 2));
    QCOMPARE(requested.count(), 1);
    // The request carries the whole link, not just its id, so a receiver can open the view from it
    // directly.
    QCOMPARE(requested.at(0).at(0).value<ApiData>(), link);
    QTest::mouseClick(address, Qt::LeftButton, {}, QPoint(4, address->height() / 2));
    QCOMPARE(requested.count(), 2);
    QTest::mouseClick(name, Qt::RightButton, {}, QPoint(4, name->height() / 2));
    QCOMPARE(requested.count(), 2);

    // The status line keeps opening the error dialog, and asks for no history.
    probe.fail(0, u"The connection errored: Connection refused"_s);
    auto* status = card->findChild<StatusLine*>(u"statusLine"_s);
    QTRY_VERIFY(status->hasInfoIcon());
    // The expression is evaluated again until it holds, so the click is repeated while no dialog
    // is there and skipped once one is open.
    QTRY_VERIFY([&] {
        if (!card->errorDialog())
            QTest::mouseClick(status, Qt::LeftButton, {}, status->iconRect().center());
        return card->errorDialog() != nullptr;
    }());
    QCOMPARE(requested.count(), 2);
    card->errorDialog()->close();
}

void HistoryViewTest::cardToolTipReadsTheGlanceWhenShown()
{
    FakeHistorySource source;
    // The id has to be that of the link from makeLink(). 123456 microseconds are 123.456 ms and
    // show rounded as 123.5 ms; 0.9995 shows as 99.95 %.
    source.setGlance(1, LinkGlance{123'456, 0.9995});
    FakeProbe probe;
    FakeClock clock;
    QWidget window;
    window.resize(960, 160);
    auto* layout = new QVBoxLayout(&window);
    auto* card = new ApiDataWidget(
        new LinkCycle(makeLink(u"Orders"_s, u"30"_s, u"10"_s), probe.function(), clock), &window);
    card->setHistorySource(&source);
    layout->addWidget(card);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Probes come and go without a look at the history.
    probe.succeed(0);
    QTRY_COMPARE(card->cycle()->state(), CycleState::Succeeded);
    // The link's interval is 30 seconds, so this step starts the second probe, and its count can
    // be compared at once.
    clock.advanceSeconds(30);
    QCOMPARE(probe.count(), 2);
    probe.fail(1, u"refused"_s);
    QTRY_VERIFY(card->findChild<StatusLine*>(u"statusLine"_s)->hasInfoIcon());
    // Setting the source, one success and one failure have passed by now without a read, so a
    // window full of cards costs the history nothing until someone points at one.
    QCOMPARE(source.glances(), 0);

    // Asked for over a part of the card without a tool tip of its own.
    QWidget* part = card->card()->timerPart();
    const QPoint at(2, 2);
    QHelpEvent help(QEvent::ToolTip, at, part->mapToGlobal(at));
    QApplication::sendEvent(part, &help);
    // sendEvent() returns after the event was handled, so the glance is already counted; the tip
    // itself may appear a little later and is waited for.
    QCOMPARE(source.glances(), 1);
    QTRY_VERIFY(QToolTip::isVisible());
    QVERIFY2(QToolTip::text().contains(u"Last response: 123.5 ms"_s), qPrintable(QToolTip::text()));
    QVERIFY(QToolTip::text().contains(u"Uptime, last 24 hours: 99.95 %"_s));

    // Over the status line its own hint stays, with the two lines under it.
    QToolTip::hideText();
    auto* status = card->findChild<StatusLine*>(u"statusLine"_s);
    QHelpEvent overStatus(QEvent::ToolTip, at, status->mapToGlobal(at));
    QApplication::sendEvent(status, &overStatus);
    QTRY_VERIFY(QToolTip::isVisible());
    QVERIFY(QToolTip::text().startsWith(status->toolTip()));
    QVERIFY(QToolTip::text().contains(u"Uptime, last 24 hours: 99.95 %"_s));
    // The second tip reads again instead of reusing the first glance, so it shows the state at the
    // time of asking.
    QCOMPARE(source.glances(), 2);
}

// Supplies main() with the application object the widgets need. The moc file is included after it
// because a class with Q_OBJECT is defined in this source file, not in a header.
QTEST_MAIN(HistoryViewTest)
#include "HistoryViewTest.moc"
