// Importing into the real storage on <temporary Documents>/databases/data.db: one transaction
// for the whole file, the insert's own dates, the signal after the commit, and an export that
// imports back to the identical list.
#include "LinkFixture.h"
#include "TempDocuments.h"
#include "Wait.h"

#include "storage/ApiException.h"
#include "storage/DbHelper.h"
#include "transfer/LinkTransfer.h"

#include <QRegularExpression>
#include <QSignalSpy>

#include <sqlite3.h>

using namespace Qt::StringLiterals;
using namespace tessarly;
using namespace tessarly::test;
using namespace tessarly::transfer;

namespace {

// Blocks until the future is done and hands back its value. A timeout ends the whole run through
// qFatal, as there is no value to return, and result() rethrows an exception the operation stored.
template <typename T> T resultOf(const QFuture<T>& future)
{
    if (!waitFor(future))
        qFatal("a storage operation did not finish");
    return future.result();
}

/// Runs SQL on the database file over a connection of the test's own, beside the storage's.
void runSql(const char* sql)
{
    sqlite3* db = nullptr;
    const QByteArray path = TempDocuments::current()->databasePath().toUtf8();
    QCOMPARE(sqlite3_open(path.constData(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    // The message is copied before sqlite3_free releases it, and the connection is closed before
    // the last check, since QVERIFY2 returns from the function on failure. After a successful run
    // the pointer is still null and the text is empty.
    const QString message = QString::fromUtf8(error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
    QVERIFY2(rc == SQLITE_OK, qPrintable(message));
}

/// Every stored row's dates, as the file holds them.
QStringList storedDates()
{
    sqlite3* db = nullptr;
    const QByteArray path = TempDocuments::current()->databasePath().toUtf8();
    sqlite3_open(path.constData(), &db);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT created_at, update_at FROM api_link", -1, &statement, nullptr);
    QStringList dates;
    // A row adds two entries, created_at and then update_at, so the list is twice as long as the
    // table.
    while (sqlite3_step(statement) == SQLITE_ROW)
        for (int column : {0, 1})
            dates << QString::fromUtf8(
                reinterpret_cast<const char*>(sqlite3_column_text(statement, column)));
    // The statement goes first: sqlite3_close refuses to close a connection that still has an
    // unfinalized statement.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return dates;
}

// The storage hands out ids on insert, so links that were removed and imported again can be
// compared only without them. The list is taken by value, which leaves the caller's copy intact.
QList<ApiData> withoutIds(QList<ApiData> links)
{
    for (ApiData& link : links)
        link.id.reset();
    return links;
}

} // namespace

class TransferStorageTest final : public QObject
{
    Q_OBJECT

private:
    DbHelper m_storage;

    void removeAll()
    {
        for (const ApiData& link : resultOf(storedLinks(m_storage)))
            resultOf(m_storage.removeApi(*link.id));
    }

private Q_SLOTS:
    // Qt Test calls this after each test function and data row. They share m_storage and one
    // database file, so rows left behind would turn up as duplicates or extra links in the next
    // test.
    void cleanup() { removeAll(); }

    void importStoresEveryRowInOneGo()
    {
        resultOf(m_storage.createApi(LinkFixture(u"old"_s).url(u"https://old.test/"_s)));
        QSignalSpy created(&m_storage, &DbHelper::apisCreated);
        // old.test is stored already and is skipped, a and b are added, and c is refused for its
        // interval of -1. The empty interval of b is accepted and becomes 60 in the stored link.
        const QByteArray csv("url,name,interval\nhttps://old.test/,dup,10\n"
                             "https://a.test/,A,15\nhttps://b.test/,B,\n"
                             "https://c.test/,C,-1\n");
        const ImportPlan plan = resultOf(planImportAgainst(m_storage, csv));
        QCOMPARE(planTotals(plan), u"2 added, 1 skipped, 1 refused"_s);

        const QList<ApiData> stored = resultOf(commitImport(m_storage, plan));
        QCOMPARE(stored.size(), 2);
        QCOMPARE(*stored.at(0).url, u"https://a.test/"_s);
        QCOMPARE(stored.at(0).time, u"15"_s);
        QCOMPARE(stored.at(1).time, u"60"_s);
        QCOMPARE(*stored.at(1).errorDuration, u"30"_s);
        QCOMPARE(*stored.at(1).executionTime, u"5000"_s);
        QVERIFY(*stored.at(0).id < *stored.at(1).id);

        // The signal came once, after the commit, with the links as stored.
        QCOMPARE(created.size(), 1);
        QCOMPARE(created.at(0).at(0).value<QList<ApiData>>(), stored);
        // mid(1) drops the link stored before the import, which is listed first.
        QCOMPARE(withoutIds(resultOf(storedLinks(m_storage))).mid(1), withoutIds(stored));

        // Dates as the insert sets them: local time, "yyyy-MM-dd HH:mm:ss".
        const QRegularExpression format(u"^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"_s);
        const QStringList dates = storedDates();
        // Three rows, old, a and b, with two dates each.
        QCOMPARE(dates.size(), 6);
        for (const QString& date : dates)
            QVERIFY2(format.match(date).hasMatch(), qPrintable(date));
    }

    void aStorageErrorStoresNone()
    {
        resultOf(m_storage.createApi(LinkFixture(u"kept"_s).url(u"https://kept.test/"_s)));
        // The trigger is part of the database file, so it acts on the storage's connection too. It
        // lets a and b in and aborts on boom, the third row, so rows committed one by one would
        // leave two behind.
        runSql("CREATE TRIGGER refuse_boom BEFORE INSERT ON api_link "
               "WHEN NEW.url = 'https://boom.test/' BEGIN SELECT RAISE(ABORT, 'no boom'); END");
        QSignalSpy created(&m_storage, &DbHelper::apisCreated);
        const ImportPlan plan = planImport(
            "https://a.test/\nhttps://b.test/\nhttps://boom.test/\nhttps://c.test/\n", {});
        QCOMPARE(plan.added.size(), 4);

        const QFuture<QList<ApiData>> import = commitImport(m_storage, plan);
        QVERIFY(waitFor(import));
        QString failure;
        try {
            import.result();
        } catch (const FetchDataException& e) {
            failure = e.message();
        }
        // An import that threw nothing leaves the text empty and fails here as well.
        QVERIFY2(failure.contains(u"no boom"_s), qPrintable(failure));
        // The trigger has to go before the same plan is committed again at the end, where all four
        // rows are expected to be stored.
        runSql("DROP TRIGGER refuse_boom");

        const QList<ApiData> stored = resultOf(storedLinks(m_storage));
        QCOMPARE(stored.size(), 1);
        QCOMPARE(*stored.first().url, u"https://kept.test/"_s);
        QCOMPARE(created.size(), 0);
        // The storage goes on as before.
        QCOMPARE(resultOf(commitImport(m_storage, plan)).size(), 4);
    }

    void exportImportsBackToTheIdenticalList_data()
    {
        QTest::addColumn<int>("format");
        QTest::newRow("json") << int(ExportFormat::Json);
        QTest::newRow("csv") << int(ExportFormat::Csv);
    }

    void exportImportsBackToTheIdenticalList()
    {
        QFETCH(int, format);
        // Values that a careless round trip would change: the comma, quotes and line break need
        // quoting in CSV, the last name has characters outside ASCII, and the zeros in status,
        // time and executionTime must not be replaced by defaults.
        const QList<ApiData> originals{
            LinkFixture(u"Plain"_s).url(u"https://plain.test/"_s),
            LinkFixture(u"Off, \"quoted\"\nname"_s).url(u"https://off.test/?a=1"_s).status(0),
            LinkFixture(u"東京 😀"_s)
                .url(u"http://127.0.0.1:9/x#y"_s)
                .time(u"0"_s)
                .executionTime(u"0"_s),
        };
        for (const ApiData& link : originals)
            resultOf(m_storage.createApi(link));
        const QList<ApiData> before = resultOf(storedLinks(m_storage));
        const ExportResult exported = exportLinks(before, ExportFormat(format));
        // With the links still stored, the plan would skip all three as duplicates instead of
        // adding them.
        removeAll();

        const ImportPlan plan =
            resultOf(planImportAgainst(m_storage, exported.files.first().content));
        QCOMPARE(planTotals(plan), u"3 added, 0 skipped, 0 refused"_s);
        resultOf(commitImport(m_storage, plan));
        QCOMPARE(withoutIds(resultOf(storedLinks(m_storage))), withoutIds(before));
        // Comparing with the fixtures too catches a value already changed by the first store,
        // which the comparison of before and after would miss.
        QCOMPARE(withoutIds(before), originals);
    }
};

TESSARLY_TEMP_DOCUMENTS_MAIN(TransferStorageTest)
#include "TransferStorageTest.moc"
