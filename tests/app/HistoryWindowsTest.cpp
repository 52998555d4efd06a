// Opening a link's history from the main window: both pages' requests reach the window, and
// the application keeps one history window per link (a second request raises it), and each
// follows its link's outcomes.

#include "app/HistoryWindows.h"
#include "app/PageArea.h"
#include "app/RootPage.h"
#include "app/SidebarState.h"
#include "base/Clock.h"
#include "FakeHistorySource.h"
#include "management/DataPage.h"
#include "historyview/HistoryView.h"
#include "monitoring/HomePage.h"
#include "probe/HttpEngine.h"
#include "probe/ProbeOutcomes.h"
#include "storage/DbHelper.h"
#include "TempDocuments.h"

#include <QSignalSpy>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace tessarly;

namespace {

ApiData link(qint64 id)
{
    ApiData l;
    l.id = id;
    l.nama = u"Link %1"_s.arg(id);
    l.url = u"http://127.0.0.1:9/%1"_s.arg(id);
    return l;
}

} // namespace

class HistoryWindowsTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bothPagesAskTheWindow();
    void oneWindowPerLink();
};

void HistoryWindowsTest::bothPagesAskTheWindow()
{
    DbHelper storage;
    ProbeOutcomes outcomes;
    test::FakeHistorySource source;
    HttpEngine engine;
    RootPage root(storage, ProbeServices{Clock::system(), engine},
                  HomeSources{.outcomes = &outcomes, .history = &source});
    QSignalSpy requested(&root, &RootPage::historyRequested);

    auto* home = qobject_cast<HomePage*>(root.pageArea()->currentPage());
    QVERIFY(home);
    Q_EMIT home->historyRequested(link(4));
    QCOMPARE(requested.count(), 1);
    QCOMPARE(requested.at(0).at(0).value<ApiData>(), link(4));

    root.sidebarState().selectIndex(1);
    auto* data = qobject_cast<DataPage*>(root.pageArea()->currentPage());
    QVERIFY(data);
    Q_EMIT data->historyRequested(link(5));
    QCOMPARE(requested.count(), 2);
    QCOMPARE(requested.at(1).at(0).value<ApiData>(), link(5));
}

void HistoryWindowsTest::oneWindowPerLink()
{
    QWidget window;
    test::FakeHistorySource source;
    ProbeOutcomes outcomes;
    HistoryWindows windows(&source, &window, &outcomes);

    HistoryView* first = windows.open(link(1));
    QVERIFY(first && first->isVisible());
    QCOMPARE(first->parentWidget(), &window);
    QVERIFY(first->isWindow());
    QTRY_VERIFY(!first->isLoading());
    const int reads = source.reads();
    QCOMPARE(windows.open(link(1)), first); // raised, not opened again
    QCOMPARE(source.reads(), reads + 1);    // and its figures read again
    QTRY_VERIFY(!first->isLoading());
    HistoryView* other = windows.open(link(2));
    QVERIFY(other != first);
    QCOMPARE(windows.view(1), first);
    QCOMPARE(windows.view(2), other);

    // A closed window goes; the next request opens a new one.
    QPointer<HistoryView> closed = first;
    first->close();
    QTRY_VERIFY(!closed);
    QCOMPARE(windows.view(1), nullptr);
    HistoryView* again = windows.open(link(1));
    QVERIFY(again && again->isVisible());
    QCOMPARE(windows.view(1), again);

    // Each window follows its link's outcomes: a new one has it read again.
    QTRY_VERIFY(!again->isLoading() && !other->isLoading());
    const int before = source.reads();
    ProbeOutcome outcome;
    outcome.linkId = 1;
    outcomes.publish(outcome);
    QTRY_COMPARE(source.reads(), before + 1);
    QTRY_VERIFY(!again->isLoading() && !again->refreshPending());
    QCOMPARE(source.reads(), before + 1); // the other link's window read nothing
}

TESSARLY_TEMP_DOCUMENTS_MAIN(HistoryWindowsTest)
#include "HistoryWindowsTest.moc"
