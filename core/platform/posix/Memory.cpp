// POSIX regions for the block carver: 64 KiB anonymous mappings (which read as zeros), aligned to their size.
#include <cstddef>
#include <cstdint>
#include <pthread.h>
#include <sys/mman.h>

#include "core/platform/detail/MemoryRegions.h"

namespace nxCore::Platform::detail {

namespace {

#if defined(MAP_POPULATE)
// Every block of a region is handed out before the next region is mapped, so its pages are made present in
// the mapping call rather than by one page fault each.
constexpr int PopulateFlag = MAP_POPULATE;
#else
constexpr int PopulateFlag = 0;
#endif

void* Map(uintptr_t hint, size_t size, int extraFlags) {
    void* region = mmap(reinterpret_cast<void*>(hint), size, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | extraFlags, -1, 0);
    return region == MAP_FAILED ? nullptr : region;
}

bool IsRegionAligned(uintptr_t address) {
    return (address & (RegionSize - 1)) == 0;
}

// Constant-initialised, so blocks may be taken before any constructor of the program has run.
pthread_mutex_t Guard = PTHREAD_MUTEX_INITIALIZER;

} // namespace

// A region must start at a multiple of RegionSize, so that a block's region is its address rounded down.
// New mappings are placed below the earlier ones, so the hint (right below the previous region) is
// normally free and aligned; otherwise a mapping of twice the size is trimmed to one.
uintptr_t MapRegion(uintptr_t previous) {
    const uintptr_t hint = previous > RegionSize ? previous - RegionSize : 0;
    if (void* region = Map(hint, RegionSize, PopulateFlag)) {
        if (IsRegionAligned(reinterpret_cast<uintptr_t>(region)))
            return reinterpret_cast<uintptr_t>(region);
        munmap(region, RegionSize);
    }
    void* wide = Map(0, 2 * RegionSize, 0);
    if (!wide)
        return 0;
    const uintptr_t start = reinterpret_cast<uintptr_t>(wide);
    const uintptr_t region = (start + RegionSize - 1) & ~(RegionSize - 1);
    if (region > start)
        munmap(wide, region - start);
    const uintptr_t tail = region + RegionSize;
    if (start + 2 * RegionSize > tail)
        munmap(reinterpret_cast<void*>(tail), start + 2 * RegionSize - tail);
    return region;
}

void UnmapRegion(uintptr_t region) {
    munmap(reinterpret_cast<void*>(region), RegionSize);
}

void* MapRecords(size_t bytes) {
    return Map(0, bytes, 0);
}

void UnmapRecords(void* records, size_t bytes) {
    munmap(records, bytes);
}

void LockRegions() {
    pthread_mutex_lock(&Guard);
}

void UnlockRegions() {
    pthread_mutex_unlock(&Guard);
}

} // namespace nxCore::Platform::detail
