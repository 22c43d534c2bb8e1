// PoolBufferPool: a pool shared by any number of threads that keeps free blocks on one locked stack.
#pragma once

#include <cstdint>

#include "core/pool/Lock.h"
#include "core/pool/PoolBufferPoolBase.h"

namespace nxCore {

/// Keeps up to Capacity free blocks and hands the one given back last out first. AllocateBlock,
/// FreeBlock, GetUsage and GetStatistics may run on any number of threads at once; they hold the lock
/// only while they touch the stack and the counts, never while the system obtains or releases a block.
/// SetCapacity and destruction must not overlap any other use. Blocks still handed out when the pool is
/// destroyed are not tracked; the pool must outlive every PoolBuffer drawing from it.
class PoolBufferPool : public PoolBufferPoolBase {
public:
    /// A pool that may keep `capacity` blocks (see SetCapacity).
    explicit PoolBufferPool(int32_t capacity = 0) noexcept;
    /// Releases every kept block.
    ~PoolBufferPool() override;

    /// For a new capacity: releases every kept block and zeroes every count, Outstanding included (blocks
    /// still out drive it below zero when they come back), then makes room for `capacity` blocks. When
    /// that room cannot be allocated the pool is left with capacity 0, keeping nothing. The same capacity
    /// again changes nothing.
    void SetCapacity(int32_t capacity) override;
    /// A refused request counts in Allocations, so that it tells how often blocks were asked for, but not
    /// in Outstanding or PoolBlockCount, which count only blocks that exist.
    void* AllocateBlock() override;
    void FreeBlock(void* block) override;
    void GetUsage(int32_t& outstanding, int32_t& capacity, int32_t& cached) const override;
    void GetStatistics(uint64_t& allocations, uint64_t& frees, uint64_t& reuses) const override;

private:
    void ReleaseKeptBlocks() noexcept;

    mutable Lock PoolLock;
    void** Blocks = nullptr; // stack of kept blocks, bottom at 0; null while Capacity <= 0
    int32_t CachedCount = 0;
    int32_t Capacity = 0;
    int32_t Outstanding = 0;
    uint64_t Allocations = 0;
    uint64_t Frees = 0;
    uint64_t Reuses = 0;
};

} // namespace nxCore
