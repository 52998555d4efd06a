/*
 * Drives a DBusNotifier over the session bus against a fake notification service and checks what
 * the service receives. Observations enter AlertEngine stamped with hand-moved clocks, runFor()
 * passes the alerts that come due to the notifier, and the service records them in calls and
 * closed; other tests build alerts by hand and notify directly. init() builds a fresh service,
 * engine and notifier, so no test inherits another's alerts. Bus traffic arrives through the event
 * loop, so checks on it wait with the QTRY macros.
 */
#include "alerts/DBusNotifier.h"
#include "alerts/AlertEngine.h"

#include "FakeNotificationService.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QSignalSpy>
#include <QTest>

using namespace tessarly;
using namespace tessarly::test;
using namespace Qt::StringLiterals;

namespace {

LinkObservation outcome(qint64 id, bool ok, qint64 atNs, const QDateTime& utc)
{
    // The id indexes this list, so 0 is Orders and 2 is Auth; value() gives an empty name for an
    // id outside it.
    static const QStringList names{u"Orders"_s, u"Inventory"_s, u"Auth"_s};
    LinkObservation o;
    o.linkId = id;
    o.name = names.value(static_cast<int>(id));
    o.url = u"https://host%1.example/health"_s.arg(id);
    o.ok = ok;
    // Two lines, of which the Down body checked in downRecoveryAndBurst() holds only the first,
    // Status code 503.
    if (!ok)
        o.failureText = u"Status code 503\nService Unavailable"_s;
    o.atNs = atNs;
    o.atUtc = utc;
    return o;
}

// Builds an alert without the engine, about link 0 until the caller sets linkIds. The id is the
// program's own number, the one replaces and withdraws refer to; the service hands out a separate
// one.
Alert alertOf(Alert::Kind kind, const QString& title, const QString& body, qint64 id = 0)
{
    Alert alert;
    alert.kind = kind;
    alert.title = title;
    alert.body = body;
    alert.linkIds = {0};
    alert.id = id;
    return alert;
}

} // namespace

class DBusNotifierTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void downRecoveryAndBurst();
    void nothingWhilePausedOrOffline();
    void replacingWaitsForTheServiceNumber();
    void outsideTextReachesTheServiceSafely();
    void defaultActionActivates();
    void noServiceIsReported();

private:
    /// Runs the engine on the test's clocks for `seconds`, sending what comes due.
    void runFor(int seconds);
    // Stamps the outcome with the current test time without moving it, so calls in a row fall in
    // the same second.
    void observe(qint64 id, bool ok) { m_engine->observe(outcome(id, ok, m_ns, m_utc)); }

    std::unique_ptr<FakeNotificationService> m_service;
    std::unique_ptr<AlertEngine> m_engine;
    std::unique_ptr<DBusNotifier> m_notifier;
    qint64 m_ns = 0;
    QDateTime m_utc;
    int m_connection = 0;
};

void DBusNotifierTest::initTestCase()
{
    // A skip in initTestCase() skips the whole class, so a machine without a bus reports no
    // failures.
    if (!QDBusConnection::sessionBus().isConnected())
        QSKIP("No session bus: dbus-run-session is missing, so this test runs without one");
}

void DBusNotifierTest::init()
{
    // connectToBus() returns the existing connection when a name is reused, so the counter gives
    // each test a new one. cleanup() rebuilds the name from the same counter.
    const QString name = u"notification-service-%1"_s.arg(++m_connection);
    m_service = std::make_unique<FakeNotificationService>(
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, name));
    QVERIFY(m_service->start());
    m_engine = std::make_unique<AlertEngine>();
    m_notifier = std::make_unique<DBusNotifier>();
    QTRY_VERIFY(m_notifier->isServiceAvailable());
    m_ns = 1'000 * AlertEngine::secondNs;
    m_utc = QDateTime(QDate(2024, 5, 6), QTime(9, 0), Qt::UTC);
}

void DBusNotifierTest::cleanup()
{
    // The notifier goes before the service it talks to, and the connection is closed last, once
    // the service object using it is gone.
    m_notifier.reset();
    m_service.reset();
    QDBusConnection::disconnectFromBus(u"notification-service-%1"_s.arg(m_connection));
}

void DBusNotifierTest::runFor(int seconds)
{
    // One-second steps let an alert leave in the second it comes due. Both clocks move together
    // because takeDue() is given the two times as one moment.
    for (int i = 0; i < seconds; ++i) {
        m_ns += AlertEngine::secondNs;
        m_utc = m_utc.addSecs(1);
        for (const Alert& alert : m_engine->takeDue({m_ns, m_utc}))
            m_notifier->notify(alert);
    }
}

void DBusNotifierTest::downRecoveryAndBurst()
{
    observe(0, true);
    observe(1, true);
    observe(2, true);
    runFor(1);
    observe(0, false);
    runFor(1);
    // The second failure in a row, at second 2, confirms the outage; the next five seconds let the
    // grouping window pass.
    observe(0, false);
    runFor(5);
    QTRY_COMPARE(m_service->calls.size(), 1);
    const auto down = m_service->calls.at(0);
    QCOMPARE(down.app, u"Tessarly"_s);
    QCOMPARE(down.summary, u"Orders is down"_s);
    QCOMPARE(down.body, u"host0.example\nStatus code 503"_s);
    QVERIFY(down.actions.contains(u"default"_s));
    QCOMPARE(down.hints.value(u"desktop-entry"_s).toString(), u"app.tessarly.Tessarly"_s);
    // In the desktop notification specification urgency 2 is critical and 1 is normal.
    QCOMPARE(down.hints.value(u"urgency"_s).toInt(), 2);
    QCOMPARE(down.replacesId, 0u);

    runFor(71);
    observe(0, true);
    runFor(5);
    QTRY_COMPARE(m_service->calls.size(), 2);
    const auto up = m_service->calls.at(1);
    QCOMPARE(up.summary, u"Orders"_s);
    // Down from its first failure at second 1 to the answer at second 78.
    QCOMPARE(up.body, u"Back up after 1 min 17 s"_s);
    // It takes the Down's place on screen, and is no longer critical.
    QCOMPARE(up.replacesId, down.id);
    QCOMPARE(up.hints.value(u"urgency"_s).toInt(), 1);

    // Two rounds of failures one second apart confirm all three links close together, so one
    // summary goes out in place of three Down alerts.
    for (int round = 0; round < 2; ++round) {
        for (qint64 id = 0; id < 3; ++id)
            observe(id, false);
        runFor(1);
    }
    runFor(5);
    QTRY_COMPARE(m_service->calls.size(), 3);
    QCOMPARE(m_service->calls.at(2).summary, u"3 links down: Orders, Inventory, Auth"_s);
    QCOMPARE(m_service->calls.at(2).hints.value(u"urgency"_s).toInt(), 2);
    // Orders' recovery is out of date: the summary takes its place.
    QCOMPARE(m_service->calls.at(2).replacesId, down.id);
    QVERIFY(m_service->closed.isEmpty());
    // Settle: nothing more arrives for the burst.
    QTest::qWait(200);
    QCOMPARE(m_service->calls.size(), 3);
}

void DBusNotifierTest::nothingWhilePausedOrOffline()
{
    observe(0, true);
    // The failures below fall at seconds 0, 1 and 2 and the success at 3, well inside the 3600 s
    // pause. The link is up again before resume(), so no outage is left to tell.
    m_engine->pauseUntil(m_utc.addSecs(3600));
    for (int i = 0; i < 3; ++i) {
        observe(0, false);
        runFor(1);
    }
    observe(0, true);
    runFor(5);

    m_engine->resume();
    m_engine->setMachineOnline(false);
    // Three failures are enough to confirm link 1 as down, yet the single call expected below is
    // the offline notice.
    for (int i = 0; i < 3; ++i) {
        observe(1, false);
        runFor(1);
    }
    runFor(5);
    QTRY_COMPARE(m_service->calls.size(), 1);
    QCOMPARE(m_service->calls.at(0).summary, AlertEngine::offlineText());
    QCOMPARE(m_service->calls.at(0).hints.value(u"urgency"_s).toInt(), 2);
    // The check above passes as soon as one call is there; this wait gives a surplus one time to
    // show up.
    QTest::qWait(200);
    QCOMPARE(m_service->calls.size(), 1);

    // Back online, the offline notice is taken off the screen.
    m_engine->setMachineOnline(true);
    runFor(1);
    // The close has to name the number the service gave the offline notice, and it adds nothing to
    // calls.
    QTRY_COMPARE(m_service->closed, QList<uint>{m_service->calls.at(0).id});
    QCOMPARE(m_service->calls.size(), 1);
}

void DBusNotifierTest::replacingWaitsForTheServiceNumber()
{
    // Sent at once, before the service has answered the first: the replacement still carries
    // the first one's number, and the withdrawal closes it.
    const Alert down = alertOf(Alert::Kind::Down, u"Orders is down"_s, u"host"_s, 1);
    Alert up = alertOf(Alert::Kind::Up, u"Orders"_s, u"Back up after 3 s"_s, 2);
    up.replaces = 1;
    Alert withdrawal;
    withdrawal.kind = Alert::Kind::Withdrawal;
    withdrawal.withdraws = {2};
    m_notifier->notify(down);
    m_notifier->notify(up);
    m_notifier->notify(withdrawal);
    // Alert 2 took over the number of alert 1, so withdrawing 2 closes the number of the first
    // call. A withdrawal shows nothing, hence two calls and not three.
    QTRY_COMPARE(m_service->closed.size(), 1);
    QCOMPARE(m_service->calls.size(), 2);
    QCOMPARE(m_service->calls.at(1).replacesId, m_service->calls.at(0).id);
    QCOMPARE(m_service->closed.at(0), m_service->calls.at(0).id);
}

void DBusNotifierTest::outsideTextReachesTheServiceSafely()
{
    // The title is plain text, the body markup: neither carries control or reordering
    // characters, and the body's markup characters arrive as entities.
    const Alert alert =
        alertOf(Alert::Kind::Down, u"\x1b[2J<b>Orders</b>\x07 is down"_s,
                u"<img src=\"x\">&\x08\n\u202E<a href=\"file:///etc/passwd\">503</a>"_s, 1);
    QVERIFY(m_notifier->bodyIsMarkup());
    m_notifier->notify(alert);
    QTRY_COMPARE(m_service->calls.size(), 1);
    // Only the escape and bell characters go; what follows them, [2J and the tags, is ordinary
    // text in a title.
    QCOMPARE(m_service->calls.at(0).summary, u"[2J<b>Orders</b> is down"_s);
    // The newline and double quotes survive, the backspace and U+202E do not, and the characters
    // &, < and > become entities.
    QCOMPARE(m_service->calls.at(0).body,
             u"&lt;img src=\"x\"&gt;&amp;\n&lt;a href=\"file:///etc/passwd\"&gt;503&lt;/a&gt;"_s);

    // A service that shows no markup gets the body as it is: escaped, it would show entities.
    m_service->capabilities = QStringList{u"body"_s, u"actions"_s};
    DBusNotifier plain;
    QTRY_VERIFY(!plain.bodyIsMarkup());
    plain.notify(alert);
    QTRY_COMPARE(m_service->calls.size(), 2);
    QCOMPARE(m_service->calls.at(1).body,
             u"<img src=\"x\">&\n<a href=\"file:///etc/passwd\">503</a>"_s);
}

void DBusNotifierTest::defaultActionActivates()
{
    QSignalSpy activated(m_notifier.get(), &DBusNotifier::activated);
    Alert down = alertOf(Alert::Kind::Down, u"Orders"_s, u"host"_s, 1);
    down.linkIds = {7};
    Alert summary = alertOf(Alert::Kind::Summary, u"2 links down: Auth, Billing"_s, u""_s, 2);
    summary.linkIds = {3, 9};
    m_notifier->notify(down);
    m_notifier->notify(summary);
    QTRY_COMPARE(m_service->calls.size(), 2);
    // Let the replies carrying the ids arrive before the clicks.
    QTest::qWait(100);

    // The fake service numbers these two alerts 101 and 102. A click counts only for the default
    // action on a number the notifier knows, so just the last of these three emits.
    m_service->invokeAction(999, u"default"_s); // another program's notification
    m_service->invokeAction(101, u"other"_s);
    m_service->invokeAction(101, u"default"_s);
    QTRY_COMPARE(activated.size(), 1);
    QTest::qWait(100);
    QCOMPARE(activated.size(), 1);
    // Each click says which links its notification spoke of.
    QCOMPARE(activated.at(0).at(0).value<QList<qint64>>(), QList<qint64>{7});
    m_service->invokeAction(102, u"default"_s);
    QTRY_COMPARE(activated.size(), 2);
    QCOMPARE(activated.at(1).at(0).value<QList<qint64>>(), (QList<qint64>{3, 9}));

    // A notification that takes another's place keeps its number and speaks of its own links.
    Alert up = alertOf(Alert::Kind::Up, u"Orders, Payments"_s, u"Back up"_s, 3);
    up.replaces = 1;
    up.linkIds = {7, 8};
    m_notifier->notify(up);
    QTRY_COMPARE(m_service->calls.size(), 3);
    QCOMPARE(m_service->calls.at(2).id, 101u);
    QTest::qWait(100);
    m_service->invokeAction(101, u"default"_s);
    QTRY_COMPARE(activated.size(), 3);
    QCOMPARE(activated.at(2).at(0).value<QList<qint64>>(), (QList<qint64>{7, 8}));
}

void DBusNotifierTest::noServiceIsReported()
{
    // Takes the service off the bus first. Qt Test calls cleanup() again after the test, which
    // then finds both pointers already null.
    cleanup();
    DBusNotifier notifier;
    QSignalSpy failed(&notifier, &DBusNotifier::failed);
    QTRY_VERIFY(!notifier.isServiceAvailable());
    notifier.notify(alertOf(Alert::Kind::Down, u"Orders"_s, u"host"_s));
    QTRY_COMPARE(failed.size(), 1);
    QVERIFY(!failed.at(0).at(0).toString().isEmpty());
}

// The tests need an event loop but no window, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(DBusNotifierTest)
#include "DBusNotifierTest.moc"
