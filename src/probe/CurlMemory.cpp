#include "probe/CurlMemory.h"

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#define TESSARLY_CURL_KEEPS_BUFFERS 1
#endif

namespace tessarly::probe {

namespace curlmemory {

namespace {

// libcurl asks for its default buffer size and one byte for a terminating zero.
constexpr std::size_t bufferBytes = CURL_MAX_WRITE_SIZE + 1;

struct Keeper
{
    std::mutex mutex; // libcurl may run on any thread; the engine's is only one of them
    std::vector<void*> blocks;
    std::size_t usable = 0; // what the heap reports for a block of bufferBytes
};

Keeper& keeper()
{
    // Never destroyed: libcurl may free memory while the process ends.
    static Keeper* const k = [] {
        auto* made = new Keeper;
        made->blocks.reserve(maxKept);
#ifdef TESSARLY_CURL_KEEPS_BUFFERS
        void* sample = std::malloc(bufferBytes);
        made->usable = sample ? malloc_usable_size(sample) : 0;
        std::free(sample);
#endif
        return made;
    }();
    return *k;
}

void* reallocate(void* block, std::size_t size)
{
    return std::realloc(block, size);
}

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

bool keeps()
{
#ifdef TESSARLY_CURL_KEEPS_BUFFERS
    return keeper().usable >= bufferBytes;
#else
    return false;
#endif
}

void* allocate(std::size_t size)
{
    if (size == bufferBytes) {
        Keeper& k = keeper();
        const std::lock_guard lock(k.mutex);
        if (!k.blocks.empty()) {
            void* block = k.blocks.back();
            k.blocks.pop_back();
            return block;
        }
    }
    return std::malloc(size);
}

void release(void* block)
{
    if (!block)
        return;
#ifdef TESSARLY_CURL_KEEPS_BUFFERS
    // Any heap block of a buffer's size will do for the next buffer: it came from malloc too,
    // whether libcurl asked for it through allocate() or before initCurlOnce().
    Keeper& k = keeper();
    if (k.usable >= bufferBytes && malloc_usable_size(block) == k.usable) {
        const std::lock_guard lock(k.mutex);
        if (k.blocks.size() < maxKept) {
            k.blocks.push_back(block);
            return;
        }
    }
#endif
    std::free(block);
}

std::size_t kept()
{
    Keeper& k = keeper();
    const std::lock_guard lock(k.mutex);
    return k.blocks.size();
}

} // namespace curlmemory

void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (curlmemory::keeps()) {
            curl_global_init_mem(CURL_GLOBAL_DEFAULT, &curlmemory::allocate, &curlmemory::release,
                                 &curlmemory::reallocate, &curlmemory::duplicate,
                                 &curlmemory::allocateZeroed);
        } else {
            curl_global_init(CURL_GLOBAL_DEFAULT);
        }
    });
}

} // namespace tessarly::probe
