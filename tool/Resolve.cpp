// Host name resolution of the tool, over the platform's network services.
#include "tool/Resolve.h"

#include <cstdlib>
#include <cstring>

using namespace nxCore;

namespace {

// Set by the first start attempt and never reset: the sockets are started at most once per process.
bool SocketsStarted = false;
bool SocketsUsable = false;

// Values whose bytes in memory are in network byte order, whatever the machine's own order.
uint32_t NetworkAddress(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t bytes[4] = {a, b, c, d};
    uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

uint16_t NetworkPort(uint16_t port) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port & 0xFF)};
    uint16_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

Resolution FindAddress(const char* name, uint32_t& address) {
    // An IPv6 literal names no IPv4 address; cut at its first ":" it would be taken for a number ("2001"
    // is 0.0.7.209).
    if (IsIPv6Literal(name))
        return Resolution::NoSuchName;
    const char* end = std::strchr(name, ':');
    const size_t length = end ? static_cast<size_t>(end - name) : std::strlen(name);
    // Too long for DNS: never sent. Empty: Windows would answer with this machine's own addresses.
    if (length == 0 || length > MaxHostNameLength)
        return Resolution::NoSuchName;
    char host[MaxHostNameLength + 1];
    std::memcpy(host, name, length);
    host[length] = '\0';
    const uint32_t numeric = ParseIPv4(host);
    if (numeric != InvalidIPv4) {
        address = numeric;
        return Resolution::Found;
    }
    return LookupIPv4(host, address);
}

} // namespace

bool IsIPv6Literal(const char* name) {
    const char* colon = std::strchr(name, ':');
    return name[0] == '[' || (colon && std::strchr(colon + 1, ':'));
}

bool InitSockets() {
    if (!SocketsStarted) {
        SocketsStarted = true;
        SocketsUsable = StartSockets();
        std::atexit(StopSockets);
    }
    return SocketsUsable;
}

Resolution ResolveHost(const char* name, SocketAddress& address) {
    InitSockets();
    address.Address = NetworkAddress(127, 0, 0, 1);
    // A lookup that finds nothing leaves the address alone: it keeps the fallback.
    const Resolution found = name ? FindAddress(name, address.Address) : Resolution::NoSuchName;
    address.Port = NetworkPort(80);
    return found;
}

String AddressToText(const SocketAddress& address) {
    uint8_t bytes[4];
    std::memcpy(bytes, &address.Address, sizeof bytes);
    return String::Format("%d.%d.%d.%d", bytes[0], bytes[1], bytes[2], bytes[3]);
}

void InitAddress(SocketAddress& address) {
    std::memset(&address, 0, sizeof address);
    address.Family = AddressFamilyIPv4;
}
