#include "probe/CurlMemory.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

namespace tessarly::probe {

namespace curlmemory {

namespace {

// libcurl asks for its default buffer size and one byte for a terminating zero.
constexpr std::size_t bufferBytes = CURL_MAX_WRITE_SIZE + 1;

// Every block starts with this header; the caller's memory follows it with the heap's own
// alignment. The class is what lets a block be freed and resized without asking the heap
// about it (malloc_usable_size() reads the next chunk's header: a cache miss on every free).
struct alignas(alignof(std::max_align_t)) Header
{
    std::uint32_t sizeClass;
};
constexpr std::size_t headerBytes = sizeof(Header);

// libcurl's blocks run from a few bytes to about 1.5 KiB: classes up to 2 KiB, each at most a
// quarter larger than the one before; the last class is the receive buffer's.
constexpr std::array<std::uint32_t, 25> classSizes = {
    16,   32,   48,   64,   80,
    96,   112,  128,  160,  192,
    224,  256,  320,  384,  448,
    512,  640,  768,  896,  1024,
    1280, 1536, 1792, 2048, std::uint32_t((bufferBytes + 15) / 16 * 16)};
constexpr std::uint32_t classCount = classSizes.size();
constexpr std::uint32_t bufferClass = classCount - 1;
constexpr std::size_t largestSmall = 2048;
// A block over half a receive buffer and up to one takes the receive buffer's class.
constexpr std::size_t bufferClassFrom = bufferBytes / 2;
// The header of a block that no class holds: the heap's own.
constexpr std::uint32_t heapBlock = classCount;

// The class of every small size, by its number of 16-byte steps.
constexpr auto smallClassOf = [] {
    std::array<std::uint8_t, largestSmall / 16 + 1> table{};
    std::uint32_t c = 0;
    for (std::size_t steps = 0; steps < table.size(); ++steps) {
        while (classSizes[c] < steps * 16)
            ++c;
        table[steps] = std::uint8_t(c);
    }
    return table;
}();

// How many freed blocks of each class a thread keeps: about 128 KiB of each small class (the
// blocks of a few hundred transfers at once), and 64 receive buffers (1 MiB).
constexpr std::size_t keptBytesPerClass = 128 * 1024;
constexpr std::size_t keptBuffers = 64;
constexpr auto limits = [] {
    std::array<std::uint32_t, classCount> table{};
    for (std::uint32_t c = 0; c < bufferClass; ++c)
        table[c] = std::uint32_t(
            std::max<std::size_t>(16, keptBytesPerClass / (classSizes[c] + headerBytes)));
    table[bufferClass] = keptBuffers;
    return table;
}();

std::uint32_t classOf(std::size_t size)
{
    if (size <= largestSmall)
        return smallClassOf[(size + 15) / 16];
    if (size > bufferClassFrom && size <= bufferBytes)
        return bufferClass;
    return heapBlock;
}

// A kept block, linked through its header's place.
struct FreeBlock
{
    FreeBlock* next;
};

// Each thread's kept blocks. Plain data, so it is there from the thread's first call to its
// very end without a constructor and never dies before a late free(); the closer below
// empties it when the thread ends.
struct ThreadCache
{
    std::array<FreeBlock*, classCount> heads;
    std::array<std::uint32_t, classCount> counts;
    bool closerArmed;
    bool closed; // the thread is ending: blocks freed from now on go to the heap
};
constinit thread_local ThreadCache cache{};

void drainCache()
{
    for (std::uint32_t c = 0; c < classCount; ++c) {
        for (FreeBlock* block = cache.heads[c]; block;) {
            FreeBlock* next = block->next;
            std::free(block);
            block = next;
        }
        cache.heads[c] = nullptr;
        cache.counts[c] = 0;
    }
}

// Gives a thread's kept blocks back to the heap when the thread ends. Its destructor is
// registered on the thread's first kept block.
struct CacheCloser
{
    bool armed = false;
    CacheCloser() = default;
    CacheCloser(const CacheCloser&) = delete;
    CacheCloser& operator=(const CacheCloser&) = delete;
    ~CacheCloser()
    {
        cache.closed = true;
        drainCache();
    }
};
thread_local CacheCloser closer;

void* bodyOf(Header* header)
{
    return reinterpret_cast<char*>(header) + headerBytes;
}

Header* headerOf(const void* block)
{
    return reinterpret_cast<Header*>(static_cast<char*>(const_cast<void*>(block)) - headerBytes);
}

void* fromHeap(std::size_t bytes, std::uint32_t sizeClass)
{
    if (bytes > std::numeric_limits<std::size_t>::max() - headerBytes)
        return nullptr;
    auto* header = static_cast<Header*>(std::malloc(bytes + headerBytes));
    if (!header)
        return nullptr;
    header->sizeClass = sizeClass;
    return bodyOf(header);
}

} // namespace

std::size_t receiveBufferBytes()
{
    return bufferBytes;
}

std::size_t classBytes(std::size_t size)
{
    const std::uint32_t c = classOf(size);
    return c == heapBlock ? 0 : classSizes[c];
}

std::size_t keepLimit(std::size_t size)
{
    const std::uint32_t c = classOf(size);
    return c == heapBlock ? 0 : limits[c];
}

std::size_t kept(std::size_t size)
{
    const std::uint32_t c = classOf(size);
    return c == heapBlock ? 0 : cache.counts[c];
}

void* allocate(std::size_t size)
{
    const std::uint32_t c = classOf(size);
    if (c == heapBlock)
        return fromHeap(size, heapBlock);
    if (FreeBlock* block = cache.heads[c]) {
        cache.heads[c] = block->next;
        --cache.counts[c];
        auto* header = reinterpret_cast<Header*>(block);
        header->sizeClass = c;
        return bodyOf(header);
    }
    return fromHeap(classSizes[c], c);
}

void release(void* block)
{
    if (!block)
        return;
    Header* header = headerOf(block);
    const std::uint32_t c = header->sizeClass;
    if (c >= classCount || cache.closed || cache.counts[c] >= limits[c]) {
        std::free(header);
        return;
    }
    if (!cache.closerArmed) {
        cache.closerArmed = true;
        closer.armed = true; // the first use of the closer registers its destructor
    }
    auto* kept = reinterpret_cast<FreeBlock*>(header);
    kept->next = cache.heads[c];
    cache.heads[c] = kept;
    ++cache.counts[c];
}

void* reallocate(void* block, std::size_t size)
{
    if (!block)
        return allocate(size);
    Header* header = headerOf(block);
    const std::uint32_t c = header->sizeClass;
    if (c >= classCount) {
        // The heap's own block stays the heap's, however it grows or shrinks.
        if (size > std::numeric_limits<std::size_t>::max() - headerBytes)
            return nullptr;
        auto* moved = static_cast<Header*>(std::realloc(header, size + headerBytes));
        return moved ? bodyOf(moved) : nullptr;
    }
    if (size <= classSizes[c])
        return block; // still fits its class: nothing moves
    void* moved = allocate(size);
    if (!moved)
        return nullptr; // the old block stays as it was, as realloc() leaves it
    std::memcpy(moved, block, classSizes[c]);
    release(block);
    return moved;
}

char* duplicate(const char* text)
{
    const std::size_t length = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(allocate(length));
    if (copy)
        std::memcpy(copy, text, length);
    return copy;
}

void* allocateZeroed(std::size_t count, std::size_t size)
{
    if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size)
        return nullptr;
    const std::size_t bytes = count * size;
    void* block = allocate(bytes);
    if (block)
        std::memset(block, 0, bytes);
    return block;
}

bool inClass(const void* block)
{
    return block && headerOf(block)->sizeClass < classCount;
}

} // namespace curlmemory

void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init_mem(CURL_GLOBAL_DEFAULT, &curlmemory::allocate, &curlmemory::release,
                             &curlmemory::reallocate, &curlmemory::duplicate,
                             &curlmemory::allocateZeroed);
    });
}

} // namespace tessarly::probe
