// The desktop's keyring itself: a gnome-keyring daemon of the test's own, on the private
// session bus the test command starts, with its files in a temporary home. The test runs on
// Qt's plain Unix event loop, as the window does (its CTest entry sets QT_NO_GLIB): a secret
// is written, read back, removed, and then missing. Skipped where gnome-keyring or the private
// bus is not there.
#include "checks/SecretStore.h"

#include <QAbstractEventDispatcher>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

using namespace Qt::StringLiterals;
using namespace tessarly;

namespace {
constexpr int answerMs = 10000;
} // namespace

class KeyringTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void aSecretIsKeptReadAndRemoved();

private:
    QTemporaryDir m_home;
    QProcess m_daemon;
};

void KeyringTest::init()
{
    const QString daemon = QStandardPaths::findExecutable(u"gnome-keyring-daemon"_s);
    if (daemon.isEmpty())
        QSKIP("gnome-keyring is not installed (gnome-keyring-daemon): no real keyring to try");
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (bus.isEmpty() || bus.startsWith("disabled:"))
        QSKIP("No private session bus: dbus-run-session is missing, so this test runs without one");
    QVERIFY(m_home.isValid());
    const QString runtime = m_home.filePath(u"run"_s);
    QVERIFY(QDir().mkpath(runtime));
    QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"HOME"_s, m_home.path());
    env.insert(u"XDG_DATA_HOME"_s, m_home.filePath(u"data"_s));
    env.insert(u"XDG_CONFIG_HOME"_s, m_home.filePath(u"config"_s));
    env.insert(u"XDG_RUNTIME_DIR"_s, runtime);
    m_daemon.setProcessEnvironment(env);
    m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // --unlock reads the password of the login keyring from standard input (and makes it).
    m_daemon.start(daemon, {u"--foreground"_s, u"--unlock"_s, u"--components=secrets"_s});
    QVERIFY2(m_daemon.waitForStarted(answerMs), qPrintable(m_daemon.errorString()));
    m_daemon.write("pw");
    m_daemon.closeWriteChannel();
    QDBusConnectionInterface* names = QDBusConnection::sessionBus().interface();
    QVERIFY(names);
    QTRY_VERIFY_WITH_TIMEOUT(names->isServiceRegistered(u"org.freedesktop.secrets"_s).value(),
                             answerMs);
}

void KeyringTest::cleanup()
{
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(answerMs))
            m_daemon.kill();
        m_daemon.waitForFinished(answerMs);
    }
}

void KeyringTest::aSecretIsKeptReadAndRemoved()
{
    // The loop the window runs on: the store must work on it, not only on Qt's GLib one.
    QVERIFY(QAbstractEventDispatcher::instance());
    QVERIFY2(!QAbstractEventDispatcher::instance()->inherits("QEventDispatcherGlib"),
             "the test should run on the plain Unix event loop (QT_NO_GLIB=1)");

    checks::KeychainSecretStore store;
    QObject context;
    const QString ref = checks::SecretStore::newRef();
    const QString secret = u"Bearer r3al-keyring \u00e9"_s;

    std::optional<QString> written;
    store.write(ref, secret, &context, [&](const QString& error) { written = error; });
    QTRY_VERIFY_WITH_TIMEOUT(written.has_value(), answerMs);
    QCOMPARE(*written, QString());

    bool answered = false;
    std::optional<QString> read;
    QString readError;
    store.read(ref, &context, [&](const std::optional<QString>& value, const QString& error) {
        answered = true;
        read = value;
        readError = error;
    });
    QTRY_VERIFY_WITH_TIMEOUT(answered, answerMs);
    QCOMPARE(readError, QString());
    QCOMPARE(read, std::optional<QString>(secret));

    std::optional<QString> removed;
    store.remove(ref, &context, [&](const QString& error) { removed = error; });
    QTRY_VERIFY_WITH_TIMEOUT(removed.has_value(), answerMs);
    QCOMPARE(*removed, QString());

    answered = false;
    store.read(ref, &context, [&](const std::optional<QString>& value, const QString& error) {
        answered = true;
        read = value;
        readError = error;
    });
    QTRY_VERIFY_WITH_TIMEOUT(answered, answerMs);
    QCOMPARE(read, std::nullopt);
    QCOMPARE(readError, u"the keyring has no such secret"_s);
}

QTEST_GUILESS_MAIN(KeyringTest)
#include "KeyringTest.moc"
