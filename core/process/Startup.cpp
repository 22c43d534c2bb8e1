// The start-up state: one static initialiser that seeds the generator and then records the start tick.
#include "core/process/Startup.h"

#include "core/platform/Time.h"

namespace nxCore {

uint32_t SeedThenReadStartTick(MersenneTwister& generator, TickClock clock) {
    generator.Seed(clock());
    return clock();
}

// The generator is constant-initialised (unseeded) before any dynamic initialiser runs, and the one
// dynamic initialiser here seeds it and then reads the start tick: the order lives in
// SeedThenReadStartTick, where a test can see it, rather than in the order of two definitions.
constinit MersenneTwister RandomGenerator;
const uint32_t StartTick = SeedThenReadStartTick(RandomGenerator, Platform::TickCount);

} // namespace nxCore
