// The start-up state: the MT19937 generator and the two static initialisers, in their required order.
#include "core/process/Startup.h"

#include "core/platform/Time.h"

namespace nxCore {

namespace {

constexpr uint32_t UpperMask = 0x80000000u;
constexpr uint32_t LowerMask = 0x7fffffffu;
constexpr uint32_t MatrixA = 0x9908b0dfu;
constexpr int Shift = 397;

MersenneTwister SeededFromClock() {
    MersenneTwister generator;
    generator.Seed(Platform::TickCount());
    return generator;
}

} // namespace

void MersenneTwister::Seed(uint32_t seed) {
    State[0] = seed;
    for (int i = 1; i < StateSize; ++i)
        State[i] = 69069u * State[i - 1];
    Index = StateSize;
}

void MersenneTwister::Twist() {
    for (int i = 0; i < StateSize; ++i) {
        const uint32_t y = (State[i] & UpperMask) | (State[(i + 1) % StateSize] & LowerMask);
        State[i] = State[(i + Shift) % StateSize] ^ (y >> 1) ^ ((y & 1u) ? MatrixA : 0u);
    }
    Index = 0;
}

uint32_t MersenneTwister::Next() {
    if (Index >= StateSize)
        Twist();
    uint32_t y = State[Index++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
}

// Dynamic initialisation within one file follows the order of definition: the generator first.
MersenneTwister RandomGenerator = SeededFromClock();
const uint32_t StartTick = Platform::TickCount();

} // namespace nxCore
