// PoolBufferPoolBase: block traffic with the system, counted in PoolBlockCount.
#include "core/pool/PoolBufferPoolBase.h"

#include <new>

#include "core/platform/Memory.h"

namespace nxCore {

// Connects the pools to the platform's block allocator and keeps PoolBlockCount in step. Derived
// pools call these helpers without holding a lock, which the atomic count allows.
std::atomic<int32_t> PoolBlockCount{0};
std::atomic<bool> PoolBufferPoolBase::RefuseFreshBlocks{false};
std::atomic<bool> PoolBufferPoolBase::RefuseStacks{false};

void PoolBufferPoolBase::SetCapacity(int32_t) {}

void* PoolBufferPoolBase::ObtainSystemBlock() noexcept {
    if (RefuseFreshBlocks.load(std::memory_order_relaxed))
        return nullptr;
    void* block = Platform::AllocateBlock();
    if (block)
        PoolBlockCount.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void PoolBufferPoolBase::ReleaseSystemBlock(void* block) noexcept {
    // Lowered without a look at the block, so a null one would be counted as well.
    PoolBlockCount.fetch_sub(1, std::memory_order_relaxed);
    Platform::FreeBlock(block);
}

void** PoolBufferPoolBase::AllocateStack(int32_t capacity) noexcept {
    if (RefuseStacks.load(std::memory_order_relaxed))
        return nullptr;
    // A negative capacity would become a huge size in the cast; the trailing () nulls every entry.
    return new (std::nothrow) void*[static_cast<size_t>(capacity)]();
}

} // namespace nxCore
