// Reading files of links: the formats told by content, the rows stored with their defaults,
// the rows skipped and refused with where and why; and hostile files.
#include "transfer/LinkImport.h"

#include <QtTest>

using namespace Qt::StringLiterals;
using namespace tessarly;
using namespace tessarly::transfer;

// Lets the test table hold the enum in its columns. The macro has to stand outside any namespace,
// with the full name of the type, and before the first use in a column.
Q_DECLARE_METATYPE(tessarly::transfer::ImportFormat)

namespace {

/// A stored link as a row of the table below compares it: url|name|interval|wait|timeout|status.
QString describe(const ApiData& link)
{
    return QStringList{link.url.value_or(u"<none>"_s),
                       link.nama.value_or(u"<none>"_s),
                       link.time,
                       link.errorDuration.value_or(u"<none>"_s),
                       link.executionTime.value_or(u"<none>"_s),
                       QString::number(link.status.value_or(-1))}
        .join(u'|');
}

} // namespace

// Each test hands bytes to planImport() and looks at the plan that comes back: rows to add, to
// skip and to refuse, or one error for the whole file. No files or members are involved.
class LinkImportTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void plan_data();
    void plan();
    void wholeFileFailures_data();
    void wholeFileFailures();
    void tenMegabyteList();
    void nulAndControlCharactersInNamesAndUrls();
};

// Each row gives a file's content, the URLs already stored, and the plan expected from them.
// Lines, entries and groups are counted from 1.
void LinkImportTest::plan_data()
{
    QTest::addColumn<QByteArray>("content");
    // The URLs the store already holds; plan() turns them into the set that planImport() compares
    // with.
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<ImportFormat>("format");
    QTest::addColumn<QStringList>("added");   // where|url|name|interval|wait|timeout|status
    QTest::addColumn<QStringList>("skipped"); // where|url
    QTest::addColumn<QStringList>("refused"); // where|a piece of the reason

    QTest::newRow("url list: comments, blanks, CRLF, fragment")
        << QByteArray("# my links\r\nhttps://a.test/health\r\n\r\n  http://b.test/x#top  # old\n"
                      "\thttps://c.test/\t\n")
        << QStringList() << ImportFormat::UrlList
        << QStringList{u"line 2|https://a.test/health|https://a.test/health|60|30|5000|1"_s,
                       u"line 4|http://b.test/x#top|http://b.test/x#top|60|30|5000|1"_s,
                       u"line 5|https://c.test/|https://c.test/|60|30|5000|1"_s}
        << QStringList() << QStringList();

    QTest::newRow("url list: stored and repeated URLs are skipped")
        << QByteArray("https://a.test/\nhttps://b.test/\nhttps://b.test/\nhttps://B.test/\n")
        << QStringList{u"https://a.test/"_s} << ImportFormat::UrlList
        << QStringList{u"line 2|https://b.test/|https://b.test/|60|30|5000|1"_s,
                       u"line 4|https://B.test/|https://B.test/|60|30|5000|1"_s}
        << QStringList{u"line 1|https://a.test/"_s, u"line 3|https://b.test/"_s} << QStringList();

    QTest::newRow("url list: what is no http(s) URL is refused")
        << QByteArray("ftp://files.test/\nexample.test\njavascript:alert(1)\nhttps://\n"
                      "https://a b.test/\nhttps://ok.test/\n")
        << QStringList() << ImportFormat::UrlList
        << QStringList{u"line 6|https://ok.test/|https://ok.test/|60|30|5000|1"_s} << QStringList()
        << QStringList{u"line 1|not an http:// or https:// URL"_s,
                       u"line 2|not an http:// or https:// URL"_s,
                       u"line 3|not an http:// or https:// URL"_s,
                       u"line 4|not an http:// or https:// URL"_s,
                       u"line 5|holds a blank or a control character"_s};

    // Numbers are brought into plain form before they are stored: +15 becomes 15 and 10.0 becomes
    // 10. A doubled quote inside a quoted field stands for one quote, and the comma in the first
    // URL does not split it.
    QTest::newRow("csv: every column, RFC 4180 quoting")
        << QByteArray("url,nama,time,error_duration,execution_time,status\r\n"
                      "\"https://q.test/?a=1,2\",\"Say \"\"hi\"\", ok\",10,5,2000,0\r\n"
                      "https://r.test/,Kantor Pusat,+15,10.0,0,1\r\n")
        << QStringList() << ImportFormat::Csv
        << QStringList{u"line 2|https://q.test/?a=1,2|Say \"hi\", ok|10|5|2000|0"_s,
                       u"line 3|https://r.test/|Kantor Pusat|15|10|0|1"_s}
        << QStringList() << QStringList();

    QTest::newRow("csv: comment lines before the header")
        << QByteArray("# exported by hand\n\nurl,name\nhttps://x.test/,X\n") << QStringList()
        << ImportFormat::Csv << QStringList{u"line 4|https://x.test/|X|60|30|5000|1"_s}
        << QStringList() << QStringList();

    // The header decides the separator and the order of the columns, and its case does not matter.
    // Empty fields count as not given: the second row gets its URL as name and is active.
    QTest::newRow("csv: a subset in another order, semicolons, English names")
        << QByteArray("Name;URL;Active\nStatus page;https://s.test/;false\n;https://t.test/;\n")
        << QStringList() << ImportFormat::Csv
        << QStringList{u"line 2|https://s.test/|Status page|60|30|5000|0"_s,
                       u"line 3|https://t.test/|https://t.test/|60|30|5000|1"_s}
        << QStringList() << QStringList();

    QTest::newRow("csv: a quoted name over two lines keeps the line numbers right")
        << QByteArray("url,name\nhttps://m.test/,\"two\nlines\"\nhttps://n.test/,after\n")
        << QStringList() << ImportFormat::Csv
        << QStringList{u"line 2|https://m.test/|two\nlines|60|30|5000|1"_s,
                       u"line 4|https://n.test/|after|60|30|5000|1"_s}
        << QStringList() << QStringList();

    // The first seven bad rows have one wrong field each, so each reason can be pinned to it;
    // empty fields take their defaults and do no harm. The range includes 0, as the last row
    // shows, and ends at 1000000000, so 1000000001 fails. The number of twenty digits does not fit
    // into 64 bits and must be refused, not wrapped to some smaller value.
    QTest::newRow("csv: numbers out of range and bad fields are refused")
        << QByteArray("url,interval,error_duration,timeout,status\n"
                      "https://1.test/,-5,,,\n"
                      "https://2.test/,abc,,,\n"
                      "https://3.test/,60,1000000001,,\n"
                      "https://4.test/,60,30,2.5,\n"
                      "https://5.test/,60,30,99999999999999999999,\n"
                      "https://6.test/,60,30,5000,maybe\n"
                      ",60,30,5000,1\n"
                      "https://7.test/,60,30,5000,1,extra\n"
                      "https://8.test/,0,0,0,0\n")
        << QStringList() << ImportFormat::Csv
        << QStringList{u"line 10|https://8.test/|https://8.test/|0|0|0|0"_s} << QStringList()
        << QStringList{u"line 2|\"Durasi(detik)\" is \"-5\", not a whole number from 0 to "
                       u"1000000000"_s,
                       u"line 3|\"Durasi(detik)\" is \"abc\""_s,
                       u"line 4|\"Error waiting time(detik)\" is \"1000000001\""_s,
                       u"line 5|\"Max timeout(miliseconds)\" is \"2.5\""_s,
                       u"line 6|\"Max timeout(miliseconds)\" is \"99999999999999999999\""_s,
                       u"line 7|\"status\" is \"maybe\""_s,
                       u"line 8|\"Link\": Input required"_s,
                       u"line 9|the row has 6 fields, the header 5"_s};

    // The apostrophe goes only when a formula character follows: '=HYPERLINK(1) loses it, 'hello
    // is a real name and keeps it. The unclosed quote costs its own row, not the rows read before
    // it.
    QTest::newRow("csv: formula guards are dropped; an unclosed quote is refused")
        << QByteArray("url,name\nhttps://g.test/,'=HYPERLINK(1)\nhttps://h.test/,'hello\n"
                      "https://i.test/,\"never closed\n")
        << QStringList() << ImportFormat::Csv
        << QStringList{u"line 2|https://g.test/|=HYPERLINK(1)|60|30|5000|1"_s,
                       u"line 3|https://h.test/|'hello|60|30|5000|1"_s}
        << QStringList() << QStringList{u"line 4|a quoted field is not closed"_s};

    // A number may come as a number or as a text, and a null counts as not given. Entry 4 fails
    // for its "yes" and not for 60.0, which is whole. Each bad entry is refused by itself, so the
    // first two are still added.
    QTest::newRow("tessarly json: numbers, texts, nulls, inactive; bad entries refused")
        << QByteArray(R"({"links": [
             {"url": "https://j.test/", "name": "Jakarta \u00e9\u2603\nline", "interval": 10,
              "errorWait": "5", "timeout": 0, "active": false},
             {"url": "https://k.test/", "name": null, "interval": null},
             {"url": "https://l.test/", "interval": 2.5},
             {"url": "https://m.test/", "interval": 60.0, "active": "yes"},
             "https://n.test/",
             {"url": "https://o.test/", "timeout": [1]},
             {"url": 7}
           ]})")
        << QStringList() << ImportFormat::TessarlyJson
        << QStringList{u"entry 1|https://j.test/|Jakarta é☃\nline|10|5|0|0"_s,
                       u"entry 2|https://k.test/|https://k.test/|60|30|5000|1"_s}
        << QStringList()
        << QStringList{u"entry 3|\"Durasi(detik)\" is \"2.5\""_s,
                       u"entry 4|\"active\" is not true or false"_s,
                       u"entry 5|the entry is not an object"_s,
                       u"entry 6|\"Max timeout(miliseconds)\" is not a number"_s,
                       u"entry 7|\"Link\" is not a text"_s};

    // A group's labels hold for each of its targets, so both links of the first group are called
    // X. Labels are texts, hence "false" in quotes and the interval as "300". The module label
    // leaves the time-out at its default.
    QTest::newRow("file_sd json: every target of a group, its name and active labels")
        << QByteArray(R"([{"targets": ["https://x.test/", "https://y.test/"],
                           "labels": {"name": "X", "__param_module": "http_2xx"}},
                          {"targets": ["https://z.test/"],
                           "labels": {"active": "false", "__tessarly_interval": "300"}}])")
        << QStringList() << ImportFormat::FileSdJson
        << QStringList{u"group 1, target 1|https://x.test/|X|60|30|5000|1"_s,
                       u"group 1, target 2|https://y.test/|X|60|30|5000|1"_s,
                       u"group 2, target 1|https://z.test/|https://z.test/|300|30|5000|0"_s}
        << QStringList() << QStringList();

    // In YAML a target is reported by its own line, not by its group's. The quoted name shows that
    // a colon and a # inside quotes are plain text.
    QTest::newRow("file_sd yaml")
        << QByteArray("# targets\n- targets:\n    - https://x.test/\n    - 'https://y.test/'\n"
                      "  labels:\n    name: \"X: the #1\"\n    active: \"false\"\n")
        << QStringList() << ImportFormat::FileSdYaml
        << QStringList{u"line 3|https://x.test/|X: the #1|60|30|5000|0"_s,
                       u"line 4|https://y.test/|X: the #1|60|30|5000|0"_s}
        << QStringList() << QStringList();

    // The interval comes from the job, or from the global section when the job has none: 30s gives
    // 30 and 1m30s gives 90. Since a link counts whole seconds, 1500ms is refused, not rounded.
    // The exporter's own address among the targets is no URL and is refused without hurting its
    // neighbour.
    QTest::newRow("prometheus config: static targets with their job's interval")
        << QByteArray("global:\n  scrape_interval: 30s\n"
                      "scrape_configs:\n"
                      "  - job_name: blackbox\n    metrics_path: /probe\n"
                      "    static_configs:\n      - targets: [https://p.test/]\n"
                      "  - job_name: slow\n    scrape_interval: 1m30s\n"
                      "    static_configs:\n      - targets:\n          - https://q.test/\n"
                      "          - 127.0.0.1:9115\n        labels: {name: Q}\n"
                      "  - job_name: odd\n    scrape_interval: 1500ms\n"
                      "    static_configs:\n      - targets: [https://r.test/]\n")
        << QStringList() << ImportFormat::PrometheusConfig
        << QStringList{u"line 7|https://p.test/|https://p.test/|30|30|5000|1"_s,
                       u"line 12|https://q.test/|Q|90|30|5000|1"_s}
        << QStringList()
        << QStringList{
               u"line 13|not an http:// or https:// URL"_s,
               u"line 18|the scrape interval \"1500ms\" is not a whole number of seconds"_s};

    // An endpoint is reported by the line where it starts. Its 5m become 300 seconds, and the
    // limit of 800 in the response-time condition becomes the time-out. The second endpoint has
    // neither and gets 60 and 5000.
    QTest::newRow("gatus: name, url, interval, the response-time condition, enabled")
        << QByteArray("endpoints:\n"
                      "  - name: front\n    url: \"https://f.test/\"\n    interval: 5m\n"
                      "    conditions:\n      - \"[STATUS] == 200\"\n"
                      "      - \"[RESPONSE_TIME] < 800\"\n"
                      "  - name: back\n    url: \"https://g.test/\"\n    enabled: false\n"
                      "  - name: bad\n    url: \"https://h.test/\"\n    interval: soon\n")
        << QStringList() << ImportFormat::Gatus
        << QStringList{u"line 2|https://f.test/|front|300|30|800|1"_s,
                       u"line 8|https://g.test/|back|60|30|5000|0"_s}
        << QStringList() << QStringList{u"line 11|the interval \"soon\""_s};

    // An empty file is no error: it has a format of its own and a plan with nothing in it.
    QTest::newRow("empty file") << QByteArray() << QStringList() << ImportFormat::Empty
                                << QStringList() << QStringList() << QStringList();
    QTest::newRow("comments only")
        << QByteArray("# nothing yet\n\n   \n# still nothing\n") << QStringList()
        << ImportFormat::Empty << QStringList() << QStringList() << QStringList();
}

// Compares the plan with the table row. Added and skipped rows are joined to text and compared
// whole, so order counts as well.
void LinkImportTest::plan()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, stored);
    QFETCH(ImportFormat, format);
    QFETCH(QStringList, added);
    QFETCH(QStringList, skipped);
    QFETCH(QStringList, refused);

    // The format is asked for twice, since detectFormat() by itself and the plan must give the
    // same answer.
    QCOMPARE(detectFormat(content), format);
    const ImportPlan plan = planImport(content, QSet<QString>(stored.begin(), stored.end()));
    QCOMPARE(plan.fileError, QString());
    QCOMPARE(plan.format, format);

    QStringList gotAdded;
    for (const ImportRow& row : plan.added) {
        // A planned row is not stored yet, so it must not carry an id.
        QVERIFY(!row.link.id);
        gotAdded << row.where + u'|' + describe(row.link);
    }
    QCOMPARE(gotAdded, added);
    QStringList gotSkipped;
    for (const ImportSkip& skip : plan.skipped)
        gotSkipped << skip.where + u'|' + skip.url;
    QCOMPARE(gotSkipped, skipped);
    // Compared first so that the loop can use the same index in both lists, and so that a surplus
    // refusal does not go unnoticed.
    QCOMPARE(plan.refused.size(), refused.size());
    for (qsizetype i = 0; i < refused.size(); ++i) {
        const QString expected = refused.at(i);
        const QString where = expected.section(u'|', 0, 0);
        // Takes everything after the first bar, so a reason may hold a bar itself.
        const QString reason = expected.section(u'|', 1);
        QCOMPARE(plan.refused.at(i).where, where);
        // Only a piece has to match, which leaves the wording around it free; the full reason is
        // printed on failure.
        QVERIFY2(plan.refused.at(i).reason.contains(reason), qPrintable(plan.refused.at(i).reason));
    }
}

// Contents that fail as a whole, each with a piece of the expected error. They differ from refused
// rows in that no row of the file is used.
void LinkImportTest::wholeFileFailures_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("error");

    QTest::newRow("broken JSON") << QByteArray("{\"links\": [{\"url\": \"https://a.test/\"")
                                 << u"the JSON cannot be read"_s;
    // This and the next row parse well but have none of the known shapes, so the error must speak
    // of the content and not of the syntax.
    QTest::newRow("JSON of another shape") << QByteArray("{\"endpoints\": 3}") << u"neither"_s;
    QTest::newRow("YAML of another shape")
        << QByteArray("name: x\nurl: https://a.test/\n") << u"the YAML holds neither"_s;
    QTest::newRow("broken YAML") << QByteArray("endpoints:\n  - name: [unclosed\n")
                                 << u"the YAML cannot be read"_s;
    QTest::newRow("links is no list") << QByteArray("{\"links\": {}}") << u"not a list"_s;
    // The first line is a good URL, but the bytes of the second make the whole file fail, so that
    // URL must not be added either.
    QTest::newRow("not UTF-8") << QByteArray("https://a.test/\n\xff\xfe caf\xe9\n")
                               << u"not UTF-8"_s;
    // Deep nesting must fail as a file that cannot be read, never overflow the stack.
    QTest::newRow("deeply nested JSON") << QByteArray(1'000'000, '[') << u"cannot be read"_s;
    // The key in front makes this a YAML document, while the bare brackets of the row before are
    // JSON, so both parsers meet the nesting.
    QTest::newRow("deeply nested YAML")
        << (QByteArray("- targets: ") + QByteArray(1'000'000, '[')) << u"cannot be read"_s;
    // One byte over the limit is the smallest size that must fail.
    QTest::newRow("larger than the limit")
        << QByteArray(maxImportBytes + 1, 'a') << u"larger than 64 MiB"_s;
}

// Next to the error, the three lists must be empty: a file that fails is not imported in part.
void LinkImportTest::wholeFileFailures()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, error);
    const ImportPlan plan = planImport(content, {});
    QVERIFY2(plan.fileError.contains(error), qPrintable(plan.fileError));
    QVERIFY(plan.added.isEmpty());
    QVERIFY(plan.skipped.isEmpty());
    QVERIFY(plan.refused.isEmpty());
}

// Counts while it writes what the plan must contain, then compares the totals. It checks that a
// large list is read completely and sets no limit on the time.
void LinkImportTest::tenMegabyteList()
{
    // About 10 MB of URLs, every tenth repeating an earlier one and every hundredth no URL.
    QByteArray content;
    // Leaves room for the last line, which may run past the 10 MiB where the loop stops, so the
    // buffer need not grow on the way.
    content.reserve(11 * 1024 * 1024);
    int lines = 0;
    int repeats = 0;
    int bad = 0;
    while (content.size() < 10 * 1024 * 1024) {
        ++lines;
        // Must be asked before the test for 10, because each multiple of 100 is a multiple of 10
        // too.
        if (lines % 100 == 0) {
            content += "not a link at all\n";
            ++bad;
        } else if (lines % 10 == 0) {
            content += "https://host-" + QByteArray::number(lines - 1) + ".test/some/longer/path\n";
            ++repeats;
        } else {
            content += "https://host-" + QByteArray::number(lines) + ".test/some/longer/path\n";
        }
    }
    const ImportPlan plan = planImport(content, {});
    QCOMPARE(plan.fileError, QString());
    QCOMPARE(plan.format, ImportFormat::UrlList);
    QCOMPARE(plan.refused.size(), bad);
    QCOMPARE(plan.skipped.size(), repeats);
    QCOMPARE(plan.added.size(), lines - bad - repeats);
    QCOMPARE(plan.refused.last().where, u"line %1"_s.arg(lines - lines % 100));
}

// Three rows: a NUL in a name, a control character in a URL, and a name with a right-to-left mark,
// quotes and an emoji. The first two are refused, while the third is added with its text
// unchanged.
void LinkImportTest::nulAndControlCharactersInNamesAndUrls()
{
    QByteArray csv("url,name\n");
    // The length of 27 is given because the constructor would otherwise stop at the NUL. It must
    // be counted again if the text changes.
    csv += QByteArray("https://a.test/,nul\0inside\n", 27);
    csv += QByteArray("\"https://b.test/\x01\",ctrl\n");
    // The first three bytes are U+202E in UTF-8, and the doubled quotes stand for single ones in
    // the name compared below.
    csv += QByteArray("\"https://c.test/\",\"\xe2\x80\xae") +
           "rtl \"\"quoted\"\" \xf0\x9f\x98\x80\"\n";
    const ImportPlan plan = planImport(csv, {});
    QCOMPARE(plan.fileError, QString());
    QCOMPARE(plan.added.size(), 1);
    QCOMPARE(*plan.added.first().link.nama, u"\u202Ertl \"quoted\" 😀"_s);
    // Refusals keep the order of the file, so index 0 is the NUL and index 1 the control
    // character.
    QCOMPARE(plan.refused.size(), 2);
    QVERIFY(plan.refused.at(0).reason.contains(u"NUL"_s));
    // The reason shows the control character escaped, never raw.
    QVERIFY(plan.refused.at(1).reason.contains(u"\\u0001"_s));
    // The reason is shown to people, so the raw character must not be in it even next to its
    // escaped form.
    QVERIFY(!plan.refused.at(1).reason.contains(QChar(1)));
}

// Planning an import works on bytes in memory, so an application without a GUI is enough.
QTEST_GUILESS_MAIN(LinkImportTest)
#include "LinkImportTest.moc"
