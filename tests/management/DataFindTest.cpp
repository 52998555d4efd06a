/*
 * Runs a DataPage in a shown window on top of a DbHelper, sends it keys and mouse clicks, and
 * compares what the grid shows with what the storage holds. A test first calls seed and then
 * makePage, because makePage waits until the grid has links to show. From there the page does its
 * work asynchronously, so results that need a load or a write are polled with the QTRY macros,
 * while typed filtering and selection are checked at once. Storage and clock are shared by the
 * tests; init drops the old page and empties the table between them.
 */
#include "bloc/DataBloc.h"
#include "FakeClock.h"
#include "LinkFixture.h"
#include "management/DataPage.h"
#include "management/DataWidget.h"
#include "management/LinkGrid.h"
#include "storage/ApiException.h"
#include "storage/DbHelper.h"
#include "TempDocuments.h"
#include "views/FindBar.h"
#include "Wait.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>

#include <sqlite3.h>

using namespace Qt::StringLiterals;
using namespace tessarly;

/// The Data page's find bar, the grid's selection and the actions on a selection.
class DataFindTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void findNarrowsTheTilesWithoutALoad();
    void selectionByClickAndKey();
    void switchOffEverythingMatching();
    void deletingOneGoesAtOnceMoreAreAskedOnce();
    void refusedBulkChangeLeavesEveryRow();

private:
    // Blocks until the future is ready. After 10 s qFatal ends the whole test program, not just
    // the current test. result() rethrows an exception held by the future, which is what lets
    // stored catch it.
    template <typename T> T await(QFuture<T> future)
    {
        if (!test::waitFor(future, 10000))
            qFatal("storage did not answer within 10 s");
        return future.result();
    }
    // Reads from the storage directly, past the page. A FetchDataException counts as no rows, so
    // callers can compare sizes without handling it; other exceptions go through.
    QList<ApiData> stored(int status)
    {
        try {
            return await(m_storage.getApi(u"id DESC"_s, status));
        } catch (const FetchDataException&) {
            return {};
        }
    }
    /// `count` active links; every fifth is named "Staging …", the others "Prod …".
    void seed(int count);
    void makePage();
    // Looked up through currentTab() on each call, so after a tab change it follows the tab now
    // shown. Don't keep the pointer across a change of tab.
    LinkGrid* grid() const { return m_page->currentTab()->grid(); }
    QPushButton* button(const QString& name) const { return m_page->findChild<QPushButton*>(name); }
    void clickTile(int index, Qt::KeyboardModifiers mods = {})
    {
        // The tile's body, clear of its box and its button.
        const QRectF tile = grid()->tileRect(index);
        QTest::mouseClick(grid()->viewport(), Qt::LeftButton, mods,
                          QPointF(tile.right() - 12, tile.top() + 12).toPoint());
    }

    // Declared before m_window so that it is destroyed after it: the page is built on this storage
    // and the clock.
    DbHelper m_storage;
    test::FakeClock m_clock;
    std::unique_ptr<QWidget> m_window;
    // Owned by m_window through its layout. It is valid from makePage until m_window is next
    // reset.
    DataPage* m_page = nullptr;
};

// Qt Test calls this before each test function. The window goes first, so no page from the last
// test is still working on the rows being removed.
void DataFindTest::init()
{
    m_window.reset();
    for (const ApiData& record : stored(99))
        await(m_storage.removeApi(*record.id));
}

void DataFindTest::seed(int count)
{
    QList<ApiData> records;
    for (int i = 0; i < count; ++i) {
        // Indices 0, 5, 10 and so on get the Staging name: seed(50) gives 10 of them, seed(40)
        // gives 8.
        const QString name = (i % 5 == 0 ? u"Staging Café %1"_s : u"Prod %1"_s).arg(i);
        records.append(
            test::LinkFixture(name).url(u"http://127.0.0.1:9/%1"_s.arg(i)).time(u"15"_s).status(1));
    }
    await(m_storage.createApis(records));
}

void DataFindTest::makePage()
{
    m_window = std::make_unique<QWidget>();
    auto* layout = new QHBoxLayout(m_window.get());
    m_page = new DataPage(m_storage, m_clock);
    layout->addWidget(m_page);
    m_window->resize(1280, 800);
    m_window->show();
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    // Needs at least one active link in the storage, otherwise this wait times out.
    QTRY_VERIFY(grid()->isVisible() && !grid()->links().isEmpty());
}

void DataFindTest::findNarrowsTheTilesWithoutALoad()
{
    seed(50);
    makePage();
    const ApiDataStream before = m_page->currentTab()->dataBloc()->apiDataStream();
    QVERIFY(!m_page->findBar()->isVisible());

    QTest::keyClick(grid(), Qt::Key_F, Qt::ControlModifier);
    QVERIFY(m_page->findBar()->isVisible());
    QLineEdit* field = m_page->findBar()->field();
    QTRY_VERIFY(field->hasFocus());
    // Typed in lower case and without the accent, yet it must find "Staging Café": matching
    // ignores both.
    QTest::keyClicks(field, u"staging cafe"_s);
    QCOMPARE(grid()->links().size(), 10);
    for (const ApiData& link : grid()->links())
        QVERIFY(link.nama->startsWith(u"Staging Café"_s));
    QVERIFY(m_page->currentTab()->dataBloc()->apiDataStream() == before); // nothing loaded
    // Only the grid is narrowed; the tab still holds all 50 links.
    QCOMPARE(m_page->currentTab()->loadedLinks().size(), 50);

    // The words stay for the other tab, which has no such link.
    m_page->tabBar()->setCurrentIndex(1);
    // Every seeded link has status 1, so this tab has no rows at all and shows errorView. A tab
    // with loaded rows that the words exclude shows noMatchView instead.
    QTRY_VERIFY(m_page->currentTab()->findChild<QWidget*>(u"errorView"_s)->isVisible());
    m_page->tabBar()->setCurrentIndex(0);
    QTRY_COMPARE(grid()->links().size(), 10);

    QTest::keyClick(field, Qt::Key_Escape);
    QVERIFY(!m_page->findBar()->isVisible());
    // With the words gone all links return, in the storage's order, highest id first.
    QCOMPARE(grid()->links(), stored(1));
}

void DataFindTest::selectionByClickAndKey()
{
    seed(12);
    makePage();
    QSignalSpy toggled(grid(), &LinkGrid::statusToggled);
    QSignalSpy edits(grid(), &LinkGrid::editRequested);
    const QList<ApiData> links = grid()->links();
    const auto ids = [&](std::initializer_list<int> indices) {
        QList<qint64> out;
        for (int i : indices)
            out.append(*links.at(i).id);
        return out;
    };
    auto* bar = m_page->findChild<QWidget*>(u"bulkBar"_s);
    QVERIFY(!bar->isVisible());

    clickTile(1, Qt::ControlModifier);
    clickTile(3, Qt::ControlModifier);
    QCOMPARE(grid()->selectedIds(), ids({1, 3}));
    // A screen reader hears which tiles are selected.
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(grid());
    QVERIFY(list && list->child(3));
    QVERIFY(list->child(3)->state().selected);
    QVERIFY(!list->child(2)->state().selected);
    QVERIFY(bar->isVisible());
    QCOMPARE(m_page->findChild<QLabel*>(u"selectedCount"_s)->text(), u"2 selected"_s);
    QVERIFY(button(u"bulkNonaktifkan"_s)->isVisible());
    QVERIFY(!button(u"bulkAktifkan"_s)->isVisible());
    // Shift+click takes the tiles from the current one (3) to the clicked one.
    clickTile(6, Qt::ShiftModifier);
    // Shift adds its range to the selection: tile 1, outside 3 to 6, stays selected.
    QCOMPARE(grid()->selectedIds(), ids({1, 3, 4, 5, 6}));
    // Ctrl+click on a box or on "Edit" selects; it neither toggles nor opens the form.
    const QPoint box = grid()->checkBoxRect(3).center().toPoint();
    QTest::mouseClick(grid()->viewport(), Qt::LeftButton, Qt::ControlModifier, box);
    QCOMPARE(grid()->selectedIds(), ids({1, 4, 5, 6}));
    QCOMPARE(toggled.size(), 0);

    // From the keyboard: Ctrl+Space on the current tile, Ctrl+A, Esc; Space keeps its meaning.
    grid()->setFocus();
    grid()->setCurrentIndex(0);
    QTest::keyClick(grid(), Qt::Key_Space, Qt::ControlModifier);
    // Tile 0 was selected last but comes first, so selectedIds follows tile order, not click
    // order.
    QCOMPARE(grid()->selectedIds(), ids({0, 1, 4, 5, 6}));
    QTest::keyClick(grid(), Qt::Key_Space);
    QCOMPARE(toggled.size(), 1);
    QCOMPARE(toggled.at(0).at(1).toLongLong(), *links.at(0).id);
    QTest::keyClick(grid(), Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(grid()->selectedIds().size(), 12);
    QTest::keyClick(grid(), Qt::Key_Escape);
    QVERIFY(grid()->selectedIds().isEmpty());
    QVERIFY(!bar->isVisible());

    // A plain click lets go of the selection and does what it always did.
    clickTile(2, Qt::ControlModifier);
    QTest::mouseClick(grid()->viewport(), Qt::LeftButton, {},
                      grid()->editButtonRect(5).center().toPoint());
    QVERIFY(grid()->selectedIds().isEmpty());
    QCOMPARE(edits.size(), 1);
}

void DataFindTest::switchOffEverythingMatching()
{
    seed(40);
    makePage();
    QTest::mouseClick(m_page->findChild<QWidget*>(u"findButton"_s), Qt::LeftButton);
    QTest::keyClicks(m_page->findBar()->field(), u"STAGING"_s);
    QCOMPARE(grid()->links().size(), 8);
    grid()->setFocus();
    QTest::keyClick(grid(), Qt::Key_A, Qt::ControlModifier);
    // Ctrl+A takes only the tiles shown, 8 of the 40 loaded.
    QCOMPARE(grid()->selectedIds().size(), 8);

    QTest::mouseClick(button(u"bulkNonaktifkan"_s), Qt::LeftButton);
    // The tab loads again: none of them is active now, the rest are untouched.
    QTRY_VERIFY(m_page->currentTab()->findChild<QWidget*>(u"noMatchView"_s)->isVisible());
    QCOMPARE(m_page->currentTab()->loadedLinks().size(), 32);
    QCOMPARE(stored(1).size(), 32);
    const QList<ApiData> off = stored(0);
    QCOMPARE(off.size(), 8);
    for (const ApiData& link : off)
        QVERIFY(link.nama->startsWith(u"Staging"_s));
    QVERIFY(!m_page->findChild<QWidget*>(u"bulkBar"_s)->isVisible());

    // On "Non-aktif" the same words find them, and "Aktifkan" brings them back.
    m_page->tabBar()->setCurrentIndex(1);
    QTRY_COMPARE(grid()->links().size(), 8);
    QTest::mouseClick(m_page->findChild<QPushButton*>(u"selectShownButton"_s), Qt::LeftButton);
    QVERIFY(button(u"bulkAktifkan"_s)->isVisible());
    QTest::mouseClick(button(u"bulkAktifkan"_s), Qt::LeftButton);
    QTRY_COMPARE(stored(1).size(), 40);
}

void DataFindTest::deletingOneGoesAtOnceMoreAreAskedOnce()
{
    seed(6);
    makePage();
    clickTile(0, Qt::ControlModifier);
    QTest::mouseClick(button(u"bulkHapus"_s), Qt::LeftButton);
    QVERIFY(!m_page->findChild<QMessageBox*>(u"bulkDeleteConfirm"_s));
    QTRY_COMPARE(stored(99).size(), 5);
    // Wait for the reloaded grid before clicking again, since clickTile takes its position from
    // the current tiles.
    QTRY_COMPARE(grid()->links().size(), 5);

    clickTile(0, Qt::ControlModifier);
    clickTile(2, Qt::ShiftModifier);
    QTest::mouseClick(button(u"bulkHapus"_s), Qt::LeftButton);
    // Found right after the click, so the question must open without blocking; a nested exec()
    // would keep mouseClick from returning.
    auto* ask = m_page->findChild<QMessageBox*>(u"bulkDeleteConfirm"_s);
    QVERIFY(ask);
    QTRY_VERIFY(ask->isVisible());
    QVERIFY(ask->text().contains(u"3 links"_s));
    // Enter takes the safe answer.
    QTest::keyClick(ask, Qt::Key_Return);
    QTRY_VERIFY(!m_page->findChild<QMessageBox*>(u"bulkDeleteConfirm"_s));
    // Leaves time for a wrongly started delete to reach the storage before the count is checked.
    QTest::qWait(100);
    QCOMPARE(stored(99).size(), 5);
    QCOMPARE(grid()->selectedIds().size(), 3);

    QTest::mouseClick(button(u"bulkHapus"_s), Qt::LeftButton);
    // Looked up afresh, because the first box has been deleted. The selection kept after the
    // refusal is what this second click acts on.
    ask = m_page->findChild<QMessageBox*>(u"bulkDeleteConfirm"_s);
    QVERIFY(ask);
    QTest::mouseClick(ask->findChild<QPushButton*>(u"confirmDelete"_s), Qt::LeftButton);
    QTRY_COMPARE(stored(99).size(), 2);
    QTRY_COMPARE(grid()->links().size(), 2);
}

void DataFindTest::refusedBulkChangeLeavesEveryRow()
{
    seed(10);
    makePage();
    sqlite3* db = nullptr;
    // A second connection to the same database file. The trigger becomes part of the schema, so it
    // also fires for updates the storage makes on its own connection.
    QCOMPARE(sqlite3_open(test::TempDocuments::current()->databasePath().toUtf8().constData(), &db),
             SQLITE_OK);
    // The fourth row refuses, after three have changed inside the transaction.
    QCOMPARE(sqlite3_exec(db,
                          "CREATE TRIGGER refuse BEFORE UPDATE OF status ON api_link "
                          "WHEN OLD.nama = 'Prod 3' BEGIN SELECT RAISE(ABORT, 'refused'); END",
                          nullptr, nullptr, nullptr),
             SQLITE_OK);
    grid()->setFocus();
    QTest::keyClick(grid(), Qt::Key_A, Qt::ControlModifier);
    const ApiDataStream before = m_page->currentTab()->dataBloc()->apiDataStream();
    QTest::mouseClick(button(u"bulkNonaktifkan"_s), Qt::LeftButton);
    auto* problem = m_page->findChild<QLabel*>(u"bulkProblem"_s);
    QTRY_VERIFY(problem->isVisible());
    QVERIFY(problem->text().contains(u"refused"_s));
    // init removes rows but not triggers, so this one has to be dropped here or it would stay for
    // later updates.
    QCOMPARE(sqlite3_exec(db, "DROP TRIGGER refuse", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    // All 10 are still active: rows changed before the refusal were rolled back with it.
    QCOMPARE(stored(1).size(), 10);
    // An unchanged stream shows that a refused change doesn't make the tab load again.
    QVERIFY(m_page->currentTab()->dataBloc()->apiDataStream() == before);
    QCOMPARE(grid()->selectedIds().size(), 10); // kept for another try
}

TESSARLY_TEMP_DOCUMENTS_MAIN(DataFindTest)
#include "DataFindTest.moc"
