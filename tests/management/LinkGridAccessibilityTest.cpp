// What a screen reader finds in the Data tab's grid: one list item per tile with the link's
// name, and in each the "Aktif" box and the "Edit" button, whose actions do what a click does.

#include "FakeClock.h"
#include "LinkFixture.h"
#include "management/BottomSheet.h"
#include "management/DataPage.h"
#include "management/DataWidget.h"
#include "management/LinkGrid.h"
#include "management/LinkGridAccessible.h"
#include "SheetDriver.h"
#include "storage/ApiException.h"
#include "storage/DbHelper.h"
#include "TempDocuments.h"
#include "Wait.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace tessarly;

namespace {

// The name doubles as the last segment of the URL, so links with different names also differ in
// URL. The interval stays at "15", which is the number the description check in
// tilesAreTheGridsChildren expects.
ApiData link(qint64 id, const QString& nama, int status)
{
    return test::LinkFixture(nama)
        .id(id)
        .url(u"https://example.com/"_s + nama)
        .time(u"15"_s)
        .status(status);
}

/// Newest first, as the tab lists them: one inactive link among active ones.
QList<ApiData> sample()
{
    // The ids run 3, 2, 1, so index 0 is ticked "Orders", index 1 is unticked "Payments" and index
    // 2 is ticked "Inventory". The tests rely on these positions and states, so a change here has
    // to be carried into their indexes and expected values.
    return {link(3, u"Orders"_s, 1), link(2, u"Payments"_s, 0), link(1, u"Inventory"_s, 1)};
}

QRect onScreen(const LinkGrid& grid, const QRectF& inViewport)
{
    const QRect r = inViewport.toAlignedRect();
    return {grid.viewport()->mapToGlobal(r.topLeft()), r.size()};
}

/// A grid alone in a window as wide as the application's.
struct GridWindow
{
    QWidget window;
    // Created without a parent; adding it to the layout makes it a child of the window, whose
    // destructor then deletes it. The pointer is therefore good for as long as the GridWindow
    // lives.
    LinkGrid* grid = new LinkGrid;

    explicit GridWindow(const QList<ApiData>& links = sample())
    {
        auto* layout = new QHBoxLayout(&window);
        // Without margins the grid fills the whole window, so its tiles are laid out for the full
        // 1280 by 800.
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(grid);
        window.resize(1280, 800);
        grid->setLinks(links);
        window.show();
    }

    // Qt keeps one interface per object and owns it, so repeated calls give the same pointer and
    // callers must not delete it. It goes away with the grid.
    QAccessibleInterface* iface() const { return QAccessible::queryAccessibleInterface(grid); }
};

// Blocks until the future finishes, up to 10 s, and turns a timeout into an exception so that a
// stuck storage call ends the test instead of hanging it. result() rethrows an exception stored in
// the future, which is what stored() catches.
template <typename T> T await(QFuture<T> future)
{
    if (!test::waitFor(future, 10000))
        throw std::runtime_error("storage did not answer within 10 s");
    return future.result();
}

/// The storage the page under test and the helpers here share, as the application hands its
/// one storage down. The test object owns it.
DbHelper* s_storage = nullptr;

// Valid only between the constructor and destructor of the test object, which set and clear the
// pointer.
DbHelper& storage()
{
    return *s_storage;
}

// Reads the storage afresh on each call, which lets QTRY_COMPARE poll it. A FetchDataException
// counts as an empty list; a timeout thrown by await() is not caught here and reaches the caller.
QList<ApiData> stored(int status)
{
    try {
        return await(storage().getApi(u"id DESC"_s, status));
    } catch (const FetchDataException&) {
        return {};
    }
}

} // namespace

// Lets a ListChange travel in a QVariant, which the "change" column and its QFETCH need. The macro
// has to stand outside any namespace, hence the full name.
Q_DECLARE_METATYPE(tessarly::linkGridAccessibility::ListChange)

class LinkGridAccessibilityTest final : public QObject
{
    Q_OBJECT

public:
    // The member m_storage is already constructed when this body runs, and still alive when the
    // destructor body clears the pointer, so storage() never refers to a half-built or destroyed
    // object.
    LinkGridAccessibilityTest() { s_storage = &m_storage; }
    ~LinkGridAccessibilityTest() override { s_storage = nullptr; }

private Q_SLOTS:
    // Qt Test finds the slots by name: init() runs before every test function and again before
    // every data row, and a slot ending in _data supplies the rows for the slot of the same name
    // without the suffix.
    void init();
    void tilesAreTheGridsChildren();
    void tileControlsSitWhereTheyArePainted();
    void boxActionsSendWhatAClickSends_data();
    void boxActionsSendWhatAClickSends();
    void editPressSendsWhatAClickSends();
    void focusFollowsTheCurrentTile();
    void aNewListGivesNewTiles();
    void listChanges_data();
    void listChanges();
    void onTheDataPage();

private:
    DbHelper m_storage;
};

// The storage outlives the single tests, so records left by one would show up in the next;
// onTheDataPage counts on finding exactly the one link it creates. Each removal is awaited before
// the next starts.
void LinkGridAccessibilityTest::init()
{
    for (const ApiData& record : stored(99))
        await(storage().removeApi(*record.id));
}

void LinkGridAccessibilityTest::tilesAreTheGridsChildren()
{
    GridWindow w;
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    QAccessibleInterface* grid = w.iface();
    QVERIFY(grid);
    QCOMPARE(grid->role(), QAccessible::List);
    QCOMPARE(grid->object(), w.grid);
    // Valid indexes are 0 to 2. The index just past the end and a negative one must both give
    // null.
    QCOMPARE(grid->childCount(), 3);
    QVERIFY(!grid->child(3));
    QVERIFY(!grid->child(-1));

    const QList<ApiData> links = sample();
    for (int i = 0; i < links.size(); ++i) {
        QAccessibleInterface* tile = grid->child(i);
        QVERIFY(tile);
        QVERIFY(tile->isValid());
        QCOMPARE(grid->child(i), tile); // made once, then kept
        QCOMPARE(tile->role(), QAccessible::ListItem);
        QCOMPARE(tile->text(QAccessible::Name), *links[i].nama);
        QCOMPARE(tile->text(QAccessible::Description), *links[i].url + u"\nDurasi: 15 detik"_s);
        // Parent and index must agree in both directions, since a screen reader walks the tree up
        // as well as down.
        QCOMPARE(tile->parent(), grid);
        QCOMPARE(grid->indexOfChild(tile), i);
        QCOMPARE(tile->rect(), onScreen(*w.grid, w.grid->tileRect(i)));
        QVERIFY(!tile->state().offscreen);

        QCOMPARE(tile->childCount(), 2);
        QAccessibleInterface* box = tile->child(0);
        QAccessibleInterface* edit = tile->child(1);
        QVERIFY(box && edit);
        QCOMPARE(box->role(), QAccessible::CheckBox);
        QCOMPARE(box->text(QAccessible::Name), u"Aktif"_s);
        QVERIFY(box->state().checkable);
        // The state flags are one-bit integer fields; the cast gives QCOMPARE two operands of the
        // same type.
        QCOMPARE(bool(box->state().checked), links[i].status == 1);
        QCOMPARE(edit->role(), QAccessible::Button);
        QCOMPARE(edit->text(QAccessible::Name), u"Edit"_s);
        QVERIFY(!edit->state().checkable);
        for (QAccessibleInterface* part : {box, edit}) {
            QCOMPARE(part->parent(), tile);
            QCOMPARE(part->childCount(), 0);
        }
        QCOMPARE(tile->indexOfChild(box), 0);
        QCOMPARE(tile->indexOfChild(edit), 1);
        QCOMPARE(tile->indexOfChild(grid), -1);
        // The order counts as well as the content: the box offers toggle before press, while the
        // button has press alone.
        QCOMPARE(box->actionInterface()->actionNames(),
                 QStringList({QAccessibleActionInterface::toggleAction(),
                              QAccessibleActionInterface::pressAction()}));
        QCOMPARE(edit->actionInterface()->actionNames(),
                 QStringList({QAccessibleActionInterface::pressAction()}));
    }
    // A tile of another grid is not this grid's child.
    GridWindow other;
    QCOMPARE(grid->indexOfChild(other.iface()->child(0)), -1);
}

void LinkGridAccessibilityTest::tileControlsSitWhereTheyArePainted()
{
    // Enough links that most tiles lie below the fold.
    QList<ApiData> many;
    // Gives ids 100 down to 61, newest first like sample(), with odd indexes ticked. Index 5, used
    // below, is id 95 and ticked.
    for (int i = 0; i < 40; ++i)
        many << link(100 - i, u"link %1"_s.arg(i), i % 2);
    GridWindow w(many);
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    QAccessibleInterface* grid = w.iface();

    const int index = 5;
    QAccessibleInterface* tile = grid->child(index);
    QAccessibleInterface* box = tile->child(0);
    QAccessibleInterface* edit = tile->child(1);
    QCOMPARE(box->rect(), onScreen(*w.grid, w.grid->checkBoxRect(index)));
    QCOMPARE(edit->rect(), onScreen(*w.grid, w.grid->editButtonRect(index)));

    // Hit testing from the screen down: grid, tile, control.
    QCOMPARE(grid->childAt(tile->rect().center().x(), tile->rect().center().y()), tile);
    // childAt() takes screen coordinates at each level, so the centre of a part's own rect() can
    // be passed on unchanged.
    QCOMPARE(tile->childAt(box->rect().center().x(), box->rect().center().y()), box);
    QCOMPARE(tile->childAt(edit->rect().center().x(), edit->rect().center().y()), edit);
    // topRight() of a QRect is the last pixel inside it, so adding half the gap lands between the
    // first tile and its right-hand neighbour. That spot belongs to no tile and must hit nothing.
    const QPoint gap =
        onScreen(*w.grid, w.grid->tileRect(0)).topRight() + QPoint(LinkGrid::gap / 2, 0);
    QVERIFY(!grid->childAt(gap.x(), gap.y()));

    // The last tile is below the window; scrolled to, it moves up with the painted one.
    QAccessibleInterface* last = grid->child(39);
    QVERIFY(last->state().offscreen);
    // The same interface is used before and after scrolling, so its offscreen flag and rectangle
    // have to be worked out when asked for, not stored when the tile was made.
    w.grid->scrollToIndex(39);
    QVERIFY(!last->state().offscreen);
    QCOMPARE(last->rect(), onScreen(*w.grid, w.grid->tileRect(39)));
    QCOMPARE(last->child(0)->rect(), onScreen(*w.grid, w.grid->checkBoxRect(39)));
}

void LinkGridAccessibilityTest::boxActionsSendWhatAClickSends_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("action");
    QTest::newRow("ticked, toggle") << 0 << QAccessibleActionInterface::toggleAction();
    QTest::newRow("ticked, press") << 0 << QAccessibleActionInterface::pressAction();
    QTest::newRow("unticked, toggle") << 1 << QAccessibleActionInterface::toggleAction();
    QTest::newRow("unticked, press") << 1 << QAccessibleActionInterface::pressAction();
}

// The real mouse click comes first and its signal arguments become the expected value for the
// accessible action, so the two paths are compared with each other and not only with constants.
void LinkGridAccessibilityTest::boxActionsSendWhatAClickSends()
{
    QFETCH(int, index);
    QFETCH(QString, action);
    GridWindow w;
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    QSignalSpy toggled(w.grid, &LinkGrid::statusToggled);
    QSignalSpy edits(w.grid, &LinkGrid::editRequested);

    QTest::mouseClick(w.grid->viewport(), Qt::LeftButton, {},
                      w.grid->checkBoxRect(index).center().toPoint());
    QCOMPARE(toggled.count(), 1);
    // takeFirst() also empties the spy, so the count of 1 after doAction() can come only from the
    // action.
    const QList<QVariant> clicked = toggled.takeFirst();
    // The first argument is the status being asked for, not the present one: the ticked box at
    // index 0 sends 0, the unticked one at index 1 sends 1. Nobody here answers the signal with a
    // new list, so the action that follows starts from the same state and must send the same.
    QCOMPARE(clicked.at(0).toInt(), index == 0 ? 0 : 1);

    QAccessibleInterface* box = w.iface()->child(index)->child(0);
    box->actionInterface()->doAction(action);
    QCOMPARE(toggled.count(), 1);
    QCOMPARE(toggled.takeFirst(), clicked);
    QCOMPARE(edits.count(), 0);
    // Like the painted box, it keeps the stored state until the list says otherwise.
    QCOMPARE(bool(box->state().checked), index == 0);

    // An action the box does not have does nothing.
    box->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    QCOMPARE(toggled.count(), 0);
}

void LinkGridAccessibilityTest::editPressSendsWhatAClickSends()
{
    GridWindow w;
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    QSignalSpy edits(w.grid, &LinkGrid::editRequested);
    QSignalSpy toggled(w.grid, &LinkGrid::statusToggled);

    QTest::mouseClick(w.grid->viewport(), Qt::LeftButton, {},
                      w.grid->editButtonRect(1).center().toPoint());
    QCOMPARE(edits.count(), 1);
    // The spy is not emptied here, so the count goes from 1 for the click to 2 for the press. Both
    // entries must carry the full record of "Payments", not just its id.
    w.iface()->child(1)->child(1)->actionInterface()->doAction(
        QAccessibleActionInterface::pressAction());
    QCOMPARE(edits.count(), 2);
    QCOMPARE(edits.at(0).at(0).value<ApiData>(), sample().at(1));
    QCOMPARE(edits.at(1).at(0).value<ApiData>(), sample().at(1));
    QCOMPARE(toggled.count(), 0);
}

void LinkGridAccessibilityTest::focusFollowsTheCurrentTile()
{
    GridWindow w;
    w.window.activateWindow();
    // A widget reports keyboard focus only in the active window, so activation has to be awaited
    // before setFocus() can be checked.
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    QAccessibleInterface* grid = w.iface();
    w.grid->setFocus();
    QTRY_VERIFY(w.grid->hasFocus());

    w.grid->setCurrentIndex(2);
    QCOMPARE(grid->focusChild(), grid->child(2));
    QVERIFY(grid->child(2)->state().focused);
    QVERIFY(!grid->child(0)->state().focused);
    QVERIFY(grid->child(0)->state().focusable);
    // Focus stops at the tile. Its controls do not report it, even when their tile is current.
    QVERIFY(!grid->child(2)->child(0)->state().focused);

    // Moves the current tile from 2 to 1 through the keyboard, so focus is followed whether the
    // index was set by code or by a key.
    QTest::keyClick(w.grid, Qt::Key_Left);
    QCOMPARE(grid->focusChild(), grid->child(1));
    QVERIFY(!grid->child(2)->state().focused);
}

void LinkGridAccessibilityTest::aNewListGivesNewTiles()
{
    GridWindow w;
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    QAccessibleInterface* grid = w.iface();
    QAccessibleInterface* first = grid->child(0);
    QAccessibleInterface* box = first->child(0);
    QAccessibleInterface* third = grid->child(2);

    // The tab reloaded after "Orders" was unticked: it left, the others moved up.
    w.grid->setLinks({link(2, u"Payments"_s, 0), link(1, u"Inventory"_s, 1)});
    // The tiles made for the old list stand for links no longer there (until the grid is asked
    // for that place again, which replaces them).
    QVERIFY(!first->isValid());
    // These checks on the old pointers have to come before grid->child(0) below, because asking
    // for a place again replaces the stale tile there. After that call, first and box must no
    // longer be used.
    QVERIFY(!box->isValid());
    QVERIFY(!third->isValid());
    QCOMPARE(grid->childCount(), 2);
    QVERIFY(!grid->child(2));
    QAccessibleInterface* now = grid->child(0);
    QVERIFY(now && now->isValid());
    QCOMPARE(now->text(QAccessible::Name), u"Payments"_s);
    QCOMPARE(grid->indexOfChild(now), 0);
    QVERIFY(!bool(now->child(0)->state().checked));

    // The same link at the same place keeps its tile, and the tile reads the new record.
    QAccessibleInterface* inventory = grid->child(1);
    // Id 1 stays at index 1 while its name and status change. A tile is thus tied to its place and
    // link id, and reads the rest from the current record.
    w.grid->setLinks({link(2, u"Payments"_s, 0), link(1, u"Inventory v2"_s, 0)});
    QCOMPARE(grid->child(1), inventory);
    QCOMPARE(inventory->text(QAccessible::Name), u"Inventory v2"_s);
    QVERIFY(!bool(inventory->child(0)->state().checked));

    w.grid->setLinks({});
    QCOMPARE(grid->childCount(), 0);
    QVERIFY(!grid->child(0));
    QVERIFY(!inventory->isValid());
    // A stale tile that a screen reader still holds must answer harmlessly, with no children and
    // an empty rectangle, rather than reach into the emptied list.
    QCOMPARE(inventory->childCount(), 0);
    QCOMPARE(inventory->rect(), QRect());
}

void LinkGridAccessibilityTest::listChanges_data()
{
    using linkGridAccessibility::ListChange;
    QTest::addColumn<QList<ApiData>>("after");
    QTest::addColumn<ListChange>("change");

    const QList<ApiData> before = sample();
    QList<ApiData> unticked = before;
    unticked[0].status = 0;
    QList<ApiData> renamed = before;
    renamed[2].nama = u"Stock"_s;
    QList<ApiData> longer = before;
    longer[1].time = u"60"_s;
    QList<ApiData> otherStatus = before;
    otherStatus[1].status = 7; // any status but 1 is an empty box
    QList<ApiData> swapped = before;
    swapped.swapItemsAt(0, 1);

    QTest::newRow("the same") << before << ListChange{};
    // The expected fields are, in order, whether links were added, removed or reordered, the
    // indexes whose box changed, and the indexes whose text changed. Here status 1 became 0 at
    // index 0, so only the second is filled.
    QTest::newRow("a box") << unticked << ListChange{false, {0}, {}};
    QTest::newRow("a name") << renamed << ListChange{false, {}, {2}};
    // The interval is part of the tile's description, so going from "15" to "60" at index 1 counts
    // as a text change.
    QTest::newRow("an interval") << longer << ListChange{false, {}, {1}};
    QTest::newRow("an empty box stays empty") << otherStatus << ListChange{};
    // The ids now run 2, 3, 1. Once the order differs, both index lists stay empty, since per-tile
    // changes mean nothing when the tiles themselves are replaced.
    QTest::newRow("reordered") << swapped << ListChange{true, {}, {}};
    QTest::newRow("one less") << before.mid(1) << ListChange{true, {}, {}};
    QTest::newRow("empty") << QList<ApiData>() << ListChange{true, {}, {}};
}

void LinkGridAccessibilityTest::listChanges()
{
    using linkGridAccessibility::ListChange;
    QFETCH(QList<ApiData>, after);
    QFETCH(ListChange, change);
    // sample() builds the same list that the rows were derived from, so each row differs from it
    // only by its own edit.
    QCOMPARE(linkGridAccessibility::compare(sample(), after), change);
}

void LinkGridAccessibilityTest::onTheDataPage()
{
    // Through the real page: "Edit" opens the form with the link, the box moves the link to
    // the other tab, as their clicks do.
    const ApiData record = await(storage().createApi(
        test::LinkFixture(u"Orders"_s).url(u"http://127.0.0.1:9/orders"_s).time(u"15"_s)));
    // Declared before the window so that it is destroyed after it: the page holds on to the
    // window's lifetime and was given this clock.
    test::FakeClock clock;
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* page = new DataPage(storage(), clock);
    layout->addWidget(page);
    window.resize(1280, 800);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    LinkGrid* grid = page->currentTab()->grid();
    QTRY_VERIFY(grid->isVisible());
    // The page fills its grid from storage asynchronously, so the tile has to be awaited before
    // child(0) is asked for.
    QTRY_COMPARE(QAccessible::queryAccessibleInterface(grid)->childCount(), 1);

    QAccessibleInterface* tile = QAccessible::queryAccessibleInterface(grid)->child(0);
    QCOMPARE(tile->text(QAccessible::Name), u"Orders"_s);
    tile->child(1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    BottomSheet* sheet = test::SheetDriver::openSheet(window);
    QVERIFY(sheet);
    QCOMPARE(test::SheetDriver(sheet).field(u"labelField"_s)->text(), u"Orders"_s);
    QCOMPARE(test::SheetDriver(sheet).field(u"linkField"_s)->text(), *record.url);
    sheet->dismiss();
    // The sheet must be gone before the box is used, so that the second half starts from the plain
    // page.
    QTRY_VERIFY(!test::SheetDriver::openSheet(window));

    // Asked for again instead of reusing the earlier pointer, which would be stale if the list had
    // changed in the meantime.
    tile = QAccessible::queryAccessibleInterface(grid)->child(0);
    tile->child(0)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    // Waits for the new status to reach storage, then below for the page to catch up. An emptied
    // tab may either hide its grid or keep it visible with no children; both are accepted.
    QTRY_COMPARE(stored(0).size(), 1);
    QTRY_VERIFY(!page->currentTab()->grid()->isVisible() ||
                QAccessible::queryAccessibleInterface(page->currentTab()->grid())->childCount() ==
                    0);
}

TESSARLY_TEMP_DOCUMENTS_MAIN(LinkGridAccessibilityTest)
#include "LinkGridAccessibilityTest.moc"
