// The start-up state: the order of its readings, and the process generator's seeding.
#include "core/process/Startup.h"

#include <gtest/gtest.h>

#include "core/platform/Time.h"

using nxCore::MersenneTwister;

namespace {

// A clock whose readings count up from 1000, one per reading; ReadingsTaken counts them.
uint32_t ReadingsTaken = 0;

uint32_t CountingClock() {
    return 1000 + ReadingsTaken++;
}

} // namespace

TEST(StartupState, SeedsTheGeneratorWithTheFirstReadingAndTakesTheStartTickFromTheNext) {
    ReadingsTaken = 0;
    MersenneTwister generator;
    const uint32_t startTick = nxCore::SeedThenReadStartTick(generator, CountingClock);
    EXPECT_EQ(ReadingsTaken, 2u);
    EXPECT_EQ(generator.GetStateWord(0), 1000u) << "the seed is the first reading";
    EXPECT_EQ(generator.GetIndex(), MersenneTwister::StateSize) << "seeded, not drawn from";
    EXPECT_EQ(startTick, 1001u) << "the start tick is the second reading";
}

TEST(StartupState, TheProcessGeneratorIsSeededFromTheClockAtOrBeforeTheStartTick) {
    const MersenneTwister& generator = nxCore::RandomGenerator;
    EXPECT_EQ(generator.GetIndex(), MersenneTwister::StateSize) << "nothing has drawn from it";
    const uint32_t seed = generator.GetStateWord(0);
    MersenneTwister expected;
    expected.Seed(seed);
    for (int i = 1; i < MersenneTwister::StateSize; ++i)
        ASSERT_EQ(generator.GetStateWord(i), expected.GetStateWord(i)) << "word " << i;

    // Readings of the tick count only move forward (modulo 2^32): seed, then start tick, then now.
    const uint32_t now = nxCore::Platform::TickCount();
    EXPECT_LE(static_cast<uint32_t>(nxCore::StartTick - seed), static_cast<uint32_t>(now - seed));
}
