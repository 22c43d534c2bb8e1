// Thread: the base class for work on a thread of its own, with the library's thread entry routines.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/platform/Thread.h"

namespace nxCore {

/// Work that runs on a thread of its own: a derived class overrides Initialize, Execute and Finalize,
/// and ThreadMain runs them in order on that thread. Each Thread is driven by one thread at a time; the
/// state queries may be called from any thread meanwhile. Destruction neither waits for the thread nor
/// closes a handle: the owner makes sure the run is over. Once IsRunning reads false after a run,
/// ThreadMain touches the object no more; ThreadEntry still reads AutoDelete after it, so an object that
/// ThreadEntry runs without AutoDelete must live until its thread has ended.
class Thread {
public:
    Thread() noexcept = default;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    /// The body, called on the new thread once per run (normally by ThreadEntry): records the thread's id
    /// and a handle of it, then runs Initialize, Execute (only if Initialize returned true) and Finalize.
    virtual void ThreadMain();
    /// Prepares the run; false skips Execute. The default returns true.
    virtual bool Initialize();
    /// The work itself. The default does nothing.
    virtual void Execute();
    /// Ends the run; `initialized` is what Initialize returned. The default does nothing.
    virtual void Finalize(bool initialized);
    /// True while the object is alive (from construction to destruction).
    virtual bool IsValid() const;
    /// Marks the storage as no longer holding a live Thread, nothing else.
    virtual ~Thread();

    /// True from the start of ThreadMain to its end.
    bool IsRunning() const { return Running.load(); }
    /// True once Initialize has returned, whatever it returned; stays set.
    bool IsInitDone() const { return InitDone.load(); }
    /// A request to stop that Execute may poll; ThreadMain clears it as it begins.
    bool IsStopRequested() const { return StopFlag.load(); }
    void RequestStop() { StopFlag.store(true); }
    /// When set before the run ends, ThreadEntry destroys the object right after ThreadMain.
    bool IsAutoDelete() const { return AutoDelete.load(); }
    void SetAutoDelete(bool autoDelete) { AutoDelete.store(autoDelete); }
    /// A handle of the running thread, valid only while ThreadMain runs; null outside it.
    Platform::ThreadHandle GetHandle() const { return Handle.load(); }
    /// Id of the thread that ran ThreadMain last; 0 before the first run.
    uint32_t GetThreadId() const { return ThreadId.load(); }

protected:
    static constexpr uint32_t LiveWord = 0x4C495645; // "LIVE"
    static constexpr uint32_t DeadWord = 0x44454144; // "DEAD"

    std::atomic<uint32_t> Magic{LiveWord};
    std::atomic<bool> Running{false};
    std::atomic<bool> InitDone{false};
    std::atomic<bool> StopFlag{false};
    std::atomic<bool> AutoDelete{false};
    std::atomic<Platform::ThreadHandle> Handle{nullptr};
    std::atomic<uint32_t> ThreadId{0};
};

/// A plain function call run by FunctionThreadEntry, created with new; the entry routine deletes it.
struct ThreadCall {
    void (*Function)(void* argument) = nullptr;
    void* Argument = nullptr;
};

/// An object run by TaskThreadEntry, created with new; the entry routine deletes it after Run.
class ThreadTask {
public:
    ThreadTask() noexcept = default;
    ThreadTask(const ThreadTask&) = delete;
    ThreadTask& operator=(const ThreadTask&) = delete;

    /// The work, run on the task's thread.
    virtual void Run() = 0;
    virtual ~ThreadTask() = default;

    /// True while TaskThreadEntry runs the task.
    bool IsBusy() const { return Busy.load(); }

protected:
    std::atomic<bool> Busy{false};

    friend void TaskThreadEntry(ThreadTask* task);
};

/// Runs a Thread on the calling thread between AttachThread and DetachThread: ThreadMain, then, when
/// AutoDelete is set, destroys the object.
void ThreadEntry(Thread* thread);
/// Runs call->Function(call->Argument) between AttachThread and DetachThread, then deletes the call.
void FunctionThreadEntry(ThreadCall* call);
/// Marks the task busy and runs it between AttachThread and DetachThread, then deletes it.
void TaskThreadEntry(ThreadTask* task);

} // namespace nxCore
