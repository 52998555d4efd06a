#pragma once

#include <QDateTime>
#include <QString>

#include <curl/curl.h>

// What the engine reads about a transfer's TLS: the expiry of the server's certificate, the
// reason a handshake or verification failed, and (with OpenSSL) the end of an expired
// certificate as the verification saw it. Apart from HttpEngine so that the engine's file
// keeps to the multi handle and its transfers.
namespace tessarly::probe {

/// The expiry of the server's own certificate (the first of the chain curl reports), from its
/// "Expire date" line; invalid when curl gave no certificates (plain http, a failed handshake).
/// Needs CURLOPT_CERTINFO on the transfer.
QDateTime leafNotAfter(CURL* easy);

/// What went wrong where the failure text itself is fixed ("null"): why TLS failed, or curl's
/// own words. `verifyResult` is CURLINFO_SSL_VERIFYRESULT; `expiredOn` what
/// noteExpiredCertificate() noted, if anything.
QString failureDetailOf(CURLcode code, long verifyResult, const QString& curlMessage,
                        const QDateTime& expiredOn);

/// With OpenSSL, has the verification of `easy`'s connections note in `*expiredOn` when an
/// expired server certificate ended (it decides as it would without this); `*expiredOn` must
/// outlive the transfer. Without OpenSSL it does nothing.
void noteExpiredCertificate(CURL* easy, QDateTime* expiredOn);

} // namespace tessarly::probe
