// PoolBuffer: block traffic forwarded to the pool.
#include "core/pool/PoolBuffer.h"

#include <utility>

namespace nxCore {

PoolBuffer::~PoolBuffer() {
    // Here, unlike in ~Buffer, the overrides are still in force and the blocks reach the pool.
    Clear();
}

void* PoolBuffer::AllocateBlock() {
    return Pool->AllocateBlock();
}

void PoolBuffer::FreeBlock(void* block) {
    Pool->FreeBlock(block);
}

void PoolBuffer::Swap(PoolBuffer& other) {
    Buffer::Swap(other);
    std::swap(Pool, other.Pool);
}

} // namespace nxCore
