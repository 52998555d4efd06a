#include "probe/TlsDetails.h"

#include "probe/ProbeText.h"

#ifdef TESSARLY_OPENSSL_VERIFY_NOTES
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <QTimeZone>
#endif

#include <string_view>

using namespace Qt::StringLiterals;

namespace tessarly::probe {

namespace {

#ifdef TESSARLY_OPENSSL_VERIFY_NOTES
// Where a connection's TLS context keeps its transfer's expiry note, for the verification to
// note on.
int expiredOnIndex()
{
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// OpenSSL's verification of the server's chain, unchanged (it decides as it would without
// us); an expired server certificate only has its end noted, so the reason can name it.
int noteVerify(int preverifyOk, X509_STORE_CTX* store)
{
    if (preverifyOk || X509_STORE_CTX_get_error(store) != X509_V_ERR_CERT_HAS_EXPIRED ||
        X509_STORE_CTX_get_error_depth(store) != 0)
        return preverifyOk;
    auto* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* expiredOn =
        ssl ? static_cast<QDateTime*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), expiredOnIndex()))
            : nullptr;
    const X509* certificate = X509_STORE_CTX_get_current_cert(store);
    struct tm end = {};
    if (expiredOn && certificate && ASN1_TIME_to_tm(X509_get0_notAfter(certificate), &end) == 1)
        *expiredOn = QDateTime(QDate(end.tm_year + 1900, end.tm_mon + 1, end.tm_mday),
                               QTime(end.tm_hour, end.tm_min, end.tm_sec), QTimeZone::utc());
    return preverifyOk;
}

// Called by curl for each new connection's TLS context, before its handshake. Calls nothing
// of libcurl.
CURLcode sslContext(CURL*, void* context, void* expiredOn)
{
    auto* ctx = static_cast<SSL_CTX*>(context);
    SSL_CTX_set_ex_data(ctx, expiredOnIndex(), expiredOn);
    SSL_CTX_set_verify(ctx, SSL_CTX_get_verify_mode(ctx), &noteVerify);
    return CURLE_OK;
}
#endif

// X509 verification results (OpenSSL's X509_V_ERR_* numbers, as CURLINFO_SSL_VERIFYRESULT
// gives them) that say why a certificate was not trusted.
enum X509Verify : long
{
    issuerUnknown = 2,      // UNABLE_TO_GET_ISSUER_CERT
    notYetValid = 9,        // CERT_NOT_YET_VALID
    expired = 10,           // CERT_HAS_EXPIRED
    selfSigned = 18,        // DEPTH_ZERO_SELF_SIGNED_CERT
    selfSignedInChain = 19, // SELF_SIGNED_CERT_IN_CHAIN
    issuerNotLocal = 20,    // UNABLE_TO_GET_ISSUER_CERT_LOCALLY
    leafUnverifiable = 21,  // UNABLE_TO_VERIFY_LEAF_SIGNATURE
    revoked = 23,           // CERT_REVOKED
    hostnameMismatch = 62,  // HOSTNAME_MISMATCH
};

} // namespace

QDateTime leafNotAfter(CURL* easy)
{
    curl_certinfo* info = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CERTINFO, &info) != CURLE_OK || !info ||
        info->num_of_certs < 1)
        return {};
    constexpr std::string_view key = "Expire date:";
    for (const curl_slist* line = info->certinfo[0]; line; line = line->next) {
        const std::string_view text(line->data);
        if (text.substr(0, key.size()) == key)
            return parseCertificateTime(
                QByteArray(text.data() + key.size(), qsizetype(text.size() - key.size())));
    }
    return {};
}

QString failureDetailOf(CURLcode code, long verifyResult, const QString& curlMessage,
                        const QDateTime& expiredOn)
{
    const QString said =
        curlMessage.isEmpty() ? QString::fromUtf8(curl_easy_strerror(code)) : curlMessage;
    const bool tls = code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CONNECT_ERROR ||
                     code == CURLE_SSL_CERTPROBLEM || code == CURLE_SSL_CIPHER ||
                     code == CURLE_SSL_ISSUER_ERROR || code == CURLE_SSL_PINNEDPUBKEYNOTMATCH ||
                     code == CURLE_SSL_INVALIDCERTSTATUS;
    if (!tls)
        return said;
    QString reason;
    switch (verifyResult) {
    case expired:
        reason = expiredOn.isValid() ? u"The server's certificate expired on "_s +
                                           probe::formatCertificateTime(expiredOn)
                                     : u"The server's certificate has expired"_s;
        break;
    case notYetValid:
        reason = u"The server's certificate is not valid yet"_s;
        break;
    case selfSigned:
    case selfSignedInChain:
        reason = u"Untrusted issuer: the server's certificate is self-signed"_s;
        break;
    case issuerUnknown:
    case issuerNotLocal:
    case leafUnverifiable:
        reason = u"Untrusted issuer: no trusted authority signed the server's certificate"_s;
        break;
    case revoked:
        reason = u"The server's certificate was revoked"_s;
        break;
    case hostnameMismatch:
        reason = u"Name mismatch: the server's certificate is for another host name"_s;
        break;
    default:
        // curl checks the host name itself, after the certificate was found good.
        if (code == CURLE_PEER_FAILED_VERIFICATION && said.contains(u"host name"_s))
            reason = u"Name mismatch: the server's certificate is for another host name"_s;
        break;
    }
    if (reason.isEmpty())
        return u"TLS failed: "_s + said;
    return reason + u" ("_s + said + u')';
}

void noteExpiredCertificate(CURL* easy, QDateTime* expiredOn)
{
#ifdef TESSARLY_OPENSSL_VERIFY_NOTES
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &sslContext);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, expiredOn);
#else
    Q_UNUSED(easy);
    Q_UNUSED(expiredOn);
#endif
}

} // namespace tessarly::probe
