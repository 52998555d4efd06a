#include "probe/LinkCycle.h"

#include "probe/HttpClient.h"

namespace tessarly {

// Kept apart from LinkCycle.cpp so the cycle's logic builds and tests without the HTTP engine.
LinkCycle* LinkCycle::withHttpClient(ApiData link, Clock& clock, QObject* parent)
{
    auto* cycle = new LinkCycle(std::move(link), {}, clock, parent);
    // The card's client object lives exactly as long as its cycle.
    auto* client = new HttpClient(cycle);
    cycle->m_probe = [client](const ApiData& l) { return client->getData(l); };
    return cycle;
}

} // namespace tessarly
