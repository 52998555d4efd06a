/*
 * Checks finding on the Home page at two levels. The first tests call filteredOrder() and
 * countStates() on plain entry lists and compare the list positions that come back, with no
 * widgets involved. The others get a HomePage filled from storage through pageWith() and drive it
 * with keys, clicks and direct calls. The page's cards run on one fake probe that all the tests
 * share, so an unchanged m_probe.count() is the proof that filtering, reordering or resizing
 * restarted nothing. Positions in cards() run newest first, the reverse of the order in which
 * pageWith() creates the links.
 */
#include "bloc/DataBloc.h"
#include "monitoring/ApiDataWidget.h"
#include "monitoring/HomePage.h"
#include "monitoring/LinkFilter.h"
#include "probe/HttpEngine.h"
#include "ProbeFakes.h"
#include "storage/DbHelper.h"
#include "TempDocuments.h"
#include "views/FindBar.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

using namespace Qt::StringLiterals;
using namespace tessarly;
using namespace tessarly::test;

/// The Home page's find bar: which cards it lays out and in what order, without starting
/// anything again.
class HomeFindTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs this with filtersAndOrders() by the "_data" suffix and runs that test once for
    // each row added here.
    void filtersAndOrders_data();
    void filtersAndOrders();
    void fiveThousandLinksFilterInOnePass();
    void typingLaysOutMatchesWithoutRestartingCards();
    void downToggleAndDownFirstWaitForAResort();
    void compactCardsKeepTheirCyclesAndHalveThePitch();

private:
    // Empties the storage, fills it with the given number of links and returns a shown page with
    // all their cards, or null if storage or page does not get there in time. m_page keeps
    // ownership, so the pointer is good only until the next call.
    HomePage* pageWith(int links);

    // Lives as long as the test object, so its count goes on growing from test to test. Tests
    // therefore compare with a count taken earlier or work back from the current one.
    FakeProbe m_probe;
    FakeClock m_clock;
    HttpEngine m_engine;
    // Must stand before m_bloc, which is constructed from it.
    DbHelper m_storage;
    DataBloc m_bloc{m_storage};
    // Declared last so that it is destroyed first, while the loader, engine, clock and probe that
    // the page and its cards were given still exist.
    std::unique_ptr<HomePage> m_page;
};

namespace {

// The expected lists in filtersAndOrders_data() are positions in this list, so a new link belongs
// at the end; one put in between shifts the numbers in the rows.
QList<FilterEntry> sampleEntries()
{
    const struct
    {
        const char16_t* name;
        const char16_t* url;
        ShownState state;
    } links[] = {
        {u"Café Ürün", u"https://cafe.example/api", ShownState::Up},           // 0
        {u"Staging API", u"https://staging.example/health", ShownState::Down}, // 1
        {u"prod", u"https://example.org/STAGING/ready", ShownState::Pending},  // 2
        {u"\uFB01nance", u"https://finance.example", ShownState::Down},        // 3: "ﬁ"
        {u"Ægir", u"http://127.0.0.1:8080/", ShownState::Up},                  // 4
    };
    QList<FilterEntry> entries;
    for (const auto& link : links) {
        const QString name = QString::fromUtf16(link.name);
        // The first text joins name and URL and is what words are looked up in; the second is the
        // name alone, which ordering by name needs. Both are folded here, once per link, so a
        // query only has to be folded itself.
        entries.append(
            {foldedLinkText(name, QString::fromUtf16(link.url)), foldedForFind(name), link.state});
    }
    return entries;
}

} // namespace

void HomeFindTest::filtersAndOrders_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("only"); // -1: every state
    QTest::addColumn<int>("order");
    QTest::addColumn<QList<qsizetype>>("expected");

    const int all = -1;
    const int asListed = int(LinkOrder::AsListed);
    QTest::newRow("empty query shows all")
        << u""_s << all << asListed << QList<qsizetype>{0, 1, 2, 3, 4};
    QTest::newRow("blanks only show all")
        << u"  \t "_s << all << asListed << QList<qsizetype>{0, 1, 2, 3, 4};
    QTest::newRow("accent typed, none stored")
        << u"ürün"_s << all << asListed << QList<qsizetype>{0};
    // Both sides are folded: the unaccented capitals "CAFE URUN" and the stored "Café Ürün" meet
    // in the same letters.
    QTest::newRow("no accent typed, one stored")
        << u"CAFE URUN"_s << all << asListed << QList<qsizetype>{0};
    QTest::newRow("ligature folds to letters")
        << u"fin"_s << all << asListed << QList<qsizetype>{3};
    QTest::newRow("name or url, any case")
        << u"staging"_s << all << asListed << QList<qsizetype>{1, 2};
    // Links 1 and 2 both contain "staging", but only the URL of link 2 also has "ready". The words
    // need not be next to each other.
    QTest::newRow("every word must occur")
        << u"staging ready"_s << all << asListed << QList<qsizetype>{2};
    // Link 2 is "prod" followed by an "https" URL. Were the two texts joined with nothing between
    // them, this query would wrongly match it.
    QTest::newRow("no word across name and url")
        << u"prodhttps"_s << all << asListed << QList<qsizetype>{};
    QTest::newRow("no match") << u"nothing-like-it"_s << all << asListed << QList<qsizetype>{};
    QTest::newRow("port in url") << u":8080"_s << all << asListed << QList<qsizetype>{4};
    QTest::newRow("down only") << u""_s << int(ShownState::Down) << asListed
                               << QList<qsizetype>{1, 3};
    QTest::newRow("pending only, with words")
        << u"example"_s << int(ShownState::Pending) << asListed << QList<qsizetype>{2};
    // "staging" matches links 1 and 2, which are down and pending, so asking for up leaves
    // nothing.
    QTest::newRow("up only, no match")
        << u"staging"_s << int(ShownState::Up) << asListed << QList<qsizetype>{};
    QTest::newRow("down first keeps the rest as listed")
        << u""_s << all << int(LinkOrder::DownFirst) << QList<qsizetype>{1, 3, 0, 2, 4};
    // Folded, the names run café ürün, finance, prod, staging api. "Ægir" comes last because its
    // first letter is not split into "ae" and sorts after the plain ones.
    QTest::newRow("by name ignores accents and case")
        << u""_s << all << int(LinkOrder::ByName) << QList<qsizetype>{0, 3, 2, 1, 4};
    QTest::newRow("by name among matches")
        << u"example"_s << all << int(LinkOrder::ByName) << QList<qsizetype>{0, 3, 2, 1};
}

void HomeFindTest::filtersAndOrders()
{
    QFETCH(QString, query);
    QFETCH(int, only);
    QFETCH(int, order);
    QFETCH(QList<qsizetype>, expected);
    const QList<FilterEntry> entries = sampleEntries();
    // The table holds plain ints, so -1 stands for "no state chosen" and becomes an empty optional
    // here.
    const std::optional<ShownState> state =
        only < 0 ? std::nullopt : std::optional(static_cast<ShownState>(only));
    QCOMPARE(filteredOrder(entries, FindQuery(query), state, static_cast<LinkOrder>(order)),
             expected);
    // The toggles count the matches by state, whatever state is chosen.
    const StateCounts counts = countStates(entries, FindQuery(query));
    QCOMPARE(counts.down + counts.pending + counts.up, counts.all);
    // The counts ignore the chosen state while the expected list obeys it, so the two sizes agree
    // only without one. In "down only", for example, 5 links are counted but 2 are listed.
    if (only < 0)
        QCOMPARE(counts.all, expected.size());
}

void HomeFindTest::fiveThousandLinksFilterInOnePass()
{
    QList<FilterEntry> entries;
    for (int i = 0; i < 5000; ++i) {
        // Ten names get the rare form: numbers 7, 507, 1007 and so on up to 4507.
        const QString name = (i % 500 == 7 ? u"Staging café %1"_s : u"Service %1"_s).arg(i);
        entries.append({foldedLinkText(name, u"https://svc%1.example/health"_s.arg(i)),
                        foldedForFind(name), i % 3 == 0 ? ShownState::Down : ShownState::Up});
    }
    const QList<qsizetype> staging =
        filteredOrder(entries, FindQuery(u"STAGING CAFE"_s), std::nullopt, LinkOrder::AsListed);
    QCOMPARE(staging.size(), 10);
    QCOMPARE(staging.first(), 7);
    QCOMPARE(staging.last(), 4507);
    // "svc4999" is one link; "svc4" the 1,111 whose number starts with 4.
    QCOMPARE(filteredOrder(entries, FindQuery(u"svc4999."_s), std::nullopt, LinkOrder::AsListed),
             QList<qsizetype>{4999});
    // Numbers starting with 4 are 4 itself, 40 to 49, 400 to 499 and 4000 to 4999: 1 + 10 + 100 +
    // 1000 = 1111. Only the URL contains "svc"; the names say "Service".
    QCOMPARE(filteredOrder(entries, FindQuery(u"svc4"_s), std::nullopt, LinkOrder::AsListed).size(),
             1111);
    const QList<qsizetype> down =
        filteredOrder(entries, FindQuery(), ShownState::Down, LinkOrder::AsListed);
    // Every third link from 0 to 4998 is down, which makes 1667 and leaves 3333 up.
    QCOMPARE(down.size(), 1667);
    QCOMPARE(countStates(entries, FindQuery()), (StateCounts{5000, 1667, 0, 3333}));
}

HomePage* HomeFindTest::pageWith(int links)
{
    // Each test starts from an empty list.
    m_page.reset();
    QFuture<QList<ApiData>> old = m_storage.getApi(u"id"_s, 99);
    (void)QTest::qWaitFor([&] { return old.isFinished(); }, 5000);
    // A future can finish without a result, and result() may not be called on such a one.
    if (old.resultCount() == 1) {
        for (const ApiData& link : old.result()) {
            QFuture<int> removed = m_storage.removeApi(*link.id);
            (void)QTest::qWaitFor([&] { return removed.isFinished(); }, 5000);
        }
    }
    QList<ApiData> records;
    for (int i = 0; i < links; ++i) {
        // Numbers 3, 53, 103 and 153 become "Staging", so a page of 200 links has four of them and
        // a page of 6 has one.
        ApiData link = makeLink(i % 50 == 3 ? u"Staging %1"_s.arg(i) : u"Link %1"_s.arg(i), u"30"_s,
                                u"10"_s, u"http://127.0.0.1:9/%1"_s.arg(i));
        // Without an id the record is new, and the storage assigns one. Tests read the ids back
        // from the cards.
        link.id.reset();
        records.append(link);
    }
    QFuture<QList<ApiData>> stored = m_storage.createApis(records);
    if (!QTest::qWaitFor([&] { return stored.isFinished(); }, 10000) || stored.resultCount() != 1)
        return nullptr;
    m_page = std::make_unique<HomePage>(&m_bloc, ProbeServices{m_clock, m_engine});
    // Set before any event is processed, so that the cards are made on the fake probe. Their
    // probes then stay unanswered until a test answers them.
    m_page->setCardFactory([this](const ApiData& link, QWidget* parent) {
        return new ApiDataWidget(new LinkCycle(link, m_probe.function(), m_clock), parent);
    });
    m_page->resize(1000, 700);
    m_page->show();
    if (!QTest::qWaitFor([&] { return m_page->cards().size() == links; }, 10000))
        return nullptr;
    // Lets pending layout run, so that callers can compare positions straight away.
    QCoreApplication::processEvents();
    return m_page.get();
}

void HomeFindTest::typingLaysOutMatchesWithoutRestartingCards()
{
    HomePage* page = pageWith(200);
    QVERIFY(page);
    const QList<ApiDataWidget*> all = page->cards();
    const int probes = m_probe.count();
    QVERIFY(!page->findBar()->isVisible());

    // The closed bar takes no room; open, it pushes the column down.
    const int columnTop = page->eventView()->mapTo(page, QPoint()).y();
    QTest::keyClick(page, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(page->findBar()->isVisible());
    QLineEdit* field = page->findBar()->field();
    QVERIFY(field->hasFocus());
    QTRY_VERIFY(page->eventView()->mapTo(page, QPoint()).y() > columnTop);
    QTest::keyClicks(field, u"stag"_s);

    // Newest first, so "Staging 153" comes before "Staging 103" and so on.
    const QList<ApiDataWidget*> shown = page->cards();
    // Compared without waiting: the filter has to take effect with the key press itself.
    QCOMPARE(shown.size(), 4);
    for (ApiDataWidget* card : shown)
        QVERIFY(card->link().nama->startsWith(u"Staging"_s));
    QCOMPARE(*shown.first()->link().nama, u"Staging 153"_s);
    // They lie where a column of four would put them, the rest are out of sight, and the
    // range covers exactly four cards.
    auto* column = page->findChild<QScrollArea*>(u"cardColumn"_s);
    const int h = shown.first()->height();
    for (int i = 0; i < shown.size(); ++i) {
        QVERIFY(shown[i]->isVisibleTo(page));
        QCOMPARE(shown[i]->mapTo(column->widget(), QPoint()).y(), 32 + i * (h + 16));
    }
    QTRY_VERIFY(shown.first()->isBuilt());
    for (ApiDataWidget* card : all)
        QCOMPARE(card->isVisibleTo(page), shown.contains(card));
    // 32 above and 32 below the column, four cards, 8 under the last and 16 in each of the three
    // gaps. When that is less than the viewport, the column fills the viewport instead.
    QTRY_COMPARE(column->widget()->height(),
                 std::max(column->viewport()->height(), 64 + 4 * h + 8 + 3 * 16));
    // Nothing probed again, nothing made again.
    QCOMPARE(m_probe.count(), probes);
    QCOMPARE(page->allCards(), all);
    QCOMPARE(page->findBar()->findChild<QAbstractButton*>(u"stateAll"_s)->text(), u"All 4"_s);

    // A notification asks for a link the bar leaves out: the bar closes to show it.
    page->showLinks({*all[1]->link().id});
    QVERIFY(!page->findBar()->isVisible());
    QCOMPARE(page->cards(), all);
    QVERIFY(all[1]->highlightStrength() > 0);
    QTest::keyClick(page, Qt::Key_F, Qt::ControlModifier);
    // The same four come back only if the reopened field holds no leftover text; otherwise the
    // query would read "stagstag".
    QTest::keyClicks(field, u"stag"_s);
    QCOMPARE(page->cards(), shown);

    QTest::keyClicks(field, u"zzz"_s);
    QVERIFY(page->cards().isEmpty());
    QVERIFY(page->findChild<QLabel*>(u"noMatchLabel"_s)->isVisibleTo(page));

    // Esc closes the bar and shows the whole list as listed again, in place.
    QTest::keyClick(field, Qt::Key_Escape);
    QVERIFY(!page->findBar()->isVisible());
    QCOMPARE(page->cards(), all);
    QTRY_COMPARE(page->eventView()->mapTo(page, QPoint()).y(), columnTop);
    QVERIFY(!page->findChild<QLabel*>(u"noMatchLabel"_s)->isVisibleTo(page));
    QScrollBar* bar = column->verticalScrollBar();
    QTRY_COMPARE(bar->maximum(), 64 + 200 * h + 8 + 199 * 16 - column->viewport()->height());
    bar->setValue(bar->maximum());
    // Cards far from the view stay hidden, so the last one appears only after the scroll.
    QTRY_VERIFY(all.last()->isVisibleTo(page));
    QCOMPARE(all.last()->mapTo(column->widget(), QPoint()).y(), 32 + 199 * (h + 16));
    QCOMPARE(m_probe.count(), probes);
}

void HomeFindTest::downToggleAndDownFirstWaitForAResort()
{
    HomePage* page = pageWith(6);
    QVERIFY(page);
    const QList<ApiDataWidget*> all = page->cards();
    // Cards 1 and 4 fail, the others succeed, card 5 is still being probed.
    const int base = m_probe.count() - 6;
    for (int i = 0; i < 5; ++i) {
        if (i == 1 || i == 4)
            m_probe.fail(base + i, u"down"_s);
        else
            m_probe.succeed(base + i);
    }
    // Card 4's answer is the last one given above. Once it shows, the counts are compared without
    // further waiting.
    QTRY_COMPARE(all[4]->cycle()->state(), CycleState::Failed);
    page->openFind();
    auto* down = page->findBar()->findChild<QAbstractButton*>(u"stateDown"_s);
    QCOMPARE(down->text(), u"Down 2"_s);
    QCOMPARE(page->findBar()->findChild<QAbstractButton*>(u"statePending"_s)->text(),
             u"Not checked 1"_s);
    QCOMPARE(page->findBar()->findChild<QAbstractButton*>(u"stateUp"_s)->text(), u"Up 3"_s);
    QVERIFY(down->accessibleName().contains(u"down"_s));

    // From the keyboard: Tab from the field to the toggles, which are one stop as radio
    // buttons are; an arrow moves to "Down" and shows only those.
    page->window()->activateWindow();
    // Without an active window QApplication::focusWidget() is null and the key clicks below would
    // have no target.
    QVERIFY(QTest::qWaitForWindowActive(page->window()));
    page->findBar()->field()->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), u"stateAll"_s);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    QCOMPARE(QApplication::focusWidget(), down);
    QVERIFY(down->isChecked());
    QCOMPARE(page->cards(), (QList<ApiDataWidget*>{all[1], all[4]}));

    // Card 0 goes down: it is counted at once but does not move in until asked.
    auto* resort = page->findBar()->findChild<QToolButton*>(u"resortButton"_s);
    QVERIFY(!resort->isEnabled());
    // Starts a new probe for card 0, which had succeeded. Being the newest, that probe has the
    // index count() - 1, so it has to be started before the failure is sent.
    all[0]->cycle()->requestRender();
    all[0]->cycle()->render();
    m_probe.fail(m_probe.count() - 1, u"down"_s);
    QTRY_COMPARE(down->text(), u"Down 3"_s);
    QCOMPARE(page->cards(), (QList<ApiDataWidget*>{all[1], all[4]}));
    QTRY_VERIFY(resort->isEnabled());
    QTest::mouseClick(resort, Qt::LeftButton);
    // Card 0 enters at its place in the list, ahead of card 1, and the button is disabled again
    // because nothing is out of place.
    QCOMPARE(page->cards(), (QList<ApiDataWidget*>{all[0], all[1], all[4]}));
    QVERIFY(!resort->isEnabled());

    // All states, down first: the down ones lead, the others follow as listed.
    QTest::mouseClick(page->findBar()->findChild<QAbstractButton*>(u"stateAll"_s), Qt::LeftButton);
    // Choosing an order sorts at once, with no need for the resort button.
    page->setOrder(LinkOrder::DownFirst);
    QCOMPARE(page->cards(),
             (QList<ApiDataWidget*>{all[0], all[1], all[4], all[2], all[3], all[5]}));
    page->setOrder(LinkOrder::ByName);
    QCOMPARE(page->findBar()->findChild<QComboBox*>(u"orderBox"_s)->currentText(), u"By name"_s);
    // Newest first in the list: "Link 5", "Link 4", "Staging 3", "Link 2", "Link 1", "Link 0".
    QCOMPARE(page->cards(),
             (QList<ApiDataWidget*>{all[5], all[4], all[3], all[1], all[0], all[2]}));
    // Closing drops the order as well as the filter: the cards are back as listed although "By
    // name" was still chosen.
    page->closeFind();
    QCOMPARE(page->cards(), all);
}

void HomeFindTest::compactCardsKeepTheirCyclesAndHalveThePitch()
{
    HomePage* page = pageWith(150);
    QVERIFY(page);
    const QList<ApiDataWidget*> all = page->cards();
    const int probes = m_probe.count();
    const int tall = ApiDataWidget::cardHeight(false);
    const int compact = ApiDataWidget::cardHeight(true);
    // At least twice as many cards in the same height, gaps included.
    QVERIFY2(2 * (compact + 6) <= tall + 16, qPrintable(u"%1 vs %2"_s.arg(compact).arg(tall)));

    page->setCompact(true);
    auto* column = page->findChild<QScrollArea*>(u"cardColumn"_s);
    QScrollBar* bar = column->verticalScrollBar();
    // The first is flush at the top, every other has 3 above; all have 3 below.
    QTRY_COMPARE(bar->maximum(), 64 + 150 * compact + 3 + 149 * 6 - column->viewport()->height());
    for (int i : {0, 1, 70, 149}) {
        // Brings card i to about 100 below the top of the view. For the first card the sum is
        // negative and is held at 0; for the last, the scroll bar itself stops at its maximum.
        bar->setValue(std::max(0, 32 + i * (compact + 6) - 100));
        QTRY_VERIFY(all[i]->isVisibleTo(page));
        QCOMPARE(all[i]->height(), compact);
        QCOMPARE(all[i]->mapTo(column->widget(), QPoint()).y(), 32 + i * (compact + 6));
        // A card's widgets are made only once it comes near the view, hence the scroll before and
        // the wait here.
        QTRY_VERIFY(all[i]->isBuilt());
        QVERIFY(all[i]->isCompact());
    }
    QCOMPARE(m_probe.count(), probes);
    QCOMPARE(page->cards(), all);
    // Back to the usual size, as today.
    page->setCompact(false);
    QTRY_COMPARE(bar->maximum(), 64 + 150 * tall + 8 + 149 * 16 - column->viewport()->height());
    QCOMPARE(m_probe.count(), probes);
}

TESSARLY_TEMP_DOCUMENTS_MAIN(HomeFindTest)
#include "HomeFindTest.moc"
