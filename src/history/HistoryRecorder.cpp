#include "history/HistoryRecorder.h"

#include "history/CsvExport.h"
#include "history/DayCounts.h"
#include "history/HistoryStore.h"
#include "probe/ProbeOutcomes.h"

#include <QDir>
#include <QHash>
#include <QPromise>
#include <QSet>
#include <QStandardPaths>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#ifdef __linux__
#include <pthread.h>
#endif

using namespace Qt::StringLiterals;

namespace tessarly {

using history::HistoryStore;
using history::IncidentEvent;
using history::PendingProbe;
using history::WriteBatch;

namespace {

using SteadyClock = std::chrono::steady_clock;

bool isEmpty(const WriteBatch& batch)
{
    return batch.probes.empty() && batch.incidents.empty() && batch.forget.empty();
}

qint64 minuteOf(qint64 ms)
{
    return ms >= 0 ? ms / history::msPerMinute : (ms + 1) / history::msPerMinute - 1;
}

} // namespace

/// A read the worker serves between two writes: the store, the probes still queued, and
/// whether outcomes are being recorded (while they are not, the file stays closed and unread).
using Read = std::function<void(history::HistoryStore&, const std::vector<history::PendingProbe>&,
                                bool recording)>;

struct HistoryRecorder::Shared
{
    std::mutex mutex;
    std::condition_variable wake;
    WriteBatch queue;
    qsizetype queuedTextBytes = 0;
    /// The failure text each link's latest queued probe holds: a link that keeps failing the
    /// same way queues its text once, shared by its probes, and is bounded by that once.
    QHash<qint64, QString> lastQueuedText;
    std::deque<Read> reads;
    std::vector<std::shared_ptr<QPromise<void>>> flushes;
    bool stop = false;
    bool recording = true;
    /// While recording is off: the links whose down period already has its end queued.
    QSet<qint64> endedWhileOff;
    qint64 maxPageCount = 0;
    /// The size budget the store keeps to (setBudgetBytes()), taken at each turn of the worker.
    qint64 budgetBytes = history::defaultBudgetBytes;
    /// Set when the recorder goes: exports still writing on the pool stop.
    std::shared_ptr<std::atomic<bool>> closing = std::make_shared<std::atomic<bool>>(false);
    QString reason;
    Stats stats;
    std::thread thread;
};

/// Per-minute counts of each link over the last 24 hours and its last response time.
struct HistoryRecorder::Glances
{
    // About a byte and a half a minute for a day per watched link (DayCounts): 5,000 links
    // hold about 8 MB.
    struct Link
    {
        std::optional<qint64> lastTotalUs;
        history::DayCounts minutes;
    };

    Link& of(qint64 linkId)
    {
        auto& link = links[linkId];
        if (!link)
            link = std::make_unique<Link>();
        return *link;
    }

    std::unordered_map<qint64, std::unique_ptr<Link>> links;
};

QString HistoryRecorder::defaultPath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(u"history.db"_s);
}

HistoryRecorder::HistoryRecorder(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_shared(std::make_unique<Shared>()),
      m_glances(std::make_unique<Glances>())
{
    if (m_options.path.isEmpty())
        m_options.path = defaultPath();
    if (!m_options.wallClock)
        m_options.wallClock = [] { return QDateTime::currentDateTimeUtc(); };
    m_shared->maxPageCount = m_options.maxPageCount;
    m_shared->budgetBytes = m_options.budgetBytes;
    m_shared->recording = m_options.recording;
    m_shared->thread = std::thread([this] { run(); });
}

HistoryRecorder::~HistoryRecorder()
{
    m_shared->closing->store(true);
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->stop = true;
    }
    m_shared->wake.notify_one();
    m_shared->thread.join();
}

QDateTime HistoryRecorder::nowUtc() const
{
    return m_options.wallClock();
}

QString HistoryRecorder::path() const
{
    return m_options.path;
}

void HistoryRecorder::follow(ProbeOutcomes& outcomes)
{
    connect(&outcomes, &ProbeOutcomes::outcomeShown, this, &HistoryRecorder::record);
}

void HistoryRecorder::unfollow(ProbeOutcomes& outcomes)
{
    disconnect(&outcomes, &ProbeOutcomes::outcomeShown, this, &HistoryRecorder::record);
}

void HistoryRecorder::setRecording(bool on)
{
    if (on == m_options.recording)
        return;
    m_options.recording = on;
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->recording = on;
        m_shared->endedWhileOff.clear();
    }
    m_shared->wake.notify_one();
}

bool HistoryRecorder::isRecording() const
{
    return m_options.recording;
}

void HistoryRecorder::record(const ProbeOutcome& outcome)
{
    if (outcome.linkId <= 0)
        return; // a link not saved yet has nothing to attach a history to
    if (!m_options.recording)
        return;
    PendingProbe probe;
    probe.linkId = outcome.linkId;
    probe.startMs = outcome.startedAtUtc.isValid() ? outcome.startedAtUtc.toMSecsSinceEpoch()
                                                   : nowUtc().toMSecsSinceEpoch();
    probe.ok = outcome.ok;
    probe.httpStatus = outcome.httpStatus;
    probe.phases = outcome.phases;
    probe.bodyBytes = outcome.bodyBytes;
    if (!outcome.ok)
        probe.failureText = outcome.failureText; // shared, not copied

    Glances::Link& glance = m_glances->of(outcome.linkId);
    glance.lastTotalUs =
        outcome.phases.totalUs >= 0 ? std::optional(outcome.phases.totalUs) : std::nullopt;
    glance.minutes.add(minuteOf(probe.startMs), 1, outcome.ok ? 0 : 1);

    Shared& sh = *m_shared;
    bool first = false;
    {
        const std::lock_guard lock(sh.mutex);
        // A QChar is two bytes in memory; what waits is bounded in count and in bytes. A text
        // equal to the one the link's previous queued probe holds takes no room of its own.
        qsizetype textBytes = 0;
        if (!probe.failureText.isEmpty()) {
            const auto last = sh.lastQueuedText.constFind(probe.linkId);
            if (last != sh.lastQueuedText.cend() && *last == probe.failureText)
                probe.failureText = *last;
            else
                textBytes = probe.failureText.size() * 2;
        }
        if (qsizetype(sh.queue.probes.size()) >= m_options.maxQueuedProbes ||
            sh.queuedTextBytes + textBytes > m_options.maxQueuedTextBytes) {
            ++sh.stats.probesDropped;
            return;
        }
        first = isEmpty(sh.queue);
        sh.queuedTextBytes += textBytes;
        if (textBytes > 0)
            sh.lastQueuedText.insert(probe.linkId, probe.failureText);
        sh.queue.probes.push_back(std::move(probe));
        ++sh.stats.probesQueued;
    }
    // The worker sleeps until the next batch is due once it knows there is work; only the
    // first item of a batch needs to tell it.
    if (first)
        sh.wake.notify_one();
}

void HistoryRecorder::linkWentDown(qint64 linkId, const QDateTime& sinceUtc,
                                   const QString& firstFailureText)
{
    if (!m_options.recording)
        return;
    const qint64 at = (sinceUtc.isValid() ? sinceUtc : nowUtc()).toMSecsSinceEpoch();
    const std::lock_guard lock(m_shared->mutex);
    m_shared->queue.incidents.push_back(
        {IncidentEvent::Kind::WentDown, linkId, at, firstFailureText});
    m_shared->wake.notify_one();
}

void HistoryRecorder::linkCameUp(qint64 linkId, const QDateTime& atUtc)
{
    const qint64 at = (atUtc.isValid() ? atUtc : nowUtc()).toMSecsSinceEpoch();
    endDownPeriod({IncidentEvent::Kind::CameUp, linkId, at, {}});
}

void HistoryRecorder::linkDownRetracted(qint64 linkId)
{
    endDownPeriod({IncidentEvent::Kind::Retracted, linkId, 0, {}});
}

void HistoryRecorder::endDownPeriod(history::IncidentEvent event)
{
    const std::lock_guard lock(m_shared->mutex);
    // A down period recorded before recording was switched off would read "ongoing" for ever:
    // its end waits in memory (the first one; later ones end periods that were never
    // recorded) and is written once recording is on again.
    if (!m_shared->recording) {
        if (m_shared->endedWhileOff.contains(event.linkId))
            return;
        m_shared->endedWhileOff.insert(event.linkId);
    }
    m_shared->queue.incidents.push_back(std::move(event));
    m_shared->wake.notify_one();
}

void HistoryRecorder::forgetLink(qint64 linkId)
{
    if (linkId <= 0)
        return;
    m_glances->links.erase(linkId);
    const std::lock_guard lock(m_shared->mutex);
    m_shared->queue.forget.push_back(linkId);
    m_shared->wake.notify_one();
}

QFuture<LinkHistory> HistoryRecorder::linkHistory(qint64 linkId) const
{
    auto promise = std::make_shared<QPromise<LinkHistory>>();
    promise->start();
    QFuture<LinkHistory> future = promise->future();
    const WallClock clock = m_options.wallClock;
    Shared& sh = *m_shared;
    {
        const std::lock_guard lock(sh.mutex);
        sh.reads.push_back([promise, linkId, clock, &sh](HistoryStore& store,
                                                         const std::vector<PendingProbe>& queued,
                                                         bool recording) {
            if (!recording) {
                LinkHistory off;
                off.linkId = linkId;
                off.nowUtc = clock();
                off.recordingOff = true;
                promise->addResult(std::move(off));
                promise->finish();
                return;
            }
            LinkHistory history = store.read(linkId, clock().toMSecsSinceEpoch(), queued);
            if (history.unavailableReason.isEmpty()) {
                const std::lock_guard lock(sh.mutex);
                history.unavailableReason = sh.reason;
            }
            promise->addResult(std::move(history));
            promise->finish();
        });
    }
    sh.wake.notify_one();
    return future;
}

QFuture<QString> HistoryRecorder::exportCsv(qint64 linkId, const QString& path) const
{
    auto promise = std::make_shared<QPromise<QString>>();
    promise->start();
    QFuture<QString> future = promise->future();
    // Saved over the history file itself, the links' database or the settings (or a file
    // that belongs to one of them), the export would replace what the program keeps: refused.
    std::vector<history::KeptFile> kept = m_options.keptFiles;
    kept.push_back({m_options.path, u"history file"_s, history::KeptFile::sqliteSideSuffixes()});
    if (const QString refusal = history::keptFileRefusal(path, kept); !refusal.isEmpty()) {
        promise->addResult(refusal);
        promise->finish();
        return future;
    }
    Shared& sh = *m_shared;
    {
        const std::lock_guard lock(sh.mutex);
        sh.reads.push_back(
            [promise, linkId, path, closing = sh.closing](
                HistoryStore& store, const std::vector<PendingProbe>& queued, bool recording) {
                if (!recording) {
                    promise->addResult(u"History recording is off, so there is no record to "
                                       u"export."_s);
                    promise->finish();
                    return;
                }
                // On the worker, between two writes: the moment of the record is taken here.
                std::shared_ptr<history::HistorySnapshot> snapshot = store.snapshot(linkId, queued);
                QThreadPool::globalInstance()->start([promise, path, closing, snapshot] {
                    const QString error =
                        history::writeHistoryCsvFile(path, [&](history::HistoryCsvWriter& out) {
                            return snapshot->writeCsv(
                                out, [&] { return promise->isCanceled() || closing->load(); });
                        });
                    promise->addResult(error);
                    promise->finish();
                });
            });
    }
    sh.wake.notify_one();
    return future;
}

LinkGlance HistoryRecorder::glance(qint64 linkId) const
{
    if (!m_options.recording)
        return {}; // nothing is counted meanwhile: what the ring holds is out of date
    const auto found = m_glances->links.find(linkId);
    if (found == m_glances->links.end())
        return {};
    const Glances::Link& link = *found->second;
    const history::DayCounts::Totals day =
        link.minutes.totals(minuteOf(nowUtc().toMSecsSinceEpoch()));
    LinkGlance glance;
    glance.lastTotalUs = link.lastTotalUs;
    if (day.count > 0)
        glance.uptime24h = double(day.count - day.failures) / double(day.count);
    return glance;
}

QString HistoryRecorder::unavailableReason() const
{
    const std::lock_guard lock(m_shared->mutex);
    return m_shared->reason;
}

void HistoryRecorder::setBudgetBytes(qint64 bytes)
{
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->budgetBytes = std::max<qint64>(0, bytes);
    }
    // A smaller budget is kept to from the next write on.
    m_shared->wake.notify_one();
}

void HistoryRecorder::setMaxPageCount(qint64 pages)
{
    const std::lock_guard lock(m_shared->mutex);
    m_shared->maxPageCount = std::max<qint64>(0, pages);
}

QFuture<void> HistoryRecorder::flushNow()
{
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->flushes.push_back(std::move(promise));
    }
    m_shared->wake.notify_one();
    return future;
}

HistoryRecorder::Stats HistoryRecorder::stats() const
{
    const std::lock_guard lock(m_shared->mutex);
    return m_shared->stats;
}

void HistoryRecorder::run()
{
#ifdef __linux__
    // Named, so that top -H and the benchmarks tell the history's writes from the rest.
    pthread_setname_np(pthread_self(), "history");
#endif
    Shared& sh = *m_shared;
    HistoryStore store(m_options.path);
    const auto batchInterval = m_options.batchInterval;
    // With nothing queued, summaries of finished minutes and the pruning still go on.
    const auto upkeepInterval =
        std::max<SteadyClock::duration>(10 * batchInterval, std::chrono::seconds(10));
    // The first write, and the one after a write that failed, are due at once: writeNow says
    // so. (Not the clock's zero for lastWrite: a steady clock starts at boot, so "zero plus an
    // hour" lies in the future on a machine started a minute ago.)
    SteadyClock::time_point lastWrite = SteadyClock::now();
    bool writeNow = true;
    const auto writeDue = [&](SteadyClock::duration interval) {
        return writeNow ? SteadyClock::time_point::min() : lastWrite + interval;
    };
    // The emptied vector of the last batch, handed back to the queue: thousands of probes a
    // second then fill room that is already there instead of growing a vector from nothing
    // (and touching fresh pages) every second.
    std::vector<PendingProbe> spare;
    SteadyClock::time_point retryAt = SteadyClock::now(); // the first open is at once
    bool wasRecording = true;
    bool seeded = false;

    const auto setReason = [&](const QString& reason) {
        {
            const std::lock_guard lock(sh.mutex);
            if (sh.reason == reason)
                return;
            sh.reason = reason;
        }
        if (!reason.isEmpty())
            qWarning("%s", qUtf8Printable(reason));
        QMetaObject::invokeMethod(
            this, [this, reason] { Q_EMIT availabilityChanged(reason); }, Qt::QueuedConnection);
    };
    const auto nowMs = [this] { return m_options.wallClock().toMSecsSinceEpoch(); };

    for (;;) {
        std::deque<Read> reads;
        std::vector<std::shared_ptr<QPromise<void>>> flushes;
        bool stopping = false;
        bool recording = true;
        qint64 budgetBytes = 0;
        {
            std::unique_lock lock(sh.mutex);
            for (;;) {
                if (sh.stop || !sh.reads.empty() || !sh.flushes.empty())
                    break;
                if (!sh.recording) {
                    // Switched off: the file is written up and closed at once; then nothing
                    // is due until something asks.
                    if (store.isOpen())
                        break;
                    sh.wake.wait(lock);
                    continue;
                }
                SteadyClock::time_point due;
                if (!store.isOpen())
                    due = retryAt;
                else if (!isEmpty(sh.queue) || store.migrating())
                    due = writeDue(batchInterval); // a file being moved moves a step each time
                else
                    due = writeDue(upkeepInterval);
                if (SteadyClock::now() >= due)
                    break;
                sh.wake.wait_until(lock, due);
            }
            stopping = sh.stop;
            recording = sh.recording;
            budgetBytes = sh.budgetBytes;
            reads.swap(sh.reads);
            flushes.swap(sh.flushes);
        }
        if (recording && !wasRecording) {
            // Switched on again: the file is opened (or tried again) and written at once.
            retryAt = SteadyClock::now();
            writeNow = true;
        }
        wasRecording = recording;
        store.setBudgetBytes(budgetBytes);
        const bool closing = !recording && store.isOpen();
        const bool forced = stopping || !flushes.empty() || closing;

        if (recording && !store.isOpen() && (forced || SteadyClock::now() >= retryAt)) {
            {
                const std::lock_guard lock(sh.mutex);
                store.setMaxPageCount(sh.maxPageCount);
            }
            if (m_options.migrationStep > 0)
                store.setMigrationStep(m_options.migrationStep);
            const QString reason = store.open();
            // The reason is cleared by the first write that succeeds, not by an open: a file
            // held by another program opens well and still cannot be written.
            if (!reason.isEmpty()) {
                setReason(reason);
                retryAt = SteadyClock::now() + m_options.retryInterval;
            } else if (!seeded) {
                seeded = true;
                // The alerts learn first which links were down when the program ended.
                QHash<qint64, QDateTime> open;
                const QHash<qint64, qint64> openMs = store.openIncidents();
                for (auto it = openMs.cbegin(); it != openMs.cend(); ++it)
                    open.insert(it.key(), QDateTime::fromMSecsSinceEpoch(it.value(), Qt::UTC));
                QMetaObject::invokeMethod(
                    this, [this, open] { Q_EMIT openIncidentsFound(open); }, Qt::QueuedConnection);
                // The tooltips start from the last day in the file, before anything of this
                // run is written to it (the recorder counted those itself).
                QMetaObject::invokeMethod(
                    this,
                    [this, seeds = store.glanceSeeds(nowMs())] {
                        for (auto it = seeds.cbegin(); it != seeds.cend(); ++it) {
                            Glances::Link& link = m_glances->of(it.key());
                            for (const auto& m : it->minutes)
                                link.minutes.add(m.minute, m.count, m.failures);
                            if (!link.lastTotalUs)
                                link.lastTotalUs = it->lastTotalUs;
                        }
                    },
                    Qt::QueuedConnection);
            }
        }

        if (store.isOpen() && (forced || SteadyClock::now() >= writeDue(batchInterval))) {
            WriteBatch batch;
            {
                const std::lock_guard lock(sh.mutex);
                batch = std::move(sh.queue);
                sh.queue = {};
                sh.queue.probes = std::move(spare);
                spare = {};
                sh.queuedTextBytes = 0;
                sh.lastQueuedText.clear();
            }
            const QString reason = store.write(batch, nowMs(), stopping || closing);
            lastWrite = SteadyClock::now();
            writeNow = false;
            if (!reason.isEmpty()) {
                retryAt = lastWrite + m_options.retryInterval;
                // Nothing was committed: once the file opens again, the write goes at once.
                writeNow = true;
                // What could not be written waits for the next try, within the same bounds.
                const std::lock_guard lock(sh.mutex);
                WriteBatch& q = sh.queue;
                batch.incidents.insert(batch.incidents.end(), q.incidents.begin(),
                                       q.incidents.end());
                batch.forget.insert(batch.forget.end(), q.forget.begin(), q.forget.end());
                q.incidents = std::move(batch.incidents);
                q.forget = std::move(batch.forget);
                const qsizetype room =
                    std::max<qsizetype>(0, m_options.maxQueuedProbes - qsizetype(q.probes.size()));
                if (qsizetype(batch.probes.size()) > room) {
                    sh.stats.probesDropped += qint64(batch.probes.size()) - room;
                    batch.probes.erase(batch.probes.begin(),
                                       batch.probes.end() - std::ptrdiff_t(room));
                }
                q.probes.insert(q.probes.begin(), std::make_move_iterator(batch.probes.begin()),
                                std::make_move_iterator(batch.probes.end()));
                // Texts shared by several probes count once, as they do in memory.
                sh.queuedTextBytes = 0;
                std::unordered_set<const QChar*> counted;
                for (const PendingProbe& p : q.probes) {
                    if (!p.failureText.isEmpty() &&
                        counted.insert(p.failureText.constData()).second)
                        sh.queuedTextBytes += p.failureText.size() * 2;
                }
            }
            batch.probes.clear();
            spare = std::move(batch.probes);
            {
                const std::lock_guard lock(sh.mutex);
                sh.stats.transactions = store.commits();
                sh.stats.checkpoints = store.checkpoints();
            }
            setReason(reason);
        }

        if (closing)
            store.close(nowMs());
        if (!recording)
            setReason({}); // a file that could not be written is no concern while off

        for (auto& read : reads) {
            std::vector<PendingProbe> queued;
            {
                const std::lock_guard lock(sh.mutex);
                queued = sh.queue.probes;
            }
            read(store, queued, recording);
        }
        for (auto& flush : flushes)
            flush->finish();
        if (stopping) {
            store.close(nowMs());
            return;
        }
    }
}

} // namespace tessarly
