// The start-up state: the two static initialisers, in their required order.
#include "core/process/Startup.h"

#include "core/platform/Time.h"

namespace nxCore {

namespace {

MersenneTwister SeededFromClock() {
    MersenneTwister generator;
    generator.Seed(Platform::TickCount());
    return generator;
}

} // namespace

// Dynamic initialisation within one file follows the order of definition: the generator first.
MersenneTwister RandomGenerator = SeededFromClock();
const uint32_t StartTick = Platform::TickCount();

} // namespace nxCore
