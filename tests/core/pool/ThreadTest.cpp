// Tests of Thread, the thread entry routines and their starters.
#include "core/pool/Thread.h"

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <new>
#include <thread>

#include "core/pool/StartedThread.h"
#include "core/pool/ThreadRecordTable.h"

using namespace nxCore;

namespace {

// Records what the run looked like from inside.
class ProbeThread : public Thread {
public:
    // The destroyed flag lives outside the object, so it can still be read when the object is
    // gone. It may be null for tests that do not need it.
    explicit ProbeThread(bool initializeResult = true, std::atomic<bool>* destroyed = nullptr)
        : InitializeResult(initializeResult), Destroyed(destroyed) {}
    ~ProbeThread() override {
        if (Destroyed)
            Destroyed->store(true);
    }

    // Runs on the started thread and notes its state in plain fields, so a test should read them
    // only after waiting for that thread.
    bool Initialize() override {
        StopSeenAtStart = IsStopRequested();
        RunningInside = IsRunning();
        HandleInside = GetHandle() != nullptr;
        IdInside = Platform::CurrentThreadId();
        IdRecorded = GetThreadId();
        return InitializeResult;
    }
    void Execute() override { Executed = true; }
    void Finalize(bool initialized) override {
        Finalized = true;
        FinalizeArgument = initialized;
        InitDoneAtFinalize = IsInitDone();
    }

    // Opens the protected word to the test, which can then spoil it without destroying the object.
    void OverwriteMagic(uint32_t value) { Magic.store(value); }
    static constexpr uint32_t Live = LiveWord;

    const bool InitializeResult;
    std::atomic<bool>* const Destroyed;
    // Starts as the opposite of the expected value, so a run that skipped Initialize would not
    // pass for one that saw no stop request.
    bool StopSeenAtStart = true;
    bool RunningInside = false;
    bool HandleInside = false;
    uint32_t IdInside = 0;
    uint32_t IdRecorded = 0;
    bool Executed = false;
    bool Finalized = false;
    bool FinalizeArgument = false;
    bool InitDoneAtFinalize = false;
};

} // namespace

TEST(Thread, RunsInitializeExecuteFinalizeAndRecordsTheRun) {
    // When Initialize returns false, Execute is skipped but Finalize still runs and is told false,
    // so cleanup belongs in Finalize and has to cope with a partial start.
    for (const bool initializeResult : {true, false}) {
        SCOPED_TRACE(initializeResult ? "Initialize true" : "Initialize false");
        ProbeThread thread(initializeResult);
        // A stop requested before the start does not carry over: the run clears it before it calls
        // Initialize.
        thread.RequestStop();
        StartedThread started = StartThread(&thread);
        ASSERT_TRUE(started.IsStarted());
        ASSERT_TRUE(started.Wait());

        EXPECT_FALSE(thread.StopSeenAtStart);
        EXPECT_TRUE(thread.RunningInside);
        EXPECT_TRUE(thread.HandleInside);
        EXPECT_EQ(thread.IdRecorded, thread.IdInside);
        EXPECT_EQ(thread.Executed, initializeResult);
        EXPECT_TRUE(thread.Finalized);
        EXPECT_EQ(thread.FinalizeArgument, initializeResult);
        EXPECT_TRUE(thread.InitDoneAtFinalize);

        EXPECT_FALSE(thread.IsRunning());
        EXPECT_TRUE(thread.IsInitDone());
        // The handle is dropped at the end of the run, while the thread id stays readable.
        EXPECT_EQ(thread.GetHandle(), nullptr);
        EXPECT_EQ(thread.GetThreadId(), thread.IdInside);
        EXPECT_NE(thread.GetThreadId(), Platform::CurrentThreadId());
        EXPECT_TRUE(thread.IsValid());
    }
}

// An owner that runs ThreadMain itself may destroy the object as soon as it reads not running: the run
// has let go of its handle by then and touches the object no more.
TEST(Thread, NotRunningMeansTheRunHasLetGoOfTheObject) {
    auto* thread = new ProbeThread;
    // Calls ThreadMain directly, without an entry routine that might destroy the object.
    std::thread runner([thread] { thread->ThreadMain(); });
    // Not running is also the state before the run begins, so that alone could end the wait too
    // early. Initialization done shows that the run has started, and only then does not running
    // mean that it is over.
    while (!thread->IsInitDone() || thread->IsRunning())
        std::this_thread::yield();
    EXPECT_EQ(thread->GetHandle(), nullptr);
    // Deleted before the join on purpose of the check: the runner may still be on its way out of
    // ThreadMain at this moment.
    delete thread;
    runner.join();
}

TEST(Thread, IsValidOnlyWhileTheLiveWordIsInPlace) {
    ProbeThread fresh;
    EXPECT_TRUE(fresh.IsValid());
    EXPECT_FALSE(fresh.IsInitDone());
    EXPECT_EQ(fresh.GetThreadId(), 0u);
    fresh.OverwriteMagic(0);
    EXPECT_FALSE(fresh.IsValid());

    // The object is built in a local buffer, so its bytes can still be examined after the
    // destructor. The loop tries every offset because the place of the word inside the object is
    // not assumed, and its bound keeps the last comparison inside the buffer.
    alignas(ProbeThread) unsigned char storage[sizeof(ProbeThread)];
    auto* destroyed = new (storage) ProbeThread;
    destroyed->~ProbeThread();
    const uint32_t live = ProbeThread::Live;
    bool liveWordLeft = false;
    for (size_t i = 0; i + sizeof live <= sizeof storage; ++i)
        liveWordLeft = liveWordLeft || std::memcmp(storage + i, &live, sizeof live) == 0;
    EXPECT_FALSE(liveWordLeft);
}

TEST(Thread, ThreadEntryDestroysAnAutoDeleteThreadOnly) {
    for (const bool autoDelete : {true, false}) {
        SCOPED_TRACE(autoDelete ? "AutoDelete" : "kept");
        std::atomic<bool> destroyed{false};
        auto* thread = new ProbeThread(true, &destroyed);
        thread->SetAutoDelete(autoDelete);
        StartedThread started = StartThread(thread);
        ASSERT_TRUE(started.Wait());
        // With auto delete on, the pointer is dead by now, and only the outside flag may be read.
        // Without it the object is intact and the test has to delete it.
        EXPECT_EQ(destroyed.load(), autoDelete);
        if (!autoDelete) {
            EXPECT_TRUE(thread->Executed);
            delete thread;
        }
    }
}

namespace {

// Reports whether its thread had a record while it ran, and that it was destroyed.
struct TaskProbe {
    std::atomic<bool> BusyInside{false};
    // Starts true, so the false expected without a table must have been written by the task
    // itself.
    std::atomic<bool> HadRecord{true};
    std::atomic<bool> Destroyed{false};
};

// The entry routine deletes the task, so results go to a probe that the test owns and that must
// outlive the thread.
class ProbeTask : public ThreadTask {
public:
    explicit ProbeTask(TaskProbe& probe) : Probe(probe) {}
    ~ProbeTask() override { Probe.Destroyed.store(true); }
    void Run() override {
        Probe.BusyInside.store(IsBusy());
        Probe.HadRecord.store(CurrentThreadRecord() != nullptr);
    }

private:
    TaskProbe& Probe;
};

} // namespace

TEST(Thread, TaskThreadEntryRunsTheTaskBusyAndDeletesIt) {
    TaskProbe probe;
    StartedThread started = StartTaskThread(new ProbeTask(probe));
    ASSERT_TRUE(started.Wait());
    EXPECT_TRUE(probe.BusyInside.load());
    // The deletion happens on the task's own thread before it ends, so the flag is set once Wait
    // has returned.
    EXPECT_TRUE(probe.Destroyed.load());
}

namespace {

// Stores 1 with a record and 2 without; the 0 set by the tests remains if the function never ran.
void NoteRecord(void* argument) {
    static_cast<std::atomic<int>*>(argument)->store(CurrentThreadRecord() ? 1 : 2);
}

} // namespace

TEST(Thread, EntryRoutinesRunTheirWorkWithoutATable) {
    // A table left over from elsewhere would give the threads records and make the checks below
    // meaningless, so the test stops here in that case.
    ASSERT_EQ(GetThreadRecordTable(), nullptr);
    std::atomic<int> callSaw{0};
    StartedThread call = StartFunctionThread(new ThreadCall{NoteRecord, &callSaw});
    TaskProbe probe;
    StartedThread task = StartTaskThread(new ProbeTask(probe));
    ProbeThread thread;
    StartedThread body = StartThread(&thread);
    ASSERT_TRUE(call.Wait() && task.Wait() && body.Wait());
    EXPECT_EQ(callSaw.load(), 2);
    EXPECT_FALSE(probe.HadRecord.load());
    EXPECT_TRUE(thread.Executed);
}

TEST(StartedThread, MovesItsHandleAndWaitsOnlyWhenStarted) {
    StartedThread none;
    EXPECT_FALSE(none.IsStarted());
    // Waiting without a thread reports false, which keeps it apart from a wait that succeeded.
    EXPECT_FALSE(none.Wait());

    std::atomic<int> saw{0};
    StartedThread started = StartFunctionThread(new ThreadCall{NoteRecord, &saw});
    StartedThread moved = std::move(started);
    EXPECT_FALSE(started.IsStarted()); // NOLINT(bugprone-use-after-move): what a move leaves behind
    ASSERT_TRUE(moved.Wait());
    EXPECT_TRUE(moved.Wait()); // a second wait returns at once
    EXPECT_EQ(saw.load(), 2);
}
