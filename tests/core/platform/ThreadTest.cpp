// Tests of the platform's thread services that the pools and the thread object rely on.
#include "core/platform/Thread.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "tests/support/Rendezvous.h"

using namespace nxCore::Platform;
using namespace nxTest;

TEST(PlatformThread, SlotValuesArePerThreadAndANewSlotStartsNullEverywhere) {
    int mine = 0;
    int theirs = 0;
    TlsSlot slot;
    ASSERT_TRUE(AllocateTlsSlot(slot));
    SetTlsValue(slot, &mine);

    Rendezvous gate(2);
    // Both start non-null, so the null checks at the end fail unless the other thread really read
    // null from the slot.
    void* seenBefore = &mine;
    void* seenAfterRenewal = &mine;
    std::thread other([&] {
        seenBefore = GetTlsValue(slot);
        SetTlsValue(slot, &theirs);
        gate.ArriveAndWait(); // value stored
        gate.ArriveAndWait(); // slot renewed
        // This thread stored &theirs under the old slot and never cleared it, so null here shows
        // that renewal drops the values of other threads too, not just those of the thread that
        // renews.
        seenAfterRenewal = GetTlsValue(slot);
    });
    gate.ArriveAndWait();
    EXPECT_EQ(GetTlsValue(slot), &mine);
    // Freeing and allocating again may hand out the same index: it must not carry the old values.
    FreeTlsSlot(slot);
    ASSERT_TRUE(AllocateTlsSlot(slot));
    EXPECT_EQ(GetTlsValue(slot), nullptr);
    gate.ArriveAndWait();
    // The join makes the other thread's writes to the two seen variables visible here, so they are
    // read only after it.
    other.join();
    EXPECT_EQ(seenBefore, nullptr);
    EXPECT_EQ(seenAfterRenewal, nullptr);
    FreeTlsSlot(slot);
}

TEST(PlatformThread, CriticalSectionExcludesOtherThreads) {
    constexpr int Threads = 4;
    constexpr int Rounds = 20000;
    CriticalSection section;
    long total = 0; // deliberately not atomic: only the section protects it
    std::vector<std::thread> threads;
    for (int i = 0; i < Threads; ++i)
        threads.emplace_back([&] {
            for (int n = 0; n < Rounds; ++n) {
                section.Enter();
                // An increment is a read, an add and a write; two threads interleaving them would
                // lose counts and leave the total below 4 * 20000 = 80000.
                ++total;
                section.Leave();
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(total, long{Threads} * Rounds);
}

namespace {

void NoteId(void* argument) {
    // Runs on the started thread, so the id stored is that thread's and not the starter's.
    static_cast<std::atomic<uint32_t>*>(argument)->store(CurrentThreadId());
}

} // namespace

TEST(PlatformThread, StartedThreadRunsWithAnIdOfItsOwn) {
    std::atomic<uint32_t> id{0};
    ThreadHandle handle = StartThread(NoteId, &id);
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(WaitThread(handle));
    // A second wait on a finished thread must succeed as well: waiting does not use up the handle,
    // which stays valid until it is closed.
    EXPECT_TRUE(WaitThread(handle));
    CloseThreadHandle(handle);
    // The id began as 0, so any other value also proves that the thread ran before the wait
    // returned.
    EXPECT_NE(id.load(), 0u);
    EXPECT_NE(id.load(), CurrentThreadId());
    EXPECT_NE(CurrentThreadId(), 0u);

    ThreadHandle self = DuplicateCurrentThreadHandle();
    EXPECT_NE(self, nullptr);
    CloseThreadHandle(self);
    CloseThreadHandle(nullptr);
}
