#pragma once

#include "history/CsvExport.h"
#include "history/HistoryTypes.h"

#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tessarly {

class ProbeOutcomes;
struct ProbeOutcome;

namespace history {
struct IncidentEvent;
}

/// How a HistoryRecorder runs; the defaults are the program's.
struct HistoryRecorderOptions
{
    /// UTC now; called on the worker thread as well, so it must be safe to call from any thread.
    using WallClock = std::function<QDateTime()>;

    /// The history file; empty: defaultPath().
    QString path;
    /// The system's UTC clock when empty.
    WallClock wallClock;
    /// The least time between two transactions.
    std::chrono::milliseconds batchInterval{1000};
    /// How long the recorder waits before it tries a file it could not write again.
    std::chrono::milliseconds retryInterval{30'000};
    /// A limit on the file's size in pages (0: none): a write past it fails the way one on a
    /// full disk does. Tests simulate a full disk with it.
    qint64 maxPageCount = 0;
    /// While the file cannot be written, at most this many probes, and this many bytes of
    /// failure text, wait in memory; probes beyond that are dropped (and counted).
    qsizetype maxQueuedProbes = 20'000;
    qsizetype maxQueuedTextBytes = 16 * 1024 * 1024;
    /// The program's other files (the links' database, the settings), which an export never
    /// replaces; the history file is always one of them.
    std::vector<history::KeptFile> keptFiles;
    /// The size the history file is kept to, in bytes (0: only the time limits); past it the
    /// oldest raw probes go first, the summaries last.
    qint64 budgetBytes = history::defaultBudgetBytes;
    /// Rows of a file of the first schema moved into blocks per transaction (0: the store's own
    /// step). Tests make it small to see the steps.
    int migrationStep = 0;
    /// Whether outcomes are recorded; off, the file is not even opened (setRecording()).
    bool recording = true;
};

/// Keeps every probe outcome the cards show in its own SQLite file (history.db in the
/// application's data folder, apart from the links' data.db): raw probes for 7 days,
/// per-minute summaries for 30 days, per-hour summaries for a year, and the confirmed down
/// periods of each link. The file is written on a worker thread the recorder owns, in one
/// transaction a second at most, whatever the probe rate. A file that cannot be written
/// (locked, read-only, not ours, a full disk) is left exactly as it is: the recorder keeps a
/// bounded queue, says why in unavailableReason(), and tries again every retryInterval.
/// Lives on the user-interface thread; the tooltip figures (glance()) are kept in memory there.
class HistoryRecorder final : public QObject, public HistorySource
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HistoryRecorder)

public:
    using WallClock = HistoryRecorderOptions::WallClock;
    using Options = HistoryRecorderOptions;

    /// Counters for the benchmarks and tests.
    struct Stats
    {
        qint64 transactions = 0;
        qint64 checkpoints = 0;
        qint64 probesQueued = 0;
        qint64 probesDropped = 0;
    };

    /// <AppDataLocation>/history.db, for example ~/.local/share/Tessarly/history.db.
    static QString defaultPath();

    /// Starts the worker, which opens (or creates) the file at once.
    explicit HistoryRecorder(Options options = {}, QObject* parent = nullptr);
    /// Writes what is queued, the summaries not written yet, and joins the worker.
    ~HistoryRecorder() override;

    /// Records every outcome `outcomes` publishes from now on (the feed must outlive this
    /// recorder, or be destroyed after it stops following).
    void follow(ProbeOutcomes& outcomes);
    /// Stops recording what `outcomes` publishes.
    void unfollow(ProbeOutcomes& outcomes);
    /// Records one outcome a card showed. Outcomes of links without an id are not kept.
    void record(const tessarly::ProbeOutcome& outcome);

    /// Switches recording on or off while the program runs. Off, nothing is written and the
    /// file is not opened (an open one is written up and closed): outcomes and new down
    /// periods are not kept, reads say so (LinkHistory::recordingOff) and the tooltips have no
    /// figures. Only what ends a down period recorded before, and deleted links, wait in
    /// memory until recording is on again; then the file opens and recording goes on at once.
    void setRecording(bool on);
    bool isRecording() const;

    /// The alert engine confirmed the link down; its failures began at `sinceUtc`.
    void linkWentDown(qint64 linkId, const QDateTime& sinceUtc, const QString& firstFailureText);
    /// The alert engine confirmed the link up again.
    void linkCameUp(qint64 linkId, const QDateTime& atUtc);
    /// The alert engine took a Down back (the network, not the link, had failed).
    void linkDownRetracted(qint64 linkId);
    /// The link was deleted: its whole history goes (in small steps, on the worker).
    void forgetLink(qint64 linkId);

    QFuture<LinkHistory> linkHistory(qint64 linkId) const override;
    LinkGlance glance(qint64 linkId) const override;
    /// Takes the record as it stands on the worker (between two writes: the queued probes
    /// included, nothing twice) on a read-only connection of its own, then writes the file on
    /// a thread of the global pool; the worker goes on writing meanwhile. An export still
    /// running when the recorder goes stops, and leaves the file as it was.
    QFuture<QString> exportCsv(qint64 linkId, const QString& path) const override;

    /// Empty while the history is being kept; otherwise why not, in plain words.
    QString unavailableReason() const;
    QString path() const;
    /// Writes what is queued now, without waiting for the next batch (and tries a file that
    /// failed again at once). For tests and benchmarks; the program never needs it.
    QFuture<void> flushNow();
    /// Sets Options::maxPageCount from the next time the file is opened (after a failed write
    /// the recorder opens it again): a test's disk fills up and is emptied with it.
    void setMaxPageCount(qint64 pages);
    /// The size the file is kept to from now on (0: no limit but the time limits).
    void setBudgetBytes(qint64 bytes);
    Stats stats() const;

Q_SIGNALS:
    /// unavailableReason() changed (emitted on the user-interface thread).
    void availabilityChanged(const QString& reason);
    /// The links whose down period was still open in the file when it was first opened in
    /// this run (the program ended while they were down), with when each went down. Emitted
    /// once, on the user-interface thread, before anything of this run is written.
    void openIncidentsFound(const QHash<qint64, QDateTime>& sinceUtc);

private:
    struct Shared;
    struct Glances;
    void run();
    QDateTime nowUtc() const;
    void endDownPeriod(history::IncidentEvent event);

    Options m_options;
    std::unique_ptr<Shared> m_shared;
    // The tooltip figures, on the user-interface thread only.
    std::unique_ptr<Glances> m_glances;
};

} // namespace tessarly
