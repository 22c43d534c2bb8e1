// The process-wide state set up before main: a random generator seeded from the clock, and the start tick.
//
// Both are static initialisers of Startup.cpp, which run in this order before main: RandomGenerator is
// seeded from the tick count, then StartTick records the tick count. The library itself draws nothing
// from the generator and never reads the start tick.
#pragma once

#include <cstdint>

#include "core/process/MersenneTwister.h"

namespace nxCore {

/// The process-wide generator, seeded from Platform::TickCount before main runs.
extern MersenneTwister RandomGenerator;

/// Platform::TickCount as read right after RandomGenerator was seeded.
extern const uint32_t StartTick;

} // namespace nxCore
