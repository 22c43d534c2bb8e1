// Shared helpers of the pool tests: the refusal seam (a friend of PoolBufferPoolBase, so it lives in nxCore)
// and, in nxTest, its scoped form, usage snapshots, a test pool that records calls and a many-thread churn.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <thread>
#include <vector>

#include "core/platform/Memory.h"
#include "core/platform/Thread.h"
#include "core/pool/PoolBufferPoolBase.h"

namespace nxCore {

/// Makes the pools' sources of memory refuse, as a system out of memory would. The friend of
/// PoolBufferPoolBase that reaches its refusal switches.
class PoolTestHelper {
public:
    static void RefuseFreshBlocks(bool refuse) { PoolBufferPoolBase::RefuseFreshBlocks.store(refuse); }
    static void RefuseStacks(bool refuse) { PoolBufferPoolBase::RefuseStacks.store(refuse); }
};

} // namespace nxCore

namespace nxTest {

/// Refuses fresh blocks or stacks while it lives.
class ScopedRefusal {
public:
    enum What { FreshBlocks, Stacks };
    explicit ScopedRefusal(What what) : Refused(what) { Set(true); }
    ~ScopedRefusal() { Set(false); }

private:
    void Set(bool refuse) {
        if (Refused == FreshBlocks)
            nxCore::PoolTestHelper::RefuseFreshBlocks(refuse);
        else
            nxCore::PoolTestHelper::RefuseStacks(refuse);
    }
    What Refused;
};

struct Usage {
    int32_t Outstanding = 0;
    int32_t Capacity = 0;
    int32_t Cached = 0;
    bool operator==(const Usage&) const = default;
};

struct Statistics {
    uint64_t Allocations = 0;
    uint64_t Frees = 0;
    uint64_t Reuses = 0;
    bool operator==(const Statistics&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Usage& usage) {
    return out << "{outstanding " << usage.Outstanding << ", capacity " << usage.Capacity << ", cached "
               << usage.Cached << "}";
}

inline std::ostream& operator<<(std::ostream& out, const Statistics& statistics) {
    return out << "{allocations " << statistics.Allocations << ", frees " << statistics.Frees << ", reuses "
               << statistics.Reuses << "}";
}

inline Usage UsageOf(const nxCore::PoolBufferPoolBase& pool) {
    Usage usage;
    pool.GetUsage(usage.Outstanding, usage.Capacity, usage.Cached);
    return usage;
}

inline Statistics StatisticsOf(const nxCore::PoolBufferPoolBase& pool) {
    Statistics statistics;
    pool.GetStatistics(statistics.Allocations, statistics.Frees, statistics.Reuses);
    return statistics;
}

/// nxCore::PoolBlockCount relative to the moment the object was made.
class BlockCountDelta {
public:
    BlockCountDelta() : Start(nxCore::PoolBlockCount.load()) {}
    int32_t operator()() const { return nxCore::PoolBlockCount.load() - Start; }

private:
    int32_t Start;
};

/// Takes `count` blocks from a pool.
inline std::vector<void*> Take(nxCore::PoolBufferPoolBase& pool, int count) {
    std::vector<void*> blocks;
    for (int i = 0; i < count; ++i)
        blocks.push_back(pool.AllocateBlock());
    return blocks;
}

/// Gives blocks back to a pool in order.
inline void Give(nxCore::PoolBufferPoolBase& pool, const std::vector<void*>& blocks) {
    for (void* block : blocks)
        pool.FreeBlock(block);
}

/// A pool that takes blocks straight from the system and records the blocks given back, in order.
class RecordingPool : public nxCore::PoolBufferPoolBase {
public:
    void* AllocateBlock() override { return nxCore::Platform::AllocateBlock(); }
    void FreeBlock(void* block) override {
        Freed.push_back(block);
        nxCore::Platform::FreeBlock(block);
    }
    void GetUsage(int32_t& outstanding, int32_t& capacity, int32_t& cached) const override {
        outstanding = capacity = cached = 0;
    }
    void GetStatistics(uint64_t& allocations, uint64_t& frees, uint64_t& reuses) const override {
        allocations = frees = reuses = 0;
    }

    std::vector<void*> Freed;
};

// Threads hold a few blocks at a time, stamp each with their id and check the stamp before giving it
// back: a block handed to two holders at once shows up as a changed stamp.
struct ChurnCounts {
    std::atomic<uint64_t> Taken{0};
    std::atomic<int> Faults{0};
};

inline void Churn(nxCore::PoolBufferPoolBase& pool, int rounds, ChurnCounts& counts) {
    const uint32_t self = nxCore::Platform::CurrentThreadId();
    std::vector<void*> held;
    for (int round = 0; round < rounds; ++round) {
        const int wanted = round % 5;
        while (static_cast<int>(held.size()) < wanted) {
            void* block = pool.AllocateBlock();
            std::memcpy(block, &self, sizeof self);
            ++counts.Taken;
            held.push_back(block);
        }
        while (static_cast<int>(held.size()) > wanted / 2) {
            uint32_t stamp;
            std::memcpy(&stamp, held.back(), sizeof stamp);
            if (stamp != self)
                ++counts.Faults;
            pool.FreeBlock(held.back());
            held.pop_back();
        }
    }
    Give(pool, held);
}

/// Runs `work` on a new thread and waits for it.
inline void RunOnThread(const std::function<void()>& work) {
    std::thread(work).join();
}

} // namespace nxTest
