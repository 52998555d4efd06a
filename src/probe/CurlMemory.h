#pragma once

// libcurl's memory for the whole process. libcurl (7.x) takes a 16 KiB receive buffer from
// the heap at the start of every transfer and gives it back at its end. On the user-interface
// thread, whose heap is busy with Qt's small objects, each such allocation makes glibc sweep
// and sort its bins of small free chunks first (malloc_consolidate): at thousands of probes a
// second that was a good part of what a transfer costs beyond libcurl's own work. The engine
// therefore keeps a few of those buffers between transfers; every other allocation goes to the
// heap as before.

#include <cstddef>

namespace tessarly::probe {

/// curl_global_init() for the process, done once (later calls do nothing), with libcurl's
/// memory functions routed through the buffer keeper where the C library can tell a block's
/// size (glibc); elsewhere plain curl_global_init(). Call before the first transfer.
void initCurlOnce();

/// The buffer keeper itself, as libcurl calls it (exposed for its tests).
namespace curlmemory {

/// The size libcurl asks for its receive buffer (its default buffer size and one byte).
std::size_t receiveBufferBytes();
/// The most buffers kept at once; more given back go to the heap.
inline constexpr std::size_t maxKept = 64;

/// Where the keeper works (glibc); elsewhere the functions below are the heap's own.
bool keeps();
void* allocate(std::size_t size);
void release(void* block);
/// Buffers kept now.
std::size_t kept();

} // namespace curlmemory

} // namespace tessarly::probe
