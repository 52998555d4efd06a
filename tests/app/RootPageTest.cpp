/*
 * Drives a RootPage window with simulated mouse and keyboard input and checks how the sidebar, its
 * state and the page area answer. The first test builds the window with probe services and so gets
 * the real Home and Data pages; the others pass in a factory whose pages count how often they are
 * made and rendered. Input goes to the sidebar's buttons, and results are read back from
 * sidebarState(), pageArea() and those counters. Storage and engine belong to the test object and
 * are shared by the tests, while each test builds its own window, so selection and counts start
 * afresh.
 */
#include "app/RootPage.h"
#include "app/PageArea.h"
#include "app/Sidebar.h"
#include "app/SidebarState.h"
#include "base/Clock.h"
#include "bloc/DataBloc.h"
#include "management/DataPage.h"
#include "management/LinkGrid.h"
#include "monitoring/HomePage.h"
#include "probe/HttpEngine.h"
#include "storage/DbHelper.h"

#include "TempDocuments.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QStyleHints>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace tessarly;

namespace {

/// A page that counts its renders (the real pages probe and load; here only the calls matter).
class CountingPage final : public Page
{
public:
    void render() override { ++renders; }
    int renders = 0;
};

/// The pages behind the entries, counted: how many were made, and each one's renders.
struct CountingPages
{
    // Indexed like the sidebar entries: 0 for Home, 1 for Data. A new window already makes its
    // Home page, so created[0] is 1 before any click.
    int created[2] = {0, 0};

    // The returned function keeps a pointer to this object, so the CountingPages must outlive the
    // window. The tests declare it before the RootPage for that reason.
    RootPage::PageFactory factory()
    {
        return [this](int index, DataBloc&) -> Page* {
            // No page for an index without an entry, which is what leads to the "Page not found"
            // text. The check also keeps the index inside created[].
            if (index < 0 || index > 1)
                return nullptr;
            ++created[index];
            // Made without a parent: whoever called the factory has to take the page over.
            auto* page = new CountingPage;
            page->setObjectName(index == 0 ? u"home"_s : u"data"_s);
            return page;
        };
    }
};

// CountingPage has no Q_OBJECT, so qobject_cast cannot be used for it. The result is null when no
// page or one of another type is shown; callers that read renders directly rely on a counting page
// being there.
CountingPage* shownPage(const RootPage& root)
{
    return dynamic_cast<CountingPage*>(root.pageArea()->currentPage());
}

void click(QAbstractButton* button, Qt::MouseButton mouse = Qt::LeftButton)
{
    QTest::mouseClick(button, mouse, {}, button->rect().center());
}

} // namespace

class RootPageTest : public QObject
{
    Q_OBJECT

    DbHelper m_storage;  // the windows' storage, as the application hands it down
    HttpEngine m_engine; // and the engine the Home cards probe on

private Q_SLOTS:
    void startsCollapsedOnHome()
    {
        RootPage root(m_storage, ProbeServices{Clock::system(), m_engine});
        // The Home loader's first load was started before the window was drawn.
        QVERIFY(root.homeBloc().apiDataStream().isValid());
        QCOMPARE(root.homeBloc().statusSink().value(), 1);
        root.show();
        // Sizes and positions are settled by the layouts once the window is shown, so the geometry
        // checks must come after this wait.
        QVERIFY(QTest::qWaitForWindowExposed(&root));

        QCOMPARE(root.sidebarState().selectedIndex(), 0);
        QCOMPARE(root.sidebarState().extended(), false);
        const QWidget* panel = root.sidebar()->panel();
        QCOMPARE(panel->width(), 70);
        QCOMPARE(panel->geometry().topLeft(), QPoint(10, 10)); // margin all round
        // The 70 pixel panel plus its margin of 10 on the left and 10 on the right.
        QCOMPARE(root.sidebar()->width(), 90);
        QCOMPARE(panel->height(), root.sidebar()->height() - 20);
        QCOMPARE(root.sidebar()->header()->height(), 60);
        QVERIFY(root.sidebar()->header()->width() <= 70);
        QVERIFY(qobject_cast<HomePage*>(root.pageArea()->currentPage()));
        // QRect::right() is left + width - 1, hence the + 1: a 90 pixel wide sidebar at x = 0 has
        // right() 89, and the page area starts at 90 with no gap or overlap.
        QCOMPARE(root.pageArea()->geometry().left(), root.sidebar()->geometry().right() + 1);

        // The real pages sit behind the entries.
        QTest::mouseClick(root.sidebar()->entryButton(1), Qt::LeftButton);
        QVERIFY(qobject_cast<DataPage*>(root.pageArea()->currentPage()));

        // Compact cards and tiles reach the page shown and the pages made later.
        QVERIFY(!root.pageArea()->currentPage()->findChild<LinkGrid*>()->isCompact());
        root.setCompact(true);
        QVERIFY(root.pageArea()->currentPage()->findChild<LinkGrid*>()->isCompact());
        QTest::mouseClick(root.sidebar()->entryButton(0), Qt::LeftButton);
        QVERIFY(qobject_cast<HomePage*>(root.pageArea()->currentPage())->isCompact());
        // This makes a second Data page, one that did not exist when setCompact() was called, so
        // its grid must have received the setting on creation.
        QTest::mouseClick(root.sidebar()->entryButton(1), Qt::LeftButton);
        QVERIFY(root.pageArea()->currentPage()->findChild<LinkGrid*>()->isCompact());
    }

    void expandsOverTheAnimationAndIgnoresPressesMeanwhile()
    {
        CountingPages pages;
        RootPage root(m_storage, pages.factory());
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        Page* home = root.pageArea()->currentPage();
        QAbstractButton* toggle = root.sidebar()->toggleButton();
        QSignalSpy changes(&root.sidebarState(), &SidebarState::changed);

        click(toggle);
        QVERIFY(root.sidebarState().extended());
        QVERIFY(root.sidebar()->isAnimating());
        // Still short of the final 200 right after the click, so the width is moving and has not
        // jumped to its end.
        QVERIFY(root.sidebar()->panel()->width() < 200);
        click(toggle); // still moving: ignored
        // Had the second press been taken, the count would be 2 and the sidebar would be
        // collapsing again.
        QCOMPARE(changes.count(), 1);
        QVERIFY(root.sidebarState().extended());

        QTRY_VERIFY(!root.sidebar()->isAnimating());
        QCOMPARE(root.sidebar()->panel()->width(), 200);
        QCOMPARE(root.sidebar()->panel()->geometry().topLeft(), QPoint(0, 0)); // right margin only
        // Expanded, the panel's 200 plus the 10 pixel margin that remains on the right.
        QCOMPARE(root.sidebar()->width(), 210);
        QCOMPARE(root.sidebar()->header()->height(), 150);
        QCOMPARE(root.sidebar()->header()->width(), 150);

        // Expanding kept the page and rendered it once; selection untouched.
        QCOMPARE(root.pageArea()->currentPage(), home);
        QCOMPARE(shownPage(root)->renders, 1);
        QCOMPARE(pages.created[0], 1);
        QCOMPARE(root.sidebarState().selectedIndex(), 0);

        // Once it stopped, the next press collapses it again.
        click(toggle);
        QVERIFY(!root.sidebarState().extended());
        // The state flips at the click but the sizes follow over the animation, so they are
        // polled.
        QTRY_COMPARE(root.sidebar()->panel()->width(), 70);
        QTRY_COMPARE(root.sidebar()->header()->height(), 60);
        QCOMPARE(root.pageArea()->currentPage(), home);
        // One render for each accepted toggle; the press ignored during the animation added none.
        QCOMPARE(shownPage(root)->renders, 2);
    }

    void switchingPagesCreatesThemAnewAndRetappingRenders()
    {
        CountingPages pages;
        RootPage root(m_storage, pages.factory());
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        // A QPointer turns null when its object is destroyed, which lets the test see that the old
        // page is really gone and not merely hidden.
        QPointer<Page> firstHome = root.pageArea()->currentPage();
        QAbstractButton* home = root.sidebar()->entryButton(0);
        QAbstractButton* data = root.sidebar()->entryButton(1);

        // Tapping the entry already shown keeps its page and renders it.
        click(home);
        QCOMPARE(root.pageArea()->currentPage(), firstHome.data());
        QCOMPARE(shownPage(root)->renders, 1);
        QCOMPARE(pages.created[0], 1);

        // Data, then Home again: each switch discards the old page and makes a new one.
        click(data);
        QCOMPARE(root.sidebarState().selectedIndex(), 1);
        QVERIFY(firstHome.isNull());
        QCOMPARE(pages.created[1], 1);
        // Zero because render() is for a page that stays; a page just made by a switch is not
        // rendered on top.
        QCOMPARE(shownPage(root)->renders, 0);
        click(home);
        // One Home page from the window's start and one from coming back.
        QCOMPARE(pages.created[0], 2);
        QVERIFY(root.pageArea()->currentPage());
        QCOMPARE(shownPage(root)->renders, 0);
    }

    void onlyAPrimaryClickSelects_data()
    {
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addColumn<bool>("longPress");
        QTest::newRow("secondary click") << Qt::RightButton << false;
        QTest::newRow("middle click") << Qt::MiddleButton << false;
        QTest::newRow("long press") << Qt::LeftButton << true;
    }

    void onlyAPrimaryClickSelects()
    {
        QFETCH(Qt::MouseButton, button);
        QFETCH(bool, longPress);
        CountingPages pages;
        RootPage root(m_storage, pages.factory());
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        QSignalSpy changes(&root.sidebarState(), &SidebarState::changed);
        QAbstractButton* data = root.sidebar()->entryButton(1);
        QCOMPARE(data->cursor().shape(), Qt::PointingHandCursor);

        if (longPress) {
            QTest::mousePress(data, button, {}, data->rect().center());
            // Holds the button 100 ms beyond the platform's press-and-hold interval, so the
            // release counts as the end of a long press and not as a click.
            QTest::qWait(QGuiApplication::styleHints()->mousePressAndHoldInterval() + 100);
            QTest::mouseRelease(data, button, {}, data->rect().center());
        } else {
            click(data, button);
        }
        // The signal, the selection and the page count are checked together, so a press that slips
        // through at one level is still noticed.
        QCOMPARE(changes.count(), 0);
        QCOMPARE(root.sidebarState().selectedIndex(), 0);
        QCOMPARE(pages.created[1], 0);
    }

    void keyboardReachesAndOperatesTheSidebar()
    {
        CountingPages pages;
        RootPage root(m_storage, pages.factory());
        root.show();
        // Keyboard focus needs an active window; without one QApplication::focusWidget() has no
        // widget to return for the key presses below.
        QApplication::setActiveWindow(&root);
        QVERIFY(QTest::qWaitForWindowActive(&root));
        QAbstractButton* home = root.sidebar()->entryButton(0);
        QAbstractButton* data = root.sidebar()->entryButton(1);
        QAbstractButton* toggle = root.sidebar()->toggleButton();

        home->setFocus(Qt::TabFocusReason);
        // Keys go to whichever widget has the focus, so the walk follows the real tab order: Home,
        // Data, settings, toggle.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), data);
        QTest::keyClick(data, Qt::Key_Return);
        QCOMPARE(root.sidebarState().selectedIndex(), 1);

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), root.sidebar()->settingsButton());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), toggle);
        QTest::keyClick(toggle, Qt::Key_Space);
        QVERIFY(root.sidebarState().extended());
        QTRY_VERIFY(!root.sidebar()->isAnimating());

        // Two steps back from the toggle: the first lands on the settings button, the second on
        // Data.
        QTest::keyClick(toggle, Qt::Key_Backtab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), data);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), home);
        QTest::keyClick(home, Qt::Key_Space);
        QCOMPARE(root.sidebarState().selectedIndex(), 0);
        // Data was shown, so Space on Home is a real switch and makes a second Home page. Had Home
        // still been selected, the count would have stayed at 1.
        QCOMPARE(pages.created[0], 2);
    }

    void settingsButtonAsksForSettingsAndLeavesThePage()
    {
        CountingPages pages;
        RootPage root(m_storage, pages.factory());
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        // Moves off the default entry first, so an unwanted jump back to Home would show. The
        // spies are created after this click and do not count it.
        click(root.sidebar()->entryButton(1));
        CountingPage* data = shownPage(root);
        QSignalSpy changes(&root.sidebarState(), &SidebarState::changed);
        QSignalSpy requests(root.sidebar(), &Sidebar::settingsRequested);
        QAbstractButton* settings = root.sidebar()->settingsButton();

        // At the bottom, above the divider and the toggle, as wide as the entries.
        QVERIFY(settings->geometry().bottom() < root.sidebar()->toggleButton()->geometry().top());
        QVERIFY(settings->geometry().top() > root.sidebar()->entryButton(1)->geometry().bottom());
        QCOMPARE(settings->width(), root.sidebar()->entryButton(0)->width());
        QCOMPARE(settings->cursor().shape(), Qt::PointingHandCursor);

        click(settings);
        settings->setFocus(Qt::TabFocusReason);
        QTest::keyClick(settings, Qt::Key_Return);
        // One request from the mouse click and one from the Return key.
        QCOMPARE(requests.size(), 2);
        // Not a destination: nothing selected, nothing rendered or made anew.
        QCOMPARE(changes.size(), 0);
        QCOMPARE(root.sidebarState().selectedIndex(), 1);
        // The same pointer as before means the page was not replaced, and reading its counter next
        // is valid.
        QCOMPARE(shownPage(root), data);
        QCOMPARE(data->renders, 0);
        QCOMPARE(pages.created[0], 1);
        QCOMPARE(pages.created[1], 1);
    }

    void unknownIndexShowsPageNotFound()
    {
        CountingPages pages;
        RootPage root(m_storage, pages.factory());
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        // Set on the state directly, as the two entries select 0 and 1. The factory answers null
        // for 2.
        root.sidebarState().selectIndex(2);
        // Read through currentWidget() because the message is a plain QLabel, not a Page.
        auto* text = qobject_cast<QLabel*>(root.pageArea()->currentWidget());
        QVERIFY(text);
        QCOMPARE(text->text(), u"Page not found"_s);
        QCOMPARE(text->geometry(), root.pageArea()->rect());
        QVERIFY(text->alignment() & Qt::AlignCenter);
    }
};

TESSARLY_TEMP_DOCUMENTS_MAIN(RootPageTest)
#include "RootPageTest.moc"
