// A tile's context menu: "Riwayat" asks for that tile's link's history, from a right click on
// the tile or the context-menu key on the current tile; outside the tiles no menu opens.

#include "management/LinkGrid.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace tessarly;

namespace {

// Each field follows from `id`, so a link built again by `tile(2)` can be compared with the one
// that a signal carried.
ApiData tile(qint64 id)
{
    ApiData link;
    link.id = id;
    link.nama = u"Link %1"_s.arg(id);
    link.url = u"http://127.0.0.1:9/%1"_s.arg(id);
    link.time = u"30"_s;
    link.status = 1;
    return link;
}

/// The menu the grid has open (closed ones may linger until their deferred deletion).
QMenu* openMenu(LinkGrid& grid)
{
    // A closed menu can still be a child of the grid under the same name, so finding one is not
    // enough: visibility decides.
    for (QMenu* menu : grid.findChildren<QMenu*>(u"tileMenu"_s)) {
        if (menu->isVisible())
            return menu;
    }
    return nullptr;
}

/// The open menu's "Riwayat" entry.
QAction* openHistoryAction(LinkGrid& grid)
{
    // Null both when no menu is open and when the open one lacks the entry, so callers can poll
    // it.
    QMenu* menu = openMenu(grid);
    return menu ? menu->findChild<QAction*>(u"historyAction"_s) : nullptr;
}

} // namespace

class LinkGridMenuTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void riwayatAsksForTheTilesHistory();
    void keysOpenTheCurrentTilesMenu_data();
    void keysOpenTheCurrentTilesMenu();
};

void LinkGridMenuTest::riwayatAsksForTheTilesHistory()
{
    LinkGrid grid;
    grid.resize(900, 600);
    // The ids run against the indexes (index 0 is id 3, index 1 is id 2, index 2 is id 1), so an
    // id mistaken for an index shows up in the comparisons.
    grid.setLinks({tile(3), tile(2), tile(1)});
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    // One spy covers the whole test and its count adds up: 1 after the click, 2 after the key,
    // still 2 after the gap.
    QSignalSpy requested(&grid, &LinkGrid::historyRequested);

    // A right click on the second tile.
    const QPoint onSecond = grid.tileRect(1).center().toPoint();
    QContextMenuEvent click(QContextMenuEvent::Mouse, onSecond,
                            grid.viewport()->mapToGlobal(onSecond));
    QApplication::sendEvent(grid.viewport(), &click);
    QAction* action = openHistoryAction(grid);
    QVERIFY(action);
    QCOMPARE(action->text(), u"Riwayat"_s);
    QCOMPARE(grid.currentIndex(), 1);
    action->trigger();
    QCOMPARE(requested.count(), 1);
    QCOMPARE(requested.at(0).at(0).value<ApiData>(), tile(2));
    // The menu must be closed before the next step, because `openMenu` returns the first visible
    // one it finds.
    qobject_cast<QMenu*>(action->parent())->close();

    // The context-menu key opens it for the current tile.
    grid.setFocus();
    // A different tile from the one clicked: the expected link is now `tile(1)`, not `tile(2)`
    // again.
    grid.setCurrentIndex(2);
    // The position is only the grid's corner, so the tile has to come from the current index.
    QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(0, 0),
                          grid.mapToGlobal(QPoint(0, 0)));
    QApplication::sendEvent(&grid, &key);
    QTRY_VERIFY(openHistoryAction(grid));
    action = openHistoryAction(grid);
    action->trigger();
    QCOMPARE(requested.count(), 2);
    QCOMPARE(requested.at(1).at(0).value<ApiData>(), tile(1));
    qobject_cast<QMenu*>(action->parent())->close();

    // Between the tiles there is no menu.
    QVERIFY(!openMenu(grid));
    // Half a gap past the first tile's right edge, at its middle height, lies between the first
    // two tiles.
    const QPoint gap(grid.tileRect(0).right() + LinkGrid::gap / 2,
                     int(grid.tileRect(0).center().y()));
    QContextMenuEvent between(QContextMenuEvent::Mouse, gap, grid.viewport()->mapToGlobal(gap));
    QApplication::sendEvent(grid.viewport(), &between);
    QVERIFY(!openMenu(grid));
    QCOMPARE(requested.count(), 2);
}

void LinkGridMenuTest::keysOpenTheCurrentTilesMenu_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<bool>("opens");
    QTest::newRow("Menu") << int(Qt::Key_Menu) << Qt::KeyboardModifiers() << true;
    QTest::newRow("Shift+F10") << int(Qt::Key_F10) << Qt::KeyboardModifiers(Qt::ShiftModifier)
                               << true;
    QTest::newRow("F10 alone") << int(Qt::Key_F10) << Qt::KeyboardModifiers() << false;
}

void LinkGridMenuTest::keysOpenTheCurrentTilesMenu()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(bool, opens);
    LinkGrid grid;
    grid.resize(900, 600);
    grid.setLinks({tile(3), tile(2), tile(1)});
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    // A widget gets keyboard focus only in an active window, so activation comes before `setFocus`
    // and the key click.
    grid.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&grid));
    grid.setFocus();
    grid.setCurrentIndex(1);
    QSignalSpy requested(&grid, &LinkGrid::historyRequested);

    QTest::keyClick(&grid, Qt::Key(key), modifiers);
    if (!opens) {
        // A menu that must not appear gives nothing to wait for, so the event loop runs for 50 ms
        // before the check.
        QTest::qWait(50);
        QVERIFY(!openMenu(grid));
        return;
    }
    QTRY_VERIFY(openHistoryAction(grid));
    QAction* action = openHistoryAction(grid);
    action->trigger();
    QCOMPARE(requested.count(), 1);
    QCOMPARE(requested.at(0).at(0).value<ApiData>(), tile(2));
    qobject_cast<QMenu*>(action->parent())->close();
}

QTEST_MAIN(LinkGridMenuTest)
#include "LinkGridMenuTest.moc"
