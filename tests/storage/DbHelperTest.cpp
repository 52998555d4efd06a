// DbHelper end to end on <temporary Documents>/databases/data.db. The cases run in order on one
// storage and one file: the first ones see the folder missing and the table empty.

#include "LinkFixture.h"
#include "StorageTestUtil.h"
#include "TempDocuments.h"

#include "storage/ApiException.h"
#include "storage/DatabaseException.h"
#include "storage/DbHelper.h"
#include "storage/WhenFinished.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QThread>

using namespace Qt::StringLiterals;
using namespace tessarly;
using namespace tessarly::test;

namespace {

ApiData link(const QString& name, const QString& time = u"10"_s, qint64 status = 1)
{
    return LinkFixture(name)
        .url(u"https://"_s + name + u".test/health"_s)
        .time(time)
        .status(status);
}

// The file m_storage works on, so a RawDb opened here sees and changes the same rows.
QString databasePath()
{
    return TempDocuments::current()->databasePath();
}

// Waits for a future and returns its value. A timeout ends the whole program, since QVERIFY cannot
// be used in a function that returns a value. result() throws a stored failure again, so an
// operation expected to fail goes through waitFor() and failureOf() instead.
template <typename T> T resultOf(const QFuture<T>& future)
{
    if (!waitFor(future))
        qFatal("a storage operation did not finish");
    return future.result();
}

} // namespace

// Rows stay in the file from one case to the next. Later cases therefore look up rows by the ids
// they created, or take the first of an "id DESC" list, which is the newest. A case that adds a
// trigger or an unreadable row has to take it out again before it ends.
class DbHelperTest final : public QObject
{
    Q_OBJECT

private:
    // One storage for every case, as the program has one: the cases run in order on its file.
    DbHelper m_storage;

private Q_SLOTS:
    // Issues two reads and a delete in one go, before the event loop has turned, and then checks
    // the order in which they finish, the thread they report on and what the first open leaves on
    // disk.
    void operationsBeforeTheOpenShareItAndFinishInOrder()
    {
        // Guards the starting point: a case placed before this one that touched the storage would
        // already have created the folder.
        QVERIFY(!QFileInfo::exists(TempDocuments::current()->documentsPath()));
        DbHelper& db = m_storage;
        QList<int> finished;
        bool onUiThread = true;
        // Starts before the first operation, because the console line is written while that one
        // opens the file.
        StdoutCapture out;
        // Both find the cache empty; the second open waits and gets the same connection.
        QFuture<QList<ApiData>> all = db.getApi(u"id DESC"_s, 99);
        QFuture<QList<ApiData>> active = db.getApi(u"id DESC"_s, 1);
        QFuture<int> none = db.removeApi(12345);
        QVERIFY(!all.isFinished()); // never delivered inside the issuing call
        for (auto [future, index] : {std::pair{all, 1}, std::pair{active, 2}}) {
            // Takes the future, not its value: both reads fail here, and a continuation asking for
            // the list would be skipped, so finished would never reach three entries.
            future.then(this, [&, index](const QFuture<QList<ApiData>>&) {
                finished << index;
                // One call on another thread turns the flag false for good.
                onUiThread &= QThread::currentThread() == thread();
            });
        }
        none.then(this, [&](int) { finished << 3; });
        QVERIFY(waitFor(none));
        // A finished future does not mean its continuations have run, so the count is polled.
        QTRY_COMPARE(finished.size(), 3);
        // text() also puts standard output back, so the messages of the checks below reach the
        // real console.
        const QString console = out.text();

        // The exact match proves a single creation for three operations.
        QCOMPARE(console, u"Database created\n"_s);
        QCOMPARE(finished, QList<int>({1, 2, 3}));
        QVERIFY(onUiThread);
        // Deleting an unknown id is a normal result of 0, unlike a list that finds nothing.
        QCOMPARE(none.result(), 0);
        // An empty table is a failure, never an empty list.
        for (const auto& future : {all, active}) {
            QVERIFY(failsWith<FetchDataException>(future));
            QCOMPARE(exceptionText(failureOf(future)), u"Data tidak ditemukan"_s);
        }
        // Opened this late on purpose: RawDb creates the folder and the file itself when they are
        // missing, which would spoil the check at the top of this case.
        RawDb raw(databasePath());
        QCOMPARE(raw.userVersion(), 5);
    }

    // Rows exist but none has the wanted status: that fails with the same text as an empty table.
    void onlyInactiveLinks()
    {
        DbHelper& db = m_storage;
        const ApiData first = resultOf(db.createApi(link(u"first"_s, u"10"_s, 0)));
        const ApiData second = resultOf(db.createApi(link(u"second"_s, u"10"_s, 0)));
        // Rising ids are what makes "id DESC" mean newest first, here and in the cases below.
        QVERIFY(*second.id > *first.id);

        QFuture<QList<ApiData>> active = db.getApi(u"id DESC"_s, 1);
        QVERIFY(waitFor(active));
        QCOMPARE(exceptionText(failureOf(active)), u"Data tidak ditemukan"_s);

        const QList<ApiData> inactive = resultOf(db.getApi(u"id DESC"_s, 0));
        // Compares the complete list of inactive links, so this case has to run before those that
        // leave other links switched off.
        QCOMPARE(inactive, QList<ApiData>({second, first})); // newest first
    }

    // Each row pairs the text given with the text expected back. A whole number loses its written
    // fraction, so "10.0" returns as "10", while "2.5" and text that is no number return as they
    // were.
    void durationsRoundTrip_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("readBack");
        QTest::newRow("whole") << u"10"_s << u"10"_s;
        QTest::newRow("whole with a fraction") << u"10.0"_s << u"10"_s;
        QTest::newRow("real") << u"2.5"_s << u"2.5"_s;
        QTest::newRow("not a number") << u"abc"_s << u"abc"_s;
        QTest::newRow("empty") << QString(u""_s) << QString(u""_s);
    }
    void durationsRoundTrip()
    {
        QFETCH(QString, typed);
        QFETCH(QString, readBack);
        DbHelper& db = m_storage;
        ApiData record = link(u"rt"_s, typed);
        // Replaces the fixture's "30", so both duration fields go through the same conversion.
        record.errorDuration = typed;
        const ApiData created = resultOf(db.createApi(record));
        // The record createApi returns already holds the stored form: for "10.0" it says "10",
        // without a second read.
        QCOMPARE(created.time, readBack);
        QCOMPARE(created.errorDuration, std::optional<QString>(readBack));
        QCOMPARE(created.nama, record.nama);
        QCOMPARE(created.status, std::optional<qint64>(1));

        const QList<ApiData> listed = resultOf(db.getApi(u"id DESC"_s, 99));
        // Compares whole records, so creating and listing must agree on each compared field of the
        // same row.
        QCOMPARE(listed.first(), created);
    }

    // Inserts a row with missing values through a raw connection. The INSERT leaves out url and
    // the execution time altogether, and both must read back as unset.
    void nullsFromAnotherProgram()
    {
        {
            // The inner scope closes this connection before the storage reads.
            RawDb raw(databasePath());
            QCOMPARE(raw.exec(u"INSERT INTO api_link (nama, time, error_duration, status) "
                              "VALUES ('nulls', NULL, NULL, 1)"_s),
                     QString());
        }
        const QList<ApiData> listed = resultOf(m_storage.getApi(u"id DESC"_s, 99));
        const ApiData& row = listed.first();
        QCOMPARE(row.nama, std::optional<QString>(u"nulls"_s));
        // time is plain text with no unset state, so a NULL arrives as the word "null"; the
        // optional fields stay empty.
        QCOMPARE(row.time, u"null"_s);
        QVERIFY(!row.errorDuration);
        QVERIFY(!row.executionTime);
        QVERIFY(!row.url);
    }

    // One row with a status that is no number makes the list fail as a whole instead of being left
    // out of it.
    void nonNumericStatusFailsTheWholeList()
    {
        RawDb raw(databasePath());
        QCOMPARE(raw.exec(u"INSERT INTO api_link (nama, time, status) VALUES ('bad', 1, 'ya')"_s),
                 QString());
        QFuture<QList<ApiData>> listed = m_storage.getApi(u"id DESC"_s, 99);
        QVERIFY(waitFor(listed));
        QVERIFY(failsWith<FetchDataException>(listed));
        const QString text = exceptionText(failureOf(listed));
        // The message has to name both the column and the offending value, so that the bad row can
        // be found.
        QVERIFY2(text.contains(u"status"_s) && text.contains(u"ya"_s), qPrintable(text));
        // Has to go: as long as this row is stored, a later list that includes it fails too.
        QCOMPARE(raw.exec(u"DELETE FROM api_link WHERE nama = 'bad'"_s), QString());
    }

    // updateStatusApi leaves both time stamps alone; updateApi writes both anew, created_at
    // included.
    void stampsKeptByStatusRewrittenByUpdate()
    {
        DbHelper& db = m_storage;
        const ApiData created = resultOf(db.createApi(link(u"stamps"_s)));
        const qint64 id = *created.id;
        RawDb raw(databasePath());
        // Old, fixed stamps make a rewrite visible at once, without waiting for the clock to move
        // on.
        QCOMPARE(raw.exec(u"UPDATE api_link SET created_at = '2001-01-01 00:00:00', "
                          "update_at = '2001-01-02 00:00:00' WHERE id = %1"_s.arg(id)),
                 QString());
        // UNION ALL keeps both values even when they are equal, as they can be after updateApi; a
        // plain UNION would fold them into one row. The single arg() fills both places marked %1.
        const auto stamps = [&] {
            return raw.column(u"SELECT created_at FROM api_link WHERE id = %1 UNION ALL "
                              "SELECT update_at FROM api_link WHERE id = %1"_s.arg(id));
        };

        QCOMPARE(resultOf(db.updateStatusApi(0, id)), 1);
        QCOMPARE(raw.value(u"SELECT status FROM api_link WHERE id = %1"_s.arg(id)), u"0"_s);
        QCOMPARE(stamps(), QStringList({u"2001-01-01 00:00:00"_s, u"2001-01-02 00:00:00"_s}));

        // Copied from the record as created, so it still carries status 1. Updating with it
        // switches the link on again, which the last check of this case confirms.
        ApiData edited = created;
        edited.nama = u"edited"_s;
        // Stamps hold whole seconds, hence the margin. A write at 5.7 s is stored as 5 s, which
        // lies before a start taken at 5.6 s but after 4.6 s.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        QCOMPARE(resultOf(db.updateApi(edited, id)), 1);
        const QDateTime after = QDateTime::currentDateTime().addSecs(1);
        for (const QString& stamp : stamps()) {
            // Parsed without a zone, the stamp counts as local time, so the comparison also
            // expects the storage to write local time.
            const QDateTime at = QDateTime::fromString(stamp, u"yyyy-MM-dd HH:mm:ss"_s);
            QVERIFY2(at >= before && at <= after, qPrintable(stamp));
        }
        QCOMPARE(raw.value(u"SELECT nama FROM api_link WHERE id = %1"_s.arg(id)), u"edited"_s);
        QCOMPARE(raw.value(u"SELECT status FROM api_link WHERE id = %1"_s.arg(id)), u"1"_s);
    }

    // Creating a record under an id already in use fails with the not-found text, not with an
    // SQLite error, and the stored row keeps its name.
    void createWithStoredIdIsIgnored()
    {
        DbHelper& db = m_storage;
        const ApiData stored = resultOf(db.createApi(link(u"original"_s)));
        ApiData clash = link(u"intruder"_s);
        clash.id = stored.id;
        QFuture<ApiData> created = db.createApi(clash);
        QVERIFY(waitFor(created));
        QVERIFY(failsWith<FetchDataException>(created));
        QCOMPARE(exceptionText(failureOf(created)), u"Data tidak ditemukan"_s);
        RawDb raw(databasePath());
        QCOMPARE(raw.value(u"SELECT nama FROM api_link WHERE id = %1"_s.arg(*stored.id)),
                 u"original"_s);
    }

    void unknownIdsChangeNothing()
    {
        DbHelper& db = m_storage;
        RawDb raw(databasePath());
        // Runs id, name and status of the rows together into one text, such as "3rt1" for id 3, to
        // compare before and after.
        const QString before =
            raw.value(u"SELECT group_concat(id || nama || status) FROM api_link"_s);
        // An unknown id is reported as 0 changed rows, not as a failure.
        QCOMPARE(resultOf(db.updateApi(link(u"ghost"_s), 999999)), 0);
        QCOMPARE(resultOf(db.updateStatusApi(0, 999999)), 0);
        QCOMPARE(resultOf(db.removeApi(999999)), 0);
        QCOMPARE(raw.value(u"SELECT group_concat(id || nama || status) FROM api_link"_s), before);
    }

    // Removes the row with the highest id and then adds another. With a=7 and b=8, the next must
    // be above 8; by default SQLite would take the highest remaining id plus one and hand out 8
    // again.
    void idsAreNeverReused()
    {
        DbHelper& db = m_storage;
        const ApiData a = resultOf(db.createApi(link(u"a"_s)));
        const ApiData b = resultOf(db.createApi(link(u"b"_s)));
        QCOMPARE(*b.id, *a.id + 1);
        QCOMPARE(resultOf(db.removeApi(*b.id)), 1);
        const ApiData c = resultOf(db.createApi(link(u"c"_s)));
        QVERIFY(*c.id > *b.id);
    }

    void writeWaitsForAnotherProgramsLock()
    {
        // Another program holds the write lock briefly: the update waits (busy timeout) and
        // is applied, rather than failing at once or being lost.
        DbHelper& db = m_storage;
        const ApiData created = resultOf(db.createApi(link(u"locked"_s)));
        RawDb other(databasePath());
        // EXCLUSIVE takes the lock at once, whereas a plain BEGIN would wait for the first
        // statement that needs it.
        QCOMPARE(other.exec(u"BEGIN EXCLUSIVE"_s), QString());
        QFuture<int> changed = db.updateStatusApi(0, *created.id);
        // Keeps the event loop turning, so an update that failed early would show up as finished
        // in the next check.
        QTest::qWait(300);
        QVERIFY(!changed.isFinished());
        QCOMPARE(other.exec(u"COMMIT"_s), QString());
        QCOMPARE(resultOf(changed), 1);
        // Read through the other connection, which sees the new status only once it is committed.
        QCOMPARE(other.value(u"SELECT status FROM api_link WHERE id = %1"_s.arg(*created.id)),
                 u"0"_s);
    }

    void sqliteErrorsOfWritesPassUnchanged()
    {
        // A trigger of another program's making rejects the write: the update reports SQLite's
        // own error, not a FetchDataException.
        RawDb raw(databasePath());
        // Acts on deletes alone, so the row for this case can still be created after it.
        QCOMPARE(raw.exec(u"CREATE TRIGGER no_delete BEFORE DELETE ON api_link "
                          "BEGIN SELECT RAISE(ABORT, 'deleting is switched off'); END"_s),
                 QString());
        const ApiData created = resultOf(m_storage.createApi(link(u"kept"_s)));
        QFuture<int> removed = m_storage.removeApi(*created.id);
        QVERIFY(waitFor(removed));
        QVERIFY(failsWith<DatabaseException>(removed));
        const QString text = exceptionText(failureOf(removed));
        // The error carries SQLite's message as well as the statement that failed, with its
        // placeholder and not the id.
        QVERIFY2(text.contains(u"deleting is switched off"_s) &&
                     text.contains(u"DELETE FROM api_link WHERE id = ?"_s),
                 qPrintable(text));
        // The trigger is part of the file and would make the bulk delete below fail.
        QCOMPARE(raw.exec(u"DROP TRIGGER no_delete"_s), QString());
    }

    void storageGoneMidWaitDropsItsAnswers()
    {
        // The application's storage goes after everything it serves, but whatever is still on
        // its way then is dropped: its destructor joins the worker, every future is cancelled
        // and no continuation runs, on the storage or on a view.
        auto storage = std::make_unique<DbHelper>();
        int delivered = 0;
        QList<QFuture<int>> pending;
        // Nothing turns the event loop between issuing these and the reset, so no answer can have
        // been delivered before the storage goes.
        for (int i = 0; i < 20; ++i) {
            QFuture<int> removed = storage->removeApi(999999);
            removed.then(storage.get(), [&delivered](int) { ++delivered; });
            pending << removed;
        }
        // Outlives the storage, so a callback that stays away was stopped by the storage's end and
        // not by the view's.
        QObject view;
        QFuture<QList<ApiData>> listed = storage->getApi(u"id DESC"_s, 99);
        // Both the success and the failure callback count: a cancelled read may reach neither.
        whenFinished(
            *storage, listed, &view, [&delivered](const QList<ApiData>&) { ++delivered; },
            [&delivered](const std::exception_ptr&) { ++delivered; });
        storage.reset();
        // Gives anything still queued the chance to arrive before the count is checked.
        idle(50);
        QCOMPARE(delivered, 0);
        QVERIFY(listed.isCanceled());
        for (const QFuture<int>& future : std::as_const(pending))
            QVERIFY(future.isCanceled());

        // The file is whole and the program's storage goes on using it.
        QCOMPARE(resultOf(m_storage.removeApi(999999)), 0);
    }

    void freshStorageOpensTheFileAgain()
    {
        // A second storage has a cache and a connection of its own; it finds the file at
        // version 5, so it only reads the version and writes no console line.
        const ApiData created = resultOf(m_storage.createApi(link(u"seen by both"_s)));
        StdoutCapture out;
        QList<ApiData> listed;
        {
            // Destroyed before the output is read, so a line written on closing would be noticed
            // too.
            DbHelper other;
            listed = resultOf(other.getApi(u"id DESC"_s, 99));
        }
        QCOMPARE(out.text(), QString());
        QCOMPARE(listed.first(), created);
    }

    // The same steps run for both bulk operations: false goes through updateStatusApis, true
    // through removeApis.
    void bulkChangesAreOneTransactionAnnouncedAfterTheCommit_data()
    {
        QTest::addColumn<bool>("remove");
        QTest::newRow("switch off") << false;
        QTest::newRow("delete") << true;
    }

    void bulkChangesAreOneTransactionAnnouncedAfterTheCommit()
    {
        QFETCH(bool, remove);
        QList<ApiData> records;
        for (const QString& name : {u"bulk a"_s, u"bulk half"_s, u"bulk c"_s})
            records.append(link(name));
        const QList<ApiData> stored = resultOf(m_storage.createApis(records));
        QList<qint64> ids;
        for (const ApiData& l : stored)
            ids.append(*l.id);
        // Gives "1,1,1/3" for three active rows. Over no rows group_concat is NULL and would turn
        // the whole text into NULL, so coalesce makes it "/0" after the delete.
        const auto statusesAndCount = [&] {
            RawDb raw(databasePath());
            return raw.value(
                u"SELECT coalesce(group_concat(status), '') || '/' || count(*) FROM api_link "
                "WHERE id IN (%1, %2, %3)"_s.arg(ids[0])
                    .arg(ids[1])
                    .arg(ids[2]));
        };

        // A storage error on the second row, after the first changed: every row stays as it
        // was and nothing is announced.
        {
            RawDb raw(databasePath());
            // Fires for the middle row only. ABORT undoes just the statement it stops, so the
            // first row returning to its old state shows that the whole transaction was rolled
            // back.
            QCOMPARE(raw.exec(u"CREATE TRIGGER refuse_half BEFORE %1 ON api_link "
                              "WHEN OLD.nama = 'bulk half' "
                              "BEGIN SELECT RAISE(ABORT, 'half-way'); END"_s.arg(
                                  remove ? u"DELETE"_s : u"UPDATE OF status"_s)),
                     QString());
        }
        // Both spies start after the rows are stored and before the attempt that fails, so they
        // count the bulk operations alone.
        QSignalSpy saved(&m_storage, &DbHelper::apiSaved);
        QSignalSpy removed(&m_storage, &DbHelper::apiRemoved);
        QFuture<int> failed =
            remove ? m_storage.removeApis(ids) : m_storage.updateStatusApis(0, ids);
        QVERIFY(waitFor(failed));
        QVERIFY(failsWith<DatabaseException>(failed));
        QVERIFY(exceptionText(failureOf(failed)).contains(u"half-way"_s));
        QCOMPARE(statusesAndCount(), u"1,1,1/3"_s);
        // Delivers any announcement still queued, so that a count of 0 means none was sent.
        QCoreApplication::processEvents();
        QCOMPARE(saved.size() + removed.size(), 0);
        QCOMPARE(RawDb(databasePath()).exec(u"DROP TRIGGER refuse_half"_s), QString());

        // Without it: all at once, a repeated id and one not stored passed over, each change
        // announced once, before the operation's own future finishes.
        int announcedBeforeDone = -1;
        // Five ids for three rows: the repeated one and the unknown one must not add to the
        // result.
        QFuture<int> done =
            remove ? m_storage.removeApis({ids[0], ids[1], ids[0], 999999, ids[2]})
                   : m_storage.updateStatusApis(0, {ids[0], ids[1], ids[0], 999999, ids[2]});
        // Notes how many announcements had arrived when the future finished; -1 would mean this
        // has not run yet.
        done.then(this, [&](int) { announcedBeforeDone = int(saved.size() + removed.size()); });
        QCOMPARE(resultOf(done), 3);
        QTRY_COMPARE(announcedBeforeDone, 3);
        if (remove) {
            QCOMPARE(statusesAndCount(), u"/0"_s);
            QCOMPARE(removed.size(), 3);
            // Announcements follow the order of the ids given.
            QCOMPARE(removed.at(1).at(0).toLongLong(), ids[1]);
        } else {
            QCOMPARE(statusesAndCount(), u"0,0,0/3"_s);
            QCOMPARE(saved.size(), 3);
            // The signal carries the record as changed, with status 0 instead of the 1 it was
            // stored with.
            const auto announced = saved.at(2).at(0).value<ApiData>();
            QCOMPARE(announced.id, ids[2]);
            QCOMPARE(announced.status, 0);
        }
        // An empty selection touches nothing.
        QCOMPARE(resultOf(m_storage.updateStatusApis(1, {})), 0);
        QCOMPARE(resultOf(m_storage.removeApis({})), 0);
    }
};

// The include below is needed because a class with Q_OBJECT is defined in this source file and not
// in a header.
TESSARLY_TEMP_DOCUMENTS_MAIN(DbHelperTest)
#include "DbHelperTest.moc"
