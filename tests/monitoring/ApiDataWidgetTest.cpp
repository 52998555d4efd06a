#include "monitoring/ApiDataWidget.h"
#include "monitoring/CountdownView.h"
#include "monitoring/ErrorDialog.h"
#include "monitoring/ProgressSpinner.h"
#include "monitoring/StatusLine.h"
#include "ProbeFakes.h"
#include "views/CardApi.h"
#include "views/Theme.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace tessarly;
using namespace tessarly::test;

namespace {

struct CardFixture
{
    explicit CardFixture(const ApiData& link)
    {
        window.resize(960, 160);
        auto* layout = new QVBoxLayout(&window);
        card = new ApiDataWidget(new LinkCycle(link, probe.function(), clock), &window);
        layout->addWidget(card);
        window.show();
    }
    StatusLine* status() const { return card->findChild<StatusLine*>(u"statusLine"_s); }
    QToolButton* runNow() const { return card->findChild<QToolButton*>(u"runNowButton"_s); }
    CountdownView* countdown() const { return card->findChild<CountdownView*>(u"countdown"_s); }
    ProgressSpinner* spinner() const { return card->findChild<ProgressSpinner*>(u"spinner"_s); }
    QLabel* invalid() const { return card->findChild<QLabel*>(u"invalidInterval"_s); }

    FakeProbe probe;
    FakeClock clock;
    QWidget window;
    ApiDataWidget* card = nullptr;
};

const QString multiLine = u"(\n  \"error\": \"missing\"\n)"_s;

} // namespace

class ApiDataWidgetTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void drawsEachState();
    void runNowProbesAtOnce();
    void dialogShowsAndKeepsTheTappedFailure();
    void dialogGivesTheReasonBehindNull();
    void toolTipSaysWhenASuccessWasSlow();
    void statusLineOpensTheDialogFromTheKeyboard();
    void dialogFitsAnOrdinaryText_data();
    void dialogFitsAnOrdinaryText();
    void dialogCopiesTheExactText();
    void dialogOpensAtOnceOnAHugeText_data();
    void dialogOpensAtOnceOnAHugeText();
    void invalidIntervalIsCalm();
};

void ApiDataWidgetTest::drawsEachState()
{
    CardFixture f(makeLink(u"Orders"_s, u"30"_s, u"10"_s, u"http://127.0.0.1:9/orders"_s));
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    QCOMPARE(f.card->card()->name(), u"Orders"_s);
    QCOMPARE(f.card->card()->url(), u"http://127.0.0.1:9/orders"_s);

    // Probing: the card probed as soon as it was made.
    QCOMPARE(f.probe.count(), 1);
    QCOMPARE(f.status()->text(), u"Status: Running"_s);
    QCOMPARE(f.status()->color(), QColor::fromRgba(colors::red));
    QVERIFY(!f.status()->hasInfoIcon());
    QVERIFY(f.spinner()->isVisible());
    QCOMPARE(f.card->card()->borderColor(), QColor(Qt::transparent));

    // Succeeded: green, a green countdown of `time`.
    f.probe.succeed(0);
    QTRY_COMPARE(f.status()->text(), u"Status: Waiting"_s);
    QCOMPARE(f.status()->color(), QColor::fromRgba(colors::green));
    QVERIFY(!f.spinner()->isVisible());
    QVERIFY(f.countdown() && f.countdown()->isVisible());
    QCOMPARE(f.countdown()->lengthSeconds(), 30);
    QCOMPARE(f.countdown()->color(), QColor::fromRgba(colors::green));
    QCOMPARE(f.countdown()->text(), u"30"_s);
    QCOMPARE(f.card->card()->borderColor(), QColor::fromRgba(colors::green));
    QVERIFY(!f.runNow() || !f.runNow()->isVisible());
    CountdownView* const countdown = f.countdown();

    // At zero the card renders again by itself.
    f.clock.advanceSeconds(30);
    QCOMPARE(f.probe.count(), 2);
    QCOMPARE(f.status()->text(), u"Status: Running"_s);

    // Failed: red with the info icon, "Run now" in the left half and a red countdown of
    // `errorDuration` at the right edge; the same widgets, updated.
    f.probe.fail(1, multiLine, 404);
    QTRY_COMPARE(f.status()->text(), u"Status: Pending"_s);
    QCOMPARE(f.status()->color(), QColor::fromRgba(colors::red));
    QVERIFY(f.status()->hasInfoIcon());
    QCOMPARE(f.status()->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(f.countdown(), countdown);
    QCOMPARE(f.countdown()->lengthSeconds(), 10);
    QCOMPARE(f.countdown()->color(), QColor::fromRgba(colors::red));
    QCOMPARE(f.card->card()->borderColor(), QColor::fromRgba(colors::red));
    QVERIFY(f.runNow() && f.runNow()->isVisible() && f.runNow()->isEnabled());
    QCOMPARE(f.runNow()->text(), u"Run now"_s);
    QCOMPARE(f.runNow()->iconSize(), QSize(32, 32));

    QWidget* area = f.card->findChild<QWidget*>(u"timerArea"_s);
    QCoreApplication::processEvents();
    const QRect button =
        f.runNow()->geometry().translated(f.runNow()->parentWidget()->mapTo(area, QPoint()));
    const QRect count =
        countdown->geometry().translated(countdown->parentWidget()->mapTo(area, QPoint()));
    QVERIFY2(button.left() < area->width() / 2 && button.right() <= area->width() / 2,
             "Run now sits in the left half");
    QCOMPARE(count.right(), area->width() - 1); // the countdown is at the right edge
    QVERIFY(count.left() >= area->width() / 2);
}

void ApiDataWidgetTest::runNowProbesAtOnce()
{
    CardFixture f(makeLink(u"a"_s, u"30"_s, u"10"_s));
    f.probe.fail(0, u"null"_s);
    QTRY_VERIFY(f.runNow() && f.runNow()->isVisible());
    f.clock.advanceSeconds(3);
    QTest::mouseClick(f.runNow(), Qt::LeftButton);
    QCOMPARE(f.probe.count(), 2);
    QCOMPARE(f.status()->text(), u"Status: Running"_s);
    QVERIFY(!f.runNow()->isVisible());
    // The dropped failure countdown never fires; the next outcome counts from its full length.
    f.clock.advanceSeconds(10);
    QCOMPARE(f.probe.count(), 2);
    f.probe.fail(1, u"null"_s);
    QTRY_COMPARE(f.status()->text(), u"Status: Pending"_s);
    QCOMPARE(f.countdown()->text(), u"10"_s);
}

void ApiDataWidgetTest::dialogShowsAndKeepsTheTappedFailure()
{
    CardFixture f(makeLink(u"a"_s, u"30"_s, u"10"_s));
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    f.probe.fail(0, multiLine, 404);
    QTRY_VERIFY(f.status()->hasInfoIcon());

    // Tapping the icon opens the dialog. The icon's place is known once the status line has
    // been laid out, which a slow (sanitized) build may not have done yet at the first try.
    QTRY_VERIFY([&f] {
        if (!f.card->errorDialog())
            QTest::mouseClick(f.status(), Qt::LeftButton, {}, f.status()->iconRect().center());
        return f.card->errorDialog() != nullptr;
    }());
    QPointer<ErrorDialog> dialog = f.card->errorDialog();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QVERIFY(dialog->isModal());
    QCOMPARE(dialog->failureText(), multiLine);
    QPlainTextEdit* text = dialog->textView();
    QCOMPARE(text->toPlainText(), multiLine);               // line breaks kept
    QVERIFY(!dialog->findChild<QLabel*>(u"errorDetail"_s)); // nothing more to say
    QVERIFY(text->isReadOnly());
    QVERIFY(text->textInteractionFlags() & Qt::TextSelectableByMouse);
    QVERIFY(dialog->findChild<QLabel*>(u"errorTitle"_s)->text() ==
            u"Oops..something wrong happened!!!"_s);

    // The card moves on underneath: a new probe starts and ends with another failure.
    f.clock.advanceSeconds(10);
    QCOMPARE(f.probe.count(), 2);
    f.probe.fail(1, u"something else"_s);
    QTRY_COMPARE(f.card->cycle()->failureText(), u"something else"_s);
    QCOMPARE(dialog->failureText(), multiLine);

    auto* tutup = dialog->findChild<QPushButton*>(u"tutupButton"_s);
    QCOMPARE(tutup->text(), u"Tutup"_s);
    QTest::mouseClick(tutup, Qt::LeftButton);
    QTRY_VERIFY(!dialog); // closed and released
    QCOMPARE(f.status()->text(), u"Status: Pending"_s);
}

void ApiDataWidgetTest::dialogGivesTheReasonBehindNull()
{
    CardFixture f(makeLink(u"a"_s, u"30"_s, u"10"_s));
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    ProbeResult tls{false, 0, u"null"_s};
    tls.failureDetail = u"Untrusted issuer: the server's certificate is self-signed"_s;
    f.probe.finish(0, tls);
    QTRY_VERIFY(f.status()->hasInfoIcon());
    QTRY_VERIFY([&f] {
        if (!f.card->errorDialog())
            QTest::mouseClick(f.status(), Qt::LeftButton, {}, f.status()->iconRect().center());
        return f.card->errorDialog() != nullptr;
    }());
    ErrorDialog* dialog = f.card->errorDialog();
    QCOMPARE(dialog->textView()->toPlainText(), u"null"_s); // the card's text stays
    auto* detail = dialog->findChild<QLabel*>(u"errorDetail"_s);
    QVERIFY(detail);
    QCOMPARE(detail->text(),
             u"Details: Untrusted issuer: the server's certificate is self-signed"_s);
    QCOMPARE(detail->textFormat(), Qt::PlainText);
}

void ApiDataWidgetTest::toolTipSaysWhenASuccessWasSlow()
{
    ApiData link = makeLink(u"a"_s, u"30"_s, u"10"_s);
    link.id = 7;
    CardFixture f(link);
    f.card->setSlowAbove(
        [](qint64 id) { return id == 7 ? std::optional<qint64>(1500) : std::nullopt; });
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    f.clock.advanceSeconds(1.4);
    f.probe.succeed(0);
    QTRY_COMPARE(f.card->cycle()->state(), CycleState::Succeeded);
    QCOMPARE(f.card->slowToolTip(), QString()); // 1400 ms: not slow
    f.card->cycle()->render();
    f.clock.advanceSeconds(2.3);
    f.probe.succeed(1);
    QTRY_COMPARE(f.card->cycle()->state(), CycleState::Succeeded);
    QCOMPARE(f.card->slowToolTip(), u"Slow: the latest answer took 2300 ms (slow above 1500 ms)"_s);
    QCOMPARE(f.card->historyToolTip(), f.card->slowToolTip()); // no history here
    // A failure is not "slow".
    f.card->cycle()->render();
    f.clock.advanceSeconds(3);
    f.probe.fail(2, u"down"_s);
    QTRY_COMPARE(f.card->cycle()->state(), CycleState::Failed);
    QCOMPARE(f.card->slowToolTip(), QString());
}

void ApiDataWidgetTest::statusLineOpensTheDialogFromTheKeyboard()
{
    CardFixture f(makeLink(u"a"_s, u"30"_s, u"10"_s));
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    // While running or waiting the line is inert.
    QTest::mouseClick(f.status(), Qt::LeftButton);
    QVERIFY(!f.card->errorDialog());

    f.probe.fail(0, u"The connection errored: Connection refused"_s);
    QTRY_VERIFY(f.status()->hasInfoIcon());
    f.status()->setFocus();
    QVERIFY(f.status()->hasFocus());
    QTest::keyClick(f.status(), Qt::Key_Return);
    QVERIFY(f.card->errorDialog());
    QCOMPARE(f.card->errorDialog()->failureText(), u"The connection errored: Connection refused"_s);
    f.card->errorDialog()->close();
}

void ApiDataWidgetTest::dialogFitsAnOrdinaryText_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("one line") << u"The connection errored: Connection refused"_s;
    QTest::newRow("indented JSON") << u"({\n  \"error\": \"missing\",\n  \"detail\": {\n    "
                                      u"\"status\": 404\n  }\n})"_s;
    QTest::newRow("wrapping words")
        << u"The server answered 502 Bad Gateway while the upstream service was restarting, "
           u"and the gateway gave up waiting for it after thirty seconds."_s;
    QTest::newRow("empty") << QString();
}

void ApiDataWidgetTest::dialogFitsAnOrdinaryText()
{
    // A short text looks as if written in the box: the view is as tall as the text, has no
    // frame, no background and no scroll bar.
    QFETCH(QString, text);
    QWidget window;
    window.resize(900, 700);
    window.show();
    auto* dialog = new ErrorDialog(text, &window);
    dialog->open();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QPlainTextEdit* view = dialog->textView();
    QVERIFY(dialog->isTextLoaded());
    QCOMPARE(view->toPlainText(), text);
    QCOMPARE(view->frameShape(), QFrame::NoFrame);
    QCOMPARE(view->palette().color(QPalette::Text), QColor::fromRgba(colors::red));
    QCOMPARE(view->palette().color(QPalette::Base).alpha(), 0);
    QVERIFY(!view->viewport()->autoFillBackground());
    QCOMPARE(view->verticalScrollBar()->maximum(), 0);
    QVERIFY(!view->verticalScrollBar()->isVisible());
    QVERIFY(!view->horizontalScrollBar()->isVisible());
    // Snug: no more than a line's worth of empty room under the last line.
    qreal textHeight = 0;
    for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next())
        textHeight += view->document()->documentLayout()->blockBoundingRect(b).height();
    QVERIFY2(
        view->viewport()->height() - textHeight < view->fontMetrics().height(),
        qPrintable(
            u"%1 px high for a text of %2 px"_s.arg(view->viewport()->height()).arg(textHeight)));
    QVERIFY(view->viewport()->height() >= textHeight);
    // The title, the icon and "Tutup" are as they were.
    QCOMPARE(dialog->findChild<QLabel*>(u"errorTitle"_s)->text(),
             u"Oops..something wrong happened!!!"_s);
    QCOMPARE(dialog->findChild<QLabel*>(u"errorIcon"_s)->font().pixelSize(), 100);
    QCOMPARE(dialog->findChild<QPushButton*>(u"tutupButton"_s)->text(), u"Tutup"_s);
    QCOMPARE(dialog->width(), 540);
    dialog->close();
}

void ApiDataWidgetTest::dialogCopiesTheExactText()
{
    // Copying gives the failure text itself: its own line breaks ("\r\n" too), and no break
    // where the view cut a long line for display.
    const QString longLine = QString(ErrorDialog::maxDisplayLine * 2 + 100, u'x');
    const QString text = u"first\r\nsecond\u2029third\n"_s + longLine + u"\nlast"_s;
    QWidget window;
    window.show();
    auto* dialog = new ErrorDialog(text, &window);
    dialog->open();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QPlainTextEdit* view = dialog->textView();
    QCOMPARE(view->document()->blockCount(), 7); // the long line is shown as three
    view->setFocus();
    QTest::keySequence(view, QKeySequence::SelectAll);
    QTest::keySequence(view, QKeySequence::Copy);
    QCOMPARE(QGuiApplication::clipboard()->text(), text);

    // Part of the text: from "second" into the long line, and a piece across a display cut.
    QTextCursor cursor(view->document());
    cursor.setPosition(6); // the start of "second"
    cursor.setPosition(view->document()->findBlockByNumber(3).position() + 3,
                       QTextCursor::KeepAnchor);
    view->setTextCursor(cursor);
    view->copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), text.mid(7, text.indexOf(u'x') + 3 - 7));
    const QTextBlock cut = view->document()->findBlockByNumber(4);
    cursor.setPosition(cut.position() - 2);
    cursor.setPosition(cut.position() + 2, QTextCursor::KeepAnchor);
    view->setTextCursor(cursor);
    view->copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), u"xxx"_s); // two before the cut, one after
    dialog->close();
}

void ApiDataWidgetTest::dialogOpensAtOnceOnAHugeText_data()
{
    QTest::addColumn<bool>("oneLine");
    QTest::newRow("8 MiB on one line") << true;
    QTest::newRow("8 MiB of indented lines") << false;
}

void ApiDataWidgetTest::dialogOpensAtOnceOnAHugeText()
{
    // The body of a 500 can be megabytes. A word-wrapped label took minutes to lay it out;
    // the dialog must open at once, and copy all of it.
    QFETCH(bool, oneLine);
    const qsizetype size = 8 * 1024 * 1024;
    QString text;
    text.reserve(size + 64);
    const QString piece = oneLine ? u"word "_s : u"    \"key\": \"value\",\n"_s;
    while (text.size() < size)
        text += piece;
    text.truncate(size);

    QWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QElapsedTimer clock;
    clock.start();
    auto* dialog = new ErrorDialog(text, &window);
    dialog->open();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QPlainTextEdit* view = dialog->textView();
    view->setFocus();
    QTest::keySequence(view, QKeySequence::SelectAll);
    QTest::keySequence(view, QKeySequence::Copy);
    const qint64 elapsedMs = clock.elapsed();
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->failureText().size(), size);
    QVERIFY(QGuiApplication::clipboard()->text() == text);
    QVERIFY2(elapsedMs < 2000, qPrintable(u"took %1 ms"_s.arg(elapsedMs)));
    QCOMPARE(view->height(), 320); // the box stops growing and scrolls
    QVERIFY(view->verticalScrollBar()->maximum() > 0);
    // The view fills on the event loop and ends with the text's own end.
    QTRY_VERIFY_WITH_TIMEOUT(dialog->isTextLoaded(), 60000);
    const QString lastLine = view->document()->lastBlock().text();
    QVERIFY(!lastLine.isEmpty());
    QVERIFY(text.endsWith(lastLine));
    dialog->close();
}

void ApiDataWidgetTest::invalidIntervalIsCalm()
{
    CardFixture f(makeLink(u"a"_s, u"1.5"_s, std::nullopt));
    f.probe.succeed(0);
    QTRY_COMPARE(f.status()->text(), u"Status: Waiting"_s);
    QVERIFY(f.invalid() && f.invalid()->isVisible());
    QVERIFY(f.invalid()->toolTip().contains(u"1.5"_s));
    QVERIFY(!f.spinner()->isVisible());
    QVERIFY(!f.countdown() || !f.countdown()->isVisible());

    // Reload (a render) still probes it; so does "Run now" after a failure with no error wait.
    f.card->render();
    QCOMPARE(f.probe.count(), 2);
    QVERIFY(!f.invalid()->isVisible());
    f.probe.fail(1, u"null"_s);
    QTRY_COMPARE(f.status()->text(), u"Status: Pending"_s);
    QVERIFY(f.invalid()->isVisible());
    QVERIFY(f.invalid()->toolTip().contains(u"Error waiting time"_s));
    QTest::mouseClick(f.runNow(), Qt::LeftButton);
    QCOMPARE(f.probe.count(), 3);

    // What the user typed is quoted in the tooltip as text, never as markup.
    CardFixture g(makeLink(u"b"_s, u"<b>5</b>"_s, u"10"_s));
    g.probe.succeed(0);
    QTRY_VERIFY(g.invalid() && g.invalid()->isVisible());
    QVERIFY2(g.invalid()->toolTip().contains(u"&lt;b&gt;5&lt;/b&gt;"_s),
             qPrintable(g.invalid()->toolTip()));
}

QTEST_MAIN(ApiDataWidgetTest)
#include "ApiDataWidgetTest.moc"
