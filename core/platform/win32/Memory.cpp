// Win32 regions for the block carver: 2 MiB of committed memory (whose pages read as zeros), aligned to
// its size, from one VirtualAlloc in the usual case.
#include "core/platform/win32/Windows.h"

#include <cstddef>
#include <cstdint>

#include "core/platform/detail/MemoryRegions.h"

namespace nxCore::Platform::detail {

namespace {

// Constant-initialised, so blocks may be taken before any constructor of the program has run.
SRWLOCK Guard = SRWLOCK_INIT;

void* Commit(size_t bytes) {
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void Release(void* memory) {
    VirtualFree(memory, 0, MEM_RELEASE);
}

// A region mapped while another one still holds live blocks belongs to a process that uses many blocks,
// and every block of a region is handed out before the next region is taken: its pages are made present
// at once, by a write of the zero they already hold, as POSIX asks the mapping call to. Under Wine a page
// that a file read reaches first takes two page faults (a 53 MB load counted twice as many faults as
// pages); written first, it takes one. The first region's pages come as they are touched, so that a
// process that needs a few blocks clears only their pages.
void MakePresent(char* region) {
    constexpr uintptr_t PageSize = 4096;
    for (uintptr_t page = 0; page < RegionSize; page += PageSize)
        static_cast<volatile char*>(region)[page] = 0;
}

// A region at exactly `address`, or 0 when that room is taken.
uintptr_t CommitAt(uintptr_t address) {
    return reinterpret_cast<uintptr_t>(
        VirtualAlloc(reinterpret_cast<void*>(address), RegionSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

// Tries at an aligned room found by reserving twice the size: a reservation cannot be given back in part,
// so it is given back whole and the aligned part taken, which another thread of the process may take first.
constexpr int AlignedRoomAttempts = 8;

} // namespace

// A region must start at a multiple of RegionSize, so that a block's region is its address rounded down.
// Windows places new allocations above the earlier ones, so the room right above the previous region is
// normally free and aligned.
uintptr_t MapRegion(uintptr_t previous, RegionDemand demand) {
    uintptr_t region = previous ? CommitAt(previous + RegionSize) : 0;
    for (int attempt = 0; !region && attempt < AlignedRoomAttempts; ++attempt) {
        void* wide = VirtualAlloc(nullptr, 2 * RegionSize, MEM_RESERVE, PAGE_NOACCESS);
        if (!wide)
            return 0;
        const uintptr_t aligned = (reinterpret_cast<uintptr_t>(wide) + RegionSize - 1) & ~(RegionSize - 1);
        Release(wide);
        region = CommitAt(aligned);
    }
    if (!region || !IsRegionAligned(region)) {
        if (region)
            Release(reinterpret_cast<void*>(region));
        return 0;
    }
    if (demand == RegionDemand::Busy)
        MakePresent(reinterpret_cast<char*>(region));
    return region;
}

void UnmapRegion(uintptr_t region) {
    Release(reinterpret_cast<void*>(region));
}

void* MapRecords(size_t bytes) {
    return Commit(bytes);
}

void UnmapRecords(void* records, size_t /*bytes*/) {
    Release(records);
}

void LockRegions() {
    AcquireSRWLockExclusive(&Guard);
}

void UnlockRegions() {
    ReleaseSRWLockExclusive(&Guard);
}

} // namespace nxCore::Platform::detail
