// The history view on a seeded fake history: uptime texts, incidents ("ongoing", the full
// text of the selected one), the reason the history is not kept, a view closed mid-load, the
// actions, its size on a small screen and its keys, keeping current with the link's outcomes,
// the chart's read-out and a failure without phases. How a card asks for it is
// tests/monitoring/CardHistoryTest.cpp.

#include "historyview/HistoryView.h"
#include "FakeHistorySource.h"
#include "history/CurlCommand.h"
#include "historyview/HistoryChart.h"
#include "probe/ProbeOutcomes.h"
#include "ProbeFakes.h"
#include "views/CardApi.h"
#include "views/ElidedLabel.h"
#include "views/Theme.h"

#include <QApplication>
#include <QChartView>
#include <QClipboard>
#include <QFile>
#include <QHelpEvent>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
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

// A fixed moment in UTC, so the durations and ages the tests expect do not change with the day
// they run on.
const QDateTime kNow = QDateTime(QDate(2026, 12, 16), QTime(10, 30), Qt::UTC);

// The default id, 7, is the one the tests give to set() and to the published outcomes. With
// another id the fake would answer with an empty history.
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

// A label that cannot be found gives a text with its name instead of a null pointer, so the
// comparison fails with a message that says which one.
QString labelText(const QWidget& view, const QString& name)
{
    auto* label = view.findChild<QLabel*>(name);
    return label ? label->text() : u"<no label %1>"_s.arg(name);
}

} // namespace

// Each slot builds its own source and view, and a slot ending in _data supplies the rows for the
// slot of the same name. Figures arrive through the event loop, so the tests wait for loaded()
// with QTRY_COMPARE before they look at labels. The source is declared ahead of the view that
// points to it, so it is destroyed after it.
class HistoryViewTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void showsTheSeededFigures();
    void youngHistoryOpensOnTheHour();
    void selectedIncidentShowsItsWholeText();
    void unavailableReasonInPlainWords();
    void closedMidLoadDropsTheFigures();
    void exportWritesOrSaysWhyNot();
    void copyCurlPutsTheCommandOnTheClipboard();
    void fitsTheScreenAndClosesFromTheKeyboard();
    void followsTheOutcomesOfItsLink();
    void readOutFollowsThePointer();
    void failureWithoutPhases_data();
    void failureWithoutPhases();
    void chartBreaksWhereNothingWasProbed_data();
    void chartBreaksWhereNothingWasProbed();
    void slowLimitIsDrawnWithTheAnswersAboveIt_data();
    void slowLimitIsDrawnWithTheAnswersAboveIt();
};

// Follows one read from show() to loaded() and then compares the widgets with the constants in
// seededHistory(); changing those constants changes the texts expected here.
void HistoryViewTest::showsTheSeededFigures()
{
    FakeHistorySource source;
    source.set(seededHistory(7, kNow));
    HistoryView view(historyLink(), &source);
    QSignalSpy loaded(&view, &HistoryView::loaded);
    view.show();
    // Checked before the event loop gets a turn: the view has to count as loading as soon as it is
    // shown, not only once the read has begun.
    QVERIFY(view.isLoading());
    QTRY_COMPARE(loaded.count(), 1);
    QVERIFY(!view.isLoading());
    // Creating and showing the view together cost a single read.
    QCOMPARE(source.reads(), 1);

    QCOMPARE(view.windowTitle(), u"History \u2014 Orders API"_s);
    // Fractions become percentages with two decimals: 0.9995 gives 99.95 and, below, 0.99871 gives
    // 99.87.
    QCOMPARE(labelText(view, u"uptime24h"_s), u"99.95 %"_s);
    QCOMPARE(labelText(view, u"uptime7d"_s), u"99.87 %"_s);
    QCOMPARE(labelText(view, u"uptime30d"_s), u"99.62 %"_s);
    QVERIFY(!view.findChild<QWidget*>(u"unavailableHolder"_s)->isVisible());

    auto* list = view.findChild<QTreeWidget*>(u"incidentList"_s);
    QCOMPARE(list->topLevelItemCount(), 3);
    // Newest first; the first is still going on, and its duration runs to the moment read.
    QCOMPARE(list->topLevelItem(0)->text(1), u"ongoing"_s);
    // The incident began 754 s before nowUtc, and 754 = 12 * 60 + 34. The end of the duration is
    // the history's own moment, not the clock of the machine.
    QCOMPARE(list->topLevelItem(0)->text(2), u"12 min 34 s"_s);
    QVERIFY(list->topLevelItem(1)->text(1) != u"ongoing"_s);
    // 1220 s = 20 * 60 + 20; the next one lasts 3 * 3600 + 25 * 60 s.
    QCOMPARE(list->topLevelItem(1)->text(2), u"20 min 20 s"_s);
    QCOMPARE(list->topLevelItem(2)->text(2), u"3 h 25 min"_s);

    // Days of history open on the day.
    QCOMPARE(view.range(), HistoryView::Range::last24Hours);
    // Every range draws; the range switch redraws.
    for (const char* name : {"rangeHour", "rangeMonth", "rangeDay"}) {
        // The history has probes, minutes and hours, so no range may fall back to the label for an
        // empty chart.
        QTest::mouseClick(view.findChild<QToolButton*>(QString::fromLatin1(name)), Qt::LeftButton);
        QVERIFY(!view.findChild<QLabel*>(u"chartEmpty"_s)->isVisible());
    }
    // The loop clicked the day last, which brings the view back to the range it opened on.
    QCOMPARE(view.range(), HistoryView::Range::last24Hours);
    // The newest seeded probe is number 3599, which is none of the failing ones, so its status is
    // 200.
    QVERIFY(labelText(view, u"lastProbeSummary"_s).contains(u"HTTP 200"_s));
}

// The opening range depends on how far back the figures go: all within the last hour opens on the
// hour, one older minute opens on the day. A range picked by hand outlasts a reload.
void HistoryViewTest::youngHistoryOpensOnTheHour()
{
    // Ten minutes of a link added a moment ago.
    LinkHistory young;
    young.linkId = 7;
    young.nowUtc = kNow;
    // The probes run from 10:20 to 10:29, one a minute.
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
        // Each minute holds a single probe, so its minimum, mean, maximum and 95th percentile are
        // the same value.
        minute.count = minute.timed = 1;
        minute.minUs = minute.meanUs = minute.maxUs = minute.p95Us = p.phases.totalUs;
        young.last24hByMinute.push_back(minute);
    }
    HistorySummary hour = young.last24hByMinute.front();
    // The hour's summary starts on the full hour, 10:00, which is before the first probe at 10:20
    // but still within an hour of 10:30.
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
    view.reload();
    QTRY_COMPARE(loaded.count(), 2);
    QCOMPARE(view.range(), HistoryView::Range::last24Hours);

    // One probe more than an hour old is enough for the day.
    young.last24hByMinute.front().startUtc = kNow.addSecs(-3700);
    source.set(young);
    // A new view is needed, since the first one already has a range picked by the user and would
    // show the day anyway.
    HistoryView older(historyLink(), &source);
    QSignalSpy olderLoaded(&older, &HistoryView::loaded);
    older.show();
    QTRY_COMPARE(olderLoaded.count(), 1);
    QCOMPARE(older.range(), HistoryView::Range::last24Hours);
}

// The list gets a shortened, single-line form of the failure text, while the box has to give back
// the very same string.
void HistoryViewTest::selectedIncidentShowsItsWholeText()
{
    // A failure text of 64 KiB with line breaks: the list shows its first line, the text box
    // the whole of it, selectable.
    QString text = u"{\n"_s;
    // The loop runs past the limit and truncate() cuts back to 65,534 characters, so the two added
    // at the end make exactly 65,536. Wherever the cut falls, the text ends with a line break and
    // a brace.
    while (text.size() < 64 * 1024 - 2)
        text += u"  \"field\": \"a long value that repeats, \u00e9\",\n"_s;
    text.truncate(64 * 1024 - 2);
    text += u"\n}"_s;
    LinkHistory history = seededHistory(7, kNow);
    // Index 1 is the closed incident of 20 min 20 s, so index 0 keeps its short text for the
    // comparison at the end.
    history.incidents[1].firstFailureText = text;
    FakeHistorySource source;
    source.set(history);
    HistoryView view(historyLink(), &source);
    view.show();
    // The spy is attached after show(), which works because loaded() comes from a later turn of
    // the event loop and not from within show().
    QSignalSpy loaded(&view, &HistoryView::loaded);
    QTRY_COMPARE(loaded.count(), 1);

    auto* list = view.findChild<QTreeWidget*>(u"incidentList"_s);
    auto* box = view.findChild<QPlainTextEdit*>(u"incidentText"_s);
    // The line break and the two spaces after the brace appear in the list as one space.
    QVERIFY(list->topLevelItem(1)->text(3).startsWith(u"{ \"field\": \"a long value"_s));
    QVERIFY(list->topLevelItem(1)->text(3).size() <= 201);
    // Loading the figures selects no incident by itself, so the box starts empty.
    QVERIFY(box->toPlainText().isEmpty());
    list->setCurrentItem(list->topLevelItem(1));
    QCOMPARE(box->toPlainText(), text);
    QVERIFY(box->isReadOnly());
    QVERIFY(box->textInteractionFlags() & Qt::TextSelectableByMouse);
    // Selecting another incident replaces the long text instead of adding to it.
    list->setCurrentItem(list->topLevelItem(0));
    QCOMPARE(box->toPlainText(), u"The connection timed out after 10000 ms"_s);
}

// Each case has a block of its own, so its view is gone before the next case sets other values in
// the shared source.
void HistoryViewTest::unavailableReasonInPlainWords()
{
    // The recorder stopped: the reason stands above what could still be read.
    LinkHistory history;
    history.linkId = 7;
    history.nowUtc = kNow;
    // Only this uptime is set. The 7 days have no value and must show a dash, not 0 %, and a full
    // 1.0 is written without decimals.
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
        // With neither incidents nor probes, both placeholders stand in for the list and the
        // chart, while the reason is still shown above them.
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
        // The reason has 200,016 characters in all; the label holds fewer than 1000 of them.
        QVERIFY(shown.size() < 1000);
    }
    {
        // No history kept at all.
        HistoryView view(historyLink(), nullptr);
        view.show();
        // Without a source there is nothing to wait for, so the view must not stay in its loading
        // state.
        QVERIFY(!view.isLoading());
        QVERIFY(view.findChild<QWidget*>(u"unavailableHolder"_s)->isVisible());
        QVERIFY(labelText(view, u"unavailableReason"_s).contains(u"not kept"_s));
        QVERIFY(!view.findChild<QToolButton*>(u"exportCsvButton"_s)->isEnabled());
        // The command is made from the link alone, so copying it works without a history.
        QVERIFY(view.findChild<QToolButton*>(u"copyCurlButton"_s)->isEnabled());
    }
    {
        // Recording switched off: the window says so, and where to switch it on.
        LinkHistory off;
        off.linkId = 7;
        off.nowUtc = kNow;
        // This flag is set and unavailableReason is left empty, so the text checked below comes
        // from the view itself.
        off.recordingOff = true;
        source.set(off);
        HistoryView view(historyLink(), &source);
        view.show();
        QSignalSpy loaded(&view, &HistoryView::loaded);
        QTRY_COMPARE(loaded.count(), 1);
        QVERIFY(view.findChild<QWidget*>(u"unavailableHolder"_s)->isVisible());
        const QString said = labelText(view, u"unavailableReason"_s);
        QVERIFY2(said.startsWith(u"History recording is off"_s), qPrintable(said));
        QVERIFY2(said.contains(u"\u201cRecord history\u201d in Settings"_s), qPrintable(said));
        QVERIFY(!view.findChild<QToolButton*>(u"exportCsvButton"_s)->isEnabled());
    }
}

// The fake holds the read open, which lets the test delete the view at a known point between the
// start of the read and its result.
void HistoryViewTest::closedMidLoadDropsTheFigures()
{
    FakeHistorySource source;
    source.set(seededHistory(7, kNow));
    // Set before show(): a read begun earlier would go to a worker thread and could finish before
    // the view is deleted.
    source.hold(true);
    auto* view = new HistoryView(historyLink(), &source);
    view->show();
    QVERIFY(view->isLoading());
    QVERIFY(view->findChild<QWidget*>(u"historyLoading"_s)->isVisible());
    QVERIFY(!view->findChild<QToolButton*>(u"exportCsvButton"_s)->isEnabled());
    QTRY_COMPARE(source.reads(), 1); // the read is under way
    QPointer<HistoryView> gone = view;
    // The promise belongs to the source, so it outlives the view and release() can still finish
    // it.
    delete view;
    source.release(); // the figures arrive for a view that is no more
    // The loop runs for a moment so that anything still queued for the deleted view would be
    // delivered now, within this test.
    QTest::qWait(50);
    QVERIFY(!gone);

    HistoryView kept(historyLink(), &source);
    QSignalSpy loaded(&kept, &HistoryView::loaded);
    kept.show();
    // Holding is still switched on, so this second read waits as well and needs its own release().
    // That also shows the source still works after a read whose view has gone.
    QTRY_COMPARE(source.reads(), 2);
    QVERIFY(kept.isLoading());
    source.release();
    QTRY_COMPARE(loaded.count(), 1);
    QCOMPARE(labelText(kept, u"uptime24h"_s), u"99.95 %"_s);
}

// One export that succeeds, one asked for while it runs, and one that cannot be written.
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
    // The file is written on another thread and its end is reported through the event loop, so the
    // button is still disabled right after the call.
    QVERIFY(!view.findChild<QToolButton*>(u"exportCsvButton"_s)->isEnabled()); // while it runs
    // Had this one started too, its empty result would take second place in the spy, where the
    // failed export is expected further down.
    view.exportCsvTo(path); // a second one meanwhile is not started
    QTRY_COMPARE(finished.count(), 1);
    // An empty string reports success; otherwise the signal carries the error text.
    QCOMPARE(finished.at(0).at(0).toString(), QString());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // The header, the one failure text, 3600 probes, 1440 minutes, 720 hours, and the empty
    // rest after the last CRLF.
    QCOMPARE(lines.size(), 1 + 1 + 3600 + 1440 + 720 + 1);
    QVERIFY(view.findChild<QWidget*>(u"historyMessage"_s)->isVisible());

    // Neither folder exists, so the file cannot be created. The message has to name the path, and
    // the button has to come back after a failure as well.
    const QString bad = dir.filePath(u"missing/folder/orders.csv"_s);
    view.exportCsvTo(bad);
    QTRY_COMPARE(finished.count(), 2);
    QVERIFY(finished.at(1).at(0).toString().contains(bad));
    QVERIFY(view.findChild<QToolButton*>(u"exportCsvButton"_s)->isEnabled());
}

// Compares the button's result with curlCommand() and then with literal text, so that quoting,
// hidden secrets and the Accept header are each pinned down.
void HistoryViewTest::copyCurlPutsTheCommandOnTheClipboard()
{
    ApiData link = historyLink();
    // The quote, the space and the $( ) all mean something to a shell, so an unquoted address
    // would be split or run as a command.
    link.url = u"http://h/it's $(id)"_s;
    HistoryView view(link, nullptr);
    view.show();
    // Emptied first, so a button that copies nothing cannot pass on text left from before.
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(view.findChild<QToolButton*>(u"copyCurlButton"_s), Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), *history::curlCommand(link));
    // Within single quotes a POSIX shell expands nothing. A quote in the text is written by
    // closing the string, adding an escaped quote and opening it again, so it's becomes 'it'\''s'.
    QVERIFY(QGuiApplication::clipboard()->text().endsWith(u"--url 'http://h/it'\\''s $(id)'"_s));

    // The link's own headers go too, a secret as its placeholder unless the user asks.
    if (history::nativeShell() != history::Shell::Posix)
        return;
    // The first list is what the plain button copies, the second holds the real values for the
    // reveal action. Both name the same headers in the same order.
    view.setCurlHeaders({{u"Authorization"_s, u"<secret>"_s}, {u"X-Empty"_s, QString()}},
                        {{u"Authorization"_s, u"Bearer s3cret"_s}, {u"X-Empty"_s, QString()}});
    QTest::mouseClick(view.findChild<QToolButton*>(u"copyCurlButton"_s), Qt::LeftButton);
    const QString plain = QGuiApplication::clipboard()->text();
    // curl sends a header with an empty value only when the name ends in a semicolon; with a colon
    // and nothing after it, curl would leave the header out.
    QVERIFY2(plain.contains(u" -H 'Authorization: <secret>' -H 'X-Empty;' --url "_s),
             qPrintable(plain));
    QVERIFY(!plain.contains(u"s3cret"_s));
    // The action copies at once, replacing the clipboard, and takes its values from the second
    // list.
    view.findChild<QAction*>(u"copyCurlRevealAction"_s)->trigger();
    QVERIFY(
        QGuiApplication::clipboard()->text().contains(u" -H 'Authorization: Bearer s3cret' "_s));
    QVERIFY(QGuiApplication::clipboard()->text().contains(u"-H 'Accept: */*'"_s));
    // A link's own Accept takes the place of ours.
    view.setCurlHeaders({{u"Accept"_s, u"application/json"_s}});
    QTest::mouseClick(view.findChild<QToolButton*>(u"copyCurlButton"_s), Qt::LeftButton);
    const QString accept = QGuiApplication::clipboard()->text();
    // Both halves matter: with the link's own Accept added next to the default one, the request
    // would carry two.
    QVERIFY2(accept.contains(u"-H 'Accept: application/json'"_s) && !accept.contains(u"*/*"_s),
             qPrintable(accept));
}

// Checks the window's frame against the screen, then scrolls to its lower end, then closes two
// windows from the keyboard.
void HistoryViewTest::fitsTheScreenAndClosesFromTheKeyboard()
{
    // The offscreen screen (800 x 600) is smaller than the window's 980 x 900.
    FakeHistorySource source;
    source.set(seededHistory(7, kNow));
    QWidget main;
    main.setGeometry(100, 80, 500, 300);
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    auto* view = new HistoryView(historyLink(), &source, &main);
    // With this attribute closing also deletes the view, which is how the QPointer below can tell
    // that it closed.
    view->setAttribute(Qt::WA_DeleteOnClose);
    QSignalSpy loaded(view, &HistoryView::loaded);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view));
    QTRY_COMPARE(loaded.count(), 1);
    const QRect available = main.screen()->availableGeometry();
    // Guards the premise: on a screen with room for the full 900 pixels, the checks after it would
    // not show that the window shrinks.
    QVERIFY(available.height() < 900);
    // The frame is compared, not the content, so a title bar beyond the edge counts as well.
    QVERIFY2(available.contains(view->frameGeometry()),
             qPrintable(u"%1,%2 %3x%4"_s.arg(view->frameGeometry().x())
                            .arg(view->frameGeometry().y())
                            .arg(view->frameGeometry().width())
                            .arg(view->frameGeometry().height())));
    QCOMPARE(view->frameGeometry().height(), available.height()); // as tall as there is room

    // The incidents, down to the end of the box with the selected one's text, scroll into view.
    auto* list = view->findChild<QTreeWidget*>(u"incidentList"_s);
    auto* text = view->findChild<QPlainTextEdit*>(u"incidentText"_s);
    auto* scroll = view->findChild<QScrollArea*>();
    QCoreApplication::sendPostedEvents(); // the figures' layout settles
    QCoreApplication::processEvents();
    QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    // visibleRegion() is clipped by the scroll area, so it equals the whole rectangle only when no
    // part of the box is cut off. For the list it is enough that some of it shows.
    QCOMPARE(text->visibleRegion().boundingRect(), text->rect());
    QVERIFY(!list->visibleRegion().isEmpty());

    // Esc closes it; so does Ctrl+W, from a control inside it.
    QPointer<HistoryView> gone = view;
    view->activateWindow();
    // Shortcuts depend on the active window, so the key is sent only after the window has become
    // active.
    QVERIFY(QTest::qWaitForWindowActive(view));
    QTest::keyClick(view, Qt::Key_Escape);
    // Closing deletes the view on a later turn of the event loop, hence the wait.
    QTRY_VERIFY(!gone);
    view = new HistoryView(historyLink(), &source, &main);
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->show();
    view->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(view));
    // The pointer now watches the second view; it was null after the first one went.
    gone = view;
    list = view->findChild<QTreeWidget*>(u"incidentList"_s);
    // With the focus in the list, the key has to get past the list's own key handling to the
    // window.
    list->setFocus();
    QTest::keyClick(list, Qt::Key_W, Qt::ControlModifier);
    QTRY_VERIFY(!gone);
}

// Outcomes act only as a signal to read again: the figures come from the source, so the test sets
// new values there and publishes outcomes that carry little more than the link's id.
void HistoryViewTest::followsTheOutcomesOfItsLink()
{
    FakeHistorySource source;
    LinkHistory history = seededHistory(7, kNow);
    source.set(history);
    ProbeOutcomes outcomes;
    HistoryView view(historyLink(), &source);
    view.follow(outcomes);
    QSignalSpy loaded(&view, &HistoryView::loaded);
    view.show();
    QTRY_COMPARE(loaded.count(), 1);
    auto* list = view.findChild<QTreeWidget*>(u"incidentList"_s);
    QCOMPARE(list->topLevelItem(0)->text(2), u"12 min 34 s"_s);
    // The user reads the ongoing incident meanwhile.
    list->setCurrentItem(list->topLevelItem(0));
    const QString firstText = view.findChild<QPlainTextEdit*>(u"incidentText"_s)->toPlainText();
    QVERIFY(!firstText.isEmpty());

    ProbeOutcome other;
    other.linkId = 8;
    outcomes.publish(other);
    // publish() takes effect at once, as the same check after the link's own outcomes shows, so a
    // false here means that the outcome of link 8 was ignored.
    QVERIFY(!view.refreshPending());

    // A burst of the link's outcomes: one read, a second after the last one at the most.
    const QDateTime later = kNow.addSecs(90);
    history.nowUtc = later;
    history.lastProbe->startedAtUtc = later.addSecs(-1);
    history.lastProbe->ok = false;
    history.lastProbe->httpStatus = 503;
    // The source keeps a copy, so the changes to the local history count only once it is set
    // again.
    source.set(history);
    ProbeOutcome mine;
    mine.linkId = 7;
    for (int i = 0; i < 5; ++i)
        outcomes.publish(mine);
    QVERIFY(view.refreshPending());
    // The five outcomes have only scheduled a refresh; the count is still that of the first load.
    QCOMPARE(source.reads(), 1);
    QTRY_COMPARE(loaded.count(), 2);
    // Five outcomes led to one read, so the count goes from 1 to 2 and not to 6.
    QCOMPARE(source.reads(), 2);
    QVERIFY(!view.refreshPending()); // nothing runs while no outcome comes
    QVERIFY(labelText(view, u"lastProbeSummary"_s).contains(u"HTTP 503"_s));
    // The moment read moved on by 90 s: 754 + 90 = 844 s, which is 14 * 60 + 4.
    QCOMPARE(list->topLevelItem(0)->text(2), u"14 min 04 s"_s);
    // The incident read stays selected, its text shown.
    QCOMPARE(list->currentItem(), list->topLevelItem(0));
    QVERIFY(list->topLevelItem(0)->isSelected());
    // Refreshing must not disturb the reader: the same row stays current and selected, and the box
    // keeps its text.
    QCOMPARE(view.findChild<QPlainTextEdit*>(u"incidentText"_s)->toPlainText(), firstText);

    // An outcome while a read is under way: another read follows it, once.
    source.hold(true);
    outcomes.publish(mine);
    // The third read is now open and stays so until release(), which leaves time for outcomes to
    // arrive during it.
    QTRY_COMPARE(source.reads(), 3);
    outcomes.publish(mine);
    // Two outcomes during the open read must neither be lost nor lead to two further reads.
    outcomes.publish(mine);
    source.release();
    QTRY_COMPARE(loaded.count(), 3);
    // The fake still holds reads, so the fourth one waits too. Without the second release() below,
    // loaded() would stay at 3.
    QTRY_COMPARE(source.reads(), 4);
    source.release();
    QTRY_COMPARE(loaded.count(), 4);
    QVERIFY(!view.refreshPending());
    QCOMPARE(source.reads(), 4);
}

// Moves the pointer to places computed from the chart's own axes, so the test does not depend on
// the size of the window.
void HistoryViewTest::readOutFollowsThePointer()
{
    // Ten probes a minute apart, the fourth failed.
    LinkHistory young;
    young.linkId = 7;
    young.nowUtc = kNow;
    for (int i = 0; i < 10; ++i) {
        HistoryProbe p;
        p.linkId = 7;
        p.startedAtUtc = kNow.addSecs(-600 + 60 * i);
        p.ok = i != 3;
        p.httpStatus = p.ok ? 200 : 503;
        // The response time names the probe: number 5 took 25 ms and the failed number 3 took 23
        // ms.
        p.phases.totalUs = 20'000 + 1000 * i;
        young.lastHour.push_back(p);
    }
    young.lastProbe = young.lastHour.back();
    FakeHistorySource source;
    source.set(young);
    HistoryView view(historyLink(), &source);
    QSignalSpy loaded(&view, &HistoryView::loaded);
    view.show();
    // Positions mean something only once the window is shown and the chart has its real size.
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QTRY_COMPARE(loaded.count(), 1);
    QCOMPARE(view.range(), HistoryView::Range::lastHour);

    auto* chartView = view.findChild<QChartView*>(u"historyChart"_s);
    // The chart lays out its new axes on a later turn of the loop.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QLineSeries* line = nullptr;
    for (QAbstractSeries* series : chartView->chart()->series()) {
        if (series->name() == u"Response time"_s)
            line = qobject_cast<QLineSeries*>(series);
    }
    QVERIFY(line);
    auto* readOut = chartView->findChild<QLabel*>(u"chartReadOut"_s);
    QVERIFY(!readOut->isVisible());
    const auto pointAt = [&](const HistoryProbe& p, qreal ms) {
        // A point goes from axis values, the time in ms since the epoch and the response in ms, to
        // the chart, then to the scene, then to the view. The last step gives viewport
        // coordinates, which is what mouseMove() on the viewport expects. The line is passed so
        // that its axes are used.
        const QPointF inChart = chartView->chart()->mapToPosition(
            QPointF(qreal(p.startedAtUtc.toMSecsSinceEpoch()), ms), line);
        return chartView->mapFromScene(chartView->chart()->mapToScene(inChart));
    };
    const auto timeText = [](const HistoryProbe& p) {
        // The read-out shows local time although the history is in UTC; building the expected text
        // the same way keeps the test independent of the time zone.
        return p.startedAtUtc.toLocalTime().toString(u"yyyy-MM-dd HH:mm:ss"_s);
    };

    // Over a probe, a little off its point: its time and response time.
    const HistoryProbe& sixth = young.lastHour[5];
    // Three pixels to the side and ten up: the pointer need not hit the point exactly for the
    // probe to be found.
    QTest::mouseMove(chartView->viewport(), pointAt(sixth, 25.0) + QPoint(3, -10));
    QTRY_VERIFY(readOut->isVisible());
    QCOMPARE(readOut->text(), timeText(sixth) + u"\n25.0 ms"_s);
    // It follows the pointer: over the failure, which says so.
    const HistoryProbe& failed = young.lastHour[3];
    QTest::mouseMove(chartView->viewport(), pointAt(failed, 23.0));
    QTRY_COMPARE(readOut->text(), timeText(failed) + u"\nFailed, HTTP 503, after 23.0 ms"_s);
    QVERIFY(readOut->geometry().intersects(chartView->viewport()->rect()));
    // Half an hour before the first probe nothing was drawn: the time alone.
    HistoryProbe early = young.lastHour.front();
    // The first probe is at 10:20, so this is 09:50, still inside the hour drawn from 09:30 to
    // 10:30.
    early.startedAtUtc = early.startedAtUtc.addSecs(-1800);
    QTest::mouseMove(chartView->viewport(), pointAt(early, 10.0));
    QTRY_VERIFY(readOut->text().endsWith(u"No probe here"_s));
    // The first 15 characters reach the tens digit of the minutes, as in "2026-12-16 09:5". A
    // pixel covers several seconds, so the exact time cannot be expected.
    QVERIFY(readOut->text().startsWith(timeText(early).left(15))); // to the ten minutes
    // Off the plot, it goes.
    QTest::mouseMove(chartView->viewport(), QPoint(1, 1));
    QTRY_VERIFY(!readOut->isVisible());
}

// The legend shows the time between marks, while the phases are marks counted from the start. The
// red bar is for failures whose first byte mark is not above 0.
void HistoryViewTest::failureWithoutPhases_data()
{
    QTest::addColumn<bool>("ok");
    QTest::addColumn<PhaseTimes>("phases");
    QTest::addColumn<QString>("legend");
    QTest::addColumn<bool>("red"); // the bar drawn as a failure
    // The differences are 1, 3 - 1 = 2, 9 - 3 = 6, 20 - 9 = 11 and 25 - 20 = 5 ms, written with
    // three significant digits.
    QTest::newRow("success") << true << PhaseTimes{1'000, 3'000, 9'000, 20'000, 25'000}
                             << u"Name lookup: 1.00 ms; Connect: 2.00 ms; TLS: 6.00 ms; "
                                "First byte: 11.0 ms; Rest: 5.00 ms"_s
                             << false;
    // A phase of -1 did not take place and shows a dash. The next one then counts from the last
    // mark reached: 20 - 3 = 17 ms. A response did arrive, so the bar keeps the colours of its
    // phases.
    QTest::newRow("failed with a response") << false << PhaseTimes{1'000, 3'000, -1, 20'000, 25'000}
                                            << u"Name lookup: 1.00 ms; Connect: 2.00 ms; "
                                               "TLS: \u2014; First byte: 17.0 ms; Rest: 5.00 ms"_s
                                            << false;
    // libcurl's marks of a name that does not resolve, or a certificate refused: all 0.
    QTest::newRow("name not resolved") << false << PhaseTimes{0, 0, 0, 0, 45'200}
                                       << u"Failed before a response (no phase times): "
                                          "45.2 ms"_s
                                       << true;
    // Name lookup and connect have times here, yet the first byte is 0, so the phases are not
    // shown and only the total remains.
    QTest::newRow("certificate refused") << false << PhaseTimes{2'000, 5'000, 0, 0, 61'000}
                                         << u"Failed before a response (no phase times): "
                                            "61.0 ms"_s
                                         << true;
    // Default phases hold no total either, so the legend ends in a dash.
    QTest::newRow("refused before libcurl") << false << PhaseTimes{}
                                            << u"Failed before a response (no phase times): "
                                               "\u2014"_s
                                            << true;
}

void HistoryViewTest::failureWithoutPhases()
{
    QFETCH(bool, ok);
    QFETCH(PhaseTimes, phases);
    LinkHistory history;
    history.linkId = 7;
    history.nowUtc = kNow;
    HistoryProbe last;
    last.linkId = 7;
    last.startedAtUtc = kNow.addSecs(-5);
    last.ok = ok;
    last.phases = phases;
    history.lastProbe = last;
    history.lastHour.push_back(last);
    FakeHistorySource source;
    source.set(history);
    HistoryView view(historyLink(), &source);
    QSignalSpy loaded(&view, &HistoryView::loaded);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QTRY_COMPARE(loaded.count(), 1);

    QWidget* bar = view.findChild<QWidget*>(u"phaseBar"_s);
    // QTEST compares with the column of that name in the current row, which is why legend and red
    // are not fetched above.
    QTEST(bar->accessibleDescription(), "legend");
    // The bar's colour at its right end: the last phase's (green "Rest"), or the failure's red.
    const QImage drawn = bar->grab().toImage();
    // grab() returns device pixels, so on a scaled screen the offsets have to be multiplied by the
    // same factor.
    const qreal scale = drawn.devicePixelRatio();
    // Samples 8 pixels in from the right and 11 down, inside the last segment and away from the
    // bar's edge.
    const QColor end = drawn.pixelColor(drawn.width() - int(8 * scale), int(11 * scale));
    QTEST(end == QColor::fromRgba(colors::red), "red");
    // A second look from the other side: the end is green for a success or once a first byte came,
    // so a colour that is neither red nor green fails as well.
    QCOMPARE(end == QColor::fromRgba(colors::green400), ok || phases.firstByteUs > 0);
}

using Stretches = QList<QPair<int, int>>;

// The expected number of points follows from each pair: its length divided by the step, plus one,
// since both ends get a point.
void HistoryViewTest::chartBreaksWhereNothingWasProbed_data()
{
    QTest::addColumn<int>("range");
    QTest::addColumn<int>("stepSecs");
    // Seconds before now: a point every stepSecs from the first to the second of each pair.
    QTest::addColumn<Stretches>("stretches");
    QTest::addColumn<QList<int>>("drawnStretches"); // points in each drawn line

    const int hour = int(HistoryRange::lastHour);
    const int day = int(HistoryRange::last24Hours);
    const int month = int(HistoryRange::last30Days);
    // Two hours of minutes give 7200 / 60 + 1 = 121 points and the last hour 61. The three hours
    // between them must not be bridged by a line.
    QTest::newRow("minutes, Tessarly off for two hours")
        << day << 60 << Stretches{{-6 * 3600, -4 * 3600}, {-3600, 0}} << QList<int>{121, 61};
    // Five minutes between points is this link's usual pace and no gap, so all 7200 / 300 + 1 = 25
    // points stay in one line.
    QTest::newRow("minutes of a link probed every five")
        << day << 300 << Stretches{{-7200, 0}} << QList<int>{25};
    // Two days of hours give 49 points and the last day 25, with nothing from three days to one
    // day before now.
    QTest::newRow("hours, a day without any")
        << month << 3600 << Stretches{{-5 * 86400, -3 * 86400}, {-86400, 0}} << QList<int>{49, 25};
    // Each stretch lasts 300 s and gives 301 points; the 600 s between them are a break at a pace
    // of one second.
    QTest::newRow("probes a second apart, ten minutes none")
        << hour << 1 << Stretches{{-1800, -1500}, {-900, -600}} << QList<int>{301, 301};
    // Equal ends make a stretch of a single point, which has to be drawn although no line leads to
    // it.
    QTest::newRow("one minute alone")
        << day << 60 << Stretches{{-7200, -7200}, {-600, 0}} << QList<int>{1, 11};
}

void HistoryViewTest::chartBreaksWhereNothingWasProbed()
{
    QFETCH(int, range);
    QFETCH(int, stepSecs);
    QFETCH(Stretches, stretches);
    QFETCH(QList<int>, drawnStretches);

    LinkHistory h;
    h.linkId = 7;
    h.nowUtc = kNow;
    for (const auto& [first, last] : stretches) {
        // Both ends are included, so a pair with equal ends still adds one point.
        for (int at = first; at <= last; at += stepSecs) {
            const QDateTime t = kNow.addSecs(at);
            if (range == int(HistoryRange::lastHour)) {
                HistoryProbe p;
                p.linkId = 7;
                p.startedAtUtc = t;
                p.ok = true;
                p.phases.totalUs = 20'000;
                h.lastHour.push_back(p);
            } else {
                // Only the list that belongs to the range is filled; the others stay empty.
                HistorySummary s;
                s.startUtc = t;
                s.count = 1;
                s.minUs = s.meanUs = s.p95Us = s.maxUs = 20'000;
                (range == int(HistoryRange::last24Hours) ? h.last24hByMinute : h.last30dByHour)
                    .push_back(s);
            }
        }
    }
    HistoryChart chart(nullptr);
    QVERIFY(chart.draw(HistoryRange(range), h));
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    // The hour draws single probes and the longer ranges draw means, so the line to look for has
    // another name.
    const QString name = range == int(HistoryRange::lastHour) ? u"Response time"_s : u"Mean"_s;
    QList<int> drawn;
    int named = 0;
    // Each unbroken stretch is a series of its own under the same name. They are collected in the
    // chart's order, so the comparison below also checks that they run from oldest to newest.
    for (QAbstractSeries* series : chart.chart()->series()) {
        if (series->name() != name)
            continue;
        auto* line = qobject_cast<QLineSeries*>(series);
        QVERIFY(line);
        drawn.push_back(int(line->count()));
        // A point alone is shown as a point; a line needs none.
        QCOMPARE(line->pointsVisible(), line->count() == 1);
        // Every piece has a marker in the legend; only one may be visible, or the same name would
        // be listed once for each stretch.
        for (QLegendMarker* marker : chart.chart()->legend()->markers(series))
            named += marker->isVisible() ? 1 : 0;
    }
    QCOMPARE(drawn, drawnStretches);
    QCOMPARE(named, 1);
}

// The limit's line and the points for slow answers are separate series, and each row says which of
// them should appear.
void HistoryViewTest::slowLimitIsDrawnWithTheAnswersAboveIt_data()
{
    QTest::addColumn<int>("range");
    QTest::addColumn<qint64>("limitMs"); // 0: none
    QTest::addColumn<bool>("limitDrawn");
    QTest::addColumn<QList<qreal>>("slowAnswers");
    // The hour's answers: 100 ms, 900 ms, a failure after 3 s, 800.9 ms.
    QTest::newRow("no limit") << int(HistoryRange::lastHour) << qint64(0) << false
                              << QList<qreal>{};
    // Above 500 ms lie 900 and 800.9 ms. The failure took 3 s but is not counted as slow.
    QTest::newRow("limit among the answers")
        << int(HistoryRange::lastHour) << qint64(500) << true << QList<qreal>{900, 800.9};
    // An answer at the limit is not above it (in whole milliseconds, as the alerts count), and
    // a failure is a failure, not slow.
    QTest::newRow("at the limit") << int(HistoryRange::lastHour) << qint64(800) << true
                                  << QList<qreal>{900};
    // Drawn there, it would flatten the answers into the axis.
    QTest::newRow("above every answer")
        << int(HistoryRange::lastHour) << qint64(60'000) << false << QList<qreal>{};
    // A minute's summary holds no single answers to mark, so the limit is drawn without points.
    QTest::newRow("a day of minutes: the line only")
        << int(HistoryRange::last24Hours) << qint64(500) << true << QList<qreal>{};
}

void HistoryViewTest::slowLimitIsDrawnWithTheAnswersAboveIt()
{
    QFETCH(int, range);
    QFETCH(qint64, limitMs);
    QFETCH(bool, limitDrawn);
    QFETCH(QList<qreal>, slowAnswers);

    LinkHistory h;
    h.linkId = 7;
    h.nowUtc = kNow;
    // The same four answers fill the hour as probes and the day as summaries, so each row can
    // choose either range.
    const struct
    {
        qint64 totalUs;
        bool ok;
    } answers[] = {{100'000, true}, {900'000, true}, {3'000'000, false}, {800'900, true}};
    int at = -240;
    for (const auto& a : answers) {
        HistoryProbe p;
        p.linkId = 7;
        p.startedAtUtc = kNow.addSecs(at);
        p.ok = a.ok;
        p.phases.totalUs = a.totalUs;
        h.lastHour.push_back(p);
        HistorySummary s;
        // The step of 60 s becomes an hour here: the summaries lie 4, 3, 2 and 1 hours before now,
        // while the probes lie 4 to 1 minutes before it.
        s.startUtc = kNow.addSecs(at * 60);
        s.count = 1;
        s.failures = a.ok ? 0 : 1;
        s.minUs = s.meanUs = s.p95Us = s.maxUs = p.phases.totalUs;
        h.last24hByMinute.push_back(s);
        at += 60;
    }
    HistoryChart chart(nullptr);
    // A 0 in the table stands for no limit and is passed as an empty optional, not as a limit of 0
    // ms.
    chart.setSlowAboveMs(limitMs > 0 ? std::optional<qint64>(limitMs) : std::nullopt);
    QVERIFY(chart.draw(HistoryRange(range), h));
    QList<qreal> slow;
    bool drawn = false;
    for (QAbstractSeries* series : chart.chart()->series()) {
        auto* points = qobject_cast<QXYSeries*>(series);
        // The limit is part of the series name, so a line drawn for another limit would not be
        // recognised and the row would fail.
        if (series->name() == u"Slow above %1 ms"_s.arg(limitMs)) {
            drawn = true;
            // A level line needs at least two points, and each of them must lie at the limit.
            QVERIFY(points->count() >= 2);
            for (const QPointF& p : points->points())
                QCOMPARE(p.y(), qreal(limitMs));
        } else if (series->name() == u"Slow"_s) {
            for (const QPointF& p : points->points())
                slow.push_back(p.y());
        }
    }
    QCOMPARE(drawn, limitDrawn);
    // The order counts too: the answers are expected by time, so 900 comes ahead of 800.9.
    QCOMPARE(slow, slowAnswers);
}

// The views are widgets and need a QApplication, which this macro creates ahead of the test
// object.
QTEST_MAIN(HistoryViewTest)
#include "HistoryViewTest.moc"
