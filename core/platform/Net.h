// Network services of the platform: starting the sockets, numeric IPv4 and IPv6 text, name lookups of
// either family, and TCP connection attempts.
#pragma once

#include <cstdint>

namespace nxCore::Platform {

/// The address family of IPv4 (AF_INET), the same value on every platform we build for.
inline constexpr uint16_t AddressFamilyIPv4 = 2;

/// What ParseIPv4 gives for text it cannot read (INADDR_NONE); 255.255.255.255 gives it too.
inline constexpr uint32_t InvalidIPv4 = 0xFFFFFFFFu;

/// An IPv4 socket address, byte for byte the platform's 16-byte sockaddr_in: the family, the port and the
/// address in network byte order, eight zero bytes.
struct SocketAddressV4 {
    uint16_t Family;
    uint16_t Port;
    uint32_t Address;
    uint8_t Zero[8];
};
static_assert(sizeof(SocketAddressV4) == 16);

/// Makes the sockets of this process usable. Windows starts Windows Sockets with the version word 0x0102
/// and reports whether that worked; POSIX has nothing to start and reports true. Each successful call is
/// matched by one StopSockets.
bool StartSockets();

/// Ends one StartSockets (Windows: WSACleanup; POSIX: nothing). A plain function, fit for atexit.
void StopSockets();

/// Makes room for `wanted` open descriptors, for lookups that each open sockets of their own, and returns
/// how many the process may have open. POSIX raises the soft limit of open files toward `wanted`, never
/// past the hard one, and returns the limit it then has (INT_MAX when there is none); Windows has no such
/// limit for sockets and returns INT_MAX.
int MakeRoomForDescriptors(int wanted);

/// The address, in network byte order, of IPv4 text in the forms inet_addr reads (dotted decimal, and
/// the shorter, octal and hexadecimal forms), or InvalidIPv4 when the text is none of them. Never asks
/// a resolver.
uint32_t ParseIPv4(const char* text);

/// Whether `text` is IPv4 text in those forms, 255.255.255.255 (whose address is InvalidIPv4) included.
/// Never asks a resolver.
bool IsIPv4Text(const char* text);

/// How a lookup ended.
enum class LookupOutcome {
    Found,      ///< the resolver gave an IPv4 address
    NoSuchName, ///< the resolver answered that the name, or an IPv4 address of it, does not exist
    NoAnswer,   ///< the resolver could not answer: no name server replied, one failed, or the system did
};

/// Asks the system's resolver for the IPv4 addresses of `name` (Windows: gethostbyname; POSIX: getaddrinfo
/// with AF_INET). Found with the first address of the answer in `address` (network byte order); otherwise
/// `address` is untouched, and the outcome tells an answer that the name or its IPv4 address does not exist
/// (POSIX EAI_NONAME, EAI_NODATA, EAI_ADDRFAMILY; Windows WSAHOST_NOT_FOUND, WSANO_DATA), or an answer
/// whose addresses are not 4 bytes long, from a resolver that could not answer (every other failure:
/// EAI_AGAIN, EAI_FAIL, EAI_SYSTEM; WSATRY_AGAIN, WSANO_RECOVERY). Blocks the calling thread for as long as
/// the resolver takes. On Windows the sockets must have been started. Safe on several threads at once:
/// getaddrinfo is, and gethostbyname keeps its answer in one structure per thread, which this copies the
/// address out of before it returns.
LookupOutcome LookupIPv4(const char* name, uint32_t& address);

/// An IPv6 address: its 16 bytes in network order.
struct AddressV6 {
    uint8_t Bytes[16];
};

/// Whether `text` is an IPv6 address in the forms inet_pton reads with AF_INET6 (no brackets, no zone
/// index; an IPv4 part at the end in dotted decimal without leading zeros, on both systems), and if so its
/// address. Never asks a resolver.
bool ParseIPv6(const char* text, AddressV6& address);

/// Asks the system's resolver for the IPv6 addresses of `name` (getaddrinfo with AF_INET6 on both systems,
/// so that the hosts file and every name service take part): LookupIPv4's outcomes, with the first IPv6
/// address of the answer. An IPv4 address mapped into IPv6 does not count. The sockets must have been
/// started on Windows; safe on several threads at once.
LookupOutcome LookupIPv6(const char* name, AddressV6& address);

/// How a TCP connection attempt ended.
enum class ConnectOutcome {
    Connected,   ///< the peer accepted the connection
    Refused,     ///< the peer refused it: nothing listens on the port (a reset)
    Unreachable, ///< the system could not send it there: no route to the network or host, or an address it
                 ///< cannot use
    TimedOut,    ///< no answer came within the limit
    NoSocket,    ///< no socket could be made for it (out of descriptors or memory)
};

/// Tries a TCP connection to `address` (network byte order) at `port` (the machine's own order), waits at
/// most `milliseconds` for it to complete, and closes it at once, having sent nothing. The socket is never
/// inherited. Blocks the calling thread; safe on several threads at once; on Windows the sockets must have
/// been started. Windows, unlike POSIX, tries a refused connection again for a while before it gives up,
/// so a refusal there may end as TimedOut when the limit is short.
ConnectOutcome TryConnectIPv4(uint32_t address, uint16_t port, int milliseconds);
/// TryConnectIPv4 for an IPv6 address (scope 0: a link-local address cannot be reached this way).
ConnectOutcome TryConnectIPv6(const AddressV6& address, uint16_t port, int milliseconds);

} // namespace nxCore::Platform
