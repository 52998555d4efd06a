/*
 * Probes scripted local servers over http and TLS, and checks both the ProbeResult that comes back
 * and the requests that really arrived. A ProbeRequest either goes straight to HttpEngine with a
 * promise, or is looked up by link id through an HttpClient that was given a ProbeRequests source.
 * In both cases the outcome arrives through a future, which must be waited for before the server's
 * request list is read. The tests share one engine, except those that set an authority file, which
 * make their own.
 */
#include "probe/ProbeRequest.h"
#include "probe/HttpClient.h"
#include "probe/HttpEngine.h"
#include "probe/ProbeText.h"

#include "LinkFixture.h"
#include "ScriptedHttpServer.h"
#include "Wait.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimeZone>

using namespace Qt::StringLiterals;
using namespace tessarly;
using tessarly::test::LinkFixture;
using tessarly::test::ScriptedHttpServer;
using tessarly::test::ScriptedReply;

namespace {

// A timeout comes back as a failed result with its own text, so a hung probe shows up in the
// caller's comparison instead of blocking the run. Use it only where an outcome is expected: a
// cancelled future without a result has nothing for result() to return, so the deferred case below
// checks isCanceled() itself.
ProbeResult await(QFuture<ProbeResult> future, int timeoutMs = 15'000)
{
    if (!tessarly::test::waitFor(future, timeoutMs))
        return ProbeResult{false, -1, u"<probe did not finish in time>"_s};
    return future.result();
}

// Gathers the values of repeated headers too, so comparing with a one-element list also proves
// that the header was sent just once. A header that was not sent gives an empty list, while one
// sent without a value gives a list holding one empty string. Names are compared without case, as
// HTTP treats them.
QList<QByteArray> headerValues(const ScriptedHttpServer::Request& request, const QByteArray& name)
{
    QList<QByteArray> values;
    for (const auto& [n, v] : request.headers) {
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            values << v;
    }
    return values;
}

/// Hands out one description for link 5 and none for any other.
class OneLinkRequests final : public ProbeRequests
{
public:
    // Public and replaceable, so a test can change link 5's description between two probes of the
    // same client.
    std::shared_ptr<const ProbeRequest> request;
    // Null stands for a link without a description, which is then probed plainly.
    std::shared_ptr<const ProbeRequest> requestFor(qint64 linkId) const override
    {
        return linkId == 5 ? request : nullptr;
    }
};

} // namespace

/// A probe with a link's own description: its headers and verdict; the reason of a TLS
/// failure and the server certificate's expiry, against certificates the test makes.
class ProbeRequestTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void headersGoOutAndTheJudgeDecides();
    void judgeGetsEveryBodyAndLargeOnesOffTheThread();
    void clientAsksForTheLinksDescription();
    void secretsNeverFollowARedirectToAnotherOrigin();
    void tlsFailuresSayWhy_data();
    void tlsFailuresSayWhy();
    void certificateTimesAreRead_data();
    void certificateTimesAreRead();

private:
    HttpEngine m_engine;
};

// The same 401 reply is probed twice: it succeeds when a judge accepts it and fails under the
// usual rule. So the first success can come only from the judge.
void ProbeRequestTest::headersGoOutAndTheJudgeDecides()
{
    ScriptedHttpServer server;
    QVERIFY(server.start());
    server.script(u"/x"_s, ScriptedReply::make(401, "application/json", R"({"e":1})"));
    auto request = std::make_shared<ProbeRequest>();
    // In libcurl's notation a name ending in a semicolon sends the header with an empty value;
    // "X-Empty:" with nothing after the colon would leave it out.
    request->headerLines = {"Authorization: Bearer abc", "X-Empty;"};
    long judgedStatus = 0;
    // Writes to a local variable by reference, so judgedStatus is read only after await has
    // returned.
    request->judge = [&judgedStatus](long status, const QByteArray&, const QByteArray&) {
        judgedStatus = status;
        return probe::ResponseVerdict{status == 401, {}};
    };
    // The future has to be taken before the promise is moved into the engine, since the moved-from
    // promise can no longer give one.
    QPromise<ProbeResult> promise;
    auto future = promise.future();
    promise.start();
    m_engine.start(server.url(u"/x"_s).toUtf8(), 0, std::move(promise), request);
    const ProbeResult result = await(future);
    QVERIFY2(result.ok, qPrintable(result.failureText));
    QCOMPARE(judgedStatus, 401L);
    const auto sent = server.requests().last();
    QCOMPARE(headerValues(sent, "Authorization"), QList<QByteArray>{"Bearer abc"});
    QCOMPARE(headerValues(sent, "X-Empty"), QList<QByteArray>{QByteArray()});
    // The probe's default Accept stays when the description brings none of its own.
    QCOMPARE(headerValues(sent, "Accept"), QList<QByteArray>{"*/*"});

    // A link's own Accept goes out alone.
    auto accept = std::make_shared<ProbeRequest>();
    accept->headerLines = {"Accept: application/json"};
    accept->replacesAccept = true;
    QPromise<ProbeResult> second;
    auto secondFuture = second.future();
    second.start();
    m_engine.start(server.url(u"/x"_s).toUtf8(), 0, std::move(second), accept);
    const ProbeResult usual = await(secondFuture);
    // No judge: the usual rule and its text.
    QVERIFY(!usual.ok);
    // The usual rule shows the JSON body indented: {"e":1} becomes three lines within parentheses.
    QCOMPARE(usual.failureText, u"({\n  \"e\": 1\n})"_s);
    QCOMPARE(headerValues(server.requests().last(), "Accept"),
             QList<QByteArray>{"application/json"});
}

// The judge answers with a failure that names the size it saw, so the result's text proves that
// the whole body reached it: 11 bytes for the small one and 200,006 for the large one (200,000
// plus the 6 of "needle").
void ProbeRequestTest::judgeGetsEveryBodyAndLargeOnesOffTheThread()
{
    ScriptedHttpServer server;
    QVERIFY(server.start());
    const QByteArray small = "plain words";
    const QByteArray large = QByteArray(200'000, 'a') + "needle";
    server.script(u"/small"_s, ScriptedReply::make(200, "text/plain", small));
    server.script(u"/large"_s, ScriptedReply::make(200, "text/plain", large));
    for (const auto& [path, body] :
         {std::pair{u"/small"_s, small}, std::pair{u"/large"_s, large}}) {
        auto request = std::make_shared<ProbeRequest>();
        request->holdBody = true;
        QThread* const mainThread = QThread::currentThread();
        // Atomic because the judge may store it from another thread, and shared so that it lives
        // as long as the judge does. It starts as null, which would also differ from the main
        // thread; the text comparison below comes first and shows that the judge did run.
        auto judgedOn = std::make_shared<std::atomic<QThread*>>(nullptr);
        request->judge = [judgedOn](long, const QByteArray&, const QByteArray& b) {
            judgedOn->store(QThread::currentThread());
            return probe::ResponseVerdict{false, u"%1 bytes"_s.arg(b.size())};
        };
        QPromise<ProbeResult> promise;
        auto future = promise.future();
        promise.start();
        m_engine.start(server.url(path).toUtf8(), 0, std::move(promise), request);
        const ProbeResult result = await(future);
        QCOMPARE(result.failureText, u"%1 bytes"_s.arg(body.size()));
        // A 2xx text body would not be kept at all without the description.
        QCOMPARE(judgedOn->load() == mainThread, body.size() < probe::offThreadParseBytes);
    }
}

// One client probes the same address under changing descriptions: one that fails before the start,
// one that is deferred, none at all, and one with a header.
void ProbeRequestTest::clientAsksForTheLinksDescription()
{
    ScriptedHttpServer server;
    QVERIFY(server.start());
    server.script(u"/x"_s, ScriptedReply::make(200, "text/plain", "ok"));
    // Declared before the client, which is given its address, so it is destroyed after the client.
    OneLinkRequests requests;
    auto waiting = std::make_shared<ProbeRequest>();
    waiting->failBeforeStart = u"Waiting for the keyring."_s;
    requests.request = waiting;
    HttpClient client(m_engine);
    client.setRequests(&requests);
    ApiData link = LinkFixture().url(server.url(u"/x"_s));
    link.id = 5;
    ProbeResult result = await(client.getData(link));
    QCOMPARE(result.failureText, u"Waiting for the keyring."_s);
    QCOMPARE(server.connectionCount(), 0); // no connection at all

    // Not ready: nothing is sent and no outcome comes (the future is cancelled).
    auto deferred = std::make_shared<ProbeRequest>();
    deferred->deferred = true;
    requests.request = deferred;
    QFuture<ProbeResult> held = client.getData(link);
    QTRY_VERIFY(held.isCanceled());
    QCOMPARE(server.connectionCount(), 0);

    // The deferred description is still set, but requestFor gives it to link 5 only, so this probe
    // goes ahead.
    link.id = 6; // another link: a plain probe
    result = await(client.getData(link));
    QVERIFY(result.ok);
    QCOMPARE(headerValues(server.requests().last(), "X-Token"), QList<QByteArray>{});

    auto token = std::make_shared<ProbeRequest>();
    token->headerLines = {"X-Token: t"};
    // The client is not told of the swap. The header arriving below shows that the description is
    // asked for at each probe, not kept from an earlier one.
    requests.request = token;
    link.id = 5;
    result = await(client.getData(link));
    QVERIFY(result.ok);
    QCOMPARE(headerValues(server.requests().last(), "X-Token"), QList<QByteArray>{"t"});
}

void ProbeRequestTest::secretsNeverFollowARedirectToAnotherOrigin()
{
    ScriptedHttpServer server;
    ScriptedHttpServer elsewhere; // another port: another origin
    QVERIFY(server.start());
    QVERIFY(elsewhere.start());
    elsewhere.script(u"/catch"_s, ScriptedReply::make(200, "text/plain", "got it"));
    server.script(u"/final"_s, ScriptedReply::make(200, "text/plain", "ok"));
    ScriptedReply away = ScriptedReply::make(302, "text/plain", "");
    away.headers.append(qMakePair(QByteArray("Location"), elsewhere.url(u"/catch"_s).toUtf8()));
    server.script(u"/away"_s, away);
    ScriptedReply here = ScriptedReply::make(301, "text/plain", "");
    // A relative Location, resolved against the link's own address, stays within its origin.
    here.headers.append(qMakePair(QByteArray("Location"), QByteArray("/final")));
    server.script(u"/here"_s, here);

    auto request = std::make_shared<ProbeRequest>();
    request->headerLines = {"X-Api-Key: s3cret"};
    request->sameOriginOnly = true;
    // Each call needs a new promise, as the engine takes it over; the description is shared by
    // both probes.
    const auto probe = [&](const QString& path) {
        QPromise<ProbeResult> promise;
        auto future = promise.future();
        promise.start();
        m_engine.start(server.url(path).toUtf8(), 0, std::move(promise), request);
        return await(future);
    };
    const ProbeResult refused = probe(u"/away"_s);
    QVERIFY(!refused.ok);
    // The text holds no reason; that is in failureDetail.
    QCOMPARE(refused.failureText, u"null"_s);
    QVERIFY2(refused.failureDetail.startsWith(u"A redirect to 127.0.0.1 was not followed"_s),
             qPrintable(refused.failureDetail));
    QCOMPARE(elsewhere.requests().size(), 0); // the secret never went there

    // Within the link's own origin a redirect is followed as always.
    const ProbeResult followed = probe(u"/here"_s);
    QVERIFY2(followed.ok, qPrintable(followed.failureText + followed.failureDetail));
    // The last request is the one for /final, so the header was sent again after the redirect and
    // not just on the first request.
    QCOMPARE(headerValues(server.requests().last(), "X-Api-Key"), QList<QByteArray>{"s3cret"});
    QCOMPARE(server.requests().last().target, QByteArray("/final"));
}

// Each row spoils one thing and leaves the other two in order, so the reason reported can only be
// that one. Only the start of the detail is compared, because the rest can vary, such as the
// expiry date.
void ProbeRequestTest::tlsFailuresSayWhy_data()
{
    QTest::addColumn<int>("notAfterDays");
    QTest::addColumn<QString>("names");
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<QString>("detailStart");

    // "expired on" with its date where libcurl speaks OpenSSL (the Debian build).
    QTest::newRow("expired") << -1 << u"IP:127.0.0.1"_s << true
                             << u"The server's certificate expired on "_s;
    QTest::newRow("untrusted issuer")
        << 30 << u"IP:127.0.0.1"_s << false
        << u"Untrusted issuer: no trusted authority signed the server's certificate"_s;
    QTest::newRow("name mismatch") << 30 << u"DNS:other.example"_s << true
                                   << u"Name mismatch: the server's certificate is for another "
                                      "host name"_s;
}

void ProbeRequestTest::tlsFailuresSayWhy()
{
    QFETCH(int, notAfterDays);
    QFETCH(QString, names);
    QFETCH(bool, trusted);
    QFETCH(QString, detailStart);
    if (QStandardPaths::findExecutable(u"openssl"_s).isEmpty())
        QSKIP("no openssl tool for the test certificates");
    QTemporaryDir dir;
    QString error;
    // Read once, so the date looked for in the detail comes from the same moment as the one put
    // into the certificate.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The start lies 60 days back so that it stays before the end even in the expired row, where
    // the certificate was valid from day -60 to day -1.
    const auto certificate = test::makeSignedCertificate(dir.path(), now.addDays(-60),
                                                         now.addDays(notAfterDays), names, &error);
    QVERIFY2(certificate, qPrintable(error));
    ScriptedHttpServer server;
    QVERIFY(server.start(*certificate));
    server.script(u"/x"_s, ScriptedReply::make(200, "text/plain", "ok"));
    // An engine for this row alone, since the authority file is set on it.
    HttpEngine engine;
    // Untrusted: an authority file that holds another certificate, not the test authority.
    QTemporaryDir otherDir;
    const auto other = test::makeSelfSignedCertificate(otherDir.path(), &error);
    QVERIFY2(other, qPrintable(error));
    engine.setCaFileForTests(trusted ? certificate->certificatePath.toUtf8()
                                     : other->certificatePath.toUtf8());
    HttpClient client(engine);
    const ProbeResult result = await(client.getData(LinkFixture().url(server.url(u"/x"_s))));
    QVERIFY(!result.ok);
    QCOMPARE(result.failureText, u"null"_s); // the card's text stays as it is
    QVERIFY2(result.failureDetail.startsWith(detailStart), qPrintable(result.failureDetail));
    if (notAfterDays < 0) // the certificate's own end, to the minute
        QVERIFY2(
            result.failureDetail.contains(probe::formatCertificateTime(now.addDays(notAfterDays))),
            qPrintable(result.failureDetail));
    // The host name is checked after the handshake, so that certificate was read.
    QCOMPARE(result.certificateNotAfterUtc.isValid(), names.startsWith(u"DNS:"_s));
}

// Both notations of the same moment must give the same UTC value, and the two-digit row also
// begins with a space. Text that is not a time must give an invalid QDateTime, not a guess.
void ProbeRequestTest::certificateTimesAreRead_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QDateTime>("expected");
    const QDateTime jan2(QDate(2027, 1, 2), QTime(3, 4, 5), QTimeZone::utc());
    QTest::newRow("OpenSSL, one-digit day") << QByteArray("Jan  2 03:04:05 2027 GMT") << jan2;
    QTest::newRow("ISO form") << QByteArray("2027-01-02 03:04:05 GMT") << jan2;
    QTest::newRow("two-digit day")
        << QByteArray(" Dec 31 23:59:59 2030 GMT")
        << QDateTime(QDate(2030, 12, 31), QTime(23, 59, 59), QTimeZone::utc());
    QTest::newRow("garbage") << QByteArray("soon") << QDateTime();
    QTest::newRow("empty") << QByteArray() << QDateTime();
}

void ProbeRequestTest::certificateTimesAreRead()
{
    QFETCH(QByteArray, text);
    QFETCH(QDateTime, expected);
    QCOMPARE(probe::parseCertificateTime(text), expected);

    // And from a real handshake, once.
    if (QString::fromLatin1(QTest::currentDataTag()) != u"ISO form"_s)
        return;
    // The parsing above has already been checked, so without the tool only the handshake part is
    // skipped.
    if (QStandardPaths::findExecutable(u"openssl"_s).isEmpty())
        QSKIP("no openssl tool for the test certificates");
    QTemporaryDir dir;
    QString error;
    // Certificate times carry whole seconds, while the clock has milliseconds. The remainder keeps
    // the sign of the negated clock value, so a reading that ends in 250 ms adds -250.
    const QDateTime notAfter = QDateTime::currentDateTimeUtc().addDays(10).addMSecs(
        -QDateTime::currentMSecsSinceEpoch() % 1000);
    // The start is 20 days before an end 10 days ahead, so the certificate has been valid for 10
    // days.
    const auto certificate = test::makeSignedCertificate(dir.path(), notAfter.addDays(-20),
                                                         notAfter, u"IP:127.0.0.1"_s, &error);
    QVERIFY2(certificate, qPrintable(error));
    ScriptedHttpServer server;
    QVERIFY(server.start(*certificate));
    server.script(u"/x"_s, ScriptedReply::make(200, "text/plain", "ok"));
    HttpEngine engine;
    engine.setCaFileForTests(certificate->certificatePath.toUtf8());
    HttpClient client(engine);
    const ProbeResult result = await(client.getData(LinkFixture().url(server.url(u"/x"_s))));
    QVERIFY2(result.ok, qPrintable(result.failureText + result.failureDetail));
    // A successful probe reports the expiry too, here compared exactly and not just to the minute.
    QCOMPARE(result.certificateNotAfterUtc, notAfter);
    QCOMPARE(result.failureDetail, QString());

    // Plain http has no certificate to read.
    ScriptedHttpServer plain;
    QVERIFY(plain.start());
    plain.script(u"/x"_s, ScriptedReply::make(200, "text/plain", "ok"));
    // The same client has just read a certificate, so an expiry carried over from that probe would
    // show here.
    QVERIFY(!await(client.getData(LinkFixture().url(plain.url(u"/x"_s))))
                 .certificateNotAfterUtc.isValid());
}

// Runs without a GUI application; the event loop that the waits need is still there.
QTEST_GUILESS_MAIN(ProbeRequestTest)
#include "ProbeRequestTest.moc"
