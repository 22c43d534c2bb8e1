// ThreadPoolBufferPool: per-thread block caches behind one thread-local slot.
#include "core/pool/ThreadPoolBufferPool.h"

#include <algorithm>
#include <new>

#include "core/pool/detail/ThreadBlockCache.h"

namespace nxCore {

namespace {

// A cache's counts have one writer, its thread, so a plain load and store update them; other threads
// only read them.
template <typename T> void Add(std::atomic<T>& count, T delta) noexcept {
    count.store(count.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
}

} // namespace

ThreadPoolBufferPool::ThreadPoolBufferPool() noexcept : HasSlot(Platform::AllocateTlsSlot(TlsIndex)) {}

ThreadPoolBufferPool::~ThreadPoolBufferPool() {
    DiscardCaches();
    if (HasSlot)
        Platform::FreeTlsSlot(TlsIndex);
}

int ThreadPoolBufferPool::GetCacheCount() const {
    LockGuard guard(CacheLock);
    return Caches.GetSize();
}

void ThreadPoolBufferPool::SetCapacity(int32_t capacity) {
    if (HasSlot && capacity >= 0 && Limit.load(std::memory_order_relaxed) == -1)
        Limit.store(capacity, std::memory_order_relaxed);
}

void* ThreadPoolBufferPool::AllocateBlock() {
    const int32_t limit = Limit.load(std::memory_order_relaxed);
    if (limit == -1)
        return ObtainSystemBlock();
    ThreadBlockCache* cache = CacheOfThisThread();
    if (!cache)
        cache = CreateCache(limit);
    if (!cache)
        return ObtainSystemBlock(); // no memory for a cache: served as if caching were off

    Add(cache->Outstanding, 1);
    Add<uint64_t>(cache->Allocations, 1);
    const int32_t cached = cache->CachedCount.load(std::memory_order_relaxed);
    if (cached > 0) {
        Add<uint64_t>(cache->Reuses, 1);
        cache->CachedCount.store(cached - 1, std::memory_order_relaxed);
        return cache->Blocks[cached - 1];
    }
    void* block = ObtainSystemBlock();
    if (!block)
        Add(cache->Outstanding, -1); // nothing was handed out after all
    return block;
}

void ThreadPoolBufferPool::FreeBlock(void* block) {
    const int32_t limit = Limit.load(std::memory_order_relaxed);
    ThreadBlockCache* cache = limit == -1 ? nullptr : CacheOfThisThread();
    if (!cache) {
        ReleaseSystemBlock(block);
        return;
    }
    Add<uint64_t>(cache->Frees, 1);
    Add(cache->Outstanding, -1);
    const int32_t cached = cache->CachedCount.load(std::memory_order_relaxed);
    if (cached < limit) {
        cache->Blocks[cached] = block;
        cache->CachedCount.store(cached + 1, std::memory_order_relaxed);
        return;
    }
    ReleaseSystemBlock(block);
}

void ThreadPoolBufferPool::GetUsage(int32_t& outstanding, int32_t& capacity, int32_t& cached) const {
    outstanding = capacity = cached = 0;
    // -1 while Clear is under way: the caches still listed are being discarded and keep nothing more.
    const int32_t limit = std::max(Limit.load(std::memory_order_relaxed), 0);
    LockGuard guard(CacheLock);
    for (const ThreadBlockCache* cache : Caches) {
        outstanding += cache->Outstanding.load(std::memory_order_relaxed);
        capacity += limit;
        cached += cache->CachedCount.load(std::memory_order_relaxed);
    }
}

void ThreadPoolBufferPool::GetStatistics(uint64_t& allocations, uint64_t& frees, uint64_t& reuses) const {
    allocations = frees = reuses = 0;
    LockGuard guard(CacheLock);
    for (const ThreadBlockCache* cache : Caches) {
        allocations += cache->Allocations.load(std::memory_order_relaxed);
        frees += cache->Frees.load(std::memory_order_relaxed);
        reuses += cache->Reuses.load(std::memory_order_relaxed);
    }
}

void ThreadPoolBufferPool::Clear() {
    if (Limit.load(std::memory_order_relaxed) == -1)
        return;
    // Off before the lock is taken, so that from now on every thread bypasses its cache.
    Limit.store(-1, std::memory_order_relaxed);
    DiscardCaches();
    // The slot values of the threads still point at the discarded caches. A new slot holds null in
    // every thread, so caching can be turned on again and each thread starts afresh; without a new
    // slot the pool stays off.
    Platform::FreeTlsSlot(TlsIndex);
    HasSlot = Platform::AllocateTlsSlot(TlsIndex);
}

ThreadPoolBufferPool::ThreadBlockCache* ThreadPoolBufferPool::CacheOfThisThread() const noexcept {
    return static_cast<ThreadBlockCache*>(Platform::GetTlsValue(TlsIndex));
}

ThreadPoolBufferPool::ThreadBlockCache* ThreadPoolBufferPool::CreateCache(int32_t limit) noexcept {
    auto* cache = new (std::nothrow) ThreadBlockCache;
    if (!cache)
        return nullptr;
    if (limit > 0) {
        cache->Blocks = AllocateStack(limit);
        if (!cache->Blocks) {
            delete cache;
            return nullptr;
        }
    }
    if (!RegisterCache(cache)) {
        delete[] cache->Blocks;
        delete cache;
        return nullptr;
    }
    Platform::SetTlsValue(TlsIndex, cache);
    return cache;
}

bool ThreadPoolBufferPool::RegisterCache(ThreadBlockCache* cache) noexcept {
    LockGuard guard(CacheLock);
    return Caches.Add(cache) >= 0;
}

void ThreadPoolBufferPool::DiscardCaches() noexcept {
    // The kept blocks go back to the system before the lock is taken, since the system has a lock of its
    // own. No thread adds a cache meanwhile, and readers of the counts only see fewer kept blocks.
    for (ThreadBlockCache* cache : Caches) {
        const int32_t cached = cache->CachedCount.exchange(0, std::memory_order_relaxed);
        for (int32_t i = 0; i < cached; ++i)
            ReleaseSystemBlock(cache->Blocks[i]);
    }
    LockGuard guard(CacheLock);
    for (ThreadBlockCache* cache : Caches) {
        delete[] cache->Blocks;
        delete cache;
    }
    Caches.SetSize(0);
}

} // namespace nxCore
