// Win32 regions for the block carver: one VirtualAlloc reserves and commits each 64 KiB region (one
// allocation granule, so it starts at a multiple of its size, and its pages read as zeros).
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

// Every block of a region is handed out before the next region is taken, so its pages are made present
// at once, by a write of the zero they already hold, as POSIX asks the mapping call to. Under Wine a page
// that a file read reaches first takes two page faults (a 53 MB load counted twice as many faults as
// pages); written first, it takes one.
void MakePresent(char* region) {
    constexpr uintptr_t PageSize = 4096;
    for (uintptr_t page = 0; page < RegionSize; page += PageSize)
        static_cast<volatile char*>(region)[page] = 0;
}

} // namespace

const uintptr_t RegionSize = 64 * 1024;

// Windows places every allocation at a multiple of its allocation granularity, 64 KiB on every version;
// the placement near the previous region is left to the system. A region that is not aligned all the
// same is given back and counts as refused, since the carver finds a block's region by rounding down.
uintptr_t MapRegion(uintptr_t /*previous*/, bool /*busy*/) {
    void* region = Commit(RegionSize);
    if (!region)
        return 0;
    if ((reinterpret_cast<uintptr_t>(region) & (RegionSize - 1)) != 0) {
        Release(region);
        return 0;
    }
    MakePresent(static_cast<char*>(region));
    return reinterpret_cast<uintptr_t>(region);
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
