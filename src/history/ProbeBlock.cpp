#include "history/ProbeBlock.h"

#include <QtEndian>

#include <algorithm>
#include <limits>

namespace tessarly::history {

using namespace probeblock;

namespace {

// The first byte of a block: its format, and whether the rest is deflated. Format 2 (each
// number as its change from the probe before, one Rice divisor a stream) is still read;
// format 3 is written.
constexpr char format2Plain = 0x02;
constexpr char format2Deflated = 0x42;
constexpr char format3Plain = 0x03;
constexpr char format3Deflated = 0x43;
constexpr char deflatedBit = 0x40;
// Format 2: a unary quotient this long is an escape, the value following whole in 64 bits.
constexpr int riceEscape = 32;
// Format 3: a quotient this long is an escape, followed by the value's length in bits (7 bits)
// and the value in that many bits.
constexpr int riceEscape3 = 16;
// Nothing we write comes near these; bytes that claim more are not a block of ours.
constexpr quint64 maxProbes = 1u << 22;
constexpr quint32 maxInflatedBytes = 256u << 20;

quint64 zigzag(quint64 value)
{
    return (value << 1) ^ quint64(qint64(value) >> 63);
}

quint64 unzigzag(quint64 value)
{
    return (value >> 1) ^ (~(value & 1) + 1);
}

void putVarint(QByteArray& out, quint64 value)
{
    while (value >= 0x80) {
        out.append(char(value | 0x80));
        value >>= 7;
    }
    out.append(char(value));
}

// Reads from a byte range, failing (for good) on anything that runs past its end.
class Reader
{
public:
    Reader(const char* begin, const char* end) : m_at(begin), m_end(end) {}

    bool ok() const { return m_ok; }
    bool atEnd() const { return m_at == m_end; }
    const char* at() const { return m_at; }
    quint64 left() const { return quint64(m_end - m_at); }

    quint64 varint()
    {
        quint64 value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (m_at == m_end)
                break;
            const auto byte = quint8(*m_at++);
            value |= quint64(byte & 0x7F) << shift;
            if (!(byte & 0x80))
                return value;
        }
        m_ok = false;
        m_at = m_end;
        return 0;
    }

    Reader sub(quint64 length)
    {
        if (!m_ok || length > quint64(m_end - m_at)) {
            m_ok = false;
            return Reader(m_end, m_end);
        }
        const char* begin = m_at;
        m_at += length;
        return Reader(begin, m_at);
    }

private:
    const char* m_at;
    const char* m_end;
    bool m_ok = true;
};

class BitWriter
{
public:
    void put(quint64 bits, int count)
    {
        for (int i = 0; i < count; ++i) {
            if (m_used == 8) {
                m_out.append('\0');
                m_used = 0;
            }
            if ((bits >> i) & 1)
                m_out.data()[m_out.size() - 1] |= char(1 << m_used);
            ++m_used;
        }
    }
    void ones(int count)
    {
        for (int i = 0; i < count; ++i)
            put(1, 1);
    }
    QByteArray take() { return std::move(m_out); }

private:
    QByteArray m_out;
    int m_used = 8;
};

class BitReader
{
public:
    BitReader(const char* begin, const char* end) : m_at(begin), m_end(end) {}
    bool bit(bool& out)
    {
        if (m_used == 8) {
            if (m_at == m_end)
                return false;
            m_byte = quint8(*m_at++);
            m_used = 0;
        }
        out = (m_byte >> m_used++) & 1;
        return true;
    }
    bool bits(int count, quint64& out)
    {
        out = 0;
        for (int i = 0; i < count; ++i) {
            bool b = false;
            if (!bit(b))
                return false;
            out |= quint64(b) << i;
        }
        return true;
    }
    bool atEnd() const { return m_at == m_end; }

private:
    const char* m_at;
    const char* m_end;
    quint8 m_byte = 0;
    int m_used = 8;
};

// A Rice code's quotient in unary, stopping after `escape` ones (the escape, whose value
// follows in a form of its format's own); false on a block cut short.
bool readQuotient(BitReader& in, int escape, int& q)
{
    q = 0;
    bool b = true;
    while (q < escape) {
        if (!in.bit(b))
            return false;
        if (!b)
            break;
        ++q;
    }
    return true;
}

// Below the escape: the value from its quotient and its k low bits.
bool readBelowEscape(BitReader& in, int q, int k, quint64& v)
{
    quint64 low = 0;
    if (!in.bits(k, low))
        return false;
    v = (quint64(q) << k) | low;
    return true;
}

// Format 2's Golomb-Rice codes: a byte of the divisor's power k, then each value as its
// quotient in unary and k low bits; a quotient of riceEscape is followed by the value whole.
// The `n` values of a Rice stream as varints again; nullopt for a damaged stream.
std::optional<QByteArray> riceToVarints(const char* begin, const char* end, quint64 n)
{
    QByteArray out;
    if (begin == end)
        return n == 0 ? std::optional(out) : std::nullopt;
    const int k = quint8(*begin);
    if (k >= 64)
        return std::nullopt;
    BitReader in(begin + 1, end);
    for (quint64 i = 0; i < n; ++i) {
        int q = 0;
        quint64 v = 0;
        if (!readQuotient(in, riceEscape, q))
            return std::nullopt;
        if (q == riceEscape) {
            if (!in.bits(64, v))
                return std::nullopt;
        } else if (!readBelowEscape(in, q, k, v)) {
            return std::nullopt;
        }
        putVarint(out, v);
    }
    if (!in.atEnd())
        return std::nullopt; // more than padding left
    return out;
}

// A stream of runs: the current value, and how many probes are left of its run.
struct RunReader
{
    Reader in;
    quint64 value = 0;
    quint64 left = 0;
    bool delta = false; ///< values are changes from the run before (the text ids)

    bool next(quint64& out)
    {
        if (left == 0) {
            const quint64 v = in.varint();
            left = in.varint();
            if (!in.ok() || left == 0)
                return false;
            value = delta ? value + unzigzag(v) : v;
        }
        --left;
        out = value;
        return true;
    }
};

// One probe's outcome, phases reached and text id from their runs, as every format keeps
// them; false on a damaged block.
bool readOutcome(RunReader& outcome, RunReader& reachedRuns, RunReader& text, BlockProbe& p,
                 quint64& reached, quint64& textId)
{
    quint64 code = 0;
    if (!outcome.next(code) || !reachedRuns.next(reached) || !text.next(textId) || reached > 31)
        return false;
    p.ok = (code & 1) != 0;
    const auto status = qint64(unzigzag(code >> 1));
    if (status < std::numeric_limits<int>::min() || status > std::numeric_limits<int>::max())
        return false;
    p.httpStatus = int(status);
    return true;
}

// The phases reached, each the sum of its share and the shares before it (the block keeps
// shares; curl gives times from the start); `nextShare(i)` gives phase i's share.
template <typename NextShare> PhaseTimes cumulativePhases(quint64 reached, NextShare&& nextShare)
{
    qint64 phase[5] = {-1, -1, -1, -1, -1};
    quint64 before = 0;
    for (int i = 0; i < 5; ++i) {
        if (!(reached & (1u << i)))
            continue;
        before += nextShare(i);
        phase[i] = qint64(before);
    }
    return PhaseTimes{phase[0], phase[1], phase[2], phase[3], phase[4]};
}

// A probe's figures (what its text differs by from the link's previous one), when it has a
// text; false on a damaged block.
bool readFigures(Reader& figures, BlockProbe& p)
{
    if (p.textId == 0)
        return true;
    Reader bytes = figures.sub(figures.varint());
    if (!figures.ok())
        return false;
    p.figures = QByteArray(bytes.at(), qsizetype(bytes.left()));
    return true;
}

quint64 statusCode(int status, bool ok)
{
    return (zigzag(quint64(qint64(status))) << 1) | (ok ? 1 : 0);
}

int bitLength(quint64 v)
{
    int n = 0;
    while (v) {
        ++n;
        v >>= 1;
    }
    return n;
}

// Bits of `values` as format 3's Rice codes with divisor 2^k.
quint64 riceCost3(const std::vector<quint64>& values, int k)
{
    quint64 cost = 0;
    for (const quint64 v : values) {
        const quint64 q = v >> k;
        cost += q < quint64(riceEscape3) ? q + 1 + quint64(k)
                                         : quint64(riceEscape3) + 7 + quint64(bitLength(v));
    }
    return cost;
}

int bestRiceK3(const std::vector<quint64>& values, quint64& cost)
{
    int bestK = 0;
    cost = std::numeric_limits<quint64>::max();
    for (int k = 0; k < 64; ++k) {
        const quint64 c = riceCost3(values, k);
        if (c < cost) {
            cost = c;
            bestK = k;
        } else if (c > cost + quint64(values.size()) * 2) {
            break; // past the least: each larger divisor costs a bit a value more
        }
    }
    return bestK;
}

void putRice3(BitWriter& bits, const std::vector<quint64>& values, int k)
{
    for (const quint64 v : values) {
        const quint64 q = v >> k;
        if (q < quint64(riceEscape3)) {
            bits.ones(int(q));
            bits.put(0, 1);
            bits.put(v, k);
        } else {
            bits.ones(riceEscape3);
            const int length = bitLength(v);
            bits.put(quint64(length), 7);
            bits.put(v, length);
        }
    }
}

// How a stream of numbers of format 3 is predicted: each from the one before it (steady or
// drifting figures), from the least of the block, around the block's median (figures that
// jitter about a level), or all the same.
enum Prediction : quint8
{
    FromPrevious = 0,
    FromLeast = 1,
    AroundMedian = 2,
    AllSame = 3,
};

// A stream of numbers (each a 64-bit two's complement value) in format 3: a byte of the
// prediction and the Rice divisor, the base of the prediction, then the Rice codes of what is
// left of each number. The prediction is the one that makes the stream shortest.
QByteArray putNumbers(const std::vector<quint64>& x)
{
    QByteArray out;
    if (x.empty()) {
        out.append(char(FromPrevious << 6));
        return out;
    }
    if (std::all_of(x.begin(), x.end(), [&](quint64 v) { return v == x.front(); })) {
        out.append(char(AllSame << 6));
        putVarint(out, zigzag(x.front()));
        return out;
    }
    std::vector<qint64> sorted(x.size());
    std::transform(x.begin(), x.end(), sorted.begin(), [](quint64 v) { return qint64(v); });
    std::nth_element(sorted.begin(), sorted.begin() + qsizetype(sorted.size() / 2), sorted.end());
    const auto median = quint64(sorted[sorted.size() / 2]);
    const auto least = quint64(*std::min_element(sorted.begin(), sorted.end()));

    std::vector<quint64> left[3];
    for (auto& l : left)
        l.reserve(x.size());
    quint64 previous = 0;
    for (const quint64 v : x) {
        left[FromPrevious].push_back(zigzag(v - previous));
        left[FromLeast].push_back(v - least);
        left[AroundMedian].push_back(zigzag(v - median));
        previous = v;
    }
    const quint64 bases[3] = {0, least, median};
    int best = 0;
    int bestK = 0;
    quint64 bestCost = std::numeric_limits<quint64>::max();
    for (int p = 0; p < 3; ++p) {
        quint64 cost = 0;
        const int k = bestRiceK3(left[p], cost);
        if (p != FromPrevious) {
            QByteArray base;
            putVarint(base, zigzag(bases[p]));
            cost += quint64(base.size()) * 8;
        }
        if (cost < bestCost) {
            bestCost = cost;
            best = p;
            bestK = k;
        }
    }
    out.append(char((best << 6) | bestK));
    if (best != FromPrevious)
        putVarint(out, zigzag(bases[best]));
    BitWriter bits;
    putRice3(bits, left[best], bestK);
    out.append(bits.take());
    return out;
}

// The `n` numbers of a format 3 stream; nullopt for a damaged one.
std::optional<std::vector<quint64>> getNumbers(Reader in, quint64 n)
{
    if (in.atEnd())
        return std::nullopt;
    const auto head = quint8(*in.at());
    in.sub(1);
    const int prediction = head >> 6;
    const int k = head & 63;
    quint64 base = 0;
    if (prediction != FromPrevious) {
        base = unzigzag(in.varint());
        if (!in.ok())
            return std::nullopt;
    }
    std::vector<quint64> x;
    if (n > maxProbes)
        return std::nullopt;
    x.reserve(std::size_t(n));
    if (prediction == AllSame) {
        if (!in.atEnd() || k != 0)
            return std::nullopt;
        x.assign(std::size_t(n), base);
        return x;
    }
    BitReader bits(in.at(), in.at() + in.left());
    quint64 previous = 0;
    for (quint64 i = 0; i < n; ++i) {
        int q = 0;
        quint64 v = 0;
        if (!readQuotient(bits, riceEscape3, q))
            return std::nullopt;
        if (q == riceEscape3) {
            quint64 length = 0;
            if (!bits.bits(7, length) || length == 0 || length > 64 || !bits.bits(int(length), v))
                return std::nullopt;
        } else if (!readBelowEscape(bits, q, k, v)) {
            return std::nullopt;
        }
        switch (prediction) {
        case FromPrevious:
            previous += unzigzag(v);
            x.push_back(previous);
            break;
        case FromLeast:
            x.push_back(base + v);
            break;
        default:
            x.push_back(base + unzigzag(v));
            break;
        }
    }
    if (!bits.atEnd())
        return std::nullopt; // more than padding left
    return x;
}

// What a probe's start is predicted from, in format 3: the probe before's start plus the
// interval (mode 0), or plus the interval and the probe before's response time, which a link
// cycle waits out before its countdown (mode 1: the interval then barely moves).
quint64 afterTotalMs(const BlockProbe& before)
{
    return before.phases.totalUs == -1 ? 0 : quint64(before.phases.totalUs / 1000);
}

const qint64* phaseOf(const PhaseTimes& p, int i)
{
    const qint64* phases[5] = {&p.nameLookupUs, &p.connectUs, &p.tlsUs, &p.firstByteUs, &p.totalUs};
    return phases[i];
}

} // namespace

void ProbeBlockWriter::extend(QByteArray& stream, Run& run, quint64 value)
{
    if (run.length > 0 && run.value == value) {
        ++run.length;
        return;
    }
    if (run.length > 0) {
        putVarint(stream, &run == &m_textRun ? zigzag(run.value - m_lastTextRun) : run.value);
        putVarint(stream, run.length);
        if (&run == &m_textRun)
            m_lastTextRun = run.value;
    }
    run = {value, 1};
}

void ProbeBlockWriter::append(const BlockProbe& p)
{
    const auto start = quint64(p.startMs);
    if (m_count == 0) {
        putVarint(m_streams[std::size_t(Start)], zigzag(start));
        m_minStart = m_maxStart = p.startMs;
    } else {
        const quint64 interval = start - m_lastStart;
        putVarint(m_streams[std::size_t(Start)], zigzag(interval - m_lastInterval));
        m_lastInterval = interval;
        m_inOrder = m_inOrder && p.startMs >= m_maxStart;
        m_minStart = std::min(m_minStart, p.startMs);
        m_maxStart = std::max(m_maxStart, p.startMs);
    }
    m_lastStart = start;

    extend(m_streams[Outcome], m_outcomeRun, statusCode(p.httpStatus, p.ok));
    const qint64 phase[5] = {p.phases.nameLookupUs, p.phases.connectUs, p.phases.tlsUs,
                             p.phases.firstByteUs, p.phases.totalUs};
    quint64 reached = 0;
    for (int i = 0; i < 5; ++i)
        reached |= quint64(phase[i] != -1) << i;
    extend(m_streams[Reached], m_reachedRun, reached);
    // Each phase reached as its share of the time: what it added to the phase reached before it.
    quint64 before = 0;
    for (int i = 0; i < 5; ++i) {
        if (phase[i] == -1)
            continue;
        const quint64 share = quint64(phase[i]) - before;
        putVarint(m_streams[std::size_t(Phase0 + i)], zigzag(share - m_lastShare[i]));
        m_lastShare[i] = share;
        before = quint64(phase[i]);
    }
    putVarint(m_streams[std::size_t(Body)], zigzag(quint64(p.bodyBytes) - m_lastBody));
    m_lastBody = quint64(p.bodyBytes);
    extend(m_streams[Text], m_textRun, quint64(p.textId));
    if (p.textId != 0) {
        putVarint(m_streams[Figures], quint64(p.figures.size()));
        m_streams[Figures].append(p.figures);
    }
    ++m_count;
    if (!p.ok)
        ++m_failures;
}

qsizetype ProbeBlockWriter::memoryBytes() const
{
    qsizetype bytes = qsizetype(sizeof *this);
    for (const QByteArray& s : m_streams)
        bytes += s.capacity();
    return bytes;
}

void ProbeBlockWriter::closedStreams(QByteArray (&streams)[StreamCount]) const
{
    // The runs still open are written to copies: the writer goes on with them.
    for (int i = 0; i < StreamCount; ++i)
        streams[i] = m_streams[i];
    const auto closeRun = [](QByteArray& out, const Run& run, quint64 value) {
        if (run.length > 0) {
            putVarint(out, value);
            putVarint(out, run.length);
        }
    };
    closeRun(streams[Outcome], m_outcomeRun, m_outcomeRun.value);
    closeRun(streams[Reached], m_reachedRun, m_reachedRun.value);
    closeRun(streams[Text], m_textRun, zigzag(m_textRun.value - m_lastTextRun));
}

namespace {

// The probes of streams in format 2's order and meaning, the streams of numbers as varints
// (as the writer holds them, or as format 2's Rice codes give them back).
std::optional<std::vector<BlockProbe>> probesOfFormat2(quint64 count, std::vector<Reader>& streams)
{
    RunReader outcome{streams[std::size_t(Outcome)]};
    RunReader reachedRuns{streams[std::size_t(Reached)]};
    RunReader text{streams[std::size_t(Text)]};
    text.delta = true;
    std::vector<BlockProbe> probes;
    probes.reserve(std::size_t(count));
    quint64 start = 0;
    quint64 interval = 0;
    quint64 share[5] = {};
    quint64 body64 = 0;
    for (quint64 k = 0; k < count; ++k) {
        BlockProbe p;
        if (k == 0) {
            start = unzigzag(streams[std::size_t(Start)].varint());
        } else {
            interval += unzigzag(streams[std::size_t(Start)].varint());
            start += interval;
        }
        p.startMs = qint64(start);
        quint64 reached = 0;
        quint64 textId = 0;
        if (!readOutcome(outcome, reachedRuns, text, p, reached, textId))
            return std::nullopt;
        p.phases = cumulativePhases(reached, [&](int i) {
            share[i] += unzigzag(streams[std::size_t(Phase0 + i)].varint());
            return share[i];
        });
        body64 += unzigzag(streams[std::size_t(Body)].varint());
        p.bodyBytes = qint64(body64);
        p.textId = qint64(textId);
        if (!readFigures(streams[std::size_t(Figures)], p))
            return std::nullopt;
        probes.push_back(std::move(p));
    }
    // Every stream used up exactly (the runs' streams were read through their copies).
    for (int i = 0; i < StreamCount; ++i) {
        if (i == Outcome || i == Reached || i == Text)
            continue;
        if (!streams[std::size_t(i)].ok() || !streams[std::size_t(i)].atEnd())
            return std::nullopt;
    }
    if (outcome.left != 0 || reachedRuns.left != 0 || text.left != 0 || !outcome.in.atEnd() ||
        !reachedRuns.in.atEnd() || !text.in.atEnd())
        return std::nullopt;
    return probes;
}

QByteArray encodeFormat3(const std::vector<BlockProbe>& probes)
{
    // The runs (outcome, phases reached, texts) and the texts' figures as the writer makes them.
    ProbeBlockWriter runs;
    for (const BlockProbe& p : probes)
        runs.append(p);
    QByteArray streams[StreamCount];
    runs.closedStreams(streams);

    // The starts: the first whole, then the intervals, as such or less the response time of
    // the probe before, whichever is shorter.
    QByteArray& start = streams[Start];
    start.clear();
    if (!probes.empty()) {
        std::vector<quint64> intervals;
        std::vector<quint64> afterTotals;
        for (std::size_t k = 1; k < probes.size(); ++k) {
            const quint64 interval = quint64(probes[k].startMs) - quint64(probes[k - 1].startMs);
            intervals.push_back(interval);
            afterTotals.push_back(interval - afterTotalMs(probes[k - 1]));
        }
        const QByteArray plain = putNumbers(intervals);
        const QByteArray lessTotal = putNumbers(afterTotals);
        start.append(char(lessTotal.size() < plain.size() ? 1 : 0));
        putVarint(start, zigzag(quint64(probes.front().startMs)));
        start.append(lessTotal.size() < plain.size() ? lessTotal : plain);
    }
    // Each phase reached as its share of the time: what it added to the phase reached before.
    std::vector<quint64> shares[5];
    std::vector<quint64> bodies;
    for (const BlockProbe& p : probes) {
        quint64 before = 0;
        for (int i = 0; i < 5; ++i) {
            const qint64 phase = *phaseOf(p.phases, i);
            if (phase == -1)
                continue;
            shares[i].push_back(quint64(phase) - before);
            before = quint64(phase);
        }
        bodies.push_back(quint64(p.bodyBytes));
    }
    for (int i = 0; i < 5; ++i)
        streams[Phase0 + i] = putNumbers(shares[i]);
    streams[Body] = putNumbers(bodies);

    QByteArray body;
    putVarint(body, quint64(probes.size()));
    for (const QByteArray& s : streams) {
        putVarint(body, quint64(s.size()));
        body.append(s);
    }
    QByteArray block;
    if (body.size() > 64) {
        const QByteArray deflated = qCompress(body, 6);
        if (!deflated.isEmpty() && deflated.size() + 1 < body.size()) {
            block.reserve(deflated.size() + 1);
            block.append(format3Deflated);
            block.append(deflated);
            return block;
        }
    }
    block.reserve(body.size() + 1);
    block.append(format3Plain);
    block.append(body);
    return block;
}

} // namespace

std::vector<BlockProbe> ProbeBlockWriter::probes() const
{
    QByteArray streams[StreamCount];
    closedStreams(streams);
    std::vector<Reader> readers;
    readers.reserve(StreamCount);
    for (const QByteArray& s : streams)
        readers.emplace_back(s.constData(), s.constData() + s.size());
    // The writer's own streams: they always read back.
    return probesOfFormat2(quint64(m_count), readers).value_or(std::vector<BlockProbe>{});
}

QByteArray ProbeBlockWriter::encode() const
{
    return encodeFormat3(probes());
}

QByteArray encodeProbeBlock(const std::vector<BlockProbe>& probes)
{
    return encodeFormat3(probes);
}

std::optional<std::vector<BlockProbe>> decodeProbeBlock(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return std::nullopt;
    const char format = bytes.at(0);
    if (format != format2Plain && format != format2Deflated && format != format3Plain &&
        format != format3Deflated)
        return std::nullopt;
    QByteArray inflated;
    const QByteArray* body = &bytes;
    qsizetype offset = 1;
    if (format & deflatedBit) {
        // qUncompress trusts the size in front; a damaged one must not make it allocate wildly.
        if (bytes.size() < 5 || qFromBigEndian<quint32>(bytes.constData() + 1) > maxInflatedBytes)
            return std::nullopt;
        inflated =
            qUncompress(reinterpret_cast<const uchar*>(bytes.constData()) + 1, bytes.size() - 1);
        if (inflated.isEmpty())
            return std::nullopt;
        body = &inflated;
        offset = 0;
    }

    Reader in(body->constData() + offset, body->constData() + body->size());
    const quint64 count = in.varint();
    if (!in.ok() || count > maxProbes)
        return std::nullopt;
    std::vector<Reader> streams;
    streams.reserve(StreamCount);
    for (int i = 0; i < StreamCount; ++i)
        streams.push_back(in.sub(in.varint()));
    if (!in.ok() || !in.atEnd())
        return std::nullopt;

    // How many values each stream of numbers holds: a start and a size per probe, a phase for
    // each probe that reached it.
    quint64 reachedCount[5] = {};
    {
        RunReader scan{streams[std::size_t(Reached)]};
        for (quint64 k = 0; k < count; ++k) {
            quint64 reached = 0;
            if (!scan.next(reached) || reached > 31)
                return std::nullopt;
            for (int i = 0; i < 5; ++i)
                reachedCount[i] += (reached >> i) & 1;
        }
    }
    if (format == format2Plain || format == format2Deflated) {
        QByteArray varints[StreamCount];
        for (const int i : {int(Start), int(Phase0), int(Phase0) + 1, int(Phase0) + 2,
                            int(Phase0) + 3, int(Phase0) + 4, int(Body)}) {
            const quint64 n = i >= Phase0 && i < Body ? reachedCount[i - Phase0] : count;
            Reader& stream = streams[std::size_t(i)];
            auto values = riceToVarints(stream.at(), stream.at() + stream.left(), n);
            if (!values)
                return std::nullopt;
            varints[i] = std::move(*values);
            stream = Reader(varints[i].constData(), varints[i].constData() + varints[i].size());
        }
        return probesOfFormat2(count, streams);
    }

    // Format 3: the numbers first, then the probes with their runs.
    std::vector<quint64> shares[5];
    for (int i = 0; i < 5; ++i) {
        auto values = getNumbers(streams[std::size_t(Phase0 + i)], reachedCount[i]);
        if (!values)
            return std::nullopt;
        shares[i] = std::move(*values);
    }
    auto bodies = getNumbers(streams[std::size_t(Body)], count);
    if (!bodies)
        return std::nullopt;
    int startFrom = 0;
    quint64 firstStart = 0;
    std::vector<quint64> intervals;
    {
        Reader& start = streams[std::size_t(Start)];
        if (count > 0) {
            if (start.atEnd())
                return std::nullopt;
            startFrom = quint8(*start.at());
            start.sub(1);
            firstStart = unzigzag(start.varint());
            if (!start.ok() || startFrom > 1)
                return std::nullopt;
            auto values = getNumbers(start, count - 1);
            if (!values)
                return std::nullopt;
            intervals = std::move(*values);
        } else if (!start.atEnd()) {
            return std::nullopt;
        }
    }
    RunReader outcome{streams[std::size_t(Outcome)]};
    RunReader reachedRuns{streams[std::size_t(Reached)]};
    RunReader text{streams[std::size_t(Text)]};
    text.delta = true;
    Reader& figures = streams[std::size_t(Figures)];
    std::vector<BlockProbe> probes;
    probes.reserve(std::size_t(count));
    std::size_t phaseAt[5] = {};
    for (quint64 k = 0; k < count; ++k) {
        BlockProbe p;
        if (k == 0) {
            p.startMs = qint64(firstStart);
        } else {
            const BlockProbe& before = probes.back();
            p.startMs = qint64(quint64(before.startMs) + intervals[std::size_t(k - 1)] +
                               (startFrom == 1 ? afterTotalMs(before) : 0));
        }
        quint64 reached = 0;
        quint64 textId = 0;
        if (!readOutcome(outcome, reachedRuns, text, p, reached, textId))
            return std::nullopt;
        p.phases = cumulativePhases(reached, [&](int i) { return shares[i][phaseAt[i]++]; });
        p.bodyBytes = qint64((*bodies)[std::size_t(k)]);
        p.textId = qint64(textId);
        if (!readFigures(figures, p))
            return std::nullopt;
        probes.push_back(std::move(p));
    }
    if (!figures.ok() || !figures.atEnd() || outcome.left != 0 || reachedRuns.left != 0 ||
        text.left != 0 || !outcome.in.atEnd() || !reachedRuns.in.atEnd() || !text.in.atEnd())
        return std::nullopt;
    return probes;
}

} // namespace tessarly::history
