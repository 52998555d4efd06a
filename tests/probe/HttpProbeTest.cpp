#include "probe/CurlMemory.h"
#include "probe/HttpClient.h"
#include "probe/HttpEngine.h"
#include "probe/ProbeText.h"

#include "LinkFixture.h"
#include "ScriptedHttpServer.h"
#include "Wait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;
using namespace tessarly;
using tessarly::test::LinkFixture;
using tessarly::test::ScriptedHttpServer;
using tessarly::test::ScriptedReply;

namespace {

// Only the address and the execution time reach the probe; no time-out unless one is given.
ApiData link(const QString& url, std::optional<QString> executionTime = std::nullopt)
{
    return LinkFixture().url(url).executionTime(std::move(executionTime));
}

ProbeResult await(QFuture<ProbeResult> future, int timeoutMs = 15'000)
{
    if (!tessarly::test::waitFor(future, timeoutMs))
        return ProbeResult{false, -1, u"<probe did not finish in time>"_s};
    return future.result();
}

const QString connectionErrorStart = u"The connection errored: "_s;
const QString connectionErrorEnd =
    u" This indicates an error which most likely cannot be solved by the library."_s;

} // namespace

/// Probes against a scripted server on 127.0.0.1: the request, every failure path and the
/// receive time-out, all through the one engine on this thread's event loop.
class HttpProbeTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void requestIsOneFreshGetWithOnlyAccept();
    void outcomeOfStatusAndBody_data();
    void outcomeOfStatusAndBody();
    void phaseTimesAndBodySize();
    void wordsOfExecutionTimeNeverConnect();
    void unusableAddressesFailWithNull_data();
    void unusableAddressesFailWithNull();
    void redirects();
    void slowRedirectChainWithinOneTimeout();
    void hostThatDoesNotResolve();
    void refusedConnection();
    void headLaterThanTimeout();
    void noLimitWithZero();
    void pauseInsideBody();
    void bodyCap_data();
    void bodyCap();
    void connectionClosedMidBody();
    void certificateThatFailsVerification();
    void everyHttpsProbeMakesAFullHandshake();
    void clientGoneWhileProbeRuns();
    void reusedHandleCarriesNothingOver();
    void receiveBuffersGoFromTransferToTransfer();
    void burstOfProbesAllFinish();
    void probeCancelledWhileWaitingNeverStarts();

private:
    std::unique_ptr<ScriptedHttpServer> m_server;
    HttpEngine m_engine;
    HttpClient m_client{m_engine};
};

void HttpProbeTest::init()
{
    m_server = std::make_unique<ScriptedHttpServer>();
    QVERIFY(m_server->start());
}

void HttpProbeTest::requestIsOneFreshGetWithOnlyAccept()
{
    m_server->script(u"/ok"_s, ScriptedReply::make(200, "text/plain", "fine"));
    for (int i = 0; i < 2; ++i) {
        const ProbeResult result = await(m_client.getData(link(m_server->url(u"/ok"_s))));
        QVERIFY(result.ok);
        QCOMPARE(result.httpStatus, 200);
    }
    QCOMPARE(m_server->connectionCount(), 2); // nothing reused by the second probe
    const auto requests = m_server->requests();
    QCOMPARE(requests.size(), 2);
    const auto& request = requests.first();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.version, QByteArray("HTTP/1.1")); // persistent unless said otherwise
    QStringList names;
    for (const auto& [name, value] : request.headers) {
        names << QString::fromLatin1(name).toLower();
        if (name.compare("accept", Qt::CaseInsensitive) == 0)
            QCOMPARE(value, QByteArray("*/*"));
    }
    names.sort();
    QCOMPARE(names, QStringList({u"accept"_s, u"host"_s}));
}

void HttpProbeTest::outcomeOfStatusAndBody_data()
{
    QTest::addColumn<ScriptedReply>("reply");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("text");

    const QByteArray json = "application/json";
    QTest::newRow("204 empty") << ScriptedReply::make(204, {}, {}) << true << QString();
    QTest::newRow("200 invalid json")
        << ScriptedReply::make(200, json, "{nope") << false << u"null"_s;
    QTest::newRow("404 json") << ScriptedReply::make(404, json, R"({"error":"missing"})") << false
                              << u"({\n  \"error\": \"missing\"\n})"_s;
    QTest::newRow("500 json empty") << ScriptedReply::make(500, json, {}) << false << u"(null)"_s;
    QTest::newRow("503 text object") << ScriptedReply::make(503, "text/plain", R"({"z":0,"a":1})")
                                     << false << u"({\n  \"z\": 0,\n  \"a\": 1\n})"_s;

    // Past 51200 bytes the JSON is parsed on the thread pool; the outcome is the same.
    QByteArray big = R"({"pad":")" + QByteArray(60'000, 'p') + R"(","error":"missing"})";
    QTest::newRow("large 404 json")
        << ScriptedReply::make(404, json, big) << false
        << u"({\n  \"pad\": \""_s + QString(60'000, u'p') + u"\",\n  \"error\": \"missing\"\n})"_s;
    // Any large failure body has its text built on the pool, whatever its type.
    QTest::newRow("large 503 text object")
        << ScriptedReply::make(503, "text/plain", big) << false
        << u"({\n  \"pad\": \""_s + QString(60'000, u'p') + u"\",\n  \"error\": \"missing\"\n})"_s;
    const QByteArray prose = QByteArray("Service down. ").repeated(5000);
    QTest::newRow("large 500 text not json")
        << ScriptedReply::make(500, "text/html", prose) << false
        << probe::failureTextForText(QString::fromUtf8(prose));
    big.chop(1);
    QTest::newRow("large 200 invalid json")
        << ScriptedReply::make(200, json, big) << false << u"null"_s;
    ScriptedReply chunks = ScriptedReply::make(200, json, {});
    chunks.pieces = {{0, QByteArray(R"({"a":")") + QByteArray(60'000, 'a')},
                     {20, QByteArray(R"("})")}};
    chunks.sendContentLength = false; // counted after reading: the body ends with the connection
    QTest::newRow("large 200 json without length") << chunks << true << QString();
}

void HttpProbeTest::outcomeOfStatusAndBody()
{
    QFETCH(ScriptedReply, reply);
    QFETCH(bool, ok);
    QFETCH(QString, text);

    m_server->script(u"/x"_s, reply);
    const ProbeResult result = await(m_client.getData(link(m_server->url(u"/x"_s))));
    QCOMPARE(result.failureText, text);
    QCOMPARE(result.ok, ok);
    QCOMPARE(result.httpStatus, reply.status);
}

void HttpProbeTest::phaseTimesAndBodySize()
{
    // A plain http answer: every phase but TLS, in order, and the body's size as received
    // (also for a body that is read and dropped as it comes).
    ScriptedReply slow = ScriptedReply::make(200, "text/plain", QByteArray(3000, 'b'));
    slow.headDelayMs = 50;
    m_server->script(u"/ok"_s, slow);
    ProbeResult result = await(m_client.getData(link(m_server->url(u"/ok"_s))));
    QVERIFY(result.ok);
    QCOMPARE(result.bodyBytes, 3000);
    const PhaseTimes& p = result.phases;
    QCOMPARE(p.tlsUs, -1);
    QVERIFY2(p.nameLookupUs >= 0 && p.connectUs >= p.nameLookupUs,
             qPrintable(u"%1 %2"_s.arg(p.nameLookupUs).arg(p.connectUs)));
    QVERIFY(p.firstByteUs >= 50'000 && p.firstByteUs >= p.connectUs);
    QVERIFY(p.totalUs >= p.firstByteUs);

    // Nothing listens: no response, so no body size and no first byte.
    const QString url = m_server->url(u"/"_s);
    m_server->close();
    result = await(m_client.getData(link(url)));
    QVERIFY(!result.ok);
    QCOMPARE(result.bodyBytes, -1);
    QCOMPARE(result.phases.firstByteUs, -1);
    QCOMPARE(result.phases.connectUs, -1);

    // An address refused before any transfer: no phase at all.
    result = await(m_client.getData(link(u"example.com/no-scheme"_s)));
    QCOMPARE(result.phases, PhaseTimes{});
    QCOMPARE(result.bodyBytes, -1);
}

void HttpProbeTest::wordsOfExecutionTimeNeverConnect()
{
    m_server->script(u"/ok"_s, ScriptedReply::make(200, {}, {}));
    QFuture<ProbeResult> future = m_client.getData(link(m_server->url(u"/ok"_s), u"12ab"_s));
    QVERIFY(!future.isFinished()); // completes later on the loop, like every probe
    const ProbeResult result = await(future);
    QCOMPARE(result.failureText, u"Not a whole number"_s);
    QVERIFY(!result.ok);
    QTest::qWait(50);
    QCOMPARE(m_server->connectionCount(), 0);
}

void HttpProbeTest::unusableAddressesFailWithNull_data()
{
    QTest::addColumn<QString>("url");
    // The server's port is filled in; none of these may reach it.
    QTest::newRow("no scheme") << u"127.0.0.1:%1/ok"_s;
    QTest::newRow("other scheme") << u"ftp://127.0.0.1:%1/ok"_s;
    QTest::newRow("no host") << u"http:///ok"_s;
    QTest::newRow("one slash") << u"http:/127.0.0.1:%1/ok"_s;
    QTest::newRow("no slash") << u"http:127.0.0.1:%1/ok"_s;
    QTest::newRow("unparsable") << u"http://[::1/ok"_s;
    QTest::newRow("empty") << QString();
}

void HttpProbeTest::unusableAddressesFailWithNull()
{
    QFETCH(QString, url);
    m_server->script(u"/ok"_s, ScriptedReply::make(200, {}, {}));
    const QString address = url.contains(u"%1"_s) ? url.arg(m_server->serverPort()) : url;
    const ProbeResult result = await(m_client.getData(link(address)));
    QCOMPARE(result.failureText, u"null"_s);
    QVERIFY(!result.ok);
    QCOMPARE(m_server->connectionCount(), 0);
}

void HttpProbeTest::redirects()
{
    m_server->script(u"/final"_s, ScriptedReply::make(200, "text/plain", "here"));
    m_server->scriptRedirects(u"/five"_s, 5, u"/final"_s);
    m_server->scriptRedirects(u"/six"_s, 6, u"/final"_s);
    m_server->scriptRedirects(u"/away"_s, 1, u"ftp://127.0.0.1/file"_s);

    const ProbeResult five = await(m_client.getData(link(m_server->url(u"/five/1"_s))));
    QVERIFY2(five.ok, qPrintable(five.failureText));
    QCOMPARE(m_server->requests().last().target, QByteArray("/final"));

    const int before = m_server->requests().size();
    const ProbeResult six = await(m_client.getData(link(m_server->url(u"/six/1"_s))));
    QCOMPARE(six.failureText, u"null"_s);
    QCOMPARE(m_server->requests().size() - before, 6); // the sixth redirect is not followed

    const ProbeResult away = await(m_client.getData(link(m_server->url(u"/away/1"_s))));
    QCOMPARE(away.failureText, u"null"_s);

    // Only the final answer's content type counts, not the redirect's: as JSON, ["a","b"]
    // has the text form [a, b], which the reader refuses; as text it would come back indented.
    ScriptedReply moved = ScriptedReply::make(301, "text/plain", "moved");
    moved.headers.append({QByteArray("Location"), QByteArray("/strings")});
    m_server->script(u"/moved"_s, moved);
    m_server->script(u"/strings"_s, ScriptedReply::make(500, "application/json", R"(["a","b"])"));
    const ProbeResult strings = await(m_client.getData(link(m_server->url(u"/moved"_s))));
    QVERIFY2(strings.failureText.startsWith(u"[json.exception.parse_error"_s),
             qPrintable(strings.failureText));
    QCOMPARE(strings.httpStatus, 500);
}

void HttpProbeTest::slowRedirectChainWithinOneTimeout()
{
    // Three answers of 700 ms each: every one within a 1000 ms time-out, the chain not.
    ScriptedReply end = ScriptedReply::make(200, "text/plain", "at last");
    end.headDelayMs = 700;
    m_server->script(u"/end"_s, end);
    m_server->scriptRedirects(u"/chain"_s, 2, u"/end"_s, 700);

    QElapsedTimer clock;
    clock.start();
    const ProbeResult late = await(m_client.getData(link(m_server->url(u"/chain/1"_s), u"1000"_s)));
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(late.failureText, probe::receiveTimeoutText(1000));
    // It fails when the time-out runs out, during the second hop, not at the end of the chain.
    QVERIFY2(elapsed >= 950 && elapsed < 1900, qPrintable(QString::number(elapsed)));
    QVERIFY(m_server->requests().size() < 3);

    // A time-out longer than the whole chain lets it end as a success.
    const ProbeResult inTime =
        await(m_client.getData(link(m_server->url(u"/chain/1"_s), u"4000"_s)));
    QVERIFY2(inTime.ok, qPrintable(inTime.failureText));
}

void HttpProbeTest::hostThatDoesNotResolve()
{
    // A 64-character label cannot be put into a DNS query, so the system's resolver refuses
    // the name on the spot: no packet leaves the machine and the test does not wait on DNS.
    const QString host = QString(64, u'x') + u".invalid"_s;
    const ProbeResult result = await(m_client.getData(link(u"http://"_s + host + u"/"_s)));
    QVERIFY(!result.ok);
    QVERIFY2(result.failureText.startsWith(connectionErrorStart), qPrintable(result.failureText));
    QVERIFY(result.failureText.endsWith(connectionErrorEnd));
    QVERIFY2(result.failureText.contains(host), qPrintable(result.failureText));
}

void HttpProbeTest::refusedConnection()
{
    const QString url = m_server->url(u"/"_s);
    m_server->close(); // nothing listens on that port any more
    const ProbeResult result = await(m_client.getData(link(url)));
    QVERIFY2(result.failureText.startsWith(connectionErrorStart), qPrintable(result.failureText));
    QVERIFY(result.failureText.endsWith(connectionErrorEnd));
    QVERIFY2(result.failureText.contains(u"refused"_s, Qt::CaseInsensitive),
             qPrintable(result.failureText));
}

void HttpProbeTest::headLaterThanTimeout()
{
    ScriptedReply slow = ScriptedReply::make(200, "text/plain", "late");
    slow.headDelayMs = 2000;
    m_server->script(u"/slow"_s, slow);
    const ProbeResult result = await(m_client.getData(link(m_server->url(u"/slow"_s), u"1500"_s)));
    QCOMPARE(result.failureText, probe::receiveTimeoutText(1500));
    QVERIFY(result.failureText.contains(u"0:00:01.500000 to receive"_s));
    // The transfer was aborted before the failure came: the server loses its client.
    QTRY_COMPARE(m_server->abandonedCount(), 1);
}

void HttpProbeTest::noLimitWithZero()
{
    ScriptedReply slow = ScriptedReply::make(200, "text/plain", "late");
    slow.headDelayMs = 700;
    m_server->script(u"/slow"_s, slow);
    // With a limit of 300 ms this fails; with 0 (and with a negative value) it is awaited.
    QCOMPARE(await(m_client.getData(link(m_server->url(u"/slow"_s), u"300"_s))).failureText,
             probe::receiveTimeoutText(300));
    QVERIFY(await(m_client.getData(link(m_server->url(u"/slow"_s), u"0"_s))).ok);
    QVERIFY(await(m_client.getData(link(m_server->url(u"/slow"_s), u"-1"_s))).ok);
    // Limits past what the clock counts in nanoseconds are very long waits, not overflows.
    for (const QString& huge : {u"10000000000000"_s, u"9223372036854775807"_s}) {
        const ProbeResult result = await(m_client.getData(link(m_server->url(u"/slow"_s), huge)));
        QVERIFY2(result.ok, qPrintable(huge + u": "_s + result.failureText));
    }
}

void HttpProbeTest::pauseInsideBody()
{
    ScriptedReply stalls = ScriptedReply::make(200, "text/plain", {});
    stalls.pieces = {{0, "first"}, {1200, "second"}};
    m_server->script(u"/stalls"_s, stalls);
    // Each pause is shorter than the limit, their sum is not: the limit restarts per piece.
    ScriptedReply trickles = ScriptedReply::make(200, "text/plain", {});
    trickles.pieces = {{0, "a"}, {250, "b"}, {250, "c"}, {250, "d"}, {250, "e"}};
    m_server->script(u"/trickles"_s, trickles);
    // The head arrives in time; the first piece only much later: that wait is not limited.
    ScriptedReply lateBody = ScriptedReply::make(200, "text/plain", {});
    lateBody.pieces = {{900, "body"}};
    m_server->script(u"/late-body"_s, lateBody);

    const ProbeResult stalled =
        await(m_client.getData(link(m_server->url(u"/stalls"_s), u"500"_s)));
    QCOMPARE(stalled.failureText, probe::receiveTimeoutText(500));
    const ProbeResult trickled =
        await(m_client.getData(link(m_server->url(u"/trickles"_s), u"500"_s)));
    QVERIFY2(trickled.ok, qPrintable(trickled.failureText));
    const ProbeResult late =
        await(m_client.getData(link(m_server->url(u"/late-body"_s), u"500"_s)));
    QVERIFY2(late.ok, qPrintable(late.failureText));
}

void HttpProbeTest::bodyCap_data()
{
    QTest::addColumn<ScriptedReply>("reply");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("textStart");
    // 1: the probe stopped reading before the server was done; 0: it read all; -1: either.
    QTest::addColumn<int>("cutOff");

    const auto streamed = [](int status, const QByteArray& type, qint64 bytes) {
        ScriptedReply reply = ScriptedReply::make(status, type, {});
        reply.pieces.clear();
        reply.sendContentLength = false; // the end is the closing of the connection
        reply.streamBytes = bytes;
        return reply;
    };
    const QString cap = probe::bodyCapText();
    constexpr qint64 nineMB = 9'000'000;
    constexpr qint64 endless = 64LL * 1024 * 1024; // as far as the probe can tell

    // A 2xx body not declared as JSON decides nothing: it is read to its end and succeeds.
    QTest::newRow("200 text 9 MB with length")
        << ScriptedReply::make(200, "text/plain", QByteArray(nineMB, 't')) << true << QString()
        << 0;
    QTest::newRow("200 text 9 MB without length")
        << streamed(200, "text/plain", nineMB) << true << QString() << 0;
    // Bodies that must be held stop at the cap, with its text.
    QTest::newRow("200 json endless")
        << streamed(200, "application/json", endless) << false << cap << 1;
    QTest::newRow("500 text endless") << streamed(500, "text/plain", endless) << false << cap << 1;
    ScriptedReply declaredJson = ScriptedReply::make(200, "application/json", "[]");
    declaredJson.declaredLength = probe::bodyCapBytes + 1; // refused as soon as the head says so
    QTest::newRow("200 json declared past the cap") << declaredJson << false << cap << -1;
    ScriptedReply declaredFailure = ScriptedReply::make(502, "text/plain", "short");
    declaredFailure.declaredLength = probe::bodyCapBytes + 1;
    QTest::newRow("502 text declared past the cap") << declaredFailure << false << cap << -1;
    // Exactly at the cap is still read: the failure text comes from the body.
    QTest::newRow("500 text at the cap")
        << ScriptedReply::make(500, "text/plain", QByteArray(probe::bodyCapBytes, 'c')) << false
        << u"[json.exception.parse_error"_s << 0;
}

void HttpProbeTest::bodyCap()
{
    QFETCH(ScriptedReply, reply);
    QFETCH(bool, ok);
    QFETCH(QString, textStart);
    QFETCH(int, cutOff);

    m_server->script(u"/big"_s, reply);
    const ProbeResult result = await(m_client.getData(link(m_server->url(u"/big"_s))));
    QVERIFY2(result.failureText.startsWith(textStart), qPrintable(result.failureText.left(200)));
    QCOMPARE(result.ok, ok);
    QCOMPARE(result.httpStatus, reply.status);
    if (textStart == probe::bodyCapText())
        QVERIFY(result.failureText.contains(u"8 MiB"_s));
    if (cutOff == 1) // the probe stopped reading, not the server
        QTRY_COMPARE(m_server->abandonedCount(), 1);
    else if (cutOff == 0)
        QCOMPARE(m_server->abandonedCount(), 0);
}

void HttpProbeTest::connectionClosedMidBody()
{
    ScriptedReply cut = ScriptedReply::make(500, "application/json", R"({"a":)");
    cut.declaredLength = 100; // promises more than it sends, then closes
    m_server->script(u"/cut"_s, cut);
    QCOMPARE(await(m_client.getData(link(m_server->url(u"/cut"_s)))).failureText, u"null"_s);
}

void HttpProbeTest::certificateThatFailsVerification()
{
    if (!QSslSocket::supportsSsl())
        QSKIP("Qt has no TLS backend here");
    if (QStandardPaths::findExecutable(u"openssl"_s).isEmpty())
        QSKIP("no openssl tool to make the test certificate");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString error;
    const auto certificate = test::makeSelfSignedCertificate(dir.path(), &error);
    QVERIFY2(certificate, qPrintable(error));
    ScriptedHttpServer tls;
    QVERIFY(tls.start(certificate));
    tls.script(u"/ok"_s, ScriptedReply::make(200, "text/plain", "secret"));

    const ProbeResult result = await(m_client.getData(link(tls.url(u"/ok"_s))));
    QCOMPARE(result.failureText, u"null"_s);
    QVERIFY(!result.ok);
    QCOMPARE(tls.requests().size(), 0);  // the request never went out
    QTRY_VERIFY(tls.tlsFailures() >= 1); // the client broke the handshake off

    // The server itself is sound: a client that trusts this certificate completes the
    // handshake, so the probe failed on verification and not on a broken server.
    CURL* easy = curl_easy_init();
    QVERIFY(easy);
    const QByteArray url = tls.url(u"/ok"_s).toUtf8();
    const QByteArray ca = certificate->certificatePath.toUtf8();
    curl_easy_setopt(easy, CURLOPT_URL, url.constData());
    curl_easy_setopt(easy, CURLOPT_CAINFO, ca.constData());
    curl_easy_setopt(easy, CURLOPT_CONNECT_ONLY, 1L); // handshake and verification only
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    CURLM* multi = curl_multi_init();
    curl_multi_add_handle(multi, easy);
    int running = 1;
    QElapsedTimer clock;
    clock.start();
    // Drive curl and the server on this thread until the handshake is done.
    while (running && clock.elapsed() < 10'000) {
        curl_multi_perform(multi, &running);
        QTest::qWait(5);
    }
    int left = 0;
    CURLcode verified = CURLE_OPERATION_TIMEDOUT;
    while (CURLMsg* message = curl_multi_info_read(multi, &left))
        if (message->msg == CURLMSG_DONE)
            verified = message->data.result;
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    QCOMPARE(int(verified), int(CURLE_OK));
}

void HttpProbeTest::everyHttpsProbeMakesAFullHandshake()
{
    // openssl's own server keeps one session cache for all its connections, so it resumes
    // whatever session a client offers; a resumed handshake sends no certificate. Each of
    // these probes must get (and check) the server's certificate.
    if (QStandardPaths::findExecutable(u"openssl"_s).isEmpty())
        QSKIP("no openssl tool for the test server");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString error;
    const auto certificate = test::makeSelfSignedCertificate(dir.path(), &error);
    QVERIFY2(certificate, qPrintable(error));
    quint16 port = 0;
    {
        QTcpServer probeForPort;
        QVERIFY(probeForPort.listen(QHostAddress::LocalHost));
        port = probeForPort.serverPort();
    }
    QProcess server;
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(u"openssl"_s,
                 {u"s_server"_s, u"-accept"_s, u"127.0.0.1:"_s + QString::number(port), u"-cert"_s,
                  certificate->certificatePath, u"-key"_s, QDir(dir.path()).filePath(u"key.pem"_s),
                  u"-www"_s, u"-state"_s});
    QVERIFY(server.waitForStarted());
    QByteArray log;
    const auto readLog = [&] {
        log += server.readAll();
        return log;
    };
    QTRY_VERIFY_WITH_TIMEOUT(readLog().contains("ACCEPT"), 10'000);

    HttpEngine& engine = m_engine;
    engine.setCaFileForTests(certificate->certificatePath.toUtf8());
    const auto trustSystemAgain = qScopeGuard([&] { engine.setCaFileForTests({}); });
    const QString url = u"https://127.0.0.1:"_s + QString::number(port) + u"/"_s;
    constexpr int probes = 3;
    for (int i = 0; i < probes; ++i) {
        const ProbeResult result = await(m_client.getData(link(url)));
        QVERIFY2(result.ok, qPrintable(result.failureText));
        QCOMPARE(result.httpStatus, 200);
    }
    const auto certificatesSent = [&] {
        return readLog().count("SSL_accept:SSLv3/TLS write certificate\n");
    };
    QTRY_COMPARE(certificatesSent(), probes);
    server.kill();
    server.waitForFinished();
}

void HttpProbeTest::clientGoneWhileProbeRuns()
{
    ScriptedReply slow = ScriptedReply::make(404, "application/json", R"({"e":1})");
    slow.headDelayMs = 300;
    m_server->script(u"/slow"_s, slow);
    auto client = std::make_unique<HttpClient>(m_engine);
    QFuture<ProbeResult> first = client->getData(link(m_server->url(u"/slow"_s)));
    QFuture<ProbeResult> second = client->getData(link(m_server->url(u"/slow"_s)));
    QCOMPARE(m_engine.inFlight(), 2);
    client.reset(); // the card went away; its probes run to their end, nothing dangles
    const ProbeResult a = await(first);
    const ProbeResult b = await(second);
    QCOMPARE(a.failureText, u"({\n  \"e\": 1\n})"_s);
    QCOMPARE(b.failureText, a.failureText);
    QCOMPARE(m_engine.inFlight(), 0);
}

void HttpProbeTest::receiveBuffersGoFromTransferToTransfer()
{
    // libcurl's receive buffer is kept when a transfer ends and taken by the next one; every
    // answer still reads as its own. (The size classes themselves: tst_probe_curlmemory.)
    namespace memory = probe::curlmemory;
    const std::size_t bytes = memory::receiveBufferBytes();
    m_server->script(u"/warm"_s, ScriptedReply::make(200, "text/plain", "warm"));
    QVERIFY(await(m_client.getData(link(m_server->url(u"/warm"_s)))).ok);
    const std::size_t kept = memory::kept(bytes);
    QVERIFY(kept >= 1); // the buffer of the transfer that just ended

    for (int i = 0; i < 3; ++i) {
        const QByteArray body(2000 + i, char('a' + i));
        ScriptedReply reply = ScriptedReply::make(200, "application/json", "\"" + body + "\"");
        reply.headDelayMs = 200; // the transfer is under way for a while
        m_server->script(u"/body"_s, reply);
        QFuture<ProbeResult> probe = m_client.getData(link(m_server->url(u"/body"_s)));
        QTRY_COMPARE(memory::kept(bytes), kept - 1);
        const ProbeResult result = await(probe);
        QVERIFY2(result.ok, qPrintable(result.failureText));
        QCOMPARE(result.bodyBytes, body.size() + 2);
        QCOMPARE(memory::kept(bytes), kept);
    }
}

void HttpProbeTest::reusedHandleCarriesNothingOver()
{
    // Easy handles go from one probe to the next. A probe that followed redirects and read a
    // long body hands its handle on; the next probe of another address must still ask for
    // its own address on a fresh connection with only Accept, and report only its own answer.
    m_server->script(u"/final"_s, ScriptedReply::make(200, "text/plain", QByteArray(3000, 'f')));
    m_server->scriptRedirects(u"/hops"_s, 2, u"/final"_s);
    m_server->script(u"/missing"_s,
                     ScriptedReply::make(404, "application/json", R"({"error":"missing"})"));
    HttpEngine& engine = m_engine;

    const ProbeResult first = await(m_client.getData(link(m_server->url(u"/hops/1"_s))));
    QVERIFY2(first.ok, qPrintable(first.failureText));
    QCOMPARE(first.bodyBytes, 3000);
    const qsizetype idle = engine.idleHandles();
    QVERIFY(idle >= 1);
    const int connectionsBefore = m_server->connectionCount();
    const int requestsBefore = m_server->requests().size();

    QFuture<ProbeResult> next = m_client.getData(link(m_server->url(u"/missing"_s), u"5000"_s));
    // The probe takes a handle when it is handed to curl, on the engine's next posted call.
    QCOMPARE(engine.idleHandles(), idle);
    QCoreApplication::sendPostedEvents(&engine, QEvent::MetaCall);
    QCOMPARE(engine.idleHandles(), idle - 1); // the kept handle was taken
    const ProbeResult second = await(next);
    QCOMPARE(second.failureText, u"({\n  \"error\": \"missing\"\n})"_s);
    QCOMPARE(second.httpStatus, 404);
    QCOMPARE(second.bodyBytes, 19);
    QVERIFY(second.phases.firstByteUs >= second.phases.connectUs);
    QCOMPARE(m_server->connectionCount() - connectionsBefore, 1);
    const auto requests = m_server->requests();
    QCOMPARE(requests.size() - requestsBefore, 1);
    const auto& request = requests.last();
    QCOMPARE(request.target, QByteArray("/missing"));
    QCOMPARE(request.method, QByteArray("GET"));
    QStringList names;
    for (const auto& [name, value] : request.headers)
        names << QString::fromLatin1(name).toLower();
    names.sort();
    QCOMPARE(names, QStringList({u"accept"_s, u"host"_s}));

    // A refused connection on a reused handle reads as on a new one, and a handle whose
    // transfer failed is not kept: the system's "refused" must not reach a later failure that
    // has nothing to do with it (here a name that cannot be looked up).
    const qsizetype idleBeforeRefused = engine.idleHandles();
    QVERIFY(idleBeforeRefused >= 1);
    const QString url = m_server->url(u"/final"_s);
    m_server->close();
    const ProbeResult refused = await(m_client.getData(link(url)));
    QVERIFY2(refused.failureText.startsWith(connectionErrorStart), qPrintable(refused.failureText));
    QVERIFY2(refused.failureText.contains(u"refused"_s, Qt::CaseInsensitive),
             qPrintable(refused.failureText));
    QCOMPARE(engine.idleHandles(), idleBeforeRefused - 1);
    const ProbeResult unresolved =
        await(m_client.getData(link(u"http://"_s + QString(64, u'x') + u".invalid/"_s)));
    QVERIFY2(unresolved.failureText.startsWith(connectionErrorStart),
             qPrintable(unresolved.failureText));
    QVERIFY2(!unresolved.failureText.contains(u"refused"_s, Qt::CaseInsensitive),
             qPrintable(unresolved.failureText));
}

void HttpProbeTest::burstOfProbesAllFinish()
{
    // Far more probes at once than the engine hands to curl on one turn of the loop: every one
    // of them is still made, once, and answered.
    m_server->script(u"/ok"_s, ScriptedReply::make(200, "text/plain", "fine"));
    constexpr int count = 1000;
    std::vector<QFuture<ProbeResult>> futures;
    futures.reserve(count);
    for (int i = 0; i < count; ++i)
        futures.push_back(m_client.getData(link(m_server->url(u"/ok"_s), u"10000"_s)));
    QCOMPARE(m_engine.inFlight(), count);
    for (int i = 0; i < count; ++i) {
        const ProbeResult result = await(futures[std::size_t(i)], 60'000);
        QVERIFY2(result.ok, qPrintable(QString::number(i) + u": "_s + result.failureText));
    }
    QCOMPARE(m_server->connectionCount(), count);
    QCOMPARE(m_engine.inFlight(), 0);
}

void HttpProbeTest::probeCancelledWhileWaitingNeverStarts()
{
    // Probes asked for in one go wait for their turn; one whose future is given up before its
    // turn never reaches the server, the others are made as usual.
    m_server->script(u"/ok"_s, ScriptedReply::make(200, "text/plain", "fine"));
    constexpr int count = 300;
    constexpr int kept = 200;
    std::vector<QFuture<ProbeResult>> futures;
    for (int i = 0; i < count; ++i)
        futures.push_back(m_client.getData(link(m_server->url(u"/ok"_s))));
    for (int i = kept; i < count; ++i)
        futures[std::size_t(i)].cancel();
    for (int i = 0; i < kept; ++i)
        QVERIFY(await(futures[std::size_t(i)], 60'000).ok);
    QVERIFY(tessarly::test::waitUntil(
        [&] {
            return std::all_of(futures.begin() + kept, futures.end(),
                               [](const auto& f) { return f.isFinished(); });
        },
        15'000));
    QCOMPARE(m_engine.inFlight(), 0);
    QCOMPARE(m_server->connectionCount(), kept);
    QCOMPARE(m_server->requests().size(), kept);
}

QTEST_GUILESS_MAIN(HttpProbeTest)
#include "HttpProbeTest.moc"
