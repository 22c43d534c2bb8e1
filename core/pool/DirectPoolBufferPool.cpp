// DirectPoolBufferPool: lock-free counting around the system's blocks.
#include "core/pool/DirectPoolBufferPool.h"

namespace nxCore {

// Counts blocks on their way between the caller and the base class's system helpers, and keeps
// none of them. The counters are separate relaxed atomics, so each is exact by itself, but a
// reader may see one call's change in Frees and not yet in Outstanding.
void DirectPoolBufferPool::SetCapacity(int32_t) {
    // Blocks still out are forgotten: with two out, freeing both afterwards brings Outstanding to
    // -2.
    Outstanding.store(0, std::memory_order_relaxed);
    Allocations.store(0, std::memory_order_relaxed);
    Frees.store(0, std::memory_order_relaxed);
}

void* DirectPoolBufferPool::AllocateBlock() {
    Allocations.fetch_add(1, std::memory_order_relaxed);
    void* block = ObtainSystemBlock();
    if (block)
        Outstanding.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void DirectPoolBufferPool::FreeBlock(void* block) {
    Frees.fetch_add(1, std::memory_order_relaxed);
    Outstanding.fetch_sub(1, std::memory_order_relaxed);
    ReleaseSystemBlock(block);
}

void DirectPoolBufferPool::GetUsage(int32_t& outstanding, int32_t& capacity, int32_t& cached) const {
    outstanding = Outstanding.load(std::memory_order_relaxed);
    capacity = 0;
    cached = 0;
}

void DirectPoolBufferPool::GetStatistics(uint64_t& allocations, uint64_t& frees, uint64_t& reuses) const {
    allocations = Allocations.load(std::memory_order_relaxed);
    frees = Frees.load(std::memory_order_relaxed);
    reuses = 0; // nothing is ever reused
}

} // namespace nxCore
