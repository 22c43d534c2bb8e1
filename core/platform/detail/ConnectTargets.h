// The socket addresses of a connection attempt and the reading of its error, shared by both systems, whose
// sockaddr_in and sockaddr_in6 have the same fields.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/platform/Net.h"

namespace nxCore::Platform::detail {

/// A port in network byte order, whatever the machine's own order.
inline uint16_t NetworkOrderPort(uint16_t port) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port & 0xFF)};
    uint16_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

/// The system's sockaddr_in (SocketAddress4) for an address in network byte order and a port.
template <typename SocketAddress4> SocketAddress4 IPv4Target(int family, uint32_t address, uint16_t port) {
    SocketAddress4 target{};
    target.sin_family = static_cast<decltype(target.sin_family)>(family);
    target.sin_port = NetworkOrderPort(port);
    target.sin_addr.s_addr = address;
    return target;
}

/// The system's sockaddr_in6 (SocketAddress6) for an address and a port, scope 0.
template <typename SocketAddress6>
SocketAddress6 IPv6Target(int family, const AddressV6& address, uint16_t port) {
    SocketAddress6 target{};
    target.sin6_family = static_cast<decltype(target.sin6_family)>(family);
    target.sin6_port = NetworkOrderPort(port);
    std::memcpy(&target.sin6_addr, address.Bytes, sizeof address.Bytes);
    return target;
}

/// The system's codes of the errors that a connection attempt tells apart.
struct ConnectErrorCodes {
    int Refused;
    int TimedOut;
    int Reset;
};

/// What a connection attempt's error says; 0, none, is a completed connection. A reset comes only once the
/// handshake is done (one during the handshake reads as a refusal): the port answered, and its program
/// closed the connection at once. Every error other than these means the system could not send the
/// attempt there.
inline ConnectOutcome OutcomeOfConnectError(int error, const ConnectErrorCodes& codes) {
    if (error == 0)
        return ConnectOutcome::Connected;
    if (error == codes.Refused)
        return ConnectOutcome::Refused;
    if (error == codes.Reset)
        return ConnectOutcome::Connected;
    return error == codes.TimedOut ? ConnectOutcome::TimedOut : ConnectOutcome::Unreachable;
}

} // namespace nxCore::Platform::detail
