#include "probe/TransferTimes.h"

namespace tessarly::probe {

PhaseTimes phaseTimesOf(CURL* easy)
{
    const auto read = [easy](CURLINFO info) {
        curl_off_t us = 0;
        if (curl_easy_getinfo(easy, info, &us) != CURLE_OK)
            return qint64(-1);
        return us > 0 ? qint64(us) : qint64(-1);
    };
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

} // namespace tessarly::probe
