// Writing links for other engines, each file read back with a real parser: the JSON and CSV
// exports import to the same list; the Prometheus and Gatus files hold what the links say,
// hostile names and URLs included, and name what they cannot express.
#include "transfer/LinkExport.h"
#include "transfer/LinkImport.h"

#include "LinkFixture.h"

#include <QtTest>

#include <nlohmann/json.hpp>
#include <yaml-cpp/yaml.h>

#include <set>

using namespace Qt::StringLiterals;
using namespace tessarly;
using namespace tessarly::test;
using namespace tessarly::transfer;
using Json = nlohmann::json;

namespace {

/// Links whose names and URLs are hard on every format: quotes, colons, #, newlines, commas,
/// leading formula characters, YAML words, non-ASCII text.
QList<ApiData> hostileLinks()
{
    // Other tests address these links by position: gatus() takes entry 1 for its 2000 ms time-out
    // and entry 3 for its time-out of 0, and prometheus() counts the distinct intervals and
    // time-outs. Adding, moving or changing an entry means updating those numbers. What an entry
    // leaves unset comes from LinkFixture: interval 10, wait after an error 30, time-out 5000,
    // active.
    return {
        LinkFixture(u"Plain"_s).url(u"https://plain.test/health"_s).time(u"60"_s),
        LinkFixture(u"She said \"no\": #1, then\nleft"_s)
            .url(u"https://q.test/a?b=\"c\"&d=e:f#frag"_s)
            .executionTime(u"2000"_s),
        LinkFixture(u"=HYPERLINK(\"http://evil\")"_s)
            .url(u"https://formula.test/"_s)
            .status(0)
            .time(u"300"_s),
        LinkFixture(u"yes"_s).url(u"https://yes.test/"_s).executionTime(u"0"_s),
        LinkFixture(u"Kantor — 東京 😀 \u202E"_s)
            .url(u"https://xn--e1afmkfd.test/путь"_s)
            .errorDuration(u"0"_s),
        LinkFixture(u"-minus @at +plus"_s).url(u"http://127.0.0.1:8080/x"_s).time(u"0"_s),
        LinkFixture(u"null"_s).url(u"https://null.test/"_s).executionTime(u"90000"_s),
    };
}

/// The link as the import gives it back: no id, the rest as stored.
ApiData withoutId(ApiData link)
{
    link.id.reset();
    return link;
}

QList<ApiData> importedFrom(const QByteArray& content)
{
    // An error is only logged here. The list then comes back short or empty, so it is the caller's
    // comparison that fails, with the first reason already in the test's output.
    const ImportPlan plan = planImport(content, {});
    if (!plan.fileError.isEmpty() || !plan.refused.isEmpty())
        qWarning() << plan.fileError
                   << (plan.refused.isEmpty() ? QString() : plan.refused[0].reason);
    QList<ApiData> links;
    for (const ImportRow& row : plan.added)
        links.append(row.link);
    return links;
}

// Returns the bytes by value, so a caller may pass a temporary ExportResult, as
// prometheusTargetsImportBack() does.
QByteArray fileOf(const ExportResult& result, const QString& name)
{
    for (const ExportFile& f : result.files)
        if (f.name == name)
            return f.content;
    // qFatal() does not return, so no value is needed after it. A file missing from the export
    // ends the whole test process, not just the running test.
    qFatal("no file %s in the export", qPrintable(name));
}

// Reads a scalar as its text whatever it looks like, so a number in the YAML is compared as it was
// written. A missing key makes as<std::string>() throw instead of passing as an empty string.
QString text(const YAML::Node& node)
{
    return QString::fromStdString(node.as<std::string>());
}

} // namespace

// Qt Test runs each private slot as a test and feeds a slot from the one of the same name ending
// in _data. The class has no fields: each test builds its own links, so any of them can run alone.
class LinkExportTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void jsonAndCsvImportToTheSameList_data();
    void jsonAndCsvImportToTheSameList();
    void jsonWritesWholeNumbersAsNumbers();
    void csvGuardsFormulas();
    void prometheus();
    void prometheusTargetsImportBack();
    void gatus();
    void checksTravelWithJsonOnly();
};

void LinkExportTest::jsonAndCsvImportToTheSameList_data()
{
    // The column is a plain int, cast back to ExportFormat in the test, so the enum itself never
    // has to pass through Qt's meta-type system.
    QTest::addColumn<int>("format");
    QTest::newRow("json") << int(ExportFormat::Json);
    QTest::newRow("csv") << int(ExportFormat::Csv);
}

void LinkExportTest::jsonAndCsvImportToTheSameList()
{
    QFETCH(int, format);
    QList<ApiData> links = hostileLinks();
    // The links go out with ids 100 to 106 while the expected list has none, so an id that
    // survived the export and import would fail the comparison.
    for (qsizetype i = 0; i < links.size(); ++i)
        links[i].id = 100 + i;
    const ExportResult result = exportLinks(links, ExportFormat(format));
    QCOMPARE(result.files.size(), 1);
    QList<ApiData> expected;
    for (const ApiData& link : links)
        expected.append(withoutId(link));
    // Compares whole links in order. For CSV this also proves that the import takes off the
    // apostrophe the export puts before a name such as "=HYPERLINK(...)", and that quotes, commas
    // and newlines inside a name survive.
    QCOMPARE(importedFrom(result.files.first().content), expected);
}

void LinkExportTest::jsonWritesWholeNumbersAsNumbers()
{
    // Neither value can become a whole number without loss: "2.5" has a fraction, and "05" would
    // come back as "5". Both must stay strings.
    ApiData odd = LinkFixture(u"odd"_s).time(u"2.5"_s).executionTime(u"05"_s);
    odd.errorDuration.reset();
    const QByteArray out = exportLinks({odd}, ExportFormat::Json).files.first().content;
    // The parsed link is const, and operator[] on a const Json needs the key to exist. An unset
    // value must therefore be written as null, not left out.
    const Json link = Json::parse(out.constBegin(), out.constEnd())["links"][0];
    QCOMPARE(link["interval"], Json("2.5"));
    QVERIFY(link["errorWait"].is_null());
    QCOMPARE(link["timeout"], Json("05"));
    QCOMPARE(link["active"], Json(true));
    const QByteArray plain =
        exportLinks({LinkFixture(u"p"_s).build()}, ExportFormat::Json).files.first().content;
    const Json p = Json::parse(plain.constBegin(), plain.constEnd())["links"][0];
    // Json(10) and Json("10") are not equal, so these lines check the type as well as the value.
    QCOMPARE(p["interval"], Json(10));
    QCOMPARE(p["errorWait"], Json(30));
    QCOMPARE(p["timeout"], Json(5000));
}

void LinkExportTest::csvGuardsFormulas()
{
    const QList<ApiData> links{
        LinkFixture(u"=1+1"_s).url(u"https://a.test/"_s),
        LinkFixture(u"+x"_s).url(u"https://b.test/"_s).time(u"-5"_s),
        LinkFixture(u"@SUM(A1)"_s).url(u"https://c.test/"_s),
        LinkFixture(u"\tTab"_s).url(u"https://d.test/"_s),
        LinkFixture(u"\rCR"_s).url(u"https://e.test/"_s),
        LinkFixture(u"safe"_s).url(u"https://f.test/"_s),
    };
    const QString csv =
        QString::fromUtf8(exportLinks(links, ExportFormat::Csv).files.first().content);
    // Splitting on CR LF works because no name here holds that pair. The lone CR in the fifth link
    // stays inside its field.
    const QStringList lines = csv.split(u"\r\n"_s);
    QCOMPARE(lines.at(0), u"url,name,interval,error_duration,timeout,active"_s);
    QCOMPARE(lines.at(1), u"https://a.test/,'=1+1,10,30,5000,true"_s);
    // The guard covers every column that needs it, not just names: the interval "-5" gets its
    // apostrophe too.
    QCOMPARE(lines.at(2), u"https://b.test/,'+x,'-5,30,5000,true"_s);
    QCOMPARE(lines.at(3), u"https://c.test/,'@SUM(A1),10,30,5000,true"_s);
    QCOMPARE(lines.at(4), u"https://d.test/,'\tTab,10,30,5000,true"_s);
    // A CR counts as a line break in CSV, so this field is quoted as well as guarded, with the
    // apostrophe inside the quotes. The tab in the line above needs only the guard.
    QCOMPARE(lines.at(5), u"https://e.test/,\"'\rCR\",10,30,5000,true"_s);
    QCOMPARE(lines.at(6), u"https://f.test/,safe,10,30,5000,true"_s);
}

void LinkExportTest::prometheus()
{
    const QList<ApiData> links = hostileLinks();
    const ExportResult result = exportLinks(links, ExportFormat::Prometheus);
    QCOMPARE(result.files.size(), 3);

    // One module per distinct time-out: 5000, 2000, none (0), 90000.
    const YAML::Node blackbox = YAML::Load(fileOf(result, u"blackbox.yml"_s).toStdString());
    const YAML::Node modules = blackbox["modules"];
    QCOMPARE(int(modules.size()), 4);
    // Collected here so that the loop over the targets can check that each one names a module that
    // really exists in blackbox.yml.
    std::set<std::string> moduleNames;
    for (const auto& module : modules) {
        moduleNames.insert(module.first.as<std::string>());
        const YAML::Node m = module.second;
        QCOMPARE(text(m["prober"]), u"http"_s);
        QCOMPARE(text(m["http"]["method"]), u"GET"_s);
        QCOMPARE(text(m["http"]["headers"]["Accept"]), u"*/*"_s);
        QCOMPARE(m["http"]["follow_redirects"].as<bool>(), true);
        QCOMPARE(m["http"]["enable_http2"].as<bool>(), false);
        QCOMPARE(m["http"]["tls_config"]["insecure_skip_verify"].as<bool>(), false);
        // A missing key gives an undefined node, which tests as false, so this asserts that the
        // key was not written at all.
        QVERIFY(!m["http"]["proxy_url"]);
        QVERIFY(!m["http"]["valid_status_codes"]); // the default: 2xx
    }
    QCOMPARE(text(modules["tessarly_http_2000ms"]["timeout"]), u"2000ms"_s);
    // A time-out of 0 means no limit, so its module leaves the key out instead of writing 0ms.
    QVERIFY(!modules["tessarly_http_no_timeout"]["timeout"]);

    const QByteArray targetsJson = fileOf(result, u"targets.json"_s);
    const Json targets = Json::parse(targetsJson.constBegin(), targetsJson.constEnd());
    QCOMPARE(int(targets.size()), links.size());
    // Targets are matched to links by index, so the export must keep the links' order and write
    // one group for each link.
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const Json& group = targets[i];
        const ApiData& link = links.at(qsizetype(i));
        QCOMPARE(QString::fromStdString(group["targets"][0].get<std::string>()), *link.url);
        const Json& labels = group["labels"];
        QCOMPARE(QString::fromStdString(labels["name"].get<std::string>()), *link.nama);
        QVERIFY(moduleNames.count(labels["__param_module"].get<std::string>()));
        // Prometheus label values are strings, so the state is the text "true" or "false", not a
        // JSON boolean.
        QCOMPARE(labels["active"], Json(link.status == 1 ? "true" : "false"));
    }

    // One job per distinct interval (60, 10, 300, and 0 scraped every second).
    const YAML::Node prometheus = YAML::Load(fileOf(result, u"prometheus.yml"_s).toStdString());
    QStringList intervals;
    for (const YAML::Node& job : prometheus["scrape_configs"]) {
        intervals << text(job["scrape_interval"]);
        QCOMPARE(text(job["metrics_path"]), u"/probe"_s);
        QCOMPARE(text(job["file_sd_configs"][0]["files"][0]), u"targets.json"_s);
        const YAML::Node relabel = job["relabel_configs"];
        QCOMPARE(text(relabel[0]["action"]), u"keep"_s);
        // All jobs read the same targets.json, and the keep rule leaves each job only the links of
        // its own interval. The regex is the bare number, so "60" goes with a scrape_interval of
        // "60s". Without the rule every job would probe every link.
        QCOMPARE(text(relabel[0]["regex"]) + u's', text(job["scrape_interval"]));
        // The rules are checked by position, so inserting one before the fifth shifts this index.
        QCOMPARE(text(relabel[4]["replacement"]), u"127.0.0.1:9115"_s);
    }
    // The links come in the order 60, 10, 300, 10, 10, 0, 10. The jobs must come out sorted as
    // numbers, without repeats, and with 0 turned into 1s.
    QCOMPARE(intervals, (QStringList{u"1s"_s, u"10s"_s, u"60s"_s, u"300s"_s}));

    // What cannot be expressed is listed and written into the files as comments.
    const QString notes = result.notes.join(u'\n');
    QVERIFY(notes.contains(u"not valid JSON"_s));
    QVERIFY(notes.contains(u"wait after a failure"_s));
    QVERIFY(notes.contains(u"an interval of 0 s"_s));
    // This link's time-out of 90 s is longer than its interval of 10 s. The note must give both
    // name and URL so the user can find the link.
    QVERIFY(notes.contains(u"\"null\" (https://null.test/): the time-out of 90000 ms"_s));
    // Searched in the raw bytes, because a YAML parser drops comments.
    QVERIFY(fileOf(result, u"blackbox.yml"_s).contains("# - A 2xx answer declared as JSON"));
    QVERIFY(fileOf(result, u"prometheus.yml"_s).contains("# - The wait after a failure"));
}

void LinkExportTest::prometheusTargetsImportBack()
{
    const QList<ApiData> links = hostileLinks();
    const QByteArray targets =
        fileOf(exportLinks(links, ExportFormat::Prometheus), u"targets.json"_s);
    // Only targets.json is read back, so just the URL, name, state and interval are compared. The
    // time-out itself is set in blackbox.yml.
    const QList<ApiData> back = importedFrom(targets);
    QCOMPARE(back.size(), links.size());
    for (qsizetype i = 0; i < links.size(); ++i) {
        QCOMPARE(back.at(i).url, links.at(i).url);
        QCOMPARE(back.at(i).nama, links.at(i).nama);
        QCOMPARE(back.at(i).status, links.at(i).status);
        // Interval 0 went out as a 1 s scrape.
        QCOMPARE(back.at(i).time, links.at(i).time == u"0"_s ? u"1"_s : links.at(i).time);
    }
}

void LinkExportTest::gatus()
{
    const QList<ApiData> links = hostileLinks();
    const ExportResult result = exportLinks(links, ExportFormat::Gatus);
    QCOMPARE(result.files.size(), 1);
    const QByteArray config = fileOf(result, u"config.yaml"_s);
    const YAML::Node endpoints = YAML::Load(config.toStdString())["endpoints"];
    QCOMPARE(int(endpoints.size()), links.size());
    for (std::size_t i = 0; i < endpoints.size(); ++i) {
        const YAML::Node e = endpoints[i];
        const ApiData& link = links.at(qsizetype(i));
        QCOMPARE(text(e["name"]), *link.nama);
        QCOMPARE(text(e["url"]), *link.url);
        QCOMPARE(e["enabled"].as<bool>(), link.status == 1);
        QCOMPARE(text(e["headers"]["Accept"]), u"*/*"_s);
        QCOMPARE(e["client"]["insecure"].as<bool>(), false);
    }
    // Entry 1 is the link with the 2000 ms time-out, and the limit is the third condition, after
    // the two that every endpoint has.
    QCOMPARE(text(endpoints[1]["conditions"][2]), u"[RESPONSE_TIME] < 2000"_s);
    QCOMPARE(int(endpoints[3]["conditions"].size()), 2); // time-out 0: no limit

    // And Gatus's endpoints import back with their intervals, time-outs and states.
    const QList<ApiData> back = importedFrom(config);
    QCOMPARE(back.size(), links.size());
    for (qsizetype i = 0; i < links.size(); ++i) {
        QCOMPARE(back.at(i).url, links.at(i).url);
        QCOMPARE(back.at(i).nama, links.at(i).nama);
        QCOMPARE(back.at(i).status, links.at(i).status);
        // A time-out of 0 went out as no condition at all, so the file holds nothing from which
        // the import could restore the 0.
        if (links.at(i).executionTime != u"0"_s)
            QCOMPARE(back.at(i).executionTime, links.at(i).executionTime);
    }
    QVERIFY(config.contains("# - Tessarly follows at most 5 redirects"));
    // Gatus has no scrape that would cut a long time-out short.
    QVERIFY(!result.notes.join(u'\n').contains(u"scrape"_s));
}

void LinkExportTest::checksTravelWithJsonOnly()
{
    ApiData a;
    a.id = 4;
    a.nama = u"Orders"_s;
    a.url = u"https://api.example/orders"_s;
    a.time = u"30"_s;
    a.status = 1;
    ApiData b = a;
    // A copy of the first link under an id that has no entry in the checks map, to show that
    // checks follow the id.
    b.id = 5;
    b.url = u"https://api.example/plain"_s;
    checks::LinkChecks c;
    checks::HeaderSetting token;
    token.name = u"Authorization"_s;
    token.value = u"Bearer t0k3n"_s;
    token.secret = true;
    token.secretRef = u"header-4"_s;
    checks::HeaderSetting plain;
    plain.name = u"X-Tenant"_s;
    plain.value = u"acme"_s;
    c.headers = {token, plain};
    c.expectStatus = u"200-299, 401"_s;
    c.bodyNotContains = u"error"_s;
    c.certWarnDays = 30;
    c.muted = true;
    const ChecksById checks{{4, c}};

    const ExportResult json = exportLinks({a, b}, ExportFormat::Json, checks);
    const QByteArray file = json.files.at(0).content;
    // Neither the secret's value nor the reference to where it is kept may appear anywhere in the
    // file, so the raw bytes are searched.
    QVERIFY(!file.contains("t0k3n"));
    QVERIFY(!file.contains("header-4"));
    const auto root = nlohmann::json::parse(file.toStdString());
    QVERIFY(root["links"][0].contains("checks"));
    QVERIFY(!root["links"][1].contains("checks")); // a link without checks: as before
    // Read back: the same checks, the placeholder as no value and no reference.
    const ImportPlan plan = planImport(file, {});
    QCOMPARE(plan.added.size(), qsizetype(2));
    checks::LinkChecks expected = c;
    // Index 0 is the secret header. Its name and secret flag must still come back, and the plain
    // header X-Tenant keeps its value "acme".
    expected.headers[0].value.clear();
    expected.headers[0].secretRef.clear();
    QCOMPARE(plan.added.at(0).checks, expected);
    QVERIFY(plan.added.at(1).checks.isEmpty());

    // A file with a hostile header is refused as a row, nothing of it kept.
    QByteArray hostile = file;
    // The doubled backslashes put the JSON escapes \r\n into the file, which the parser turns into
    // a real line break inside the header value. Raw line breaks would make the JSON itself
    // invalid and test something else.
    hostile.replace("acme", "acme\\r\\nHost: evil");
    const ImportPlan refused = planImport(hostile, {});
    // The link without checks is still accepted: one bad row does not reject the file.
    QCOMPARE(refused.added.size(), qsizetype(1));
    QCOMPARE(refused.refused.size(), qsizetype(1));
    QVERIFY2(refused.refused.at(0).reason.contains(u"line breaks"_s),
             qPrintable(refused.refused.at(0).reason));

    // The other formats cannot carry them, and say so.
    const ExportResult csv = exportLinks({a, b}, ExportFormat::Csv, checks);
    QVERIFY(!csv.files.at(0).content.contains("Authorization"));
    QCOMPARE(csv.notes.size(), qsizetype(1));
    QVERIFY(csv.notes.at(0).contains(u"only by the JSON export"_s));
}

QTEST_GUILESS_MAIN(LinkExportTest)
#include "LinkExportTest.moc"
