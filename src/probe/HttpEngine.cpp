#include "probe/HttpEngine.h"

#include "probe/CurlMemory.h"
#include "probe/CurlOptions.h"
#include "probe/HttpTransfer.h"
#include "probe/ProbeText.h"
#include "probe/ResponseFramer.h"
#include "probe/TlsDetails.h"
#include "probe/TransferTimes.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QtConcurrent/QtConcurrentRun>
#include <QThread>
#include <QUrl>

#include <curl/curl.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

using namespace Qt::StringLiterals;

namespace tessarly {

namespace {

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr qint64 nsPerMs = 1'000'000;
constexpr qint64 neverNs = std::numeric_limits<qint64>::max();

// `ms` milliseconds after `fromNs`, saturating: a time-out longer than the clock can count is
// simply one that never comes.
qint64 deadlineAfter(qint64 fromNs, qint64 ms)
{
    if (ms > (neverNs - fromNs) / nsPerMs)
        return neverNs;
    return fromNs + ms * nsPerMs;
}

// Whole milliseconds (rounded up) from `nowNs` until `dueNs`, at most what a QTimer takes; a
// deadline further away is looked at again when that timer fires.
int timerMsUntil(qint64 dueNs, qint64 now)
{
    const qint64 leftNs = std::max<qint64>(0, dueNs - now);
    const qint64 ms = leftNs / nsPerMs + (leftNs % nsPerMs != 0 ? 1 : 0);
    return int(std::min<qint64>(ms, INT_MAX));
}

#ifdef _WIN32
constexpr long timedOutErrno = 10060; // WSAETIMEDOUT
#else
constexpr long timedOutErrno = ETIMEDOUT;
#endif

} // namespace

struct HttpEngine::SocketWatch
{
    qintptr fd = -1;
    Shard* shard = nullptr; // whose transfer the descriptor belongs to now
    std::unique_ptr<QSocketNotifier> read;
    std::unique_ptr<QSocketNotifier> write;
};

/// One multi handle and its time-out timer.
struct HttpEngine::Shard
{
    HttpEngine* engine = nullptr;
    int index = 0; // in m_shards
    CURLM* multi = nullptr;
    QTimer timer;
    qint64 wantedNs = -1;  // when curl wants to be called; -1: never
    qint64 timerDueNs = 0; // when the timer fires
};

// curl's C callbacks. None of them calls back into libcurl: they only record what happened
// and move Qt timers and notifiers.
struct EngineCallbacks
{
    static int socket(CURL*, curl_socket_t fd, int what, void* shard, void*)
    {
        auto* s = static_cast<HttpEngine::Shard*>(shard);
        s->engine->watchSocket(s, qintptr(fd), what);
        return 0;
    }

    static int timer(CURLM*, long timeoutMs, void* shard)
    {
        auto* self = static_cast<HttpEngine::Shard*>(shard);
        if (timeoutMs < 0) {
            self->wantedNs = -1;
            self->timer.stop();
            return 0;
        }
        // The new time-out replaces the old one. A timer already set to fire no later stays
        // as it is (onCurlTimeout() waits on if it comes early): a burst of new transfers
        // then costs one timer start, not one each.
        const qint64 due = deadlineAfter(nowNs(), qint64(timeoutMs));
        self->wantedNs = due;
        if (self->timer.isActive() && self->timerDueNs <= due)
            return 0;
        self->timerDueNs = due;
        self->timer.start(int(std::min<long>(timeoutMs, INT_MAX)));
        return 0;
    }

    // Called just before a request goes out (after connection and TLS set-up), once per hop.
    // From the first request on, the head of the final response must arrive within the
    // receive time-out: later hops of a redirect chain do not restart it.
    static int requestSent(void* transfer, char*, char*, int, int)
    {
        auto* t = static_cast<HttpEngine::Transfer*>(transfer);
        if (!t->requestSent) {
            t->requestSent = true;
            t->engine->armReceiveTimer(t);
        }
        return CURL_PREREQFUNC_OK;
    }

    static size_t header(char* data, size_t size, size_t count, void* transfer)
    {
        auto* t = static_cast<HttpEngine::Transfer*>(transfer);
        const size_t length = size * count;
        if (t->request && t->request->sameOriginOnly && !t->followRedirect(data, length))
            return 0; // ends the transfer before the redirect is followed
        switch (t->framer.headLine(std::string_view(data, length))) {
        case ResponseFramer::Line::Read:
            break;
        case ResponseFramer::Line::FinalHead:
            // The wait for the first piece of the body is not limited.
            t->deadlineNs = 0;
            break;
        case ResponseFramer::Line::OverCap:
            return 0; // ends the transfer
        }
        return length;
    }

    static size_t body(char* data, size_t size, size_t count, void* transfer)
    {
        auto* t = static_cast<HttpEngine::Transfer*>(transfer);
        const size_t length = size * count;
        if (!t->framer.bodyPiece(std::string_view(data, length)))
            return CURL_WRITEFUNC_ERROR;
        // Every piece restarts the pause limit.
        t->engine->armReceiveTimer(t);
        return length;
    }
};

void HttpEngine::preferLeanEventLoop()
{
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
}

HttpEngine::HttpEngine(QObject* parent) : QObject(parent)
{
    Q_ASSERT(QCoreApplication::instance());
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    probe::initCurlOnce();

    for (int i = 0; i < shardCount; ++i) {
        auto shard = std::make_unique<Shard>();
        Shard* s = shard.get();
        s->engine = this;
        s->index = i;
        s->multi = curl_multi_init();
        curl_multi_setopt(s->multi, CURLMOPT_SOCKETFUNCTION, &EngineCallbacks::socket);
        curl_multi_setopt(s->multi, CURLMOPT_SOCKETDATA, s);
        curl_multi_setopt(s->multi, CURLMOPT_TIMERFUNCTION, &EngineCallbacks::timer);
        curl_multi_setopt(s->multi, CURLMOPT_TIMERDATA, s);
        s->timer.setSingleShot(true);
        s->timer.setTimerType(Qt::PreciseTimer);
        connect(&s->timer, &QTimer::timeout, this, [this, s] { onCurlTimeout(s); });
        m_shards.push_back(std::move(shard));
    }

    // The only header of ours. curl adds Host itself and, without this, its own Accept.
    m_acceptHeader = curl_slist_append(nullptr, "Accept: */*");
    m_receiveTimer.setSingleShot(true);
    m_receiveTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_receiveTimer, &QTimer::timeout, this, &HttpEngine::checkReceiveDeadlines);
}

HttpEngine::~HttpEngine()
{
    // Unfinished promises are cancelled as their transfers go.
    for (auto& [raw, transfer] : m_transfers) {
        if (transfer->added)
            curl_multi_remove_handle(transfer->shard->multi, transfer->easy);
        curl_easy_cleanup(transfer->easy);
        transfer->easy = nullptr;
    }
    m_transfers.clear();
    for (void* easy : m_idleEasy)
        curl_easy_cleanup(easy);
    m_idleEasy.clear();
    for (auto& shard : m_shards) {
        curl_multi_cleanup(shard->multi);
        shard->multi = nullptr;
    }
    curl_slist_free_all(static_cast<curl_slist*>(m_acceptHeader));
    m_sockets.clear();
}

bool HttpEngine::isProbeable(const QByteArray& url)
{
    // Only http and https addresses with a host and a scheme of their own: curl would
    // otherwise guess "http://" for a bare host name.
    bool usable = false;
    if (CURLU* parsed = curl_url()) {
        if (curl_url_set(parsed, CURLUPART_URL, url.constData(), 0) == CURLUE_OK) {
            char* scheme = nullptr;
            char* host = nullptr;
            if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
                const std::string_view s(scheme);
                usable = (s == "http" || s == "https") && host[0] != '\0';
            }
            curl_free(scheme);
            curl_free(host);
        }
        curl_url_cleanup(parsed);
    }
    // The host must follow "//" right after the scheme. curl also takes one slash or none
    // ("http:/example.com/path", "http:example.com") as the start of a host, and reads
    // "http:///path" as the host "path"; to us none of these addresses has a host.
    const qsizetype colon = url.indexOf(':');
    if (colon < 0 || url.mid(colon + 1, 2) != "//")
        usable = false;
    if (const qsizetype slashes = url.indexOf("://"); slashes >= 0) {
        const qsizetype at = slashes + 3;
        if (at == url.size() || url.at(at) == '/' || url.at(at) == '?' || url.at(at) == '#')
            usable = false;
    }
    return usable && !url.contains('\0');
}

void ProbeReply::send(ProbeResult result)
{
    if (m_callback) {
        // Taken out first: the callback may end whoever holds this reply.
        const Callback callback = std::move(m_callback);
        m_callback = nullptr;
        callback(std::move(result));
    } else if (m_promise) {
        m_promise->addResult(std::move(result));
        m_promise->finish();
    }
}

void HttpEngine::start(const QByteArray& url, qint64 receiveTimeoutMs,
                       QPromise<ProbeResult> promise, std::shared_ptr<const ProbeRequest> request)
{
    start(url, receiveTimeoutMs, ProbeReply(std::move(promise)), std::move(request));
}

void HttpEngine::start(const QByteArray& url, qint64 receiveTimeoutMs, ProbeReply reply,
                       std::shared_ptr<const ProbeRequest> request)
{
    auto transfer = std::make_unique<Transfer>();
    Transfer* t = transfer.get();
    t->engine = this;
    t->reply = std::move(reply);
    t->receiveTimeoutMs = receiveTimeoutMs;
    t->url = url;
    if (request && request->holdBody)
        t->framer.holdEveryBody();
    if (request && request->sameOriginOnly)
        t->hopUrl = QUrl(QString::fromUtf8(url));
    t->request = std::move(request);
    t->shard = m_shards[std::size_t(m_nextShard)].get();
    m_nextShard = (m_nextShard + 1) % shardCount;
    m_transfers.emplace(t, std::move(transfer));
    m_waiting.push_back(t);
    scheduleStarts();
}

bool HttpEngine::prepareEasy(Transfer* t)
{
    // Taken only now that the transfer's turn has come: when thousands of links probe in the
    // same moment, most of them wait here for a few turns, and an easy handle with its
    // buffers for each (about 12 KB) would all be allocated at once and freed soon after,
    // leaving the process that much larger for the rest of its run.
    t->easy = takeEasy();
    if (!t->easy)
        return false;
    CURL* e = t->easy;
    curl_slist* headers = static_cast<curl_slist*>(m_acceptHeader);
    if (t->request && !t->request->headerLines.isEmpty()) {
        if (!t->request->replacesAccept)
            t->headers = curl_slist_append(t->headers, "Accept: */*");
        for (const QByteArray& line : t->request->headerLines)
            t->headers = curl_slist_append(t->headers, line.constData());
        headers = t->headers;
    }
    probe::setProbeOptions(e, t->url.constData(), headers);
    curl_easy_setopt(e, CURLOPT_PRIVATE, t);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errorBuffer);
    // The server's certificates, for the expiry of its own (plain http has none to give).
    curl_easy_setopt(e, CURLOPT_CERTINFO, 1L);
    if (!m_caFileForTests.isEmpty())
        curl_easy_setopt(e, CURLOPT_CAINFO, m_caFileForTests.constData());
    probe::noteExpiredCertificate(e, &t->expiredOn);
    // No CURLOPT_MAXFILESIZE: it would refuse any body declared longer than the cap, also the
    // ones that are not kept. The cap is kept in the header and body callbacks.
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &EngineCallbacks::requestSent);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, t);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &EngineCallbacks::header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &EngineCallbacks::body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t);
    return true;
}

void HttpEngine::scheduleStarts()
{
    if (m_startsScheduled)
        return;
    m_startsScheduled = true;
    // A posted call, not a zero timer: posted events run on every turn of the loop, while a
    // busy loop may hold timers back; and one posted while the call runs waits for the next
    // turn, so each turn starts one batch and then lets the loop paint.
    QMetaObject::invokeMethod(this, &HttpEngine::startWaiting, Qt::QueuedConnection);
}

void HttpEngine::startWaiting()
{
    m_startsScheduled = false;
    std::array<bool, shardCount> touched{};
    int started = 0;
    while (!m_waiting.empty() && started < maxStartsPerTurn) {
        Transfer* t = m_waiting.front();
        m_waiting.pop_front();
        if (t->reply.isCanceled()) {
            // Given up while it waited: it never reaches the server (nor takes a handle). Its
            // promise is finished (cancelled) as the transfer goes.
            detach(t);
            continue;
        }
        if (!prepareEasy(t)) {
            auto failed = detach(t);
            failLater(std::move(failed->reply), probe::unspecifiedFailureText());
            continue;
        }
        if (curl_multi_add_handle(t->shard->multi, t->easy) != CURLM_OK) {
            auto failed = detach(t);
            releaseEasy(failed->easy, false);
            failed->easy = nullptr;
            failLater(std::move(failed->reply), probe::unspecifiedFailureText());
            continue;
        }
        t->added = true;
        touched[std::size_t(t->shard->index)] = true;
        ++started;
    }
    if (!m_waiting.empty())
        scheduleStarts();
    // Connect this batch now, while it is still this batch: curl asked to be called at once
    // for each new transfer, and its timer may lag behind a busy loop, when it would connect
    // several batches in one call.
    const qint64 now = nowNs();
    for (int i = 0; i < shardCount; ++i) {
        Shard* shard = m_shards[std::size_t(i)].get();
        if (touched[std::size_t(i)] && shard->wantedNs >= 0 && shard->wantedNs <= now)
            onCurlTimeout(shard);
    }
}

void* HttpEngine::takeEasy()
{
    if (m_idleEasy.empty())
        return curl_easy_init();
    // Back to a new handle's settings (all of them are set again by start()); the handle
    // keeps its allocations, which is what reusing it saves, and its TLS session cache,
    // which start() tells curl not to use. A fresh handle and its
    // buffers for every probe are a good part of a probe's cost at thousands a second.
    CURL* easy = m_idleEasy.back();
    m_idleEasy.pop_back();
    curl_easy_reset(easy);
    return easy;
}

void HttpEngine::releaseEasy(void* easy, bool reusable)
{
    // Only a handle whose transfer went through cleanly is kept: curl keeps a few things of a
    // failed transfer (the system's error number among them) past the next reset, and the
    // failure text of a later probe must not read them.
    if (reusable && m_idleEasy.size() < maxIdleEasyHandles)
        m_idleEasy.push_back(easy);
    else
        curl_easy_cleanup(easy);
}

void HttpEngine::failLater(QPromise<ProbeResult> promise, const QString& failureText)
{
    failLater(ProbeReply(std::move(promise)), failureText);
}

void HttpEngine::failLater(ProbeReply reply, const QString& failureText)
{
    auto shared = std::make_shared<ProbeReply>(std::move(reply));
    QMetaObject::invokeMethod(
        this,
        [shared, failureText] {
            shared->send(ProbeResult{false, 0, failureText});
        },
        Qt::QueuedConnection);
}

void HttpEngine::watchSocket(Shard* shard, qintptr fd, int what)
{
    auto& slot = m_sockets[fd];
    if (!slot) {
        slot = std::make_unique<SocketWatch>();
        slot->fd = fd;
    }
    SocketWatch* watch = slot.get();
    // A descriptor number closed by one multi handle may come back from the system for
    // another's next connection.
    if (what != CURL_POLL_REMOVE)
        watch->shard = shard;
    const bool wantRead = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
    const bool wantWrite = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
    // Notifiers are made once per descriptor and then only switched on and off.
    if (wantRead && !watch->read) {
        watch->read = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        connect(watch->read.get(), &QSocketNotifier::activated, this,
                [this, watch] { onSocketActivated(watch, CURL_CSELECT_IN); });
    }
    if (wantWrite && !watch->write) {
        watch->write = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
        connect(watch->write.get(), &QSocketNotifier::activated, this,
                [this, watch] { onSocketActivated(watch, CURL_CSELECT_OUT); });
    }
    // setEnabled() does nothing when the state does not change.
    if (watch->read)
        watch->read->setEnabled(wantRead);
    if (watch->write)
        watch->write->setEnabled(wantWrite);
}

void HttpEngine::onSocketActivated(SocketWatch* watch, int eventMask)
{
    Shard* shard = watch->shard;
    if (!shard)
        return;
    int running = 0;
    curl_multi_socket_action(shard->multi, curl_socket_t(watch->fd), eventMask, &running);
    drainFinished(shard);
}

void HttpEngine::onCurlTimeout(Shard* shard)
{
    if (shard->wantedNs < 0)
        return;
    if (const qint64 leftNs = shard->wantedNs - nowNs(); leftNs > 0) {
        // Came early: curl asked for a later time since. Calling it before its time-out
        // would not make it ask again, so wait on.
        shard->timerDueNs = shard->wantedNs;
        shard->timer.start(timerMsUntil(shard->wantedNs, shard->wantedNs - leftNs));
        return;
    }
    shard->wantedNs = -1;
    int running = 0;
    curl_multi_socket_action(shard->multi, CURL_SOCKET_TIMEOUT, 0, &running);
    // curl only calls the timer callback when its next time-out changes; should it still be
    // due with no timer set, ask for it (we are outside curl's callbacks here).
    if (!shard->timer.isActive() && running > 0) {
        long next = -1;
        curl_multi_timeout(shard->multi, &next);
        if (next >= 0) {
            shard->wantedNs = deadlineAfter(nowNs(), qint64(next));
            shard->timerDueNs = shard->wantedNs;
            shard->timer.start(int(std::min<long>(next, INT_MAX)));
        }
    }
    drainFinished(shard);
}

void HttpEngine::drainFinished(Shard* shard)
{
    // Collect first: reporting may start, abort or end other transfers, which must not
    // happen while curl hands out its messages.
    struct Finished
    {
        Transfer* transfer;
        CURLcode result;
    };
    std::vector<Finished> finished;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(shard->multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        Transfer* t = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &t);
        finished.push_back({t, message->data.result}); // copied before the handle goes
    }
    if (finished.empty())
        return;

    // Detach all of them before any is reported, so a nested event loop in a continuation
    // cannot fire a receive time-out on a transfer still waiting in this list.
    std::vector<std::pair<std::unique_ptr<Transfer>, CURLcode>> detached;
    detached.reserve(finished.size());
    for (const Finished& f : finished) {
        if (m_transfers.count(f.transfer))
            detached.emplace_back(detach(f.transfer), f.result);
    }
    for (auto& [transfer, result] : detached)
        report(std::move(transfer), int(result));
}

void HttpEngine::armReceiveTimer(Transfer* t)
{
    if (t->receiveTimeoutMs <= 0)
        return;
    // A time-out too long for the clock saturates: a very long wait, never an overflow.
    t->deadlineNs = deadlineAfter(nowNs(), t->receiveTimeoutMs);
    if (!t->checkQueued) {
        t->check = m_receiveChecks.emplace(t->deadlineNs, t);
        t->checkQueued = true;
        scheduleReceiveCheck();
    }
}

void HttpEngine::scheduleReceiveCheck()
{
    if (m_receiveChecks.empty()) {
        m_receiveTimer.stop();
        return;
    }
    const qint64 due = m_receiveChecks.begin()->first;
    if (m_receiveTimer.isActive() && m_receiveTimerDueNs <= due)
        return;
    m_receiveTimerDueNs = due;
    m_receiveTimer.start(timerMsUntil(due, nowNs()));
}

void HttpEngine::checkReceiveDeadlines()
{
    const qint64 now = nowNs();
    std::vector<Transfer*> expired;
    while (!m_receiveChecks.empty() && m_receiveChecks.begin()->first <= now) {
        Transfer* t = m_receiveChecks.begin()->second;
        m_receiveChecks.erase(m_receiveChecks.begin());
        t->checkQueued = false;
        if (t->deadlineNs == 0)
            continue; // disarmed since: the head came
        if (t->deadlineNs > now) {
            // A piece came in meanwhile and moved the deadline.
            t->check = m_receiveChecks.emplace(t->deadlineNs, t);
            t->checkQueued = true;
            continue;
        }
        expired.push_back(t);
    }
    scheduleReceiveCheck();
    // Abort each transfer first; its failure is reported once it is gone.
    for (Transfer* t : expired) {
        if (!m_transfers.count(t))
            continue;
        auto owned = detach(t);
        owned->timedOut = true;
        report(std::move(owned), int(CURLE_OPERATION_TIMEDOUT));
    }
}

std::unique_ptr<HttpEngine::Transfer> HttpEngine::detach(Transfer* t)
{
    auto found = m_transfers.find(t);
    Q_ASSERT(found != m_transfers.end());
    std::unique_ptr<Transfer> owned = std::move(found->second);
    m_transfers.erase(found);
    if (t->checkQueued) {
        m_receiveChecks.erase(t->check);
        t->checkQueued = false;
    }
    if (t->added)
        curl_multi_remove_handle(t->shard->multi, t->easy);
    t->added = false;
    return owned;
}

void HttpEngine::report(std::unique_ptr<Transfer> t, int curlResult)
{
    const auto [status, osErrno, declaredLength, received, phases, verifyResult, notAfter] =
        probe::finishedTransferOf(t->easy);
    // Body bytes of the final response; none when no response head came.
    const qint64 bodyBytes = status > 0 ? qint64(received) : -1;
    const QString curlMessage = QString::fromUtf8(t->errorBuffer).trimmed();
    const auto code = CURLcode(curlResult);
    releaseEasy(t->easy, code == CURLE_OK && osErrno == 0 && !t->timedOut && !t->framer.overCap());
    t->easy = nullptr;

    QString failure;
    QString detail;
    if (!t->refusedRedirectHost.isEmpty()) {
        // Refused by us, not by the network: said so in our words.
        failure = probe::unspecifiedFailureText();
        detail = u"A redirect to %1 was not followed: this link's secret headers go only to "
                 "the address it names"_s.arg(t->refusedRedirectHost);
    } else if (t->timedOut) {
        failure = probe::receiveTimeoutText(t->receiveTimeoutMs);
    } else if (t->framer.overCap()) {
        failure = probe::bodyCapText();
    } else if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY ||
               code == CURLE_COULDNT_CONNECT) {
        if (osErrno == timedOutErrno || curlMessage.contains(u"timed out"_s)) {
            failure = probe::connectionTimeoutText();
        } else {
            QString message = curlMessage;
            if (message.isEmpty())
                message = QString::fromUtf8(curl_easy_strerror(code));
#ifndef _WIN32
            // curl words a refused connection in its own terms; add the system's words.
            if (osErrno != 0) {
                const QString system = QString::fromLocal8Bit(std::strerror(int(osErrno)));
                if (!message.contains(system))
                    message += u" ("_s + system + u')';
            }
#endif
            failure = probe::connectionErrorText(message);
        }
    } else if (code != CURLE_OK) {
        failure = probe::unspecifiedFailureText();
        detail = probe::failureDetailOf(code, verifyResult, curlMessage, t->expiredOn);
    }
    const auto send = [&notAfter, &detail](ProbeReply& reply, ProbeResult result) {
        result.certificateNotAfterUtc = notAfter;
        result.failureDetail = detail;
        reply.send(std::move(result));
    };
    if (!failure.isNull()) {
        send(t->reply, ProbeResult{false, int(status), failure, phases, bodyBytes});
        return;
    }

    using Judge = decltype(ProbeRequest::judge);
    const Judge judge = t->request ? t->request->judge : Judge();
    if (!judge && !probe::mustHoldBody(status, t->framer.contentType())) {
        // A 2xx not declared as JSON: the body decides nothing (and was not kept).
        send(t->reply, ProbeResult{true, int(status), {}, phases, bodyBytes});
        return;
    }
    const qint64 length = declaredLength >= 0 ? qint64(declaredLength) : t->framer.body().size();
    if (length >= probe::offThreadParseBytes) {
        // Validating a large JSON body, or building the failure text of any large body
        // (parse and re-indent), runs on the pool so that the window does not stall. The
        // body moves there: the transfer keeps no copy.
        auto reply = std::make_shared<ProbeReply>(std::move(t->reply));
        QtConcurrent::run([status, judge, contentType = std::move(t->framer.contentType()),
                           body = std::move(t->framer.body())] {
            return judge ? judge(status, contentType, body)
                         : probe::judgeResponse(status, contentType, body);
        }).then(this, [reply, status, phases, bodyBytes, notAfter](probe::ResponseVerdict verdict) {
            ProbeResult result{verdict.ok, int(status), std::move(verdict.failureText), phases,
                               bodyBytes};
            result.certificateNotAfterUtc = notAfter;
            reply->send(std::move(result));
        });
        return;
    }
    probe::ResponseVerdict verdict =
        judge ? judge(status, t->framer.contentType(), t->framer.body())
              : probe::judgeResponse(status, t->framer.contentType(), t->framer.body());
    send(t->reply,
         ProbeResult{verdict.ok, int(status), std::move(verdict.failureText), phases, bodyBytes});
}

} // namespace tessarly
