#include "probe/CurlMemory.h"

#include <QTest>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

using namespace tessarly;
namespace memory = tessarly::probe::curlmemory;

namespace {

// Fills `bytes` of `block` with a pattern that depends on `seed` and each byte's place.
void fill(void* block, std::size_t bytes, unsigned seed)
{
    auto* p = static_cast<unsigned char*>(block);
    for (std::size_t i = 0; i < bytes; ++i)
        p[i] = static_cast<unsigned char>(seed * 31 + i * 7);
}

bool holds(const void* block, std::size_t bytes, unsigned seed)
{
    const auto* p = static_cast<const unsigned char*>(block);
    for (std::size_t i = 0; i < bytes; ++i)
        if (p[i] != static_cast<unsigned char>(seed * 31 + i * 7))
            return false;
    return true;
}

} // namespace

/// libcurl's memory functions: size classes that keep freed blocks per thread (the engine's
/// real transfers through them are in tst_probe_http).
class CurlMemoryTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void blocksOfEachSize_data();
    void blocksOfEachSize();
    void resizingKeepsTheContent_data();
    void resizingKeepsTheContent();
    void zeroedBlocksAndCopies();
    void aClassKeepsAtMostItsLimit();
    void blocksCrossThreadsAndAnEndingThreadKeepsNone();
};

void CurlMemoryTest::blocksOfEachSize_data()
{
    QTest::addColumn<qulonglong>("size");
    QTest::addColumn<qulonglong>("room"); // 0: the heap's own block

    const auto buffer = qulonglong(memory::receiveBufferBytes());
    QTest::newRow("empty") << 0ULL << 16ULL;
    QTest::newRow("1") << 1ULL << 16ULL;
    QTest::newRow("16") << 16ULL << 16ULL;
    QTest::newRow("17") << 17ULL << 32ULL;
    QTest::newRow("129") << 129ULL << 160ULL;
    QTest::newRow("1496") << 1496ULL << 1536ULL;
    QTest::newRow("2048") << 2048ULL << 2048ULL;
    QTest::newRow("2049") << 2049ULL << 0ULL;
    QTest::newRow("half a buffer") << buffer / 2 << 0ULL;
    QTest::newRow("over half a buffer") << buffer / 2 + 1 << (buffer + 15) / 16 * 16;
    QTest::newRow("a receive buffer") << buffer << (buffer + 15) / 16 * 16;
    QTest::newRow("over a buffer") << buffer + 1 << 0ULL;
    QTest::newRow("1 MiB") << 1048576ULL << 0ULL;
}

void CurlMemoryTest::blocksOfEachSize()
{
    QFETCH(qulonglong, size);
    QFETCH(qulonglong, room);
    QCOMPARE(qulonglong(memory::classBytes(size)), room);

    // Two blocks at once do not overlap, over all of the room each was given.
    const std::size_t usable = room ? room : size;
    void* first = memory::allocate(size);
    void* second = memory::allocate(size);
    QVERIFY(first && second && first != second);
    QCOMPARE(memory::inClass(first), room != 0);
    QVERIFY(reinterpret_cast<std::uintptr_t>(first) % alignof(std::max_align_t) == 0);
    fill(first, usable, 1);
    fill(second, usable, 2);
    QVERIFY(holds(first, usable, 1));
    QVERIFY(holds(second, usable, 2));

    const std::size_t keptBefore = memory::kept(size);
    memory::release(first);
    memory::release(second);
    if (room == 0) {
        QCOMPARE(memory::kept(size), std::size_t(0));
        return;
    }
    // Kept for the next block of the class, the one freed last first.
    QCOMPARE(memory::kept(size), keptBefore + 2);
    void* again = memory::allocate(size);
    QCOMPARE(again, second);
    QCOMPARE(memory::kept(size), keptBefore + 1);
    memory::release(again);
}

void CurlMemoryTest::resizingKeepsTheContent_data()
{
    QTest::addColumn<qulonglong>("from");
    QTest::addColumn<qulonglong>("to");
    QTest::addColumn<bool>("sameBlock");
    QTest::addColumn<bool>("inClass");

    const auto buffer = qulonglong(memory::receiveBufferBytes());
    QTest::newRow("within its class") << 10ULL << 16ULL << true << true;
    QTest::newRow("smaller") << 1000ULL << 10ULL << true << true;
    QTest::newRow("to the next class") << 16ULL << 17ULL << false << true;
    QTest::newRow("to a far class") << 40ULL << 2000ULL << false << true;
    QTest::newRow("past the classes") << 2000ULL << 5000ULL << false << false;
    QTest::newRow("a buffer grows") << buffer << 2 * buffer << false << false;
    QTest::newRow("the heap's grows") << 5000ULL << 100000ULL << false << false;
    QTest::newRow("the heap's shrinks") << 5000ULL << 10ULL << false << false;
}

void CurlMemoryTest::resizingKeepsTheContent()
{
    QFETCH(qulonglong, from);
    QFETCH(qulonglong, to);
    QFETCH(bool, sameBlock);
    QFETCH(bool, inClass);

    void* block = memory::allocate(from);
    const bool wasInClass = memory::inClass(block);
    fill(block, from, 3);
    void* resized = memory::reallocate(block, to);
    QVERIFY(resized);
    if (sameBlock)
        QCOMPARE(resized, block);
    else if (wasInClass)
        QVERIFY(resized != block); // (the heap may resize its own block in place)
    QCOMPARE(memory::inClass(resized), inClass);
    QVERIFY(holds(resized, std::min(from, to), 3));
    fill(resized, to, 4); // all of the new size is usable
    memory::release(resized);

    // No block yet: the same as allocate().
    void* fresh = memory::reallocate(nullptr, to);
    QVERIFY(fresh);
    QCOMPARE(memory::inClass(fresh), memory::classBytes(to) != 0);
    memory::release(fresh);
}

void CurlMemoryTest::zeroedBlocksAndCopies()
{
    // A zeroed block is zero even where it reuses one that was written all over.
    void* dirty = memory::allocate(300);
    fill(dirty, 300, 5);
    memory::release(dirty);
    auto* zeroed = static_cast<unsigned char*>(memory::allocateZeroed(3, 100));
    QCOMPARE(static_cast<void*>(zeroed), dirty);
    QVERIFY(std::all_of(zeroed, zeroed + 300, [](unsigned char c) { return c == 0; }));
    memory::release(zeroed);
    // A count and size whose product does not fit are refused, not wrapped round.
    QCOMPARE(memory::allocateZeroed(std::size_t(-1) / 2, 3), nullptr);
    void* none = memory::allocateZeroed(0, 8);
    QVERIFY(none);
    memory::release(none);

    for (const char* text : {"", "Accept: */*", "a text longer than the smallest class holds"}) {
        char* copy = memory::duplicate(text);
        QVERIFY(copy && copy != text);
        QCOMPARE(copy, text);
        memory::release(copy);
    }
    memory::release(nullptr);
}

void CurlMemoryTest::aClassKeepsAtMostItsLimit()
{
    for (const std::size_t size : {std::size_t(24), memory::receiveBufferBytes()}) {
        const std::size_t limit = memory::keepLimit(size);
        QVERIFY(limit >= 16);
        std::vector<void*> blocks;
        const std::size_t count = limit + memory::kept(size) + 5;
        for (std::size_t i = 0; i < count; ++i)
            blocks.push_back(memory::allocate(size));
        QCOMPARE(memory::kept(size), std::size_t(0)); // every kept block was taken
        for (void* block : blocks)
            memory::release(block);
        // The rest went back to the heap.
        QCOMPARE(memory::kept(size), limit);
    }
}

void CurlMemoryTest::blocksCrossThreadsAndAnEndingThreadKeepsNone()
{
    constexpr std::size_t size = 200;
    const std::size_t keptHere = memory::kept(size);

    // Blocks made on one thread are freed on another (libcurl's resolver threads hand their
    // answers over): they join the freeing thread's kept blocks and are used from there.
    std::vector<void*> made;
    std::thread([&made] {
        for (unsigned i = 0; i < 4; ++i) {
            void* block = memory::allocate(size);
            fill(block, size, i);
            made.push_back(block);
        }
    }).join();
    for (unsigned i = 0; i < 4; ++i)
        QVERIFY(holds(made[i], size, i));
    for (void* block : made)
        memory::release(block);
    QCOMPARE(memory::kept(size), keptHere + 4);
    void* reused = memory::allocate(size);
    QCOMPARE(reused, made.back());

    // A thread's kept blocks go with it; a block freed after that, from a destructor that runs
    // later in the thread's end, goes to the heap, not to a list nobody empties.
    static std::atomic<long long> keptAtTheEnd{-1};
    struct FreesLate
    {
        void* block = nullptr;
        ~FreesLate()
        {
            memory::release(block);
            keptAtTheEnd = static_cast<long long>(memory::kept(size));
        }
    };
    void* handedOver = memory::allocate(size);
    std::atomic<long long> keptWhileRunning{-1};
    std::thread([handedOver, &keptWhileRunning] {
        // Made first, so it is destroyed after the memory's own end of the thread.
        static thread_local FreesLate late;
        late.block = handedOver;
        memory::release(memory::allocate(size));
        keptWhileRunning = static_cast<long long>(memory::kept(size));
    }).join();
    QCOMPARE(keptWhileRunning.load(), 1LL);
    QCOMPARE(keptAtTheEnd.load(), 0LL);
    memory::release(reused);
}

QTEST_GUILESS_MAIN(CurlMemoryTest)
#include "CurlMemoryTest.moc"
