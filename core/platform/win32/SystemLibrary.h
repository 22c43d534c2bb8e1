// Functions of system DLLs that only some runs call, loaded on first use instead of at start: each DLL a
// program imports is loaded before main, and under Wine some cost tens of milliseconds a run.
#pragma once

#include "core/platform/win32/Windows.h"

namespace nxCore::Platform::Win32 {

/// The system DLL `library` ("ws2_32.dll"), loaded from the system folder only: never from the program's
/// folder or the current one, where anyone could put a DLL of that name. Null when it cannot be loaded, with
/// the system's error for it. A DLL already loaded is only counted once more; nothing unloads it.
HMODULE LoadSystemLibrary(const char* library);

/// The function `name` of the system DLL `library`, or null when either is missing, with the system's error.
FARPROC FindSystemFunction(const char* library, const char* name);

/// The function `name` of the system DLL `library`. When either is missing (a system without them could not
/// have started a program that imports them), writes a message naming both and the system's reason to
/// standard error, and ends the process with status -1: never a null function to call.
FARPROC RequireSystemFunction(const char* library, const char* name);

/// RequireSystemFunction as the type of the declared function: a call site keeps the result in a static, so
/// the lookup is made once (thread-safe), as in
///     static const auto combine = SystemFunction<decltype(PathCombineA)>("shlwapi.dll", "PathCombineA");
/// where decltype names the declaration without importing it.
template <typename Function> Function* SystemFunction(const char* library, const char* name) {
    // Through the generic function type, which the compiler takes as meant for such a cast.
    return reinterpret_cast<Function*>(reinterpret_cast<void (*)()>(RequireSystemFunction(library, name)));
}

} // namespace nxCore::Platform::Win32
