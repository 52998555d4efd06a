// The link record's conversions, the statement builders and the failure texts: everything
// of the storage layer that needs no database file.

#include "storage/ApiData.h"
#include "storage/ApiException.h"
#include "storage/DatabaseException.h"
#include "storage/DbValue.h"
#include "storage/PlatformException.h"
#include "storage/SqlBuilder.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace tessarly;

// Makes the type usable as a test column. The macro has to stand at global scope, outside the
// namespaces.
Q_DECLARE_METATYPE(tessarly::DbValue)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Builds a result with a single row. Names and values are matched by position, so both lists are
// filled in the same loop.
DbResult oneRow(const QList<QPair<QByteArray, DbValue>>& row)
{
    DbResult result;
    std::vector<DbValue> values;
    for (const auto& [name, value] : row) {
        result.columns << name;
        values.push_back(value);
    }
    result.appendRow(std::move(values));
    return result;
}

// A complete row as the table holds it, with one column replaced.
DbResult rowWith(const QByteArray& column, const DbValue& value)
{
    // Each cell starts with a kind that ApiData::fromDb accepts, so a conversion error can be
    // traced to the one replaced column.
    QList<QPair<QByteArray, DbValue>> row = {
        {"id", DbValue::fromInteger(7)},
        {"url", DbValue::fromText(u"https://example.test/a"_s)},
        {"nama", DbValue::fromText(u"Alpha"_s)},
        {"time", DbValue::fromInteger(10)},
        {"error_duration", DbValue::fromInteger(30)},
        {"execution_time", DbValue::fromInteger(5000)},
        {"created_at", DbValue::fromText(u"2024-03-07 09:05:00"_s)},
        {"update_at", DbValue::fromText(u"2024-03-07 09:05:00"_s)},
        {"status", DbValue::fromInteger(1)}, // last, as after an upgrade
    };
    // A name that is not in the row changes nothing and raises no error. A misspelt column in a
    // test would therefore silently check the unaltered row.
    for (auto& entry : row) {
        if (entry.first == column)
            entry.second = value;
    }
    return oneRow(row);
}

} // namespace

// Covers both directions of the record: fromDb reads a row built in memory, and toMapForDb
// produces the pairs that SqlBuilder turns into statements. The last test checks the texts shown
// for failures.
class ApiDataTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fromDbReadsEveryColumn()
    {
        // Replaces the id with the value it already has, so the row stays as rowWith lists it.
        const DbResult result = rowWith("id", DbValue::fromInteger(7));
        const ApiData data = ApiData::fromDb(result.row(0));
        QCOMPARE(data.id, std::optional<qint64>(7));
        QCOMPARE(data.nama, std::optional<QString>(u"Alpha"_s));
        QCOMPARE(data.url, std::optional<QString>(u"https://example.test/a"_s));
        // The three duration columns come back as text even when the table holds integers, while
        // id and status stay numbers.
        QCOMPARE(data.time, u"10"_s);
        QCOMPARE(data.status, std::optional<qint64>(1));
        QCOMPARE(data.errorDuration, std::optional<QString>(u"30"_s));
        QCOMPARE(data.executionTime, std::optional<QString>(u"5000"_s));
    }

    // The same stored value is tried in the three duration columns. The expectations differ only
    // for NULL, which time cannot express as absent.
    void durationTextForms_data()
    {
        QTest::addColumn<DbValue>("stored");
        QTest::addColumn<QString>("time");
        QTest::addColumn<std::optional<QString>>("errorDuration");
        QTest::newRow("integer") << DbValue::fromInteger(10) << u"10"_s
                                 << std::optional<QString>(u"10"_s);
        QTest::newRow("negative integer")
            << DbValue::fromInteger(-3) << u"-3"_s << std::optional<QString>(u"-3"_s);
        QTest::newRow("real") << DbValue::fromReal(2.5) << u"2.5"_s
                              << std::optional<QString>(u"2.5"_s);
        // The sum of 0.1 and 0.2 is not the double nearest to 0.3. Formatting with six digits
        // would give 0.3 and lose the difference, so the text must carry enough digits to read
        // back as the same double.
        QTest::newRow("real, shortest round trip")
            << DbValue::fromReal(0.1 + 0.2) << u"0.30000000000000004"_s
            << std::optional<QString>(u"0.30000000000000004"_s);
        QTest::newRow("text") << DbValue::fromText(u"abc"_s) << u"abc"_s
                              << std::optional<QString>(u"abc"_s);
        // A NULL time becomes the four-letter text "null", whereas the other two durations become
        // absent.
        QTest::newRow("NULL") << DbValue::null() << u"null"_s << std::optional<QString>();
    }
    void durationTextForms()
    {
        QFETCH(DbValue, stored);
        QFETCH(QString, time);
        QFETCH(std::optional<QString>, errorDuration);
        const DbResult timeRow = rowWith("time", stored);
        QCOMPARE(ApiData::fromDb(timeRow.row(0)).time, time);
        const DbResult durationRow = rowWith("error_duration", stored);
        QCOMPARE(ApiData::fromDb(durationRow.row(0)).errorDuration, errorDuration);
        // execution_time follows the same rules as error_duration, so it shares that expected
        // value.
        const DbResult executionRow = rowWith("execution_time", stored);
        QCOMPARE(ApiData::fromDb(executionRow.row(0)).executionTime, errorDuration);
    }

    void nullableColumnsBecomeAbsent()
    {
        // Even the id and both stamps may be NULL without the conversion throwing.
        const DbResult result = oneRow({{"id", DbValue::null()},
                                        {"nama", DbValue::null()},
                                        {"url", DbValue::null()},
                                        {"time", DbValue::null()},
                                        {"status", DbValue::null()},
                                        {"error_duration", DbValue::null()},
                                        {"execution_time", DbValue::null()},
                                        {"created_at", DbValue::null()},
                                        {"update_at", DbValue::null()}});
        const ApiData data = ApiData::fromDb(result.row(0));
        QVERIFY(!data.id && !data.nama && !data.url && !data.status);
        QVERIFY(!data.errorDuration && !data.executionTime);
        QCOMPARE(data.time, u"null"_s);
    }

    // Unlike the duration columns, these accept just one kind besides NULL, and nothing is
    // converted to fit.
    void wrongKindsFail_data()
    {
        QTest::addColumn<QByteArray>("column");
        QTest::addColumn<DbValue>("stored");
        QTest::newRow("status text") << QByteArray("status") << DbValue::fromText(u"aktif"_s);
        QTest::newRow("status real") << QByteArray("status") << DbValue::fromReal(1.5);
        // Text that looks like a number is still refused for an integer column.
        QTest::newRow("id text") << QByteArray("id") << DbValue::fromText(u"7"_s);
        QTest::newRow("nama integer") << QByteArray("nama") << DbValue::fromInteger(3);
        QTest::newRow("url byte string") << QByteArray("url") << DbValue::fromBlob("\x01\x02");
        // The stamps are checked for their kind too, although the tests here read no stamp back
        // from the record.
        QTest::newRow("created_at integer")
            << QByteArray("created_at") << DbValue::fromInteger(2024);
        QTest::newRow("update_at real") << QByteArray("update_at") << DbValue::fromReal(1.5);
    }
    void wrongKindsFail()
    {
        QFETCH(QByteArray, column);
        QFETCH(DbValue, stored);
        const DbResult result = rowWith(column, stored);
        try {
            (void)ApiData::fromDb(result.row(0));
            // QFAIL records the failure and leaves the function, so a conversion that does not
            // throw cannot pass unnoticed.
            QFAIL("the conversion accepted a value of the wrong kind");
        } catch (const std::exception& e) {
            // The text names the column, so the error event says what is wrong.
            QVERIFY2(QString::fromUtf8(e.what()).contains(QString::fromLatin1(column)), e.what());
        }
    }

    void toMapForDbKeyOrderAndStamps()
    {
        ApiData data;
        data.nama = u"Alpha"_s;
        data.url = u"https://example.test"_s;
        data.time = u"10"_s;
        data.status = 1;
        data.errorDuration = u"30"_s;
        // The stamps are taken from the clock inside toMapForDb, so the call is enclosed between
        // two readings and no fixed time is expected.
        const QDateTime before = QDateTime::currentDateTime();
        const auto map = data.toMapForDb();
        const QDateTime after = QDateTime::currentDateTime();

        QStringList keys;
        for (const auto& entry : map)
            keys << entry.first;
        // Order matters as well as presence: the statements list columns in this order and bind
        // their arguments to match. The numeric indexes used below rely on it too.
        QCOMPARE(keys, QStringList({u"id"_s, u"nama"_s, u"url"_s, u"time"_s, u"status"_s,
                                    u"error_duration"_s, u"execution_time"_s, u"created_at"_s,
                                    u"update_at"_s}));
        // An absent field keeps its place as an invalid QVariant, which the builders write as
        // NULL. Leaving it out would shift the entries after it.
        QVERIFY(!map[0].second.isValid());                          // absent id
        QVERIFY(!map[6].second.isValid());                          // absent execution time
        QCOMPARE(map[4].second.typeId(), int(QMetaType::LongLong)); // never a boolean
        QCOMPARE(map[3].second, QVariant(u"10"_s));

        // The shape is checked before parsing, so a stamp with a fraction or a zone is reported
        // with its own text.
        static const QRegularExpression stamp(u"^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}$"_s);
        for (int i : {7, 8}) {
            const QString text = map[i].second.toString();
            QVERIFY2(stamp.match(text).hasMatch(), qPrintable(text));
            const QDateTime at = QDateTime::fromString(text, u"yyyy-MM-dd HH:mm:ss"_s);
            // Stamps hold whole seconds and so may lie just before the first reading: 09:05:00.700
            // is stored as 09:05:00. One second of slack covers this. The parsed stamp counts as
            // local time, so a stamp written in UTC would fail in other zones.
            QVERIFY(at >= before.addSecs(-1) && at <= after.addSecs(1));
        }
    }

    void statementBuilders()
    {
        ApiData fresh;
        fresh.nama = u"A"_s;
        fresh.url = u"u"_s;
        fresh.time = u"10"_s;
        fresh.status = 1;
        fresh.errorDuration = u"30"_s;
        fresh.executionTime = u"5000"_s;
        // The record has no id, so NULL is written into the statement itself and takes no
        // placeholder. Nine columns thus need eight arguments, the first of them being nama.
        const auto insert = SqlBuilder::insert(fresh.toMapForDb());
        QCOMPARE(insert.sql,
                 u"INSERT OR IGNORE INTO api_link (id, nama, url, time, status, error_duration, "
                 "execution_time, created_at, update_at) VALUES (NULL, ?, ?, ?, ?, ?, ?, ?, ?)"_s);
        QCOMPARE(insert.arguments.size(), 8);
        QCOMPARE(insert.arguments.first(), QVariant(u"A"_s));

        ApiData stored = fresh;
        stored.id = 4;
        const auto update = SqlBuilder::update(stored.toMapForDb(), 4);
        QCOMPARE(
            update.sql,
            u"UPDATE OR IGNORE api_link SET id = ?, nama = ?, url = ?, time = ?, status = ?, "
            "error_duration = ?, execution_time = ?, created_at = ?, update_at = ? WHERE id=?"_s);
        // Nine columns are set and the id is bound once more for the WHERE clause, which makes
        // ten. The id is therefore both the first and the last argument.
        QCOMPARE(update.arguments.size(), 10);
        QCOMPARE(update.arguments.first(), QVariant(qlonglong(4)));
        QCOMPARE(update.arguments.last(), QVariant(qlonglong(4)));

        ApiData partial;
        partial.time = u"1"_s;
        // Fields left unset are written as NULL, not skipped. Updating from a partly filled record
        // therefore clears the other columns of that row; to change a single column, pass only its
        // pair, as further below.
        const auto partialUpdate = SqlBuilder::update(partial.toMapForDb(), 9);
        QVERIFY(partialUpdate.sql.startsWith(
            u"UPDATE OR IGNORE api_link SET id = NULL, nama = NULL, url = NULL, time = ?, "
            "status = NULL, "_s));
        QCOMPARE(partialUpdate.arguments.size(), 4); // time, two stamps, the id

        // Only the pairs handed in are set, so this form leaves the other columns alone, the
        // update stamp included.
        QCOMPARE(SqlBuilder::update({{u"status"_s, QVariant(0)}}, 3).sql,
                 u"UPDATE OR IGNORE api_link SET status = ? WHERE id=?"_s);
        QCOMPARE(SqlBuilder::remove(3).sql, u"DELETE FROM api_link WHERE id = ?"_s);
        QCOMPARE(SqlBuilder::query({}, {}, u"id DESC"_s).sql,
                 u"SELECT * FROM api_link ORDER BY id DESC"_s);
        // The condition carries its own placeholder, and its arguments are passed through
        // unchanged.
        const auto filtered = SqlBuilder::query(u"status = ?"_s, {1}, u"id DESC"_s);
        QCOMPARE(filtered.sql, u"SELECT * FROM api_link WHERE status = ? ORDER BY id DESC"_s);
        QCOMPARE(filtered.arguments, QVariantList({1}));
        // An empty condition or order drops the whole clause, keyword included.
        QCOMPARE(SqlBuilder::query({}, {}, {}).sql, u"SELECT * FROM api_link"_s);
    }

    void failureTexts()
    {
        QCOMPARE(FetchDataException(u"Data tidak ditemukan"_s, u""_s).toString(),
                 u"Data tidak ditemukan"_s);
        // The second argument is a prefix put directly before the message, so any colon and blank
        // must be part of it.
        QCOMPARE(ApiException(u"gagal"_s, u"Error: "_s).toString(), u"Error: gagal"_s);
        QCOMPARE(exceptionText(std::make_exception_ptr(FetchDataException(u"x"_s))), u"x"_s);
        // Exceptions from outside the project's own types fall back to their what() text.
        QCOMPARE(exceptionText(std::make_exception_ptr(std::runtime_error("plain"))), u"plain"_s);
        QCOMPARE(exceptionText(std::make_exception_ptr(
                     PlatformException(u"Win32 Error"_s, u"Error code 0x80004005"_s))),
                 u"Win32 Error: Error code 0x80004005"_s);

        DbError error;
        // The extended SQLite code carries the primary one in its low byte: 1555 is 6 * 256 + 19.
        // Both numbers must appear in the text, and the primary one by name as well.
        error.resultCode = 19;
        error.extendedCode = 1555;
        error.message = u"UNIQUE constraint failed: api_link.id"_s;
        error.sql = u"INSERT INTO api_link (id, nama) VALUES (?, ?)"_s;
        // One argument of each sort shows how values are rendered: numbers bare, text in single
        // quotes and an invalid QVariant as NULL.
        error.arguments = {qlonglong(1), u"A"_s, QVariant(), 2.5};
        const QString text = exceptionText(std::make_exception_ptr(DatabaseException(error)));
        // Only the presence of these parts is required, so wording and order may change as long as
        // the code, message, statement and arguments remain.
        for (const QString& part : {u"SQLITE_CONSTRAINT"_s, u"19"_s, error.message, u"1555"_s,
                                    error.sql, u"[1, 'A', NULL, 2.5]"_s})
            QVERIFY2(text.contains(part), qPrintable(text + u" lacks "_s + part));
    }
};

// No window system is needed, as the tests only build and compare values.
QTEST_GUILESS_MAIN(ApiDataTest)
#include "ApiDataTest.moc"
