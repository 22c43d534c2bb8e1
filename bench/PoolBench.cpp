// Allocate/free pairs of blocks through each pool and straight from the system, on 1 to 8 threads.
#include <benchmark/benchmark.h>

#include "core/platform/Memory.h"
#include "core/pool/DirectPoolBufferPool.h"
#include "core/pool/PoolBufferPool.h"
#include "core/pool/ThreadPoolBufferPool.h"

namespace {

using namespace nxCore;

// Shared by every thread of a run, as a program's pool would be.
PoolBufferPool SharedPool(64);
DirectPoolBufferPool CountingPool;

// Armed once, before any thread draws from it: SetCapacity must not overlap the other calls.
ThreadPoolBufferPool& PerThreadPool() {
    static ThreadPoolBufferPool& pool = []() -> ThreadPoolBufferPool& {
        static ThreadPoolBufferPool armed;
        armed.SetCapacity(16);
        return armed;
    }();
    return pool;
}

// One pair per iteration; the first byte is written as a buffer would write its block.
void RunPairs(benchmark::State& state, PoolBufferPoolBase& pool) {
    for (auto _ : state) {
        void* block = pool.AllocateBlock();
        *static_cast<volatile char*>(block) = 1;
        pool.FreeBlock(block);
    }
    state.SetItemsProcessed(state.iterations());
}

void ThreadPoolPairs(benchmark::State& state) {
    RunPairs(state, PerThreadPool());
}

void SharedPoolPairs(benchmark::State& state) {
    RunPairs(state, SharedPool);
}

void DirectPoolPairs(benchmark::State& state) {
    RunPairs(state, CountingPool);
}

void SystemPairs(benchmark::State& state) {
    for (auto _ : state) {
        void* block = Platform::AllocateBlock();
        *static_cast<volatile char*>(block) = 1;
        Platform::FreeBlock(block);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(ThreadPoolPairs)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(SharedPoolPairs)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(DirectPoolPairs)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(SystemPairs)->ThreadRange(1, 8)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
