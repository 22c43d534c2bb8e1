// POSIX regions for the block carver: 2 MiB anonymous mappings (which read as zeros), aligned to their size.
#include <cstddef>
#include <cstdint>
#include <pthread.h>
#include <sys/mman.h>

#include "core/platform/detail/MemoryRegions.h"

namespace nxCore::Platform::detail {

namespace {

// The pages of a small mapping are faulted in, zeroed and unmapped one at a time. A region of RegionSize,
// aligned to its size, is what the system can back with one large page: a large file's blocks then cost
// one fault and one clearing per 2 MiB, and their release one unmapping.
void* Map(uintptr_t hint, size_t size) {
    void* region =
        mmap(reinterpret_cast<void*>(hint), size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return region == MAP_FAILED ? nullptr : region;
}

// A region mapped while another one still holds live blocks belongs to a process that uses many blocks:
// it asks for a large page and has its memory made present at once (each a hint the system may ignore,
// as it does where large pages are off; pages then come one fault at a time). The first region keeps
// small pages, made present as they are touched, so that a process that needs a few blocks clears only
// their pages.
void PrepareBusyRegion([[maybe_unused]] uintptr_t region) {
#if defined(MADV_HUGEPAGE)
    madvise(reinterpret_cast<void*>(region), RegionSize, MADV_HUGEPAGE);
#endif
#if defined(MADV_POPULATE_WRITE)
    madvise(reinterpret_cast<void*>(region), RegionSize, MADV_POPULATE_WRITE);
#endif
}

// Constant-initialised, so blocks may be taken before any constructor of the program has run.
pthread_mutex_t Guard = PTHREAD_MUTEX_INITIALIZER;

} // namespace

// A region must start at a multiple of RegionSize, so that a block's region is its address rounded down.
// New mappings are placed below the earlier ones, so the hint (right below the previous region) is
// normally free and aligned; otherwise a mapping of twice the size is trimmed to one.
uintptr_t MapRegion(uintptr_t previous, RegionDemand demand) {
    const uintptr_t hint = previous > RegionSize ? previous - RegionSize : 0;
    uintptr_t region = 0;
    if (void* mapped = Map(hint, RegionSize)) {
        if (IsRegionAligned(reinterpret_cast<uintptr_t>(mapped)))
            region = reinterpret_cast<uintptr_t>(mapped);
        else
            munmap(mapped, RegionSize);
    }
    if (!region) {
        void* wide = Map(0, 2 * RegionSize);
        if (!wide)
            return 0;
        const uintptr_t start = reinterpret_cast<uintptr_t>(wide);
        region = (start + RegionSize - 1) & ~(RegionSize - 1);
        if (region > start)
            munmap(wide, region - start);
        const uintptr_t tail = region + RegionSize;
        if (start + 2 * RegionSize > tail)
            munmap(reinterpret_cast<void*>(tail), start + 2 * RegionSize - tail);
    }
    if (demand == RegionDemand::Busy)
        PrepareBusyRegion(region);
    return region;
}

void UnmapRegion(uintptr_t region) {
    munmap(reinterpret_cast<void*>(region), RegionSize);
}

void* MapRecords(size_t bytes) {
    return Map(0, bytes);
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
