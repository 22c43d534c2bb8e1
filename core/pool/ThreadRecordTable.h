// ThreadRecordTable: the process-wide table that gives each attached thread a ThreadRecord of its own.
#pragma once

#include <atomic>
#include <cstdint>

namespace nxCore {

/// Per-thread storage handed out by AttachThread, zero when created; the library gives the contents no
/// further meaning.
struct ThreadRecord {
    unsigned char Data[4096];
    uint32_t Word;
};

/// 2048 entries as two parallel arrays: the record of each entry (null when free) and the id of the
/// thread that owns it (0 when free). An entry is claimed by writing the owner first and the record
/// after it, and freed in the opposite order, so a thread that claims it next never sees the old record.
struct ThreadRecordTable {
    static constexpr int EntryCount = 2048;

    std::atomic<ThreadRecord*> Records[EntryCount];
    std::atomic<uint32_t> Owners[EntryCount];
};

/// Creates the process-wide table, empty, with its thread-local slot. Until then, and after
/// DestroyThreadRecordTable, AttachThread and DetachThread do nothing. False when a table exists already
/// or the system has no memory or slot for one. Must not overlap another CreateThreadRecordTable or a
/// DestroyThreadRecordTable: the slot is set without a lock before the table is published.
bool CreateThreadRecordTable() noexcept;

/// Frees the table, its slot and every record still in it (records that threads still use included).
/// No thread may be inside AttachThread or DetachThread, or use its record, while this runs.
void DestroyThreadRecordTable() noexcept;

/// The process-wide table, or null while there is none; for inspection.
const ThreadRecordTable* GetThreadRecordTable() noexcept;

/// The calling thread's record, or null when it has none.
ThreadRecord* CurrentThreadRecord() noexcept;

/// Gives the calling thread a record in the first free entry. Does nothing when there is no table, when
/// the thread has a record already, or when all entries are taken (the thread then runs without one).
void AttachThread() noexcept;

/// Frees the calling thread's record and its entry. Does nothing when there is no table or the thread
/// has no record.
void DetachThread() noexcept;

} // namespace nxCore
