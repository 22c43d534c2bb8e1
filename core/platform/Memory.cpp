// Blocks on both platforms: carved in order from the backend's regions (which read as zeros); a region is
// released once every block carved from it has been freed.
#include "core/platform/Memory.h"

#include <cstddef>
#include <cstdint>

#include "core/platform/detail/MemoryRegions.h"

namespace nxCore::Platform {

namespace {

using detail::RegionSize;

// One system allocation per block costs a system call for each allocation and each release (and on
// Windows reserves a whole 64 KiB granule for 8 KiB); many blocks per region take most of that away.
constexpr int BlocksPerRegion = static_cast<int>(RegionSize / BlockSize);

// A region and the number of its blocks not freed yet, counting those not carved yet; a Base of 0 marks a
// free slot.
struct RegionRecord {
    uintptr_t Base;
    int Live;
};

// The records of the mapped regions: an open-addressing table with linear probing, its storage memory of
// its own from the backend, so that it never depends on the heap.
class RegionTable {
public:
    /// Makes sure one more record fits; false when the system refuses the larger storage.
    bool Reserve() {
        if (2 * (Count + 1) <= Capacity)
            return true;
        const size_t capacity = Capacity == 0 ? 4096 / sizeof(RegionRecord) : 2 * Capacity;
        void* storage = detail::MapRecords(capacity * sizeof(RegionRecord));
        if (!storage)
            return false;
        RegionRecord* old = Slots;
        const size_t oldCapacity = Capacity;
        Slots = static_cast<RegionRecord*>(storage);
        Capacity = capacity;
        for (size_t i = 0; i < oldCapacity; ++i)
            if (old[i].Base != 0)
                Slots[Probe(old[i].Base)] = old[i];
        if (old)
            detail::UnmapRecords(old, oldCapacity * sizeof(RegionRecord));
        return true;
    }

    /// Adds a record for a region that has none, all of its blocks live; Reserve must have made room.
    void Insert(uintptr_t base) {
        Slots[Probe(base)] = {base, BlocksPerRegion};
        ++Count;
    }

    /// The number of regions with a record.
    size_t Size() const { return Count; }

    /// The record of a region, or null when the region has none.
    RegionRecord* Find(uintptr_t base) {
        if (Capacity == 0)
            return nullptr;
        RegionRecord& slot = Slots[Probe(base)];
        return slot.Base == base ? &slot : nullptr;
    }

    /// Removes a record from Find. The records after it in its probe run move back so that none is
    /// separated from its home slot by a free one.
    void Erase(RegionRecord* record) {
        size_t hole = static_cast<size_t>(record - Slots);
        for (size_t next = (hole + 1) & Mask(); Slots[next].Base != 0; next = (next + 1) & Mask()) {
            const size_t home = Home(Slots[next].Base);
            if (((next - home) & Mask()) >= ((next - hole) & Mask())) {
                Slots[hole] = Slots[next];
                hole = next;
            }
        }
        Slots[hole] = {0, 0};
        --Count;
    }

private:
    size_t Mask() const { return Capacity - 1; }

    size_t Home(uintptr_t base) const {
        const uint64_t hash = static_cast<uint64_t>(base / RegionSize) * 0x9E3779B97F4A7C15u;
        return static_cast<size_t>(hash >> 32) & Mask();
    }

    // The slot that holds the region's record, or else the free slot where it belongs.
    size_t Probe(uintptr_t base) const {
        size_t slot = Home(base);
        while (Slots[slot].Base != 0 && Slots[slot].Base != base)
            slot = (slot + 1) & Mask();
        return slot;
    }

    RegionRecord* Slots = nullptr;
    size_t Capacity = 0;
    size_t Count = 0;
};

// All of the state is constant-initialised, so blocks may be taken before any constructor of the program
// has run.
RegionTable Regions;
uintptr_t Current;                       // the region blocks are carved from
int CarvedFromCurrent = BlocksPerRegion; // carved so far; all of them when a new region is due

// A block is handed out once per region and never again, so every block is fresh from the system and
// reads as zeros without being cleared.
void* CarveBlock() {
    if (CarvedFromCurrent == BlocksPerRegion) {
        // Room for the record first, so that a mapped region always gets one.
        if (!Regions.Reserve())
            return nullptr;
        const uintptr_t region = detail::MapRegion(Current, Regions.Size() > 0 ? detail::RegionDemand::Busy
                                                                               : detail::RegionDemand::First);
        if (!region)
            return nullptr;
        Regions.Insert(region);
        Current = region;
        CarvedFromCurrent = 0;
    }
    return reinterpret_cast<void*>(Current + static_cast<uintptr_t>(CarvedFromCurrent++) * BlockSize);
}

void ReleaseBlock(void* block) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(block) & ~(RegionSize - 1);
    RegionRecord* record = Regions.Find(base);
    // A region still being carved stays: its blocks not carved yet keep it live.
    if (!record || --record->Live > 0)
        return;
    Regions.Erase(record);
    detail::UnmapRegion(base);
}

} // namespace

void* AllocateBlock() {
    detail::LockRegions();
    void* block = CarveBlock();
    detail::UnlockRegions();
    return block;
}

void FreeBlock(void* block) {
    if (!block)
        return;
    detail::LockRegions();
    ReleaseBlock(block);
    detail::UnlockRegions();
}

} // namespace nxCore::Platform
