// Win32 network services: Windows Sockets 2.1 start (version word 0x0102), inet_addr and gethostbyname.
#include "core/platform/Net.h"

#include "core/platform/win32/Windows.h"

#include <cstddef>
#include <cstring>

namespace nxCore::Platform {

static_assert(AddressFamilyIPv4 == AF_INET);
static_assert(InvalidIPv4 == INADDR_NONE);
static_assert(sizeof(SocketAddressV4) == sizeof(sockaddr_in));
static_assert(offsetof(SocketAddressV4, Port) == offsetof(sockaddr_in, sin_port));
static_assert(offsetof(SocketAddressV4, Address) == offsetof(sockaddr_in, sin_addr));

bool StartSockets() {
    WSADATA data;
    return WSAStartup(0x0102, &data) == 0;
}

void StopSockets() {
    WSACleanup();
}

uint32_t ParseIPv4(const char* text) {
    return inet_addr(text);
}

LookupOutcome LookupIPv4(const char* name, uint32_t& address) {
    // Windows Sockets keeps the answer in storage of the calling thread: one hostent per thread, which
    // only the next gethostbyname or gethostbyaddr on that same thread overwrites. Lookups on other
    // threads leave it alone, so this is safe on several threads as long as the address is copied out
    // before this thread asks again; it is, at once, and nothing keeps a pointer into the entry.
    const hostent* entry = gethostbyname(name);
    if (!entry) {
        // The error of a failed lookup is the calling thread's, like the answer.
        const int error = WSAGetLastError();
        return error == WSAHOST_NOT_FOUND || error == WSANO_DATA ? LookupOutcome::NoSuchName
                                                                 : LookupOutcome::NoAnswer;
    }
    if (entry->h_length != 4 || !entry->h_addr_list || !entry->h_addr_list[0])
        return LookupOutcome::NoSuchName;
    std::memcpy(&address, entry->h_addr_list[0], 4);
    return LookupOutcome::Found;
}

} // namespace nxCore::Platform
