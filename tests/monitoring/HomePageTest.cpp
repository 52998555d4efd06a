#include "monitoring/HomePage.h"
#include "bloc/DataBloc.h"
#include "monitoring/ApiDataWidget.h"
#include "monitoring/StatusLine.h"
#include "probe/HttpEngine.h"
#include "probe/ProbeOutcomes.h"
#include "ProbeFakes.h"
#include "storage/DbHelper.h"
#include "TempDocuments.h"
#include "views/CardApi.h"
#include "views/FrameTicker.h"
#include "views/LoadingWidget.h"
#include "views/ResponseCustomeWidget.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace Qt::StringLiterals;
using namespace tessarly;
using namespace tessarly::test;

class HomePageTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void emptyThenLoadingThenErrorWithoutLinks();
    void oneCardHasGapsAboveAndBelow();
    void threeCardsFollowTheTopGapRule();
    void renderRestartsEveryCardsProbe();
    void reloadShowsLoadingThenNewCards();
    void cardsOffScreenCycleAndAreBuiltWhenScrolledTo();
    void builtCardOutOfViewShowsItsStateWhenScrolledBack();
    void aSecondLoadingEventKeepsTheBox();
    void cardsPublishToThePageFeedAcrossReloads();
    void longColumnShowsOnlyBlocksNearTheViewInPlace();
    void tabGoesCardByCardInScreenOrder();
    void showLinksScrollsToThemAndHighlightsThemBriefly();

private:
    HomePage* makePage(ProbeOutcomes* outcomes = nullptr);
    void addLink(const QString& name, int status = 1);
    QList<ApiDataWidget*> waitForCards(HomePage* page, int count);

    FakeProbe m_probe;
    FakeClock m_clock;
    HttpEngine m_engine; // the page's default cards'; these tests make theirs on fake probes
    DbHelper m_storage;  // before the loader, which borrows it
    DataBloc m_bloc{m_storage};
    std::unique_ptr<HomePage> m_page;
};

HomePage* HomePageTest::makePage(ProbeOutcomes* outcomes)
{
    m_page = std::make_unique<HomePage>(&m_bloc, ProbeServices{m_clock, m_engine},
                                        HomeSources{.outcomes = outcomes});
    m_page->setCardFactory([this](const ApiData& link, QWidget* parent) {
        return new ApiDataWidget(new LinkCycle(link, m_probe.function(), m_clock), parent);
    });
    m_page->resize(1000, 700);
    m_page->show();
    return m_page.get();
}

void HomePageTest::addLink(const QString& name, int status)
{
    ApiData link = makeLink(name, u"30"_s, u"10"_s);
    link.id.reset();
    link.status = status;
    QFuture<ApiData> saved = m_storage.createApi(link);
    QTRY_VERIFY(saved.isFinished());
    QVERIFY(saved.resultCount() == 1);
}

QList<ApiDataWidget*> HomePageTest::waitForCards(HomePage* page, int count)
{
    (void)QTest::qWaitFor([&] { return page->cards().size() == count; }, 5000);
    QCoreApplication::processEvents(); // layout
    return page->cards();
}

void HomePageTest::emptyThenLoadingThenErrorWithoutLinks()
{
    QTest::failOnWarning(QRegularExpression(u"image asset"_s));
    HomePage* page = makePage();
    QCOMPARE(page->findChild<QLabel*>(u"homeTitle"_s)->text(), u"Running API Consume"_s);
    QCOMPARE(page->findChild<QToolButton*>(u"reloadButton"_s)->text(), u"Reload"_s);
    // Before the first event arrives the area under the header is empty.
    QVERIFY(!page->eventView());

    QTRY_VERIFY(page->findChild<LoadingWidget*>() || page->findChild<ResponseCustomeWidget*>());
    if (auto* loading = page->findChild<LoadingWidget*>())
        QCOMPARE(loading->messageText(), u"Memuat..."_s);

    // No active link: the storage says so, and the page shows it with the error picture.
    QTRY_VERIFY(page->findChild<ResponseCustomeWidget*>());
    auto* error = page->findChild<ResponseCustomeWidget*>();
    QCOMPARE(error->findChild<QLabel*>(u"responseMessage"_s)->text(), u"Data tidak ditemukan"_s);
    auto* retry = page->findChild<QPushButton*>(u"retryButton"_s);
    QVERIFY(retry && retry->isEnabled());
    QCOMPARE(retry->text(), u"Coba lagi"_s);
    // "Coba lagi" does nothing at all.
    QWidget* view = page->eventView();
    QTest::mouseClick(retry, Qt::LeftButton);
    QTest::qWait(50);
    QCOMPARE(page->eventView(), view);
    QVERIFY(!page->findChild<LoadingWidget*>());
}

void HomePageTest::oneCardHasGapsAboveAndBelow()
{
    addLink(u"First"_s);
    addLink(u"Sleeping"_s, 0); // inactive links are not shown
    HomePage* page = makePage();
    const QList<ApiDataWidget*> cards = waitForCards(page, 1);
    QCOMPARE(cards.size(), 1);
    QCOMPARE(cards[0]->cycle()->link().nama, std::optional<QString>(u"First"_s));
    // 32 around the column, then 8 above a lone card.
    QCOMPARE(cards[0]->geometry().top(), 32 + 8);
    QCOMPARE(cards[0]->geometry().left(), 32);
    auto* scroll = page->findChild<QScrollArea*>(u"cardColumn"_s);
    QVERIFY(scroll);
    QCOMPARE(cards[0]->width(), scroll->viewport()->width() - 64);
}

void HomePageTest::threeCardsFollowTheTopGapRule()
{
    addLink(u"Second"_s);
    addLink(u"Third"_s);
    HomePage* page = makePage();
    const QList<ApiDataWidget*> cards = waitForCards(page, 3);
    QCOMPARE(cards.size(), 3);
    // Newest first.
    QCOMPARE(cards[0]->cycle()->link().nama, std::optional<QString>(u"Third"_s));
    QCOMPARE(cards[2]->cycle()->link().nama, std::optional<QString>(u"First"_s));
    // The first sits flush at the top of the column; each other has 8 above, all 8 below.
    QCOMPARE(cards[0]->geometry().top(), 32);
    for (int i = 1; i < 3; ++i)
        QCOMPARE(cards[i]->geometry().top() - cards[i - 1]->geometry().bottom() - 1, 8 + 8);
}

void HomePageTest::renderRestartsEveryCardsProbe()
{
    HomePage* page = makePage();
    const QList<ApiDataWidget*> cards = waitForCards(page, 3);
    QCOMPARE(cards.size(), 3);
    const int before = m_probe.count();
    for (ApiDataWidget* card : cards)
        QCOMPARE(card->cycle()->probesStarted(), 1);
    page->render();
    QCOMPARE(m_probe.count(), before + 3);
    QCOMPARE(page->cards(), cards); // the same cards, rendered again
    for (ApiDataWidget* card : cards)
        QCOMPARE(card->cycle()->probesStarted(), 2);
}

void HomePageTest::reloadShowsLoadingThenNewCards()
{
    HomePage* page = makePage();
    const QList<ApiDataWidget*> old = waitForCards(page, 3);
    QCOMPARE(old.size(), 3);
    QPointer<ApiDataWidget> oldCard = old[0];
    addLink(u"Fourth"_s);

    // The loading box may be on screen only between two polls of a wait, so what the page
    // shows is recorded as each view comes.
    struct LoadingSeen
    {
        bool shown = false;
        QString message;
        bool oldCardGone = false;
        bool noCards = false;
    } seen;
    const QMetaObject::Connection watch =
        connect(page, &HomePage::viewChanged, page, [&seen, page, &oldCard] {
            if (auto* box = page->findChild<LoadingWidget*>(); box && !seen.shown)
                seen = {true, box->messageText(), oldCard.isNull(), page->cards().isEmpty()};
        });

    QTest::mouseClick(page->findChild<QToolButton*>(u"reloadButton"_s), Qt::LeftButton);
    const QList<ApiDataWidget*> fresh = waitForCards(page, 4);
    disconnect(watch);
    // The old cards stayed until the new channel's first event: the loading box.
    QVERIFY(seen.shown);
    QCOMPARE(seen.message, u"Memuat..."_s);
    QVERIFY(seen.oldCardGone);
    QVERIFY(seen.noCards);

    QCOMPARE(fresh.size(), 4);
    QCOMPARE(fresh[0]->cycle()->link().nama, std::optional<QString>(u"Fourth"_s));
    QVERIFY(!page->findChild<LoadingWidget*>());
}

void HomePageTest::cardsOffScreenCycleAndAreBuiltWhenScrolledTo()
{
    for (int i = 0; i < 30; ++i)
        addLink(u"Bulk %1"_s.arg(i));
    HomePage* page = makePage();
    const QList<ApiDataWidget*> cards = waitForCards(page, 34);
    QCOMPARE(cards.size(), 34);
    ApiDataWidget* last = cards.last();
    // Far below the fold: no widgets yet, but probing all the same, at its full height.
    QVERIFY(!last->isBuilt());
    QCOMPARE(last->cycle()->probesStarted(), 1);
    QCOMPARE(last->height(), cards.first()->height());
    m_probe.fail(m_probe.count() - 1, u"null"_s); // the last card's probe
    QTRY_COMPARE(last->cycle()->state(), CycleState::Failed);

    auto* scroll = page->findChild<QScrollArea*>(u"cardColumn"_s);
    scroll->ensureWidgetVisible(last);
    QTRY_VERIFY(last->isBuilt());
    // Built in the state its cycle is in.
    QTRY_VERIFY(last->findChild<QToolButton*>(u"runNowButton"_s));
    QVERIFY(last->findChild<QToolButton*>(u"runNowButton"_s)->isVisible());
}

void HomePageTest::builtCardOutOfViewShowsItsStateWhenScrolledBack()
{
    // The 34 links of the test before.
    HomePage* page = makePage();
    const QList<ApiDataWidget*> cards = waitForCards(page, 34);
    QCOMPARE(cards.size(), 34);
    ApiDataWidget* first = cards.first();
    QTRY_VERIFY(first->isBuilt());
    const int firstProbe = m_probe.count() - int(cards.size());
    auto* scroll = page->findChild<QScrollArea*>(u"cardColumn"_s);
    scroll->ensureWidgetVisible(cards.last());
    QTRY_VERIFY(cards.last()->isBuilt());

    // Out of view, the built first card's probe fails; its cycle moves on.
    m_probe.fail(firstProbe, u"null"_s);
    QTRY_COMPARE(first->cycle()->state(), CycleState::Failed);

    // Scrolled back, it shows that state at once, without waiting for another event.
    scroll->ensureWidgetVisible(first);
    auto* status = first->findChild<StatusLine*>(u"statusLine"_s);
    QVERIFY(status);
    QCOMPARE(status->text(), u"Status: Pending"_s);
    auto* runNow = first->findChild<QToolButton*>(u"runNowButton"_s);
    QVERIFY(runNow);
    QVERIFY(runNow->isVisibleTo(first));
    QCOMPARE(first->card()->borderColor(), QColor(0xFFF44336));
}

void HomePageTest::aSecondLoadingEventKeepsTheBox()
{
    HomePage* page = makePage();
    QSignalSpy views(page, &HomePage::viewChanged);
    // Queued on the page's channel behind the attach step's own loading event and before
    // the list arrives.
    m_bloc.apiDataSink().add(ApiResponse::loading(u"Memuat lagi"_s));
    QStringList shownMessages;
    connect(page, &HomePage::viewChanged, this, [&] {
        if (auto* loading = page->findChild<LoadingWidget*>())
            shownMessages << loading->messageText();
    });
    // Then the list (or, run alone on an empty database, the error view).
    QTRY_VERIFY(page->eventView() && !page->findChild<LoadingWidget*>());
    QCOMPARE(shownMessages, QStringList{u"Memuat..."_s});
    // Loading box once (its message updated in place), then the column.
    QCOMPARE(views.count(), 2);
}

void HomePageTest::cardsPublishToThePageFeedAcrossReloads()
{
    // The page's cards are made anew by every reload; the feed is the page's, so it hears
    // every card's outcomes, and nothing from the cards that went mid-probe.
    addLink(u"Published"_s);
    ProbeOutcomes feed;
    QSignalSpy shown(&feed, &ProbeOutcomes::outcomeShown);
    const int firstProbe = m_probe.count();
    HomePage* page = makePage(&feed);
    QTRY_VERIFY(!page->cards().isEmpty());
    const int cardCount = int(page->cards().size());
    QTRY_COMPARE(m_probe.count(), firstProbe + cardCount);
    const QPointer<ApiDataWidget> oldCard = page->cards().first();

    // Reload renders the page (every old card probes again), then the new list replaces the
    // old cards, whose probes are still running, with new ones.
    QTest::mouseClick(page->findChild<QToolButton*>(u"reloadButton"_s), Qt::LeftButton);
    QTRY_VERIFY(oldCard.isNull() && page->cards().size() == cardCount);
    QTRY_COMPARE(m_probe.count(), firstProbe + 3 * cardCount);
    const QList<ApiDataWidget*> fresh = page->cards();

    // The old cards' probes, superseded or cut off by the cards' end, reach nobody.
    for (int i = 0; i < 2 * cardCount; ++i)
        m_probe.succeed(firstProbe + i);
    QTest::qWait(20);
    QCOMPARE(shown.count(), 0);

    QSet<qint64> expected;
    for (ApiDataWidget* card : fresh)
        expected.insert(card->cycle()->link().id.value_or(-1));
    for (int i = 0; i < cardCount; ++i)
        m_probe.fail(firstProbe + 2 * cardCount + i, u"down %1"_s.arg(i), 500);
    QTRY_COMPARE(shown.count(), cardCount);
    QSet<qint64> published;
    for (const QList<QVariant>& args : std::as_const(shown)) {
        const auto outcome = args.at(0).value<ProbeOutcome>();
        QVERIFY(!outcome.ok);
        QVERIFY(outcome.failureText.startsWith(u"down "_s));
        QCOMPARE(outcome.httpStatus, 500);
        published.insert(outcome.linkId);
    }
    QCOMPARE(published, expected);
    m_page.reset(); // before the feed
}

void HomePageTest::tabGoesCardByCardInScreenOrder()
{
    // The 201 links of the test before: most cards are not made yet, some fail (and then
    // have their status line and "Run now" to stop at), all in one column.
    HomePage* page = makePage();
    const QList<ApiDataWidget*> cards = waitForCards(page, 201);
    QCOMPARE(cards.size(), 201);
    page->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(page));
    const int firstProbe = m_probe.count() - 201;
    const QList<int> failing = {1, 70, 150};
    for (int i = 0; i < 201; ++i) {
        if (failing.contains(i))
            m_probe.fail(firstProbe + i, u"down"_s);
        else
            m_probe.succeed(firstProbe + i);
    }
    for (int i : failing)
        QTRY_COMPARE(cards[i]->cycle()->state(), CycleState::Failed);

    auto* reload = page->findChild<QToolButton*>(u"reloadButton"_s);
    reload->setFocus(Qt::TabFocusReason);
    QSignalSpy history(page, &HomePage::historyRequested);
    auto* scroll = page->findChild<QScrollArea*>(u"cardColumn"_s);
    const auto inView = [&](QWidget* w) {
        const QRect shown(w->mapTo(scroll->viewport(), QPoint()), w->size());
        return w->isVisible() && scroll->viewport()->rect().contains(shown);
    };
    for (int i = 0; i < 160; ++i) {
        QStringList expected = {u"cardName"_s};
        if (failing.contains(i))
            expected << u"statusLine"_s << u"runNowButton"_s;
        for (const QString& stop : expected) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* focus = QApplication::focusWidget();
            QVERIFY(focus);
            QVERIFY2(cards[i]->isAncestorOf(focus) && focus->objectName() == stop,
                     qPrintable(u"card %1: %2 expected, %3 has the focus"_s.arg(i).arg(
                         stop, focus->objectName())));
            QVERIFY2(inView(focus), qPrintable(u"card %1 is not scrolled into view"_s.arg(i)));
        }
    }

    // Back: from card 151's name through card 150's stops, last to first; Enter on a name
    // opens its link's history.
    cards[151]->focusStops().first()->setFocus(Qt::TabFocusReason);
    for (const QString& stop : {u"runNowButton"_s, u"statusLine"_s, u"cardName"_s}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget()->objectName(), stop);
        QVERIFY(cards[150]->isAncestorOf(QApplication::focusWidget()));
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(history.size(), 1);
    QCOMPARE(history.at(0).at(0).value<ApiData>().id, cards[150]->cycle()->link().id);
    // Shift+Tab from the first card goes back to "Reload".
    cards[0]->focusStops().first()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), reload);
}

TESSARLY_TEMP_DOCUMENTS_MAIN(HomePageTest)
#include "HomePageTest.moc"

void HomePageTest::longColumnShowsOnlyBlocksNearTheViewInPlace()
{
    // Enough cards for several blocks of the column, most of them far out of view.
    HomePage* page = makePage();
    QTRY_VERIFY(page->eventView() && !page->findChild<LoadingWidget*>());
    const int count = int(page->cards().size());
    for (int i = count; i < 200; ++i)
        addLink(u"Many %1"_s.arg(i));
    QTest::mouseClick(page->findChild<QToolButton*>(u"reloadButton"_s), Qt::LeftButton);
    QList<ApiDataWidget*> cards = waitForCards(page, 200);
    QCOMPARE(cards.size(), 200);
    page->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(page));

    // Every card keeps the place one column would give it, shown or not, and the scroll range
    // covers them all: 32 around, 8 below every card and 8 above all but the first.
    auto* scroll = page->findChild<QScrollArea*>(u"cardColumn"_s);
    QScrollBar* bar = scroll->verticalScrollBar();
    const auto expectRange = [&](const QList<ApiDataWidget*>& all) {
        auto* column = page->findChild<QScrollArea*>(u"cardColumn"_s);
        const int n = int(all.size());
        const int h = all.first()->height();
        for (int i = 0; i < n; ++i)
            QCOMPARE(all[i]->mapTo(column->widget(), QPoint()).y(), 32 + i * (h + 16));
        QCOMPARE(column->verticalScrollBar()->maximum(),
                 64 + n * h + 8 + (n - 1) * 16 - column->viewport()->height());
    };
    expectRange(cards);
    ApiDataWidget* first = cards.first();
    ApiDataWidget* last = cards.last();
    QTRY_VERIFY(first->isBuilt());
    QVERIFY(first->isVisibleTo(page));
    QVERIFY(!last->isVisibleTo(page));
    QCOMPARE(last->cycle()->probesStarted(), 1);

    // The last card fails far below; scrolled to, it is built in that state.
    const int firstProbe = m_probe.count() - 200;
    m_probe.fail(m_probe.count() - 1, u"down"_s);
    QTRY_COMPARE(last->cycle()->state(), CycleState::Failed);
    bar->setValue(bar->maximum());
    QVERIFY(last->isVisibleTo(page));
    QVERIFY(last->isBuilt());
    QTRY_VERIFY(last->findChild<QToolButton*>(u"runNowButton"_s));
    QVERIFY(last->findChild<QToolButton*>(u"runNowButton"_s)->isVisibleTo(last));
    QCOMPARE(last->card()->borderColor(), QColor(0xFFF44336));
    // Far from the view again, the first card lets its widgets go; its cycle goes on.
    QVERIFY(!first->isVisibleTo(page));
    QVERIFY(!first->isBuilt());

    // The first card fails while its part of the column is hidden; back at the top it is
    // built in that state at once.
    m_probe.fail(firstProbe, u"down"_s);
    QTRY_COMPARE(first->cycle()->state(), CycleState::Failed);
    bar->setValue(0);
    QVERIFY(first->isVisibleTo(page));
    QVERIFY(first->isBuilt());
    QCOMPARE(first->findChild<StatusLine*>(u"statusLine"_s)->text(), u"Status: Pending"_s);
    auto* runNow = first->findChild<QToolButton*>(u"runNowButton"_s);
    QVERIFY(runNow && runNow->isVisibleTo(first));
    QCOMPARE(first->card()->borderColor(), QColor(0xFFF44336));

    // With the focus on that card, scrolling to the bottom stays at the bottom: the focus is
    // not pushed on, nor the view pulled back to it.
    runNow->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget(), runNow);
    bar->setValue(bar->maximum());
    QTest::qWait(20);
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(QApplication::focusWidget(), runNow);

    // One link more: the range follows the count.
    addLink(u"One more"_s);
    QTest::mouseClick(page->findChild<QToolButton*>(u"reloadButton"_s), Qt::LeftButton);
    cards = waitForCards(page, 201);
    QCOMPARE(cards.size(), 201);
    expectRange(cards);
}

void HomePageTest::showLinksScrollsToThemAndHighlightsThemBriefly()
{
    // The 201 links of the test before.
    HomePage* page = makePage();
    QList<ApiDataWidget*> cards = waitForCards(page, 201);
    QCOMPARE(cards.size(), 201);
    auto* scroll = page->findChild<QScrollArea*>(u"cardColumn"_s);
    QScrollBar* bar = scroll->verticalScrollBar();
    QCOMPARE(bar->value(), 0);
    const auto idOf = [&](qsizetype i) { return *cards.at(i)->link().id; };
    const auto inView = [&](ApiDataWidget* card) {
        const int top = 32 + int(cards.indexOf(card)) * (ApiDataWidget::cardHeight() + 16);
        return top >= bar->value() &&
               top + card->height() <= bar->value() + scroll->viewport()->height();
    };

    // Asked for in any order, with a link that is not on the list: the column comes to the
    // first of them in its own order, and both are highlighted.
    page->showLinks({idOf(160), 999'999, idOf(150)});
    QVERIFY(inView(cards.at(150)));
    QVERIFY(cards.at(150)->isVisibleTo(page));
    QTRY_VERIFY(cards.at(150)->isBuilt());
    QCOMPARE(cards.at(150)->highlightStrength(), 1.0);
    QCOMPARE(cards.at(150)->card()->highlight(), 1.0);
    QCOMPARE(cards.at(160)->highlightStrength(), 1.0);
    QCOMPARE(cards.at(0)->highlightStrength(), 0.0);
    // The highlight lies over the card's usual frame: its state's outline colour stays.
    const QColor border = cards.at(150)->card()->borderColor();

    // It fades on the card's clock and is gone after about a second and a half.
    m_clock.advanceSeconds(1.0);
    const qreal fading = cards.at(150)->highlightStrength();
    QVERIFY(fading > 0 && fading < 1);
    QTRY_COMPARE(cards.at(150)->card()->highlight(), fading);
    m_clock.advanceSeconds(0.6);
    QCOMPARE(cards.at(150)->highlightStrength(), 0.0);
    QTRY_COMPARE(cards.at(150)->card()->highlight(), 0.0);
    QCOMPARE(cards.at(150)->card()->borderColor(), border);

    // A card already wholly in view is highlighted where it is.
    const int at = bar->value();
    page->showLinks({idOf(151)});
    QCOMPARE(bar->value(), at);
    QCOMPARE(cards.at(151)->highlightStrength(), 1.0);
    m_clock.advanceSeconds(2);

    // While the list loads, the request waits for it and is then shown on the new cards.
    const qint64 wanted = idOf(120);
    bar->setValue(0);
    QTest::mouseClick(page->findChild<QToolButton*>(u"reloadButton"_s), Qt::LeftButton);
    page->showLinks({wanted});
    QCOMPARE(cards.at(120)->highlightStrength(), 0.0); // not on the cards about to go
    QTRY_VERIFY(page->cards().isEmpty() || page->cards().first() != cards.first());
    cards = waitForCards(page, 201);
    QTRY_VERIFY(!page->findChild<LoadingWidget*>());
    scroll = page->findChild<QScrollArea*>(u"cardColumn"_s);
    bar = scroll->verticalScrollBar();
    QCOMPARE(*cards.at(120)->link().id, wanted);
    QCOMPARE(cards.at(120)->highlightStrength(), 1.0);
    QVERIFY(inView(cards.at(120)));
    QTRY_VERIFY(cards.at(120)->isBuilt());
    QCOMPARE(cards.at(120)->card()->highlight(), 1.0);
    m_clock.advanceSeconds(2);
}
