// Win32 network services: Windows Sockets 2.1 start (version word 0x0102), inet_addr and gethostbyname for
// IPv4, inet_pton and getaddrinfo for IPv6.
#include "core/platform/Net.h"

#include "core/platform/win32/Windows.h"

#include <climits>
#include <cstddef>
#include <cstring>

#include "core/platform/detail/FirstIPv6.h"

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

int MakeRoomForDescriptors(int) {
    return INT_MAX;
}

uint32_t ParseIPv4(const char* text) {
    return inet_addr(text);
}

bool IsIPv4Text(const char* text) {
    if (inet_addr(text) != INADDR_NONE)
        return true;
    // The one address inet_addr cannot give: the lenient form of the Rtl reader takes its spellings, and its
    // terminator says whether that was all of the text.
    char* end = nullptr;
    IN_ADDR address;
    return RtlIpv4StringToAddressA(text, FALSE, &end, &address) == 0 && *end == '\0';
}

namespace {

// What a failed lookup's error says: that the name or an address of its family does not exist, or that
// no answer could be had. getaddrinfo and gethostbyname give the same codes.
LookupOutcome OutcomeOf(int error) {
    return error == WSAHOST_NOT_FOUND || error == WSANO_DATA ? LookupOutcome::NoSuchName
                                                             : LookupOutcome::NoAnswer;
}

// Whether the IPv4 part at the end of IPv6 text has a number with a leading zero ("::ffff:01.2.3.4"), which
// Windows' inet_pton reads and glibc's, like the standard text form, does not.
bool HasLeadingZeroInIPv4Part(const char* text) {
    const char* colon = std::strrchr(text, ':');
    if (!colon || !std::strchr(colon, '.'))
        return false;
    for (const char* number = colon + 1; number; number = std::strchr(number, '.')) {
        if (*number == '.')
            ++number;
        if (number[0] == '0' && number[1] >= '0' && number[1] <= '9')
            return true;
    }
    return false;
}

} // namespace

bool ParseIPv6(const char* text, AddressV6& address) {
    return !HasLeadingZeroInIPv4Part(text) && inet_pton(AF_INET6, text, address.Bytes) == 1;
}

LookupOutcome LookupIPv6(const char* name, AddressV6& address) {
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    addrinfo* results = nullptr;
    // getaddrinfo gives its error as the result.
    const int error = getaddrinfo(name, nullptr, &hints, &results);
    if (error != 0)
        return OutcomeOf(error);
    const bool found = detail::FirstIPv6<addrinfo, sockaddr_in6>(results, address);
    freeaddrinfo(results);
    return found ? LookupOutcome::Found : LookupOutcome::NoSuchName;
}

LookupOutcome LookupIPv4(const char* name, uint32_t& address) {
    // Windows Sockets keeps the answer in storage of the calling thread: one hostent per thread, which
    // only the next gethostbyname or gethostbyaddr on that same thread overwrites. Lookups on other
    // threads leave it alone, so this is safe on several threads as long as the address is copied out
    // before this thread asks again; it is, at once, and nothing keeps a pointer into the entry.
    const hostent* entry = gethostbyname(name);
    if (!entry) {
        // The error of a failed lookup is the calling thread's, like the answer.
        return OutcomeOf(WSAGetLastError());
    }
    if (entry->h_length != 4 || !entry->h_addr_list || !entry->h_addr_list[0])
        return LookupOutcome::NoSuchName;
    std::memcpy(&address, entry->h_addr_list[0], 4);
    return LookupOutcome::Found;
}

} // namespace nxCore::Platform
