// The program's settings and watching in the background, through the real window: the
// settings window from the sidebar, Ctrl+, and the tray; closing with "Keep watching in the
// background" on (hidden, the links go on being probed on a local server) and off (it ends as
// ever); and the Data page shown with the choice on (still watching) and off (not watching).
#include "app/AlertsController.h"
#include "app/AlertsTray.h"
#include "app/BackgroundWatch.h"
#include "app/PageArea.h"
#include "app/Preferences.h"
#include "app/RootPage.h"
#include "app/SettingsDialog.h"
#include "app/Sidebar.h"
#include "app/SidebarState.h"
#include "app/TerminationSignals.h"
#include "app/Tessarly.h"
#include "management/DataPage.h"
#include "management/LinkGrid.h"
#include "monitoring/ApiDataWidget.h"
#include "monitoring/HomePage.h"
#include "probe/ProbeOutcome.h"
#include "probe/ProbeOutcomes.h"
#include "storage/DbHelper.h"

#include "LinkFixture.h"
#include "ScriptedHttpServer.h"
#include "SheetDriver.h"
#include "TempDocuments.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSpinBox>
#include <QtTest>

#include <csignal>

using namespace tessarly;
using namespace tessarly::test;
using namespace Qt::StringLiterals;

namespace {

constexpr int waitMs = 15000;

/// The program with its window shown, counting the outcomes its cards show.
struct Running
{
    Running()
    {
        QObject::connect(&app.probeOutcomes(), &ProbeOutcomes::outcomeShown, &app.rootPage(),
                         [this](const ProbeOutcome&) { ++outcomes; });
        app.show();
    }
    ~Running()
    {
        // The next test starts from the defaults.
        app.preferences().setKeepWatching(false);
        QApplication::setQuitOnLastWindowClosed(true);
    }

    RootPage& window() const { return app.rootPage(); }
    void select(int index) const { window().sidebarState().selectIndex(index); }

    Tessarly app{*qApp};
    int outcomes = 0;
};

} // namespace

class BackgroundTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_server.start());
        m_server.script(u"/health"_s, ScriptedReply::make(200, "application/json", "{}"));
        // One active link, probed every second; stored through this test's own storage, gone
        // before the application objects under test open the file.
        DbHelper storage;
        auto created = storage.createApi(LinkFixture(u"Orders"_s)
                                             .url(m_server.url(u"/health"_s))
                                             .time(u"1"_s)
                                             .errorDuration(u"1"_s)
                                             .executionTime(u"0"_s));
        QTRY_VERIFY_WITH_TIMEOUT(created.isFinished(), waitMs);
        m_ordersId = *created.result().id;
    }

    void settingsOpenFromTheSidebarAndCtrlComma()
    {
        Running run;
        QVERIFY(QTest::qWaitForWindowExposed(&run.window()));
        run.select(1);
        Page* data = run.window().pageArea()->currentPage();
        QSignalSpy changes(&run.window().sidebarState(), &SidebarState::changed);

        QTest::mouseClick(run.window().sidebar()->settingsButton(), Qt::LeftButton);
        SettingsDialog* dialog = run.app.settingsDialog();
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QCOMPARE(dialog->parentWidget(), &run.window());
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        // The page stays as it was.
        QCOMPARE(changes.size(), 0);
        QCOMPARE(run.window().sidebarState().selectedIndex(), 1);
        QCOMPARE(run.window().pageArea()->currentPage(), data);
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_VERIFY(!run.app.settingsDialog()); // closed and gone

        QApplication::setActiveWindow(&run.window());
        QVERIFY(QTest::qWaitForWindowActive(&run.window()));
        QTest::keyClick(&run.window(), Qt::Key_Comma, Qt::ControlModifier);
        QVERIFY(run.app.settingsDialog());
        QVERIFY(run.app.settingsDialog()->isVisible());
        QCOMPARE(changes.size(), 0);
        QCOMPARE(run.window().pageArea()->currentPage(), data);

        // The tray's "Settings…" raises the same window rather than a second one.
        SettingsDialog* first = run.app.settingsDialog();
        run.app.tray().settingsAction()->trigger();
        QCOMPARE(run.app.settingsDialog(), first);
        QCOMPARE(run.window().findChildren<SettingsDialog*>().size(), qsizetype(1));
    }

    void trayChecksAndTheWindowShareTheSettings()
    {
        Running run;
        run.app.openSettings();
        SettingsDialog* dialog = run.app.settingsDialog();
        QVERIFY(dialog);
        // No tray (offscreen): there is nothing to keep watching from.
        QVERIFY(!dialog->keepWatchingBox()->isEnabled());
        run.app.background().setTrayAvailable(true);
        run.app.openSettings();
        QCOMPARE(run.app.settingsDialog(), dialog);
        QVERIFY(dialog->keepWatchingBox()->isEnabled());

        run.app.tray().keepWatchingAction()->trigger();
        QVERIFY(run.app.preferences().keepWatching());
        QVERIFY(dialog->keepWatchingBox()->isChecked());
        dialog->keepWatchingBox()->click();
        QVERIFY(!run.app.tray().keepWatchingAction()->isChecked());

        const QString entry =
            qEnvironmentVariable("XDG_CONFIG_HOME") + u"/autostart/app.tessarly.Tessarly.desktop"_s;
        run.app.tray().startAtLoginAction()->trigger();
        QVERIFY(QFile::exists(entry));
        QVERIFY(dialog->startAtLoginBox()->isChecked());
        dialog->startAtLoginBox()->click();
        QVERIFY(!QFile::exists(entry));
        QVERIFY(!run.app.tray().startAtLoginAction()->isChecked());

        // The alerts' numbers reach the running engine at once.
        dialog->failuresBox()->setValue(5);
        QCOMPARE(run.app.alerts().engine().settings().failuresToDown, 5);
        run.app.preferences().setFailuresToDown(2);
    }

    void closingKeepsWatchingInTheBackground()
    {
        Running run;
        run.app.background().setTrayAvailable(true);
        run.app.preferences().setKeepWatching(true);
        QVERIFY(QTest::qWaitForWindowExposed(&run.window()));
        QTRY_VERIFY_WITH_TIMEOUT(run.outcomes >= 1, waitMs);

        QVERIFY(!run.window().close()); // refused: hidden instead
        QVERIFY(!run.window().isVisible());
        QVERIFY(run.app.background().isInBackground());
        QVERIFY(!QApplication::quitOnLastWindowClosed());
        // The cards go on probing while nobody sees them.
        const int before = run.outcomes;
        QTRY_VERIFY_WITH_TIMEOUT(run.outcomes >= before + 2, waitMs);
        QVERIFY(!run.app.alerts().overview().unwatched);

        // "Show Tessarly" brings it back; closing the program is then up to the user again.
        run.app.tray().showAction()->trigger();
        QVERIFY(run.window().isVisible());
        QVERIFY(!run.app.background().isInBackground());
        QVERIFY(QApplication::quitOnLastWindowClosed());
    }

    void closingEndsAsEverWhenOffOrWithoutTray_data()
    {
        QTest::addColumn<bool>("keepWatching");
        QTest::addColumn<bool>("tray");
        QTest::newRow("off (the default)") << false << true;
        QTest::newRow("on, but no tray to come back from") << true << false;
    }

    void closingEndsAsEverWhenOffOrWithoutTray()
    {
        QFETCH(bool, keepWatching);
        QFETCH(bool, tray);
        Running run;
        run.app.background().setTrayAvailable(tray);
        run.app.preferences().setKeepWatching(keepWatching);
        QVERIFY(QTest::qWaitForWindowExposed(&run.window()));
        QVERIFY(run.window().close()); // accepted: the last window closes, the program ends
        QVERIFY(!run.app.background().isInBackground());
        QVERIFY(QApplication::quitOnLastWindowClosed());
    }

    void theDataPageIsWatchedOnlyInTheBackground()
    {
        Running run;
        QVERIFY(QTest::qWaitForWindowExposed(&run.window()));
        QTRY_VERIFY_WITH_TIMEOUT(run.outcomes >= 1, waitMs);
        QCOMPARE(run.app.tray().look().caption, u"Tessarly"_s);

        // Off (the default): nothing reaches the server while Data is shown, and the tray
        // and the caption say so.
        run.select(1);
        QCoreApplication::processEvents();
        const qsizetype requests = m_server.requests().size();
        const int outcomes = run.outcomes;
        QTest::qWait(2500); // the link's countdown is 1 s
        QCOMPARE(m_server.requests().size(), requests);
        QCOMPARE(run.outcomes, outcomes);
        QVERIFY(run.app.alerts().overview().unwatched);
        QCOMPARE(run.window().windowTitle(), u"Tessarly — not watching"_s);
        QCOMPARE(run.app.tray().look().colour, TrayLook::Colour::Grey);

        // On: the link is probed again at once and at its interval while Data is shown.
        run.app.preferences().setKeepWatching(true);
        QVERIFY(!run.app.alerts().overview().unwatched);
        QCOMPARE(run.window().windowTitle(), u"Tessarly"_s);
        QTRY_VERIFY_WITH_TIMEOUT(run.outcomes >= outcomes + 2, waitMs);
        QVERIFY(qobject_cast<DataPage*>(run.window().pageArea()->currentPage()));
    }

    void hidingOnTheDataPageKeepsItAndWatching()
    {
        Running run;
        run.app.background().setTrayAvailable(true);
        run.app.preferences().setKeepWatching(true);
        QVERIFY(QTest::qWaitForWindowExposed(&run.window()));
        run.select(1);
        QVERIFY(qobject_cast<DataPage*>(run.window().pageArea()->currentPage()));
        const int before = run.outcomes;

        QVERIFY(!run.window().close());
        QCOMPARE(run.window().sidebarState().selectedIndex(), 1);
        QVERIFY(qobject_cast<DataPage*>(run.window().pageArea()->currentPage()));
        QTRY_VERIFY_WITH_TIMEOUT(run.outcomes >= before + 2, waitMs);
        QVERIFY(!run.app.alerts().overview().unwatched);
        run.app.bringToFront();
        QCOMPARE(run.window().sidebarState().selectedIndex(), 1);
    }

    void hidingWithAFormOpenKeepsTheFormAndWatching()
    {
        Running run;
        run.app.background().setTrayAvailable(true);
        run.app.preferences().setKeepWatching(true);
        QVERIFY(QTest::qWaitForWindowExposed(&run.window()));
        run.select(1);
        auto* add = run.window().findChild<QAbstractButton*>(u"tambahApiButton"_s);
        QVERIFY(add);
        QTest::mouseClick(add, Qt::LeftButton);
        BottomSheet* sheet = SheetDriver::openSheet(run.window());
        QVERIFY(sheet);
        QLineEdit* label = SheetDriver(sheet).field(u"labelField"_s);
        QVERIFY(label);
        QTest::keyClicks(label, u"Half typed"_s);

        const int before = run.outcomes;
        QVERIFY(!run.window().close());
        QVERIFY(!run.window().isVisible());
        // Nothing the user typed is thrown away, and the links are still watched.
        QCOMPARE(run.window().sidebarState().selectedIndex(), 1);
        QCOMPARE(SheetDriver::openSheet(run.window()), sheet);
        QCOMPARE(label->text(), u"Half typed"_s);
        QTRY_VERIFY_WITH_TIMEOUT(run.outcomes >= before + 2, waitMs);
        QVERIFY(!run.app.alerts().overview().unwatched);
        QVERIFY(!run.app.tray().look().toolTip.contains(u"Not watching"_s));

        run.app.bringToFront();
        QCOMPARE(label->text(), u"Half typed"_s);
        // Nor does a notification's click: the window comes forward with the form as it was.
        run.window().hide();
        Q_EMIT run.app.alerts().activated({m_ordersId});
        QVERIFY(run.window().isVisible());
        QCOMPARE(run.window().sidebarState().selectedIndex(), 1);
        QCOMPARE(SheetDriver::openSheet(run.window()), sheet);
        QCOMPARE(label->text(), u"Half typed"_s);
        sheet->dismiss();
    }

    // A notification's click brings the window forward on Home, at its link's card, which is
    // highlighted for a moment; from Home itself the page is not rendered again.
    void aNotificationsClickShowsItsLinkOnHome()
    {
        Running run;
        run.app.background().setTrayAvailable(true);
        run.app.preferences().setKeepWatching(true);
        QVERIFY(QTest::qWaitForWindowExposed(&run.window()));
        run.select(1);
        QVERIFY(!run.window().close()); // hidden, on Data
        QVERIFY(!run.window().isVisible());

        Q_EMIT run.app.alerts().activated({m_ordersId});
        QVERIFY(run.window().isVisible());
        QCOMPARE(run.window().sidebarState().selectedIndex(), 0);
        auto* home = qobject_cast<HomePage*>(run.window().pageArea()->currentPage());
        QVERIFY(home);
        const auto card = [&]() -> ApiDataWidget* {
            for (ApiDataWidget* c : home->cards()) {
                if (c->link().id == m_ordersId)
                    return c;
            }
            return nullptr;
        };
        QTRY_VERIFY_WITH_TIMEOUT(card(), waitMs);
        QVERIFY(card()->highlightStrength() > 0);

        // Clicked again from Home: the same page, not rendered again, the card highlighted anew.
        QTRY_COMPARE_WITH_TIMEOUT(card()->highlightStrength(), 0.0, waitMs);
        QSignalSpy changes(&run.window().sidebarState(), &SidebarState::changed);
        Q_EMIT run.app.alerts().activated({m_ordersId});
        QCOMPARE(changes.size(), 0);
        QCOMPARE(run.window().pageArea()->currentPage(), home);
        QVERIFY(card()->highlightStrength() > 0);
    }

    // The tray follows a link's changes as storage announces them, not at its next probe: a
    // rename shows at once, and a link switched off on Data leaves the tray at once.
    void theTrayFollowsALinksChangesAtOnce()
    {
        m_server.script(u"/down"_s, ScriptedReply::make(503, "application/json", "{}"));
        ApiData billing;
        {
            DbHelper storage;
            auto created = storage.createApi(LinkFixture(u"Billing"_s)
                                                 .url(m_server.url(u"/down"_s))
                                                 .time(u"1"_s)
                                                 .errorDuration(u"1"_s)
                                                 .executionTime(u"0"_s));
            QTRY_VERIFY_WITH_TIMEOUT(created.isFinished(), waitMs);
            billing = created.result();
        }
        const qint64 id = *billing.id;
        Running run;
        run.app.preferences().setKeepWatching(true); // Data is watched too
        QVERIFY(QTest::qWaitForWindowExposed(&run.window()));
        QTRY_COMPARE_WITH_TIMEOUT(run.app.tray().look().caption, u"Tessarly — 1 down"_s, waitMs);
        QVERIFY(run.app.tray().look().toolTip.contains(u"Billing"_s));
        run.select(1);
        QCOMPARE(run.window().windowTitle(), u"Tessarly — 1 down"_s);

        // What the tray shows at the moment storage announces each change: by then the
        // watcher has told the alerts, before any probe could.
        std::vector<TrayLook> seen;
        QObject::connect(&run.app.storage(), &DbHelper::apiSaved, &run.window(),
                         [&](const ApiData&) { seen.push_back(run.app.tray().look()); });

        ApiData renamed = billing;
        renamed.nama = u"Invoices"_s;
        auto updated = run.app.storage().updateApi(renamed, id);
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), std::size_t(1), waitMs);
        QVERIFY(seen[0].toolTip.contains(u"Invoices"_s));
        QVERIFY(!seen[0].toolTip.contains(u"Billing"_s));
        QTRY_VERIFY_WITH_TIMEOUT(updated.isFinished(), waitMs);

        // Switched off on the Data page, through its tile's box.
        LinkGrid* grid = nullptr;
        qsizetype at = -1;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (LinkGrid* g : run.window().findChildren<LinkGrid*>()) {
                    for (qsizetype i = 0; i < g->links().size(); ++i) {
                        if (g->links().at(i).id == id && g->links().at(i).status == 1) {
                            grid = g;
                            at = i;
                            return true;
                        }
                    }
                }
                return false;
            }(),
            waitMs);
        grid->setCurrentIndex(int(at));
        grid->setFocus();
        QTest::keyClick(grid, Qt::Key_Space);
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), std::size_t(2), waitMs);
        QCOMPARE(seen[1].caption, u"Tessarly"_s);
        QVERIFY(!seen[1].toolTip.contains(u"Invoices"_s));
        QCOMPARE(seen[1].colour, TrayLook::Colour::Green);
        QCOMPARE(run.window().windowTitle(), u"Tessarly"_s);
        QCOMPARE(run.app.alerts().overview().watched(), 1);

        // No further request for it reaches the server.
        QCoreApplication::processEvents();
        const auto downRequests = [&] {
            qsizetype n = 0;
            for (const auto& request : m_server.requests())
                n += request.target == "/down";
            return n;
        };
        const qsizetype before = downRequests();
        QTest::qWait(2500); // its interval is 1 s
        QCOMPARE(downRequests(), before);

        auto removed = run.app.storage().removeApi(id);
        QTRY_VERIFY_WITH_TIMEOUT(removed.isFinished(), waitMs);
    }

    // Closing the window hides it, but ending the program ends it: a termination signal, the
    // tray's "Quit" and the session's end (which asks the application to quit) all leave the
    // event loop, with the window closed rather than hidden in the background.
    void endingTheProgramEndsItWhateverTheChoice_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("fromTheBackground");
        for (const bool hidden : {false, true}) {
            const QString where = hidden ? u", window hidden"_s : u", window shown"_s;
            QTest::newRow(qPrintable(u"SIGTERM"_s + where)) << u"signal"_s << hidden;
            QTest::newRow(qPrintable(u"tray Quit"_s + where)) << u"tray"_s << hidden;
            QTest::newRow(qPrintable(u"quit request"_s + where)) << u"quit"_s << hidden;
        }
    }

    void endingTheProgramEndsItWhateverTheChoice()
    {
        QFETCH(QString, how);
        QFETCH(bool, fromTheBackground);
        Running run;
        run.app.background().setTrayAvailable(true);
        run.app.preferences().setKeepWatching(true);
        QVERIFY(QTest::qWaitForWindowExposed(&run.window()));
        if (fromTheBackground) {
            QVERIFY(!run.window().close());
            QVERIFY(run.app.background().isInBackground());
        }
        quitOnTerminationSignals(*qApp);

        QTimer::singleShot(0, qApp, [&] {
            if (how == u"signal"_s)
                ::raise(SIGTERM);
            else if (how == u"tray"_s)
                run.app.tray().quitAction()->trigger();
            else
                QCoreApplication::quit();
        });
        // Should the end be refused, the loop would run on: this bound ends it as a failure.
        QTimer bound;
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
        bound.start(waitMs);
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(!run.window().isVisible());
        // A shown window was closed, not sent to the background.
        if (!fromTheBackground)
            QVERIFY(!run.app.background().isInBackground());
    }

private:
    ScriptedHttpServer m_server;
    qint64 m_ordersId = 0;
};

TESSARLY_TEMP_DOCUMENTS_MAIN(BackgroundTest)
#include "BackgroundTest.moc"
