#include "history/ProbeBlock.h"

#include <QtEndian>

#include <algorithm>
#include <limits>

namespace tessarly::history {

using namespace probeblock;

namespace {

// The first byte of a block: its format, and whether the rest is deflated.
constexpr char formatPlain = 0x02;
constexpr char formatDeflated = 0x42;
// A unary quotient this long is an escape: the value follows whole, in 64 bits.
constexpr int riceEscape = 32;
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

// The values of a stream of varints (all of them, or nullopt for a damaged stream).
std::optional<std::vector<quint64>> varintsOf(const QByteArray& stream)
{
    std::vector<quint64> values;
    Reader in(stream.constData(), stream.constData() + stream.size());
    while (!in.atEnd()) {
        values.push_back(in.varint());
        if (!in.ok())
            return std::nullopt;
    }
    return values;
}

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

// Golomb-Rice codes of small numbers with the divisor that suits the block best: a value of
// about 2^k costs k + 2 bits instead of whole bytes. Quotients of riceEscape and more (an
// outlier) are written as the escape and the value whole.
QByteArray riceEncode(const std::vector<quint64>& values)
{
    int bestK = 0;
    quint64 bestCost = std::numeric_limits<quint64>::max();
    for (int k = 0; k < 64; ++k) {
        quint64 cost = 0;
        for (const quint64 v : values) {
            const quint64 q = v >> k;
            cost += q < quint64(riceEscape) ? q + 1 + quint64(k) : quint64(riceEscape) + 64;
        }
        if (cost < bestCost) {
            bestCost = cost;
            bestK = k;
        }
    }
    BitWriter bits;
    for (const quint64 v : values) {
        const quint64 q = v >> bestK;
        if (q < quint64(riceEscape)) {
            bits.ones(int(q));
            bits.put(0, 1);
            bits.put(v, bestK);
        } else {
            bits.ones(riceEscape);
            bits.put(v, 64);
        }
    }
    QByteArray out(1, char(bestK));
    out.append(bits.take());
    return out;
}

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
        bool b = true;
        while (q < riceEscape) {
            if (!in.bit(b))
                return std::nullopt;
            if (!b)
                break;
            ++q;
        }
        quint64 v = 0;
        if (q == riceEscape) {
            if (!in.bits(64, v))
                return std::nullopt;
        } else {
            quint64 low = 0;
            if (!in.bits(k, low))
                return std::nullopt;
            v = (quint64(q) << k) | low;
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

quint64 statusCode(int status, bool ok)
{
    return (zigzag(quint64(qint64(status))) << 1) | (ok ? 1 : 0);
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

QByteArray ProbeBlockWriter::encode() const
{
    // The runs still open are written to copies: the writer goes on with them.
    QByteArray streams[StreamCount];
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

    // The streams of numbers that vary go as Rice codes.
    for (const int i : {int(Start), int(Phase0), int(Phase0) + 1, int(Phase0) + 2, int(Phase0) + 3,
                        int(Phase0) + 4, int(Body)}) {
        if (const auto values = varintsOf(streams[i]))
            streams[i] = riceEncode(*values);
    }

    QByteArray body;
    putVarint(body, quint64(m_count));
    for (const QByteArray& s : streams) {
        putVarint(body, quint64(s.size()));
        body.append(s);
    }
    QByteArray block;
    if (body.size() > 64) {
        const QByteArray deflated = qCompress(body, 6);
        if (!deflated.isEmpty() && deflated.size() + 1 < body.size()) {
            block.reserve(deflated.size() + 1);
            block.append(formatDeflated);
            block.append(deflated);
            return block;
        }
    }
    block.reserve(body.size() + 1);
    block.append(formatPlain);
    block.append(body);
    return block;
}

QByteArray encodeProbeBlock(const std::vector<BlockProbe>& probes)
{
    ProbeBlockWriter writer;
    for (const BlockProbe& p : probes)
        writer.append(p);
    return writer.encode();
}

std::optional<std::vector<BlockProbe>> decodeProbeBlock(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return std::nullopt;
    QByteArray inflated;
    const QByteArray* body = &bytes;
    qsizetype offset = 1;
    if (bytes.at(0) == formatDeflated) {
        // qUncompress trusts the size in front; a damaged one must not make it allocate wildly.
        if (bytes.size() < 5 || qFromBigEndian<quint32>(bytes.constData() + 1) > maxInflatedBytes)
            return std::nullopt;
        inflated =
            qUncompress(reinterpret_cast<const uchar*>(bytes.constData()) + 1, bytes.size() - 1);
        if (inflated.isEmpty())
            return std::nullopt;
        body = &inflated;
        offset = 0;
    } else if (bytes.at(0) != formatPlain) {
        return std::nullopt;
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

    // How many values each Rice stream holds: a start and a size per probe, a phase for each
    // probe that reached it.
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
    QByteArray varints[StreamCount];
    for (const int i : {int(Start), int(Phase0), int(Phase0) + 1, int(Phase0) + 2, int(Phase0) + 3,
                        int(Phase0) + 4, int(Body)}) {
        const quint64 n = i >= Phase0 && i < Body ? reachedCount[i - Phase0] : count;
        Reader& stream = streams[std::size_t(i)];
        auto values = riceToVarints(stream.at(), stream.at() + stream.left(), n);
        if (!values)
            return std::nullopt;
        varints[i] = std::move(*values);
        stream = Reader(varints[i].constData(), varints[i].constData() + varints[i].size());
    }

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
        quint64 code = 0;
        quint64 reached = 0;
        quint64 textId = 0;
        if (!outcome.next(code) || !reachedRuns.next(reached) || !text.next(textId) || reached > 31)
            return std::nullopt;
        p.ok = (code & 1) != 0;
        const auto status = qint64(unzigzag(code >> 1));
        if (status < std::numeric_limits<int>::min() || status > std::numeric_limits<int>::max())
            return std::nullopt;
        p.httpStatus = int(status);
        qint64 phase[5] = {-1, -1, -1, -1, -1};
        quint64 before = 0;
        for (int i = 0; i < 5; ++i) {
            if (!(reached & (1u << i)))
                continue;
            share[i] += unzigzag(streams[std::size_t(Phase0 + i)].varint());
            before += share[i];
            phase[i] = qint64(before);
        }
        p.phases = PhaseTimes{phase[0], phase[1], phase[2], phase[3], phase[4]};
        body64 += unzigzag(streams[std::size_t(Body)].varint());
        p.bodyBytes = qint64(body64);
        p.textId = qint64(textId);
        if (textId != 0) {
            Reader& figures = streams[std::size_t(Figures)];
            Reader bytes = figures.sub(figures.varint());
            if (!figures.ok())
                return std::nullopt;
            p.figures = QByteArray(bytes.at(), qsizetype(bytes.left()));
        }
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

} // namespace tessarly::history
