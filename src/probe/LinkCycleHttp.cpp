#include "probe/LinkCycle.h"

#include "probe/HttpClient.h"
#include "probe/ProbeServices.h"

namespace tessarly {

// Kept apart from LinkCycle.cpp so the cycle's logic builds and tests without the HTTP engine.
LinkCycle* LinkCycle::withHttpClient(ApiData link, const ProbeServices& services, QObject* parent)
{
    auto* cycle = new LinkCycle(std::move(link), {}, services.clock, parent);
    // The card's client object lives exactly as long as its cycle.
    auto* client = new HttpClient(services.engine, cycle);
    client->setRequests(services.requests);
    // No future, watcher and posted event per probe: the client hands the outcome over.
    cycle->m_start = [client](const ApiData& l, std::function<void(ProbeResult)> done) {
        client->start(l, std::move(done));
    };
    return cycle;
}

} // namespace tessarly
