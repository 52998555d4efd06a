/*
 * Runs an AlertEngine through short scripts of link outcomes and checks what it hands out, with
 * both clocks advanced by the tests so that nothing waits for real time. Script turns each word of
 * a script into one engine call, moves the clocks on and drains the alerts due, keeping them as
 * titles, as full alerts and as lines describing the screen. The table-driven tests pair a script
 * with the expected titles or screen lines. Other tests feed the engine observations directly, or
 * check the text, duration and settings helpers by themselves. An expected list must match
 * exactly, so an extra alert fails a row just as a missing one does.
 */
#include "alerts/AlertEngine.h"
#include "alerts/NotificationText.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace tessarly;
using namespace Qt::StringLiterals;

namespace {

// Nanoseconds, the unit of the engine's steady clock; the UTC clock is moved in milliseconds
// instead.
constexpr qint64 second = AlertEngine::secondNs;

/// Feeds the engine a script of outcomes and events on its own two clocks, collecting the
/// titles of what is sent. Every step takes one second.
///   A+  A succeeds            A-  A answers with an error      A!  A cannot connect
///   A@  A was down (for an hour) when the program last ran
///   off / on   the machine loses / regains the network
///   +Ns  N seconds pass       sleep   the computer sleeps 10 minutes
///   pause / pause1h / resume
///   muteA / unmuteA   A's own alerts off / on      A=3/2  A's own counts: 3 down, 2 up
///   A~  A fails TLS (the text "null", the reason in the detail)
///   slowA  A is slow above 1000 ms        As  A succeeds in 3000 ms (A+ takes 100 ms)
class Script
{
public:
    // Scripts run without settings count on the defaults: two failures confirm a Down and one
    // success confirms a recovery.
    explicit Script(const AlertSettings& settings = {}) : engine(settings) {}

    // Results pile up in the members, so a second call on the same Script would return the first
    // call's titles as well. The tests therefore make a new Script for each independent sequence.
    QStringList run(const QString& script)
    {
        for (const QString& step : script.split(u' ', Qt::SkipEmptyParts)) {
            apply(step);
            // What a step makes due at once is taken before the clock moves, so it carries the
            // step's own time and not that of a second later.
            collect();
            tick(second);
            collect();
        }
        // A change confirmed by the last step may still be waiting to be gathered with others. The
        // extra ten seconds let it leave, which is why a script can simply end in "A- A-" and
        // still expect its alert.
        tick(10 * second);
        collect();
        return titles;
    }

    // Public so that a test can attach an observer before the run or ask for link states after it.
    AlertEngine engine;
    QStringList titles;
    // Holds withdrawals too, while titles leaves them out, so the two can differ in length.
    std::vector<Alert> sent;
    /// What happens on screen: "#2 Orders for #1 !" is notification 2, titled "Orders",
    /// taking the place of notification 1, critical; "close #1" withdraws notification 1.
    QStringList screen;
    qint64 ns = 5'000 * second;
    QDateTime utc = QDateTime(QDate(2024, 5, 6), QTime(9, 0), Qt::UTC);

private:
    // Latin-1 literals, turned into QString only when an observation is built.
    struct LinkDef
    {
        const char* name;
        const char* url;
    };

    // Carries out one word of the script. The words with a fixed form are matched first, and what
    // is left must be a link letter and an outcome sign. A link's id is the letter's character
    // code, so tests can ask the engine about 'A' directly.
    void apply(const QString& step)
    {
        // A and D share the host a.example, while B and C each have their own. The rows about
        // inferred offline depend on this: refusals from A and B span two hosts, those from A and
        // D only one.
        static const QHash<QChar, LinkDef> links{
            {u'A', {"Orders", "https://a.example/orders"}},
            {u'B', {"Inventory", "https://b.example/stock"}},
            {u'C', {"Auth", "https://c.example/login"}},
            {u'D', {"Payments", "https://a.example/pay"}},
        };
        if (step == u"off" || step == u"on")
            return engine.setMachineOnline(step == u"on");
        if (step == u"pause")
            return engine.pauseUntilResumed();
        if (step == u"pause1h")
            return engine.pauseUntil(utc.addSecs(3600));
        if (step == u"resume")
            return engine.resume();
        // Only UTC jumps; the steady clock stands still, as during a computer's sleep. The gap
        // between the two clocks is all the engine gets to notice the sleep by, since no call
        // announces it.
        if (step == u"sleep") {
            utc = utc.addSecs(600);
            return;
        }
        // Drops the leading plus sign and the trailing unit, so "+130s" yields 130. The step's
        // usual second is added by run(), making 131 s in all.
        if (step.startsWith(u'+'))
            return tick(step.mid(1, step.size() - 2).toLongLong() * second);
        if (step.startsWith(u"mute") || step.startsWith(u"unmute")) {
            const qint64 id = step.back().unicode();
            // Starts from the link's present policy, so muting keeps counts or a slow limit set by
            // an earlier step.
            AlertEngine::LinkPolicy policy = engine.linkPolicy(id);
            // "unmuteA" does not start with "mute", so the same test that recognises muting gives
            // false for unmuting.
            policy.muted = step.startsWith(u"mute");
            return engine.setLinkPolicy(id, policy);
        }
        if (step.startsWith(u"slow")) {
            AlertEngine::LinkPolicy policy = engine.linkPolicy(step.back().unicode());
            policy.slowAboveMs = 1000;
            return engine.setLinkPolicy(step.back().unicode(), policy);
        }
        // Each count is a single digit at a fixed place: in "A=3/2", index 2 is the failures and
        // index 4 the successes. A zero is passed on as it is, which lets a row check the engine's
        // own clamping.
        if (step.size() == 5 && step[1] == u'=') {
            AlertEngine::LinkPolicy policy = engine.linkPolicy(step[0].unicode());
            policy.failuresToDown = step[2].digitValue();
            policy.successesToUp = step[4].digitValue();
            return engine.setLinkPolicy(step[0].unicode(), policy);
        }
        // An unknown word fails the test here. The macro returns from apply() only, so run() still
        // goes on with the remaining steps.
        QVERIFY2(step.size() == 2 && links.contains(step[0]), qPrintable(step));
        // Has to come before the observation is built: a restored link is not an outcome and must
        // not count as a failure.
        if (step[1] == u'@')
            return engine.restoreDown(step[0].unicode(), utc.addSecs(-3600));
        const LinkDef def = links.value(step[0]);
        LinkObservation o;
        o.linkId = step[0].unicode();
        o.name = QString::fromLatin1(def.name);
        o.url = QString::fromLatin1(def.url);
        o.ok = step[1] == u'+' || step[1] == u's';
        o.durationMs = step[1] == u's' ? 3000 : 100;
        // The link answered, but with an error: there is a status code and a reader's complaint,
        // and the alert body is expected to prefer the status.
        if (step[1] == u'-') {
            o.failureText = u"[json.exception.parse_error.101] parse error at line 1"_s;
            o.httpStatus = 503;
        }
        if (step[1] == u'!')
            o.failureText = u"The connection errored: Connection refused"_s;
        if (step[1] == u'~') {
            o.failureText = u"null"_s;
            o.failureDetail = u"Untrusted issuer: the server's certificate is self-signed"_s;
        }
        // Derived from the text by the program's own function rather than set by hand, so "A!"
        // counts as a refused connection only as long as that function recognises its wording.
        o.connectionError = isConnectionFailure(o.failureText);
        o.atNs = ns;
        o.atUtc = utc;
        engine.observe(o);
    }

    // Like the owner's timer: whatever comes due inside the step is taken at its due time.
    void tick(qint64 by)
    {
        const qint64 target = ns + by;
        while (const auto due = engine.nextDueNs()) {
            if (*due > target)
                break;
            // A due time may already lie in the past; taking the later of the two keeps the steady
            // clock from running backwards.
            moveTo(std::max(*due, ns));
            // The loop relies on this call: taking what is due is what moves the engine's next due
            // time on, so that the loop can end.
            collect();
        }
        moveTo(target);
    }

    void moveTo(qint64 to)
    {
        // UTC goes first because the distance is measured from the old ns. Only the difference is
        // added, so a gap left by a sleep step stays in place.
        utc = utc.addMSecs((to - ns) / 1'000'000);
        ns = to;
    }

    // Takes what is due now and records it in three forms. A withdrawal has no title to show, so
    // it adds to screen and sent but not to titles.
    void collect()
    {
        for (Alert& alert : engine.takeDue({ns, utc})) {
            QString seen;
            if (alert.kind != Alert::Kind::Withdrawal) {
                titles.push_back(alert.title);
                seen = u"#%1 %2"_s.arg(alert.id).arg(alert.title);
                // Zero means that the alert replaces nothing; the ids seen in these scripts start
                // at 1.
                if (alert.replaces)
                    seen += u" for #%1"_s.arg(alert.replaces);
                if (alert.urgency == Alert::Urgency::Critical)
                    seen += u" !"_s;
            }
            // An alert can both replace one notification and close others, giving "#3 … for #2
            // close #1". A withdrawal starts from an empty line, so its first entry needs no
            // leading space.
            for (const qint64 id : std::as_const(alert.withdraws))
                seen += (seen.isEmpty() ? u"close #%1"_s : u" close #%1"_s).arg(id);
            screen.push_back(seen);
            // Moved last, since the lines above still read the alert's title and lists.
            sent.push_back(std::move(alert));
        }
    }
};

} // namespace

// Qt Test calls the private slots by itself. A slot whose name ends in _data runs before its
// namesake and fills the table that the namesake then goes through row by row.
class AlertEngineTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sequences_data();
    void sequences();
    void screen_data();
    void screen();
    void singleTexts();
    void summaryOfManyLongNames();
    void outsideText_data();
    void outsideText();
    void hostileNamesAreShownSafely();
    void offlineSaysSoOnceAndNotWhilePaused();
    void stateCountsAndDisabledAlerts();
    void confirmedChangesReachTheObserver();
    void durationText_data();
    void durationText();
    void connectionFailureTexts();
    void untilTomorrow();
    void slowIsToldOnceWhenTurnedOn_data();
    void slowIsToldOnceWhenTurnedOn();
    void settingsFallBackAndClamp_data();
    void settingsFallBackAndClamp();
};

// Each row gives the two confirmation counts, a script and the titles expected in order. A Down
// reads "Orders is down", whereas a recovery is titled with the bare name, "Orders".
void AlertEngineTest::sequences_data()
{
    QTest::addColumn<int>("failuresToDown");
    QTest::addColumn<int>("successesToUp");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("sent");

    const QString offline = AlertEngine::offlineText();
    const QStringList none;

    QTest::newRow("one failure is no alert") << 2 << 1 << u"A+ A- A+"_s << none;
    QTest::newRow("down after two failures")
        << 2 << 1 << u"A+ A- A-"_s << QStringList{u"Orders is down"_s};
    QTest::newRow("down from unknown") << 2 << 1 << u"A- A-"_s << QStringList{u"Orders is down"_s};
    QTest::newRow("first success is no news") << 2 << 1 << u"A+ B+ A+"_s << none;
    QTest::newRow("alternating never alerts") << 2 << 1 << u"A+ A- A+ A- A+ A- A+ A- A+"_s << none;
    QTest::newRow("down then recovery")
        << 2 << 1 << u"A+ A- A- +5s A+"_s << QStringList{u"Orders is down"_s, u"Orders"_s};
    QTest::newRow("still down is said once")
        << 2 << 1 << u"A- A- A- A- +5s A- A-"_s << QStringList{u"Orders is down"_s};
    // The recovery comes one second after the confirming failure, while the Down is still held
    // back, so the two cancel out and neither is told.
    QTest::newRow("blip inside the window is never told") << 2 << 1 << u"A- A- A+"_s << none;
    QTest::newRow("three failures needed") << 3 << 1 << u"A+ A- A-"_s << none;
    // With two successes needed, the failure in "A+ A- A+" starts the count again. Only the last
    // A+, the second success in a row, brings the recovery.
    QTest::newRow("two successes needed") << 3 << 2 << u"A+ A- A- A- +5s A+ A- A+ +5s A+"_s
                                          << QStringList{u"Orders is down"_s, u"Orders"_s};
    // Orders is confirmed down at second 6, Inventory at 7 and Auth at 8. Changes this close
    // together are gathered into one alert that names them in the order they were confirmed.
    QTest::newRow("burst is one summary")
        << 2 << 1 << u"A+ B+ C+ A- B- C- A- B- C-"_s
        << QStringList{u"3 links down: Orders, Inventory, Auth"_s};
    QTest::newRow("burst of recoveries is one summary")
        << 2 << 1 << u"A- B- A- B- +5s A+ B+"_s
        << QStringList{u"2 links down: Orders, Inventory"_s,
                       u"2 links back up: Orders, Inventory"_s};
    QTest::newRow("changes apart are told apart")
        << 2 << 1 << u"A- A- +5s B- B-"_s
        << QStringList{u"Orders is down"_s, u"Inventory is down"_s};

    QTest::newRow("machine offline holds downs")
        << 2 << 1 << u"A+ off A- A- A- A-"_s << QStringList{offline};
    // The failure from before the network loss no longer counts, so the single one afterwards is
    // not enough for a Down.
    QTest::newRow("back online re-confirms")
        << 2 << 1 << u"A+ A- off on A-"_s << QStringList{offline};
    QTest::newRow("back online then confirmed")
        << 2 << 1 << u"A+ off A- A- on A- A-"_s << QStringList{offline, u"Orders is down"_s};
    QTest::newRow("offline takes back an unsent down")
        << 2 << 1 << u"A+ A- A- off"_s << QStringList{offline};
    // Refusals from every link on more than one host are read as the machine's own network being
    // gone. Later refusals in the same spell add neither Downs nor a second offline alert.
    QTest::newRow("every link refused on two hosts is offline")
        << 2 << 1 << u"A+ B+ A! B! A! B! A! B!"_s << QStringList{offline};
    QTest::newRow("every link refused on one host is that host")
        << 2 << 1 << u"A+ D+ A! D! A! D!"_s << QStringList{u"2 links down: Orders, Payments"_s};
    // A's success proves that the network works, which ends the inferred state; the two refusals
    // of B that follow then count against B itself.
    QTest::newRow("an answer ends inferred offline")
        << 2 << 1 << u"A+ B+ A! B! A+ B! B!"_s << QStringList{offline, u"Inventory is down"_s};
    // An inferred offline does not hold Downs back for ever. After more than 130 s, two further
    // rounds of refusals are counted as real failures and told as a summary.
    QTest::newRow("inferred offline gives way to a real outage")
        << 2 << 1 << u"A+ B+ A! B! +130s A! B! A! B!"_s
        << QStringList{offline, u"2 links down: Orders, Inventory"_s};
    QTest::newRow("answers errors: not offline")
        << 2 << 1 << u"A+ B+ A- B- A- B-"_s << QStringList{u"2 links down: Orders, Inventory"_s};

    // UTC jumps ten minutes while the steady clock moves one second. The failure from before the
    // sleep is dropped, so the one after it is only the first of two.
    QTest::newRow("wake from sleep re-confirms") << 2 << 1 << u"A+ A- sleep A-"_s << none;
    QTest::newRow("after the wake it confirms")
        << 2 << 1 << u"A+ A- sleep A- A-"_s << QStringList{u"Orders is down"_s};

    QTest::newRow("paused sends nothing") << 2 << 1 << u"A+ pause A- A- +5s A+"_s << none;
    // The link went down and came back within the pause, so resuming has nothing to catch up on;
    // the one title belongs to the two failures after it.
    QTest::newRow("resumed sends again") << 2 << 1 << u"A+ pause A- A- +5s A+ +5s resume A- A-"_s
                                         << QStringList{u"Orders is down"_s};
    // The link that went down during the hour is told as it ends, then its recovery.
    QTest::newRow("an hour's pause ends by itself")
        << 2 << 1 << u"A+ pause1h A- A- +3600s A+ +5s A- A-"_s
        << QStringList{u"Orders is down"_s, u"Orders"_s, u"Orders is down"_s};
    QTest::newRow("a muted link is never told") << 2 << 1 << u"muteA A+ A- A- +5s A+"_s << none;
    QTest::newRow("muting drops a down not sent yet") << 2 << 1 << u"A+ A- A- muteA"_s << none;
    QTest::newRow("the others are told while one is muted")
        << 2 << 1 << u"muteA A- B- A- B-"_s << QStringList{u"Inventory is down"_s};
    QTest::newRow("unmuted, told again")
        << 2 << 1 << u"muteA A- A- +5s A+ unmuteA A- A-"_s << QStringList{u"Orders is down"_s};
    QTest::newRow("a link's own failures") << 2 << 1 << u"A=3/1 A+ A- A-"_s << none;
    QTest::newRow("a link's own failures reached")
        << 2 << 1 << u"A=3/1 A+ A- A- A-"_s << QStringList{u"Orders is down"_s};
    // A goes down on its first failure, while B still follows the general count of two and has
    // failed only once.
    QTest::newRow("own counts are the link's alone")
        << 2 << 1 << u"A=1/1 A- B-"_s << QStringList{u"Orders is down"_s};
    // The general settings ask for one success, the link's own for two. A- between the successes
    // resets the count, so the recovery is told only after the final pair.
    QTest::newRow("a link's own successes") << 1 << 1 << u"A=1/2 A- +5s A+ A- +5s A+ A+"_s
                                            << QStringList{u"Orders is down"_s, u"Orders"_s};
    // Zero is raised to 1, so the first failure already confirms the Down.
    QTest::newRow("own counts are clamped as the settings are")
        << 2 << 1 << u"A=0/0 A-"_s << QStringList{u"Orders is down"_s};
    // The pause starts at second 1 and ends at 3601. The long step runs from 4 to 3604, so the
    // held Down is told inside it, before the success at 3605 brings the recovery.
    QTest::newRow("paused state still tracks") << 2 << 1 << u"A+ pause1h A- A- +3600s A+"_s
                                               << QStringList{u"Orders is down"_s, u"Orders"_s};
}

void AlertEngineTest::sequences()
{
    QFETCH(int, failuresToDown);
    QFETCH(int, successesToUp);
    QFETCH(QString, script);
    QFETCH(QStringList, sent);

    AlertSettings settings;
    settings.failuresToDown = failuresToDown;
    settings.successesToUp = successesToUp;
    Script run(settings);
    QCOMPARE(run.run(script), sent);
}

// Slow alerts follow the same confirmation as Downs: one slow answer is not told, two in a row
// are, and further ones stay silent until a fast answer ends the spell.
void AlertEngineTest::slowIsToldOnceWhenTurnedOn_data()
{
    QTest::addColumn<bool>("turnedOn");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("sent");

    const QStringList slow{u"Orders is slow"_s};
    QTest::newRow("off: never told") << false << u"slowA A+ As As As"_s << QStringList();
    QTest::newRow("confirmed like a down") << true << u"slowA A+ As"_s << QStringList();
    QTest::newRow("two slow in a row") << true << u"slowA A+ As As As As"_s << slow;
    QTest::newRow("a fast one between") << true << u"slowA A+ As A+ As A+"_s << QStringList();
    QTest::newRow("told anew after a fast spell")
        << true << u"slowA As As A+ As As"_s << QStringList{slow.at(0), slow.at(0)};
    QTest::newRow("no limit, nothing slow") << true << u"A+ As As As"_s << QStringList();
    QTest::newRow("muted") << true << u"slowA muteA As As"_s << QStringList();
    // Three steps, two of them slow, but the failure between them resets the count.
    QTest::newRow("a failure breaks the run") << true << u"slowA As A- As"_s << QStringList();
    // Slowness met during a pause is not made up for on resume, unlike a Down, and a third slow
    // answer in the same run does not tell it either.
    QTest::newRow("paused") << true << u"slowA pause As As +5s resume As"_s << QStringList();
}

void AlertEngineTest::slowIsToldOnceWhenTurnedOn()
{
    QFETCH(bool, turnedOn);
    QFETCH(QString, script);
    AlertSettings settings;
    settings.slowAlerts = turnedOn;
    Script run(settings);
    QTEST(run.run(script), "sent");
    // The titles alone would not show the kind or the limit. The body must give both the measured
    // 3000 ms and the link's own 1000 ms.
    for (const Alert& a : run.sent) {
        QCOMPARE(a.kind, Alert::Kind::Notice);
        QCOMPARE(a.body, u"a.example\nAnswered in 3000 ms; slow above 1000 ms"_s);
    }
}

// Checks which notification each alert replaces or closes, not just that it is sent. The lines use
// the notation described at Script::screen, and the rows run with the default counts.
void AlertEngineTest::screen_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("screen");

    const QString offline = AlertEngine::offlineText();
    const QStringList none;

    // Urgency: critical for a link going down (alone or in a summary) and for offline only.
    QTest::newRow("a recovery takes the place of its Down")
        << u"A+ A- A- +5s A+"_s << QStringList{u"#1 Orders is down !"_s, u"#2 Orders for #1"_s};
    QTest::newRow("down again takes the place of the recovery")
        << u"A- A- +5s A+ +5s A- A-"_s
        << QStringList{u"#1 Orders is down !"_s, u"#2 Orders for #1"_s,
                       u"#3 Orders is down for #2 !"_s};
    QTest::newRow("a back-up summary takes the place of the summary it follows")
        << u"A- B- A- B- +5s A+ B+"_s
        << QStringList{u"#1 2 links down: Orders, Inventory !"_s,
                       u"#2 2 links back up: Orders, Inventory for #1"_s};
    QTest::newRow("a summary of other links leaves the first one")
        << u"A- B- A- B- +5s C- D- C- D-"_s
        << QStringList{u"#1 2 links down: Orders, Inventory !"_s,
                       u"#2 2 links down: Auth, Payments !"_s};
    // The recovery of Orders stands alone as #2, because #1 still holds true for Inventory. Only
    // when the last link in the summary is back does #3 take its place.
    QTest::newRow("a summary stays until each of its links is back")
        << u"A- B- A- B- +5s A+ +5s B+"_s
        << QStringList{u"#1 2 links down: Orders, Inventory !"_s, u"#2 Orders"_s,
                       u"#3 Inventory for #1"_s};
    // One alert can replace just one notification, so the summary takes over the newer #2 and
    // lists #1 for closing. Otherwise "Orders is down" would stay on screen after the recovery.
    QTest::newRow("one summary for two Downs: the newer gives way, the older is closed")
        << u"A- A- +5s B- B- +5s A+ B+"_s
        << QStringList{u"#1 Orders is down !"_s, u"#2 Inventory is down !"_s,
                       u"#3 2 links back up: Orders, Inventory for #2 close #1"_s};
    QTest::newRow("a blip never reaches the screen") << u"A+ A- A- A+"_s << none;
    QTest::newRow("offline is withdrawn once the network is back")
        << u"A+ off +5s on"_s << QStringList{u"#1 "_s + offline + u" !"_s, u"close #1"_s};
    QTest::newRow("inferred offline is withdrawn on an answer")
        << u"A+ B+ A! B! A+"_s << QStringList{u"#1 "_s + offline + u" !"_s, u"close #1"_s};

    QTest::newRow("downs while paused are told once on resume")
        << u"A+ B+ pause A- B- A- B- +5s A- B- resume +5s A- B-"_s
        << QStringList{u"#1 2 links down: Orders, Inventory !"_s};
    QTest::newRow("one down while paused is a Down on resume")
        << u"A+ pause A- A- +5s resume"_s << QStringList{u"#1 Orders is down !"_s};
    QTest::newRow("down and up again while paused: nothing on resume")
        << u"A+ pause A- A- +5s A+ +5s resume"_s << none;
    QTest::newRow("a Down still in its window at resume goes once")
        << u"A+ pause A- A- resume +5s"_s << QStringList{u"#1 Orders is down !"_s};
    // The pause keeps new alerts back but does not leave an outdated one standing: the Down is
    // closed, without a notification for the recovery.
    QTest::newRow("a recovery while paused withdraws its Down")
        << u"A+ A- A- +5s pause A+ +5s resume"_s
        << QStringList{u"#1 Orders is down !"_s, u"close #1"_s};
    QTest::newRow("a timed pause that ends by itself tells")
        << u"A+ pause1h A- A- +3600s"_s << QStringList{u"#1 Orders is down !"_s};

    // The link was already known to be down in the previous session, so renewed failures are not
    // told again.
    QTest::newRow("down before the restart is no news") << u"A@ A- A- A- +5s A-"_s << none;
    QTest::newRow("down before the restart, then back up")
        << u"A@ A+"_s << QStringList{u"#1 Orders"_s};
    // Restoring after the Down was confirmed but before it was sent takes it back, so restored
    // states may arrive after the first checks.
    QTest::newRow("restored late, before its Down left") << u"A- A- A@ +5s"_s << none;
    QTest::newRow("restored late, while failing unconfirmed")
        << u"A- A@ A- +5s A+"_s << QStringList{u"#1 Orders"_s};
    // A fresh success outranks the stored state: the restore is ignored and the two later failures
    // make a new Down.
    QTest::newRow("restored after it answered: a new Down is news")
        << u"A+ A@ A- A-"_s << QStringList{u"#1 Orders is down !"_s};
    QTest::newRow("down before the restart and still down after a pause")
        << u"A@ pause A- A- +5s resume"_s << none;
}

void AlertEngineTest::screen()
{
    QFETCH(QString, script);
    Script run;
    run.run(script);
    QTEST(run.screen, "screen");
}

void AlertEngineTest::singleTexts()
{
    Script run;
    // Orders first fails at second 1. The long step starts at 3 and, with its own extra second,
    // ends at 253, when the success arrives; 253 - 1 = 252 s is the "4 min 12 s" below.
    run.run(u"A+ A- A- +249s A+"_s);
    QCOMPARE(run.sent.size(), size_t(2));
    QCOMPARE(run.sent[0].kind, Alert::Kind::Down);
    // An error status says more than the reader's complaint about the page that came with it.
    QCOMPARE(run.sent[0].body, u"a.example\nHTTP 503"_s);
    QCOMPARE(run.sent[0].linkIds, QList<qint64>{'A'});
    QCOMPARE(run.sent[1].kind, Alert::Kind::Up);
    // Down since its first failure: 1 + 1 (the confirming failure) + 250 + 1 s later.
    QCOMPARE(run.sent[1].body, u"Back up after 4 min 12 s"_s);

    // A TLS failure reads "null" on the card; the notification gives its reason.
    Script tls;
    tls.run(u"A+ A~ A~"_s);
    QCOMPARE(tls.sent.size(), size_t(1));
    QCOMPARE(tls.sent[0].body,
             u"a.example\nUntrusted issuer: the server's certificate is self-signed"_s);

    // A recovery of a link down when the program last ran counts from then.
    Script restored;
    // The restored time lies 3600 s before the start and the success comes at second 13, so the
    // outage is 3613 s. The 13 seconds vanish because hours are shown with minutes only.
    restored.run(u"A@ A- +10s A+"_s);
    QCOMPARE(restored.sent.size(), size_t(1));
    QCOMPARE(restored.sent[0].body, u"Back up after 1 h 0 min"_s);

    // A hostile failure text and name: one line, capped, and no empty title.
    AlertEngine engine;
    // No name is set, so the title has to fall back on something else, here expected to be cut at
    // the name limit.
    LinkObservation o;
    o.linkId = 7;
    o.url = u"not a url "_s + QString(500, u'u');
    o.failureText = QString(100'000, u'x') + u"\nsecond line"_s;
    o.atUtc = QDateTime::currentDateTimeUtc();
    engine.observe(o);
    // The observation is sent again unchanged but for its steady time, as the second failure that
    // confirms the Down.
    o.atNs += second;
    engine.observe(o);
    const auto due = engine.takeDue({o.atNs + 5 * second, o.atUtc});
    QCOMPARE(due.size(), size_t(1));
    QVERIFY(!due[0].title.isEmpty());
    QVERIFY(due[0].title.endsWith(u" is down"_s));
    // The 8 is the length of " is down", which is added after the name has been cut.
    QCOMPARE(due[0].title.size(), AlertEngine::maxNameLength + 8);
    // Skips the first line, which stands for the address, and takes everything after it. A length
    // exactly at the limit shows that the text was cut.
    const QString line = due[0].body.section(u'\n', 1);
    QCOMPARE(line.size(), AlertEngine::maxFailureLineLength);
    QVERIFY(line.startsWith(u"xxx"_s));
}

void AlertEngineTest::summaryOfManyLongNames()
{
    AlertEngine engine;
    const QDateTime utc = QDateTime::currentDateTimeUtc();
    // The first round gives every link one failure and the second confirms all 500 Downs at the
    // same moment, so they land in a single summary.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 500; ++i) {
            LinkObservation o;
            o.linkId = i;
            o.name = u"Link %1 "_s.arg(i) + QString(10'000, u'n');
            o.url = u"https://h%1.example/"_s.arg(i);
            // An error answer rather than a refused connection; refusals from every link on so
            // many hosts would be read as the machine being offline.
            o.failureText = u"Status code 500"_s;
            o.atNs = round * second;
            o.atUtc = utc;
            engine.observe(o);
        }
    }
    const auto due = engine.takeDue({10 * second, utc});
    QCOMPARE(due.size(), size_t(1));
    QCOMPARE(due[0].kind, Alert::Kind::Summary);
    QVERIFY(due[0].title.startsWith(u"500 links down: Link 0 "_s));
    // Eight names are written out and 492 counted, 500 together.
    QVERIFY(due[0].title.endsWith(u" and 492 more"_s));
    // Eight names at the name limit fit well below this bound, whereas a single uncut name has
    // over 10,000 characters.
    QVERIFY(due[0].title.size() < 1000);
    // Only the title is shortened; the alert still lists the id of every link it speaks for.
    QCOMPARE(due[0].linkIds.size(), 500);
}

// Each row gives a text, the longest length allowed, the text as shown and the same text escaped
// for a place that reads markup. Lengths count UTF-16 units, not visible characters.
void AlertEngineTest::outsideText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("escaped");

    const QString emoji = u"\U0001F600"_s; // two UTF-16 units
    QTest::newRow("plain") << u"Orders"_s << 80 << u"Orders"_s << u"Orders"_s;
    QTest::newRow("markup")
        << u"<b>A</b> & <a href=\"file:///etc/passwd\">x</a>"_s << 80
        << u"<b>A</b> & <a href=\"file:///etc/passwd\">x</a>"_s
        << u"&lt;b&gt;A&lt;/b&gt; &amp; &lt;a href=\"file:///etc/passwd\"&gt;x&lt;/a&gt;"_s;
    // Only the control characters go, so the printable rest of an escape sequence stays, as in
    // "[31m". U+0085 is a line break and becomes a space instead of vanishing.
    QTest::newRow("controls dropped")
        << u"\x1b[31mRed\x07\x08!\x7f\u0085x\u009b"_s << 80 << u"[31mRed! x"_s << u"[31mRed! x"_s;
    // Embeddings, overrides and isolates are removed, but the right-to-left mark U+200F stays. The
    // two spaces around the removed run then merge into one.
    QTest::newRow("reordering dropped, marks kept")
        << u"abc\u202Etxt.exe \u2066x\u2069 \u202A\u202B\u202C\u202D \u200Fy"_s << 80
        << u"abctxt.exe x \u200Fy"_s << u"abctxt.exe x \u200Fy"_s;
    QTest::newRow("every break is a space")
        << u" a\tb\r\nc\u2028d\u2029e  "_s << 80 << u"a b c d e"_s << u"a b c d e"_s;
    // Twelve units must fit in 10: nine are kept and the ellipsis is the tenth. Escaping comes
    // afterwards, so "<" becomes a whole "&lt;"; cutting the escaped text could split it.
    QTest::newRow("cut, then escaped: no half entity")
        << QString(8, u'x') + u"<<<<"_s << 10 << QString(8, u'x') + u"<…"_s
        << QString(8, u'x') + u"&lt;…"_s;
    // Nine units would end between the two halves of the emoji, so only eight are kept and the
    // result is 9 long, one under the limit.
    QTest::newRow("cut before a surrogate pair, never inside")
        << QString(8, u'x') + emoji + u"yy"_s << 10 << QString(8, u'x') + u"…"_s
        << QString(8, u'x') + u"…"_s;
    // Seven units and the pair make nine, which with the ellipsis fills the limit of 10 exactly.
    QTest::newRow("a whole pair kept")
        << QString(7, u'x') + emoji + u"yy"_s << 10 << QString(7, u'x') + emoji + u"…"_s
        << QString(7, u'x') + emoji + u"…"_s;
}

void AlertEngineTest::outsideText()
{
    QFETCH(QString, text);
    QFETCH(int, length);
    // Breaks and control characters are dealt with first, so the limit applies to what is really
    // shown.
    const QString shown = notificationText::cut(notificationText::oneLine(text), length);
    QTEST(shown, "shown");
    QTEST(notificationText::markupEscaped(shown), "escaped");
    // The limit holds for the shown form; the escaped one may be longer.
    QVERIFY(shown.size() <= length);
    // Unlike oneLine(), lines() keeps the line feed, as a notification body needs, but drops the
    // same control and reordering characters.
    QCOMPARE(notificationText::lines(u"a\x1b\nb\u202E"_s), u"a\nb"_s);
}

void AlertEngineTest::hostileNamesAreShownSafely()
{
    // A name, an address and a failure text from outside: one line each, no control or
    // reordering character, cut on a whole character.
    AlertEngine engine;
    LinkObservation o;
    o.linkId = 3;
    o.name = u"\x1b]0;x\x07<img src=x>\u202Eevil\nname"_s + QString(54, u'n') + u"\U0001F600tail"_s;
    o.url = u"https://h.example/\x08"_s;
    o.failureText = u"The connection errored: \u202Ebad\x1b[0m"_s;
    o.atUtc = QDateTime::currentDateTimeUtc();
    engine.observe(o);
    o.atNs += second;
    engine.observe(o);
    const auto due = engine.takeDue({o.atNs + 5 * second, o.atUtc});
    QCOMPARE(due.size(), size_t(1));
    // The cut would fall between the halves of the emoji: it falls before it.
    const QString name = u"]0;x<img src=x>evil name"_s + QString(54, u'n') + u"…"_s;
    // The cleaned name has 24 characters before the 54 letters, which makes 78, and the ellipsis
    // is the 79th. The emoji needs two units where only one is free, hence one less than the
    // limit.
    QCOMPARE(name.size(), AlertEngine::maxNameLength - 1);
    QCOMPARE(due[0].title, name + u" is down"_s);
    QCOMPARE(due[0].body, u"h.example\nThe connection errored: bad[0m"_s);
    // The list of links that are down must use the same cleaned and cut name as the alert.
    QCOMPARE(engine.downNames(), QStringList{name});
}

void AlertEngineTest::offlineSaysSoOnceAndNotWhilePaused()
{
    Script run;
    // Four alerts: one for each "off", one for the first round of refusals and one for the round
    // after A+ has ended that spell. The repeated refusals within a spell add none.
    QCOMPARE(run.run(u"off on off on A+ B+ A! B! A! B! A+ A! B! A! B!"_s).size(), 4);
    Script paused;
    // The network is back before the pause ends, so on resume there is neither an offline alert
    // nor a Down left to tell.
    QCOMPARE(paused.run(u"pause off A- A- on resume"_s), QStringList{});
}

void AlertEngineTest::stateCountsAndDisabledAlerts()
{
    // Switching alerts off silences the engine but does not stop the tracking, as the states
    // checked below show.
    AlertSettings off;
    off.enabled = false;
    Script run(off);
    QCOMPARE(run.run(u"A+ B- B- C+ C- C- C+"_s), QStringList{});
    QCOMPARE(run.engine.state('A'), LinkState::Up);
    QCOMPARE(run.engine.state('B'), LinkState::Down);
    QCOMPARE(run.engine.state('C'), LinkState::Up);
    // An id that was never observed reads as Unknown rather than being an error.
    QCOMPARE(run.engine.state('Z'), LinkState::Unknown);
    QCOMPARE(run.engine.count(LinkState::Up), 2);
    QCOMPARE(run.engine.downNames(), QStringList{u"Inventory"_s});

    // Forgetting a link takes it out of the counts as well, and its state is Unknown again.
    run.engine.forget('B');
    run.engine.forget('C');
    run.engine.forget('Z'); // never seen: nothing to forget
    QCOMPARE(run.engine.count(LinkState::Down), 0);
    QCOMPARE(run.engine.state('B'), LinkState::Unknown);
}

void AlertEngineTest::confirmedChangesReachTheObserver()
{
    // Paused or not, every confirmed change is heard, with when the failures began and the
    // first failure's text; a Down taken back because the network went is heard as such.
    AlertSettings settings;
    settings.failuresToDown = 2;
    settings.successesToUp = 2;
    Script run(settings);
    std::vector<LinkStateChange> changes;
    run.engine.setStateObserver([&](const LinkStateChange& c) { changes.push_back(c); });
    // Taken before the run, since the script moves utc. The word at position n, counted from zero,
    // then happens n seconds after start.
    const QDateTime start = run.utc;
    // Steps 1 and 2 take A down, and 4 and 5 bring it up; the further failure at 3 and success at
    // 6 confirm nothing new. Steps 7 and 8 take B down, and "off" at 9 retracts that.
    run.run(u"pause A- A! A- A+ A+ A+ B- B- off"_s);
    QCOMPARE(changes.size(), std::size_t(4));
    QCOMPARE(int(changes[0].to), int(LinkState::Down));
    QCOMPARE(changes[0].linkId, qint64('A'));
    QCOMPARE(changes[0].downSinceUtc, start.addSecs(1));
    // The text comes from "A-" at second 1, not from the refusal at second 2 that confirmed the
    // Down.
    QCOMPARE(changes[0].firstFailureText,
             u"[json.exception.parse_error.101] parse error at line 1"_s);
    QCOMPARE(changes[0].atUtc, start.addSecs(2));
    QCOMPARE(int(changes[1].from), int(LinkState::Down));
    QCOMPARE(int(changes[1].to), int(LinkState::Up));
    QCOMPARE(changes[1].atUtc, start.addSecs(5));
    QVERIFY(!changes[1].retracted);
    // B goes down, and is taken back as the machine goes offline before the Down is sent.
    QCOMPARE(changes[2].linkId, qint64('B'));
    QCOMPARE(int(changes[2].to), int(LinkState::Down));
    QVERIFY(!changes[2].retracted);
    QCOMPARE(changes[3].linkId, qint64('B'));
    QVERIFY(changes[3].retracted);
    QCOMPARE(int(changes[3].from), int(LinkState::Down));
    // A retracted Down leaves the link Unknown, not Up: without a network nothing is known about
    // it.
    QCOMPARE(int(changes[3].to), int(LinkState::Unknown));
}

// At most two units are shown and the rest is dropped, never rounded up: 59,999 ms stays "59 s",
// and 2 h 5 min 9 s loses its seconds. Negative times read as zero.
void AlertEngineTest::durationText_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("negative") << qint64(-5000) << u"0 s"_s;
    QTest::newRow("under a second") << qint64(999) << u"0 s"_s;
    QTest::newRow("59 s") << qint64(59'999) << u"59 s"_s;
    QTest::newRow("minute") << qint64(60'000) << u"1 min 0 s"_s;
    QTest::newRow("hours") << qint64(2 * 3600'000 + 5 * 60'000 + 9000) << u"2 h 5 min"_s;
    QTest::newRow("days") << qint64(3LL * 86400'000 + 4 * 3600'000) << u"3 d 4 h"_s;
    // The largest value a qint64 can hold must pass through the arithmetic without overflowing.
    QTest::newRow("largest") << std::numeric_limits<qint64>::max() << u"106751991167 d 7 h"_s;
}

void AlertEngineTest::durationText()
{
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(AlertEngine::durationText(ms), text);
}

void AlertEngineTest::connectionFailureTexts()
{
    QVERIFY(isConnectionFailure(u"The connection errored: Couldn't connect"_s));
    QVERIFY(isConnectionFailure(u"The request connection took longer than 0:00:05.000000. ..."_s));
    QVERIFY(!isConnectionFailure(u"Status code 502"_s));
    // The wording is matched with its case, so the same phrase in lower case does not count as a
    // connection failure.
    QVERIFY(!isConnectionFailure(u"the connection errored: lower case"_s));
    QVERIFY(!isConnectionFailure(QString()));
}

void AlertEngineTest::untilTomorrow()
{
    const QDateTime now(QDate(2024, 5, 6), QTime(23, 59, 30), Qt::LocalTime);
    // Handed over in UTC, yet the result must be midnight in the machine's own zone, here 30
    // seconds later.
    const QDateTime midnight = AlertEngine::nextLocalMidnight(now.toUTC());
    QCOMPARE(midnight.toLocalTime(), QDateTime(QDate(2024, 5, 7), QTime(0, 0), Qt::LocalTime));

    AlertEngine engine;
    engine.pauseUntil(midnight);
    QVERIFY(engine.isPaused(now.toUTC()));
    // The end of a pause is exclusive: at midnight itself alerts are on again.
    QVERIFY(!engine.isPaused(midnight));
}

// Each row gives three stored values and what loading should make of them. Counts outside 1 to 10
// are clamped, while values that cannot be read fall back to the defaults: enabled, 2 and 1.
void AlertEngineTest::settingsFallBackAndClamp_data()
{
    QTest::addColumn<QVariant>("enabled");
    QTest::addColumn<QVariant>("failures");
    QTest::addColumn<QVariant>("successes");
    QTest::addColumn<bool>("wantEnabled");
    QTest::addColumn<int>("wantFailures");
    QTest::addColumn<int>("wantSuccesses");
    // An invalid QVariant stands for a key that is not written at all.
    const QVariant missing;
    QTest::newRow("missing") << missing << missing << missing << true << 2 << 1;
    QTest::newRow("stored") << QVariant(false) << QVariant(5) << QVariant(3) << false << 5 << 3;
    QTest::newRow("text forms") << QVariant(u"off"_s) << QVariant(u" 7 "_s) << QVariant(u"10"_s)
                                << false << 7 << 10;
    QTest::newRow("garbage") << QVariant(u"maybe"_s) << QVariant(u"two"_s) << QVariant(u"1e3"_s)
                             << true << 2 << 1;
    // Eleven digits are too many for an int but still readable as a number, so the value is
    // clamped to 10 rather than replaced by the default.
    QTest::newRow("out of range") << QVariant(1) << QVariant(0) << QVariant(u"99999999999"_s)
                                  << true << 1 << 10;
    // The 24-digit text exceeds even 64 bits and no longer reads as a number, so it gives the
    // default of 1 and not the upper limit of 10.
    QTest::newRow("negative and huge")
        << QVariant(u"0"_s) << QVariant(-4) << QVariant(u"999999999999999999999999"_s) << false << 1
        << 1;
}

void AlertEngineTest::settingsFallBackAndClamp()
{
    QFETCH(QVariant, enabled);
    QFETCH(QVariant, failures);
    QFETCH(QVariant, successes);
    // The settings live in a temporary folder that is removed with this object, so the user's own
    // settings are never touched.
    QTemporaryDir dir;
    QSettings settings(dir.filePath(u"t.ini"_s), QSettings::IniFormat);
    const auto put = [&](const char* key, const QVariant& value) {
        if (value.isValid())
            settings.setValue(QString::fromLatin1(key), value);
    };
    put("alerts/enabled", enabled);
    put("alerts/failuresToDown", failures);
    put("alerts/successesToUp", successes);

    const AlertSettings read = AlertSettings::load(settings);
    QTEST(read.enabled, "wantEnabled");
    QTEST(read.failuresToDown, "wantFailures");
    QTEST(read.successesToUp, "wantSuccesses");

    read.save(settings);
    // What was loaded is already within its limits, so saving and loading it again must change
    // nothing.
    QCOMPARE(AlertSettings::load(settings), read);
    QVERIFY(!read.slowAlerts); // off unless turned on
    AlertSettings slow = read;
    slow.slowAlerts = true;
    slow.save(settings);
    QCOMPARE(AlertSettings::load(settings), slow);
}

// Runs with a QCoreApplication, so no display is needed. The include below brings in the moc
// output that a Q_OBJECT class defined in a .cpp file requires.
QTEST_GUILESS_MAIN(AlertEngineTest)
#include "AlertEngineTest.moc"
