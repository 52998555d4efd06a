/*
 * Runs AlertsController on a fake clock and checks what reaches the notifier, the overview and the
 * tray. Rig::probe() publishes an outcome to ProbeOutcomes, the controller feeds it to its engine,
 * and advancing the clock runs the scheduled call that puts due alerts into
 * RecordingNotifier::sent. AlertsTray attaches to the controller and turns its overview into a
 * colour, caption and tool tip, while its menu actions pause and resume the controller. No test
 * sleeps: advancing by zero seconds leaves an alert inside its grouping window, where the state
 * can be checked before anything is sent.
 */
#include "app/AlertsController.h"
#include "alerts/Notifier.h"
#include "app/AlertsTray.h"
#include "app/Preferences.h"
#include "probe/ProbeOutcomes.h"
#include "storage/ApiData.h"

#include "ProbeFakes.h"

#include <QAction>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace tessarly;
using namespace Qt::StringLiterals;

namespace {

/// Keeps every alert it is asked to show.
class RecordingNotifier final : public Notifier
{
public:
    // An alert is in sent as soon as it is handed over, in sending order, so tests can index the
    // list.
    void notify(const Alert& alert) override { sent.push_back(alert); }
    void click(const QList<qint64>& linkIds) { Q_EMIT activated(linkIds); }
    std::vector<Alert> sent;
};

/// A controller on a fake clock, its wall clock moving with it, and a recording notifier.
struct Rig
{
    explicit Rig(const AlertSettings& settings = {})
    {
        // The raw pointer is taken before the move. From then on the controller owns the notifier,
        // so the pointer is good only while the controller lives.
        auto recording = std::make_unique<RecordingNotifier>();
        notifier = recording.get();
        // Wall time is derived from the fake clock, so one advance moves both: 5 s is
        // 5'000'000'000 ns, and divided by 1'000'000 that is 5000 ms after wallStart. The lambda
        // captures this, so a Rig must stay where it was built.
        controller = std::make_unique<AlertsController>(
            outcomes, clock, std::move(recording), settings,
            [this] { return wallStart.addMSecs((clock.nowNs() - clockStart) / 1'000'000); });
    }

    /// Publishes one outcome of link `id` as a card would, then lets `seconds` pass.
    void probe(qint64 id, const QString& name, bool ok, double seconds = 5,
               const QString& failure = u"Request failed with status code 503"_s)
    {
        ProbeOutcome outcome;
        outcome.linkId = id;
        outcome.name = name;
        outcome.url = u"https://%1.example/health"_s.arg(name.toLower());
        outcome.ok = ok;
        outcome.failureText = ok ? QString() : failure;
        outcome.httpStatus = ok ? 200 : 503;
        // Stamped before the clock moves, so the outcome belongs to the start of the step and not
        // to its end.
        outcome.shownAtNs = clock.nowNs();
        outcomes.publish(outcome);
        // Calls that come due run as the clock advances; processEvents() then delivers what was
        // queued for the event loop.
        clock.advanceSeconds(seconds);
        QCoreApplication::processEvents();
    }

    // Comparing the whole list catches a surplus alert as well as a missing one.
    QList<Alert::Kind> kinds() const
    {
        QList<Alert::Kind> result;
        for (const Alert& alert : notifier->sent)
            result << alert.kind;
        return result;
    }

    // The order of these members matters: clockStart reads clock, and controller, declared last,
    // is destroyed before the clock and the feed it was given.
    test::FakeClock clock;
    const qint64 clockStart = clock.nowNs();
    const QDateTime wallStart = QDateTime(QDate(2024, 5, 6), QTime(9, 0), Qt::UTC);
    ProbeOutcomes outcomes;
    RecordingNotifier* notifier = nullptr;
    std::unique_ptr<AlertsController> controller;
};

} // namespace

/// The alerts wired to the outcome feed, a clock and a notifier; the tray's look and menu.
class AlertsControllerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void confirmedDownThenOneRecovery_data()
    {
        QTest::addColumn<int>("failuresToDown");
        QTest::newRow("default two") << 2;
        QTest::newRow("three") << 3;
        QTest::newRow("one") << 1;
    }

    void confirmedDownThenOneRecovery()
    {
        QFETCH(int, failuresToDown);
        AlertSettings settings;
        settings.failuresToDown = failuresToDown;
        Rig rig(settings);

        rig.probe(7, u"Orders"_s, true);
        // Stops one failure short of the threshold: with 3 the loop runs twice, with 1 not at all.
        for (int i = 1; i < failuresToDown; ++i)
            rig.probe(7, u"Orders"_s, false);
        QVERIFY(rig.notifier->sent.empty());
        QCOMPARE(rig.controller->engine().state(7), LinkState::Up);

        // The last failure of the run confirms it; the alert leaves once its grouping window
        // has passed, on the scheduled call alone (no further outcome arrives).
        rig.probe(7, u"Orders"_s, false, 0);
        // No time has passed since the failure, so the state changes with the outcome itself,
        // ahead of the alert.
        QCOMPARE(rig.controller->engine().state(7), LinkState::Down);
        rig.clock.advanceSeconds(10);
        QCoreApplication::processEvents();
        QCOMPARE(rig.kinds(), QList{Alert::Kind::Down});
        QCOMPARE(rig.notifier->sent[0].title, u"Orders is down"_s);
        QVERIFY(rig.notifier->sent[0].body.contains(u"503"_s));
        QCOMPARE(rig.controller->overview().down, 1);

        // Failing on sends nothing more; one success brings exactly one recovery.
        for (int i = 0; i < 4; ++i)
            rig.probe(7, u"Orders"_s, false);
        QCOMPARE(rig.kinds(), QList{Alert::Kind::Down});
        rig.probe(7, u"Orders"_s, true, 10);
        // The second success finds the link already up and adds nothing.
        rig.probe(7, u"Orders"_s, true, 10);
        QCOMPARE(rig.kinds(), (QList{Alert::Kind::Down, Alert::Kind::Up}));
        QCOMPARE(rig.notifier->sent[1].linkIds, QList<qint64>{7});
        QCOMPARE(rig.controller->overview().down, 0);
        // With no alert waiting, no scheduled call may be left on the clock.
        QCOMPARE(rig.clock.pendingCount(), 0);
    }

    void alternatingLinkAndUnsavedLinksNeverAlert()
    {
        Rig rig;
        // Link 3 succeeds on even rounds and fails on odd ones, so its failures never reach the
        // default two in a row. Link 0 fails six times running and would be down at the second if
        // it were watched.
        for (int i = 0; i < 6; ++i) {
            rig.probe(3, u"Flaky"_s, i % 2 == 0);
            rig.probe(0, u"Unsaved"_s, false);
        }
        // Long enough for a waiting alert to leave, so an empty list means that none was waiting.
        rig.clock.advanceSeconds(30);
        QCoreApplication::processEvents();
        QVERIFY(rig.notifier->sent.empty());
        // The unsaved link (no id) is not watched at all.
        QCOMPARE(rig.controller->overview().watched(), 1);
    }

    void pausedAndOfflineHoldTheDownAlert()
    {
        Rig rig;
        rig.controller->pauseUntilResumed();
        rig.probe(1, u"Orders"_s, false);
        // This failure confirms the outage, and the 10 s would be enough to send it; only the
        // pause holds it back.
        rig.probe(1, u"Orders"_s, false, 10);
        QVERIFY(rig.notifier->sent.empty());
        QCOMPARE(rig.controller->overview().down, 1); // the state still follows the link
        // Resumed, it is told at once: it went down while paused.
        rig.controller->resume();
        // Advancing by zero runs what is already due, so this passes only if the held alert needs
        // no new grouping window.
        rig.clock.advanceSeconds(0);
        QCOMPARE(rig.kinds(), QList{Alert::Kind::Down});
        QCOMPARE(rig.notifier->sent[0].title, u"Orders is down"_s);

        rig.controller->setMachineOnline(false);
        // Three failures are more than the default two, yet while offline one notice about the
        // machine goes out and no Down for Auth.
        rig.probe(2, u"Auth"_s, false);
        rig.probe(2, u"Auth"_s, false);
        rig.probe(2, u"Auth"_s, false, 10);
        QCOMPARE(rig.kinds(), (QList{Alert::Kind::Down, Alert::Kind::Offline}));
        QVERIFY(rig.controller->overview().offline);
    }

    void linksDownBeforeARestartAreNotNews()
    {
        Rig rig;
        // Declared after the rig, so the tray is destroyed before the controller it is attached
        // to.
        AlertsTray tray(false);
        tray.attach(*rig.controller);
        // What the history hands over as the program starts: Orders has been down ten minutes.
        rig.controller->restoreDown({{5, rig.wallStart.addSecs(-600)}});
        // One failure, below the default two, already shows as down, because the restored state
        // needs no second confirmation.
        rig.probe(5, u"Orders"_s, false);
        QCOMPARE(tray.look().caption, u"Tessarly — 1 down"_s);
        rig.probe(5, u"Orders"_s, false);
        rig.probe(5, u"Orders"_s, false, 10);
        QVERIFY(rig.notifier->sent.empty());
        // Its recovery is news, counted from when it went down in the last run.
        rig.probe(5, u"Orders"_s, true, 10);
        QCOMPARE(rig.kinds(), QList{Alert::Kind::Up});
        // The success comes at second 5 + 5 + 10 = 20, and the link went down 600 s before the
        // start: 620 s is 10 min 20 s.
        QCOMPARE(rig.notifier->sent[0].body, u"Back up after 10 min 20 s"_s);
        QCOMPARE(rig.notifier->sent[0].urgency, Alert::Urgency::Normal);
    }

    void aLinkThatGoesAwayLeavesTheOverview()
    {
        Rig rig;
        AlertsTray tray(false);
        tray.attach(*rig.controller);
        rig.probe(1, u"Orders"_s, true);
        rig.probe(2, u"Auth"_s, false);
        // Zero seconds keep the Down alert in its grouping window, unsent, while the tray already
        // counts the link.
        rig.probe(2, u"Auth"_s, false, 0);
        QCOMPARE(tray.look().caption, u"Tessarly — 1 down"_s);

        // Auth is deleted before its alert left: no alert for it, and no red left behind.
        rig.controller->forgetLink(2);
        // By now the alert would have left, had forgetLink() not dropped it along with the link.
        rig.clock.advanceSeconds(10);
        QCoreApplication::processEvents();
        QVERIFY(rig.notifier->sent.empty());
        // Only Orders remains and it is up, hence one watched link and a green tray.
        QCOMPARE(rig.controller->overview().watched(), 1);
        QCOMPARE(tray.look().caption, u"Tessarly"_s);
        QCOMPARE(tray.look().colour, TrayLook::Colour::Green);
    }

    void aRenamedLinkIsNamedAtOnce()
    {
        Rig rig;
        AlertsTray tray(false);
        tray.attach(*rig.controller);
        rig.probe(1, u"Orders"_s, true);
        rig.probe(2, u"Auth"_s, false);
        rig.probe(2, u"Auth"_s, false, 0);
        QVERIFY(tray.look().toolTip.contains(u"Auth"_s));
        // Created after the probes, so it counts only the signals that linkChanged() causes.
        QSignalSpy changed(rig.controller.get(), &AlertsController::overviewChanged);

        // The link that is down is renamed: the tray names it so before any probe.
        ApiData renamed;
        // linkChanged() matches the record to the link by this id, and nama becomes the name in
        // the tool tip and in downNames().
        renamed.id = 2;
        renamed.nama = u"Login"_s;
        renamed.url = u"https://auth.example/health"_s;
        rig.controller->linkChanged(renamed);
        QCOMPARE(changed.size(), 1);
        QVERIFY(tray.look().toolTip.contains(u"Login"_s));
        QVERIFY(!tray.look().toolTip.contains(u"Auth"_s));
        QCOMPARE(rig.controller->engine().downNames(), QStringList{u"Login"_s});

        // Saved again unchanged, or a link that is up or never seen: nothing to repaint.
        rig.controller->linkChanged(renamed);
        ApiData orders;
        orders.id = 1;
        orders.nama = u"Shop"_s;
        orders.url = u"https://orders.example/health"_s;
        rig.controller->linkChanged(orders);
        ApiData unseen;
        unseen.id = 9;
        unseen.nama = u"New"_s;
        rig.controller->linkChanged(unseen);
        // Still the one signal of the first renaming, after three more calls to linkChanged().
        QCOMPARE(changed.size(), 1);
        QCOMPARE(tray.look().caption, u"Tessarly — 1 down"_s);
    }

    void aTimedPauseEndsOnItsOwn()
    {
        Rig rig;
        QSignalSpy changed(rig.controller.get(), &AlertsController::overviewChanged);
        rig.controller->pauseFor(3600);
        QVERIFY(rig.controller->overview().paused);
        // The clock has not moved yet, so the end lies exactly 3600 s after wallStart.
        QCOMPARE(rig.controller->overview().pausedUntilUtc, rig.wallStart.addSecs(3600));
        // The four probes take 5 + 5 + 5 + 10 = 25 s, well inside the pause, and confirm both
        // links as down.
        rig.probe(1, u"Orders"_s, false);
        rig.probe(1, u"Orders"_s, false);
        rig.probe(2, u"Auth"_s, false);
        rig.probe(2, u"Auth"_s, false, 10);
        QVERIFY(rig.notifier->sent.empty());
        // Drops the signals of the pause and the probes, so one seen later comes from the clock
        // moving past the end of the pause.
        changed.clear();
        // With 25 s already gone the clock reaches second 3626, so the end of the pause at 3600
        // falls within this step.
        rig.clock.advanceSeconds(3601);
        QCoreApplication::processEvents();
        QVERIFY(!rig.controller->overview().paused);
        QVERIFY(!changed.isEmpty()); // the tray hears of it without any outcome arriving
        // And what went down meanwhile is told, once, also without any outcome arriving.
        QCOMPARE(rig.kinds(), QList{Alert::Kind::Summary});
        QCOMPARE(rig.notifier->sent[0].title, u"2 links down: Orders, Auth"_s);
        // Another failure of a link that has been told of already adds no alert.
        rig.probe(1, u"Orders"_s, false, 10);
        QCOMPARE(rig.notifier->sent.size(), std::size_t(1));
    }

    void notifierClickIsPassedOn()
    {
        Rig rig;
        QSignalSpy activated(rig.controller.get(), &AlertsController::activated);
        // The ids are not in ascending order, so the comparison also shows that they are passed on
        // unsorted.
        rig.notifier->click({4, 2});
        QCOMPARE(activated.size(), 1);
        QCOMPARE(activated.at(0).at(0).value<QList<qint64>>(), (QList<qint64>{4, 2}));
    }

    void trayLook_data()
    {
        // The column inToolTip holds fragments that the tool tip must contain, not its whole text.
        QTest::addColumn<AlertOverview>("overview");
        QTest::addColumn<int>("colour");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QStringList>("inToolTip");

        // The flags for offline, paused and enabled keep their defaults here; rows that need
        // another value set it after the call.
        const auto make = [](int up, int down, int unknown, QStringList names = {}) {
            AlertOverview o;
            o.up = up;
            o.down = down;
            o.unknown = unknown;
            o.downNames = std::move(names);
            return o;
        };
        const int green = int(TrayLook::Colour::Green);
        const int red = int(TrayLook::Colour::Red);
        const int grey = int(TrayLook::Colour::Grey);

        // Grey covers the cases without a verdict: no links at all, or links that have not been
        // checked yet.
        QTest::newRow("nothing watched")
            << make(0, 0, 0) << grey << u"Tessarly"_s << QStringList{u"No links watched"_s};
        QTest::newRow("not checked yet")
            << make(0, 0, 2) << grey << u"Tessarly"_s << QStringList{u"2 not checked yet"_s};
        QTest::newRow("all up") << make(3, 0, 0) << green << u"Tessarly"_s
                                << QStringList{u"3 links: 3 up, 0 down"_s};
        QTest::newRow("one down") << make(2, 1, 0, {u"Orders"_s}) << red << u"Tessarly — 1 down"_s
                                  << QStringList{u"3 links: 2 up, 1 down"_s, u"Down: Orders"_s};
        QStringList many;
        for (int i = 1; i <= 7; ++i)
            many << u"Link %1"_s.arg(i);
        // Five names are spelled out and the rest counted: of seven, Link 5 is the last one named
        // and 7 - 5 = 2 remain.
        QTest::newRow("many down, names capped")
            << make(0, 7, 0, many) << red << u"Tessarly — 7 down"_s
            << QStringList{u"Link 5 and 2 more"_s};
        // The name is cut to 39 characters and an ellipsis, 40 in all. The fragment would also
        // match a longer run of x, so the length limit in trayLook() is what bounds it from above.
        AlertOverview longName = make(0, 1, 0, {QString(5000, u'x')});
        QTest::newRow("a huge name is cut")
            << longName << red << u"Tessarly — 1 down"_s << QStringList{QString(39, u'x') + u'…'};

        // Being offline overrides the red of a link that is down, but the caption keeps its count.
        AlertOverview offline = make(0, 1, 0, {u"Orders"_s});
        offline.offline = true;
        QTest::newRow("offline") << offline << grey << u"Tessarly — 1 down"_s
                                 << QStringList{u"Offline: alerts are paused"_s};
        // No end time is set, so the text speaks of resuming and names no hour.
        AlertOverview paused = make(2, 0, 0);
        paused.paused = true;
        QTest::newRow("paused") << paused << grey << u"Tessarly"_s
                                << QStringList{u"Alerts paused until resumed"_s};
        AlertOverview off = make(2, 0, 0);
        off.enabled = false;
        QTest::newRow("alerts off")
            << off << grey << u"Tessarly"_s << QStringList{u"Alerts are off"_s};
    }

    void trayLook()
    {
        QFETCH(AlertOverview, overview);
        QFETCH(int, colour);
        QFETCH(QString, caption);
        QFETCH(QStringList, inToolTip);
        // The look is worked out from the overview alone, so this test needs no controller and no
        // tray.
        const TrayLook look = TrayLook::of(overview);
        QCOMPARE(int(look.colour), colour);
        QCOMPARE(look.caption, caption);
        // On a mismatch the whole tool tip is printed, since the bare condition would not show
        // what it held.
        for (const QString& part : inToolTip)
            QVERIFY2(look.toolTip.contains(part), qPrintable(look.toolTip));
        // Checked for every row, the one with the 5000-character name included.
        QVERIFY(look.toolTip.size() < 600);
    }

    void trayMenuPausesTheEngineAndFollowsIt()
    {
        Rig rig;
        AlertsTray tray(false);
        QSignalSpy captions(&tray, &AlertsTray::captionChanged);
        QSignalSpy shows(&tray, &AlertsTray::showRequested);
        tray.attach(*rig.controller);
        // The clock stands still until the probes further down, so this is the time of all the
        // menu clicks before them.
        const QDateTime now = rig.wallStart;

        QVERIFY(!tray.resumeAction()->isEnabled());
        tray.pauseHourAction()->trigger();
        // One second either side of the hour, 3599 and 3601, brackets the end of the pause.
        QVERIFY(rig.controller->engine().isPaused(now.addSecs(3599)));
        QVERIFY(!rig.controller->engine().isPaused(now.addSecs(3601)));
        QVERIFY(tray.resumeAction()->isEnabled());
        QCOMPARE(tray.look().colour, TrayLook::Colour::Grey);

        tray.resumeAction()->trigger();
        QVERIFY(!rig.controller->engine().isPaused(now));
        QVERIFY(!tray.resumeAction()->isEnabled());

        tray.pauseTomorrowAction()->trigger();
        const QDateTime midnight = AlertEngine::nextLocalMidnight(now);
        // The end is exclusive: paused one second before midnight, no longer paused at midnight
        // itself.
        QVERIFY(rig.controller->engine().isPaused(midnight.addSecs(-1)));
        QVERIFY(!rig.controller->engine().isPaused(midnight));

        tray.pauseResumedAction()->trigger();
        // Five years on it still holds, unlike the two timed pauses above.
        QVERIFY(rig.controller->engine().isPaused(now.addYears(5)));
        // Without this the tray would stay grey and the colour checks below would fail.
        tray.resumeAction()->trigger();

        // The caption and colour follow the links.
        rig.probe(1, u"Orders"_s, true);
        QCOMPARE(tray.look().colour, TrayLook::Colour::Green);
        rig.probe(1, u"Orders"_s, false);
        rig.probe(1, u"Orders"_s, false);
        QCOMPARE(tray.look().colour, TrayLook::Colour::Red);
        QVERIFY(!captions.isEmpty());
        QCOMPARE(captions.last().at(0).toString(), u"Tessarly — 1 down"_s);

        tray.showAction()->trigger();
        QCOMPARE(shows.size(), 1);
        // Every entry the menu promises is there, in order.
        QStringList texts;
        // actions() lists only the menu's own level, so entries of a submenu would not appear
        // here.
        for (const QAction* action : tray.menu()->actions())
            if (!action->isSeparator())
                texts << action->text();
        QCOMPARE(texts, (QStringList{u"Show Tessarly"_s, u"Pause alerts"_s,
                                     u"Keep watching in the background"_s, u"Start at login"_s,
                                     u"Settings…"_s, u"Quit"_s}));
        QSignalSpy settings(&tray, &AlertsTray::settingsRequested);
        tray.settingsAction()->trigger();
        QCOMPARE(settings.size(), 1);
    }

    void trayChecksFollowAndSetThePreferences()
    {
        // Declared first, so the directory is removed only after preferences and its settings file
        // are done with.
        QTemporaryDir dir;
        const QString file = dir.filePath(u"t.ini"_s);
        Preferences preferences(std::make_unique<QSettings>(file, QSettings::IniFormat));
        AlertsTray tray(false);
        tray.attach(preferences);
        QVERIFY(tray.keepWatchingAction()->isCheckable());
        QVERIFY(!tray.keepWatchingAction()->isChecked());

        tray.keepWatchingAction()->trigger();
        QVERIFY(preferences.keepWatching());
        // A second QSettings on the same file sees the value, so it was written to the settings
        // and is not just held in preferences.
        QVERIFY(Preferences::readKeepWatching(QSettings(file, QSettings::IniFormat)));
        preferences.setKeepWatching(false); // e.g. from the settings window
        QVERIFY(!tray.keepWatchingAction()->isChecked());
    }

    void settingsApplyToTheRunningEngine()
    {
        Rig rig;
        rig.probe(4, u"Orders"_s, true);
        rig.probe(4, u"Orders"_s, false, 10);
        QCOMPARE(rig.controller->engine().state(4), LinkState::Up);
        // N goes from 2 to 3: the failure already in does not confirm it with the next one.
        AlertSettings three;
        three.failuresToDown = 3;
        // Applied while one failure is already counted. The count carries over, so the next two
        // failures are the second and the third, and only the third confirms.
        rig.controller->setSettings(three);
        rig.probe(4, u"Orders"_s, false, 10);
        QCOMPARE(rig.controller->engine().state(4), LinkState::Up);
        rig.probe(4, u"Orders"_s, false, 10);
        QCOMPARE(rig.controller->engine().state(4), LinkState::Down);
        QCOMPARE(rig.kinds(), QList{Alert::Kind::Down});

        // Copied from three, so that enabled is the only setting that changes.
        AlertSettings off = three;
        off.enabled = false;
        rig.controller->setSettings(off);
        QVERIFY(!rig.controller->overview().enabled);
        rig.probe(4, u"Orders"_s, true, 10);
        // No recovery is sent while off; the Down, out of date, is only taken off the screen.
        QCOMPARE(rig.kinds(), (QList{Alert::Kind::Down, Alert::Kind::Withdrawal}));
        // The withdrawal names the Down by its alert id, not by the link's id 4.
        QCOMPARE(rig.notifier->sent[1].withdraws, QList<qint64>{rig.notifier->sent[0].id});
    }

    void notWatchingIsShownNotSent()
    {
        // The user chose it by opening the Data page: the tray and the caption say it, grey
        // even where a link was down, since no probe confirms that any more.
        Rig rig;
        AlertsTray tray(false);
        tray.attach(*rig.controller);
        rig.probe(1, u"Orders"_s, true);
        rig.probe(2, u"Auth"_s, false);
        // Zero seconds again: the outage is confirmed but its alert is still unsent when watching
        // stops.
        rig.probe(2, u"Auth"_s, false, 0);
        QCOMPARE(tray.look().colour, TrayLook::Colour::Red);

        rig.controller->setUnwatched(true);
        QVERIFY(rig.notifier->sent.empty()); // nothing about it is sent
        QCOMPARE(tray.look().colour, TrayLook::Colour::Grey);
        QVERIFY(tray.look().toolTip.contains(u"Not watching"_s));
        QCOMPARE(tray.look().caption, u"Tessarly — not watching"_s);

        // Watching again, the notice is taken off the screen.
        rig.controller->setUnwatched(false);
        // Red returns without a new probe, because setUnwatched() covers the link states and does
        // not clear them.
        QCOMPARE(tray.look().colour, TrayLook::Colour::Red);
        QVERIFY(!tray.look().toolTip.contains(u"Not watching"_s));
        QCOMPARE(tray.look().caption, u"Tessarly — 1 down"_s);
    }
};

// The tray's QMenu is a widget, so a QCoreApplication would not do here.
QTEST_MAIN(AlertsControllerTest)
#include "AlertsControllerTest.moc"
