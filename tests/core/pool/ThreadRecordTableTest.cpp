// Tests of the thread record table and the AttachThread and DetachThread hooks.
#include "core/pool/ThreadRecordTable.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <set>
#include <vector>

#include "core/pool/StartedThread.h"
#include "core/pool/Thread.h"
#include "tests/support/Rendezvous.h"

using namespace nxCore;
using namespace nxTest;

namespace {

// Counts the entries with an owner and checks on the way that owner and record are set or clear
// together. The two are read one after the other, so call this only while no thread is attaching
// or detaching; otherwise a half-made entry would be reported as a failure.
int ClaimedEntries() {
    const ThreadRecordTable* table = GetThreadRecordTable();
    int claimed = 0;
    for (int i = 0; i < ThreadRecordTable::EntryCount; ++i) {
        const bool owned = table->Owners[i].load() != 0;
        EXPECT_EQ(owned, table->Records[i].load() != nullptr) << "entry " << i;
        claimed += owned ? 1 : 0;
    }
    return claimed;
}

// The entry that holds a record, or -1.
int EntryOf(const ThreadRecord* record) {
    const ThreadRecordTable* table = GetThreadRecordTable();
    for (int i = 0; i < ThreadRecordTable::EntryCount; ++i)
        if (table->Records[i].load() == record)
            return i;
    return -1;
}

bool IsZero(const ThreadRecord& record) {
    return record.Word == 0 && std::all_of(std::begin(record.Data), std::end(record.Data),
                                           [](unsigned char byte) { return byte == 0; });
}

// Gives each test a table of its own. The table is one for the whole process, so a test that left
// it behind would make the next creation fail, and with it the ASSERT in SetUp.
class ThreadRecordTableTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(CreateThreadRecordTable()); }
    void TearDown() override {
        DestroyThreadRecordTable();
        EXPECT_EQ(GetThreadRecordTable(), nullptr);
    }
};

} // namespace

TEST_F(ThreadRecordTableTest, ExistsOnceUntilDestroyed) {
    EXPECT_NE(GetThreadRecordTable(), nullptr);
    // A refused second creation leaves the existing table in place, as the count of its entries
    // shows next.
    EXPECT_FALSE(CreateThreadRecordTable());
    EXPECT_EQ(ClaimedEntries(), 0);
}

TEST_F(ThreadRecordTableTest, AttachGivesOneZeroedRecordAndDetachFreesIt) {
    DetachThread(); // no record yet: nothing happens
    EXPECT_EQ(CurrentThreadRecord(), nullptr);

    AttachThread();
    ThreadRecord* record = CurrentThreadRecord();
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(IsZero(*record));
    const int entry = EntryOf(record);
    // The table is empty, so the record lands in the first entry.
    ASSERT_EQ(entry, 0);
    EXPECT_EQ(GetThreadRecordTable()->Owners[entry].load(), Platform::CurrentThreadId());

    AttachThread(); // a second attach changes nothing
    EXPECT_EQ(CurrentThreadRecord(), record);
    EXPECT_EQ(ClaimedEntries(), 1);

    DetachThread();
    EXPECT_EQ(CurrentThreadRecord(), nullptr);
    EXPECT_EQ(ClaimedEntries(), 0);
}

namespace {

// Carries what a thread saw back to the test. Entry starts at -2 because See stores -1 for a
// thread without a record; the two values tell a run without a record from no run at all.
struct Seen {
    std::atomic<ThreadRecord*> Record{nullptr};
    std::atomic<int> Entry{-2};
    std::atomic<bool> Zero{false};
};

// Must run on the observed thread, since it asks for the record of the caller, and while the
// record is still attached, since the entry is looked up in the live table.
void See(Seen& seen) {
    ThreadRecord* record = CurrentThreadRecord();
    seen.Record.store(record);
    seen.Entry.store(record ? EntryOf(record) : -1);
    seen.Zero.store(record && IsZero(*record));
}

void SeeCall(void* argument) {
    See(*static_cast<Seen*>(argument));
}

class SeeingThread : public Thread {
public:
    explicit SeeingThread(Seen& seen) : Saw(seen) {}
    void Execute() override { See(Saw); }

private:
    Seen& Saw;
};

class SeeingTask : public ThreadTask {
public:
    explicit SeeingTask(Seen& seen) : Saw(seen) {}
    void Run() override { See(Saw); }

private:
    Seen& Saw;
};

} // namespace

TEST_F(ThreadRecordTableTest, EveryEntryRoutineRunsItsWorkWithARecord) {
    AttachThread(); // this thread holds entry 0, so the new threads' records lie further on
    Seen call, task, thread;
    SeeingThread body(thread);
    // The call and the task are handed over to their entry routines, whereas body stays with the
    // test and has to outlive its thread.
    StartedThread started[] = {StartFunctionThread(new ThreadCall{SeeCall, &call}),
                               StartTaskThread(new SeeingTask(task)), StartThread(&body)};
    for (StartedThread& one : started)
        ASSERT_TRUE(one.Wait());
    for (const Seen* seen : {&call, &task, &thread}) {
        EXPECT_NE(seen->Record.load(), nullptr);
        EXPECT_GT(seen->Entry.load(), 0);
        EXPECT_TRUE(seen->Zero.load());
    }
    EXPECT_EQ(ClaimedEntries(), 1); // each thread gave its entry back
    DetachThread();
}

// Every entry is held by a thread that waits at a gate; the next thread finds none free.
TEST_F(ThreadRecordTableTest, TheThreadBeyondTheLastEntryRunsWithoutARecord) {
    constexpr int Entries = ThreadRecordTable::EntryCount;
    struct Holder {
        Seen Saw;
        Rendezvous* Gate;
    };
    Rendezvous gate(Entries + 1);
    // Created at full size and never grown, because the threads keep pointers to the holders.
    std::vector<Holder> holders(Entries);
    std::vector<StartedThread> threads;
    threads.reserve(Entries);
    for (Holder& holder : holders) {
        holder.Gate = &gate;
        // Captures nothing so that it converts to a plain function pointer; the holder travels as
        // the argument instead.
        auto hold = [](void* argument) {
            auto* self = static_cast<Holder*>(argument);
            See(self->Saw);
            self->Gate->ArriveAndWait(); // all entries taken
            self->Gate->ArriveAndWait(); // the last thread has tried
        };
        threads.push_back(StartFunctionThread(new ThreadCall{hold, &holder}));
        ASSERT_TRUE(threads.back().IsStarted()) << "thread " << threads.size();
    }
    // Passes only when every holder has stored what it saw and is still attached, so all entries
    // are taken at the same time. This thread never attached and uses none of them.
    gate.ArriveAndWait();
    EXPECT_EQ(ClaimedEntries(), Entries);

    Seen last;
    StartedThread extra = StartFunctionThread(new ThreadCall{SeeCall, &last});
    // The extra thread runs to its end while the holders are stuck at their second arrival, so no
    // entry can become free for it.
    ASSERT_TRUE(extra.Wait());
    EXPECT_EQ(last.Record.load(), nullptr);
    // Not -2, so the work did run, just without a record.
    EXPECT_EQ(last.Entry.load(), -1);

    gate.ArriveAndWait();
    for (StartedThread& thread : threads)
        ASSERT_TRUE(thread.Wait());
    std::set<int> entries;
    for (const Holder& holder : holders) {
        EXPECT_TRUE(holder.Saw.Zero.load());
        entries.insert(holder.Saw.Entry.load());
    }
    // Entry numbers lie between -1 and the count less one. As many different values as there are
    // entries, with 0 the smallest, mean that each entry was used by exactly one holder.
    EXPECT_EQ(entries.size(), size_t{Entries});
    EXPECT_EQ(*entries.begin(), 0);
    EXPECT_EQ(ClaimedEntries(), 0);

    Seen after; // with the entries given back, a new thread gets one again
    StartedThread again = StartFunctionThread(new ThreadCall{SeeCall, &after});
    ASSERT_TRUE(again.Wait());
    EXPECT_EQ(after.Entry.load(), 0);
}
