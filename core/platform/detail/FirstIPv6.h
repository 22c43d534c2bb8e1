// The first IPv6 address of a getaddrinfo answer, shared by both systems' lookups, whose addrinfo and
// sockaddr_in6 have the same fields.
#pragma once

#include <cstring>

#include "core/platform/Net.h"

namespace nxCore::Platform::detail {

/// Whether the address is an IPv4 address mapped into IPv6 (::ffff:a.b.c.d), which names no IPv6 host.
inline bool IsMappedIPv4(const uint8_t (&bytes)[16]) {
    static const uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(bytes, prefix, sizeof prefix) == 0;
}

/// The first IPv6 address of `results` that is not a mapped IPv4 one into `address`, and whether there is
/// one. AddressInfo is the system's addrinfo, SocketAddress6 its sockaddr_in6.
template <typename AddressInfo, typename SocketAddress6>
bool FirstIPv6(const AddressInfo* results, AddressV6& address) {
    for (const AddressInfo* result = results; result; result = result->ai_next) {
        if (!result->ai_addr || result->ai_addrlen < sizeof(SocketAddress6))
            continue;
        AddressV6 found;
        std::memcpy(found.Bytes, &reinterpret_cast<const SocketAddress6*>(result->ai_addr)->sin6_addr,
                    sizeof found.Bytes);
        if (IsMappedIPv4(found.Bytes))
            continue;
        address = found;
        return true;
    }
    return false;
}

} // namespace nxCore::Platform::detail
