// Starters: system threads that run the library's entry routines.
#include "core/pool/StartedThread.h"

#include <utility>

#include "core/pool/Thread.h"

namespace nxCore {

namespace {

// Runs the library's entry routines on system threads. Each starter passes its pointer untyped
// along with the adapter that casts it back, so the two must name the same type. The handle goes
// straight into a StartedThread; a failed start leaves it null.
void RunThread(void* argument) {
    ThreadEntry(static_cast<Thread*>(argument));
}

void RunCall(void* argument) {
    FunctionThreadEntry(static_cast<ThreadCall*>(argument));
}

void RunTask(void* argument) {
    TaskThreadEntry(static_cast<ThreadTask*>(argument));
}

} // namespace

StartedThread::StartedThread(StartedThread&& other) noexcept : Handle(std::exchange(other.Handle, nullptr)) {}

StartedThread& StartedThread::operator=(StartedThread&& other) noexcept {
    // Without this test a self-move would close the handle and then keep it.
    if (this != &other) {
        Platform::CloseThreadHandle(Handle);
        Handle = std::exchange(other.Handle, nullptr);
    }
    return *this;
}

StartedThread::~StartedThread() {
    Platform::CloseThreadHandle(Handle);
}

bool StartedThread::Wait() noexcept {
    // Waiting leaves the handle open, and an ended thread stays signalled, so a second Wait
    // returns at once.
    return Handle && Platform::WaitThread(Handle);
}

StartedThread StartThread(Thread* thread) noexcept {
    return StartedThread(Platform::StartThread(RunThread, thread));
}

StartedThread StartFunctionThread(ThreadCall* call) noexcept {
    return StartedThread(Platform::StartThread(RunCall, call));
}

StartedThread StartTaskThread(ThreadTask* task) noexcept {
    return StartedThread(Platform::StartThread(RunTask, task));
}

} // namespace nxCore
