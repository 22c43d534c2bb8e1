// POSIX blocks: carved in order from 2 MiB anonymous mappings (which read as zeros), 256 blocks each; a
// mapping is released once every block carved from it has been freed.
#include "core/platform/Memory.h"

#include <cstddef>
#include <cstdint>
#include <pthread.h>
#include <sys/mman.h>

namespace nxCore::Platform {

namespace {

// One mapping per block costs a system call for each allocation and each release, and the pages of a
// small mapping are faulted in, zeroed and unmapped one at a time. A chunk of 2 MiB, aligned to its size,
// is what the system can back with one large page: a large file's blocks then cost one fault and one
// clearing per 2 MiB, and their release one unmapping. A block still in use keeps its whole chunk, so
// at most 2 MiB per live block stay with the process; a run that frees its blocks gives them all back.
constexpr uintptr_t ChunkSize = 2 * 1024 * 1024;
constexpr int BlocksPerChunk = static_cast<int>(ChunkSize / BlockSize);

void* Map(uintptr_t hint, size_t size) {
    void* region =
        mmap(reinterpret_cast<void*>(hint), size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return region == MAP_FAILED ? nullptr : region;
}

// A chunk mapped while another one still holds live blocks belongs to a process that uses many blocks:
// it asks for a large page and has its memory made present at once (each a hint the system may ignore,
// as it does where large pages are off; pages then come one fault at a time). The first chunk keeps
// small pages, made present as they are touched, so that a process that needs a few blocks clears only
// their pages.
void PrepareBusyChunk([[maybe_unused]] void* region) {
#if defined(MADV_HUGEPAGE)
    madvise(region, ChunkSize, MADV_HUGEPAGE);
#endif
#if defined(MADV_POPULATE_WRITE)
    madvise(region, ChunkSize, MADV_POPULATE_WRITE);
#endif
}

bool IsChunkAligned(uintptr_t address) {
    return (address & (ChunkSize - 1)) == 0;
}

// A fresh chunk starting at a multiple of ChunkSize, so that a block's chunk is its address rounded down;
// 0 when the system refuses. New mappings are placed below the earlier ones, so the hint (right below the
// last chunk) is normally free and aligned; otherwise a mapping of twice the size is trimmed to one.
uintptr_t MapChunk(uintptr_t hint) {
    if (void* region = Map(hint, ChunkSize)) {
        if (IsChunkAligned(reinterpret_cast<uintptr_t>(region)))
            return reinterpret_cast<uintptr_t>(region);
        munmap(region, ChunkSize);
    }
    void* wide = Map(0, 2 * ChunkSize);
    if (!wide)
        return 0;
    const uintptr_t start = reinterpret_cast<uintptr_t>(wide);
    const uintptr_t chunk = (start + ChunkSize - 1) & ~(ChunkSize - 1);
    if (chunk > start)
        munmap(wide, chunk - start);
    const uintptr_t tail = chunk + ChunkSize;
    if (start + 2 * ChunkSize > tail)
        munmap(reinterpret_cast<void*>(tail), start + 2 * ChunkSize - tail);
    return chunk;
}

// A chunk and the number of its blocks not freed yet, counting those not carved yet; a Base of 0 marks a
// free slot.
struct ChunkRecord {
    uintptr_t Base;
    int Live;
};

// The records of the mapped chunks: an open-addressing table with linear probing, its storage a mapping
// of its own, so that it never depends on the heap.
class ChunkTable {
public:
    /// Makes sure one more record fits; false when the system refuses the larger storage.
    bool Reserve() {
        if (2 * (Records + 1) <= Capacity)
            return true;
        const size_t capacity = Capacity == 0 ? 4096 / sizeof(ChunkRecord) : 2 * Capacity;
        void* storage = Map(0, capacity * sizeof(ChunkRecord));
        if (!storage)
            return false;
        ChunkRecord* old = Slots;
        const size_t oldCapacity = Capacity;
        Slots = static_cast<ChunkRecord*>(storage);
        Capacity = capacity;
        for (size_t i = 0; i < oldCapacity; ++i)
            if (old[i].Base != 0)
                Slots[Probe(old[i].Base)] = old[i];
        if (old)
            munmap(old, oldCapacity * sizeof(ChunkRecord));
        return true;
    }

    /// Adds a record for a chunk that has none, all of its blocks live; Reserve must have made room.
    void Insert(uintptr_t base) {
        Slots[Probe(base)] = {base, BlocksPerChunk};
        ++Records;
    }

    /// The record of a chunk, or null when the chunk has none.
    ChunkRecord* Find(uintptr_t base) {
        if (Capacity == 0)
            return nullptr;
        ChunkRecord& slot = Slots[Probe(base)];
        return slot.Base == base ? &slot : nullptr;
    }

    /// Removes a record from Find. The records after it in its probe run move back so that none is
    /// separated from its home slot by a free one.
    void Erase(ChunkRecord* record) {
        size_t hole = static_cast<size_t>(record - Slots);
        for (size_t next = (hole + 1) & Mask(); Slots[next].Base != 0; next = (next + 1) & Mask()) {
            const size_t home = Home(Slots[next].Base);
            if (((next - home) & Mask()) >= ((next - hole) & Mask())) {
                Slots[hole] = Slots[next];
                hole = next;
            }
        }
        Slots[hole] = {0, 0};
        --Records;
    }

    /// The number of chunks with a record.
    size_t Count() const { return Records; }

private:
    size_t Mask() const { return Capacity - 1; }

    size_t Home(uintptr_t base) const {
        const uint64_t hash = static_cast<uint64_t>(base / ChunkSize) * 0x9E3779B97F4A7C15u;
        return static_cast<size_t>(hash >> 32) & Mask();
    }

    // The slot that holds the chunk's record, or else the free slot where it belongs.
    size_t Probe(uintptr_t base) const {
        size_t slot = Home(base);
        while (Slots[slot].Base != 0 && Slots[slot].Base != base)
            slot = (slot + 1) & Mask();
        return slot;
    }

    ChunkRecord* Slots = nullptr;
    size_t Capacity = 0;
    size_t Records = 0;
};

// All of the state is constant-initialised, so blocks may be taken before any constructor of the program
// has run.
pthread_mutex_t Guard = PTHREAD_MUTEX_INITIALIZER;
ChunkTable Chunks;
uintptr_t Current;                      // the chunk blocks are carved from
int CarvedFromCurrent = BlocksPerChunk; // carved so far; BlocksPerChunk when a new chunk is due

void* CarveBlock() {
    if (CarvedFromCurrent == BlocksPerChunk) {
        // Room for the record first, so that a mapped chunk always gets one.
        if (!Chunks.Reserve())
            return nullptr;
        const uintptr_t chunk = MapChunk(Current > ChunkSize ? Current - ChunkSize : 0);
        if (!chunk)
            return nullptr;
        if (Chunks.Count() > 0)
            PrepareBusyChunk(reinterpret_cast<void*>(chunk));
        Chunks.Insert(chunk);
        Current = chunk;
        CarvedFromCurrent = 0;
    }
    return reinterpret_cast<void*>(Current + static_cast<uintptr_t>(CarvedFromCurrent++) * BlockSize);
}

void ReleaseBlock(void* block) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(block) & ~(ChunkSize - 1);
    ChunkRecord* record = Chunks.Find(base);
    // A chunk still being carved stays: its blocks not carved yet keep it live.
    if (!record || --record->Live > 0)
        return;
    Chunks.Erase(record);
    munmap(reinterpret_cast<void*>(base), ChunkSize);
}

} // namespace

void* AllocateBlock() {
    pthread_mutex_lock(&Guard);
    void* block = CarveBlock();
    pthread_mutex_unlock(&Guard);
    return block;
}

void FreeBlock(void* block) {
    if (!block)
        return;
    pthread_mutex_lock(&Guard);
    ReleaseBlock(block);
    pthread_mutex_unlock(&Guard);
}

} // namespace nxCore::Platform
