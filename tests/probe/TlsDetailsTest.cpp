#include "probe/TlsDetails.h"

#include <QTest>

#include <QTimeZone>

using namespace Qt::StringLiterals;
using namespace tessarly;

/// Why a TLS failure happened, in the words the card's details show: the verification
/// results the real handshakes of tst_probe_request do not reach (self-signed, not yet
/// valid, revoked, an unknown result) and what is said for errors that are not TLS at all.
class TlsDetailsTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void failureDetail_data();
    void failureDetail();
};

void TlsDetailsTest::failureDetail_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<long>("verifyResult");
    QTest::addColumn<QString>("curlMessage");
    QTest::addColumn<QDateTime>("expiredOn");
    QTest::addColumn<QString>("expected");

    const QString said = u"SSL certificate problem"_s;
    QTest::newRow("self-signed leaf")
        << int(CURLE_PEER_FAILED_VERIFICATION) << 18L << said << QDateTime()
        << u"Untrusted issuer: the server's certificate is self-signed (SSL certificate problem)"_s;
    QTest::newRow("self-signed in the chain")
        << int(CURLE_PEER_FAILED_VERIFICATION) << 19L << said << QDateTime()
        << u"Untrusted issuer: the server's certificate is self-signed (SSL certificate problem)"_s;
    QTest::newRow("not yet valid")
        << int(CURLE_PEER_FAILED_VERIFICATION) << 9L << said << QDateTime()
        << u"The server's certificate is not valid yet (SSL certificate problem)"_s;
    QTest::newRow("revoked") << int(CURLE_SSL_INVALIDCERTSTATUS) << 23L << said << QDateTime()
                             << u"The server's certificate was revoked (SSL certificate problem)"_s;
    QTest::newRow("expired, end not noted")
        << int(CURLE_PEER_FAILED_VERIFICATION) << 10L << said << QDateTime()
        << u"The server's certificate has expired (SSL certificate problem)"_s;
    QTest::newRow("host name from curl's own check")
        << int(CURLE_PEER_FAILED_VERIFICATION) << 0L
        << u"SSL: no alternative certificate subject name matches target host name 'a'"_s
        << QDateTime()
        << u"Name mismatch: the server's certificate is for another host name (SSL: no "
           "alternative certificate subject name matches target host name 'a')"_s;
    QTest::newRow("unknown verification result")
        << int(CURLE_SSL_CONNECT_ERROR) << 0L << u"handshake failure"_s << QDateTime()
        << u"TLS failed: handshake failure"_s;
    // A reason belongs to TLS failures only: another error keeps curl's words as they are.
    QTest::newRow("not TLS, verify result ignored")
        << int(CURLE_RECV_ERROR) << 10L << u"Connection reset"_s << QDateTime()
        << u"Connection reset"_s;
    QTest::newRow("not TLS, no message: curl's text for the code")
        << int(CURLE_RECV_ERROR) << 0L << QString() << QDateTime()
        << QString::fromUtf8(curl_easy_strerror(CURLE_RECV_ERROR));
}

void TlsDetailsTest::failureDetail()
{
    QFETCH(int, code);
    QFETCH(long, verifyResult);
    QFETCH(QString, curlMessage);
    QFETCH(QDateTime, expiredOn);
    QFETCH(QString, expected);
    QCOMPARE(probe::failureDetailOf(CURLcode(code), verifyResult, curlMessage, expiredOn),
             expected);
}

QTEST_MAIN(TlsDetailsTest)
#include "TlsDetailsTest.moc"
