/*
 * Merges one link's probes from four sources into a single sequence ordered by start time. The
 * constructor filters and sorts the in-memory blocks and the queued probes at once, but loads just
 * the first head of the old rows and of the file's blocks. next() compares the current heads,
 * hands out the oldest and advances that source alone, so file blocks are decoded as the read
 * reaches them. Queued probes are held as pointers into the caller's vector, which must stay alive
 * and unchanged while the reader is in use.
 */
#include "history/RawProbes.h"

#include "history/HistorySql.h"
#include "history/HistoryStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>

namespace tessarly::history {

namespace {

bool byStart(const BlockProbe& a, const BlockProbe& b)
{
    return a.startMs < b.startMs;
}

} // namespace

BlockProbe blockProbeOf(const PendingProbe& q)
{
    BlockProbe p;
    p.startMs = q.startMs;
    // A negative status becomes 0, the value a block keeps when no response head arrived.
    p.httpStatus = std::max(0, q.httpStatus);
    p.ok = q.ok;
    p.phases = q.phases;
    p.bodyBytes = q.bodyBytes;
    return p;
}

RawProbeReader::RawProbeReader(sqlite3* db, const FileLayout& layout, qint64 linkId, qint64 fromMs,
                               qint64 toMs, const std::vector<QByteArray>& openBlocks,
                               const std::vector<PendingProbe>& queued)
    : m_from(fromMs), m_to(toMs)
{
    if (db) {
        if (layout.legacyProbes) {
            m_legacy = prepared(db, "SELECT start_ms, outcome, lookup_us, connect_us, tls_us, "
                                    "first_byte_us, total_us, body_bytes, text_id FROM probe "
                                    "WHERE link_id=? AND start_ms>=? AND start_ms<? "
                                    "ORDER BY start_ms");
            m_legacy.bindInt64(1, linkId);
            m_legacy.bindInt64(2, fromMs);
            m_legacy.bindInt64(3, toMs);
            legacyHead();
        }
        // A block holds only probes of its own minute: those of the range lie in the blocks
        // of the minutes it touches.
        // (A file of the first schema whose upgrade could not be written has none.)
        if (layout.blocks) {
            m_blocks.emplace(db, layout, linkId, windowOf(fromMs), toMs);
            // The flag starts out true so that blockHead() never touches an empty m_blocks; it
            // must be cleared before the first call.
            m_blocksDone = false;
            blockHead();
        }
    }
    for (const QByteArray& bytes : openBlocks) {
        std::optional<std::vector<BlockProbe>> probes = decodeProbeBlock(bytes);
        if (!probes)
            throw Failure{SQLITE_CORRUPT};
        for (const BlockProbe& p : *probes)
            if (p.startMs >= fromMs && p.startMs < toMs)
                m_memory.push_back(p);
    }
    // Blocks are appended one after another and each may be out of order after a clock change,
    // while next() looks at the front alone. The stable sort keeps probes of equal start in their
    // appended order.
    std::stable_sort(m_memory.begin(), m_memory.end(), byStart);
    for (const PendingProbe& q : queued)
        if (q.linkId == linkId && q.startMs >= fromMs && q.startMs < toMs)
            m_queued.push_back(&q);
    std::stable_sort(
        m_queued.begin(), m_queued.end(),
        [](const PendingProbe* a, const PendingProbe* b) { return a->startMs < b->startMs; });
}

RawProbeReader::~RawProbeReader() = default;

bool RawProbeReader::legacyHead()
{
    // Cleared first, so that running out of rows leaves no head and next() passes this source
    // over.
    m_legacyHead.reset();
    if (!m_legacy || !stepRow(m_legacy))
        return false;
    BlockProbe p;
    p.startMs = m_legacy.columnInt64(0);
    const qint64 outcome = m_legacy.columnInt64(1);
    // Bit 0 is the success flag and the bits above it the status: 401 reads as ok with 200, 1000
    // as failed with 500.
    p.ok = (outcome & 1) != 0;
    p.httpStatus = int(outcome >> 1);
    p.phases = PhaseTimes{columnOptional(m_legacy, 2), columnOptional(m_legacy, 3),
                          columnOptional(m_legacy, 4), columnOptional(m_legacy, 5),
                          columnOptional(m_legacy, 6)};
    p.bodyBytes = columnOptional(m_legacy, 7);
    p.textId = std::max<qint64>(0, columnOptional(m_legacy, 8));
    m_legacyHead = p;
    return true;
}

bool RawProbeReader::blockHead()
{
    // A loop, because a block can lie wholly outside the range and leave m_block empty after
    // filtering; reading then goes on to the following block.
    while (m_blockAt >= m_block.size()) {
        m_block.clear();
        m_blockAt = 0;
        if (m_blocksDone || !m_blocks->next()) {
            m_blocksDone = true;
            return false;
        }
        std::optional<std::vector<BlockProbe>> probes = decodeProbeBlock(m_blocks->data());
        if (!probes)
            throw Failure{SQLITE_CORRUPT};
        for (const BlockProbe& p : *probes)
            if (p.startMs >= m_from && p.startMs < m_to)
                m_block.push_back(p);
        std::stable_sort(m_block.begin(), m_block.end(), byStart);
    }
    return true;
}

bool RawProbeReader::next(RawProbe& out)
{
    // The oldest of the four heads; on a tie the file's rows come first, as they were written
    // first.
    const BlockProbe* best = nullptr;
    int from = -1;
    const auto consider = [&](const BlockProbe* candidate, int source) {
        // The strict comparison lets the source considered first win a tie, so the order of the
        // calls below matters: with heads at 1000, 900 and 900, the second is taken.
        if (candidate && (!best || candidate->startMs < best->startMs)) {
            best = candidate;
            from = source;
        }
    };
    consider(m_legacyHead ? &*m_legacyHead : nullptr, 0);
    consider(m_blockAt < m_block.size() ? &m_block[m_blockAt] : nullptr, 1);
    consider(m_memoryAt < m_memory.size() ? &m_memory[m_memoryAt] : nullptr, 2);
    // Declared outside the branch because best may point to it until the copy below.
    BlockProbe queuedHead;
    if (m_queuedAt < m_queued.size()) {
        queuedHead = blockProbeOf(*m_queued[m_queuedAt]);
        consider(&queuedHead, 3);
    }
    if (!best)
        return false;
    // Copied before any source advances, since legacyHead() and blockHead() overwrite what best
    // points to.
    out.probe = *best;
    out.pending = nullptr;
    switch (from) {
    case 0:
        legacyHead();
        break;
    case 1:
        ++m_blockAt;
        blockHead();
        break;
    case 2:
        ++m_memoryAt;
        break;
    default:
        out.probe = queuedHead;
        out.pending = m_queued[m_queuedAt++];
        break;
    }
    return true;
}

} // namespace tessarly::history
