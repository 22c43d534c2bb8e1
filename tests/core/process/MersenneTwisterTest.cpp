// MersenneTwister: the published seeding routine, and outputs against the standard library's MT19937.
#include "core/process/MersenneTwister.h"

#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <vector>

using nxCore::MersenneTwister;

namespace {

// The seeding routine of the generator's original publication, written out independently.
std::vector<uint32_t> PublishedSeedState(uint32_t seed) {
    std::vector<uint32_t> state(MersenneTwister::StateSize);
    state[0] = seed;
    for (size_t i = 1; i < state.size(); ++i)
        state[i] = static_cast<uint32_t>((69069ull * state[i - 1]) & 0xffffffffu);
    return state;
}

// The standard library's MT19937 put into a given state through its textual form (the state words,
// oldest first, then the index), which makes it twist before its first output as ours does.
std::mt19937 StandardGeneratorIn(const std::vector<uint32_t>& state) {
    std::stringstream text;
    for (uint32_t word : state)
        text << word << ' ';
    text << MersenneTwister::StateSize;
    std::mt19937 generator;
    text >> generator;
    return generator;
}

} // namespace

TEST(MersenneTwister, SeedsWithThePublishedRoutineAndTwistsOnTheFirstDraw) {
    for (uint32_t seed : {4357u, 1u, 0xffffffffu, 19650218u}) {
        SCOPED_TRACE(seed);
        MersenneTwister generator;
        generator.Seed(seed);
        const std::vector<uint32_t> expected = PublishedSeedState(seed);
        for (int i = 0; i < MersenneTwister::StateSize; ++i)
            ASSERT_EQ(generator.GetStateWord(i), expected[static_cast<size_t>(i)]) << "word " << i;
        EXPECT_EQ(generator.GetIndex(), MersenneTwister::StateSize);

        std::mt19937 reference = StandardGeneratorIn(expected);
        for (int draw = 0; draw < 3 * MersenneTwister::StateSize + 7; ++draw)
            ASSERT_EQ(generator.Next(), reference()) << "draw " << draw;
    }
}

TEST(MersenneTwister, DrawsOnlyZerosFromTheZeroSeed) {
    MersenneTwister generator;
    generator.Seed(0);
    for (int draw = 0; draw < MersenneTwister::StateSize + 1; ++draw)
        ASSERT_EQ(generator.Next(), 0u);
}
