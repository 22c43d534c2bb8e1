// MersenneTwister: seeding, the twist of the whole state and the tempering of each output.
#include "core/process/MersenneTwister.h"

namespace nxCore {

namespace {

constexpr uint32_t UpperMask = 0x80000000u;
constexpr uint32_t LowerMask = 0x7fffffffu;
constexpr uint32_t MatrixA = 0x9908b0dfu;
constexpr int Shift = 397;

} // namespace

void MersenneTwister::Seed(uint32_t seed) {
    State[0] = seed;
    for (int i = 1; i < StateSize; ++i)
        State[i] = 69069u * State[i - 1];
    Index = StateSize;
}

void MersenneTwister::Twist() {
    for (int i = 0; i < StateSize; ++i) {
        // At i = 623 the low 31 bits come from word 0, which this pass has already renewed.
        const uint32_t y = (State[i] & UpperMask) | (State[(i + 1) % StateSize] & LowerMask);
        // The update in place relies on ascending order: from i = 227 on, i + 397 wraps round to
        // words already replaced.
        State[i] = State[(i + Shift) % StateSize] ^ (y >> 1) ^ ((y & 1u) ? MatrixA : 0u);
    }
    Index = 0;
}

uint32_t MersenneTwister::Next() {
    if (Index >= StateSize)
        Twist();
    uint32_t y = State[Index++];
    // Tempering alters only the copy in y; the next twist needs the stored word untempered.
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
}

} // namespace nxCore
