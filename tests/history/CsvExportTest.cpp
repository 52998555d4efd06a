// "Export CSV...": RFC 4180 quoting of hostile fields, spreadsheet formulas kept inert in the
// failure text, the records of a small history with each text written once, a write that
// fails or stops without harm, and the program's own files refused however they are named.

#include "history/CsvExport.h"

#include "CsvParse.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace tessarly;
using tessarly::test::parseCsv;

// Checks the CSV export at three levels: the spelling of one field, the records of a whole
// history, and the writing or refusing of a file. Qt Test runs a _data slot first, then calls the
// slot it is named after once per row. The round-trip and record tests read the output back with
// parseCsv, which returns an empty list for malformed text, so broken quoting shows up as lost or
// changed records. The slots share no state: those that need files build them in a temporary
// folder of their own, which goes when the slot returns.
class CsvExportTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fieldQuoting_data();
    void fieldQuoting();
    void formulasStayText_data();
    void formulasStayText();
    void historyRecords();
    void textsPastWhatIsRemembered();
    void failedWriteLeavesTheFile();
    void keptFilesAreRefused_data();
    void keptFilesAreRefused();
};

// The rows fix when quotes appear: a comma, a quote, a CR or an LF puts the field in quotes, and
// quotes inside it are doubled. Spaces, apostrophes and non-ASCII letters alone leave it bare.
void CsvExportTest::fieldQuoting_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("written");
    QTest::newRow("plain") << u"abc"_s << u"abc"_s;
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("comma") << u"a,b"_s << u"\"a,b\""_s;
    QTest::newRow("quote") << u"say \"hi\""_s << u"\"say \"\"hi\"\"\""_s;
    // One quote becomes four: the opening one, the doubled original and the closing one.
    QTest::newRow("only a quote") << u"\""_s << u"\"\"\"\""_s;
    QTest::newRow("LF") << u"a\nb"_s << u"\"a\nb\""_s;
    QTest::newRow("CR") << u"a\rb"_s << u"\"a\rb\""_s;
    // Inside quotes a CRLF is data. Left bare, it would end the record early and split one field
    // over two records.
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
    // parseCsv counts a record only once its CRLF has come, so a record without one would read
    // back as an empty list.
    QVERIFY(record.endsWith(u"\r\n"_s));
    const QList<QStringList> parsed = parseCsv(record);
    QCOMPARE(parsed, (QList<QStringList>{{u"x"_s, field, u"y"_s}}));
}

// A first character of =, +, -, @, tab or CR gets an apostrophe in front. The expected texts show
// the result after quoting as well, so some rows carry both changes.
void CsvExportTest::formulasStayText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("written");
    // The apostrophe goes in first, giving '=HYPERLINK(...). The quotes and the comma in that text
    // then make csvField wrap the whole and double each inner quote.
    QTest::newRow("equals") << u"=HYPERLINK(\"http://evil\",\"x\")"_s
                            << u"\"'=HYPERLINK(\"\"http://evil\"\",\"\"x\"\")\""_s;
    QTest::newRow("plus") << u"+1+1"_s << u"'+1+1"_s;
    QTest::newRow("minus") << u"-2+3"_s << u"'-2+3"_s;
    QTest::newRow("at") << u"@SUM(A1)"_s << u"'@SUM(A1)"_s;
    QTest::newRow("tab") << u"\t=1"_s << u"'\t=1"_s;
    // Unlike the tab above, a CR also needs quoting, so this row gets the apostrophe and the
    // surrounding quotes.
    QTest::newRow("CR") << u"\r=1"_s << u"\"'\r=1\""_s;
    QTest::newRow("inner equals untouched") << u"a=b"_s << u"a=b"_s;
    QTest::newRow("JSON body untouched") << u"{\"error\": 1}"_s << u"\"{\"\"error\"\": 1}\""_s;
}

void CsvExportTest::formulasStayText()
{
    QFETCH(QString, text);
    QFETCH(QString, written);
    // The order matters: csvTextField must see the raw text. After quoting, the first character
    // would be a quote, which hides the = behind it, and an apostrophe put before that quote would
    // make the field malformed.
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
    // Microseconds, exported as milliseconds with three decimals: 1500 becomes 1.500 and 120001
    // becomes 120.001. The last value is the largest qint64; a conversion through double would
    // lose its final digits.
    ok.phases = {1500, 2000, 9000, 120001, 9223372036854775807};
    ok.bodyBytes = 42;
    // Sets only the start and the text. Status, phases and body size keep their defaults, which
    // must come out as empty cells and not as zeros.
    const auto failed = [&](int second, const QString& text) {
        HistoryProbe p;
        p.startedAtUtc = ok.startedAtUtc.addSecs(second);
        p.failureText = text;
        return p;
    };
    // Hostile texts: a formula with CRLF and quotes, a leading minus with a bare LF.
    const QString formula = u"=cmd|' /C calc'!A0\r\n\"quoted\", 'x'"_s;
    const QString refused = u"-Connection refused, \"really\"\nline 2"_s;
    // The failures come in the order first, first, second, first text. That tests a repeat right
    // after its text and a repeat after another text has come between.
    h.lastHour = {ok, failed(60, formula), failed(61, formula), failed(62, refused),
                  failed(63, formula)};
    HistorySummary minute;
    minute.startUtc = QDateTime(QDate(2026, 1, 2), QTime(3, 4), Qt::UTC);
    minute.count = 2;
    minute.failures = 1;
    minute.minUs = minute.meanUs = minute.maxUs = minute.p95Us = 120001;
    // The time fields stay unset because no probe of this hour succeeded, which is what the empty
    // mean_ms below relies on.
    HistorySummary allFailed;
    allFailed.startUtc = minute.startUtc.addSecs(3600);
    allFailed.count = 3;
    allFailed.failures = 3;
    h.last24hByMinute = {minute};
    h.last30dByHour = {allFailed};

    const QList<QStringList> rows = parseCsv(QString::fromUtf8(history::historyCsv(h)));
    const QStringList kinds{u"kind"_s, u"probe"_s, u"text"_s,  u"probe"_s,  u"probe"_s,
                            u"text"_s, u"probe"_s, u"probe"_s, u"minute"_s, u"hour"_s};
    // QCOMPARE leaves the slot on a mismatch, so the fixed row numbers used below are known to
    // exist.
    QCOMPARE(rows.size(), kinds.size());
    const QStringList header = rows.at(0);
    QCOMPARE(header.first(), u"kind"_s);
    QCOMPARE(header.at(header.size() - 2), u"text_id"_s);
    QCOMPARE(header.last(), u"failure_text"_s);
    // Every kind of record must fill all the header's columns, with empty cells where one does not
    // apply. Looking up cells by column name depends on this.
    for (int i = 0; i < rows.size(); ++i) {
        QCOMPARE(rows.at(i).size(), header.size());
        QCOMPARE(rows.at(i).first(), kinds.at(i));
    }
    // Finds the cell through the header, so columns may move without breaking the checks. The name
    // must be in the header: indexOf gives -1 otherwise, which is no valid index for at().
    const auto at = [&](int row, const char* column) {
        return rows.at(row).at(header.indexOf(QString::fromLatin1(column)));
    };
    QCOMPARE(at(1, "start_utc"), u"2026-01-02T03:04:05.678Z"_s);
    QCOMPARE(at(1, "failures"), u"0"_s);
    QCOMPARE(at(1, "http_status"), u"200"_s);
    QCOMPARE(at(1, "total_ms"), u"9223372036854775.807"_s); // exact at the largest value
    QCOMPARE(at(1, "name_lookup_ms"), u"1.500"_s);
    QCOMPARE(at(1, "first_byte_ms"), u"120.001"_s);
    QCOMPARE(at(1, "body_bytes"), u"42"_s);
    QCOMPARE(at(1, "text_id"), QString());
    // Each text once, in full and kept inert, before the first probe that refers to it; the
    // probes carry only its id, also when a text comes back after another one.
    QCOMPARE(at(2, "text_id"), u"1"_s);
    // The apostrophe belongs to the stored value and survives parsing, while the quoting is
    // undone: the CRLF and the inner quotes come back as they were.
    QCOMPARE(at(2, "failure_text"), u'\'' + formula);
    QCOMPARE(at(2, "start_utc"), QString());
    QCOMPARE(at(5, "text_id"), u"2"_s);
    QCOMPARE(at(5, "failure_text"), u'\'' + refused);
    QCOMPARE(at(3, "failures"), u"1"_s);
    QCOMPARE(at(3, "http_status"), QString());
    QCOMPARE(at(3, "total_ms"), QString()); // not measured
    QCOMPARE(at(3, "body_bytes"), QString());
    for (const auto& [row, id] : {std::pair{3, "1"}, {4, "1"}, {6, "2"}, {7, "1"}}) {
        QCOMPARE(at(row, "text_id"), QString::fromLatin1(id));
        QCOMPARE(at(row, "failure_text"), QString());
    }
    QCOMPARE(at(8, "count"), u"2"_s);
    QCOMPARE(at(8, "p95_ms"), u"120.001"_s);
    QCOMPARE(at(9, "start_utc"), u"2026-01-02T04:04:00.000Z"_s);
    QCOMPARE(at(9, "mean_ms"), QString()); // no probe of the hour had a time
}

void CsvExportTest::textsPastWhatIsRemembered()
{
    // More distinct texts than the writer remembers, then the first ones again: whatever it
    // forgot, every probe's text_id names a text record above it that holds its own text.
    const int distinct = int(history::HistoryCsvWriter::rememberedTexts) + 10;
    LinkHistory h;
    const QDateTime start(QDate(2026, 1, 2), QTime(0, 0), Qt::UTC);
    // The last 20 probes start again at the first text: with i = distinct + 3 the text is "text
    // 3".
    for (int i = 0; i < distinct + 20; ++i) {
        HistoryProbe p;
        p.startedAtUtc = start.addSecs(i);
        p.failureText = u"text %1"_s.arg(i < distinct ? i : i - distinct);
        h.lastHour.push_back(p);
    }
    const QList<QStringList> rows = parseCsv(QString::fromUtf8(history::historyCsv(h)));
    // One header, distinct + 20 probes and distinct text records. The 20 repeats therefore may not
    // add text records of their own: the texts met first must still be remembered when they
    // return.
    QCOMPARE(rows.size(), 1 + 2 * distinct + 20);
    const qsizetype idColumn = rows.at(0).indexOf(u"text_id"_s);
    // Filled while reading downwards, so it holds just the texts above the current row. An id not
    // yet seen gives an empty string, which equals none of the "text N" values, and the comparison
    // fails.
    QHash<QString, QString> texts;
    int probe = 0;
    for (qsizetype r = 1; r < rows.size(); ++r) {
        const QStringList& row = rows.at(r);
        if (row.first() == u"text"_s) {
            QVERIFY(!texts.contains(row.at(idColumn))); // an id names one text only
            texts.insert(row.at(idColumn), row.last());
            continue;
        }
        // Probe records must keep the order of lastHour, since the counter moves on once per probe
        // record and not for text records.
        QCOMPARE(texts.value(row.at(idColumn)), h.lastHour.at(probe++).failureText);
    }
    QCOMPARE(probe, distinct + 20);
}

void CsvExportTest::failedWriteLeavesTheFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    LinkHistory h;
    const QString path = dir.filePath(u"out.csv"_s);
    // An empty return means success; otherwise the string is the message for the user. A history
    // without probes still gives a file with the header line.
    QCOMPARE(history::writeHistoryCsv(path, h), QString());
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray before = written.readAll();
    written.close();
    QVERIFY(before.startsWith("kind,start_utc,"));

    const QString missing = dir.filePath(u"no/such/folder/out.csv"_s);
    const QString error = history::writeHistoryCsv(missing, h);
    QVERIFY(error.contains(missing));
    // The export must not create the missing folders on its own.
    QVERIFY(!QFile::exists(missing));

    // An export stopped half-way (cancelled, or its record could not be read) leaves the file
    // that was there as it was, and no stray file beside it.
    const QString stopped = history::writeHistoryCsvFile(path, [](history::HistoryCsvWriter& out) {
        // One record goes out before the stop, so there is partial output to discard. The text the
        // callback returns must reach the caller unchanged.
        HistoryProbe p;
        p.failureText = u"half"_s;
        out.probe(p);
        return u"The export was stopped."_s;
    });
    QCOMPARE(stopped, u"The export was stopped."_s);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), before);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{u"out.csv"_s});
}

void CsvExportTest::keptFilesAreRefused_data()
{
    QTest::addColumn<QString>("target");  // in the fixture's folder
    QTest::addColumn<QString>("refusal"); // a part of the message; empty: may be written
    const QString links = u"Tessarly's own links database"_s;
    QTest::newRow("the links database") << u"Documents/databases/data.db"_s << links;
    // The fixture has no such file, so the refusal must come from the name: a log written by an
    // export would later be taken for the database's own.
    QTest::newRow("its log, absent now") << u"Documents/databases/data.db-wal"_s << links;
    QTest::newRow("its shared memory") << u"Documents/databases/data.db-shm"_s << links;
    QTest::newRow("its journal") << u"Documents/databases/data.db-journal"_s << links;
    QTest::newRow("through ..") << u"Documents/databases/../databases/./data.db"_s << links;
    QTest::newRow("in another case") << u"Documents/databases/Data.DB"_s << links;
    QTest::newRow("a link to it") << u"export/link.csv"_s << u"leads to "_s + links;
    // The journal does not exist, so the link has to be followed by reading where it points, not
    // by resolving an existing file.
    QTest::newRow("a dangling link to its journal") << u"export/dangling.csv"_s << links;
    // Here the file itself is no link and is absent; only its folder leads to the database, so the
    // parent must be resolved too.
    QTest::newRow("a linked folder") << u"export/dbfolder/data.db-shm"_s << links;
    QTest::newRow("the history") << u"share/history.db"_s << u"own history file"_s;
    QTest::newRow("the history's log") << u"share/history.db-wal"_s << u"own history file"_s;
    QTest::newRow("the settings") << u"config/Tessarly.conf"_s << u"own settings file"_s;
    QTest::newRow("the settings' lock") << u"config/Tessarly.conf.lock"_s << u"settings file"_s;
    // Beginning with a kept file's name is not enough: .csv is not among the side suffixes. The
    // rows after it show that neither an equal file name in another folder nor a folder yet to be
    // made is a reason to refuse.
    QTest::newRow("a CSV beside the links") << u"Documents/databases/data.db.csv"_s << QString();
    QTest::newRow("an export") << u"export/orders.csv"_s << QString();
    QTest::newRow("the same name elsewhere") << u"export/data.db"_s << QString();
    QTest::newRow("a new folder") << u"export/new/orders.csv"_s << QString();
}

void CsvExportTest::keptFilesAreRefused()
{
    QFETCH(QString, target);
    QFETCH(QString, refusal);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QDir root(dir.path());
    for (const char* folder : {"Documents/databases", "share", "config", "export"})
        QVERIFY(root.mkpath(QString::fromLatin1(folder)));
    for (const char* file : {"Documents/databases/data.db", "share/history.db",
                             "share/history.db-wal", "config/Tessarly.conf"}) {
        QFile made(root.filePath(QString::fromLatin1(file)));
        QVERIFY(made.open(QIODevice::WriteOnly));
        made.write("kept\n");
    }
    // The targets are relative to the folder that holds the link, export, and not to the working
    // directory, hence the leading "..".
    QVERIFY(QFile::link(u"../Documents/databases/data.db"_s, root.filePath(u"export/link.csv"_s)));
    QVERIFY(QFile::link(u"../Documents/databases/data.db-journal"_s,
                        root.filePath(u"export/dangling.csv"_s)));
    QVERIFY(QFile::link(u"../Documents/databases"_s, root.filePath(u"export/dbfolder"_s)));

    // Each entry gives the path, the words for the message and the suffixes of companion files
    // that are refused along with it. The settings file has only its lock.
    const std::vector<history::KeptFile> kept{
        {root.filePath(u"Documents/databases/data.db"_s), u"links database"_s,
         history::KeptFile::sqliteSideSuffixes()},
        {root.filePath(u"share/history.db"_s), u"history file"_s,
         history::KeptFile::sqliteSideSuffixes()},
        {root.filePath(u"config/Tessarly.conf"_s), u"settings file"_s, {u".lock"_s}},
    };
    const QString error = history::keptFileRefusal(root.filePath(target), kept);
    if (refusal.isEmpty())
        QVERIFY2(error.isEmpty(), qPrintable(error));
    else
        QVERIFY2(error.contains(refusal), qPrintable(error));
}

// Supplies main() with an application object that needs no display. The .moc include below is
// needed because a Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(CsvExportTest)
#include "CsvExportTest.moc"
