// Buffer: appends fill the last block and then whole new ones; reads walk the blocks in place.
#include "core/io/Buffer.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace nxCore {

namespace {

constexpr int BlockListStep = 16;

// The capacity is not stored but derived from the count: 0 gives 0, 1 and 16 give 16, 17 gives 32.
// AddBlock and RemoveLastBlock must therefore resize the list at the same boundaries.
constexpr int BlockListCapacity(int count) {
    return (count + BlockListStep - 1) / BlockListStep * BlockListStep;
}

} // namespace

// A derived part is already destroyed here, so Clear reaches this class's own FreeBlock. A derived
// class that cleared itself first leaves nothing to release.
Buffer::~Buffer() {
    Clear();
}

void* Buffer::AllocateBlock() {
    return Platform::AllocateBlock();
}

void Buffer::FreeBlock(void* block) {
    Platform::FreeBlock(block);
}

void Buffer::Swap(Buffer& other) {
    std::swap(Blocks, other.Blocks);
    std::swap(BlockCount, other.BlockCount);
    std::swap(Length, other.Length);
    std::swap(KeptBlocks, other.KeptBlocks);
    std::swap(Reserved, other.Reserved);
}

// Takes over the block in either case, so a caller must not free it after a failure.
bool Buffer::AddBlock(void* block) {
    // True when the count is a multiple of 16, including 0, where realloc on the null list acts as
    // malloc.
    if (BlockCount == BlockListCapacity(BlockCount)) {
        const size_t capacity = static_cast<size_t>(BlockCount) + BlockListStep;
        // Held apart from Blocks, since a failed realloc leaves the old list valid and still
        // needed.
        void* storage = std::realloc(Blocks, capacity * sizeof(void*));
        if (!storage) {
            FreeBlock(block);
            return false;
        }
        Blocks = static_cast<void**>(storage);
    }
    Blocks[BlockCount++] = block;
    return true;
}

// Needs at least one block and leaves Length alone, so callers must see that no counted byte lies
// in the last block. Going from 17 blocks to 16 shrinks the list from 32 entries to 16.
void Buffer::RemoveLastBlock() {
    FreeBlock(Blocks[--BlockCount]);
    if (BlockCount == 0) {
        std::free(Blocks);
        Blocks = nullptr;
    } else if (BlockListCapacity(BlockCount) != BlockListCapacity(BlockCount + 1)) {
        // A shrink that the heap refuses keeps the larger storage, which still holds every entry.
        if (void* storage = std::realloc(Blocks, BlockListCapacity(BlockCount) * sizeof(void*)))
            Blocks = static_cast<void**>(storage);
    }
}

// With Length 8190, five bytes go in as two at the end of the first block and three at the start
// of the next.
bool Buffer::Append(const void* data, int count) {
    const char* source = static_cast<const char*>(data);
    // Subtracting cannot overflow, whereas Length + count could. An append over the limit stores
    // what fits and still returns false.
    const bool fits = count <= INT_MAX - Length;
    if (!fits)
        count = INT_MAX - Length;
    while (count > 0) {
        const int offset = Length % BufferBlockSize;
        const int index = Length / BufferBlockSize;
        // Blocks obtained earlier through GetWritePointer or GetWriteRooms may already lie here
        // and are used first.
        if (index >= BlockCount) {
            void* block = AllocateBlock();
            if (!block || !AddBlock(block))
                return false;
        }
        const int piece = count < BufferBlockSize - offset ? count : BufferBlockSize - offset;
        std::memcpy(static_cast<char*>(Blocks[index]) + offset, source, static_cast<size_t>(piece));
        source += piece;
        Length += piece;
        count -= piece;
    }
    return fits;
}

int Buffer::Read(int position, void* destination, int count) const {
    if (position < 0 || position >= Length)
        return 0;
    // Compared by subtraction so that position + count cannot overflow. Other negative counts pass
    // through and copy nothing.
    if (count == -1 || count > Length - position)
        count = Length - position;
    char* target = static_cast<char*>(destination);
    int copied = 0;
    while (count > 0) {
        const int offset = position % BufferBlockSize;
        const int piece = count < BufferBlockSize - offset ? count : BufferBlockSize - offset;
        std::memcpy(target, static_cast<const char*>(Blocks[position / BufferBlockSize]) + offset,
                    static_cast<size_t>(piece));
        target += piece;
        position += piece;
        count -= piece;
        copied += piece;
    }
    return copied;
}

void Buffer::Empty() {
    // Blocks obtained but never written to also stay in this case.
    if (Length == 0)
        return;
    // A negative KeptBlocks counts as 0, so the loop never asks to remove a block from an empty
    // list.
    const int keep = KeptBlocks > 0 ? KeptBlocks : 0;
    while (BlockCount > keep)
        RemoveLastBlock();
    Length = 0;
}

// Frees the blocks directly rather than one by one through RemoveLastBlock, which would also
// shrink the list on the way. The buffer can be filled again afterwards.
void Buffer::Clear() {
    for (int i = 0; i < BlockCount; ++i)
        FreeBlock(Blocks[i]);
    std::free(Blocks);
    Blocks = nullptr;
    BlockCount = 0;
    Length = 0;
}

void Buffer::ReleaseUnusedBlocks() {
    const int needed = (Length + BufferBlockSize - 1) / BufferBlockSize;
    while (BlockCount > needed && BlockCount > KeptBlocks)
        RemoveLastBlock();
}

// To walk a range, advance by the returned size and ask again. With 10000 bytes stored, asking for
// 5000 at 8000 gives 192, and the next call at 8192 gives up to 1808.
const char* Buffer::GetReadPointer(int position, int& size) const {
    if (size <= 0 || position < 0 || position >= Length)
        return nullptr;
    const int offset = position % BufferBlockSize;
    if (size > Length - position)
        size = Length - position;
    if (size > BufferBlockSize - offset)
        size = BufferBlockSize - offset;
    return static_cast<const char*>(Blocks[position / BufferBlockSize]) + offset;
}

char* Buffer::GetWritePointer(int& size) {
    if (size <= 0)
        return nullptr;
    const int offset = Length % BufferBlockSize;
    const int index = Length / BufferBlockSize;
    if (index >= BlockCount) {
        void* block = AllocateBlock();
        if (!block || !AddBlock(block))
            return nullptr;
    }
    // The wanted size is only tested, then replaced by the whole room left: with Length 8190 a
    // request for 100 returns 2. Until CommitWrite, another call returns the same place.
    size = BufferBlockSize - offset;
    return static_cast<char*>(Blocks[index]) + offset;
}

// With Length 10000 and three rooms wanted, the first has 6384 bytes from offset 1808 of block 1,
// and blocks 2 and 3 follow whole. Length stays unchanged, so the new blocks wait in the list for
// CommitWrite or ReleaseUnusedBlocks.
int Buffer::GetWriteRooms(Platform::ReadRoom* rooms, int count) {
    const int first = Length / BufferBlockSize;
    int given = 0;
    for (; given < count; ++given) {
        const int index = first + given;
        if (index >= BlockCount) {
            void* block = AllocateBlock();
            if (!block || !AddBlock(block))
                break;
        }
        const int skip = given == 0 ? Length % BufferBlockSize : 0;
        rooms[given] = {static_cast<char*>(Blocks[index]) + skip, BufferBlockSize - skip};
    }
    return given;
}

} // namespace nxCore
