// PoolBufferPoolBase: the interface every block pool implements, and the process-wide PoolBlockCount.
#pragma once

#include <atomic>
#include <cstdint>

namespace nxCore {

/// Blocks that pools have obtained from the system and not yet released to it: the blocks the pools
/// keep plus the blocks they have handed out. Every pool raises it for each fresh block it obtains and
/// lowers it for each block it releases, whether one at a time or in bulk (so a block that a plain Buffer
/// obtained and a pool releases lowers it too). For inspection only.
extern std::atomic<int32_t> PoolBlockCount;

/// A source of 8192-byte blocks for buffers. The results mean the same in every pool: outstanding =
/// blocks handed out minus blocks taken back, capacity = free blocks the pool may keep, cached = free
/// blocks it keeps now; allocations and frees count AllocateBlock and FreeBlock calls, reuses the
/// allocations served with a kept block. Each pool says which calls may run on several threads at once.
class PoolBufferPoolBase {
public:
    PoolBufferPoolBase() noexcept = default;
    PoolBufferPoolBase(const PoolBufferPoolBase&) = delete;
    PoolBufferPoolBase& operator=(const PoolBufferPoolBase&) = delete;
    virtual ~PoolBufferPoolBase() = default;

    /// Changes how many free blocks the pool may keep; the base version does nothing.
    virtual void SetCapacity(int32_t capacity);
    /// A block of 8192 bytes, or null when the system refuses a fresh one. A refused request counts in
    /// allocations but leaves outstanding and PoolBlockCount as they were: allocations tells how often
    /// blocks were asked for, the other two only ever count blocks that exist.
    virtual void* AllocateBlock() = 0;
    /// Takes back a block (never null) that a pool or a Buffer obtained from the system. Never fails.
    virtual void FreeBlock(void* block) = 0;
    virtual void GetUsage(int32_t& outstanding, int32_t& capacity, int32_t& cached) const = 0;
    virtual void GetStatistics(uint64_t& allocations, uint64_t& frees, uint64_t& reuses) const = 0;

protected:
    /// A fresh block from the system, counted in PoolBlockCount; null, and not counted, when refused.
    static void* ObtainSystemBlock() noexcept;
    /// Releases a block to the system and lowers PoolBlockCount.
    static void ReleaseSystemBlock(void* block) noexcept;
    /// A stack of `capacity` (more than 0) null block pointers for delete[], or null without memory.
    static void** AllocateStack(int32_t capacity) noexcept;

private:
    friend class PoolTestHelper;
    // Set by tests to make the system refuse fresh blocks, or the heap refuse stacks.
    static std::atomic<bool> RefuseFreshBlocks;
    static std::atomic<bool> RefuseStacks;
};

} // namespace nxCore
