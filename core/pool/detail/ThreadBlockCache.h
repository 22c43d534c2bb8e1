// ThreadBlockCache: one thread's cache of free blocks, private to ThreadPoolBufferPool.
#pragma once

#include <atomic>
#include <cstdint>

namespace nxCore::detail {

/// One thread's cache in one ThreadPoolBufferPool, which creates, lists and deletes it. Only its thread
/// changes it (through AllocateBlock and FreeBlock); the counts are atomic so that GetUsage and
/// GetStatistics may read them meanwhile.
struct ThreadBlockCache {
    void** Blocks = nullptr; // stack of Limit kept blocks, bottom at 0; null when Limit was 0
    std::atomic<int32_t> CachedCount{0};
    std::atomic<int32_t> Outstanding{0}; // this thread's takes minus its gives; may be negative
    std::atomic<uint64_t> Allocations{0};
    std::atomic<uint64_t> Frees{0};
    std::atomic<uint64_t> Reuses{0};
};

} // namespace nxCore::detail
