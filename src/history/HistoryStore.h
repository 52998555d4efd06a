#pragma once

#include "history/HistoryTypes.h"
#include "history/ProbeBlock.h"
#include "storage/Sqlite.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace tessarly::history {

class HistoryCsvWriter;

inline constexpr qint64 msPerMinute = 60'000;
inline constexpr qint64 msPerHour = 3'600'000;
inline constexpr qint64 msPerDay = 24 * msPerHour;
/// How long each kind of record is kept.
inline constexpr qint64 rawKeepMs = 7 * msPerDay;
inline constexpr qint64 minuteKeepMs = 30 * msPerDay;
inline constexpr qint64 hourKeepMs = 365 * msPerDay;
inline constexpr qint64 incidentKeepMs = 365 * msPerDay;
/// A failure text is kept up to this many bytes of UTF-8.
inline constexpr qsizetype failureTextCapBytes = 64 * 1024;

/// The first 64 KiB of `text` as UTF-8, cut before a whole character (never inside a UTF-8
/// sequence, so never between the halves of a surrogate pair).
QByteArray capFailureText(const QString& text);

/// Which tables a history file has and how they are keyed: a file of any schema this code
/// reads, or one being moved to the newest, whose rows still in a former layout wait in tables
/// of their own (`*_old`) and move in bounded steps.
struct FileLayout
{
    int version = 0;
    bool legacyProbes = false;      ///< the first schema's probe table (a row per probe)
    bool blocks = false;            ///< probe_block (the first schema has none)
    bool blocksByMinute = false;    ///< probe_block found by minute then link (else by link)
    bool oldBlocks = false;         ///< probe_block_old: blocks of the second schema, by link
    bool summariesByMinute = false; ///< minute_summary and hour_summary keyed by time, then link
    bool oldMinutes = false;        ///< minute_summary_old: keyed by link
    bool oldHours = false;          ///< hour_summary_old: keyed by link
    /// Rows of a former layout still wait to be moved.
    bool moving() const { return legacyProbes || oldBlocks || oldMinutes || oldHours; }
};
/// One probe waiting to be written.
struct PendingProbe
{
    qint64 linkId = 0;
    qint64 startMs = 0; ///< UTC, milliseconds since the epoch
    bool ok = false;
    int httpStatus = 0;
    PhaseTimes phases;
    qint64 bodyBytes = -1;
    QString failureText; ///< shared with the outcome; cut to 64 KiB when written
};

/// A confirmed change of a link's state, as the incidents keep it.
struct IncidentEvent
{
    enum class Kind
    {
        WentDown,
        CameUp,
        Retracted, ///< a Down taken back (our own network failed, not the link)
    };
    Kind kind = Kind::WentDown;
    qint64 linkId = 0;
    qint64 atMs = 0;
    QString firstFailureText;
};

/// What one transaction writes.
struct WriteBatch
{
    std::vector<PendingProbe> probes;
    std::vector<IncidentEvent> incidents;
    std::vector<qint64> forget;
};

/// Per-minute counts of one link over the last 24 hours, and its last response time: what
/// the cards' tooltips start from when the program starts.
struct GlanceSeed
{
    struct Minute
    {
        qint64 minute; ///< minutes since the epoch
        int count;
        int failures;
    };
    std::vector<Minute> minutes;
    std::optional<qint64> lastTotalUs;
};

/// One link's whole record as it stood at one moment: a read transaction on a read-only
/// connection of its own (the file's log keeps that moment for it while the store goes on
/// writing), the link's probes that were still waiting to be written, and which of its
/// summaries were not written yet. Made by the store on its thread; then used by one other
/// thread, however long it takes, without holding up the store's writes.
class HistorySnapshot final
{
    Q_DISABLE_COPY_MOVE(HistorySnapshot)

public:
    ~HistorySnapshot();

    /// Writes every raw probe (with its failure text), every per-minute and every per-hour
    /// summary of the link to `out`, oldest first, reading the file a row at a time.
    /// `stop` is asked between rows. Returns why it stopped (the file could not be read, or
    /// `stop` said so) in plain words, or an empty string.
    QString writeCsv(HistoryCsvWriter& out, const std::function<bool()>& stop);

private:
    friend class HistoryStore;
    HistorySnapshot() = default;

    QString m_path;
    SqliteConnection m_db; ///< null where the file holds no history of ours
    QString m_openError;   ///< why the file could not be read, if it could not
    qint64 m_linkId = 0;
    FileLayout m_layout;                ///< of m_db's file
    std::vector<QByteArray> m_open;     ///< the link's blocks not written yet
    std::vector<PendingProbe> m_queued; ///< the link's, oldest first
    std::set<qint64> m_freshMinutes;    ///< to be summed up from the raw probes
    std::set<qint64> m_freshHours;
};

/// The history file: its schema, the writes (probes, texts, incidents), the per-minute and
/// per-hour summaries and the pruning, and every read. Used by one thread only (the
/// recorder's worker). A failure closes the store and comes back as a reason in plain words;
/// nothing is ever written to a file that is not our history file.
///
/// Raw probes are kept as one compact block per link and minute (ProbeBlock); the block of a
/// minute stays in memory until the minute is over (and a grace after it for probes that end
/// late), then is written in one row, with the minute's summaries of every link. A file of an
/// older schema gets the newest tables on opening (one short transaction) and its rows move
/// into them in bounded steps, one with each write; reads see both meanwhile.
///
/// The store is split by what it does: HistoryStoreOpen.cpp (schema, opening, migration
/// steps), HistoryStoreWrite.cpp (probes, texts, incidents, blocks), HistoryStoreUpkeep.cpp
/// (summaries, pruning, the size budget), HistoryStoreRead.cpp and HistorySnapshot.cpp.
class HistoryStore final
{
    Q_DISABLE_COPY_MOVE(HistoryStore)

public:
    explicit HistoryStore(QString path);
    ~HistoryStore();

    const QString& path() const { return m_path; }
    bool isOpen() const { return bool(m_db); }

    /// A limit on the file's size in pages (0: none); a test simulates a full disk with it.
    void setMaxPageCount(qint64 pages) { m_maxPageCount = pages; }
    /// The size the file is kept to (0: no limit but the time limits): past it, the oldest raw
    /// probes go first (with their texts), then the oldest per-minute summaries, then the
    /// per-hour ones, in the same bounded steps as the pruning.
    void setBudgetBytes(qint64 bytes) { m_budgetBytes = bytes; }
    /// Rows of an older schema moved to the newest per transaction: rows of the first schema or
    /// summaries; blocks (a minute of a link's probes each) a sixteenth of it.
    void setMigrationStep(int rows) { m_migrationStep = std::max(1, rows); }

    /// Opens the file, creating it (and its folder) when missing. Returns an empty string on
    /// success, else why the history cannot be kept.
    QString open();
    /// Writes every block and summary still pending and closes the file.
    void close(qint64 nowMs);

    /// Writes `batch` and a bounded step of upkeep (blocks of minutes that are over, summaries
    /// of finished minutes and hours, pruning, a step of migration) in one transaction. With
    /// `everything`, every block and pending summary is written, also of the minute and hour
    /// still running. Returns an empty string on success; on failure nothing of the
    /// transaction stays, the store is closed and the reason is returned.
    QString write(const WriteBatch& batch, qint64 nowMs, bool everything = false);
    /// Forces the log into the file now (sqlite's checkpoint); the store does it itself at most
    /// every checkpointIntervalMs.
    void checkpoint();

    /// Everything the history view shows for `linkId`, read from the file (or, while the store
    /// is closed, a read-only look at it) plus `queued` probes not written yet.
    LinkHistory read(qint64 linkId, qint64 nowMs, const std::vector<PendingProbe>& queued);
    /// A look at `linkId`'s whole record as it stands now, `queued` probes not written yet
    /// included, for reading on another thread (an export).
    std::unique_ptr<HistorySnapshot> snapshot(qint64 linkId,
                                              const std::vector<PendingProbe>& queued) const;
    /// The tooltip figures of every link the file knows.
    QHash<qint64, GlanceSeed> glanceSeeds(qint64 nowMs);
    /// The down periods not closed yet (the program ended while the link was down): link id
    /// -> start, in milliseconds since the epoch. Forgotten links have none.
    QHash<qint64, qint64> openIncidents();

    /// Rows the pruning may delete per transaction, at least (a row of raw probes is a block).
    static constexpr int pruneRowsPerTransaction = 4000;
    /// Summaries written per transaction, at most.
    static constexpr int summariesPerTransaction = 4000;
    /// How long after its minute a block waits in memory for probes that end late.
    static constexpr qint64 blockGraceMs = 30'000;
    /// How long a finished minute waits for its summaries to be written (with its blocks, every
    /// link's together): until then they are summed up from the raw probes when read, and again
    /// on opening after a crash.
    static constexpr qint64 summaryDelayMs = blockGraceMs;

    /// Counters for the benchmarks and tests.
    qint64 commits() const { return m_commits; }
    qint64 checkpoints() const { return m_checkpoints; }
    /// Whether rows of an older schema are still waiting to be moved to the newest.
    bool migrating() const { return m_layout.moving(); }

private:
    struct Statements;
    struct Samples;
    struct LinkCache
    {
        qint64 lastTextId = 0; ///< 0: not known yet (looked up in the file on first use)
        bool lastTextLoaded = false;
        QByteArray lastText;    ///< fingerprint of the last text
        QByteArray lastFigures; ///< the last text's figures against the row lastTextId
        qint64 lastWholeId = 0; ///< the last text row, which texts of other figures refer to
        QByteArray lastWhole;   ///< its UTF-8 when short, for the figures' comparison
        bool visited = false;   ///< pruned once in this session
        qint64 lastVisitMs = 0;
    };

    void createSchema();
    void upgradeFrom(int version);
    /// Marks the minutes and hours of blocks in the file whose summaries were not written.
    void findUnsummedMinutes();
    void prepareStatements();
    QString reasonFor(int code, const QString& detail) const;
    void dropCaches();

    void insertProbe(const PendingProbe& probe);
    /// Sets the probe's text reference: the row of `text`, or of the link's last text with
    /// the figures that differ.
    void textFor(BlockProbe& probe, qint64 linkId, qint64 startMs, const QString& text);
    void applyIncident(const IncidentEvent& event);
    void forgetLink(qint64 linkId);
    /// Writes the blocks whose minute (and grace) is over by `nowMs`; all with `everything`.
    void sealBlocks(qint64 nowMs, bool everything);
    /// Writes `probes` into the link's block of `windowMs`, merged with what the file holds.
    void storeBlock(qint64 linkId, qint64 windowMs, std::vector<BlockProbe> probes);
    /// One bounded step of the move of older rows to the newest layout: rows of the first
    /// schema into blocks, else blocks of the second into the index by minute, else summaries
    /// keyed by link into those keyed by time; drops each older table once it is empty.
    void moveStep();
    void moveProbeRows();
    bool moveRows(const char* oldTable, const char* newTable, const char* time, const char* columns,
                  int rows);
    int flushSummaries(qint64 nowMs, bool everything);
    void pruneStep(qint64 nowMs, int budget);
    int pruneLink(qint64 linkId, bool forgotten, qint64 nowMs, int budget);
    /// Deletes the summaries of every link before `cut` (a minute or hour), oldest first, at
    /// most `budget`; returns how many.
    int pruneSummaries(SqliteStatement& prune, qint64 cut, int budget);
    int budgetStep(int budget);
    /// `cutMs`, or earlier where a link's raw probes of an hour not summed up yet lie before it.
    qint64 rawCutOfAll(qint64 cutMs) const;
    /// Deletes the blocks of every link whose minute is wholly before `cutMs`, oldest first, at
    /// most `budget`; returns how many.
    int pruneBlocks(qint64 cutMs, int budget);

    // Reading, on `db` (ours or a read-only look).
    Samples samplesOf(sqlite3* db, qint64 linkId, qint64 fromMs, qint64 toMs,
                      const std::vector<PendingProbe>& queued) const;
    std::vector<HistorySummary> summaries(sqlite3* db, qint64 linkId, bool hours, qint64 fromMs,
                                          qint64 toMs,
                                          const std::vector<PendingProbe>& queued) const;
    /// The link's blocks still in memory (for reads), encoded.
    std::vector<QByteArray> openBlocksOf(qint64 linkId) const;

    QString m_path;
    SqliteConnection m_db;
    std::unique_ptr<Statements> m_st;
    qint64 m_maxPageCount = 0;
    qint64 m_budgetBytes = defaultBudgetBytes;
    int m_migrationStep = 20'000;
    FileLayout m_layout;

    // The blocks still filling: (link, first instant of the minute) -> its probes.
    using BlockKey = std::pair<qint64, qint64>;
    std::map<BlockKey, ProbeBlockWriter> m_open;
    // Within a write's transaction: its probes, which join m_open once it commits, and the
    // blocks it wrote, which leave m_open then. A transaction rolled back leaves m_open as it
    // was, so a batch tried again is never kept twice.
    std::vector<std::pair<BlockKey, BlockProbe>> m_staged;
    std::set<BlockKey> m_sealed;
    // Summaries the transaction wrote: marked to be written again if it is rolled back.
    std::vector<std::pair<qint64, qint64>> m_flushedMinutes, m_flushedHours;
    // Minutes and hours (of a link) that got probes since their summary was last written;
    // their summaries are made again from the raw probes, which hold everything.
    std::set<std::pair<qint64, qint64>> m_dirtyMinutes;
    std::set<std::pair<qint64, qint64>> m_dirtyHours;
    // The links of the file, and those forgotten whose rows are still being deleted.
    std::vector<qint64> m_links;
    QSet<qint64> m_forgotten;
    QHash<qint64, LinkCache> m_cache;
    std::size_t m_pruneCursor = 0;
    std::size_t m_budgetCursor = 0;

    qint64 m_commits = 0;
    qint64 m_checkpoints = 0;
    qint64 m_lastCheckpointSteadyMs = 0;
    int m_walPages = 0; ///< pages in the log after the last commit
};

} // namespace tessarly::history
