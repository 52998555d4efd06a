#pragma once

namespace tessarly {

class Clock;
class HttpEngine;
class ProbeRequests;

/// What the links' probes run on: the clock their countdowns are kept on and the HTTP engine
/// their requests go through. The application object owns both and lends them to the
/// watcher and the views; tests and benchmarks make their own. Both borrowed.
struct ProbeServices
{
    Clock& clock;
    HttpEngine& engine;
    /// The links' extra probe descriptions (their checks); nullptr: every probe is plain.
    const ProbeRequests* requests = nullptr;
};

} // namespace tessarly
