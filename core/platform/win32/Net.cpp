// Win32 network services: Windows Sockets 2.1 start (version word 0x0102), inet_addr and gethostbyname for
// IPv4, inet_pton and getaddrinfo for IPv6, and non-blocking connection attempts.
#include "core/platform/Net.h"

#include "core/platform/win32/Windows.h"

#include <climits>
#include <cstddef>
#include <cstring>

#include "core/platform/detail/ConnectTargets.h"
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

namespace {

ConnectOutcome OutcomeOfConnectError(int error) {
    return detail::OutcomeOfConnectError(error, {WSAECONNREFUSED, WSAETIMEDOUT, WSAECONNRESET});
}

// Waits at most `milliseconds` until the connection that `socket` has under way completes (the socket
// becomes writable) or fails (select reports it among the exceptions, its error in SO_ERROR).
ConnectOutcome AwaitConnection(SOCKET socket, int milliseconds) {
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socket, &writable);
    FD_SET(socket, &failed);
    if (milliseconds < 0)
        milliseconds = 0;
    timeval limit{milliseconds / 1000, milliseconds % 1000 * 1000};
    const int ready = select(0, nullptr, &writable, &failed, &limit);
    if (ready == 0)
        return ConnectOutcome::TimedOut;
    if (ready < 0)
        return ConnectOutcome::Unreachable;
    if (FD_ISSET(socket, &writable))
        return ConnectOutcome::Connected;
    int error = 0;
    int length = sizeof error;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
        return ConnectOutcome::Unreachable;
    return OutcomeOfConnectError(error);
}

// An attempt on the system's socket address `target` (sockaddr_in or sockaddr_in6).
template <typename SocketAddress> ConnectOutcome TryConnect(const SocketAddress& target, int milliseconds) {
    const auto* address = reinterpret_cast<const sockaddr*>(&target);
    SOCKET socket =
        WSASocketW(address->sa_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    // Windows 7 before its first service pack does not know the flag; the program starts no other process.
    if (socket == INVALID_SOCKET && WSAGetLastError() == WSAEINVAL)
        socket = WSASocketW(address->sa_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, 0);
    if (socket == INVALID_SOCKET)
        return ConnectOutcome::NoSocket;
    // Windows makes IPv6 sockets IPv6-only: an IPv4 address mapped into IPv6 is reached over IPv4 only
    // when that is turned off, as it is on Linux by default.
    const DWORD off = 0;
    if (address->sa_family == AF_INET6)
        setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&off), sizeof off);
    u_long nonBlocking = 1;
    ConnectOutcome outcome = ConnectOutcome::NoSocket;
    if (ioctlsocket(socket, FIONBIO, &nonBlocking) == 0) {
        if (connect(socket, address, sizeof target) == 0)
            outcome = ConnectOutcome::Connected;
        else
            outcome = WSAGetLastError() == WSAEWOULDBLOCK ? AwaitConnection(socket, milliseconds)
                                                          : OutcomeOfConnectError(WSAGetLastError());
    }
    closesocket(socket);
    return outcome;
}

} // namespace

ConnectOutcome TryConnectIPv4(uint32_t address, uint16_t port, int milliseconds) {
    return TryConnect(detail::IPv4Target<sockaddr_in>(AF_INET, address, port), milliseconds);
}

ConnectOutcome TryConnectIPv6(const AddressV6& address, uint16_t port, int milliseconds) {
    return TryConnect(detail::IPv6Target<sockaddr_in6>(AF_INET6, address, port), milliseconds);
}

} // namespace nxCore::Platform
