#pragma once

// libcurl's memory for the whole process. A transfer makes about fifty allocations in libcurl
// (its connection, request and header buffers, the strings of every option set, its 16 KiB
// receive buffer) and frees them all again at its end. On the user-interface thread, whose
// heap is busy with Qt's small objects, glibc's small caches overflow when a batch of
// transfers starts at once, and every block over 1 KiB then makes it sweep and sort its bins
// of small free chunks first (malloc_consolidate): at thousands of probes a second that was a
// good part of what a transfer costs beyond libcurl's own work. libcurl's blocks therefore go
// through size classes that keep the blocks freed, per thread, for the next transfers; the
// heap sees only the blocks a class does not hold and what a class keeps no more of.

#include <cstddef>

namespace tessarly::probe {

/// curl_global_init() for the process, done once (later calls do nothing), with libcurl's
/// memory functions routed through the size classes. Call before the first transfer.
void initCurlOnce();

/// The size classes themselves, as libcurl calls them (exposed for their tests). Every block
/// carries a small header that names its class, so a block may be freed or resized on any
/// thread; it goes to that thread's classes.
namespace curlmemory {

/// The size libcurl asks for its receive buffer (its default buffer size and one byte).
std::size_t receiveBufferBytes();
/// The room a block asked for with `size` bytes gets: its class's size, or 0 for a size no
/// class holds (it is the heap's own block).
std::size_t classBytes(std::size_t size);
/// How many freed blocks of the class for `size` the calling thread keeps at most; freed
/// blocks beyond that go back to the heap.
std::size_t keepLimit(std::size_t size);
/// How many freed blocks of the class for `size` the calling thread keeps now.
std::size_t kept(std::size_t size);

void* allocate(std::size_t size);
void release(void* block);
void* reallocate(void* block, std::size_t size);
char* duplicate(const char* text);
void* allocateZeroed(std::size_t count, std::size_t size);
/// Whether `block` (from allocate()) belongs to a class, not to the heap.
bool inClass(const void* block);

} // namespace curlmemory

} // namespace tessarly::probe
