// Starters of the thread entry routines, and StartedThread, which owns the handle of a started thread.
#pragma once

#include "core/platform/Thread.h"

namespace nxCore {

class Thread;
class ThreadTask;
struct ThreadCall;

/// The handle of a system thread started by one of the starters below; closes it when destroyed, which
/// lets the thread run on. Moves, but is not copied.
class StartedThread {
public:
    StartedThread() noexcept = default;
    explicit StartedThread(Platform::ThreadHandle handle) noexcept : Handle(handle) {}
    StartedThread(StartedThread&& other) noexcept;
    StartedThread& operator=(StartedThread&& other) noexcept;
    ~StartedThread();

    /// False when the system could not start the thread.
    bool IsStarted() const { return Handle != nullptr; }
    /// Blocks until the thread has ended; false when it never started or the wait failed. Must not be
    /// called on the thread itself.
    bool Wait() noexcept;

private:
    Platform::ThreadHandle Handle = nullptr;
};

/// Starts a system thread that runs ThreadEntry(thread). The object must stay alive until the thread has
/// ended (Wait), or carry AutoDelete. When the start fails nothing runs.
StartedThread StartThread(Thread* thread) noexcept;

/// Starts a system thread that runs FunctionThreadEntry(call); the thread owns and deletes the call.
/// When the start fails the call stays with the caller.
StartedThread StartFunctionThread(ThreadCall* call) noexcept;

/// Starts a system thread that runs TaskThreadEntry(task); the thread owns and deletes the task. When
/// the start fails the task stays with the caller.
StartedThread StartTaskThread(ThreadTask* task) noexcept;

} // namespace nxCore
