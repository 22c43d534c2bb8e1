// Buffer: a growable byte container held as a list of 8192-byte blocks.
#pragma once

#include <cassert>
#include <cstdint>

#include "core/platform/File.h"
#include "core/platform/Memory.h"

namespace nxCore {

/// Size of every block of a Buffer.
inline constexpr int BufferBlockSize = Platform::BlockSize;

/// Bytes in blocks of 8192: byte p lies in block p / 8192 at offset p % 8192, and growing never moves
/// stored bytes. The Buffer records only its length (no read or write position), owns its blocks and
/// releases them through FreeBlock. AllocateBlock and FreeBlock are its only extension point (a pool
/// buffer draws from a pool); a derived class that overrides them calls Clear in its own destructor.
/// A Buffer holds at most 2147483647 bytes. One thread at a time.
class Buffer {
public:
    Buffer() noexcept = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    virtual ~Buffer();

    /// A new zero-filled block of 8192 bytes from virtual memory, or null when the system refuses.
    virtual void* AllocateBlock();
    /// Releases one block obtained from AllocateBlock.
    virtual void FreeBlock(void* block);
    /// Exchanges blocks, length and the other fields with another Buffer; each keeps its dynamic type, so
    /// each releases the blocks it received through its own FreeBlock.
    virtual void Swap(Buffer& other);

    int GetLength() const { return Length; }
    int GetBlockCount() const { return BlockCount; }
    /// The index must lie within 0 ... GetBlockCount() - 1. Checked by assert only, so in a debug build:
    /// the slack of the block list would hide an index past the end from AddressSanitizer.
    void* GetBlock(int index) const {
        assert(index >= 0 && index < BlockCount);
        return Blocks[index];
    }

    /// Appends `count` bytes (nothing for 0 or less). Returns true when every byte was stored; false when a
    /// block could not be obtained, in which case the bytes that fit were stored and Length counts them.
    bool Append(const void* data, int count);
    /// Copies up to `count` bytes from `position` (-1 asks for everything) and returns the number copied:
    /// 0 when nothing is left or the position is negative.
    int Read(int position, void* destination, int count) const;
    /// Drops the data, keeping up to KeptBlocks blocks; does nothing while the length is 0.
    void Empty();
    /// Releases every block and drops the data.
    void Clear();

    /// Pointer to the data at `position`; on return `size` is what is readable there without crossing a
    /// block or the end. Null when the wanted size is 0 or less, the position negative or past the data.
    const char* GetReadPointer(int position, int& size) const;
    /// Pointer to free space right after the data (a new block when the last is full); on return `size`
    /// is what is writable there without leaving the block. Null when `size` is 0 or less on entry or no
    /// block can be obtained. The caller then reports what it stored with CommitWrite.
    char* GetWritePointer(int& size);
    /// Free space right after the data for a read that fills it in order, up to `count` blocks of it:
    /// `rooms[0]` is the rest of the last block (or a new block), each further room a whole block of its
    /// own. Returns the number of rooms given: fewer than `count` when no more blocks can be obtained, 0
    /// when none can or `count` is 0 or less. The caller then reports what it stored with CommitWrite.
    int GetWriteRooms(Platform::ReadRoom* rooms, int count);
    /// Adds `count` bytes stored through GetWritePointer or GetWriteRooms to the length.
    void CommitWrite(int count) { Length += count; }
    /// Releases the blocks that GetWritePointer or GetWriteRooms obtained and no byte was stored in, except
    /// those Empty would keep.
    void ReleaseUnusedBlocks();

private:
    /// Adds a block at the end of the list; false (block released) when the list cannot grow.
    bool AddBlock(void* block);
    void RemoveLastBlock();

    // The block list keeps room for its count rounded up to 16 entries, like Array, and has no storage
    // while empty. It is held by hand rather than as an Array so that Swap can exchange it without
    // allocating.
    void** Blocks = nullptr;
    int BlockCount = 0;
    int Length = 0;
    // Blocks that Empty keeps: no operation sets it, so it stays 0, yet Empty, ReleaseUnusedBlocks and Swap
    // honour it, since keeping up to KeptBlocks blocks is what the buffer's contract says Empty does.
    int KeptBlocks = 0;
    // Kept for the layout of the type only: zero from construction, exchanged by Swap, read by nothing.
    uint32_t Reserved = 0;
};

} // namespace nxCore
