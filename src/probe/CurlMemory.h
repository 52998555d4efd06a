#pragma once

// libcurl's memory for the whole process. libcurl (7.x) takes a 16 KiB receive buffer from
// the heap at the start of every transfer and gives it back at its end. On the user-interface
// thread, whose heap is busy with Qt's small objects, each such allocation makes glibc sweep
// and sort its bins of small free chunks first (malloc_consolidate): at thousands of probes a
// second that was a good part of what a transfer costs beyond libcurl's own work. Those
// buffers therefore come from a small pool of fixed slots, set aside once; every other
// allocation goes to the heap as before.

#include <cstddef>

namespace tessarly::probe {

/// curl_global_init() for the process, done once (later calls do nothing), with libcurl's
/// memory functions routed through the buffer pool. Call before the first transfer.
void initCurlOnce();

/// The buffer pool itself, as libcurl calls it (exposed for its tests).
namespace curlmemory {

/// The size libcurl asks for its receive buffer (its default buffer size and one byte).
std::size_t receiveBufferBytes();
/// Slots in the pool: buffers beyond that many in use at once come from the heap.
inline constexpr std::size_t poolSlots = 64;

void* allocate(std::size_t size);
void release(void* block);
void* reallocate(void* block, std::size_t size);
/// Whether `block` is one of the pool's slots.
bool inPool(const void* block);
/// Slots handed out and not given back yet.
std::size_t slotsInUse();

} // namespace curlmemory

} // namespace tessarly::probe
