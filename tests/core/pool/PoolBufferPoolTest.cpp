// Tests of PoolBufferPool, DirectPoolBufferPool, PoolBuffer, PoolBlockCount and Lock.
#include "core/pool/PoolBufferPool.h"

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/pool/DirectPoolBufferPool.h"
#include "core/pool/Lock.h"
#include "core/pool/PoolBuffer.h"
#include "core/pool/ThreadPoolBufferPool.h"
#include "tests/core/pool/PoolTestHelper.h"

using namespace nxCore;
using namespace nxTest;

// Usage reads as handed out, capacity, kept; Statistics as allocations, frees, reuses. With no
// capacity the three returned blocks go straight to the system, so the block count falls from 3 to
// 0 while the statistics still show 3 allocations and 3 frees.
TEST(PoolBufferPool, WithCapacityZeroKeepsNothingButCounts) {
    BlockCountDelta delta;
    PoolBufferPool pool;
    const std::vector<void*> blocks = Take(pool, 3);
    EXPECT_EQ(delta(), 3);
    Give(pool, blocks);
    EXPECT_EQ(UsageOf(pool), (Usage{0, 0, 0}));
    EXPECT_EQ(StatisticsOf(pool), (Statistics{3, 3, 0}));
    EXPECT_EQ(delta(), 0);
}

TEST(PoolBufferPool, KeepsUpToCapacityAndHandsOutTheLastGivenBackFirst) {
    BlockCountDelta delta;
    PoolBufferPool pool(2);
    const std::vector<void*> blocks = Take(pool, 3);
    Give(pool, blocks); // the first two stay, the third goes to the system
    EXPECT_EQ(UsageOf(pool), (Usage{0, 2, 2}));
    EXPECT_EQ(delta(), 2);

    // Kept blocks form a stack: blocks[0] went in before blocks[1], so blocks[1] comes out first.
    // Both calls are reuses, which gives 3 + 2 = 5 allocations against the 3 earlier frees.
    EXPECT_EQ(pool.AllocateBlock(), blocks[1]);
    EXPECT_EQ(pool.AllocateBlock(), blocks[0]);
    EXPECT_EQ(UsageOf(pool), (Usage{2, 2, 0}));
    EXPECT_EQ(StatisticsOf(pool), (Statistics{5, 3, 2}));
    // Blocks still handed out are not the pool's to release when it is destroyed, so the test
    // gives them back first.
    Give(pool, {blocks[0], blocks[1]});
}

TEST(PoolBufferPool, SetCapacityResetsEverythingExceptForTheSameCapacity) {
    BlockCountDelta delta;
    PoolBufferPool pool(4);
    const std::vector<void*> kept = Take(pool, 2);
    void* out = pool.AllocateBlock();
    Give(pool, kept);

    // Asking for the capacity already set is a no-op: the block still out, the two kept ones and
    // the statistics stay as they were.
    pool.SetCapacity(4);
    EXPECT_EQ(UsageOf(pool), (Usage{1, 4, 2}));
    EXPECT_EQ(StatisticsOf(pool), (Statistics{3, 2, 0}));

    pool.SetCapacity(8); // the two kept blocks go back to the system
    // The reset forgets that one block is still handed out, so the pool reports 0 outstanding. The
    // block count is not part of the reset and still shows that block as 1.
    EXPECT_EQ(UsageOf(pool), (Usage{0, 8, 0}));
    EXPECT_EQ(StatisticsOf(pool), (Statistics{0, 0, 0}));
    EXPECT_EQ(delta(), 1);

    pool.FreeBlock(out); // handed out before the reset
    // A block that outlives a reset is accepted and kept, but its return is subtracted from a
    // count that restarted at 0, hence -1. Outstanding must therefore be signed. The block count
    // stays at 1 because the block moved from the caller into the pool.
    EXPECT_EQ(UsageOf(pool), (Usage{-1, 8, 1}));
    EXPECT_EQ(delta(), 1);
}

TEST(PoolBufferPool, DestructionReleasesKeptBlocks) {
    BlockCountDelta delta;
    {
        PoolBufferPool pool(8);
        Give(pool, Take(pool, 5));
        // Five blocks fit into the capacity of 8, so none has gone back to the system yet and the
        // drop to 0 below is the destructor's doing.
        EXPECT_EQ(delta(), 5);
    }
    EXPECT_EQ(delta(), 0);
}

TEST(PoolBufferPool, WithoutRoomForItsStackStaysAtCapacityZeroAndWorks) {
    BlockCountDelta delta;
    PoolBufferPool pool(2);
    Give(pool, Take(pool, 2));
    {
        ScopedRefusal refusal(ScopedRefusal::Stacks);
        pool.SetCapacity(16);
    }
    // A failed resize does not fall back to the old capacity of 2. The two kept blocks are
    // released and the pool goes on as one without capacity, passing blocks through to the system.
    EXPECT_EQ(UsageOf(pool), (Usage{0, 0, 0}));
    EXPECT_EQ(delta(), 0);
    Give(pool, Take(pool, 3));
    EXPECT_EQ(UsageOf(pool), (Usage{0, 0, 0}));
    EXPECT_EQ(StatisticsOf(pool), (Statistics{3, 3, 0}));
    {
        ScopedRefusal refusal(ScopedRefusal::Stacks);
        // The constructor meets the same refusal the same way: it yields a usable pool of capacity
        // 0.
        PoolBufferPool constructed(16);
        EXPECT_EQ(UsageOf(constructed), (Usage{0, 0, 0}));
    }
}

TEST(DirectPoolBufferPool, CountsWithoutKeepingAndResetsOnSetCapacity) {
    BlockCountDelta delta;
    DirectPoolBufferPool pool;
    std::vector<void*> blocks = Take(pool, 3);
    pool.FreeBlock(blocks[0]);
    EXPECT_EQ(UsageOf(pool), (Usage{2, 0, 0}));
    EXPECT_EQ(StatisticsOf(pool), (Statistics{3, 1, 0}));
    EXPECT_EQ(delta(), 2);

    pool.SetCapacity(10);
    // The requested 10 is not taken over, since this pool keeps nothing, but the call still clears
    // the counters. The two blocks still out then bring Outstanding to -2 when they are given
    // back.
    EXPECT_EQ(UsageOf(pool), (Usage{0, 0, 0}));
    EXPECT_EQ(StatisticsOf(pool), (Statistics{0, 0, 0}));
    Give(pool, {blocks[1], blocks[2]});
    EXPECT_EQ(UsageOf(pool), (Usage{-2, 0, 0}));
    EXPECT_EQ(delta(), 0);
}

namespace {

// Contract over every pool: a refused fresh block is a counted call but nothing handed out.
class EveryPool : public ::testing::TestWithParam<int> {
protected:
    // The parameter picks the pool: 0 is PoolBufferPool, 1 is DirectPoolBufferPool and anything
    // else ThreadPoolBufferPool. The order must match the names in PoolName and the range in
    // INSTANTIATE_TEST_SUITE_P. Both caching pools get capacity 4, which the six blocks of a later
    // test exceed.
    std::unique_ptr<PoolBufferPoolBase> MakePool() {
        switch (GetParam()) {
        case 0:
            return std::make_unique<PoolBufferPool>(4);
        case 1:
            return std::make_unique<DirectPoolBufferPool>();
        default: {
            auto pool = std::make_unique<ThreadPoolBufferPool>();
            pool->SetCapacity(4);
            return pool;
        }
        }
    }
};

} // namespace

TEST_P(EveryPool, RefusedFreshBlockIsCountedAsACallOnly) {
    BlockCountDelta delta;
    std::unique_ptr<PoolBufferPoolBase> pool = MakePool();
    // Taken before the refusal starts and not given back until after it, so the pool has no kept
    // block that could serve the second call without a fresh one.
    void* held = pool->AllocateBlock();
    {
        ScopedRefusal refusal(ScopedRefusal::FreshBlocks);
        EXPECT_EQ(pool->AllocateBlock(), nullptr);
    }
    EXPECT_EQ(UsageOf(*pool).Outstanding, 1);
    EXPECT_EQ(StatisticsOf(*pool).Allocations, 2u);
    EXPECT_EQ(delta(), 1);
    pool->FreeBlock(held);
    EXPECT_EQ(UsageOf(*pool).Outstanding, 0);
}

TEST_P(EveryPool, BlockCountFollowsKeptAndHandedOutBlocksToDestruction) {
    BlockCountDelta delta;
    std::unique_ptr<PoolBufferPoolBase> pool = MakePool();
    const std::vector<void*> blocks = Take(*pool, 6);
    EXPECT_EQ(delta(), 6);
    Give(*pool, blocks);
    // How many of the six blocks stay depends on the pool, for example 4 in PoolBufferPool and 0
    // in the direct one, so the expected value is read from the pool itself.
    EXPECT_EQ(delta(), UsageOf(*pool).Cached);
    pool.reset();
    EXPECT_EQ(delta(), 0);
}

namespace {

std::string PoolName(const ::testing::TestParamInfo<int>& param) {
    // Indexed by the parameter value, so a new pool needs an entry here as well as a case in
    // MakePool.
    static const char* const Names[] = {"PoolBufferPool", "DirectPoolBufferPool", "ThreadPoolBufferPool"};
    return Names[param.param];
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Pools, EveryPool, ::testing::Values(0, 1, 2), PoolName);

TEST(PoolBuffer, DestructionGivesEveryBlockBackFirstBlockFirst) {
    RecordingPool pool;
    std::vector<void*> blocks;
    {
        PoolBuffer buffer(pool);
        // An exact multiple of the block size fills three blocks with no fourth begun. Their
        // addresses are copied out while the buffer lives, because they can't be asked for after
        // its destruction.
        std::vector<char> bytes(3 * BufferBlockSize, 'x');
        ASSERT_TRUE(buffer.Append(bytes.data(), static_cast<int>(bytes.size())));
        for (int i = 0; i < buffer.GetBlockCount(); ++i)
            blocks.push_back(buffer.GetBlock(i));
    }
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(pool.Freed, blocks);
}

// PoolBuffer::Swap trades contents and pools together, so a block returns to the pool it came
// from. Buffer::Swap, reached through the cast to the base, trades contents alone: a then holds
// b's block but still frees into first. The lengths change over either way, so just the pools'
// records tell the two apart.
TEST(PoolBuffer, SwapKeepsBlocksWithTheirPoolWhileBufferSwapDoesNot) {
    struct Case {
        const char* Name;
        bool SwapPools;
    };
    for (const Case& test : {Case{"PoolBuffer::Swap", true}, Case{"Buffer::Swap", false}}) {
        SCOPED_TRACE(test.Name);
        // The pools are declared outside the buffers' scope: the buffers' destructors free into
        // them, and the records are read afterwards.
        RecordingPool first;
        RecordingPool second;
        void* firstBlock = nullptr;
        void* secondBlock = nullptr;
        {
            PoolBuffer a(first);
            PoolBuffer b(second);
            ASSERT_TRUE(a.Append("a", 1));
            ASSERT_TRUE(b.Append("bb", 2));
            firstBlock = a.GetBlock(0);
            secondBlock = b.GetBlock(0);
            if (test.SwapPools)
                a.Swap(b);
            else
                static_cast<Buffer&>(a).Swap(b);
            EXPECT_EQ(a.GetLength(), 2);
            EXPECT_EQ(b.GetLength(), 1);
            EXPECT_EQ(&a.GetPool(), test.SwapPools ? &second : &first);
        }
        EXPECT_EQ(first.Freed, std::vector<void*>{test.SwapPools ? firstBlock : secondBlock});
        EXPECT_EQ(second.Freed, std::vector<void*>{test.SwapPools ? secondBlock : firstBlock});
    }
}

TEST(PoolBuffer, DrawsFromASharedPool) {
    BlockCountDelta delta;
    PoolBufferPool pool(4);
    {
        PoolBuffer buffer(pool);
        // One byte beyond two full blocks forces a third, hence 3 handed out here and 3 kept once
        // the buffer is gone.
        std::vector<char> bytes(2 * BufferBlockSize + 1, 'y');
        ASSERT_TRUE(buffer.Append(bytes.data(), static_cast<int>(bytes.size())));
        EXPECT_EQ(UsageOf(pool), (Usage{3, 4, 0}));
    }
    EXPECT_EQ(UsageOf(pool), (Usage{0, 4, 3}));
    PoolBuffer again(pool);
    ASSERT_TRUE(again.Append("z", 1));
    // The new buffer's single block comes from the kept three: 3 + 1 allocations, 3 frees, 1
    // reuse. The block count stays at 3, now two kept and one in use.
    EXPECT_EQ(StatisticsOf(pool), (Statistics{4, 3, 1}));
    EXPECT_EQ(delta(), 3);
}

TEST(Lock, RecordsItsOwnerWhileHeld) {
    Lock lock;
    // Owner 0 stands for a lock that nobody holds.
    EXPECT_EQ(lock.GetOwner(), 0u);
    lock.Enter();
    EXPECT_EQ(lock.GetOwner(), Platform::CurrentThreadId());
    lock.Leave();
    EXPECT_EQ(lock.GetOwner(), 0u);
}

TEST(LockGuard, HoldsTheLockForItsScopeOnly) {
    Lock lock;
    {
        LockGuard guard(lock);
        EXPECT_EQ(lock.GetOwner(), Platform::CurrentThreadId());
    }
    EXPECT_EQ(lock.GetOwner(), 0u);
    lock.Enter(); // the guard left the section too, or this would block
    lock.Leave();
}

namespace {

constexpr int ChurnThreads = 8;
constexpr int ChurnRounds = 4000;

} // namespace

// The caching pool and the direct one under the same churn: every block taken is given back once, no
// block is held twice, and what stays with the system is what the pool keeps.
struct ChurnCase {
    const char* Name;
    // A plain function pointer, so a row can hold a lambda without captures and each test builds
    // its own pool.
    std::unique_ptr<PoolBufferPoolBase> (*Make)();
    int Rounds;
    // Serves both as the capacity the pool must report and as the switch for whether reuses are
    // expected; 0 means the pool keeps nothing.
    int MaxCached;
};

class PoolChurn : public ::testing::TestWithParam<ChurnCase> {};

TEST_P(PoolChurn, ManyThreadsCountsAddUp) {
    const ChurnCase& row = GetParam();
    BlockCountDelta delta;
    const std::unique_ptr<PoolBufferPoolBase> pool = row.Make();
    ChurnCounts counts;
    std::vector<std::thread> threads;
    for (int i = 0; i < ChurnThreads; ++i)
        threads.emplace_back([&] { Churn(*pool, row.Rounds, counts); });
    // The pool and the counts are shared by reference, so the threads must be joined before either
    // is read: the sums below hold only once no thread is between a take and a give.
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(counts.Faults.load(), 0);
    const Usage usage = UsageOf(*pool);
    const Statistics statistics = StatisticsOf(*pool);
    EXPECT_EQ(usage.Outstanding, 0);
    EXPECT_EQ(usage.Capacity, row.MaxCached);
    EXPECT_GE(usage.Cached, 0);
    EXPECT_LE(usage.Cached, row.MaxCached);
    EXPECT_EQ(statistics.Allocations, counts.Taken.load());
    EXPECT_EQ(statistics.Frees, counts.Taken.load());
    EXPECT_GT(statistics.Allocations, 0u);
    if (row.MaxCached > 0)
        EXPECT_GT(statistics.Reuses, 0u);
    else
        EXPECT_EQ(statistics.Reuses, 0u);
    // With nothing handed out, the blocks still held from the system must be exactly the kept
    // ones; a higher count would mean a leak.
    EXPECT_EQ(delta(), usage.Cached);
}

// The lambdas name the base pointer as their result because Make's type demands it; returning the
// derived pointer directly would not convert. The direct pool runs a quarter of the rounds, 1000
// per thread instead of 4000.
INSTANTIATE_TEST_SUITE_P(
    Pools, PoolChurn,
    ::testing::Values(
        ChurnCase{"PoolBufferPool",
                  [] { return std::unique_ptr<PoolBufferPoolBase>(std::make_unique<PoolBufferPool>(16)); },
                  ChurnRounds, 16},
        ChurnCase{
            "DirectPoolBufferPool",
            [] { return std::unique_ptr<PoolBufferPoolBase>(std::make_unique<DirectPoolBufferPool>()); },
            ChurnRounds / 4, 0}),
    [](const ::testing::TestParamInfo<ChurnCase>& pool) { return std::string(pool.param.Name); });
