// PoolBuffer: a Buffer that draws its blocks from a pool instead of straight from the system.
#pragma once

#include "core/io/Buffer.h"
#include "core/pool/PoolBufferPoolBase.h"

namespace nxCore {

/// A Buffer whose blocks come from and go back to a pool. The pool is not owned and must outlive the
/// buffer; several PoolBuffers on different threads may share one pool, if the pool allows it.
class PoolBuffer : public Buffer {
public:
    /// An empty buffer drawing from `pool`.
    explicit PoolBuffer(PoolBufferPoolBase& pool) noexcept : Pool(&pool) {}
    /// Gives every block back to the pool, first block first.
    ~PoolBuffer() override;

    void* AllocateBlock() override;
    void FreeBlock(void* block) override;

    /// Buffer::Swap exchanges only the contents: each side keeps its pool, so blocks may go back to
    /// another pool than the one they came from.
    using Buffer::Swap;
    /// Exchanges the contents and the pools, so every block keeps going back to the pool it came from.
    virtual void Swap(PoolBuffer& other);

    PoolBufferPoolBase& GetPool() const { return *Pool; }

private:
    PoolBufferPoolBase* Pool; // never null
};

} // namespace nxCore
