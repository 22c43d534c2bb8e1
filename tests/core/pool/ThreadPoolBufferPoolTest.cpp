// Tests of ThreadPoolBufferPool: per-thread caches, their counts, Clear and turning caching on again.
#include "core/pool/ThreadPoolBufferPool.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/core/pool/PoolTestHelper.h"
#include "tests/support/Rendezvous.h"

using namespace nxCore;
using namespace nxTest;

namespace {

bool Contains(const std::vector<void*>& blocks, void* block) {
    return std::find(blocks.begin(), blocks.end(), block) != blocks.end();
}

} // namespace

// With the limit at -1 the pool makes no cache, neither for this thread nor for the second one.
// The four blocks show up in the system's count while they are out, yet the pool's own counters
// stay at zero.
TEST(ThreadPoolBufferPool, StartsOffAndPassesEveryBlockToTheSystemUncounted) {
    BlockCountDelta delta;
    ThreadPoolBufferPool pool;
    EXPECT_TRUE(pool.IsReady());
    EXPECT_EQ(pool.GetLimit(), -1);
    const std::vector<void*> blocks = Take(pool, 4);
    EXPECT_EQ(delta(), 4);
    Give(pool, blocks);
    RunOnThread([&] { Give(pool, Take(pool, 2)); });
    EXPECT_EQ(UsageOf(pool), (Usage{0, 0, 0}));
    EXPECT_EQ(StatisticsOf(pool), (Statistics{0, 0, 0}));
    EXPECT_EQ(pool.GetCacheCount(), 0);
    EXPECT_EQ(delta(), 0);
}

// A negative value leaves the limit at -1, so 4 still finds the pool off and is taken. By the time
// 8 arrives caching is on, and the limit stays 4; Clear is what brings it back to -1.
TEST(ThreadPoolBufferPool, SetCapacityAssignsOnlyWhileOff) {
    ThreadPoolBufferPool pool;
    pool.SetCapacity(-3);
    EXPECT_EQ(pool.GetLimit(), -1);
    pool.SetCapacity(4);
    EXPECT_EQ(pool.GetLimit(), 4);
    pool.SetCapacity(8);
    EXPECT_EQ(pool.GetLimit(), 4);
}

// Zero is a limit like others, not the off state: the thread gets a cache and its three takes and
// three returns are counted. Since the cache may hold nothing, the blocks go straight back to the
// system, which leaves no reuses and a delta of 0.
TEST(ThreadPoolBufferPool, WithLimitZeroCountsButKeepsNothing) {
    BlockCountDelta delta;
    ThreadPoolBufferPool pool;
    pool.SetCapacity(0);
    Give(pool, Take(pool, 3));
    EXPECT_EQ(pool.GetCacheCount(), 1);
    EXPECT_EQ(UsageOf(pool), (Usage{0, 0, 0}));
    EXPECT_EQ(StatisticsOf(pool), (Statistics{3, 3, 0}));
    EXPECT_EQ(delta(), 0);
}

TEST(ThreadPoolBufferPool, KeptBlocksStayWithTheirThread) {
    BlockCountDelta delta;
    ThreadPoolBufferPool pool;
    pool.SetCapacity(4);
    std::vector<void*> keptByA;
    RunOnThread([&] {
        keptByA = Take(pool, 3);
        Give(pool, keptByA);
    });
    // Thread A has ended, but its cache stays listed with its three blocks, so it still adds 4 to
    // the capacity.
    EXPECT_EQ(UsageOf(pool), (Usage{0, 4, 3}));

    void* block = pool.AllocateBlock();
    // A's blocks are still held by the pool and not by the system, so a fresh block cannot have
    // one of their addresses. A match here would mean a block was taken from A's cache.
    EXPECT_FALSE(Contains(keptByA, block));
    EXPECT_EQ(StatisticsOf(pool).Reuses, 0u);
    pool.FreeBlock(block);
    EXPECT_EQ(pool.AllocateBlock(), block); // this thread's own kept block comes back
    pool.FreeBlock(block);
    // Two caches of limit 4 make a capacity of 8, and A's 3 blocks plus this thread's 1 make 4
    // cached. A took 3 and this thread took the same block twice, hence 5 allocations, 5 frees and
    // 1 reuse.
    EXPECT_EQ(UsageOf(pool), (Usage{0, 8, 4}));
    EXPECT_EQ(StatisticsOf(pool), (Statistics{5, 5, 1}));
    EXPECT_EQ(delta(), 4);
}

TEST(ThreadPoolBufferPool, BlockGivenBackOnAnotherThreadLandsInItsCache) {
    ThreadPoolBufferPool pool;
    pool.SetCapacity(4);
    pool.FreeBlock(pool.AllocateBlock()); // this thread now has a cache
    void* fromA = nullptr;
    RunOnThread([&] { fromA = pool.AllocateBlock(); });
    // The count belongs to the cache of the thread that took the block and outlives that thread: A
    // has 1 taken and 0 returned, this thread 1 and 1.
    EXPECT_EQ(UsageOf(pool).Outstanding, 1);

    pool.FreeBlock(fromA);
    // This thread has now returned 2 blocks but taken 1, while A has taken 1 and returned none.
    // Neither cache balances alone; only the sum over both gives 0 outstanding.
    EXPECT_EQ(UsageOf(pool), (Usage{0, 8, 2}));
    // Two blocks are kept here and the one returned last comes out first.
    EXPECT_EQ(pool.AllocateBlock(), fromA);
    pool.FreeBlock(fromA);
}

// A cache is made when a thread takes a block, not when it returns one. The second thread
// therefore has nowhere to keep or count the block, so the pool still reports 1 outstanding
// although the system has the block back and delta is 0.
TEST(ThreadPoolBufferPool, GivingBackBeforeEverTakingGoesToTheSystemUncounted) {
    BlockCountDelta delta;
    ThreadPoolBufferPool pool;
    pool.SetCapacity(4);
    void* block = pool.AllocateBlock();
    RunOnThread([&] { pool.FreeBlock(block); });
    EXPECT_EQ(pool.GetCacheCount(), 1);
    EXPECT_EQ(UsageOf(pool), (Usage{1, 4, 0}));
    EXPECT_EQ(StatisticsOf(pool), (Statistics{1, 0, 0}));
    EXPECT_EQ(delta(), 0);
}

// The threads run one after another, yet none takes over the cache of a thread that has ended.
// Five caches of limit 2 give a capacity of 10, and each holds the one block its thread returned.
TEST(ThreadPoolBufferPool, CapacityIsLimitTimesCaches) {
    ThreadPoolBufferPool pool;
    pool.SetCapacity(2);
    for (int i = 0; i < 5; ++i)
        RunOnThread([&] { pool.FreeBlock(pool.AllocateBlock()); });
    EXPECT_EQ(pool.GetCacheCount(), 5);
    EXPECT_EQ(UsageOf(pool), (Usage{0, 10, 5}));
}

TEST(ThreadPoolBufferPool, EachPoolHasItsOwnCacheOnAThread) {
    ThreadPoolBufferPool first;
    ThreadPoolBufferPool second;
    first.SetCapacity(2);
    second.SetCapacity(2);
    // The block of the first pool is out while the second pool is used on the same thread. If the
    // two shared a cache, the counts below would mix or the block would come back from the wrong
    // pool.
    void* block = first.AllocateBlock();
    second.FreeBlock(second.AllocateBlock());
    first.FreeBlock(block);
    EXPECT_EQ(UsageOf(first), (Usage{0, 2, 1}));
    EXPECT_EQ(UsageOf(second), (Usage{0, 2, 1}));
    EXPECT_EQ(first.AllocateBlock(), block);
    first.FreeBlock(block);
}

TEST(ThreadPoolBufferPool, WithoutMemoryForACacheServesUncounted) {
    BlockCountDelta delta;
    ThreadPoolBufferPool pool;
    pool.SetCapacity(4);
    {
        // A cache needs a stack for its blocks. With stacks refused, a request is still served,
        // straight from the system, and leaves neither a cache nor a count.
        ScopedRefusal refusal(ScopedRefusal::Stacks);
        Give(pool, Take(pool, 2));
    }
    EXPECT_EQ(pool.GetCacheCount(), 0);
    EXPECT_EQ(StatisticsOf(pool), (Statistics{0, 0, 0}));
    EXPECT_EQ(delta(), 0);
    pool.FreeBlock(pool.AllocateBlock()); // a later request gets the cache
    EXPECT_EQ(UsageOf(pool), (Usage{0, 4, 1}));
}

TEST(ThreadPoolBufferPool, ClearReleasesEverythingAndCachingCanBeTurnedOnAgain) {
    BlockCountDelta delta;
    ThreadPoolBufferPool pool;
    pool.SetCapacity(4);
    Give(pool, Take(pool, 3));
    RunOnThread([&] { Give(pool, Take(pool, 2)); });
    // This block comes from the three kept by this thread, so the system's count stays at 3 + 2 =
    // 5.
    void* out = pool.AllocateBlock();
    EXPECT_EQ(delta(), 5);

    pool.Clear();
    EXPECT_EQ(pool.GetLimit(), -1);
    EXPECT_EQ(pool.GetCacheCount(), 0);
    EXPECT_EQ(UsageOf(pool), (Usage{0, 0, 0}));
    EXPECT_EQ(delta(), 1); // only the block still out
    // A second Clear finds nothing to release and must not count any block down again.
    pool.Clear();
    EXPECT_EQ(delta(), 1);

    // This thread's discarded cache must not be touched again: it gets a new one.
    pool.SetCapacity(2);
    EXPECT_EQ(pool.GetLimit(), 2);
    pool.FreeBlock(pool.AllocateBlock());
    pool.FreeBlock(out);
    EXPECT_EQ(pool.GetCacheCount(), 1);
    // The counters began at zero again after Clear, but the block taken before it is returned now:
    // 1 taken and 2 returned make -1 outstanding. Both returned blocks fit the new limit of 2 and
    // stay cached.
    EXPECT_EQ(UsageOf(pool), (Usage{-1, 2, 2}));
    EXPECT_EQ(StatisticsOf(pool), (Statistics{1, 2, 0}));
    EXPECT_EQ(delta(), 2);
}

// GetUsage may run while Clear gives the kept blocks back; whatever moment it catches, it never reports
// a negative capacity for the caches still listed.
TEST(ThreadPoolBufferPool, UsageDuringClearStaysWithinBounds) {
    // The more blocks Clear has to give back, the longer the reader has to catch it halfway.
    constexpr int Kept = 2000;
    ThreadPoolBufferPool pool;
    pool.SetCapacity(Kept);
    Give(pool, Take(pool, Kept));
    RunOnThread([&] { Give(pool, Take(pool, Kept)); });

    std::atomic<bool> reading{false};
    std::atomic<bool> cleared{false};
    // Starts at the full state, two caches of 2000 each, so that the minimum can only move down
    // from there.
    Usage lowest{0, 2 * Kept, 2 * Kept};
    std::thread reader([&] {
        do {
            const Usage usage = UsageOf(pool);
            lowest.Capacity = std::min(lowest.Capacity, usage.Capacity);
            lowest.Cached = std::min(lowest.Cached, usage.Cached);
            reading.store(true);
        } while (!cleared.load());
    });
    // Clear waits until the reader has taken its first snapshot; otherwise it could be over before
    // the reader runs at all.
    while (!reading.load())
        std::this_thread::yield();
    pool.Clear();
    cleared.store(true);
    reader.join();
    // The reader has been joined, so its plain writes to the lowest values are complete and
    // visible here.
    EXPECT_GE(lowest.Capacity, 0);
    EXPECT_GE(lowest.Cached, 0);
    EXPECT_EQ(UsageOf(pool), (Usage{0, 0, 0}));
}

namespace {

constexpr int ChurnThreads = 8;
constexpr int ChurnRounds = 4000;
// Churn holds up to 4 blocks. It returns 2 of them in one round and the other 2 in the next, so
// with room for 3 one block overflows to the system and a fresh one is needed later. The limit of
// 4 after Clear has room for all of them.
constexpr int ChurnLimit = 3;

} // namespace

// Long-lived threads churn, the pool is cleared and re-armed while they wait, and they churn again with
// the slot values of their discarded caches still in place.
TEST(ThreadPoolBufferPool, ManyThreadsCountsAddUpAcrossClear) {
    BlockCountDelta delta;
    ThreadPoolBufferPool pool;
    pool.SetCapacity(ChurnLimit);
    ChurnCounts first;
    ChurnCounts second;
    // The extra place is for this thread, which thereby decides when the others go on.
    Rendezvous gate(ChurnThreads + 1);
    std::vector<std::thread> threads;
    for (int i = 0; i < ChurnThreads; ++i)
        threads.emplace_back([&] {
            Churn(pool, ChurnRounds, first);
            gate.ArriveAndWait(); // first round done
            gate.ArriveAndWait(); // pool cleared and re-armed
            Churn(pool, ChurnRounds, second);
        });

    // From here until the second arrival the eight threads leave the pool alone, so the counts can
    // be compared exactly and Clear meets no concurrent use.
    gate.ArriveAndWait();
    EXPECT_EQ(first.Faults.load(), 0);
    EXPECT_EQ(pool.GetCacheCount(), ChurnThreads);
    Usage usage = UsageOf(pool);
    Statistics statistics = StatisticsOf(pool);
    EXPECT_EQ(usage.Outstanding, 0);
    EXPECT_EQ(usage.Capacity, ChurnThreads * ChurnLimit);
    // Every five rounds of Churn take 0 + 1 + 2 + 2 + 3 = 8 blocks, so 4000 rounds take 6400 on
    // each thread, 51200 in all.
    EXPECT_EQ(statistics.Allocations, first.Taken.load());
    EXPECT_EQ(statistics.Frees, first.Taken.load());
    EXPECT_GT(statistics.Reuses, 0u);
    // Nothing is outstanding, so the blocks still held from the system are exactly the cached
    // ones.
    EXPECT_EQ(delta(), usage.Cached);

    pool.Clear();
    EXPECT_EQ(delta(), 0);
    // A different limit makes the later capacity 8 * 4 = 32 instead of 24, so a capacity left from
    // before Clear would be noticed.
    pool.SetCapacity(ChurnLimit + 1);
    gate.ArriveAndWait();
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(second.Faults.load(), 0);
    // Still eight and not sixteen: the discarded caches are gone from the list and each thread has
    // made one new cache.
    EXPECT_EQ(pool.GetCacheCount(), ChurnThreads);
    usage = UsageOf(pool);
    statistics = StatisticsOf(pool);
    EXPECT_EQ(usage.Outstanding, 0);
    EXPECT_EQ(usage.Capacity, ChurnThreads * (ChurnLimit + 1));
    EXPECT_EQ(statistics.Allocations, second.Taken.load());
    EXPECT_EQ(statistics.Frees, second.Taken.load());
    EXPECT_EQ(delta(), usage.Cached);
}

// Producers take blocks and consumers give them back, so every block changes thread on its way.
TEST(ThreadPoolBufferPool, BlocksTakenOnOneThreadAndGivenBackOnAnotherAddUp) {
    constexpr int Pairs = 3;
    constexpr int BlocksPerProducer = 3000;
    BlockCountDelta delta;
    ThreadPoolBufferPool pool;
    pool.SetCapacity(8);
    std::mutex mutex;
    std::deque<void*> queue;
    std::atomic<int> producersLeft{Pairs};
    std::vector<std::thread> threads;
    for (int i = 0; i < Pairs; ++i) {
        threads.emplace_back([&] {
            for (int n = 0; n < BlocksPerProducer; ++n) {
                void* block = pool.AllocateBlock();
                std::lock_guard<std::mutex> lock(mutex);
                queue.push_back(block);
            }
            // Comes after the producer's last push, so a count of 0 means that every block has
            // been queued.
            --producersLeft;
        });
        threads.emplace_back([&] {
            // Without this request the consumer would have no cache, and its returns would bypass
            // the counters and leave the producers' blocks outstanding.
            pool.FreeBlock(pool.AllocateBlock()); // a cache of its own first
            for (;;) {
                // Read before looking at the queue: once it is 0, an empty queue stays empty.
                const bool produced = producersLeft.load() == 0;
                void* block = nullptr;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (!queue.empty()) {
                        block = queue.front();
                        queue.pop_front();
                    }
                }
                // A block in hand is returned before the flag is considered, so a consumer leaves
                // only when the queue was empty after the producers had finished.
                if (block)
                    pool.FreeBlock(block);
                else if (produced)
                    break;
                else
                    std::this_thread::yield();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_TRUE(queue.empty());

    const Usage usage = UsageOf(pool);
    const Statistics statistics = StatisticsOf(pool);
    EXPECT_EQ(usage.Outstanding, 0);
    // Each pair takes 3000 blocks in the producer and 1 in the consumer's opening request: 3 *
    // 3001 = 9003.
    EXPECT_EQ(statistics.Allocations, uint64_t{Pairs} * (BlocksPerProducer + 1));
    EXPECT_EQ(statistics.Frees, statistics.Allocations);
    EXPECT_EQ(delta(), usage.Cached);
}
