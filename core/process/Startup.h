// The process-wide state set up before main: a random generator seeded from the clock, and the start tick.
//
// Both are static initialisers of Startup.cpp, which run in this order before main: RandomGenerator is
// seeded from the tick count, then StartTick records the tick count. The library itself draws nothing
// from the generator and never reads the start tick.
#pragma once

#include <cstdint>

namespace nxCore {

/// The MT19937 generator: 624 words of state and the index of the next word to hand out. The state is
/// regenerated (twisted) whenever the index reaches 624. One generator is used by one thread at a time.
class MersenneTwister {
public:
    static constexpr int StateSize = 624;

    /// Seeds with the routine of the generator's original publication: word 0 is the seed and each
    /// further word is 69069 times the one before, modulo 2^32; the index becomes StateSize, so the first
    /// draw twists. A seed of 0 gives the all-zero state, from which every draw is 0.
    void Seed(uint32_t seed);

    /// The next tempered 32-bit output.
    uint32_t Next();

    /// Inspection for tests and diagnostics: a state word (0 ... StateSize - 1) and the index.
    uint32_t GetStateWord(int position) const { return State[position]; }
    int GetIndex() const { return Index; }

private:
    void Twist();

    uint32_t State[StateSize] = {};
    int Index = StateSize;
};

/// The process-wide generator, seeded from Platform::TickCount before main runs.
extern MersenneTwister RandomGenerator;

/// Platform::TickCount as read right after RandomGenerator was seeded.
extern const uint32_t StartTick;

} // namespace nxCore
