#include "probe/LinkWatcher.h"
#include "LinkFixture.h"
#include "probe/HttpEngine.h"
#include "probe/ProbeOutcomes.h"
#include "ProbeFakes.h"
#include "storage/DbHelper.h"
#include "TempDocuments.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace tessarly;
using namespace tessarly::test;

namespace {

/// A watcher on a fake clock whose cycles probe through a fake probe, following a real
/// storage in a temporary Documents folder. Every probe started is listed with the name of
/// the link it was for.
struct Rig
{
    Rig()
    {
        watcher.setCycleFactory([this](const ApiData& link) {
            return new LinkCycle(
                link,
                [this](const ApiData& l) {
                    probedNames.append(l.nama.value_or(QString()));
                    return probe.function()(l);
                },
                clock);
        });
        // Every test starts from an empty table (the file is shared by the tests).
        QFuture<QList<ApiData>> stored = storage.getApi(u"id"_s, 99);
        while (!stored.isFinished())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        try {
            for (const ApiData& link : stored.result())
                wait(storage.removeApi(*link.id));
        } catch (const std::exception&) {
            // No link stored yet.
        }
        watcher.followStorage(storage);
        QObject::connect(&outcomes, &ProbeOutcomes::outcomeShown, &outcomes,
                         [this](const ProbeOutcome& o) { published.append(o.name); });
    }

    /// Waits for a storage operation and the change signal it sends before it finishes.
    template <typename T> T wait(QFuture<T> future)
    {
        while (!future.isFinished())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QCoreApplication::processEvents(); // deferred deletions of dropped cycles
        return future.result();
    }

    qint64 add(const QString& name, int status = 1)
    {
        return *wait(storage.createApi(LinkFixture(name).time(u"30"_s).status(status))).id;
    }

    FakeClock clock;
    FakeProbe probe;
    ProbeOutcomes outcomes;
    DbHelper storage;
    HttpEngine engine; // the default cycles' (every test gives its own)
    LinkWatcher watcher{ProbeServices{clock, engine}, &outcomes};
    QStringList probedNames;
    QStringList published;
};

} // namespace

class LinkWatcherTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void storageChangesStartRestartAndStopCycles();
    void aSwitchedOffOrDeletedLinkIsNeverProbedAgain_data();
    void aSwitchedOffOrDeletedLinkIsNeverProbedAgain();
    void modesDecideWhoStartsTheCycles();
    void viewDrivenLinksWaitForTheirView();
    void importedLinksAreWatched();
};

void LinkWatcherTest::storageChangesStartRestartAndStopCycles()
{
    Rig rig;
    rig.watcher.setMode(LinkWatcher::Mode::Always);
    QSignalSpy added(&rig.watcher, &LinkWatcher::linkAdded);
    QSignalSpy changed(&rig.watcher, &LinkWatcher::linkChanged);
    QSignalSpy off(&rig.watcher, &LinkWatcher::linkSwitchedOff);
    QSignalSpy deleted(&rig.watcher, &LinkWatcher::linkDeleted);

    // Added active: a cycle that probes at once. Added switched off: no cycle at all.
    const qint64 orders = rig.add(u"Orders"_s);
    rig.add(u"Dormant"_s, 0);
    QCOMPARE(added.count(), 1);
    QCOMPARE(rig.watcher.linkIds(), QList<qint64>{orders});
    QCOMPARE(rig.probedNames, QStringList{u"Orders"_s});
    LinkCycle* cycle = rig.watcher.cycle(orders);
    QVERIFY(cycle && !cycle->isStopped());

    // Its outcome is published; then, counting down, it is renamed: the same cycle probes
    // again at once under the new name, and the dropped probe's outcome goes nowhere.
    rig.probe.succeed(0);
    QTRY_COMPARE(rig.published, QStringList{u"Orders"_s});
    QCOMPARE(cycle->state(), CycleState::Succeeded);
    rig.wait(rig.storage.updateApi(LinkFixture(u"Orders v2"_s).id(orders).time(u"30"_s), orders));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(rig.watcher.cycle(orders), cycle);
    QCOMPARE(rig.probedNames, (QStringList{u"Orders"_s, u"Orders v2"_s}));
    rig.probe.succeed(1);
    QTRY_COMPARE(rig.published.size(), 2);
    QCOMPARE(rig.published.last(), u"Orders v2"_s);

    // Switched off mid-probe: the cycle goes, its outcome is dropped; switched on again: a
    // new cycle probes at once.
    rig.clock.advanceSeconds(30);
    QCOMPARE(rig.probe.count(), 3); // the countdown ended
    rig.wait(rig.storage.updateStatusApi(0, orders));
    QCOMPARE(off.count(), 1);
    QVERIFY(!rig.watcher.cycle(orders));
    rig.probe.succeed(2);
    QCoreApplication::processEvents();
    QCOMPARE(rig.published.size(), 2);
    rig.wait(rig.storage.updateStatusApi(1, orders));
    QCOMPARE(added.count(), 2);
    QVERIFY(rig.watcher.cycle(orders));
    QCOMPARE(rig.probe.count(), 4);

    // Deleted: the cycle goes and the deletion is told, once per deletion.
    rig.wait(rig.storage.removeApi(orders));
    QCOMPARE(deleted.count(), 1);
    QCOMPARE(deleted.at(0).at(0).toLongLong(), orders);
    QCOMPARE(rig.watcher.count(), 0);
    QVERIFY(!rig.watcher.isWatching());
}

void LinkWatcherTest::aSwitchedOffOrDeletedLinkIsNeverProbedAgain_data()
{
    QTest::addColumn<bool>("remove");
    QTest::addColumn<double>("after"); // seconds into the 30-second countdown
    QTest::newRow("switched off while probing") << false << -1.0;
    QTest::newRow("switched off counting down") << false << 10.0;
    QTest::newRow("deleted while probing") << true << -1.0;
    QTest::newRow("deleted counting down") << true << 29.0;
}

void LinkWatcherTest::aSwitchedOffOrDeletedLinkIsNeverProbedAgain()
{
    QFETCH(bool, remove);
    QFETCH(double, after);
    Rig rig;
    rig.watcher.setMode(LinkWatcher::Mode::Always);
    const qint64 id = rig.add(u"Orders"_s);
    const qint64 other = rig.add(u"Auth"_s);
    QCOMPARE(rig.probe.count(), 2);
    int done = 0;
    const auto finishAll = [&] {
        while (done < rig.probe.count())
            rig.probe.succeed(done++);
    };
    if (after >= 0) {
        finishAll();
        QTRY_COMPARE(rig.published.size(), 2);
        rig.clock.advanceSeconds(after);
    }
    if (remove)
        rig.wait(rig.storage.removeApi(id));
    else
        rig.wait(rig.storage.updateStatusApi(0, id));

    // Minutes later, and through every mode: only the other link was probed again.
    rig.watcher.setMode(LinkWatcher::Mode::Off);
    rig.watcher.setMode(LinkWatcher::Mode::Always);
    for (int i = 0; i < 10; ++i) {
        finishAll();
        QTRY_COMPARE(rig.watcher.cycle(other)->state(), CycleState::Succeeded);
        rig.clock.advanceSeconds(31);
    }
    QCOMPARE(rig.probedNames.count(u"Orders"_s), 1);
    QVERIFY(rig.probedNames.count(u"Auth"_s) > 5);
    QVERIFY(!rig.watcher.cycle(id));
    QVERIFY(rig.watcher.cycle(other));
}

void LinkWatcherTest::modesDecideWhoStartsTheCycles()
{
    // The Home page's cards start the cycles; then the Data page is shown.
    Rig rig;
    QSignalSpy watching(&rig.watcher, &LinkWatcher::watchingChanged);
    LinkCycle* a = rig.watcher.cycleFor(LinkFixture(u"A"_s).id(1).time(u"30"_s));
    LinkCycle* b = rig.watcher.cycleFor(LinkFixture(u"B"_s).id(2).time(u"30"_s));
    QCOMPARE(rig.watcher.cycleFor(LinkFixture(u"A"_s).id(1)), a); // one cycle per link
    QCOMPARE(rig.probe.count(), 0);                               // made stopped
    QVERIFY(rig.watcher.isWatching());
    a->render();
    b->render();
    rig.probe.succeed(0);
    rig.probe.succeed(1);
    QTRY_COMPARE(rig.published.size(), 2);

    // Watching in the background: the Data page shown changes nothing, the countdowns end
    // and probe as they would on Home, and a card letting its cycle go does not stop it.
    rig.watcher.setMode(LinkWatcher::Mode::Always);
    rig.watcher.release(a);
    QCOMPARE(rig.probe.count(), 2);
    rig.clock.advanceSeconds(30);
    QCOMPARE(rig.probe.count(), 4);
    rig.probe.succeed(2);
    rig.probe.succeed(3);
    QTRY_COMPARE(rig.published.size(), 4);

    // Not in the background: the Data page shown stops every cycle, mid-probe or counting.
    rig.clock.advanceSeconds(30);
    QCOMPARE(rig.probe.count(), 6);
    rig.watcher.setMode(LinkWatcher::Mode::Off);
    QVERIFY(!rig.watcher.isWatching());
    QCOMPARE(watching.count(), 2); // on with the first link, off now
    QVERIFY(a->isStopped() && b->isStopped());
    rig.probe.succeed(4);
    rig.clock.advanceSeconds(300);
    a->requestRender(); // a late "Run now"
    QCoreApplication::processEvents();
    QCOMPARE(rig.probe.count(), 6);
    QCOMPARE(rig.published.size(), 4);

    // The background choice turned on while Data is shown: every link is probed at once.
    rig.watcher.setMode(LinkWatcher::Mode::Always);
    QCOMPARE(rig.probe.count(), 8);
    QVERIFY(!a->isStopped() && !b->isStopped());
}

void LinkWatcherTest::viewDrivenLinksWaitForTheirView()
{
    // On Home without background watching, a link saved meanwhile gets a stopped cycle: the
    // page probes it when it renders its card, as it always did; a card let go stops its
    // cycle as it did when the card owned it.
    Rig rig;
    const qint64 id = rig.add(u"Orders"_s);
    LinkCycle* cycle = rig.watcher.cycle(id);
    QVERIFY(cycle && cycle->isStopped());
    QCOMPARE(rig.probe.count(), 0);
    QCOMPARE(rig.watcher.cycleFor(LinkFixture(u"Orders"_s).id(id)), cycle);
    cycle->render();
    QCOMPARE(rig.probedNames, QStringList{u"Orders"_s});
    rig.watcher.release(cycle);
    QVERIFY(cycle->isStopped());
    rig.probe.succeed(0);
    rig.clock.advanceSeconds(300);
    QCoreApplication::processEvents();
    QCOMPARE(rig.probe.count(), 1);
    QVERIFY(rig.published.isEmpty());
}

void LinkWatcherTest::importedLinksAreWatched()
{
    Rig rig;
    rig.watcher.setMode(LinkWatcher::Mode::Always);
    QSignalSpy added(&rig.watcher, &LinkWatcher::linkAdded);
    // One import stores both in one transaction: the active one is probed at once, the
    // switched-off one gets no cycle.
    const QList<ApiData> stored = rig.wait(rig.storage.createApis(
        {LinkFixture(u"Imported"_s).time(u"30"_s), LinkFixture(u"Off"_s).status(0)}));
    QCOMPARE(stored.size(), 2);
    QCOMPARE(added.count(), 1);
    QCOMPARE(rig.watcher.linkIds(), QList<qint64>{*stored.at(0).id});
    QCOMPARE(rig.probedNames, QStringList{u"Imported"_s});
}

TESSARLY_TEMP_DOCUMENTS_MAIN(LinkWatcherTest)
#include "LinkWatcherTest.moc"
