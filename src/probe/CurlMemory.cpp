#include "probe/CurlMemory.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace tessarly::probe {

namespace curlmemory {

namespace {

// libcurl asks for its default buffer size and one byte for a terminating zero.
constexpr std::size_t bufferBytes = CURL_MAX_WRITE_SIZE + 1;
// Slots keep the heap's 16-byte alignment.
constexpr std::size_t slotBytes = (bufferBytes + 63) / 64 * 64;

/// One block of poolSlots slots, set aside on first use and never given back (libcurl may free
/// memory while the process ends). Telling a slot from a heap block takes two comparisons of
/// its address, so every other free() libcurl makes costs nothing more than before; the lock
/// is taken only for the buffers (libcurl may run on any thread).
struct Pool
{
    std::mutex mutex;
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    std::vector<std::size_t> free; // slot numbers, the one given back last on top

    static Pool& instance()
    {
        static Pool* const pool = [] {
            auto* made = new Pool;
            // glibc hands a block this large over as its own mapping, so a slot's pages
            // are only touched (and counted in the resident set) once a transfer uses it.
            if (void* block = std::malloc(slotBytes * poolSlots)) {
                made->begin = reinterpret_cast<std::uintptr_t>(block);
                made->end = made->begin + slotBytes * poolSlots;
                made->free.reserve(poolSlots);
                for (std::size_t i = poolSlots; i > 0; --i)
                    made->free.push_back(i - 1);
            }
            return made;
        }();
        return *pool;
    }

    bool holds(const void* block) const
    {
        const auto at = reinterpret_cast<std::uintptr_t>(block);
        return at >= begin && at < end;
    }
};

char* duplicate(const char* text)
{
    // libcurl frees it with release(): a heap block like any other.
    const std::size_t length = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(length));
    if (copy)
        std::memcpy(copy, text, length);
    return copy;
}

void* allocateZeroed(std::size_t count, std::size_t size)
{
    return std::calloc(count, size);
}

} // namespace

std::size_t receiveBufferBytes()
{
    return bufferBytes;
}

void* allocate(std::size_t size)
{
    if (size == bufferBytes) {
        Pool& pool = Pool::instance();
        const std::lock_guard lock(pool.mutex);
        if (!pool.free.empty()) {
            const std::size_t slot = pool.free.back();
            pool.free.pop_back();
            return reinterpret_cast<void*>(pool.begin + slot * slotBytes);
        }
    }
    return std::malloc(size);
}

void release(void* block)
{
    Pool& pool = Pool::instance();
    if (!pool.holds(block)) {
        std::free(block);
        return;
    }
    const std::lock_guard lock(pool.mutex);
    pool.free.push_back((reinterpret_cast<std::uintptr_t>(block) - pool.begin) / slotBytes);
}

void* reallocate(void* block, std::size_t size)
{
    if (!Pool::instance().holds(block))
        return std::realloc(block, size);
    // A slot does not grow: the content moves to the heap.
    void* moved = std::malloc(size);
    if (!moved)
        return nullptr;
    std::memcpy(moved, block, std::min(size, slotBytes));
    release(block);
    return moved;
}

bool inPool(const void* block)
{
    return Pool::instance().holds(block);
}

std::size_t slotsInUse()
{
    Pool& pool = Pool::instance();
    const std::lock_guard lock(pool.mutex);
    return pool.end == pool.begin ? 0 : poolSlots - pool.free.size();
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
