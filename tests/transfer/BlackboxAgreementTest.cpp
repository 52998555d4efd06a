// The Prometheus export checked against the real engines: links pointing at a scripted server
// are exported, the Debian prometheus-blackbox-exporter runs on 127.0.0.1 with the exported
// blackbox.yml and probes each target with the module its group names, and its probe_success
// must match Tessarly's own verdict for the same link (the one declared exception aside).
// promtool must accept the exported prometheus.yml with its targets.json.
#include "probe/HttpClient.h"
#include "probe/HttpEngine.h"
#include "transfer/LinkExport.h"

#include "LinkFixture.h"
#include "ScriptedHttpServer.h"
#include "Wait.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

#include <memory>

using namespace Qt::StringLiterals;
using namespace tessarly;
using namespace tessarly::test;
using namespace tessarly::transfer;
using Json = nlohmann::json;

namespace {

// Bounds the exporter's configuration check, its start-up until it reports healthy, and promtool's
// check, in milliseconds.
constexpr int exporterStartMs = 15'000;

// Gives an empty string when the tool is not on PATH; the callers test for that to skip or to
// leave a case out.
QString findTool(const QString& name)
{
    return QStandardPaths::findExecutable(name);
}

/// A port on 127.0.0.1 that nothing listens on right now.
quint16 freePort()
{
    // Port 0 asks the system to pick a free port, which serverPort() then tells. A result of 0
    // from this function means that listening failed, and initTestCase() checks for it.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = probe.serverPort();
    // The port has to be released here, or the exporter could not bind it.
    probe.close();
    return port;
}

/// GETs `url` on the event loop (the scripted server answers on the same loop); the body, or
/// nothing when no answer came.
std::optional<QByteArray> httpGet(QNetworkAccessManager& network, const QUrl& url,
                                  const QList<QPair<QByteArray, QByteArray>>& headers = {},
                                  int timeoutMs = 20'000)
{
    QNetworkRequest request(url);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    // The caller owns the reply that get() returns. Held this way it is deleted on each return
    // path, and deleting one that still runs after a time-out also aborts it.
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    if (!waitUntil([&] { return reply->isFinished(); }, timeoutMs))
        return std::nullopt;
    // Qt reports 4xx and 5xx statuses as errors too, so a body comes back only from an answer that
    // succeeded.
    if (reply->error() != QNetworkReply::NoError)
        return std::nullopt;
    return reply->readAll();
}

} // namespace

// QtTest runs initTestCase() first, then the tests in the order declared, then cleanupTestCase().
// The first fills the members and starts the exporter, and the tests only read what it left. When
// it skips, for want of the exporter, the tests do not run either.
class BlackboxAgreementTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void verdictsAgree();
    void promtoolAcceptsTheConfiguration();

private:
    // One link to compare. The label is also the link's name, and verdictsAgree() picks its
    // special cases by that text, so a changed label must be changed there too.
    struct Case
    {
        QString label;
        ApiData link;
    };

    // Holds the exported files and the TLS certificate. It is declared before the exporter's
    // process, so it is destroyed after it and the files outlast their reader.
    QTemporaryDir m_dir;
    ScriptedHttpServer m_server;
    // Stays null when the self-signed case is left out.
    std::unique_ptr<ScriptedHttpServer> m_tls;
    // The order matters: case i is expected to be group i of targets.json.
    QList<Case> m_cases;
    // Kept after the files are written because verdictsAgree() looks up the declared redirect
    // difference in its notes.
    ExportResult m_export;
    std::unique_ptr<QProcess> m_exporter;
    quint16 m_exporterPort = 0;
};

// Scripts the answers, builds one link per case, exports them, lets the exporter check the written
// file and then starts it. The links must all be added before the export, since the exporter reads
// what was written here.
void BlackboxAgreementTest::initTestCase()
{
    if (findTool(u"prometheus-blackbox-exporter"_s).isEmpty())
        QSKIP("prometheus-blackbox-exporter is not installed (scripts/setup installs it)");
    QVERIFY(m_dir.isValid());
    QVERIFY(m_server.start());

    m_server.script(u"/ok"_s, ScriptedReply::make(200, "text/plain", "fine"));
    m_server.script(u"/error"_s, ScriptedReply::make(500, "text/plain", "broken"));
    m_server.script(u"/missing"_s, ScriptedReply::make(404, "text/plain", "gone"));
    // The chains sit on both sides of the two redirect limits. With 5 hops both engines arrive,
    // with 6 and 10 only the exporter does, and 11 is too many for either.
    m_server.scriptRedirects(u"/five"_s, 5, m_server.url(u"/ok"_s));
    m_server.scriptRedirects(u"/six"_s, 6, m_server.url(u"/ok"_s));
    m_server.scriptRedirects(u"/ten"_s, 10, m_server.url(u"/ok"_s));
    m_server.scriptRedirects(u"/eleven"_s, 11, m_server.url(u"/ok"_s));
    ScriptedReply slow = ScriptedReply::make(200, "text/plain", "late");
    // A head after 2500 ms is too late for the 1000 ms time-out of /slow but well within the 6000
    // ms of /quick, so the time-out alone decides between the two cases.
    slow.headDelayMs = 2500;
    m_server.script(u"/slow"_s, slow);
    m_server.script(u"/quick"_s, slow); // the same answer, within a longer time-out

    // Time-outs are texts in milliseconds, as a link stores them.
    const auto add = [this](const QString& label, const QString& url, const QString& timeout) {
        m_cases.append({label, LinkFixture(label).url(url).executionTime(timeout)});
    };
    // No expected verdict is given with a case: apart from two redirect cases, the test asks only
    // that both engines say the same.
    add(u"200"_s, m_server.url(u"/ok"_s), u"5000"_s);
    add(u"500"_s, m_server.url(u"/error"_s), u"5000"_s);
    add(u"404"_s, m_server.url(u"/missing"_s), u"5000"_s);
    add(u"5 redirects"_s, m_server.url(u"/five/1"_s), u"5000"_s);
    add(u"6 redirects"_s, m_server.url(u"/six/1"_s), u"5000"_s);
    add(u"10 redirects"_s, m_server.url(u"/ten/1"_s), u"5000"_s);
    add(u"11 redirects"_s, m_server.url(u"/eleven/1"_s), u"5000"_s);
    add(u"head later than the time-out"_s, m_server.url(u"/slow"_s), u"1000"_s);
    add(u"head within the time-out"_s, m_server.url(u"/quick"_s), u"6000"_s);

    // The case needs a TLS backend to serve it and the openssl tool for the certificate. Without
    // them the list is one case shorter, and later counts follow m_cases, so nothing else has to
    // change.
    if (QSslSocket::supportsSsl() && !findTool(u"openssl"_s).isEmpty()) {
        QString error;
        const auto certificate = makeSelfSignedCertificate(m_dir.path(), &error);
        QVERIFY2(certificate, qPrintable(error));
        m_tls = std::make_unique<ScriptedHttpServer>();
        QVERIFY(m_tls->start(certificate));
        m_tls->script(u"/ok"_s, ScriptedReply::make(200, "text/plain", "secret"));
        add(u"self-signed https"_s, m_tls->url(u"/ok"_s), u"5000"_s);
    } else {
        qWarning("no TLS backend or openssl tool: the self-signed case is left out");
    }

    // Keeps the order of m_cases, on which the matching by index in verdictsAgree() rests.
    QList<ApiData> links;
    for (const Case& c : m_cases)
        links.append(c.link);
    m_export = exportLinks(links, ExportFormat::Prometheus);
    // writeExport() returns an error text, so an empty string means that the files were written.
    QCOMPARE(writeExport(m_export, ExportFormat::Prometheus, m_dir.path()), QString());

    const QString config = m_dir.filePath(u"blackbox.yml"_s);
    // Checking the file in a run of its own makes a rejected blackbox.yml fail with the exporter's
    // message instead of as a start that never turns healthy.
    QProcess check;
    check.start(findTool(u"prometheus-blackbox-exporter"_s),
                {u"--config.file="_s + config, u"--config.check"_s});
    QVERIFY(check.waitForFinished(exporterStartMs));
    QVERIFY2(check.exitCode() == 0, check.readAllStandardError().constData());

    m_exporterPort = freePort();
    QVERIFY(m_exporterPort != 0);
    m_exporter = std::make_unique<QProcess>();
    // Puts both output streams into the one readAll() of the failure message below.
    m_exporter->setProcessChannelMode(QProcess::MergedChannels);
    m_exporter->start(
        findTool(u"prometheus-blackbox-exporter"_s),
        {u"--config.file="_s + config, u"--web.listen-address=127.0.0.1:%1"_s.arg(m_exporterPort)});
    // This tells only that the process runs, not that it listens yet; the health check below waits
    // for that.
    QVERIFY(m_exporter->waitForStarted());
    QNetworkAccessManager network;
    const QUrl health(u"http://127.0.0.1:%1/-/healthy"_s.arg(m_exporterPort));
    // A refused connection ends a try at once, and waitUntil() starts the next one about 5 ms
    // later. A try that hangs is given up after 1000 ms, so one stuck request cannot use up the
    // whole 15 s.
    QVERIFY2(
        waitUntil([&] { return httpGet(network, health, {}, 1000).has_value(); }, exporterStartMs),
        m_exporter->readAll().constData());
}

// Also runs after a skipped or failed initTestCase(), when there may be no exporter to stop.
void BlackboxAgreementTest::cleanupTestCase()
{
    if (m_exporter && m_exporter->state() != QProcess::NotRunning) {
        // Asks politely first and kills only after 5 s. The wait that follows lets the process end
        // before the QProcess is destroyed.
        m_exporter->terminate();
        if (!m_exporter->waitForFinished(5000))
            m_exporter->kill();
        m_exporter->waitForFinished(5000);
    }
}

// Takes the cases one by one: Tessarly probes the link, then the exporter probes the same target
// with the module of its group, and the two verdicts are compared. Last come the headers that the
// exporter sent for the 200 case.
void BlackboxAgreementTest::verdictsAgree()
{
    // A file that cannot be opened gives empty bytes, which Json::parse() rejects with an
    // exception.
    const QByteArray targetsJson = [&] {
        QFile f(m_dir.filePath(u"targets.json"_s));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    const Json groups = Json::parse(targetsJson.constBegin(), targetsJson.constEnd());
    // Must come before the loop, because indexing a const JSON array does not check the range.
    QCOMPARE(int(groups.size()), m_cases.size());

    QNetworkAccessManager network;
    HttpEngine engine;
    HttpClient client(engine);
    // The multiline option lets ^ and $ match at each line of the metrics text. Without it the
    // pattern would have to match the whole body. The captured digit is 1 for success.
    const QRegularExpression success(u"^probe_success (\\d)$"_s,
                                     QRegularExpression::MultilineOption);
    // Collects the verdicts so far, so a mismatch is reported together with the cases before it.
    QStringList table;
    QList<ScriptedHttpServer::Request> exporterRequests;
    for (qsizetype i = 0; i < m_cases.size(); ++i) {
        const Case& c = m_cases.at(i);
        const Json& group = groups[std::size_t(i)];
        const QString target = QString::fromStdString(group["targets"][0].get<std::string>());
        // Proves that group and case belong together before their verdicts are compared.
        QCOMPARE(target, *c.link.url);
        // Prometheus turns a __param_module label into the module parameter of the request; the
        // query below does the same by hand.
        const QString module =
            QString::fromStdString(group["labels"]["__param_module"].get<std::string>());

        // Tessarly's own verdict for the link.
        auto probe = client.getData(c.link);
        // result() on an unfinished future would block this thread, and with it the scripted
        // server that has to answer the probe.
        QVERIFY(waitFor(probe, 20'000));
        const bool tessarlyOk = probe.result().ok;

        // The exporter's, as Prometheus would ask for it (its scrape time-out of the job: the
        // link's interval).
        const qsizetype requestsBefore = m_server.requests().size();
        QUrl url(u"http://127.0.0.1:%1/probe"_s.arg(m_exporterPort));
        QUrlQuery query;
        query.addQueryItem(u"target"_s, target);
        query.addQueryItem(u"module"_s, module);
        url.setQuery(query);
        // The header is in seconds, unlike the link's time-out. The exporter shortens its own
        // time-out to fit it, so the fixture's interval of 10 s has to leave room for the longest
        // time-out here, 6000 ms.
        const auto body =
            httpGet(network, url, {{"X-Prometheus-Scrape-Timeout-Seconds", c.link.time.toUtf8()}});
        QVERIFY2(body, qPrintable(c.label));
        const auto match = success.match(QString::fromUtf8(*body));
        QVERIFY2(match.hasMatch(), body->constData());
        const bool exporterOk = match.captured(1) == u"1"_s;
        // Tessarly's own request was recorded before the count was taken, so mid() leaves just
        // what the exporter sent.
        if (c.label == u"200"_s)
            exporterRequests = m_server.requests().mid(requestsBefore);
        table << u"%1: tessarly %2, blackbox %3"_s.arg(c.label, tessarlyOk ? u"up"_s : u"down"_s,
                                                       exporterOk ? u"up"_s : u"down"_s);

        if (c.label == u"6 redirects"_s || c.label == u"10 redirects"_s) {
            // The one difference the exporter cannot avoid, declared in the export's notes and
            // in blackbox.yml: Tessarly stops after 5 redirects, the exporter follows up to 10.
            QVERIFY(!tessarlyOk);
            // Both verdicts are pinned here, as is the note that announces the difference. The
            // exception therefore holds only while the export declares it, and the comparison for
            // equality is skipped.
            QVERIFY(exporterOk);
            QVERIFY(m_export.notes.join(u' ').contains(
                u"Tessarly follows at most 5 redirects and fails on the 6th; the other engine "
                u"follows up to 10."_s));
            continue;
        }
        QVERIFY2(tessarlyOk == exporterOk, qPrintable(table.join(u"; "_s)));
    }
    qInfo().noquote() << table.join(u"\n"_s);

    // What the exporter sent for the 200: one GET over HTTP/1.1 with Accept: */* and no
    // User-Agent, as Tessarly's probe.
    QCOMPARE(exporterRequests.size(), 1);
    // first() relies on the size check just above.
    const auto& request = exporterRequests.first();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.version, QByteArray("HTTP/1.1"));
    // Header names may come in any case, so they are lowered for the exact look-ups below.
    QStringList names;
    for (const auto& [name, value] : request.headers) {
        names << QString::fromLatin1(name).toLower();
        if (name.compare("accept", Qt::CaseInsensitive) == 0)
            QCOMPARE(value, QByteArray("*/*"));
    }
    qInfo() << "the exporter's request headers:" << names;
    // The loop compares the value only if the header is there, so its presence needs a check of
    // its own.
    QVERIFY(names.contains(u"accept"_s));
    QVERIFY(!names.contains(u"user-agent"_s));
}

// Uses the files that initTestCase() wrote and does not need the running exporter.
void BlackboxAgreementTest::promtoolAcceptsTheConfiguration()
{
    const QString promtool = findTool(u"promtool"_s);
    if (promtool.isEmpty())
        QSKIP("promtool is not installed (scripts/setup installs the prometheus package)");
    QProcess check;
    check.setProcessChannelMode(QProcess::MergedChannels);
    // Prometheus resolves the relative targets.json against the directory of the configuration, so
    // both files have to lie in the same directory.
    check.start(promtool, {u"check"_s, u"config"_s, m_dir.filePath(u"prometheus.yml"_s)});
    QVERIFY(check.waitForFinished(exporterStartMs));
    const QByteArray output = check.readAll();
    // An exit code means something only after a normal exit, hence the check of the status first.
    QVERIFY2(check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0,
             output.constData());
    QVERIFY2(output.contains("SUCCESS"), output.constData());
}

// Makes a main() with a QCoreApplication, whose event loop serves the scripted servers and the
// network requests without a display.
QTEST_GUILESS_MAIN(BlackboxAgreementTest)
#include "BlackboxAgreementTest.moc"
