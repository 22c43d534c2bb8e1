// PoolBufferPool: the locked stack of kept blocks.
#include "core/pool/PoolBufferPool.h"

namespace nxCore {

PoolBufferPool::PoolBufferPool(int32_t capacity) noexcept {
    PoolBufferPool::SetCapacity(capacity);
}

PoolBufferPool::~PoolBufferPool() {
    ReleaseKeptBlocks();
}

void PoolBufferPool::SetCapacity(int32_t capacity) {
    if (capacity == Capacity)
        return;
    ReleaseKeptBlocks();
    Allocations = Frees = Reuses = 0;
    Outstanding = CachedCount = Capacity = 0;
    if (capacity > 0) {
        // The stack exists before Capacity says so: without it the pool keeps nothing but still works.
        Blocks = AllocateStack(capacity);
        if (!Blocks)
            return;
    }
    Capacity = capacity;
}

void* PoolBufferPool::AllocateBlock() {
    {
        LockGuard guard(PoolLock);
        ++Outstanding;
        ++Allocations;
        if (CachedCount > 0) {
            ++Reuses;
            return Blocks[--CachedCount];
        }
    }
    // The lock is not held while the system obtains the block.
    void* block = ObtainSystemBlock();
    if (!block) {
        LockGuard guard(PoolLock);
        --Outstanding; // nothing was handed out after all
    }
    return block;
}

void PoolBufferPool::FreeBlock(void* block) {
    {
        LockGuard guard(PoolLock);
        ++Frees;
        --Outstanding;
        if (CachedCount < Capacity) {
            Blocks[CachedCount++] = block;
            return;
        }
    }
    // The lock is not held while the system releases the block.
    ReleaseSystemBlock(block);
}

void PoolBufferPool::GetUsage(int32_t& outstanding, int32_t& capacity, int32_t& cached) const {
    LockGuard guard(PoolLock);
    outstanding = Outstanding;
    capacity = Capacity;
    cached = CachedCount;
}

void PoolBufferPool::GetStatistics(uint64_t& allocations, uint64_t& frees, uint64_t& reuses) const {
    LockGuard guard(PoolLock);
    allocations = Allocations;
    frees = Frees;
    reuses = Reuses;
}

void PoolBufferPool::ReleaseKeptBlocks() noexcept {
    for (int32_t i = 0; i < CachedCount; ++i)
        ReleaseSystemBlock(Blocks[i]);
    CachedCount = 0;
    delete[] Blocks;
    Blocks = nullptr;
}

} // namespace nxCore
