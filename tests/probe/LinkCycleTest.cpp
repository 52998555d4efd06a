#include "probe/LinkCycle.h"
#include "ProbeFakes.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;
using namespace tessarly;
using namespace tessarly::test;

namespace {

/// A cycle wired the way its card wires it: every render request renders.
struct Fixture
{
    explicit Fixture(const ApiData& link) : cycle(new LinkCycle(link, probe.function(), clock))
    {
        QObject::connect(cycle, &LinkCycle::renderRequested, cycle, &LinkCycle::render);
    }
    ~Fixture() { delete cycle; }

    FakeProbe probe;
    FakeClock clock;
    QPointer<LinkCycle> cycle;
};

} // namespace

class LinkCycleTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void succeededThenNextProbeAfterInterval();
    void failedThenRunNowProbesAtOnce();
    void onlyTheLatestOfThreeRendersIsShown();
    void renderDuringCountdownDropsIt();
    void zeroWaitsKeepProbeStartsASecondApart();
    void removalMidProbeDropsItsOutcome();
    void removalDuringCountdownStopsIt();
    void intervals_data();
    void intervals();
    void realClockDeadlineEndsCountdown();
    void realClockDeadlinesEachFireAtTheirTime();
};

void LinkCycleTest::succeededThenNextProbeAfterInterval()
{
    Fixture f(makeLink(u"a"_s, u"30"_s, u"10"_s));
    f.cycle->render();
    QCOMPARE(f.cycle->state(), CycleState::Probing);
    QCOMPARE(f.probe.count(), 1);

    f.clock.advanceSeconds(2.5); // the probe takes 2.5 s
    f.probe.succeed(0);
    QTRY_COMPARE(f.cycle->state(), CycleState::Succeeded);
    QCOMPARE(f.cycle->shownAtNs(), f.clock.nowNs());
    QCOMPARE(f.cycle->countdown().seconds, std::optional<qint64>(30));

    // The next probe starts L seconds after the outcome was shown, not after it started.
    f.clock.advance(30 * nsPerSecond - 1);
    QCoreApplication::processEvents();
    QCOMPARE(f.probe.count(), 1);
    QCOMPARE(f.cycle->state(), CycleState::Succeeded);
    f.clock.advance(1);
    QCOMPARE(f.probe.count(), 2);
    QCOMPARE(f.cycle->state(), CycleState::Probing);
}

void LinkCycleTest::failedThenRunNowProbesAtOnce()
{
    Fixture f(makeLink(u"a"_s, u"30"_s, u"10"_s));
    f.cycle->render();
    f.probe.fail(0, u"(\n  \"error\": \"missing\"\n)"_s, 404);
    QTRY_COMPARE(f.cycle->state(), CycleState::Failed);
    QCOMPARE(f.cycle->failureText(), u"(\n  \"error\": \"missing\"\n)"_s);
    QCOMPARE(f.cycle->countdown().seconds, std::optional<qint64>(10));
    QCOMPARE(f.clock.pendingCount(), 1);

    f.clock.advanceSeconds(4);
    f.cycle->requestRender(); // "Run now"
    QCOMPARE(f.cycle->state(), CycleState::Probing);
    QCOMPARE(f.probe.count(), 2);
    QVERIFY(f.cycle->failureText().isEmpty());
    // The failure countdown went with the Failed display: nothing fires 6 s later.
    QCOMPARE(f.clock.pendingCount(), 0);
    f.clock.advanceSeconds(60);
    QCOMPARE(f.probe.count(), 2);

    // The next outcome gets a fresh countdown from its full length.
    f.probe.fail(1, u"null"_s);
    QTRY_COMPARE(f.cycle->state(), CycleState::Failed);
    QCOMPARE(f.cycle->shownAtNs(), f.clock.nowNs());
    f.clock.advanceSeconds(10);
    QCOMPARE(f.probe.count(), 3);
}

void LinkCycleTest::onlyTheLatestOfThreeRendersIsShown()
{
    Fixture f(makeLink(u"a"_s, u"30"_s, u"10"_s));
    QSignalSpy changes(f.cycle.data(), &LinkCycle::stateChanged);
    f.cycle->render();
    f.cycle->render();
    f.cycle->render();
    QCOMPARE(f.probe.count(), 3);

    // The first two end before the third: the card keeps showing "Running".
    f.probe.succeed(0);
    f.probe.fail(1, u"second"_s);
    QTest::qWait(20);
    QCOMPARE(f.cycle->state(), CycleState::Probing);
    QCOMPARE(changes.count(), 3);

    f.probe.fail(2, u"third"_s);
    QTRY_COMPARE(f.cycle->state(), CycleState::Failed);
    QCOMPARE(f.cycle->failureText(), u"third"_s);
    QCOMPARE(f.clock.pendingCount(), 1);
}

void LinkCycleTest::renderDuringCountdownDropsIt()
{
    // A second render while the first probe runs: the second probe's outcome is shown even
    // when the first one ends later with another outcome.
    Fixture f(makeLink(u"a"_s, u"5"_s, u"10"_s));
    f.cycle->render();
    f.cycle->render();
    f.probe.succeed(1);
    QTRY_COMPARE(f.cycle->state(), CycleState::Succeeded);
    f.probe.fail(0, u"late"_s);
    QTest::qWait(20);
    QCOMPARE(f.cycle->state(), CycleState::Succeeded);
    QVERIFY(f.cycle->failureText().isEmpty());

    // The page renders the card during its countdown: the countdown is dropped.
    f.clock.advanceSeconds(3);
    f.cycle->render();
    QCOMPARE(f.probe.count(), 3);
    f.clock.advanceSeconds(3);
    QCOMPARE(f.probe.count(), 3);
}

void LinkCycleTest::zeroWaitsKeepProbeStartsASecondApart()
{
    // "time" and "errorDuration" of 0 against a server that answers at once: the countdown
    // shows 0 and ends at once, but the next probe starts no sooner than a second after the
    // previous one started.
    Fixture f(makeLink(u"a"_s, u"0"_s, u"0"_s));
    QList<qint64> starts;
    QObject::connect(f.cycle, &LinkCycle::stateChanged, f.cycle, [&] {
        if (f.cycle->state() == CycleState::Probing)
            starts.append(f.clock.nowNs());
    });
    f.cycle->render();
    const qint64 first = f.clock.nowNs();
    const qint64 step = nsPerSecond / 4;
    for (int i = 0; i < 40 && f.clock.nowNs() - first < 10 * nsPerSecond; ++i) {
        const int latest = f.probe.count() - 1;
        if (latest % 2 == 0)
            f.probe.succeed(latest);
        else
            f.probe.fail(latest, u"down"_s);
        QTRY_VERIFY(f.cycle->state() != CycleState::Probing);
        QCOMPARE(f.cycle->countdown().seconds, std::optional<qint64>(0));
        QCOMPARE(f.cycle->shownAtNs(), f.clock.nowNs()); // the 0 is shown, and over at once
        while (f.cycle->state() != CycleState::Probing)
            f.clock.advance(step);
    }
    // One start per second of clock, never two within a second.
    QCOMPARE(starts.size(), 11);
    for (qsizetype i = 1; i < starts.size(); ++i)
        QVERIFY2(starts[i] - starts[i - 1] >= LinkCycle::minAutoRestartSpacingNs,
                 qPrintable(QString::number(starts[i] - starts[i - 1])));

    // A probe that itself took longer than the spacing is followed at once.
    const int slow = f.probe.count();
    f.clock.advanceSeconds(2.5);
    f.probe.succeed(slow - 1);
    QTRY_COMPARE(f.probe.count(), slow + 1);

    // "Run now" is one press of the user's: it is never held back.
    const int before = f.probe.count();
    f.probe.fail(before - 1, u"down"_s);
    QTRY_COMPARE(f.cycle->state(), CycleState::Failed);
    f.cycle->requestRender();
    QCOMPARE(f.probe.count(), before + 1);
    QCOMPARE(f.cycle->probeStartedAtNs(), f.clock.nowNs());
}

void LinkCycleTest::removalMidProbeDropsItsOutcome()
{
    Fixture f(makeLink(u"a"_s, u"0"_s, u"0"_s));
    QSignalSpy changes(f.cycle.data(), &LinkCycle::stateChanged);
    f.cycle->render();
    QCOMPARE(changes.count(), 1);
    delete f.cycle;
    // The probe runs to its end; nobody hears of it and nothing new starts.
    f.probe.succeed(0);
    QTest::qWait(20);
    QCOMPARE(changes.count(), 1);
    QCOMPARE(f.probe.count(), 1);
}

void LinkCycleTest::removalDuringCountdownStopsIt()
{
    Fixture f(makeLink(u"a"_s, u"30"_s, u"10"_s));
    f.cycle->render();
    f.probe.succeed(0);
    QTRY_COMPARE(f.cycle->state(), CycleState::Succeeded);
    QCOMPARE(f.clock.pendingCount(), 1);
    delete f.cycle;
    QCOMPARE(f.clock.pendingCount(), 0);
    f.clock.advanceSeconds(31);
    QCOMPARE(f.probe.count(), 1);
}

void LinkCycleTest::intervals_data()
{
    QTest::addColumn<bool>("probeOk");
    QTest::addColumn<QString>("time");
    QTest::addColumn<std::optional<QString>>("errorDuration");
    QTest::addColumn<qint64>("seconds"); // -1: no countdown can be built
    QTest::addColumn<QString>("problemMentions");

    const std::optional<QString> ten = u"10"_s;
    QTest::newRow("time 90") << true << u"90"_s << ten << qint64(90) << QString();
    QTest::newRow("time with blanks and sign")
        << true << u" +7 "_s << ten << qint64(7) << QString();
    QTest::newRow("time letters") << true << u"abc"_s << ten << qint64(-1) << u"\"abc\""_s;
    QTest::newRow("time fraction") << true << u"1.5"_s << ten << qint64(-1) << u"\"1.5\""_s;
    QTest::newRow("time only blanks") << true << u"  "_s << ten << qint64(-1) << u"whole number"_s;
    QTest::newRow("time negative") << true << u"-5"_s << ten << qint64(-1) << u"negative"_s;
    QTest::newRow("time beyond 64 bits")
        << true << u"99999999999999999999"_s << ten << qint64(-1) << u"whole number"_s;
    QTest::newRow("time too large")
        << true << u"9000000000"_s << ten << qint64(-1) << u"more seconds"_s;
    QTest::newRow("error wait absent")
        << false << u"30"_s << std::optional<QString>() << qint64(-1) << u"Error waiting time"_s;
    QTest::newRow("error wait letters")
        << false << u"30"_s << std::optional<QString>(u"x1"_s) << qint64(-1) << u"\"x1\""_s;
    QTest::newRow("error wait negative")
        << false << u"30"_s << std::optional<QString>(u"-1"_s) << qint64(-1) << u"negative"_s;
}

void LinkCycleTest::intervals()
{
    QFETCH(bool, probeOk);
    QFETCH(QString, time);
    QFETCH(std::optional<QString>, errorDuration);
    QFETCH(qint64, seconds);
    QFETCH(QString, problemMentions);

    Fixture f(makeLink(u"a"_s, time, errorDuration));
    f.cycle->render();
    if (probeOk)
        f.probe.succeed(0);
    else
        f.probe.fail(0, u"down"_s);
    QTRY_COMPARE(f.cycle->state(), probeOk ? CycleState::Succeeded : CycleState::Failed);
    const CountdownLength& length = f.cycle->countdown();
    if (seconds >= 0) {
        QCOMPARE(length.seconds, std::optional<qint64>(seconds));
        QCOMPARE(f.clock.pendingCount(), 1);
        return;
    }
    // No countdown: the card stays calmly where it is, nothing is scheduled, nothing spins.
    QVERIFY(!length.seconds);
    QVERIFY2(length.problem.contains(problemMentions), qPrintable(length.problem));
    QCOMPARE(f.clock.pendingCount(), 0);
    f.clock.advanceSeconds(3600);
    QTest::qWait(20);
    QCOMPARE(f.probe.count(), 1);
    // "Run now" and Reload still probe it.
    f.cycle->requestRender();
    QCOMPARE(f.probe.count(), 2);
}

void LinkCycleTest::realClockDeadlineEndsCountdown()
{
    // The system clock's precise single-shot deadline, with a one-second interval.
    FakeProbe probe;
    LinkCycle cycle(makeLink(u"a"_s, u"1"_s, u"1"_s), probe.function(), Clock::system());
    connect(&cycle, &LinkCycle::renderRequested, &cycle, &LinkCycle::render);
    cycle.render();
    probe.succeed(0);
    QTRY_COMPARE(cycle.state(), CycleState::Succeeded);
    const qint64 shownAt = cycle.shownAtNs();
    QTRY_COMPARE_WITH_TIMEOUT(probe.count(), 2, 3000);
    const qint64 waitedNs = Clock::system().nowNs() - shownAt;
    QVERIFY2(waitedNs >= nsPerSecond, qPrintable(QString::number(waitedNs)));
}

void LinkCycleTest::realClockDeadlinesEachFireAtTheirTime()
{
    // Every deadline of the thread waits in one queue on one timer; each call must still run
    // no sooner than its own deadline, in deadline order (scheduling order on a tie), once,
    // and never when cancelled - also by a call that runs just before it - or when its
    // context is gone.
    Clock& clock = Clock::system();
    QObject context;
    struct Fired
    {
        int call;
        qint64 atNs;
    };
    std::vector<Fired> fired;
    std::vector<std::unique_ptr<ScheduledCall>> calls;
    const qint64 startNs = clock.nowNs();
    const int offsetsMs[] = {150, 30, 70, 70, 0, 110, 70};
    for (int i = 0; i < 7; ++i) {
        calls.push_back(clock.callAt(
            startNs + offsetsMs[i] * 1'000'000LL, &context, [&fired, &calls, &clock, i] {
                fired.push_back({i, clock.nowNs()});
                if (i == 2)
                    calls[6].reset(); // due at the same moment, cancelled by its neighbour
            }));
    }
    // Never from inside callAt(), even for a deadline already passed.
    QVERIFY(fired.empty());
    calls[5].reset();
    auto gone = std::make_unique<QObject>();
    auto orphan = clock.callAt(startNs + 40'000'000, gone.get(), [&fired] {
        fired.push_back({99, 0});
    });
    gone.reset();

    QTRY_COMPARE_WITH_TIMEOUT(fired.size(), std::size_t(5), 3000);
    QTest::qWait(200); // nothing else comes
    QCOMPARE(fired.size(), std::size_t(5));
    const int expected[] = {4, 1, 2, 3, 0};
    for (int k = 0; k < 5; ++k) {
        QCOMPARE(fired[k].call, expected[k]);
        const qint64 dueNs = startNs + offsetsMs[expected[k]] * 1'000'000LL;
        QVERIFY2(fired[k].atNs >= dueNs, qPrintable(QString::number(dueNs - fired[k].atNs)));
    }
}

QTEST_GUILESS_MAIN(LinkCycleTest)
#include "LinkCycleTest.moc"
