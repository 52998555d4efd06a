#include "alerts/AlertEngine.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace tessarly;
using namespace Qt::StringLiterals;

namespace {

constexpr qint64 second = AlertEngine::secondNs;

/// Feeds the engine a script of outcomes and events on its own two clocks, collecting the
/// titles of what is sent. Every step takes one second.
///   A+  A succeeds            A-  A answers with an error      A!  A cannot connect
///   off / on   the machine loses / regains the network
///   +Ns  N seconds pass       sleep   the computer sleeps 10 minutes
///   pause / pause1h / resume
class Script
{
public:
    explicit Script(const AlertSettings& settings = {}) : engine(settings) {}

    QStringList run(const QString& script)
    {
        for (const QString& step : script.split(u' ', Qt::SkipEmptyParts)) {
            apply(step);
            collect();
            tick(second);
            collect();
        }
        tick(10 * second);
        collect();
        return titles;
    }

    AlertEngine engine;
    QStringList titles;
    std::vector<Alert> sent;
    qint64 ns = 5'000 * second;
    QDateTime utc = QDateTime(QDate(2024, 5, 6), QTime(9, 0), Qt::UTC);

private:
    struct LinkDef
    {
        const char* name;
        const char* url;
    };

    void apply(const QString& step)
    {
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
        if (step == u"sleep") {
            utc = utc.addSecs(600);
            return;
        }
        if (step.startsWith(u'+'))
            return tick(step.mid(1, step.size() - 2).toLongLong() * second);
        QVERIFY2(step.size() == 2 && links.contains(step[0]), qPrintable(step));
        const LinkDef def = links.value(step[0]);
        LinkObservation o;
        o.linkId = step[0].unicode();
        o.name = QString::fromLatin1(def.name);
        o.url = QString::fromLatin1(def.url);
        o.ok = step[1] == u'+';
        if (step[1] == u'-') {
            o.failureText = u"[json.exception.parse_error.101] parse error at line 1"_s;
            o.httpStatus = 503;
        }
        if (step[1] == u'!')
            o.failureText = u"The connection errored: Connection refused"_s;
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
            moveTo(std::max(*due, ns));
            collect();
        }
        moveTo(target);
    }

    void moveTo(qint64 to)
    {
        utc = utc.addMSecs((to - ns) / 1'000'000);
        ns = to;
    }

    void collect()
    {
        for (Alert& alert : engine.takeDue({ns, utc})) {
            titles.push_back(alert.title);
            sent.push_back(std::move(alert));
        }
    }
};

} // namespace

class AlertEngineTest : public QObject
{
    Q_OBJECT
private slots:
    void sequences_data();
    void sequences();
    void singleTexts();
    void summaryOfManyLongNames();
    void offlineSaysSoOnceAndNotWhilePaused();
    void stateCountsAndDisabledAlerts();
    void confirmedChangesReachTheObserver();
    void durationText_data();
    void durationText();
    void connectionFailureTexts();
    void untilTomorrow();
    void settingsFallBackAndClamp_data();
    void settingsFallBackAndClamp();
};

void AlertEngineTest::sequences_data()
{
    QTest::addColumn<int>("failuresToDown");
    QTest::addColumn<int>("successesToUp");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("sent");

    const QString offline = AlertEngine::offlineText();
    const QStringList none;

    QTest::newRow("one failure is no alert") << 2 << 1 << u"A+ A- A+"_s << none;
    QTest::newRow("down after two failures") << 2 << 1 << u"A+ A- A-"_s << QStringList{u"Orders"_s};
    QTest::newRow("down from unknown") << 2 << 1 << u"A- A-"_s << QStringList{u"Orders"_s};
    QTest::newRow("first success is no news") << 2 << 1 << u"A+ B+ A+"_s << none;
    QTest::newRow("alternating never alerts") << 2 << 1 << u"A+ A- A+ A- A+ A- A+ A- A+"_s << none;
    QTest::newRow("down then recovery")
        << 2 << 1 << u"A+ A- A- +5s A+"_s << QStringList{u"Orders"_s, u"Orders"_s};
    QTest::newRow("still down is said once")
        << 2 << 1 << u"A- A- A- A- +5s A- A-"_s << QStringList{u"Orders"_s};
    QTest::newRow("blip inside the window is never told") << 2 << 1 << u"A- A- A+"_s << none;
    QTest::newRow("three failures needed") << 3 << 1 << u"A+ A- A-"_s << none;
    QTest::newRow("two successes needed")
        << 3 << 2 << u"A+ A- A- A- +5s A+ A- A+ +5s A+"_s << QStringList{u"Orders"_s, u"Orders"_s};
    QTest::newRow("burst is one summary")
        << 2 << 1 << u"A+ B+ C+ A- B- C- A- B- C-"_s
        << QStringList{u"3 links down: Orders, Inventory, Auth"_s};
    QTest::newRow("burst of recoveries is one summary")
        << 2 << 1 << u"A- B- A- B- +5s A+ B+"_s
        << QStringList{u"2 links down: Orders, Inventory"_s,
                       u"2 links back up: Orders, Inventory"_s};
    QTest::newRow("changes apart are told apart")
        << 2 << 1 << u"A- A- +5s B- B-"_s << QStringList{u"Orders"_s, u"Inventory"_s};

    QTest::newRow("machine offline holds downs")
        << 2 << 1 << u"A+ off A- A- A- A-"_s << QStringList{offline};
    QTest::newRow("back online re-confirms")
        << 2 << 1 << u"A+ A- off on A-"_s << QStringList{offline};
    QTest::newRow("back online then confirmed")
        << 2 << 1 << u"A+ off A- A- on A- A-"_s << QStringList{offline, u"Orders"_s};
    QTest::newRow("offline takes back an unsent down")
        << 2 << 1 << u"A+ A- A- off"_s << QStringList{offline};
    QTest::newRow("every link refused on two hosts is offline")
        << 2 << 1 << u"A+ B+ A! B! A! B! A! B!"_s << QStringList{offline};
    QTest::newRow("every link refused on one host is that host")
        << 2 << 1 << u"A+ D+ A! D! A! D!"_s << QStringList{u"2 links down: Orders, Payments"_s};
    QTest::newRow("an answer ends inferred offline")
        << 2 << 1 << u"A+ B+ A! B! A+ B! B!"_s << QStringList{offline, u"Inventory"_s};
    QTest::newRow("inferred offline gives way to a real outage")
        << 2 << 1 << u"A+ B+ A! B! +130s A! B! A! B!"_s
        << QStringList{offline, u"2 links down: Orders, Inventory"_s};
    QTest::newRow("answers errors: not offline")
        << 2 << 1 << u"A+ B+ A- B- A- B-"_s << QStringList{u"2 links down: Orders, Inventory"_s};

    QTest::newRow("wake from sleep re-confirms") << 2 << 1 << u"A+ A- sleep A-"_s << none;
    QTest::newRow("after the wake it confirms")
        << 2 << 1 << u"A+ A- sleep A- A-"_s << QStringList{u"Orders"_s};

    QTest::newRow("paused sends nothing") << 2 << 1 << u"A+ pause A- A- +5s A+"_s << none;
    QTest::newRow("resumed sends again")
        << 2 << 1 << u"A+ pause A- A- +5s A+ +5s resume A- A-"_s << QStringList{u"Orders"_s};
    QTest::newRow("an hour's pause ends by itself")
        << 2 << 1 << u"A+ pause1h A- A- +3600s A+ +5s A- A-"_s
        << QStringList{u"Orders"_s, u"Orders"_s};
    QTest::newRow("paused state still tracks")
        << 2 << 1 << u"A+ pause1h A- A- +3600s A+"_s << QStringList{u"Orders"_s};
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

void AlertEngineTest::singleTexts()
{
    Script run;
    run.run(u"A+ A- A- +249s A+"_s);
    QCOMPARE(run.sent.size(), size_t(2));
    QCOMPARE(run.sent[0].kind, Alert::Kind::Down);
    // An error status says more than the reader's complaint about the page that came with it.
    QCOMPARE(run.sent[0].body, u"a.example\nHTTP 503"_s);
    QCOMPARE(run.sent[0].linkIds, QList<qint64>{'A'});
    QCOMPARE(run.sent[1].kind, Alert::Kind::Up);
    // Down since its first failure: 1 + 1 (the confirming failure) + 250 + 1 s later.
    QCOMPARE(run.sent[1].body, u"Back up after 4 min 12 s"_s);

    // A hostile failure text and name: one line, capped, and no empty title.
    AlertEngine engine;
    LinkObservation o;
    o.linkId = 7;
    o.url = u"not a url "_s + QString(500, u'u');
    o.failureText = QString(100'000, u'x') + u"\nsecond line"_s;
    o.atUtc = QDateTime::currentDateTimeUtc();
    engine.observe(o);
    o.atNs += second;
    engine.observe(o);
    const auto due = engine.takeDue({o.atNs + 5 * second, o.atUtc});
    QCOMPARE(due.size(), size_t(1));
    QVERIFY(!due[0].title.isEmpty());
    QVERIFY(due[0].title.size() <= AlertEngine::maxNameLength);
    const QString line = due[0].body.section(u'\n', 1);
    QCOMPARE(line.size(), AlertEngine::maxFailureLineLength);
    QVERIFY(line.startsWith(u"xxx"_s));
}

void AlertEngineTest::summaryOfManyLongNames()
{
    AlertEngine engine;
    const QDateTime utc = QDateTime::currentDateTimeUtc();
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 500; ++i) {
            LinkObservation o;
            o.linkId = i;
            o.name = u"Link %1 "_s.arg(i) + QString(10'000, u'n');
            o.url = u"https://h%1.example/"_s.arg(i);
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
    QVERIFY(due[0].title.endsWith(u" and 492 more"_s));
    QVERIFY(due[0].title.size() < 1000);
    QCOMPARE(due[0].linkIds.size(), 500);
}

void AlertEngineTest::offlineSaysSoOnceAndNotWhilePaused()
{
    Script run;
    QCOMPARE(run.run(u"off on off on A+ B+ A! B! A! B! A+ A! B! A! B!"_s).size(), 4);
    Script paused;
    QCOMPARE(paused.run(u"pause off A- A- on resume"_s), QStringList{});
}

void AlertEngineTest::stateCountsAndDisabledAlerts()
{
    AlertSettings off;
    off.enabled = false;
    Script run(off);
    QCOMPARE(run.run(u"A+ B- B- C+ C- C- C+"_s), QStringList{});
    QCOMPARE(run.engine.state('A'), LinkState::Up);
    QCOMPARE(run.engine.state('B'), LinkState::Down);
    QCOMPARE(run.engine.state('C'), LinkState::Up);
    QCOMPARE(run.engine.state('Z'), LinkState::Unknown);
    QCOMPARE(run.engine.count(LinkState::Up), 2);
    QCOMPARE(run.engine.downNames(), QStringList{u"Inventory"_s});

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
    const QDateTime start = run.utc;
    run.run(u"pause A- A! A- A+ A+ A+ B- B- off"_s);
    QCOMPARE(changes.size(), std::size_t(4));
    QCOMPARE(int(changes[0].to), int(LinkState::Down));
    QCOMPARE(changes[0].linkId, qint64('A'));
    QCOMPARE(changes[0].downSinceUtc, start.addSecs(1));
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
    QCOMPARE(int(changes[3].to), int(LinkState::Unknown));
}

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
    QVERIFY(!isConnectionFailure(u"the connection errored: lower case"_s));
    QVERIFY(!isConnectionFailure(QString()));
}

void AlertEngineTest::untilTomorrow()
{
    const QDateTime now(QDate(2024, 5, 6), QTime(23, 59, 30), Qt::LocalTime);
    const QDateTime midnight = AlertEngine::nextLocalMidnight(now.toUTC());
    QCOMPARE(midnight.toLocalTime(), QDateTime(QDate(2024, 5, 7), QTime(0, 0), Qt::LocalTime));

    AlertEngine engine;
    engine.pauseUntil(midnight);
    QVERIFY(engine.isPaused(now.toUTC()));
    QVERIFY(!engine.isPaused(midnight));
}

void AlertEngineTest::settingsFallBackAndClamp_data()
{
    QTest::addColumn<QVariant>("enabled");
    QTest::addColumn<QVariant>("failures");
    QTest::addColumn<QVariant>("successes");
    QTest::addColumn<bool>("wantEnabled");
    QTest::addColumn<int>("wantFailures");
    QTest::addColumn<int>("wantSuccesses");
    const QVariant missing;
    QTest::newRow("missing") << missing << missing << missing << true << 2 << 1;
    QTest::newRow("stored") << QVariant(false) << QVariant(5) << QVariant(3) << false << 5 << 3;
    QTest::newRow("text forms") << QVariant(u"off"_s) << QVariant(u" 7 "_s) << QVariant(u"10"_s)
                                << false << 7 << 10;
    QTest::newRow("garbage") << QVariant(u"maybe"_s) << QVariant(u"two"_s) << QVariant(u"1e3"_s)
                             << true << 2 << 1;
    QTest::newRow("out of range") << QVariant(1) << QVariant(0) << QVariant(u"99999999999"_s)
                                  << true << 1 << 10;
    QTest::newRow("negative and huge")
        << QVariant(u"0"_s) << QVariant(-4) << QVariant(u"999999999999999999999999"_s) << false << 1
        << 1;
}

void AlertEngineTest::settingsFallBackAndClamp()
{
    QFETCH(QVariant, enabled);
    QFETCH(QVariant, failures);
    QFETCH(QVariant, successes);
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
    QCOMPARE(AlertSettings::load(settings), read);
}

QTEST_GUILESS_MAIN(AlertEngineTest)
#include "AlertEngineTest.moc"
