// The one-instance guard on its own: where its name lies, a running instance brought to the
// front, a holder of the name that never answers, a socket left by a dead instance, and the
// box that asks the user what to do. The "other instance" lives on its own thread with its
// own event loop, as another process would, while claim() blocks the test's thread.
#include "app/SingleInstance.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <cstring>
#include <functional>

#ifndef Q_OS_WIN
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;
using namespace tessarly;

namespace {

/// A thread with an event loop on which objects of the "other process" are made, used and
/// destroyed.
class OtherSide
{
public:
    OtherSide()
    {
        m_context.moveToThread(&m_thread);
        m_thread.start();
    }
    ~OtherSide()
    {
        run([this] { qDeleteAll(m_owned); });
        m_thread.quit();
        m_thread.wait();
    }
    void run(const std::function<void()>& fn)
    {
        QMetaObject::invokeMethod(&m_context, fn, Qt::BlockingQueuedConnection);
    }
    /// Destroyed on the other thread when this side ends.
    void own(QObject* object) { m_owned.append(object); }

private:
    QThread m_thread;
    QObject m_context;
    QList<QObject*> m_owned;
};

/// Accepts every connection and reads what comes, but never answers: a hung instance, or
/// someone else's listener.
struct MuteListener
{
    QLocalServer* server = nullptr;
    std::atomic<int> connections = 0;
    std::atomic<int> requests = 0;

    bool listen(OtherSide& side, const QString& name)
    {
        bool ok = false;
        side.run([&] {
            server = new QLocalServer;
            side.own(server);
            ok = server->listen(name);
            QObject::connect(server, &QLocalServer::newConnection, server, [this] {
                while (QLocalSocket* peer = server->nextPendingConnection()) {
                    ++connections;
                    QObject::connect(peer, &QLocalSocket::readyRead, peer, [this, peer] {
                        if (!peer->readAll().isEmpty())
                            ++requests;
                    });
                }
            });
        });
        return ok;
    }
};

/// Sends the activation request the way a launch does and returns the answer, spinning the
/// event loop meanwhile (the instance under test may live on this thread).
[[maybe_unused]] QByteArray activate(const QString& name)
{
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(1000))
        return "no connection";
    socket.write("activate\n");
    QByteArray answer;
    QElapsedTimer clock;
    clock.start();
    while (!answer.contains('\n') && clock.elapsed() < 5000) {
        QTest::qWait(10);
        answer += socket.readAll();
    }
    return answer;
}

} // namespace

class SingleInstanceTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void nameIsPrivateToTheUser();
    void secondClaimBringsTheFirstToFront();
    void silentHolderIsReportedAndCanBeTakenOver();
    void staleSocketIsTakenOver();
    void askStartAnyway_data();
    void askStartAnyway();

private:
    // Each case guards its own key, so nothing meets a name of another case or another run.
    QString freshKey() { return m_keys.filePath(QString::number(++m_next) + u".db"_s); }
    QTemporaryDir m_keys;
    int m_next = 0;
};

void SingleInstanceTest::nameIsPrivateToTheUser()
{
#ifdef Q_OS_WIN
    QSKIP("named pipes have no folder");
#else
    const QString key = freshKey();
    SingleInstance instance(key);
    const QFileInfo name(instance.serverName());
    QVERIFY2(name.isAbsolute(), qPrintable(instance.serverName()));
    // Only the user may create entries in the folder, so no one else can take the name first.
    const QFileInfo folder(name.absolutePath());
    QVERIFY(folder.isDir());
    QCOMPARE(folder.ownerId(), uint(::geteuid()));
    QCOMPARE(folder.permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                      QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
             QFile::Permissions());
    QVERIFY(folder.absoluteFilePath() != QFileInfo(QDir::tempPath()).absoluteFilePath());
    // Different database files are guarded apart; the same file by the same name.
    QVERIFY(SingleInstance(freshKey()).serverName() != instance.serverName());
    QCOMPARE(SingleInstance(key).serverName(), instance.serverName());
#endif
}

void SingleInstanceTest::secondClaimBringsTheFirstToFront()
{
    const QString key = freshKey();
    OtherSide side;
    SingleInstance* first = nullptr;
    std::atomic<int> shown = 0;
    SingleInstance::Claim firstClaim = SingleInstance::Claim::NotAnswering;
    side.run([&] {
        first = new SingleInstance(key);
        side.own(first);
        firstClaim = first->claim();
        QObject::connect(first, &SingleInstance::activationRequested, first, [&] { ++shown; });
    });
    QCOMPARE(firstClaim, SingleInstance::Claim::Primary);

    SingleInstance second(key);
    QCOMPARE(second.claim(), SingleInstance::Claim::Deferred);
    QTRY_COMPARE(shown.load(), 1);
}

void SingleInstanceTest::silentHolderIsReportedAndCanBeTakenOver()
{
    const QString key = freshKey();
    OtherSide side;
    MuteListener mute;
    QVERIFY(mute.listen(side, SingleInstance(key).serverName()));

    SingleInstance launch(key);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(launch.claim(), SingleInstance::Claim::NotAnswering);
    // It asked and waited for the answer, but not without end.
    QTRY_COMPARE(mute.requests.load(), 1);
    QVERIFY2(clock.elapsed() < SingleInstance::AnswerWaitMs + 5000,
             qPrintable(QString::number(clock.elapsed())));

#ifndef Q_OS_WIN
    // "Start anyway": the launch takes the name; later launches reach it, not the silent one.
    QSignalSpy shown(&launch, &SingleInstance::activationRequested);
    launch.takeOver();
    QCOMPARE(activate(launch.serverName()), QByteArray("ok\n"));
    QCOMPARE(shown.size(), 1);
    QCOMPARE(mute.connections.load(), 1);
#endif
}

void SingleInstanceTest::staleSocketIsTakenOver()
{
#ifdef Q_OS_WIN
    QSKIP("a pipe goes away with its process");
#else
    // What a killed instance leaves: a socket file that nobody listens on.
    const QString key = freshKey();
    const QByteArray path = SingleInstance(key).serverName().toUtf8();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    QVERIFY(size_t(path.size()) < sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    QVERIFY(QFileInfo::exists(QString::fromUtf8(path)));

    SingleInstance next(key);
    QCOMPARE(next.claim(), SingleInstance::Claim::Primary);
    QCOMPARE(activate(next.serverName()), QByteArray("ok\n"));
#endif
}

void SingleInstanceTest::askStartAnyway_data()
{
    QTest::addColumn<QString>("press"); // a button's text, or a key
    QTest::addColumn<bool>("starts");
    QTest::newRow("Start anyway") << u"Start anyway"_s << true;
    QTest::newRow("Quit") << u"Quit"_s << false;
    QTest::newRow("Enter takes the default") << u"<Enter>"_s << true;
    QTest::newRow("Escape quits") << u"<Escape>"_s << false;
}

void SingleInstanceTest::askStartAnyway()
{
    QFETCH(QString, press);
    QFETCH(bool, starts);
    QString text;
    // Answers the box once it is up; a box that never closes fails the case instead of
    // hanging the run.
    QTimer answer;
    connect(&answer, &QTimer::timeout, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        answer.stop();
        text = box->text();
        if (press == u"<Enter>"_s) {
            QTest::keyClick(box, Qt::Key_Return);
        } else if (press == u"<Escape>"_s) {
            QTest::keyClick(box, Qt::Key_Escape);
        } else {
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == press)
                    button->click();
            }
        }
        if (QApplication::activeModalWidget() == box) {
            text = u"the box stayed open after: "_s + press;
            box->done(0);
        }
    });
    answer.start(10);
    QCOMPARE(SingleInstance::askStartAnyway(), starts);
    QVERIFY2(text.contains(u"does not answer"_s), qPrintable(text));
}

QTEST_MAIN(SingleInstanceTest)
#include "SingleInstanceTest.moc"
