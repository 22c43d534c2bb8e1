// DirectPoolBufferPool: a pool without a cache that only counts the blocks passing to and from the system.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/pool/PoolBufferPoolBase.h"

namespace nxCore {

/// Every AllocateBlock takes a fresh block and every FreeBlock releases one; capacity, cached and reuses
/// are always 0. AllocateBlock, FreeBlock, GetUsage and GetStatistics may run on any number of threads at
/// once without a lock; SetCapacity must not overlap them.
class DirectPoolBufferPool : public PoolBufferPoolBase {
public:
    DirectPoolBufferPool() noexcept = default;

    /// Ignores the capacity and zeroes every count.
    void SetCapacity(int32_t capacity) override;
    /// A refused request counts in Allocations, so that it tells how often blocks were asked for, but not
    /// in Outstanding or PoolBlockCount, which count only blocks that exist.
    void* AllocateBlock() override;
    void FreeBlock(void* block) override;
    void GetUsage(int32_t& outstanding, int32_t& capacity, int32_t& cached) const override;
    void GetStatistics(uint64_t& allocations, uint64_t& frees, uint64_t& reuses) const override;

private:
    std::atomic<int32_t> Outstanding{0};
    std::atomic<uint64_t> Allocations{0};
    std::atomic<uint64_t> Frees{0};
};

} // namespace nxCore
