#pragma once

#include "probe/ProbeRequest.h"
#include "probe/ProbeResult.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPromise>
#include <QTimer>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class QSocketNotifier;

namespace tessarly {

/// Where the outcome of one probe goes: the promise behind getData()'s future, or a plain
/// callback (the link cycle follows thousands of probes a second and needs no future, watcher
/// and posted event for each). Sent once, on the engine's thread, never from inside start().
class ProbeReply
{
public:
    using Callback = std::function<void(ProbeResult)>;

    ProbeReply() = default;
    explicit ProbeReply(QPromise<ProbeResult> promise) : m_promise(std::move(promise)) {}
    explicit ProbeReply(Callback callback) : m_callback(std::move(callback)) {}
    ProbeReply(ProbeReply&&) noexcept = default;
    ProbeReply& operator=(ProbeReply&&) noexcept = default;
    ProbeReply(const ProbeReply&) = delete;
    ProbeReply& operator=(const ProbeReply&) = delete;
    ~ProbeReply() = default;

    void send(ProbeResult result);
    /// True when whoever waits for the outcome has given it up (a future cancelled).
    bool isCanceled() const { return m_promise && m_promise->isCanceled(); }

private:
    std::optional<QPromise<ProbeResult>> m_promise;
    Callback m_callback;
};

/// The HTTP engine: a few libcurl multi handles driven by the event loop of the user-interface
/// thread (socket notifiers and a single-shot timer each), so thousands of probes share one
/// thread and never block it. Every probe is its own transfer on a fresh connection. The
/// application object owns the program's one engine; tests and benchmarks make their own.
class HttpEngine final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HttpEngine)

public:
    /// Made on the user-interface thread, after the application object (it sets libcurl up
    /// on first use), and destroyed before it: its socket notifiers are registered with the
    /// application's event dispatcher. Unfinished probes are dropped with it.
    explicit HttpEngine(QObject* parent = nullptr);
    ~HttpEngine() override;

    /// Picks Qt's plain Unix event loop over its GLib one (call before the application object
    /// is made; a QT_NO_GLIB already set is kept). Every probe starts and stops socket
    /// notifiers, which the GLib loop turns into extra poll-list changes and wake-ups: about
    /// a third more CPU per probe. The keyring's library (libsecret) answers on GLib's main
    /// context all the same: KeychainSecretStore turns that context itself while it waits.
    static void preferLeanEventLoop();

    /// True for an address a probe may call: an http or https scheme of its own and a host.
    static bool isProbeable(const QByteArray& url);

    /// Starts one GET of `url`, an address that isProbeable() accepted. `receiveTimeoutMs` 0
    /// means no limit. The promise is finished later on this thread, never from inside this
    /// call. With a `request`, its headers go out too and its judge decides the outcome;
    /// without one the probe is the plain GET with the 2xx rule.
    void start(const QByteArray& url, qint64 receiveTimeoutMs, QPromise<ProbeResult> promise,
               std::shared_ptr<const ProbeRequest> request = nullptr);
    void start(const QByteArray& url, qint64 receiveTimeoutMs, ProbeReply reply,
               std::shared_ptr<const ProbeRequest> request = nullptr);

    /// Finishes the promise with `failureText` on a later turn of the event loop.
    void failLater(QPromise<ProbeResult> promise, const QString& failureText);
    void failLater(ProbeReply reply, const QString& failureText);

    /// For tests only: every later probe trusts the certificates in this PEM file instead of
    /// the system's (an empty path goes back to the system's). The program never calls it.
    void setCaFileForTests(const QByteArray& pemPath) { m_caFileForTests = pemPath; }

    /// Transfers that have not ended yet.
    qsizetype inFlight() const { return qsizetype(m_transfers.size()); }
    /// Easy handles kept for the next probes (for tests).
    qsizetype idleHandles() const { return qsizetype(m_idleEasy.size()); }

    struct Transfer;

private:
    struct SocketWatch;
    struct Shard;

    // curl's C callbacks live in the source file and reach the engine through this friend.
    friend struct EngineCallbacks;
    void watchSocket(Shard* shard, qintptr fd, int what);
    void onSocketActivated(SocketWatch* watch, int eventMask);
    void onCurlTimeout(Shard* shard);
    void drainFinished(Shard* shard);
    void scheduleStarts();
    void startWaiting();
    // Gives a transfer whose turn has come its easy handle and sets its options; false when
    // curl could not make a handle.
    bool prepareEasy(Transfer* transfer);

    void armReceiveTimer(Transfer* transfer);
    void scheduleReceiveCheck();
    void checkReceiveDeadlines();
    // Detaches a transfer from curl and from the engine; the caller reports it.
    std::unique_ptr<Transfer> detach(Transfer* transfer);
    void report(std::unique_ptr<Transfer> transfer, int curlResult);
    // Easy handles are reused from probe to probe (a handle holds no connection: every probe
    // still opens its own). At most maxIdleEasyHandles wait between probes: enough for the
    // waves in which the probes of thousands of links end and start again.
    void* takeEasy();
    void releaseEasy(void* easy, bool reusable);
    static constexpr std::size_t maxIdleEasyHandles = 256;

    // The transfers are spread over a few multi handles in turn. curl keeps the open
    // connections to one host and port in one list and finds each finished one by walking it:
    // with thousands of probes of one server running at once, one list would make that walk
    // the largest cost of the thread.
    static constexpr int shardCount = 16;
    std::vector<std::unique_ptr<Shard>> m_shards;
    int m_nextShard = 0;
    void* m_acceptHeader = nullptr; // curl_slist shared by every transfer
    QByteArray m_caFileForTests;
    std::unordered_map<qintptr, std::unique_ptr<SocketWatch>> m_sockets;
    std::unordered_map<Transfer*, std::unique_ptr<Transfer>> m_transfers;
    // Transfers are handed to curl at most maxStartsPerTurn on one turn of the event loop, in
    // the order they were asked for; the rest wait for the next turn. When thousands of links
    // probe in the same moment, curl would otherwise connect them all in one call, and their
    // answers would all come in on the next few turns: no paint in between for most of a
    // second. A transfer's own times (curl's phases, its receive time-out) start only when it
    // is handed over. Small batches keep the loop's turns short, so a transfer's answer is read
    // soon after it comes and few are open at once: with 64 a turn, the connections of a batch
    // and then their answers came together, which grew the turns, the transfers open at once and
    // the cost of each, and at 5,000 links a second the loop fell behind more often (8 a turn
    // still starts 5,000 links within about a second).
    static constexpr int maxStartsPerTurn = 8;
    std::deque<Transfer*> m_waiting;
    bool m_startsScheduled = false;
    std::vector<void*> m_idleEasy;
    // Receive time-outs of all transfers share one timer: a transfer sits in this queue under
    // the time it is to be looked at; its real deadline may have moved later since.
    std::multimap<qint64, Transfer*> m_receiveChecks;
    QTimer m_receiveTimer;
    qint64 m_receiveTimerDueNs = 0;
};

} // namespace tessarly
