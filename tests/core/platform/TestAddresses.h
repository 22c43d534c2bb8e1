// Test helper: IPv4 addresses written as their four bytes, in the network byte order the platform uses.
#pragma once

#include <cstdint>
#include <cstring>

namespace testing_net {

/// The address a.b.c.d as a 32-bit value whose bytes in memory are a, b, c, d.
inline uint32_t Address(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t bytes[4] = {a, b, c, d};
    uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

} // namespace testing_net
