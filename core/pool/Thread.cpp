// Thread: the run of a Thread object and the three thread entry routines.
#include "core/pool/Thread.h"

#include "core/pool/ThreadRecordTable.h"

namespace nxCore {

void Thread::ThreadMain() {
    // A failed duplication leaves no handle; the close at the end then has nothing to do.
    Handle.store(Platform::DuplicateCurrentThreadHandle());
    ThreadId.store(Platform::CurrentThreadId());
    Running.store(true);
    StopFlag.store(false);
    const bool ok = Initialize();
    InitDone.store(true);
    if (ok)
        Execute();
    Finalize(ok);
    // The handle goes first: once Running reads false, the run no longer touches the object.
    Platform::CloseThreadHandle(Handle.exchange(nullptr));
    Running.store(false);
}

bool Thread::Initialize() {
    return true;
}

void Thread::Execute() {}

void Thread::Finalize(bool) {}

bool Thread::IsValid() const {
    return Magic.load() == LiveWord;
}

Thread::~Thread() {
    Magic.store(DeadWord);
}

void ThreadEntry(Thread* thread) {
    AttachThread();
    thread->ThreadMain();
    if (thread->IsAutoDelete())
        delete thread;
    DetachThread();
}

void FunctionThreadEntry(ThreadCall* call) {
    AttachThread();
    call->Function(call->Argument);
    delete call;
    DetachThread();
}

void TaskThreadEntry(ThreadTask* task) {
    task->Busy.store(true);
    AttachThread();
    task->Run();
    DetachThread();
    task->Busy.store(false);
    delete task;
}

} // namespace nxCore
