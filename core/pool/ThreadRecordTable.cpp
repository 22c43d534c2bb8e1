// ThreadRecordTable: claiming and freeing entries with interlocked operations on the owner ids.
#include "core/pool/ThreadRecordTable.h"

#include <new>

#include "core/platform/Thread.h"

namespace nxCore {

namespace {

// The table and its slot. The slot is set before the table is published and stays while it lives.
std::atomic<ThreadRecordTable*> ProcessTable{nullptr};
Platform::TlsSlot ProcessTableSlot = 0;

ThreadRecord* SlotRecord() noexcept {
    return static_cast<ThreadRecord*>(Platform::GetTlsValue(ProcessTableSlot));
}

} // namespace

bool CreateThreadRecordTable() noexcept {
    if (ProcessTable.load())
        return false;
    auto* table = new (std::nothrow) ThreadRecordTable();
    if (!table)
        return false;
    if (!Platform::AllocateTlsSlot(ProcessTableSlot)) {
        delete table;
        return false;
    }
    ProcessTable.store(table);
    return true;
}

void DestroyThreadRecordTable() noexcept {
    ThreadRecordTable* table = ProcessTable.exchange(nullptr);
    if (!table)
        return;
    for (auto& record : table->Records)
        delete record.load();
    Platform::FreeTlsSlot(ProcessTableSlot);
    delete table;
}

const ThreadRecordTable* GetThreadRecordTable() noexcept {
    return ProcessTable.load();
}

ThreadRecord* CurrentThreadRecord() noexcept {
    return ProcessTable.load() ? SlotRecord() : nullptr;
}

void AttachThread() noexcept {
    ThreadRecordTable* table = ProcessTable.load();
    if (!table || SlotRecord())
        return;
    const uint32_t self = Platform::CurrentThreadId();
    for (int i = 0; i < ThreadRecordTable::EntryCount; ++i) {
        uint32_t free = 0;
        if (table->Owners[i].load() != 0 || !table->Owners[i].compare_exchange_strong(free, self))
            continue;
        auto* record = new (std::nothrow) ThreadRecord();
        if (!record) {
            // Without memory for a record the entry goes back and the thread runs without one.
            table->Owners[i].store(0);
            return;
        }
        table->Records[i].store(record);
        Platform::SetTlsValue(ProcessTableSlot, record);
        return;
    }
}

void DetachThread() noexcept {
    ThreadRecordTable* table = ProcessTable.load();
    ThreadRecord* record = table ? SlotRecord() : nullptr;
    if (!record)
        return;
    // The entry is matched by its record as well as its owner: a thread that ended attached leaves an
    // entry under an id that the system may give to a later thread.
    const uint32_t self = Platform::CurrentThreadId();
    for (int i = 0; i < ThreadRecordTable::EntryCount; ++i) {
        if (table->Owners[i].load() != self || table->Records[i].load() != record)
            continue;
        Platform::SetTlsValue(ProcessTableSlot, nullptr);
        table->Records[i].store(nullptr);
        table->Owners[i].store(0);
        delete record;
        return;
    }
}

} // namespace nxCore
