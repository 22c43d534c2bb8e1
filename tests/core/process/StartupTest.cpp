// The start-up state: the process generator's seeding and the order of the two initialisers.
#include "core/process/Startup.h"

#include <gtest/gtest.h>

#include "core/platform/Time.h"

using nxCore::MersenneTwister;

TEST(StartupState, SeedsTheProcessGeneratorFromTheClockBeforeRecordingTheStartTick) {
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
