#pragma once

#include "history/HistorySql.h"
#include "history/ProbeBlock.h"
#include "storage/Sqlite.h"

#include <QByteArray>

#include <optional>
#include <vector>

struct sqlite3;

namespace tessarly::history {

struct PendingProbe;

/// One raw probe of a merged read: its figures, and for a probe not written yet the probe
/// itself (its failure text is there, not in the file).
struct RawProbe
{
    BlockProbe probe;
    const PendingProbe* pending = nullptr;
};

/// A link's raw probes that started in [fromMs, toMs), oldest first, one at a time, merged
/// from everywhere they may be: rows of the first schema still waiting to be moved, the
/// blocks in the file, the blocks still in memory and the probes still queued. Holds one
/// block of the file at a time, so a week of probes reads in flat memory. Throws a Failure
/// when the file cannot be read (SQLITE_CORRUPT for a block that does not decode).
class RawProbeReader final
{
    Q_DISABLE_COPY_MOVE(RawProbeReader)

public:
    /// `db` may be null (nothing written yet), else `layout` is its layout; `queued` may hold
    /// other links' probes.
    RawProbeReader(sqlite3* db, const FileLayout& layout, qint64 linkId, qint64 fromMs, qint64 toMs,
                   const std::vector<QByteArray>& openBlocks,
                   const std::vector<PendingProbe>& queued);
    ~RawProbeReader();

    /// The next probe; false at the end.
    bool next(RawProbe& out);

private:
    bool legacyHead();
    bool blockHead();

    qint64 m_from;
    qint64 m_to;
    SqliteStatement m_legacy;
    std::optional<LinkBlocks> m_blocks;
    std::optional<BlockProbe> m_legacyHead;
    std::vector<BlockProbe> m_block; ///< the file's block being read
    std::size_t m_blockAt = 0;
    bool m_blocksDone = true;
    std::vector<BlockProbe> m_memory; ///< the blocks still in memory, merged
    std::size_t m_memoryAt = 0;
    std::vector<const PendingProbe*> m_queued;
    std::size_t m_queuedAt = 0;
};

/// A BlockProbe of a probe not written yet (text id 0).
BlockProbe blockProbeOf(const PendingProbe& q);

} // namespace tessarly::history
