// The platform's blocks: distinct, zero-filled when handed out, and safe to take and give back on many
// threads at once.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

#include "core/platform/Memory.h"

using namespace nxCore::Platform;

namespace {

bool IsZeroFilled(const void* block) {
    static const char zeros[BlockSize] = {};
    return std::memcmp(block, zeros, BlockSize) == 0;
}

bool HoldsOnly(const void* block, unsigned char value) {
    const unsigned char* bytes = static_cast<const unsigned char*>(block);
    return std::all_of(bytes, bytes + BlockSize, [value](unsigned char byte) { return byte == value; });
}

// Allocates `count` blocks, checking that each is zero-filled, and fills each with its own byte value.
std::vector<void*> TakeAndFill(int count, int firstValue) {
    std::vector<void*> blocks;
    for (int i = 0; i < count; ++i) {
        void* block = AllocateBlock();
        if (!block)
            break;
        EXPECT_TRUE(IsZeroFilled(block)) << "block " << i;
        std::memset(block, (firstValue + i) & 0xFF, BlockSize);
        blocks.push_back(block);
    }
    EXPECT_EQ(blocks.size(), static_cast<size_t>(count));
    return blocks;
}

} // namespace

// Enough blocks to span several mappings (POSIX carves 256 from each), given back in an order other than
// their own, with new ones taken while older ones are still held: no block overlaps another, every block
// handed out reads as zeros, and the held blocks keep their bytes.
TEST(BlockMemory, BlocksAreDistinctZeroFilledAndKeepTheirBytesWhileOthersComeAndGo) {
    std::vector<void*> held = TakeAndFill(1000, 1);
    std::vector<void*> sorted = held;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 1; i < sorted.size(); ++i)
        EXPECT_GE(static_cast<char*>(sorted[i]) - static_cast<char*>(sorted[i - 1]), BlockSize);

    for (size_t i = 1; i < held.size(); i += 2) // every second block
        FreeBlock(held[i]);
    for (size_t i = 400; i < held.size(); ++i) // the rest of the last 600: whole mappings go back
        if (i % 2 == 0)
            FreeBlock(held[i]);
    std::vector<void*> fresh = TakeAndFill(700, 200);

    for (size_t i = 0; i < 400; i += 2)
        EXPECT_TRUE(HoldsOnly(held[i], static_cast<unsigned char>(1 + i))) << "held block " << i;
    for (size_t i = 0; i < fresh.size(); ++i)
        EXPECT_TRUE(HoldsOnly(fresh[i], static_cast<unsigned char>((200 + i) & 0xFF))) << "fresh block " << i;

    for (size_t i = 0; i < 400; i += 2)
        FreeBlock(held[i]);
    for (void* block : fresh)
        FreeBlock(block);
    FreeBlock(nullptr);
    for (void* block : TakeAndFill(20, 7))
        FreeBlock(block);
}

// Blocks taken one after another on one thread are carved in turn from regions of at least 64 KiB, so each
// 64 KiB holds eight of them: a backend that asked the system for each block (and so, on Windows, reserved
// a whole 64 KiB granule for each) spreads them over as many granules as blocks. The region being carved when
// the test starts may already be partly used, hence the one extra region.
TEST(BlockMemory, BlocksTakenInTurnShareTheirSixtyFourKiBRegionsEightToOne) {
    constexpr uintptr_t RegionSize = 64 * 1024;
    constexpr int Count = 64;
    std::vector<void*> blocks = TakeAndFill(Count, 1);
    std::vector<uintptr_t> regions;
    for (void* block : blocks)
        regions.push_back(reinterpret_cast<uintptr_t>(block) & ~(RegionSize - 1));
    std::sort(regions.begin(), regions.end());
    const auto distinct = std::unique(regions.begin(), regions.end()) - regions.begin();
    EXPECT_LE(distinct, Count / (RegionSize / BlockSize) + 1);
    for (void* block : blocks)
        FreeBlock(block);
}

// Threads take blocks, stamp them with a number no other block carries and hand them to a shared heap;
// every thread gives back blocks from that heap, mostly ones another thread took. A block handed out
// twice, or one not zero-filled, breaks a stamp or the zero check.
TEST(BlockMemory, ManyThreadsTakeAndGiveBackBlocksOfOneAnother) {
    struct Stamped {
        void* Block;
        uint64_t Stamp;
    };
    std::mutex guard;
    std::vector<Stamped> shared;
    constexpr int Threads = 8;
    constexpr int Rounds = 400;
    constexpr int Batch = 5;

    auto work = [&](int thread) {
        bool ok = true;
        for (int round = 0; round < Rounds && ok; ++round) {
            Stamped taken[Batch];
            for (int i = 0; i < Batch; ++i) {
                void* block = AllocateBlock();
                ok = ok && block && IsZeroFilled(block);
                if (!block)
                    return false;
                const uint64_t stamp =
                    (static_cast<uint64_t>(thread) << 32 | static_cast<uint64_t>(round)) * Batch + i + 1;
                std::memcpy(block, &stamp, sizeof stamp);
                std::memcpy(static_cast<char*>(block) + BlockSize - sizeof stamp, &stamp, sizeof stamp);
                taken[i] = {block, stamp};
            }
            std::vector<Stamped> giving;
            {
                const std::lock_guard<std::mutex> lock(guard);
                shared.insert(shared.end(), taken, taken + Batch);
                // Take from the middle of the heap, so blocks change hands between threads.
                const size_t from = shared.size() / 2 > Batch ? shared.size() / 2 - Batch : 0;
                giving.assign(shared.begin() + static_cast<std::ptrdiff_t>(from),
                              shared.begin() + static_cast<std::ptrdiff_t>(from + Batch));
                shared.erase(shared.begin() + static_cast<std::ptrdiff_t>(from),
                             shared.begin() + static_cast<std::ptrdiff_t>(from + Batch));
            }
            for (const Stamped& entry : giving) {
                uint64_t first = 0;
                uint64_t last = 0;
                std::memcpy(&first, entry.Block, sizeof first);
                std::memcpy(&last, static_cast<char*>(entry.Block) + BlockSize - sizeof last, sizeof last);
                ok = ok && first == entry.Stamp && last == entry.Stamp;
                FreeBlock(entry.Block);
            }
        }
        return ok;
    };

    bool results[Threads] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] { results[t] = work(t); });
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < Threads; ++t)
        EXPECT_TRUE(results[t]) << "thread " << t;
    for (const Stamped& entry : shared)
        FreeBlock(entry.Block);
}
