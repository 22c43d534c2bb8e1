// ThreadPoolBufferPool: a pool that keeps free blocks per thread, so the common path takes no lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/platform/Thread.h"
#include "core/pool/Lock.h"
#include "core/pool/PoolBufferPoolBase.h"
#include "core/text/Array.h"

namespace nxCore {

namespace detail {
struct ThreadBlockCache; // core/pool/detail/ThreadBlockCache.h, private to the pool
} // namespace detail

/// Each thread that takes a block from the pool gets a private cache of up to Limit free blocks, reached
/// through the pool's own thread-local slot: taking back a kept block, or keeping a given one, needs no
/// lock and no system call. The lock guards only the list of caches, taken at a thread's first
/// AllocateBlock and by GetUsage, GetStatistics and Clear. A block given back on another thread than the
/// one that took it lands in the giving thread's cache. Caches outlive their threads until Clear.
///
/// Caching starts off (Limit -1: every block comes from and goes to the system, nothing is counted);
/// SetCapacity turns it on. AllocateBlock, FreeBlock, GetUsage and GetStatistics may run on any number
/// of threads at once; SetCapacity, Clear and destruction must not overlap AllocateBlock or FreeBlock.
class ThreadPoolBufferPool : public PoolBufferPoolBase {
public:
    ThreadPoolBufferPool() noexcept;
    /// Clears the pool and gives its slot back to the system.
    ~ThreadPoolBufferPool() override;

    /// False when the system had no thread-local slot to give; the pool then stays off and passes every
    /// block straight to and from the system.
    bool IsReady() const noexcept { return HasSlot; }
    /// Capacity of every thread's cache; -1 while caching is off.
    int32_t GetLimit() const noexcept { return Limit.load(std::memory_order_relaxed); }
    /// Number of caches that threads have created since caching was last turned on.
    int GetCacheCount() const;

    /// Turns caching on with room for `capacity` blocks per thread, only while it is off; once on, later
    /// calls change nothing until Clear. A negative capacity leaves caching off.
    void SetCapacity(int32_t capacity) override;
    /// A refused request counts in the thread's allocations only; outstanding and PoolBlockCount stay as
    /// they were, so they count only blocks that exist. When there is no memory for the thread's cache, the
    /// request is served as if caching were off, straight from the system and counted nowhere, and the
    /// thread's next request tries again: a thread short of memory for its cache still gets its block
    /// whenever the system has one. A cache that later takes such a block back counts it as a free.
    void* AllocateBlock() override;
    void FreeBlock(void* block) override;
    /// Sums over all caches; capacity is Limit times the number of caches. A snapshot, not a consistent
    /// cut across threads.
    void GetUsage(int32_t& outstanding, int32_t& capacity, int32_t& cached) const override;
    void GetStatistics(uint64_t& allocations, uint64_t& frees, uint64_t& reuses) const override;

    /// Turns caching off and releases every cache and every kept block; nothing when caching is off.
    /// SetCapacity may turn caching on again afterwards: every thread then starts with a new cache.
    virtual void Clear();

private:
    using ThreadBlockCache = detail::ThreadBlockCache;

    ThreadBlockCache* CacheOfThisThread() const noexcept;
    ThreadBlockCache* CreateCache(int32_t limit) noexcept;
    /// Adds the cache to Caches under the lock; false when the list cannot grow.
    bool RegisterCache(ThreadBlockCache* cache) noexcept;
    void DiscardCaches() noexcept;

    Array<ThreadBlockCache*> Caches; // in order of creation; the pool owns them
    Platform::TlsSlot TlsIndex = 0;
    bool HasSlot = false;
    mutable Lock CacheLock; // guards Caches
    std::atomic<int32_t> Limit{-1};
};

} // namespace nxCore
