// The real program as a user starts it: one window per database file, a prompt and orderly
// end on SIGTERM while probes are in flight, and no leftover from a killed run.
#include "app/SingleInstance.h"
#include "storage/DbHelper.h"

#include "LinkFixture.h"
#include "ScriptedHttpServer.h"
#include "TempDocuments.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace tessarly;
using namespace tessarly::test;

namespace {

constexpr int startMs = 10000;

std::unique_ptr<QProcess> launch(const QString& home)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"HOME"_s, home);
    env.insert(u"XDG_CONFIG_HOME"_s, home + u"/.config"_s);
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(QStringLiteral(TESSARLY_BINARY), {});
    return process;
}

/// True once a Tessarly instance listens for the database under `home`.
bool instanceListens(const QString& databasePath)
{
    QLocalSocket socket;
    socket.connectToServer(SingleInstance(databasePath).serverName());
    const bool up = socket.waitForConnected(200);
    socket.abort();
    return up;
}

} // namespace

class LifecycleTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void secondLaunchDefersToTheRunningInstance();
    void silentHolderOfTheNameIsReported();
    void otherDocumentsFolderGetsItsOwnInstance();
    void sigtermWhileProbingEndsPromptly();
    void killedInstanceDoesNotBlockTheNextStart();

private:
    QString home() const { return TempDocuments::current()->homePath(); }
    QString databasePath() const { return TempDocuments::current()->databasePath(); }
};

void LifecycleTest::secondLaunchDefersToTheRunningInstance()
{
    auto first = launch(home());
    QVERIFY(first->waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(instanceListens(databasePath()), startMs);

    auto second = launch(home());
    QVERIFY(second->waitForFinished(startMs));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(first->state(), QProcess::Running);

    first->terminate();
    QVERIFY(first->waitForFinished(startMs));
    QCOMPARE(first->exitCode(), 0);
}

void LifecycleTest::silentHolderOfTheNameIsReported()
{
    // Something holds the instance's name, accepts and never answers (a hung first
    // instance). The launch must not end silently: it says so and asks the user.
    QLocalServer mute;
    QVERIFY(mute.listen(SingleInstance(databasePath()).serverName()));
    QList<QLocalSocket*> peers; // kept open, never answered
    connect(&mute, &QLocalServer::newConnection, this, [&] {
        while (QLocalSocket* peer = mute.nextPendingConnection())
            peers.append(peer);
    });

    auto app = launch(home());
    QVERIFY(app->waitForStarted());
    QByteArray output;
    QTRY_VERIFY_WITH_TIMEOUT((output += app->readAll()).contains("does not answer"),
                             startMs + SingleInstance::AnswerWaitMs);
    QCOMPARE(peers.size(), 1);
    // The question is up and waits for the user; an end request still closes it.
    QTest::qWait(300);
    QCOMPARE(app->state(), QProcess::Running);
    app->terminate();
    QVERIFY(app->waitForFinished(startMs));
    QCOMPARE(app->exitStatus(), QProcess::NormalExit);
    QCOMPARE(app->exitCode(), 0);
    // It quit at the question: it never took the name from its holder.
    QVERIFY(QFileInfo::exists(mute.fullServerName()));
}

void LifecycleTest::otherDocumentsFolderGetsItsOwnInstance()
{
    QTemporaryDir otherHome;
    QVERIFY(otherHome.isValid());
    auto mine = launch(home());
    auto theirs = launch(otherHome.path());
    QTRY_VERIFY_WITH_TIMEOUT(instanceListens(databasePath()), startMs);
    QTRY_VERIFY_WITH_TIMEOUT(instanceListens(otherHome.filePath(u"Documents/databases/data.db"_s)),
                             startMs);
    QCOMPARE(mine->state(), QProcess::Running);
    QCOMPARE(theirs->state(), QProcess::Running);
    for (QProcess* p : {mine.get(), theirs.get()}) {
        p->terminate();
        QVERIFY(p->waitForFinished(startMs));
    }
}

void LifecycleTest::sigtermWhileProbingEndsPromptly()
{
    // Links whose servers hold back their answer, so every card has a probe in flight.
    ScriptedHttpServer server;
    QVERIFY(server.start());
    ScriptedReply slow = ScriptedReply::make(200, "text/plain", "late");
    slow.headDelayMs = 30000;
    server.script(u"/slow"_s, slow);
    constexpr int links = 5;
    DbHelper storage; // this process's own, beside the launched program's
    QList<qint64> ids;
    for (int i = 0; i < links; ++i) {
        auto created = storage.createApi(LinkFixture(u"Slow %1"_s.arg(i))
                                             .url(server.url(u"/slow"_s))
                                             .time(u"30"_s)
                                             .executionTime(u"0"_s));
        QTRY_VERIFY(created.isFinished());
        ids.append(*created.result().id);
    }

    auto app = launch(home());
    QVERIFY(app->waitForStarted());
    // The window loads the list and every card probes once it is shown.
    QTRY_VERIFY_WITH_TIMEOUT(server.requests().size() >= links, startMs);

    QElapsedTimer clock;
    clock.start();
    app->terminate();
    QVERIFY(app->waitForFinished(5000));
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(app->exitStatus(), QProcess::NormalExit);
    QCOMPARE(app->exitCode(), 0);
    QVERIFY2(elapsed < 1000, qPrintable(u"took %1 ms"_s.arg(elapsed)));

    for (qint64 id : ids) {
        auto removed = storage.removeApi(id);
        QTRY_VERIFY(removed.isFinished());
    }
}

void LifecycleTest::killedInstanceDoesNotBlockTheNextStart()
{
    auto first = launch(home());
    QTRY_VERIFY_WITH_TIMEOUT(instanceListens(databasePath()), startMs);
    first->kill();
    QVERIFY(first->waitForFinished(startMs));
    QVERIFY(!instanceListens(databasePath()));

    auto next = launch(home());
    QTRY_VERIFY_WITH_TIMEOUT(instanceListens(databasePath()), startMs);
    QCOMPARE(next->state(), QProcess::Running);
    next->terminate();
    QVERIFY(next->waitForFinished(startMs));
    QCOMPARE(next->exitCode(), 0);
}

TESSARLY_TEMP_DOCUMENTS_MAIN(LifecycleTest)
#include "LifecycleTest.moc"
