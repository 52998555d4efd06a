#include "history/ProbeBlock.h"
#include "history/TextFigures.h"

#include <QFile>
#include <QTest>

#include <limits>

using namespace tessarly;
using namespace tessarly::history;

Q_DECLARE_METATYPE(std::vector<tessarly::history::BlockProbe>)

namespace {

constexpr qint64 baseMs = 1'772'359'200'000;
constexpr qint64 maxI64 = std::numeric_limits<qint64>::max();
constexpr qint64 minI64 = std::numeric_limits<qint64>::min();

BlockProbe healthy(qint64 startMs, qint64 totalUs)
{
    BlockProbe p;
    p.startMs = startMs;
    p.httpStatus = 200;
    p.ok = true;
    p.phases = PhaseTimes{40, 300, 2'100, totalUs - 150, totalUs};
    p.bodyBytes = 1834;
    return p;
}

// Blocks of the rows of roundTrip_data() as the former format (2) wrote them, by row name:
// made by that format's writer before format 3 replaced it.
QHash<QByteArray, QByteArray> formerBlocks()
{
    QHash<QByteArray, QByteArray> blocks;
    QFile file(QFINDTESTDATA("fixtures/blocks-format2.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return blocks;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (qsizetype i = 0; i + 1 < lines.size(); i += 2)
        blocks.insert(lines[i], QByteArray::fromHex(lines[i + 1]));
    return blocks;
}

// A healthy link as a link cycle probes it: the next probe a second after the last one ended
// (so its start moves on by the response time), each phase jittering about its level.
std::vector<BlockProbe> cycled(qint64 count, qint64 totalSpreadUs, qint64 sizeSpread)
{
    std::vector<BlockProbe> probes;
    quint32 seed = 11;
    const auto rnd = [&seed](qint64 range) {
        seed = seed * 1103515245u + 12345u;
        return range <= 0 ? 0 : qint64((seed >> 8) % quint32(range));
    };
    qint64 t = baseMs + 17;
    for (qint64 i = 0; i < count; ++i) {
        BlockProbe p;
        p.startMs = t;
        p.httpStatus = 200;
        p.ok = true;
        const qint64 lookup = 30 + rnd(20);
        const qint64 connect = lookup + 150 + rnd(80);
        const qint64 tls = connect + 11'000 + rnd(2'000);
        const qint64 firstByte = tls + 1'200 + rnd(totalSpreadUs);
        p.phases = PhaseTimes{lookup, connect, tls, firstByte, firstByte + 50 + rnd(20)};
        p.bodyBytes = 8'300 + rnd(sizeSpread);
        probes.push_back(p);
        t += 1000 + p.phases.totalUs / 1000 + 1 + rnd(2);
    }
    return probes;
}

} // namespace

/// The compact block of raw probes gives back every probe exactly, whatever its figures.
class ProbeBlockTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void roundTrip_data();
    void roundTrip();
    void damagedBytesAreRefused();
    void figures_data();
    void figures();
};

void ProbeBlockTest::roundTrip_data()
{
    QTest::addColumn<std::vector<BlockProbe>>("probes");
    QTest::addColumn<int>("maxBytesPerProbe"); // 0: no bound asked

    std::vector<BlockProbe> steady;
    for (int i = 0; i < 60; ++i)
        steady.push_back(healthy(baseMs + i * 1000, 20'000));
    QTest::newRow("steady") << steady << 2;

    std::vector<BlockProbe> jittery;
    quint32 seed = 7;
    const auto rnd = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return qint64((seed >> 8) & 0xffff);
    };
    qint64 t = baseMs;
    for (int i = 0; i < 60; ++i) {
        t += 1000 + rnd() % 30;
        BlockProbe p = healthy(t, 20'000 + rnd() % 4000);
        p.phases.nameLookupUs = 20 + rnd() % 40;
        p.phases.connectUs = p.phases.nameLookupUs + 200 + rnd() % 100;
        p.phases.tlsUs = -1;
        jittery.push_back(p);
    }
    QTest::newRow("jittery") << jittery << 0;

    std::vector<BlockProbe> failing;
    for (int i = 0; i < 60; ++i) {
        BlockProbe p;
        p.startMs = baseMs + i * 1000;
        p.httpStatus = i % 7 == 0 ? 0 : 503;
        p.phases = i % 7 == 0 ? PhaseTimes{30, -1, -1, -1, -1} : PhaseTimes{30, 250, -1, 900, 950};
        p.bodyBytes = i % 7 == 0 ? -1 : 120;
        // A changing text each time: a row of its own, or the figures of the one before.
        p.textId = 100 + i / 10;
        if (i % 10 != 0)
            p.figures = QByteArray::number(10'000 + i * 37) + ",0";
        failing.push_back(p);
    }
    QTest::newRow("failing with changing texts") << failing << 0;

    std::vector<BlockProbe> jumpBack{healthy(baseMs + 50'000, 1000), healthy(baseMs + 51'000, 1000),
                                     healthy(baseMs + 2'000, 1000), healthy(baseMs + 2'000, 1000),
                                     healthy(baseMs + 3'000, 1000)};
    QTest::newRow("clock jumps back, the same ms twice") << jumpBack << 0;

    BlockProbe largest;
    largest.startMs = maxI64;
    largest.httpStatus = std::numeric_limits<int>::max();
    largest.ok = true;
    largest.phases = PhaseTimes{maxI64, maxI64, maxI64, maxI64, maxI64};
    largest.bodyBytes = maxI64;
    largest.textId = maxI64;
    largest.figures = QByteArray(70'000, '9');
    BlockProbe smallest;
    smallest.startMs = minI64;
    smallest.httpStatus = std::numeric_limits<int>::min();
    smallest.phases = PhaseTimes{minI64, 0, minI64, -2, 0};
    smallest.bodyBytes = minI64;
    smallest.textId = minI64;
    QTest::newRow("largest then smallest of each field") << std::vector{largest, smallest} << 0;
    QTest::newRow("smallest then largest") << std::vector{smallest, largest, smallest} << 0;
    QTest::newRow("one probe, nothing reached") << std::vector{BlockProbe{}} << 0;
    QTest::newRow("none") << std::vector<BlockProbe>{} << 0;
    // What the coding predicts from: starts that follow the response time, phases about a
    // level, a body size that barely moves (and the same, as a constant stream).
    QTest::newRow("cycled, ms of jitter") << cycled(60, 30'000, 12) << 9;
    QTest::newRow("cycled, steady size") << cycled(60, 400, 0) << 6;
    std::vector<BlockProbe> outlier = cycled(60, 400, 0);
    outlier[30].phases.totalUs = maxI64 - 1; // an escape in every prediction
    QTest::newRow("cycled, one huge total") << outlier << 0;
    std::vector<BlockProbe> many = cycled(5'000, 2'000, 3);
    QTest::newRow("5,000 probes in one block") << many << 6;
}

void ProbeBlockTest::roundTrip()
{
    QFETCH(std::vector<BlockProbe>, probes);
    QFETCH(int, maxBytesPerProbe);

    // Built a probe at a time, and encoded midway: the writer goes on after encode().
    ProbeBlockWriter writer;
    for (std::size_t i = 0; i < probes.size(); ++i) {
        writer.append(probes[i]);
        if (i == probes.size() / 2) {
            const auto half = decodeProbeBlock(writer.encode());
            QVERIFY(half);
            QCOMPARE(half->size(), i + 1);
            QVERIFY(std::equal(half->begin(), half->end(), probes.begin()));
        }
    }
    const QByteArray bytes = writer.encode();
    const auto back = decodeProbeBlock(bytes);
    QVERIFY(back);
    QCOMPARE(back->size(), probes.size());
    for (std::size_t i = 0; i < probes.size(); ++i)
        QVERIFY2((*back)[i] == probes[i], qPrintable(QString::number(i)));
    QCOMPARE(encodeProbeBlock(probes), bytes);
    // The former format's block of the same probes still reads back exactly.
    static const QHash<QByteArray, QByteArray> former = formerBlocks();
    QVERIFY(!former.isEmpty());
    if (const auto it = former.constFind(QTest::currentDataTag()); it != former.constEnd()) {
        QCOMPARE(it->at(0) & 0x0f, 0x02);
        const auto old = decodeProbeBlock(*it);
        QVERIFY(old);
        QVERIFY(*old == probes);
    }
    if (maxBytesPerProbe > 0)
        QVERIFY2(bytes.size() <= maxBytesPerProbe * qsizetype(probes.size()),
                 qPrintable(QString::number(bytes.size())));
}

void ProbeBlockTest::damagedBytesAreRefused()
{
    std::vector<BlockProbe> probes;
    for (int i = 0; i < 200; ++i)
        probes.push_back(healthy(baseMs + i * 997, 10'000 + (i * 7919) % 5000));
    const QByteArray bytes = encodeProbeBlock(probes);
    QVERIFY(decodeProbeBlock(bytes));
    QVERIFY(!decodeProbeBlock({}));
    QVERIFY(!decodeProbeBlock(QByteArray(1, '\x09')));
    // Cut short anywhere, or with a byte changed: refused or decoded whole, never a crash.
    for (qsizetype n = 0; n < bytes.size(); ++n)
        QVERIFY(!decodeProbeBlock(bytes.left(n)) || n == bytes.size());
    for (qsizetype at = 0; at < bytes.size(); ++at) {
        QByteArray changed = bytes;
        changed[at] = char(changed.at(at) ^ 0x5a);
        const auto back = decodeProbeBlock(changed);
        QVERIFY(!back || back->size() <= probes.size() * 4);
    }
    // A deflated block whose size in front is absurd.
    QByteArray absurd = qCompress(QByteArray(4096, 'x'));
    absurd.prepend('\x43');
    absurd[1] = '\x7f';
    QVERIFY(!decodeProbeBlock(absurd));
}

void ProbeBlockTest::figures_data()
{
    QTest::addColumn<QByteArray>("base");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("asFigures");

    QTest::newRow("a time") << QByteArray("HTTP 503 after 20 ms")
                            << QByteArray("HTTP 503 after 31 ms") << true;
    QTest::newRow("longer figure") << QByteArray("timeout after 9 ms at 10:00:01")
                                   << QByteArray("timeout after 10000 ms at 10:00:02") << true;
    QTest::newRow("a word differs")
        << QByteArray("HTTP 503 after 20 ms") << QByteArray("HTTP 502 after 20 s") << false;
    QTest::newRow("one figure more")
        << QByteArray("after 20 ms") << QByteArray("after 20 ms 1") << false;
    QTest::newRow("no figures") << QByteArray("refused") << QByteArray("refused") << false;
    QTest::newRow("figure at the ends") << QByteArray("1 x 2") << QByteArray("33 x 44") << true;
}

void ProbeBlockTest::figures()
{
    QFETCH(QByteArray, base);
    QFETCH(QByteArray, text);
    QFETCH(bool, asFigures);
    const auto figures = figuresAgainst(base, text);
    QCOMPARE(bool(figures), asFigures);
    if (figures)
        QCOMPARE(withFigures(base, *figures), text);
}

QTEST_GUILESS_MAIN(ProbeBlockTest)
#include "ProbeBlockTest.moc"
