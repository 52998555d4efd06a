#pragma once

#include "probe/ProbeOutcome.h"

#include <QByteArray>

#include <optional>
#include <vector>

namespace tessarly::history {

/// One probe as a block keeps it: every figure of the probe, and its failure text by reference.
struct BlockProbe
{
    qint64 startMs = 0; ///< UTC, milliseconds since the epoch
    int httpStatus = 0; ///< 0 when no response head arrived
    bool ok = false;
    PhaseTimes phases; ///< -1 where the phase was not reached
    qint64 bodyBytes = -1;
    qint64 textId = 0; ///< the failure text's row, 0 for none
    /// With a text: its figures where they differ from the text of `textId` (TextFigures.h),
    /// empty where it is that text itself. A link failing with "after 20 ms", "after 31 ms"...
    /// keeps one text row and a few bytes a probe.
    QByteArray figures;

    friend bool operator==(const BlockProbe&, const BlockProbe&) = default;
};

/// Builds the compact form of a run of one link's probes, one probe at a time, so that a block
/// still filling costs about its encoded size in memory (a few bytes a probe) rather than a
/// struct per probe.
///
/// Each figure has its own stream, so that what repeats sits side by side: the outcome (status
/// and success), the set of phases reached and the failure text as runs (and, for a probe with
/// a text, its figures); the start, each phase as its share of the response time (what it adds
/// to the phase reached before it) and the body size as streams of numbers. The writer keeps
/// the numbers as varints of their changes (a few bytes a probe); the stored form codes each
/// stream of numbers with the prediction that makes it shortest in that block (from the probe
/// before, from the block's least, around its median, or all the same) and Rice codes of the
/// divisor that suits it, and each start as the one before plus the interval, or plus the
/// interval and the response time of the probe before (a link cycle counts down from the end
/// of a probe, so its starts move on by each response time). All arithmetic wraps in 64 bits,
/// so any value of any field comes back exactly, a clock that jumps back included. The whole is
/// deflated when that is smaller. Blocks of the former format (each number as its change from
/// the probe before) still read.
namespace probeblock {
/// The streams of a block, in the order they are stored: the writer and the reader share it,
/// so the two can never disagree on the layout.
enum Stream
{
    Start,
    Outcome,
    Reached,
    Phase0,
    Body = Phase0 + 5,
    Text,
    Figures,
    StreamCount
};
} // namespace probeblock

class ProbeBlockWriter final
{
public:
    void append(const BlockProbe& probe);

    int count() const { return m_count; }
    bool isEmpty() const { return m_count == 0; }
    qint64 minStartMs() const { return m_minStart; }
    qint64 maxStartMs() const { return m_maxStart; }
    /// Whether the probes were appended in order of their start (a clock set back breaks it).
    bool inOrder() const { return m_inOrder; }
    int failures() const { return m_failures; }
    /// The bytes held, for bounding what waits in memory.
    qsizetype memoryBytes() const;

    /// The block as it is stored; the writer is unchanged and may go on.
    QByteArray encode() const;
    /// The probes appended, in their order.
    std::vector<BlockProbe> probes() const;
    /// The streams as the writer holds them (the numbers as varints of their changes), the
    /// runs still open closed: what the stored forms are made from.
    void closedStreams(QByteArray (&streams)[probeblock::StreamCount]) const;

private:
    struct Run
    {
        quint64 value = 0;
        quint64 length = 0;
    };
    void extend(QByteArray& stream, Run& run, quint64 value);

    QByteArray m_streams[probeblock::StreamCount];
    Run m_outcomeRun, m_reachedRun, m_textRun;
    quint64 m_lastStart = 0;
    quint64 m_lastInterval = 0;
    quint64 m_lastShare[5] = {};
    quint64 m_lastBody = 0;
    quint64 m_lastTextRun = 0;
    qint64 m_minStart = 0;
    qint64 m_maxStart = 0;
    int m_count = 0;
    int m_failures = 0;
    bool m_inOrder = true;
};

/// The probes of a block made by ProbeBlockWriter::encode(), in the order they were appended;
/// empty for bytes that are not such a block (a damaged file), never a partial list.
std::optional<std::vector<BlockProbe>> decodeProbeBlock(const QByteArray& bytes);

/// The block of `probes`, in their order.
QByteArray encodeProbeBlock(const std::vector<BlockProbe>& probes);

} // namespace tessarly::history
