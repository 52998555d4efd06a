/*
 * Gathers what a finished curl transfer left in its easy handle, so both functions have to run
 * before that handle is reused or cleaned up.
 */
#include "probe/TransferTimes.h"

#include "probe/TlsDetails.h"

namespace tessarly::probe {

PhaseTimes phaseTimesOf(CURL* easy)
{
    const auto read = [easy](CURLINFO info) {
        curl_off_t us = 0;
        if (curl_easy_getinfo(easy, info, &us) != CURLE_OK)
            return qint64(-1);
        // curl gives 0 for a phase that never took place, such as TLS on plain http; that becomes
        // -1, while 1500 stays 1500.
        return us > 0 ? qint64(us) : qint64(-1);
    };
    // curl counts each time from the transfer's start, not from the phase before: connect 30000
    // and TLS 80000 mean a handshake of 50000 microseconds.
    PhaseTimes phases;
    phases.connectUs = read(CURLINFO_CONNECT_TIME_T);
    phases.nameLookupUs = read(CURLINFO_NAMELOOKUP_TIME_T);
    // A host given as an address resolves in no measurable time: the lookup is done once
    // the connection is.
    if (phases.nameLookupUs < 0 && phases.connectUs >= 0)
        phases.nameLookupUs = 0;
    phases.tlsUs = read(CURLINFO_APPCONNECT_TIME_T);
    phases.firstByteUs = read(CURLINFO_STARTTRANSFER_TIME_T);
    phases.totalUs = read(CURLINFO_TOTAL_TIME_T);
    return phases;
}

FinishedTransfer finishedTransferOf(CURL* easy)
{
    FinishedTransfer f;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &f.status);
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &f.osErrno);
    // curl gives -1 here when the length is unknown, as with a chunked body.
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &f.declaredLength);
    curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &f.received);
    f.phases = phaseTimesOf(easy);
    curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &f.verifyResult);
    f.certificateNotAfter = leafNotAfter(easy);
    return f;
}

} // namespace tessarly::probe
