// IPv4 addresses written as their four bytes, in the network byte order the platform uses.
#include "tests/support/Addresses.h"

#include <cstring>

namespace nxTest {

uint32_t Address(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t bytes[4] = {a, b, c, d};
    uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

} // namespace nxTest
