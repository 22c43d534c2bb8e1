// POSIX thread services: pthread mutexes, keys and threads; thread ids from gettid.
#include "core/platform/Thread.h"

#include <new>
#include <pthread.h>
#include <unistd.h>

namespace nxCore::Platform {

namespace {

pthread_mutex_t& Mutex(unsigned char* storage) {
    return *std::launder(reinterpret_cast<pthread_mutex_t*>(storage));
}

// A handle is a small heap record: the thread and whether this handle may join it. A handle from
// StartThread joins once and remembers that; a duplicated handle only names the thread.
struct PosixThread {
    pthread_t Id;
    bool Joinable;
    bool Joined;
};

struct StartRecord {
    ThreadRoutine Routine;
    void* Argument;
};

void* RunStartRecord(void* argument) {
    const StartRecord start = *static_cast<StartRecord*>(argument);
    delete static_cast<StartRecord*>(argument);
    start.Routine(start.Argument);
    return nullptr;
}

} // namespace

static_assert(sizeof(pthread_mutex_t) <= 64 && alignof(pthread_mutex_t) <= 16);
static_assert(sizeof(pthread_key_t) <= sizeof(TlsSlot));

CriticalSection::CriticalSection() noexcept {
    new (Storage) pthread_mutex_t;
    pthread_mutex_init(&Mutex(Storage), nullptr);
}

CriticalSection::~CriticalSection() {
    pthread_mutex_destroy(&Mutex(Storage));
}

void CriticalSection::Enter() noexcept {
    pthread_mutex_lock(&Mutex(Storage));
}

void CriticalSection::Leave() noexcept {
    pthread_mutex_unlock(&Mutex(Storage));
}

uint32_t CurrentThreadId() noexcept {
    // gettid is a system call; a thread's id never changes, so each thread asks once.
    thread_local const uint32_t id = static_cast<uint32_t>(gettid());
    return id;
}

bool AllocateTlsSlot(TlsSlot& slot) noexcept {
    pthread_key_t key;
    if (pthread_key_create(&key, nullptr) != 0)
        return false;
    slot = static_cast<TlsSlot>(key);
    return true;
}

void FreeTlsSlot(TlsSlot slot) noexcept {
    pthread_key_delete(static_cast<pthread_key_t>(slot));
}

void* GetTlsValue(TlsSlot slot) noexcept {
    return pthread_getspecific(static_cast<pthread_key_t>(slot));
}

void SetTlsValue(TlsSlot slot, void* value) noexcept {
    pthread_setspecific(static_cast<pthread_key_t>(slot), value);
}

ThreadHandle StartThread(ThreadRoutine routine, void* argument) noexcept {
    auto* start = new (std::nothrow) StartRecord{routine, argument};
    auto* thread = new (std::nothrow) PosixThread{pthread_t(), true, false};
    if (!start || !thread || pthread_create(&thread->Id, nullptr, RunStartRecord, start) != 0) {
        delete start;
        delete thread;
        return nullptr;
    }
    return thread;
}

bool WaitThread(ThreadHandle handle) noexcept {
    auto* thread = static_cast<PosixThread*>(handle);
    if (!thread || !thread->Joinable)
        return false;
    if (!thread->Joined && pthread_join(thread->Id, nullptr) != 0)
        return false;
    thread->Joined = true;
    return true;
}

ThreadHandle DuplicateCurrentThreadHandle() noexcept {
    return new (std::nothrow) PosixThread{pthread_self(), false, false};
}

void CloseThreadHandle(ThreadHandle handle) noexcept {
    auto* thread = static_cast<PosixThread*>(handle);
    if (!thread)
        return;
    // A thread nobody will join releases its resources itself when it ends.
    if (thread->Joinable && !thread->Joined)
        pthread_detach(thread->Id);
    delete thread;
}

} // namespace nxCore::Platform
