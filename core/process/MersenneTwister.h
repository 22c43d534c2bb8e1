// MersenneTwister: the MT19937 pseudo-random generator.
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

} // namespace nxCore
