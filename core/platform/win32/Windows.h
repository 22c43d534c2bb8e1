// The one place that includes the Windows headers, with the settings every Win32 backend file shares.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

// winsock2.h must come before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>
// After them: the Rtl text forms of addresses.
#include <windows.h>

#include <mstcpip.h>
#include <shlwapi.h>
