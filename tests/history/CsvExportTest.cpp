// "Export CSV...": RFC 4180 quoting of hostile fields, spreadsheet formulas kept inert in the
// failure text, the records of a small history, and a write that fails without harm.

#include "history/CsvExport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace tessarly;

namespace {

/// A small RFC 4180 reader: the records of `csv` (CRLF line ends), or an empty list when the
/// text is not well-formed.
QList<QStringList> parseCsv(const QString& csv)
{
    QList<QStringList> records;
    QStringList record;
    QString field;
    qsizetype i = 0;
    bool quoted = false;
    while (i < csv.size()) {
        const QChar c = csv.at(i);
        if (quoted) {
            if (c == u'"') {
                if (i + 1 < csv.size() && csv.at(i + 1) == u'"') {
                    field += u'"';
                    i += 2;
                    continue;
                }
                quoted = false;
                ++i;
                continue;
            }
            field += c;
            ++i;
            continue;
        }
        if (c == u'"' && field.isEmpty()) {
            quoted = true;
            ++i;
        } else if (c == u',') {
            record.append(field);
            field.clear();
            ++i;
        } else if (c == u'\r' && i + 1 < csv.size() && csv.at(i + 1) == u'\n') {
            record.append(field);
            field.clear();
            records.append(record);
            record.clear();
            i += 2;
        } else if (c == u'"' || c == u'\r' || c == u'\n') {
            return {}; // a quote inside an unquoted field, or a bare line end
        } else {
            field += c;
            ++i;
        }
    }
    if (quoted || !field.isEmpty() || !record.isEmpty())
        return {}; // unterminated
    return records;
}

} // namespace

class CsvExportTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fieldQuoting_data();
    void fieldQuoting();
    void formulasStayText_data();
    void formulasStayText();
    void historyRecords();
    void failedWriteLeavesTheFile();
};

void CsvExportTest::fieldQuoting_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("written");
    QTest::newRow("plain") << u"abc"_s << u"abc"_s;
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("comma") << u"a,b"_s << u"\"a,b\""_s;
    QTest::newRow("quote") << u"say \"hi\""_s << u"\"say \"\"hi\"\"\""_s;
    QTest::newRow("only a quote") << u"\""_s << u"\"\"\"\""_s;
    QTest::newRow("LF") << u"a\nb"_s << u"\"a\nb\""_s;
    QTest::newRow("CR") << u"a\rb"_s << u"\"a\rb\""_s;
    QTest::newRow("CRLF at the end") << u"a\r\n"_s << u"\"a\r\n\""_s;
    QTest::newRow("spaces kept") << u"  a  "_s << u"  a  "_s;
    QTest::newRow("single quote") << u"it's"_s << u"it's"_s;
    QTest::newRow("non-ASCII") << u"Ünïcödé ✓"_s << u"Ünïcödé ✓"_s;
}

void CsvExportTest::fieldQuoting()
{
    QFETCH(QString, field);
    QFETCH(QString, written);
    QCOMPARE(history::csvField(field), written);
    // And it reads back as the one field it was, between two others.
    const QString record = history::csvRecord({u"x"_s, field, u"y"_s});
    QVERIFY(record.endsWith(u"\r\n"_s));
    const QList<QStringList> parsed = parseCsv(record);
    QCOMPARE(parsed, (QList<QStringList>{{u"x"_s, field, u"y"_s}}));
}

void CsvExportTest::formulasStayText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("written");
    QTest::newRow("equals") << u"=HYPERLINK(\"http://evil\",\"x\")"_s
                            << u"\"'=HYPERLINK(\"\"http://evil\"\",\"\"x\"\")\""_s;
    QTest::newRow("plus") << u"+1+1"_s << u"'+1+1"_s;
    QTest::newRow("minus") << u"-2+3"_s << u"'-2+3"_s;
    QTest::newRow("at") << u"@SUM(A1)"_s << u"'@SUM(A1)"_s;
    QTest::newRow("tab") << u"\t=1"_s << u"'\t=1"_s;
    QTest::newRow("CR") << u"\r=1"_s << u"\"'\r=1\""_s;
    QTest::newRow("inner equals untouched") << u"a=b"_s << u"a=b"_s;
    QTest::newRow("JSON body untouched") << u"{\"error\": 1}"_s << u"\"{\"\"error\"\": 1}\""_s;
}

void CsvExportTest::formulasStayText()
{
    QFETCH(QString, text);
    QFETCH(QString, written);
    QCOMPARE(history::csvField(history::csvTextField(text)), written);
}

void CsvExportTest::historyRecords()
{
    LinkHistory h;
    h.linkId = 7;
    HistoryProbe ok;
    ok.startedAtUtc = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 678), Qt::UTC);
    ok.ok = true;
    ok.httpStatus = 200;
    ok.phases = {1500, 2000, 9000, 120001, 9223372036854775807};
    ok.bodyBytes = 42;
    HistoryProbe failed;
    failed.startedAtUtc = ok.startedAtUtc.addSecs(60);
    failed.ok = false;
    failed.httpStatus = 0;
    failed.failureText = u"-Connection refused, \"really\"\nline 2"_s;
    h.lastHour = {ok, failed};
    HistorySummary minute;
    minute.startUtc = QDateTime(QDate(2026, 1, 2), QTime(3, 4), Qt::UTC);
    minute.count = 2;
    minute.failures = 1;
    minute.minUs = minute.meanUs = minute.maxUs = minute.p95Us = 120001;
    HistorySummary allFailed;
    allFailed.startUtc = minute.startUtc.addSecs(3600);
    allFailed.count = 3;
    allFailed.failures = 3;
    h.last24hByMinute = {minute};
    h.last30dByHour = {allFailed};

    const QList<QStringList> rows = parseCsv(QString::fromUtf8(history::historyCsv(h)));
    QCOMPARE(rows.size(), 5);
    const QStringList header = rows.at(0);
    QCOMPARE(header.first(), u"kind"_s);
    for (const QStringList& row : rows)
        QCOMPARE(row.size(), header.size());
    const auto at = [&](int row, const char* column) {
        return rows.at(row).at(header.indexOf(QString::fromLatin1(column)));
    };
    QCOMPARE(at(1, "kind"), u"probe"_s);
    QCOMPARE(at(1, "start_utc"), u"2026-01-02T03:04:05.678Z"_s);
    QCOMPARE(at(1, "failures"), u"0"_s);
    QCOMPARE(at(1, "http_status"), u"200"_s);
    QCOMPARE(at(1, "total_ms"), u"9223372036854775.807"_s); // exact at the largest value
    QCOMPARE(at(1, "name_lookup_ms"), u"1.500"_s);
    QCOMPARE(at(1, "first_byte_ms"), u"120.001"_s);
    QCOMPARE(at(1, "body_bytes"), u"42"_s);
    QCOMPARE(at(2, "failures"), u"1"_s);
    QCOMPARE(at(2, "http_status"), QString());
    QCOMPARE(at(2, "total_ms"), QString()); // not measured
    QCOMPARE(at(2, "body_bytes"), QString());
    QCOMPARE(at(2, "failure_text"), u"'-Connection refused, \"really\"\nline 2"_s);
    QCOMPARE(at(3, "kind"), u"minute"_s);
    QCOMPARE(at(3, "count"), u"2"_s);
    QCOMPARE(at(3, "p95_ms"), u"120.001"_s);
    QCOMPARE(at(4, "kind"), u"hour"_s);
    QCOMPARE(at(4, "start_utc"), u"2026-01-02T04:04:00.000Z"_s);
    QCOMPARE(at(4, "mean_ms"), QString()); // no probe of the hour had a time
}

void CsvExportTest::failedWriteLeavesTheFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    LinkHistory h;
    const QString path = dir.filePath(u"out.csv"_s);
    QCOMPARE(history::writeHistoryCsv(path, h), QString());
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QVERIFY(written.readAll().startsWith("kind,start_utc,"));

    const QString missing = dir.filePath(u"no/such/folder/out.csv"_s);
    const QString error = history::writeHistoryCsv(missing, h);
    QVERIFY(error.contains(missing));
    QVERIFY(!QFile::exists(missing));
}

QTEST_GUILESS_MAIN(CsvExportTest)
#include "CsvExportTest.moc"
