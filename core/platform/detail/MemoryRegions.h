// Private to the platform layer: what each backend gives the portable block carver
// (core/platform/Memory.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/platform/Memory.h"

namespace nxCore::Platform::detail {

/// Size of the regions blocks are carved from, a power of two and a multiple of BlockSize: 2 MiB on both,
/// what POSIX can back with one large page and a multiple of the Windows allocation granularity (64 KiB).
/// Fewer, larger regions take fewer system calls; a block still in use keeps its whole region, so at most
/// 2 MiB per live block stay with the process, and a run that frees its blocks gives them all back.
inline constexpr uintptr_t RegionSize = 2 * 1024 * 1024;
static_assert(RegionSize % BlockSize == 0 && (RegionSize & (RegionSize - 1)) == 0);

/// Whether an address is a multiple of RegionSize, as a region's start must be: the carver finds a
/// block's region by rounding its address down.
inline bool IsRegionAligned(uintptr_t address) {
    return (address & (RegionSize - 1)) == 0;
}

/// Whether other regions still hold live blocks when a new one is mapped: Busy says the process uses many,
/// and a backend may make the whole region present at once.
enum class RegionDemand { First, Busy };

/// A fresh, zero-filled, committed read-write region of RegionSize bytes at a multiple of RegionSize; 0
/// when the system refuses. `previous` is the region mapped before it (0 for none), near which a backend
/// may place the new one. Called with the carver's lock held.
uintptr_t MapRegion(uintptr_t previous, RegionDemand demand);

/// Gives a region from MapRegion back to the system, whole. Called with the carver's lock held.
void UnmapRegion(uintptr_t region);

/// Fresh, zero-filled read-write memory of `bytes` bytes (a multiple of 4096) for the carver's own records,
/// never from the heap; null when the system refuses. Called with the carver's lock held.
void* MapRecords(size_t bytes);

/// Gives memory from MapRecords back, with the size it was asked for. Called with the carver's lock held.
void UnmapRecords(void* records, size_t bytes);

/// The carver's lock. Usable before any constructor of the program has run; not recursive.
void LockRegions();
void UnlockRegions();

} // namespace nxCore::Platform::detail
