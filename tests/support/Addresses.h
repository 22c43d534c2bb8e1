// IPv4 addresses written as their four bytes, in the network byte order the platform uses.
#pragma once

#include <cstdint>

namespace nxTest {

/// The address a.b.c.d as a 32-bit value whose bytes in memory are a, b, c, d.
uint32_t Address(uint8_t a, uint8_t b, uint8_t c, uint8_t d);

} // namespace nxTest
