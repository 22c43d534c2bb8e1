// Win32 thread services: critical sections, TLS indexes, threads started through the C runtime.
#include "core/platform/Thread.h"

#include "core/platform/win32/Windows.h"

#include <new>
#include <process.h>

namespace nxCore::Platform {

namespace {

// Carries the portable thread services over to Win32 and the C runtime. A CriticalSection builds
// the system's CRITICAL_SECTION inside its own byte storage, and Section turns those bytes back
// into the object. StartThread packs routine and argument into a heap record, which the new thread
// unpacks in RunStartRecord. Handles from StartThread and DuplicateCurrentThreadHandle stay open
// until CloseThreadHandle.
CRITICAL_SECTION& Section(unsigned char* storage) {
    return *std::launder(reinterpret_cast<CRITICAL_SECTION*>(storage));
}

struct StartRecord {
    ThreadRoutine Routine;
    void* Argument;
};

unsigned __stdcall RunStartRecord(void* argument) {
    // Copied to the new thread's stack so that the heap record is gone before the routine runs; a
    // routine that never returns then leaves no record behind.
    const StartRecord start = *static_cast<StartRecord*>(argument);
    delete static_cast<StartRecord*>(argument);
    start.Routine(start.Argument);
    return 0;
}

// A short spin before sleeping suits the pools, whose lock is held for a few counter updates.
constexpr DWORD SpinCount = 4000;

} // namespace

static_assert(sizeof(CRITICAL_SECTION) <= 64 && alignof(CRITICAL_SECTION) <= 16);
static_assert(sizeof(DWORD) == sizeof(TlsSlot));

CriticalSection::CriticalSection() noexcept {
    // Placement new begins the object's life in the bytes, which Section relies on; the system
    // call then fills it in.
    new (Storage) CRITICAL_SECTION;
    InitializeCriticalSectionAndSpinCount(&Section(Storage), SpinCount);
}

CriticalSection::~CriticalSection() {
    DeleteCriticalSection(&Section(Storage));
}

void CriticalSection::Enter() noexcept {
    EnterCriticalSection(&Section(Storage));
}

void CriticalSection::Leave() noexcept {
    LeaveCriticalSection(&Section(Storage));
}

uint32_t CurrentThreadId() noexcept {
    return GetCurrentThreadId();
}

bool AllocateTlsSlot(TlsSlot& slot) noexcept {
    const DWORD index = TlsAlloc();
    // Tested before slot is written, so a failure leaves the caller's slot as it was.
    if (index == TLS_OUT_OF_INDEXES)
        return false;
    slot = index;
    return true;
}

void FreeTlsSlot(TlsSlot slot) noexcept {
    TlsFree(slot);
}

void* GetTlsValue(TlsSlot slot) noexcept {
    return TlsGetValue(slot);
}

void SetTlsValue(TlsSlot slot, void* value) noexcept {
    TlsSetValue(slot, value);
}

ThreadHandle StartThread(ThreadRoutine routine, void* argument) noexcept {
    auto* start = new (std::nothrow) StartRecord{routine, argument};
    if (!start)
        return nullptr;
    // _beginthreadex rather than CreateThread, so that the C runtime sets itself up for the thread.
    const uintptr_t handle = _beginthreadex(nullptr, 0, RunStartRecord, start, 0, nullptr);
    // _beginthreadex reports failure as 0. No thread exists then to delete the record, so it is
    // deleted here; after a success it belongs to the new thread and must not be touched.
    if (handle == 0) {
        delete start;
        return nullptr;
    }
    return reinterpret_cast<ThreadHandle>(handle);
}

bool WaitThread(ThreadHandle handle) noexcept {
    return handle && WaitForSingleObject(handle, INFINITE) == WAIT_OBJECT_0;
}

ThreadHandle DuplicateCurrentThreadHandle() noexcept {
    HANDLE handle = nullptr;
    const HANDLE process = GetCurrentProcess();
    // GetCurrentThread gives a pseudo handle that means whichever thread uses it. The duplicate is
    // a real handle that names this thread from any other one.
    if (!DuplicateHandle(process, GetCurrentThread(), process, &handle, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return nullptr;
    return handle;
}

void CloseThreadHandle(ThreadHandle handle) noexcept {
    if (handle)
        CloseHandle(handle);
}

} // namespace nxCore::Platform
