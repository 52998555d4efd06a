#include "checks/ChecksStore.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QTimer>
#include <sys/stat.h>

using namespace tessarly::checks;
using namespace Qt::StringLiterals;

namespace {

LinkChecks bodyCheck(const QString& keyword)
{
    LinkChecks c;
    c.bodyContains = keyword;
    return c;
}

LinkChecks muted()
{
    LinkChecks c;
    c.muted = true;
    return c;
}

} // namespace

class ChecksStoreTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keepsChecksAcrossRestartsWithoutSecrets();
    void unreadableFileIsKeptAside();
    void pipeOrDeviceIsNotRead();
    void unwritableFolderChangesNothing();
    void changesWrittenByAnotherProgramAreAnnounced();
    void folderMadeAgainIsWatchedAgain_data();
    void folderMadeAgainIsWatchedAgain();
    void noWatchLeftKeepsTheStoreQuiet();
};

void ChecksStoreTest::keepsChecksAcrossRestartsWithoutSecrets()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"sub/checks.json"_s);
    LinkChecks c;
    HeaderSetting secret;
    secret.name = u"Authorization"_s;
    secret.value = u"Bearer s3cr3t"_s;
    secret.secret = true;
    secret.secretRef = u"header-9"_s;
    c.headers = {secret};
    c.expectStatus = u"401"_s;
    {
        ChecksStore store(path);
        QSignalSpy changed(&store, &ChecksStore::changed);
        QCOMPARE(store.set(7, c), QString());
        QCOMPARE(store.set(8, bodyCheck(u"ok"_s)), QString());
        QCOMPARE(changed.count(), 2);
        QCOMPARE(store.set(7, store.checksFor(7)), QString()); // no change, no signal
        QCOMPARE(changed.count(), 2);
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    QVERIFY(!content.contains("s3cr3t"));
    QVERIFY(content.contains("header-9"));
    QCOMPARE(file.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
             QFileDevice::Permissions());

    ChecksStore again(path);
    QCOMPARE(again.loadError(), QString());
    LinkChecks expected = c;
    expected.headers[0].value.clear();
    QCOMPARE(again.checksFor(7), expected);
    QCOMPARE(again.checksFor(8).bodyContains, u"ok"_s);

    QSignalSpy removed(&again, &ChecksStore::removed);
    again.remove(7);
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.at(0).at(1).value<LinkChecks>().headers.at(0).secretRef, u"header-9"_s);
    again.remove(7); // gone already: nothing
    QCOMPARE(removed.count(), 1);
    // Empty checks are no checks.
    QCOMPARE(again.set(8, {}), QString());
    QVERIFY(!ChecksStore(path).has(8));
    QVERIFY(!ChecksStore(path).has(7));
}

void ChecksStoreTest::unreadableFileIsKeptAside()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"checks.json"_s);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("{ not json");
    file.close();
    ChecksStore store(path);
    QVERIFY(!store.loadError().isEmpty());
    QCOMPARE(store.set(1, muted()), QString());
    QFile aside(path + u".unreadable"_s);
    QVERIFY(aside.open(QIODevice::ReadOnly));
    QCOMPARE(aside.readAll(), QByteArray("{ not json"));
    QVERIFY(ChecksStore(path).checksFor(1).muted);
}

void ChecksStoreTest::pipeOrDeviceIsNotRead()
{
    // Neither holds the store (a pipe blocks its reader until a writer comes, a device feeds
    // it without end): each is an unreadable file, put aside at the first change.
    QTemporaryDir dir;
    const QString pipe = dir.filePath(u"checks.json"_s);
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    ChecksStore store(pipe);
    QVERIFY(!store.loadError().isEmpty());
    const QString device = dir.filePath(u"device.json"_s);
    QVERIFY(QFile::link(u"/dev/zero"_s, device));
    ChecksStore endless(device);
    QVERIFY(!endless.loadError().isEmpty());
}

void ChecksStoreTest::unwritableFolderChangesNothing()
{
    QTemporaryDir dir;
    QFile blocker(dir.filePath(u"file"_s));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A folder that cannot be made: its parent is a file.
    ChecksStore store(dir.filePath(u"file/checks.json"_s));
    QVERIFY(!store.set(1, muted()).isEmpty());
    QVERIFY(!store.has(1));
}

void ChecksStoreTest::changesWrittenByAnotherProgramAreAnnounced()
{
    // The window's store, and a command-line import's on the same file, as two processes
    // would have them. Their folder does not exist yet (a first run): the import makes it.
    QTemporaryDir dir;
    const QString path = dir.filePath(u"data/Tessarly/checks.json"_s);
    ChecksStore window(path);
    QSignalSpy changed(&window, &ChecksStore::changed);
    const auto announced = [&changed] {
        QList<qint64> ids;
        for (const QList<QVariant>& args : std::as_const(changed))
            ids.push_back(args.at(0).toLongLong());
        return ids;
    };

    ChecksStore import(path);
    QCOMPARE(import.set(5, bodyCheck(u"up"_s)), QString());
    QCOMPARE(import.set(6, muted()), QString());
    QTRY_COMPARE(announced(), (QList<qint64>{5, 6}));
    QCOMPARE(window.checksFor(5).bodyContains, u"up"_s);
    QVERIFY(window.checksFor(6).muted);

    // The window's own change is announced once, not again when its folder tells of it.
    changed.clear();
    QCOMPARE(window.set(7, bodyCheck(u"mine"_s)), QString());
    QTest::qWait(400);
    QCOMPARE(announced(), (QList<qint64>{7}));

    // A link's checks taken away elsewhere go here too.
    changed.clear();
    import.remove(5);
    QTRY_COMPARE(announced(), (QList<qint64>{5}));
    QVERIFY(!window.has(5));
    QCOMPARE(window.checksFor(7).bodyContains, u"mine"_s);

    // A file that cannot be read is not taken for no checks at all.
    changed.clear();
    QSaveFile broken(path);
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("{ not json");
    QVERIFY(broken.commit());
    QTest::qWait(400);
    QCOMPARE(announced(), QList<qint64>());
    QVERIFY(window.checksFor(6).muted);
    // ... and the next good one is read again.
    QCOMPARE(import.set(8, muted()), QString());
    QTRY_COMPARE(announced(), (QList<qint64>{8}));
    QCOMPARE(window.loadError(), QString());
    QVERIFY(window.checksFor(6).muted);
}

void ChecksStoreTest::folderMadeAgainIsWatchedAgain_data()
{
    QTest::addColumn<bool>("moved"); // else removed
    QTest::newRow("removed") << false;
    QTest::newRow("moved away") << true;
}

void ChecksStoreTest::folderMadeAgainIsWatchedAgain()
{
    // The data folder taken away while the window runs (a user starting afresh, a backup
    // moving it aside) and made again by the next import: the window follows the new one.
    QFETCH(bool, moved);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"data/checks.json"_s);
    ChecksStore window(path);
    QSignalSpy changed(&window, &ChecksStore::changed);
    ChecksStore import(path);
    QCOMPARE(import.set(5, bodyCheck(u"up"_s)), QString());
    QTRY_COMPARE(changed.count(), 1);

    if (moved)
        QVERIFY(QDir(dir.path()).rename(u"data"_s, u"aside"_s));
    else
        QVERIFY(QDir(dir.filePath(u"data"_s)).removeRecursively());
    // Without the file the link has no checks any more, as a restart would read it.
    QTRY_COMPARE(changed.count(), 2);
    QVERIFY(!window.has(5));

    QCOMPARE(import.set(6, bodyCheck(u"again"_s)), QString());
    QTRY_COMPARE(changed.count(), 3);
    QCOMPARE(changed.at(2).at(0).toLongLong(), 6);
    QCOMPARE(window.checksFor(6).bodyContains, u"again"_s);
    // ... and keeps following it.
    QCOMPARE(import.set(7, muted()), QString());
    QTRY_COMPARE(changed.count(), 4);
    QVERIFY(window.checksFor(7).muted);
}

void ChecksStoreTest::noWatchLeftKeepsTheStoreQuiet()
{
    // Where the user's inotify watches are all taken (an editor's, a sync tool's), the window
    // cannot follow other programs' changes; it goes on as a store that reads at its own
    // changes, and does not keep trying at a timer's pace.
    QFile limit(u"/proc/sys/user/max_inotify_watches"_s);
    if (!limit.open(QIODevice::ReadOnly) || limit.readAll().trimmed() != "0")
        QSKIP("run by tst_checks_store_no_watches, in a user namespace without inotify watches");
    QTemporaryDir dir;
    const QString path = dir.filePath(u"checks.json"_s);
    QCOMPARE(ChecksStore(path).set(5, bodyCheck(u"up"_s)), QString());

    ChecksStore window(path);
    QCOMPARE(window.checksFor(5).bodyContains, u"up"_s);
    auto* readSoon = window.findChild<QTimer*>();
    QVERIFY(readSoon);
    QSignalSpy woken(readSoon, &QTimer::timeout);
    QCOMPARE(window.set(6, muted()), QString());
    QTest::qWait(600);
    QCOMPARE(woken.count(), 0);
    QVERIFY(window.has(5) && window.has(6));
}

QTEST_GUILESS_MAIN(ChecksStoreTest)
#include "ChecksStoreTest.moc"
