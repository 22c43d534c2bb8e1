// The process-wide state set up before main: a random generator seeded from the clock, and the start tick.
//
// One static initialiser of Startup.cpp sets both before main through SeedThenReadStartTick:
// RandomGenerator is seeded from a reading of the tick count, then StartTick records the next reading.
// The library itself draws nothing from the generator and never reads the start tick.
#pragma once

#include <cstdint>

#include "core/process/MersenneTwister.h"

namespace nxCore {

/// The process-wide generator, seeded from Platform::TickCount before main runs.
extern MersenneTwister RandomGenerator;

/// Platform::TickCount as read right after RandomGenerator was seeded.
extern const uint32_t StartTick;

/// A source of tick counts such as Platform::TickCount.
using TickClock = uint32_t (*)();

/// The start-up readings in their order: seeds `generator` with one reading of `clock`, then returns the
/// next reading as the start tick. The static initialiser runs it on RandomGenerator with
/// Platform::TickCount; a test may run it with a clock of its own.
uint32_t SeedThenReadStartTick(MersenneTwister& generator, TickClock clock);

} // namespace nxCore
