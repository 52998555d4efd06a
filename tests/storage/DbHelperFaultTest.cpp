// DbHelper over a data.db it cannot use: a file that is not a database, a "databases" folder
// that cannot be made, an upgrade that fails. Each test function gets a fresh Documents folder
// and a fresh storage (so an empty connection cache): every operation fails with SQLite's
// error, unchanged, the file is never rewritten, and each operation tries the open again.

#include "LinkFixture.h"
#include "StorageTestUtil.h"
#include "TempDocuments.h"

#include "storage/ApiException.h"
#include "storage/DatabaseException.h"
#include "storage/DbHelper.h"

#include <memory>

using namespace Qt::StringLiterals;
using namespace tessarly;
using namespace tessarly::test;

namespace {

enum class Fault
{
    NotADatabase,
    BlockedFolder,
    FailingUpgrade
};

} // namespace

Q_DECLARE_METATYPE(Fault)

class DbHelperFaultTest final : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TempDocuments> m_documents;
    std::unique_ptr<DbHelper> m_storage;
    QString m_guarded; // the file the fault lives in, which must never change
    QByteArray m_before;
    QString m_expected; // a piece of the failure text

    static ApiData link()
    {
        return LinkFixture(u"n"_s).errorDuration(std::nullopt).executionTime(std::nullopt);
    }

    /// Puts the fault into this function's Documents folder and notes what must stay as it is.
    void makeFault(Fault fault)
    {
        const QString path = m_documents->databasePath();
        QDir().mkpath(m_documents->documentsPath());
        switch (fault) {
        case Fault::NotADatabase: {
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            for (int i = 0; i < 200; ++i)
                file.write("links I keep by hand, not a database\n");
            m_guarded = path;
            m_expected = u"SQLITE_NOTADB"_s;
            break;
        }
        case Fault::BlockedFolder: {
            m_guarded = QFileInfo(path).absolutePath(); // "databases" is a plain file
            QFile file(m_guarded);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not a folder");
            m_expected = u"SQLITE_CANTOPEN"_s;
            break;
        }
        case Fault::FailingUpgrade: {
            // Version 3 but no status column: the upgrade's DROP fails.
            RawDb raw(path);
            QCOMPARE(
                raw.exec(u"CREATE TABLE api_link(id INTEGER PRIMARY KEY AUTOINCREMENT, url TEXT, "
                         "nama TEXT, time numeric, error_duration numeric, execution_time "
                         "numeric, created_at datetime, update_at datetime);"
                         "INSERT INTO api_link(url, nama, time) VALUES ('https://a.test', 'A', "
                         "10), ('https://b.test', 'B', 20); PRAGMA user_version = 3;"_s),
                QString());
            m_guarded = path;
            m_expected = u"no such column: \"status\""_s;
            break;
        }
        }
        m_before = fileBytes(m_guarded);
        QVERIFY(!m_before.isEmpty());
    }

    /// Issues the five operations at once and checks that each fails with the open's error,
    /// and what the console and the file show afterwards.
    void everyOperationFails(Fault fault)
    {
        DbHelper& db = *m_storage;
        StdoutCapture out;
        QFuture<QList<ApiData>> listed = db.getApi(u"id DESC"_s, 99);
        QFuture<ApiData> created = db.createApi(link());
        QFuture<int> updated = db.updateApi(link(), 1);
        QFuture<int> status = db.updateStatusApi(0, 1);
        QFuture<int> removed = db.removeApi(1);
        QVERIFY(waitFor(removed));
        const QString console = out.text();

        // Open failures are passed on as SQLite reported them, even by getApi/createApi.
        const QList<std::exception_ptr> failures = {failureOf(listed), failureOf(created),
                                                    failureOf(updated), failureOf(status),
                                                    failureOf(removed)};
        for (const std::exception_ptr& failure : failures) {
            QVERIFY(failure);
            const QString text = exceptionText(failure);
            QVERIFY2(text.startsWith(u"DatabaseException("_s) && text.contains(m_expected),
                     qPrintable(text));
        }
        if (fault == Fault::FailingUpgrade) {
            // Each of the five operations tried the open and said so.
            QCOMPARE(console.count(u"error DatabaseException("_s), 5);
            QCOMPARE(console.count(u" during open, closing...\n"_s), 5);
            RawDb raw(m_guarded);
            QCOMPARE(raw.userVersion(), 3);
            QCOMPARE(raw.column(u"SELECT nama FROM api_link ORDER BY id"_s),
                     QStringList({u"A"_s, u"B"_s}));
        } else {
            QCOMPARE(console, QString()); // no create or upgrade step was reached
            QCOMPARE(fileBytes(m_guarded), m_before);
        }
    }

private Q_SLOTS:
    void init()
    {
        m_documents = std::make_unique<TempDocuments>();
        m_storage = std::make_unique<DbHelper>();
    }

    void cleanup()
    {
        m_storage.reset(); // joins its worker and closes whatever it opened
        m_documents.reset();
    }

    void everyOperationFailsAndKeepsTheFile_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::newRow("not a database") << Fault::NotADatabase;
        QTest::newRow("folder cannot be made") << Fault::BlockedFolder;
        QTest::newRow("upgrade fails") << Fault::FailingUpgrade;
    }
    void everyOperationFailsAndKeepsTheFile()
    {
        QFETCH(Fault, fault);
        makeFault(fault);
        if (QTest::currentTestFailed())
            return;
        // Nothing was kept of a failed open, so the second round opens again and fails alike.
        for (int round = 0; round < 2; ++round) {
            everyOperationFails(fault);
            if (QTest::currentTestFailed())
                return;
        }
        QVERIFY(!QFileInfo::exists(m_documents->databasePath() + u"-journal"_s));
    }

    void nextOperationOpensOnceTheCauseIsGone()
    {
        makeFault(Fault::FailingUpgrade);
        if (QTest::currentTestFailed())
            return;
        everyOperationFails(Fault::FailingUpgrade);
        if (QTest::currentTestFailed())
            return;
        {
            RawDb raw(m_guarded);
            QCOMPARE(raw.exec(u"ALTER TABLE api_link ADD status INTEGER DEFAULT 0"_s), QString());
        }
        StdoutCapture out;
        QFuture<QList<ApiData>> listed = m_storage->getApi(u"id DESC"_s, 1);
        QVERIFY(waitFor(listed));
        QCOMPARE(out.text(), u"Database update\n"_s);
        QVERIFY2(!failureOf(listed), qPrintable(exceptionText(failureOf(listed))));
        const QList<ApiData> links = listed.result();
        QCOMPARE(links.size(), 2);
        QCOMPARE(links[0].nama, std::optional<QString>(u"B"_s));
        QCOMPARE(links[1].status, std::optional<qint64>(1));
    }
};

TESSARLY_TEMP_DOCUMENTS_MAIN(DbHelperFaultTest)
#include "DbHelperFaultTest.moc"
