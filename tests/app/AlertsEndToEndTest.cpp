// The alerts from end to end: the real program's cards probe a local server, their outcomes
// go through the alerts on the system clock, and the notifications cross a private session
// bus to a stand-in for the desktop's notification service. A link that starts failing gives
// one Down notification after its two failures, and one recovery when it answers again.
#include "app/AlertsController.h"
#include "app/RootPage.h"
#include "app/Tessarly.h"
#include "probe/ProbeOutcome.h"
#include "probe/ProbeOutcomes.h"
#include "storage/DbHelper.h"

#include "FakeNotificationService.h"
#include "LinkFixture.h"
#include "ScriptedHttpServer.h"
#include "TempDocuments.h"

#include <QApplication>
#include <QDBusConnection>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace tessarly;
using namespace tessarly::test;

namespace {

// The machine is shared and loaded: every wait is generous, and bounded.
constexpr int waitMs = 15000;
const QString name = u"Orders"_s;

} // namespace

class AlertsEndToEndTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void failingLinkAlertsOnceAndRecoversOnce();
    void aLinkDownBeforeARestartIsNotAnnouncedAgain();
};

void AlertsEndToEndTest::initTestCase()
{
    if (!QDBusConnection::sessionBus().isConnected())
        QSKIP("No session bus: dbus-run-session is missing, so this test runs without one");
}

void AlertsEndToEndTest::failingLinkAlertsOnceAndRecoversOnce()
{
    const QString busName = u"notification-service"_s;
    FakeNotificationService service(
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, busName));
    QVERIFY(service.start());

    ScriptedHttpServer server;
    QVERIFY(server.start());
    const QString path = u"/health"_s;
    server.script(path, ScriptedReply::make(200, "application/json", "{}"));

    // One active link, probed every second and showing a failure for one second.
    // Stored through the storage the application then owns.
    auto storage = std::make_unique<DbHelper>();
    auto created = storage->createApi(LinkFixture(name)
                                          .url(server.url(path))
                                          .time(u"1"_s)
                                          .errorDuration(u"1"_s)
                                          .executionTime(u"0"_s));
    QTRY_VERIFY_WITH_TIMEOUT(created.isFinished(), waitMs);
    const qint64 linkId = *created.result().id;

    Tessarly app(*qApp, std::move(storage));
    // The settings come from the temporary home: the defaults, two failures to go down.
    QCOMPARE(app.alerts().engine().settings().failuresToDown, 2);
    QVERIFY(app.alerts().notifier() != nullptr);

    int failures = 0;
    int successes = 0;
    QString failureText;
    QObject::connect(&app.probeOutcomes(), &ProbeOutcomes::outcomeShown, &app.rootPage(),
                     [&](const ProbeOutcome& outcome) {
                         if (outcome.linkId != linkId)
                             return;
                         ++(outcome.ok ? successes : failures);
                         if (!outcome.ok)
                             failureText = outcome.failureText;
                     });
    // How many failures the cards had shown when each notification arrived.
    QList<int> failuresAtCall;
    service.onNotify = [&](const FakeNotificationService::Call&) {
        failuresAtCall.append(failures);
    };

    app.show();
    RootPage& window = app.rootPage();
    window.resize(1280, 800);
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Home's card probes the answering server: the link is up, and nobody is told anything.
    QTRY_VERIFY_WITH_TIMEOUT(successes >= 2, waitMs);
    QCOMPARE(failures, 0);
    QCOMPARE(app.alerts().overview().up, 1);

    // The server starts failing: one notification, and only once the second failure is in.
    server.script(path, ScriptedReply::make(500, "text/plain", "broken"));
    QTRY_COMPARE_WITH_TIMEOUT(service.calls.size(), qsizetype(1), waitMs);
    QVERIFY2(failuresAtCall.at(0) >= 2, qPrintable(QString::number(failuresAtCall.at(0))));
    const FakeNotificationService::Call down = service.calls.at(0);
    QCOMPARE(down.app, u"Tessarly"_s);
    QCOMPARE(down.summary, name + u" is down"_s);
    QCOMPARE(down.hints.value(u"urgency"_s).toInt(), 2);
    // The address's host, then the status: the card's failure text for a plain-text error
    // page is the JSON reader's complaint, which tells a reader of the notice nothing.
    QVERIFY(failureText.contains(u"parse error"_s));
    QCOMPARE(down.body, u"127.0.0.1\nHTTP 500"_s);
    QCOMPARE(app.alerts().overview().down, 1);

    // It keeps failing: still the one notification.
    const int failuresAtDown = failures;
    QTRY_VERIFY_WITH_TIMEOUT(failures >= failuresAtDown + 3, waitMs);
    QCOMPARE(service.calls.size(), qsizetype(1));

    // It answers again: one recovery, saying how long the link was down.
    server.script(path, ScriptedReply::make(200, "application/json", "{}"));
    QTRY_COMPARE_WITH_TIMEOUT(service.calls.size(), qsizetype(2), waitMs);
    QCOMPARE(service.calls.at(1).summary, name);
    // In the Down's place on screen.
    QCOMPARE(service.calls.at(1).replacesId, down.id);
    QCOMPARE(service.calls.at(1).hints.value(u"urgency"_s).toInt(), 1);
    QVERIFY2(service.calls.at(1).body.startsWith(u"Back up after "_s),
             qPrintable(service.calls.at(1).body));
    QCOMPARE(app.alerts().overview().up, 1);

    // Up it stays, and nothing more arrives.
    const int successesAtUp = successes;
    QTRY_VERIFY_WITH_TIMEOUT(successes >= successesAtUp + 3, waitMs);
    QCOMPARE(service.calls.size(), qsizetype(2));

    service.onNotify = {};
}

void AlertsEndToEndTest::aLinkDownBeforeARestartIsNotAnnouncedAgain()
{
    // A home of its own: a fresh links file and history, without the test before's link.
    TempDocuments home;
    QDBusConnection::disconnectFromBus(u"notification-service"_s); // the test before's
    FakeNotificationService service(
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"restart-service"_s));
    QVERIFY(service.start());

    ScriptedHttpServer server;
    QVERIFY(server.start());
    const QString path = u"/pay"_s;
    server.script(path, ScriptedReply::make(500, "text/plain", "broken"));
    auto storage = std::make_unique<DbHelper>();
    auto created = storage->createApi(LinkFixture(u"Payments"_s)
                                          .url(server.url(path))
                                          .time(u"1"_s)
                                          .errorDuration(u"1"_s)
                                          .executionTime(u"0"_s));
    QTRY_VERIFY_WITH_TIMEOUT(created.isFinished(), waitMs);
    const qint64 linkId = *created.result().id;

    int failures = 0;
    const auto countFailures = [&](Tessarly& app) {
        QObject::connect(&app.probeOutcomes(), &ProbeOutcomes::outcomeShown, &app.rootPage(),
                         [&](const ProbeOutcome& outcome) {
                             if (outcome.linkId == linkId && !outcome.ok)
                                 ++failures;
                         });
    };
    {
        Tessarly app(*qApp, std::move(storage));
        countFailures(app);
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app.rootPage()));
        QTRY_COMPARE_WITH_TIMEOUT(service.calls.size(), qsizetype(1), waitMs);
        QCOMPARE(service.calls.at(0).summary, u"Payments is down"_s);
    }

    // The program ends while the link is down, and starts again: still down, no news.
    failures = 0;
    Tessarly app(*qApp, std::make_unique<DbHelper>());
    countFailures(app);
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(&app.rootPage()));
    QTRY_VERIFY_WITH_TIMEOUT(failures >= 6, waitMs);
    QCOMPARE(app.alerts().overview().down, 1);
    QCOMPARE(service.calls.size(), qsizetype(1));

    // Its recovery is news.
    server.script(path, ScriptedReply::make(200, "application/json", "{}"));
    QTRY_COMPARE_WITH_TIMEOUT(service.calls.size(), qsizetype(2), waitMs);
    QCOMPARE(service.calls.at(1).summary, u"Payments"_s);
    QVERIFY2(service.calls.at(1).body.startsWith(u"Back up after "_s),
             qPrintable(service.calls.at(1).body));
}

TESSARLY_TEMP_DOCUMENTS_MAIN(AlertsEndToEndTest)
#include "AlertsEndToEndTest.moc"
