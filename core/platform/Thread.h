// Thread services of the platform: critical sections, thread ids, thread-local slots and thread handles.
#pragma once

#include <cstdint>

namespace nxCore::Platform {

/// The system's mutual exclusion between threads of one process (a Win32 critical section, a POSIX
/// mutex). It is not recursive: a thread that holds it must not enter it again. Not copied or moved.
class CriticalSection {
public:
    CriticalSection() noexcept;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;
    /// Must not be held by any thread.
    ~CriticalSection();

    /// Blocks until the calling thread holds the section.
    void Enter() noexcept;
    /// Gives the section up; only the thread that holds it may call this.
    void Leave() noexcept;

private:
    // Room for the system's object, whose layout only the backend knows.
    alignas(16) unsigned char Storage[64];
};

/// Id of the calling thread: never 0, and no two threads that are alive at the same time share one.
/// Ids of threads that have ended may be given to new threads.
uint32_t CurrentThreadId() noexcept;

/// A thread-local storage slot: one pointer-sized value per thread, null in every thread when the slot is
/// allocated. Values are not cleaned up when a thread ends.
using TlsSlot = uint32_t;

/// Allocates a slot; false when the process has none left.
bool AllocateTlsSlot(TlsSlot& slot) noexcept;
/// Gives back a slot from AllocateTlsSlot; the values stored in it are forgotten, not freed.
void FreeTlsSlot(TlsSlot slot) noexcept;
/// The calling thread's value of the slot (null until this thread stores one).
void* GetTlsValue(TlsSlot slot) noexcept;
/// Stores the calling thread's value of the slot.
void SetTlsValue(TlsSlot slot, void* value) noexcept;

/// A handle of a system thread, null for none. Each handle is released exactly once by CloseThreadHandle.
using ThreadHandle = void*;

/// The routine a started thread runs with its argument; the thread ends when the routine returns.
using ThreadRoutine = void (*)(void* argument);

/// Starts a system thread that runs routine(argument). Returns its handle, which the caller may wait on
/// and must close, or null when the system cannot start a thread (the routine then never runs).
ThreadHandle StartThread(ThreadRoutine routine, void* argument) noexcept;

/// Blocks until the thread of a handle from StartThread has ended, then returns true (at once on later
/// calls). False when the wait fails. Only handles from StartThread may be waited on, and not by the
/// thread they name.
bool WaitThread(ThreadHandle handle) noexcept;

/// A new handle of the calling thread, valid in every thread of the process until closed; null when the
/// system refuses.
ThreadHandle DuplicateCurrentThreadHandle() noexcept;

/// Releases a handle; null is ignored. Closing the handle of a running thread lets it run on.
void CloseThreadHandle(ThreadHandle handle) noexcept;

} // namespace nxCore::Platform
