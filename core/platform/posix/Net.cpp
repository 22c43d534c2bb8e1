// POSIX network services: nothing to start, inet_addr and inet_pton, getaddrinfo for each family, and
// non-blocking connection attempts.
#include "core/platform/Net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/platform/Time.h"
#include "core/platform/detail/ConnectTargets.h"
#include "core/platform/detail/FirstIPv6.h"

namespace nxCore::Platform {

static_assert(AddressFamilyIPv4 == AF_INET);
static_assert(InvalidIPv4 == INADDR_NONE);
static_assert(sizeof(SocketAddressV4) == sizeof(sockaddr_in));
static_assert(offsetof(SocketAddressV4, Port) == offsetof(sockaddr_in, sin_port));
static_assert(offsetof(SocketAddressV4, Address) == offsetof(sockaddr_in, sin_addr));

bool StartSockets() {
    return true;
}

void StopSockets() {}

int MakeRoomForDescriptors(int wanted) {
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    const rlim_t want = wanted > 0 ? static_cast<rlim_t>(wanted) : 0;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < want) {
        const rlim_t raised =
            limit.rlim_max == RLIM_INFINITY || limit.rlim_max > want ? want : limit.rlim_max;
        const rlim_t before = limit.rlim_cur;
        limit.rlim_cur = raised;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            limit.rlim_cur = before;
    }
    return limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > INT_MAX ? INT_MAX
                                                                       : static_cast<int>(limit.rlim_cur);
}

uint32_t ParseIPv4(const char* text) {
    return inet_addr(text);
}

bool IsIPv4Text(const char* text) {
    in_addr address;
    return inet_aton(text, &address) != 0;
}

namespace {

// What getaddrinfo's failure says: that the name has no address of the family asked for, or that no
// answer could be had.
LookupOutcome OutcomeOf(int error) {
    switch (error) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
        return LookupOutcome::NoSuchName;
    default:
        return LookupOutcome::NoAnswer;
    }
}

// Asks the resolver for the addresses of `name` in one family and gives its answers to `take`, which
// tells whether they held one and stores it.
template <typename Take> LookupOutcome LookUp(const char* name, int family, Take take) {
    addrinfo hints{};
    hints.ai_family = family;
    addrinfo* results = nullptr;
    const int error = getaddrinfo(name, nullptr, &hints, &results);
    if (error != 0)
        return OutcomeOf(error);
    const bool found = take(results);
    freeaddrinfo(results);
    return found ? LookupOutcome::Found : LookupOutcome::NoSuchName;
}

} // namespace

bool ParseIPv6(const char* text, AddressV6& address) {
    return inet_pton(AF_INET6, text, address.Bytes) == 1;
}

LookupOutcome LookupIPv6(const char* name, AddressV6& address) {
    return LookUp(name, AF_INET6, [&](const addrinfo* results) {
        return detail::FirstIPv6<addrinfo, sockaddr_in6>(results, address);
    });
}

LookupOutcome LookupIPv4(const char* name, uint32_t& address) {
    return LookUp(name, AF_INET, [&](const addrinfo* results) {
        if (!results || !results->ai_addr || results->ai_addrlen < sizeof(sockaddr_in))
            return false;
        address = reinterpret_cast<const sockaddr_in*>(results->ai_addr)->sin_addr.s_addr;
        return true;
    });
}

namespace {

ConnectOutcome OutcomeOfConnectError(int error) {
    return detail::OutcomeOfConnectError(error, {ECONNREFUSED, ETIMEDOUT, ECONNRESET});
}

// Waits until the connection that `socket` has under way completes or fails, for at most `milliseconds`
// in all (none when it is 0 or less): a signal that wakes the wait early does not lengthen it.
ConnectOutcome AwaitConnection(int socket, int milliseconds) {
    const uint32_t start = TickCount();
    pollfd waiting{socket, POLLOUT, 0};
    for (;;) {
        const uint32_t waited = TickCount() - start;
        const int left =
            milliseconds > static_cast<int>(waited) ? milliseconds - static_cast<int>(waited) : 0;
        const int ready = poll(&waiting, 1, left);
        if (ready > 0)
            break;
        if (ready == 0)
            return ConnectOutcome::TimedOut;
        if (errno != EINTR)
            return ConnectOutcome::Unreachable;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return ConnectOutcome::Unreachable;
    return OutcomeOfConnectError(error);
}

// An attempt on the system's socket address `target` (sockaddr_in or sockaddr_in6).
template <typename SocketAddress> ConnectOutcome TryConnect(const SocketAddress& target, int milliseconds) {
    const auto* address = reinterpret_cast<const sockaddr*>(&target);
    const int socket = ::socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (socket < 0)
        return ConnectOutcome::NoSocket;
    // An IPv4 address mapped into IPv6 is reached over IPv4, whatever the system's default for new sockets.
    const int off = 0;
    if (address->sa_family == AF_INET6)
        setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    ConnectOutcome outcome = ConnectOutcome::Connected;
    // Interrupted, a non-blocking connection goes on as if it were under way.
    if (connect(socket, address, sizeof target) != 0)
        outcome = errno == EINPROGRESS || errno == EINTR ? AwaitConnection(socket, milliseconds)
                                                         : OutcomeOfConnectError(errno);
    close(socket);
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
