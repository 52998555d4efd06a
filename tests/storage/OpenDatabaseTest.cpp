// Opening fixture files at any version with the program's own create and upgrade steps, and
// the database worker's refusals. Each case uses its own file, since a path keeps its one
// connection for the life of the worker, and the test keeps one worker throughout.

#include "StorageTestUtil.h"

#include "storage/Database.h"
#include "storage/DatabaseException.h"
#include "storage/DbHelper.h"
#include "storage/DbWorker.h"

#include <QPromise>
#include <QTemporaryDir>
#include <QThread>

using namespace Qt::StringLiterals;
using namespace tessarly;
using namespace tessarly::test;

namespace {

// Compared with the stored text character by character, so the line breaks and indentation must
// match those of the create step. SQLite reads "numeric NULLABLE" as a two-word type name, which
// still gives the column numeric affinity.
const QString CreatedTableSql = u"CREATE TABLE api_link(\n"
                                u"      id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
                                u"      url TEXT,\n"
                                u"      nama TEXT,\n"
                                u"      time numeric,\n"
                                u"      status INTEGER DEFAULT 1,\n"
                                u"      error_duration numeric default 30,\n"
                                u"      execution_time numeric NULLABLE,\n"
                                u"      created_at datetime default current_timestamp,\n"
                                u"      update_at datetime default current_timestamp\n"
                                u"    )"_s;

// A table as an older release left it: statuses 0 and 1, some links inactive.
void writeOldTable(RawDb& raw, int version, bool withStatus)
{
    // The statuses 0, 1, 0 let a test tell a kept table from an upgraded one, where they become 1,
    // 1, 1. The form without status has two links instead of three and also lacks the columns that
    // follow it.
    QCOMPARE(raw.exec(withStatus ? u"CREATE TABLE api_link(id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                   "url TEXT, nama TEXT, time numeric, status INTEGER DEFAULT 1, "
                                   "error_duration numeric default 30, execution_time numeric, "
                                   "created_at datetime, update_at datetime);"
                                   "INSERT INTO api_link(url, nama, time, status) VALUES "
                                   "('https://a.test', 'A', 10, 0), ('https://b.test', 'B', 20, 1),"
                                   " ('https://c.test', 'C', 30, 0);"_s
                                 : u"CREATE TABLE api_link(id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                   "url TEXT, nama TEXT, time numeric);"
                                   "INSERT INTO api_link(url, nama, time) VALUES "
                                   "('https://a.test', 'A', 10), ('https://b.test', 'B', 20);"_s),
             QString());
    QCOMPARE(raw.exec(u"PRAGMA user_version = "_s + QString::number(version)), QString());
}

/// The SQLite error a reply carries, or nothing.
std::optional<DbError> errorOf(const DbReply& reply)
{
    if (!reply.failure)
        return std::nullopt;
    try {
        // An exception_ptr cannot be looked into directly; throwing it again is the way to reach
        // the error inside.
        std::rethrow_exception(reply.failure);
    } catch (const DatabaseException& e) {
        return e.error();
    } catch (...) {
        return DbError{}; // some other failure: result code 0 fails the checks below
    }
}

} // namespace

// The cases share the worker but not their files, so a connection opened by one case is not met by
// another. Only the rows of the argument test use one file together.
class OpenDatabaseTest final : public QObject
{
    Q_OBJECT

private:
    // Must stay declared before the worker: members are destroyed in reverse order, so the worker
    // is gone before the folder and its files are removed.
    QTemporaryDir m_dir;
    int m_next = 0;
    DbWorker m_worker;
    // Only makes up a new name, f1/data.db, then f2/data.db and so on. It creates no folder, so a
    // test that writes the file through QFile has to make the folder itself.
    QString freshPath() { return m_dir.filePath(u"f%1/data.db"_s.arg(++m_next)); }

    QFuture<Database*> openAtVersion5(const QString& path)
    {
        return m_worker.open(path, 5, &DbHelper::_onCreate, &DbHelper::_onUpgrade);
    }

    // Runs fn on the worker and blocks until its reply is there. It must not be called from the
    // worker itself, which would then wait for a task queued behind it.
    template <typename Fn> DbReply onWorker(Fn fn)
    {
        // A QPromise can be moved but not copied; holding it through a shared pointer keeps the
        // posted lambda copyable and the promise alive until the task has run.
        auto promise = std::make_shared<QPromise<DbReply>>();
        // QFuture relies on the started state to know there is something to wait for, so this
        // comes before the future is handed out.
        promise->start();
        QFuture<DbReply> future = promise->future();
        m_worker.post([promise, fn] {
            promise->addResult(fn());
            promise->finish();
        });
        return future.result();
    }

private Q_SLOTS:
    void freshFolderIsCreated()
    {
        // Three levels are missing here, nested, Documents and databases, and the open has to
        // create them all.
        const QString path = m_dir.filePath(u"nested/Documents/databases/data.db"_s);
        QVERIFY(!QFileInfo::exists(QFileInfo(path).absolutePath()));
        StdoutCapture out;
        QFuture<Database*> opened = openAtVersion5(path);
        QVERIFY(waitFor(opened));
        const QString console = out.text();
        QVERIFY(!failureOf(opened));
        QCOMPARE(console, u"Database created\n"_s);

        RawDb raw(path);
        QCOMPARE(raw.userVersion(), 5);
        // The table's text is kept by SQLite as written (less "IF NOT EXISTS").
        QCOMPARE(raw.value(u"SELECT sql FROM sqlite_master WHERE name = 'api_link'"_s),
                 CreatedTableSql);
    }

    void nonAsciiFolderHoldsTheFile()
    {
        // A Documents folder named in the user's language: the file must land in that very
        // folder (a name in another encoding would be a different, mangled folder).
        const QString folder = m_dir.filePath(u"Dokumen Ä ø 文書 ✓"_s);
        const QString path = folder + u"/databases/data.db"_s;
        StdoutCapture out;
        QFuture<Database*> opened = openAtVersion5(path);
        QVERIFY(waitFor(opened));
        QCOMPARE(out.text(), u"Database created\n"_s);
        QVERIFY2(!failureOf(opened), qPrintable(exceptionText(failureOf(opened))));
        QVERIFY(QFileInfo(path).isFile());
        // Looking the folder up through Qt by its proper name shows that the file went there, and
        // the exact list shows that no journal was left beside it.
        QCOMPARE(QDir(folder + u"/databases"_s).entryList(QDir::Files), QStringList{u"data.db"_s});
        RawDb raw(path);
        QCOMPARE(raw.userVersion(), 5);
    }

    void versionLogic_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("console");
        QTest::addColumn<QStringList>("statuses"); // by id after the open
        // Versions below 5, other than 0, take the upgrade, which drops the status column and adds
        // it anew with default 1. The statuses 0, 1, 0 therefore become 1, 1, 1.
        QTest::newRow("v3 upgrades: every link active")
            << 3 << u"Database update\n"_s << QStringList{u"1"_s, u"1"_s, u"1"_s};
        QTest::newRow("v1 upgrades")
            << 1 << u"Database update\n"_s << QStringList{u"1"_s, u"1"_s, u"1"_s};
        // Only 0 counts as a new file; -2 is below 5 and goes the way of an old one.
        QTest::newRow("negative version upgrades")
            << -2 << u"Database update\n"_s << QStringList{u"1"_s, u"1"_s, u"1"_s};
        // A newer file runs neither step and prints nothing, so its links keep their statuses. Its
        // version number is still set to 5, as the check after the open shows.
        QTest::newRow("v7 untouched") << 7 << QString() << QStringList{u"0"_s, u"1"_s, u"0"_s};
        // Version 0 runs the create step, whose IF NOT EXISTS finds the table and leaves it with
        // its statuses.
        QTest::newRow("v0 with a table keeps it")
            << 0 << u"Database created\n"_s << QStringList{u"0"_s, u"1"_s, u"0"_s};
    }
    void versionLogic()
    {
        QFETCH(int, version);
        QFETCH(QString, console);
        QFETCH(QStringList, statuses);
        const QString path = freshPath();
        QString tableBefore;
        {
            // The fixture's connection lives in its own block so that it is out of the way before
            // the worker opens the same file.
            RawDb raw(path);
            writeOldTable(raw, version, true);
            tableBefore = raw.value(u"SELECT sql FROM sqlite_master WHERE name = 'api_link'"_s);
        }
        StdoutCapture out;
        QFuture<Database*> opened = openAtVersion5(path);
        QVERIFY(waitFor(opened));
        const QString written = out.text();
        QVERIFY2(!failureOf(opened), qPrintable(exceptionText(failureOf(opened))));
        QCOMPARE(written, console);

        RawDb raw(path);
        QCOMPARE(raw.userVersion(), 5);
        QCOMPARE(raw.column(u"SELECT status FROM api_link ORDER BY id"_s), statuses);
        QCOMPARE(raw.column(u"SELECT nama FROM api_link ORDER BY id"_s),
                 QStringList({u"A"_s, u"B"_s, u"C"_s})); // no link lost
        // Versions 7 and 0 must leave the table definition as it was. The other three are left out
        // because dropping and adding the column rewrites that text.
        if (version >= 5 || version == 0) {
            QCOMPARE(raw.value(u"SELECT sql FROM sqlite_master WHERE name = 'api_link'"_s),
                     tableBefore);
        }
    }

    void upToDateFileIsOnlyRead()
    {
        const QString path = freshPath();
        {
            RawDb raw(path);
            writeOldTable(raw, 5, true);
        }
        // Taken after the fixture's connection has gone out of scope, so that the bytes are those
        // the worker will find.
        const QByteArray before = fileBytes(path);
        StdoutCapture out;
        QFuture<Database*> opened = openAtVersion5(path);
        QVERIFY(waitFor(opened));
        QCOMPARE(out.text(), QString());
        QVERIFY(!failureOf(opened));
        // A transaction or a version write would bump the file's change counter.
        QCOMPARE(fileBytes(path), before);
    }

    void samePathSharesOneConnection()
    {
        const QString path = freshPath();
        StdoutCapture out;
        QFuture<Database*> first = openAtVersion5(path);
        // Spells the same file differently, for example f8/../f8/data.db for f8/data.db, so the
        // shared connection must be found by the cleaned path and not by the text. It reads m_next
        // without raising it, so it must follow the freshPath() call directly.
        QFuture<Database*> second =
            openAtVersion5(m_dir.filePath(u"f%1/../f%1/data.db"_s.arg(m_next)));
        // The worker takes its tasks in order, so when the second open is done the first one is
        // too.
        QVERIFY(waitFor(second));
        QCOMPARE(out.text(), u"Database created\n"_s); // the create step ran once
        QCOMPARE(first.result(), second.result());
    }

    void failingUpgradeRollsBackAndRetries()
    {
        // A v3 table without a status column: the upgrade's DROP fails.
        const QString path = freshPath();
        {
            RawDb raw(path);
            writeOldTable(raw, 3, false);
        }
        // The second attempt must fail in the same way. Had the failed connection been remembered,
        // it would succeed at once or print nothing.
        for (int attempt = 0; attempt < 2; ++attempt) {
            StdoutCapture out;
            QFuture<Database*> opened = openAtVersion5(path);
            QVERIFY(waitFor(opened));
            const QString console = out.text();
            QVERIFY(failsWith<DatabaseException>(opened));
            const QString text = exceptionText(failureOf(opened));
            QVERIFY2(text.contains(u"DROP status"_s), qPrintable(text));
            QCOMPARE(console, u"error "_s + text + u" during open, closing...\n"_s);

            RawDb raw(path);
            // The version and both links are as before, so the failed step was rolled back as a
            // whole and the next open starts the upgrade from version 3 again.
            QCOMPARE(raw.userVersion(), 3);
            QCOMPARE(raw.column(u"SELECT nama FROM api_link ORDER BY id"_s),
                     QStringList({u"A"_s, u"B"_s}));
        }
        // Once the cause is gone, the next open succeeds: nothing of the failure was kept.
        {
            RawDb raw(path);
            // The column is added with 0 in both rows, so the 1s found at the end can only come
            // from the upgrade having run.
            QCOMPARE(raw.exec(u"ALTER TABLE api_link ADD status INTEGER DEFAULT 0"_s), QString());
        }
        StdoutCapture out;
        QFuture<Database*> opened = openAtVersion5(path);
        QVERIFY(waitFor(opened));
        QCOMPARE(out.text(), u"Database update\n"_s);
        QVERIFY(!failureOf(opened));
        RawDb raw(path);
        QCOMPARE(raw.userVersion(), 5);
        QCOMPARE(raw.column(u"SELECT status FROM api_link"_s), QStringList({u"1"_s, u"1"_s}));
    }

    // The 300 lines of 33 bytes make 9900 bytes, well beyond SQLite's 100-byte header, so the file
    // is judged by its content and not by being short or empty. An empty file would be accepted as
    // a new database.
    void notSqliteFileIsLeftAlone()
    {
        const QString path = freshPath();
        QDir().mkpath(QFileInfo(path).absolutePath());
        QByteArray junk;
        for (int i = 0; i < 300; ++i)
            junk += "this is a letter, not a database\n";
        {
            // The block closes the file, and so flushes it, before the worker reads it.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(junk);
        }
        QFuture<Database*> opened = openAtVersion5(path);
        QVERIFY(waitFor(opened));
        QVERIFY(failsWith<DatabaseException>(opened));
        QVERIFY2(exceptionText(failureOf(opened)).contains(u"SQLITE_NOTADB"_s),
                 qPrintable(exceptionText(failureOf(opened))));
        QCOMPARE(fileBytes(path), junk);
        QVERIFY(!QFileInfo::exists(path + u"-journal"_s));
    }

    void folderThatCannotBeMadeFailsTheOpen()
    {
        // "databases" exists as a plain file, so the folder cannot be created.
        const QString documents = m_dir.filePath(u"blocked"_s);
        QDir().mkpath(documents);
        {
            QFile blocker(documents + u"/databases"_s);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            blocker.write("keep me");
        }
        QFuture<Database*> opened = openAtVersion5(documents + u"/databases/data.db"_s);
        QVERIFY(waitFor(opened));
        QVERIFY(failsWith<DatabaseException>(opened));
        QVERIFY2(exceptionText(failureOf(opened)).contains(u"SQLITE_CANTOPEN"_s),
                 qPrintable(exceptionText(failureOf(opened))));
        QCOMPARE(fileBytes(documents + u"/databases"_s), QByteArray("keep me"));
    }

    void readOnlyFileIsNotChanged()
    {
        const QString path = freshPath();
        {
            RawDb raw(path);
            // Version 3 matters: the upgrade has to write, and that is where the missing
            // permission shows. A file at version 5 would be read without needing a write.
            writeOldTable(raw, 3, true);
        }
        QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup);
        // Permissions do not stop a privileged user, so the test first tries to open the file for
        // writing and is skipped if that works.
        if (QFile probe(path); probe.open(QIODevice::ReadWrite))
            QSKIP("this user writes through file permissions (root), so no read-only file");
        const QByteArray before = fileBytes(path);
        QFuture<Database*> opened = openAtVersion5(path);
        QVERIFY(waitFor(opened));
        QVERIFY(failsWith<DatabaseException>(opened));
        QVERIFY2(exceptionText(failureOf(opened)).contains(u"SQLITE_READONLY"_s),
                 qPrintable(exceptionText(failureOf(opened))));
        QCOMPARE(fileBytes(path), before);
    }

    void lockedFileWaitsInsteadOfFailing()
    {
        // Another program holds the write lock for a moment: the open waits for it (busy
        // timeout) rather than failing or skipping its create step.
        const QString path = freshPath();
        RawDb other(path);
        // The table makes the transaction a real change to the file. The version stays 0, so the
        // waiting open still has its create step to do after the commit.
        QCOMPARE(other.exec(u"BEGIN EXCLUSIVE; CREATE TABLE other(x);"_s), QString());
        QFuture<Database*> opened = openAtVersion5(path);
        QTest::qWait(300);
        // Still pending means that the worker is waiting for the lock; an open that gave up at
        // once would have finished with an error by now.
        QVERIFY(!opened.isFinished());
        QCOMPARE(other.exec(u"COMMIT"_s), QString());
        QVERIFY(waitFor(opened));
        QVERIFY2(!failureOf(opened), qPrintable(exceptionText(failureOf(opened))));
        QCOMPARE(other.userVersion(), 5);
    }

    // The accepted kinds are the five SQLite can store: integer, real, text, blob and NULL. Others
    // are refused, not converted, even a boolean that could pass as 0 or 1.
    void workerRefusesOtherArgumentKinds_data()
    {
        QTest::addColumn<QVariant>("argument");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("integer") << QVariant(qlonglong(1)) << true;
        QTest::newRow("real") << QVariant(2.5) << true;
        QTest::newRow("text") << QVariant(u"t"_s) << true;
        QTest::newRow("byte string") << QVariant(QByteArray("\x01")) << true;
        QTest::newRow("NULL") << QVariant() << true;
        QTest::newRow("boolean") << QVariant(true) << false;
        QTest::newRow("date") << QVariant(QDate(2024, 3, 7)) << false;
        QTest::newRow("list") << QVariant(QVariantList{1}) << false;
    }
    void workerRefusesOtherArgumentKinds()
    {
        QFETCH(QVariant, argument);
        QFETCH(bool, accepted);
        // Static, so the data rows share one file: the first row creates it and the later ones get
        // the connection already open. The row's tag is stored as the name, which keeps their
        // inserts apart.
        static const QString path = freshPath();
        QFuture<Database*> opened = openAtVersion5(path);
        QVERIFY(!failureOf(opened));
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        const DbRequest insert{DbOperation::Insert,
                               u"INSERT INTO api_link (nama, url) VALUES ('%1', ?)"_s.arg(tag),
                               {argument}};
        Database* db = opened.result();
        // The connection belongs to the worker's thread, so the statement is sent there instead of
        // being executed here.
        const DbReply reply = onWorker([db, insert] { return db->execute(insert); });
        const std::optional<DbError> error = errorOf(reply);
        QCOMPARE(!reply.failure, accepted);
        RawDb raw(path);
        const int rows =
            raw.value(u"SELECT count(*) FROM api_link WHERE nama = '%1'"_s.arg(tag)).toInt();
        if (!accepted) {
            QVERIFY(error);
            QCOMPARE(error->resultCode, 21); // SQLITE_MISUSE
            // The message names the refused type, such as QDate, so that the caller can tell which
            // argument was wrong.
            QVERIFY(error->message.contains(QString::fromLatin1(argument.typeName())));
            QCOMPARE(rows, 0); // refused before anything ran
        } else {
            QCOMPARE(rows, 1);
        }
    }

    void workerRunsInIssueOrderOffTheCallingThread()
    {
        const QString path = freshPath();
        QFuture<Database*> opened = openAtVersion5(path);
        QList<int> order;
        std::mutex lock;
        std::atomic<bool> offThread{true};
        QThread* const caller = QThread::currentThread();
        QList<QFuture<DbReply>> replies;
        for (int i = 0; i < 50; ++i) {
            auto promise = std::make_shared<QPromise<DbReply>>();
            promise->start();
            replies << promise->future();
            const DbRequest request{DbOperation::Insert,
                                    u"INSERT INTO api_link (nama) VALUES (?)"_s,
                                    {QString::number(i)}};
            // The promise, the request, the opened future and i are copied, since they end with
            // the loop pass or are needed later on the other thread. The three shared locals go by
            // reference and must outlive the last task.
            m_worker.post([=, &order, &lock, &offThread] {
                if (QThread::currentThread() == caller)
                    offThread = false;
                // The open was posted first, so it has finished by now.
                DbReply reply = opened.result()->execute(request);
                {
                    std::lock_guard guard(lock);
                    // Noted before the reply is delivered, so once the last reply has been
                    // received the list is complete and can be read without the lock.
                    order << i;
                }
                promise->addResult(std::move(reply));
                promise->finish();
            });
        }
        // result() blocks until the reply is there, so this loop also waits for the 50 tasks
        // before the order is compared.
        for (auto& reply : replies)
            QVERIFY(!reply.result().failure);
        QVERIFY(offThread);
        QList<int> expected;
        for (int i = 0; i < 50; ++i)
            expected << i;
        QCOMPARE(order, expected);
        RawDb raw(path);
        // The ids follow the order of insertion, so the names read by id must be 0,1,2 up to 49.
        // This checks the order in the file itself, not just the order in which the tasks were
        // noted.
        QCOMPARE(
            raw.value(
                   u"SELECT group_concat(nama, ',') FROM (SELECT nama FROM api_link ORDER BY id)"_s)
                .split(u','),
            [&] {
                QStringList names;
                for (int i : expected)
                    names << QString::number(i);
                return names;
            }());
    }
};

// Creates a core application without a GUI, which is enough for the event loop that the waits
// depend on. The .moc include after it is needed because the class with Q_OBJECT is defined in a
// source file.
QTEST_GUILESS_MAIN(OpenDatabaseTest)
#include "OpenDatabaseTest.moc"
