/*
 * Checks that the feed receives what a cycle shows, once per shown outcome, and nothing for probes
 * that were superseded or whose cycle is gone. Each test calls render() to start a probe, advances
 * the fake clock to give it a duration, then ends it by its index. The result arrives through the
 * event loop, so the tests wait with QTRY_COMPARE before they read the outcome from the signal
 * spy.
 */
#include "probe/ProbeOutcomes.h"
#include "probe/LinkCycle.h"
#include "ProbeFakes.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace Qt::StringLiterals;
using namespace tessarly;
using namespace tessarly::test;

namespace {

/// A cycle that publishes to a feed, wired the way its card wires it: every render request
/// renders.
struct Fixture
{
    // Members are built in declaration order, so the probe, clock and feed exist before the cycle
    // and the spy that use them.
    explicit Fixture(const ApiData& link)
        : cycle(new LinkCycle(link, probe.function(), clock)),
          shown(&feed, &ProbeOutcomes::outcomeShown)
    {
        QObject::connect(cycle, &LinkCycle::renderRequested, cycle, &LinkCycle::render);
        cycle->publishTo(&feed);
    }
    // The cycle goes before the probe, clock and feed it refers to. When a test has already
    // deleted it, the QPointer is null and this does nothing.
    ~Fixture() { delete cycle; }

    ProbeOutcome outcome(qsizetype index) const
    {
        // The spy stores each emission as a list of arguments, and the outcome is the first of
        // them.
        return shown.at(index).at(0).value<ProbeOutcome>();
    }

    FakeProbe probe;
    FakeClock clock;
    ProbeOutcomes feed;
    QPointer<LinkCycle> cycle;
    QSignalSpy shown;
};

ApiData linkWithId(qint64 id)
{
    ApiData link = makeLink(u"Orders API"_s, u"30"_s, u"10"_s, u"https://127.0.0.1:9/orders"_s);
    // makeLink() gives every link the id 1, so a different id here shows that the published one
    // comes from the link.
    link.id = id;
    return link;
}

} // namespace

class ProbeOutcomesTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shownOutcomeReachesTheFeed_data();
    void shownOutcomeReachesTheFeed();
    void phaseTimesAndBodySizeReachTheFeed();
    void everyShownOutcomeOfACycleIsPublished();
    void supersededProbesAreNeverPublished();
    void removalMidProbePublishesNothing();
    void feedGoneFirstIsNotPublishedTo();
    void linkWithoutIdNameOrAddress();
    void queuedListenerOnAnotherThread();
};

void ProbeOutcomesTest::shownOutcomeReachesTheFeed_data()
{
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("failureText");

    QTest::newRow("success") << true << 204 << QString();
    QTest::newRow("failure with a response") << false << 503 << u"(\n  \"down\": true\n)"_s;
    QTest::newRow("failure without a response")
        << false << 0 << u"Connection timeout after 0:00:01.000000"_s;
}

void ProbeOutcomesTest::shownOutcomeReachesTheFeed()
{
    QFETCH(bool, ok);
    QFETCH(int, status);
    QFETCH(QString, failureText);

    Fixture f(linkWithId(42));
    const qint64 startNs = f.clock.nowNs();
    // The UTC start is not on the fake clock's scale, so it is checked against two real readings
    // taken around render().
    const QDateTime before = QDateTime::currentDateTimeUtc();
    f.cycle->render();
    const QDateTime after = QDateTime::currentDateTimeUtc();

    // The odd 123 ns would vanish if the duration were rounded to microseconds or milliseconds on
    // its way to the feed.
    f.clock.advance(2'500'000'123); // the probe takes 2.5 s and a bit
    QCOMPARE(f.shown.count(), 0);
    if (ok)
        f.probe.succeed(0, status);
    else
        f.probe.fail(0, failureText, status);
    QTRY_COMPARE(f.shown.count(), 1);

    const ProbeOutcome o = f.outcome(0);
    QCOMPARE(o.linkId, 42);
    QCOMPARE(o.name, u"Orders API"_s);
    QCOMPARE(o.url, u"https://127.0.0.1:9/orders"_s);
    QCOMPARE(o.ok, ok);
    QCOMPARE(o.failureText, failureText);
    QCOMPARE(o.httpStatus, status);
    QCOMPARE(o.durationNs, 2'500'000'123);
    QCOMPARE(o.shownAtNs, startNs + 2'500'000'123);
    QCOMPARE(o.shownAtNs, f.cycle->shownAtNs());
    QCOMPARE(o.startedAtUtc.timeSpec(), Qt::UTC);
    QVERIFY2(before <= o.startedAtUtc && o.startedAtUtc <= after,
             qPrintable(o.startedAtUtc.toString(Qt::ISODateWithMs)));
    // What the feed says is what the card shows.
    QCOMPARE(f.cycle->state(), ok ? CycleState::Succeeded : CycleState::Failed);
    QCOMPARE(f.cycle->failureText(), o.failureText);
}

void ProbeOutcomesTest::phaseTimesAndBodySizeReachTheFeed()
{
    Fixture f(linkWithId(5));
    f.cycle->render();
    ProbeResult result{false, 502, u"bad gateway"_s};
    // All five values differ, so two phases swapped on the way would fail the comparison.
    result.phases = PhaseTimes{10, 200, -1, 3000, 3500};
    result.bodyBytes = 1234;
    // succeed() and fail() set only the status and text, so a result with phases and a body size
    // has to go through finish().
    f.probe.finish(0, result);
    QTRY_COMPARE(f.shown.count(), 1);
    QCOMPARE(f.outcome(0).phases, result.phases);
    QCOMPARE(f.outcome(0).bodyBytes, 1234);
    QCOMPARE(f.outcome(0).httpStatus, 502);
}

void ProbeOutcomesTest::everyShownOutcomeOfACycleIsPublished()
{
    // Success, the countdown's own next probe failing, then "Run now" with a probe that ends
    // at once: three outcomes shown, three published, in order.
    Fixture f(linkWithId(7));
    f.cycle->render();
    f.clock.advanceSeconds(1);
    f.probe.succeed(0);
    QTRY_COMPARE(f.shown.count(), 1);

    // This matches the link's waiting time of 30 s after a success; the clock runs the countdown's
    // end inside this call, so the second probe has started when it returns.
    f.clock.advanceSeconds(30); // the countdown ends and renders
    QCOMPARE(f.probe.count(), 2);
    f.clock.advanceSeconds(3);
    f.probe.fail(1, u"down"_s, 500);
    QTRY_COMPARE(f.shown.count(), 2);

    // The failure's 10 s countdown is still pending here, yet the third probe starts within this
    // call.
    f.cycle->requestRender();
    QCOMPARE(f.probe.count(), 3);
    f.probe.succeed(2, 200);
    QTRY_COMPARE(f.shown.count(), 3);

    QCOMPARE(f.outcome(0).ok, true);
    QCOMPARE(f.outcome(0).durationNs, 1 * nsPerSecond);
    QCOMPARE(f.outcome(1).ok, false);
    QCOMPARE(f.outcome(1).failureText, u"down"_s);
    QCOMPARE(f.outcome(1).httpStatus, 500);
    QCOMPARE(f.outcome(1).durationNs, 3 * nsPerSecond);
    // 30 s of countdown plus the 3 s the second probe took.
    QCOMPARE(f.outcome(1).shownAtNs - f.outcome(0).shownAtNs, 33 * nsPerSecond);
    QCOMPARE(f.outcome(2).ok, true);
    // The clock did not move between this probe's start and its end.
    QCOMPARE(f.outcome(2).durationNs, 0);
    QVERIFY(f.outcome(0).startedAtUtc <= f.outcome(1).startedAtUtc);
    QVERIFY(f.outcome(1).startedAtUtc <= f.outcome(2).startedAtUtc);
}

void ProbeOutcomesTest::supersededProbesAreNeverPublished()
{
    Fixture f(linkWithId(3));
    f.cycle->render();
    f.clock.advanceSeconds(1);
    f.cycle->render();
    f.clock.advanceSeconds(1);
    f.cycle->render();
    QCOMPARE(f.probe.count(), 3);

    // The first two end, one each way, after the third started: nobody hears of them.
    f.probe.fail(0, u"first"_s, 500);
    f.probe.succeed(1);
    // Results arrive through the event loop, so a count of 0 proves something only after the loop
    // has had time to deliver them.
    QTest::qWait(20);
    QCOMPARE(f.shown.count(), 0);
    QCOMPARE(f.cycle->state(), CycleState::Probing);

    // The probes started at 0, 1 and 2 s, so ending the third at 2.5 s gives 0.5 s; measured from
    // the first start it would be 2.5 s.
    f.clock.advanceSeconds(0.5);
    f.probe.fail(2, u"latest"_s, 502);
    QTRY_COMPARE(f.shown.count(), 1);
    QCOMPARE(f.outcome(0).failureText, u"latest"_s);
    QCOMPARE(f.outcome(0).httpStatus, 502);
    // Timed from the latest probe's own start, not the first one's.
    QCOMPARE(f.outcome(0).durationNs, nsPerSecond / 2);
    // A second wait shows that the dropped outcomes do not turn up after the latest one either.
    QTest::qWait(20);
    QCOMPARE(f.shown.count(), 1);
}

void ProbeOutcomesTest::removalMidProbePublishesNothing()
{
    Fixture f(linkWithId(5));
    f.cycle->render();
    delete f.cycle; // the card goes while its probe runs
    QVERIFY(f.cycle.isNull());
    // The promise belongs to the fake, not to the cycle, so the probe can still be ended.
    f.probe.succeed(0);
    QTest::qWait(20);
    QCOMPARE(f.shown.count(), 0);
}

void ProbeOutcomesTest::feedGoneFirstIsNotPublishedTo()
{
    // Built without Fixture, because here the feed has to be destroyed while the cycle lives on.
    FakeProbe probe;
    FakeClock clock;
    LinkCycle cycle(linkWithId(9), probe.function(), clock);
    auto feed = std::make_unique<ProbeOutcomes>();
    cycle.publishTo(feed.get());
    cycle.render();
    feed.reset();
    // The cycle notices that the feed is gone, so no dangling pointer is left to publish to when
    // the probe ends.
    QVERIFY(!cycle.outcomes());
    probe.succeed(0);
    QTRY_COMPARE(cycle.state(), CycleState::Succeeded); // shown, published nowhere
}

void ProbeOutcomesTest::linkWithoutIdNameOrAddress()
{
    ApiData link = makeLink(QString(), u"30"_s, u"10"_s);
    // makeLink() always fills in an id and an address, so the missing fields have to be cleared by
    // hand.
    link.id.reset();
    link.nama.reset();
    link.url.reset();
    Fixture f(link);
    f.cycle->render();
    f.probe.fail(0, u"Unspecified error"_s, 0);
    QTRY_COMPARE(f.shown.count(), 1);
    // A missing id is published as 0, and a missing name or address as an empty string.
    QCOMPARE(f.outcome(0).linkId, 0);
    QVERIFY(f.outcome(0).name.isEmpty());
    QVERIFY(f.outcome(0).url.isEmpty());
    QCOMPARE(f.outcome(0).failureText, u"Unspecified error"_s);
}

void ProbeOutcomesTest::queuedListenerOnAnotherThread()
{
    // A listener living on another thread gets its own copy through a queued connection.
    QThread worker;
    QObject listener;
    listener.moveToThread(&worker);
    worker.start();

    Fixture f(linkWithId(11));
    QList<ProbeOutcome> received;
    QThread* receivedOn = nullptr;
    // Guards received and receivedOn, which the worker writes while this thread polls.
    QMutex mutex;
    connect(
        &f.feed, &ProbeOutcomes::outcomeShown, &listener,
        [&](const ProbeOutcome& o) {
            QMutexLocker lock(&mutex);
            received.append(o);
            receivedOn = QThread::currentThread();
        },
        Qt::QueuedConnection);

    f.cycle->render();
    f.clock.advanceSeconds(2);
    f.probe.fail(0, u"(\n  \"e\": 1\n)"_s, 418);
    QTRY_COMPARE(f.shown.count(), 1);
    // The lambda runs anew on each retry and holds the lock only while it reads the size, so the
    // worker can append in between.
    QTRY_VERIFY([&] {
        QMutexLocker lock(&mutex);
        return received.size() == 1;
    }());
    worker.quit();
    // Once the worker has finished, the values below can be read without the lock, and the
    // listener can be destroyed from this thread.
    worker.wait();

    QCOMPARE(receivedOn, &worker);
    QCOMPARE(received.at(0), f.outcome(0));
    QCOMPARE(received.at(0).httpStatus, 418);
    QCOMPARE(received.at(0).durationNs, 2 * nsPerSecond);
}

QTEST_GUILESS_MAIN(ProbeOutcomesTest)
#include "ProbeOutcomesTest.moc"
