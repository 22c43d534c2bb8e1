// Buffer: block placement, partial appends when blocks run out, reads across blocks, emptying and swapping.
#include "core/io/Buffer.h"

#include <gtest/gtest.h>
#include <numeric>
#include <string>
#include <vector>

#include "tests/support/BufferBytes.h"

using namespace nxCore;
using namespace nxTest;

namespace {

#ifdef NDEBUG
// Drives Buffer through appends, reads, write pointers, write rooms and swaps, and checks length,
// block count and contents along the way. PatternBytes supplies the input and Contents reads the
// buffer back for comparison with one contiguous string. LimitedBuffer replaces the two virtual
// block operations, so that allocation can fail on demand and frees can be counted. The write-side
// cases follow a fixed order: ask for room, fill it, then commit the count, because room that is
// merely handed out does not change the length.
constexpr bool RangeChecked = false; // the index check is an assert, compiled out of this build
#else
constexpr bool RangeChecked = true;
#endif

/// A buffer that hands out a limited number of blocks and counts what it frees.
class LimitedBuffer : public Buffer {
public:
    explicit LimitedBuffer(int blocksAllowed) : BlocksAllowed(blocksAllowed) {}
    // Clear has to run here. Once ~Buffer is running, virtual calls resolve to Buffer's own
    // FreeBlock, and the blocks still held would be freed without reaching the counters.
    ~LimitedBuffer() override { Clear(); }

    void* AllocateBlock() override {
        // Only an exact zero refuses. A budget of -1 counts further down and does not meet zero in
        // these tests, so it serves as "no limit".
        if (BlocksAllowed == 0)
            return nullptr;
        --BlocksAllowed;
        ++Allocated;
        return Buffer::AllocateBlock();
    }
    void FreeBlock(void* block) override {
        ++Freed;
        if (FreedOutside)
            ++*FreedOutside;
        Buffer::FreeBlock(block);
    }

    int BlocksAllowed;
    int Allocated = 0;
    int Freed = 0;
    // Optional and not owned. It must outlive the buffer, because the Clear in the destructor
    // still counts through it.
    int* FreedOutside = nullptr;
};

} // namespace

TEST(Buffer, NewBufferHoldsNothing) {
    Buffer buffer;
    EXPECT_EQ(buffer.GetLength(), 0);
    EXPECT_EQ(buffer.GetBlockCount(), 0);
    char byte = 0;
    EXPECT_EQ(buffer.Read(0, &byte, 1), 0);
    int size = 1;
    EXPECT_EQ(buffer.GetReadPointer(0, size), nullptr);
}

TEST(Buffer, BlocksFollowTheLengthAtTheBoundary) {
    struct Case {
        int Size;
        int Blocks;
    };
    // The block count is the size divided by 8192, rounded up: 8192 bytes fill one block without
    // opening a second, 8193 need two, and 20000 need three (two full ones plus 3616 bytes).
    for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{8191, 1}, Case{8192, 1}, Case{8193, 2}, Case{20000, 3},
                          Case{16384, 2}}) {
        SCOPED_TRACE(c.Size);
        Buffer buffer;
        const std::string bytes = PatternBytes(c.Size);
        EXPECT_TRUE(buffer.Append(bytes.data(), c.Size));
        EXPECT_EQ(buffer.GetLength(), c.Size);
        EXPECT_EQ(buffer.GetBlockCount(), c.Blocks);
        EXPECT_EQ(Contents(buffer), bytes);
    }
}

TEST(Buffer, ByteLiesInBlockOfItsPositionWhateverTheAppendSizes) {
    Buffer buffer;
    const std::string bytes = PatternBytes(40000);
    int done = 0;
    // The running totals are 1, 8191, 8194, 16386, 21386, 34386 and 40000, so the pieces stop one
    // byte short of a boundary, step across it, and span more than a whole block.
    for (int piece : {1, 8190, 3, 8192, 5000, 13000, 5614}) {
        ASSERT_TRUE(buffer.Append(bytes.data() + done, piece));
        done += piece;
    }
    ASSERT_EQ(buffer.GetLength(), 40000);
    EXPECT_EQ(buffer.GetBlockCount(), 5);
    for (int position : {0, 8191, 8192, 16383, 16384, 39999}) {
        // Plain division finds the byte: 8192 is block 1, offset 0, and 39999 is block 4, offset
        // 7231. This holds only if each block is filled completely before the next one is used.
        const char* block = static_cast<const char*>(buffer.GetBlock(position / BufferBlockSize));
        EXPECT_EQ(block[position % BufferBlockSize], bytes[static_cast<size_t>(position)]) << position;
    }
}

TEST(Buffer, AppendOfNothingChangesNothing) {
    Buffer buffer;
    EXPECT_TRUE(buffer.Append("x", 0));
    // A negative count means nothing to append and still succeeds, unlike in Read, where it means
    // everything up to the end.
    EXPECT_TRUE(buffer.Append("x", -3));
    EXPECT_EQ(buffer.GetLength(), 0);
    EXPECT_EQ(buffer.GetBlockCount(), 0);
}

TEST(Buffer, AppendStopsWithTheBytesThatFitWhenNoBlockComes) {
    LimitedBuffer buffer(2);
    const std::string bytes = PatternBytes(20000);
    // Two blocks take 16384 of the 20000 bytes. The append reports failure but keeps that prefix,
    // so after a false result the length tells how much went in.
    EXPECT_FALSE(buffer.Append(bytes.data(), 20000));
    EXPECT_EQ(buffer.GetLength(), 2 * BufferBlockSize);
    EXPECT_EQ(buffer.GetBlockCount(), 2);
    EXPECT_EQ(Contents(buffer), bytes.substr(0, 2 * BufferBlockSize));
    EXPECT_FALSE(buffer.Append("z", 1));
    EXPECT_EQ(buffer.GetLength(), 2 * BufferBlockSize);
}

TEST(Buffer, ReadCutsToTheDataAndCrossesBlocks) {
    Buffer buffer;
    const std::string bytes = PatternBytes(9000);
    ASSERT_TRUE(buffer.Append(bytes.data(), 9000));
    char out[32] = {};
    // Positions 8190 to 8199 take two bytes from block 0 and eight from block 1.
    EXPECT_EQ(buffer.Read(8190, out, 10), 10);
    EXPECT_TRUE(std::equal(out, out + 10, bytes.begin() + 8190));
    EXPECT_EQ(buffer.Read(8995, out, 20), 5);
    EXPECT_EQ(buffer.Read(9000, out, 1), 0);
    EXPECT_EQ(buffer.Read(-1, out, 1), 0);
    // A negative count reads to the end of the data, here the single byte at 8999. The caller's
    // room must be large enough for whatever remains.
    EXPECT_EQ(buffer.Read(8999, out, -1), 1);
    EXPECT_EQ(out[0], bytes[8999]);
}

TEST(Buffer, ReadPointerStopsAtTheBlockAndTheEnd) {
    Buffer buffer;
    const std::string bytes = PatternBytes(9000);
    ASSERT_TRUE(buffer.Append(bytes.data(), 9000));
    int size = 1000;
    // The size goes in as the number of bytes wanted and comes back as the number that lie in one
    // piece. Block 0 ends at 8192, so 192 of the 1000 bytes can be reached from 8000.
    const char* pointer = buffer.GetReadPointer(8000, size);
    ASSERT_NE(pointer, nullptr);
    EXPECT_EQ(size, 192);
    EXPECT_EQ(*pointer, bytes[8000]);
    size = 5000;
    ASSERT_NE(buffer.GetReadPointer(8192, size), nullptr);
    // Here the data ends before the block does: 9000 - 8192 leaves 808.
    EXPECT_EQ(size, 808);
    for (int position : {-1, 9000}) {
        size = 10;
        EXPECT_EQ(buffer.GetReadPointer(position, size), nullptr);
    }
    size = 0;
    EXPECT_EQ(buffer.GetReadPointer(0, size), nullptr);
}

TEST(Buffer, WritePointerGivesTheRestOfTheBlockThenANewOne) {
    LimitedBuffer buffer(2);
    int size = 0;
    EXPECT_EQ(buffer.GetWritePointer(size), nullptr);
    size = 1;
    char* first = buffer.GetWritePointer(size);
    ASSERT_NE(first, nullptr);
    // The one byte asked for is a minimum. The size comes back as all the free space in the block.
    EXPECT_EQ(size, BufferBlockSize);
    EXPECT_EQ(first[0], 0) << "a new block reads as zeros";
    first[0] = 'a';
    buffer.CommitWrite(100);
    size = 1;
    // The commit moved the write position within the same block, so the next pointer lies 100
    // bytes on and 8092 bytes remain.
    EXPECT_EQ(buffer.GetWritePointer(size), first + 100);
    EXPECT_EQ(size, BufferBlockSize - 100);
    buffer.CommitWrite(size);
    size = 1;
    ASSERT_NE(buffer.GetWritePointer(size), nullptr);
    EXPECT_EQ(buffer.GetBlockCount(), 2);
    size = 1;
    EXPECT_EQ(buffer.GetWritePointer(size), buffer.GetBlock(1)) << "an unused new block is reused";
    buffer.CommitWrite(BufferBlockSize);
    size = 1;
    // Both allowed blocks are full and no third one comes. The failed request must leave the block
    // count and the length as they were.
    EXPECT_EQ(buffer.GetWritePointer(size), nullptr);
    EXPECT_EQ(buffer.GetBlockCount(), 2);
    EXPECT_EQ(buffer.GetLength(), 2 * BufferBlockSize);
}

TEST(Buffer, WriteRoomsContinueTheLastBlockThenTakeWholeNewOnes) {
    LimitedBuffer buffer(3);
    Platform::ReadRoom rooms[4] = {};
    EXPECT_EQ(buffer.GetWriteRooms(rooms, 0), 0);
    ASSERT_TRUE(buffer.Append("abc", 3));
    // Three bytes are used, so the first room is the remaining 8189 bytes of block 0. The second
    // is a whole new block, which joins the block list before anything is committed to it.
    ASSERT_EQ(buffer.GetWriteRooms(rooms, 2), 2);
    EXPECT_EQ(rooms[0].Data, static_cast<char*>(buffer.GetBlock(0)) + 3);
    EXPECT_EQ(rooms[0].Size, BufferBlockSize - 3);
    EXPECT_EQ(rooms[1].Data, buffer.GetBlock(1));
    EXPECT_EQ(rooms[1].Size, BufferBlockSize);
    // This fills block 0 exactly, which makes the still empty block 1 the place where writing
    // continues.
    buffer.CommitWrite(BufferBlockSize - 3);
    // Running out of blocks is not an error here: the result is the number of rooms that were
    // filled in, two of the four asked for.
    EXPECT_EQ(buffer.GetWriteRooms(rooms, 4), 2) << "block 1 again, then the one block still allowed";
    EXPECT_EQ(rooms[0].Data, buffer.GetBlock(1));
    EXPECT_EQ(rooms[1].Data, buffer.GetBlock(2));
    EXPECT_EQ(buffer.GetBlockCount(), 3);
    buffer.ReleaseUnusedBlocks();
    EXPECT_EQ(buffer.GetBlockCount(), 1) << "both blocks without data go";
    EXPECT_EQ(buffer.Freed, 2);
    EXPECT_EQ(buffer.GetLength(), BufferBlockSize);
}

TEST(Buffer, EmptyAndClearReleaseEveryBlock) {
    LimitedBuffer buffer(-1);
    const std::string bytes = PatternBytes(50000);
    ASSERT_TRUE(buffer.Append(bytes.data(), 50000));
    buffer.Empty();
    EXPECT_EQ(buffer.GetLength(), 0);
    EXPECT_EQ(buffer.GetBlockCount(), 0);
    EXPECT_EQ(buffer.Freed, buffer.Allocated);

    int size = 1;
    ASSERT_NE(buffer.GetWritePointer(size), nullptr);
    // With a length of zero Empty does nothing, so the uncommitted block survives it. Clear drops
    // blocks whether or not they hold data.
    buffer.Empty();
    EXPECT_EQ(buffer.GetBlockCount(), 1) << "Empty leaves an empty buffer alone";
    buffer.Clear();
    EXPECT_EQ(buffer.GetBlockCount(), 0);
    EXPECT_EQ(buffer.Freed, buffer.Allocated);
}

TEST(Buffer, DestructionReleasesThroughTheOverride) {
    int freed = 0;
    {
        LimitedBuffer buffer(-1);
        buffer.FreedOutside = &freed;
        const std::string bytes = PatternBytes(30000);
        ASSERT_TRUE(buffer.Append(bytes.data(), 30000));
    }
    // The buffer's own Freed counter is gone with the buffer, hence the counter outside. 30000
    // bytes take four blocks, since three hold only 24576.
    EXPECT_EQ(freed, 4);
}

TEST(Buffer, SwapMovesBlocksAndEachSideFreesWithItsOwnOperation) {
    LimitedBuffer limited(-1);
    Buffer plain;
    const std::string bytes = PatternBytes(20000);
    ASSERT_TRUE(plain.Append(bytes.data(), 20000));
    void* firstBlock = plain.GetBlock(0);
    limited.Swap(plain);
    EXPECT_EQ(plain.GetLength(), 0);
    EXPECT_EQ(plain.GetBlockCount(), 0);
    EXPECT_EQ(limited.GetLength(), 20000);
    // The same address shows that the blocks themselves changed hands and no bytes were copied.
    EXPECT_EQ(limited.GetBlock(0), firstBlock);
    EXPECT_EQ(Contents(limited), bytes);
    limited.Clear();
    // These blocks were allocated by plain but are freed through limited's override. That works
    // because the override passes them on to Buffer::FreeBlock, so an override with its own kind
    // of memory could not be swapped this way.
    EXPECT_EQ(limited.Freed, 3);
}

TEST(Buffer, ManyBlocksKeepTheirOrder) {
    Buffer buffer;
    std::vector<int> values(200000);
    std::iota(values.begin(), values.end(), 0);
    ASSERT_TRUE(buffer.Append(values.data(), static_cast<int>(values.size() * sizeof(int))));
    EXPECT_EQ(buffer.GetBlockCount(), (800000 + BufferBlockSize - 1) / BufferBlockSize);
    std::vector<int> back(values.size());
    EXPECT_EQ(buffer.Read(0, back.data(), -1), 800000);
    EXPECT_EQ(back, values);
}

TEST(Buffer, AnUnusedWriteBlockCanBeGivenBack) {
    LimitedBuffer buffer(-1);
    const std::string bytes = PatternBytes(BufferBlockSize);
    ASSERT_TRUE(buffer.Append(bytes.data(), BufferBlockSize));
    buffer.ReleaseUnusedBlocks();
    EXPECT_EQ(buffer.GetBlockCount(), 1) << "a block that holds data stays";
    int size = 1;
    // Block 0 is full, so asking for a single byte brings in a second block. Nothing is committed
    // to it, and the release below must take that block and leave the first.
    ASSERT_NE(buffer.GetWritePointer(size), nullptr);
    EXPECT_EQ(buffer.GetBlockCount(), 2);
    buffer.ReleaseUnusedBlocks();
    EXPECT_EQ(buffer.GetBlockCount(), 1);
    EXPECT_EQ(buffer.Freed, 1);
    EXPECT_EQ(Contents(buffer), bytes);
}

TEST(BufferDeathTest, GetBlockStopsADebugBuildOutsideTheBlockList) {
    Buffer buffer;
    ASSERT_TRUE(buffer.Append("x", 1));
    ASSERT_NE(buffer.GetBlock(0), nullptr) << "the last block passes the check";
    // Without the assert the calls below would not abort, so the death expectations could not be
    // met.
    if (!RangeChecked)
        return;
    // One past the end lies within the list's 16 entries, where AddressSanitizer sees nothing wrong.
    EXPECT_DEATH(buffer.GetBlock(1), "index < BlockCount");
    EXPECT_DEATH(buffer.GetBlock(-1), "index >= 0");
}
